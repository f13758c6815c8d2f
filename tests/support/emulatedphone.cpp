/*
 * Runs a Python phone emulator as a child process and talks to it through files in a temporary
 * folder. Tests put the phone's contents and faults there as JSON and read back its log and
 * command count. Start launches the child, waits for its device file and then writes a gammurc
 * naming that device, which a CGammuLink can use to connect. Restart keeps the folder, so the
 * contents carry over. In m_Pid, -1 means that no child is left to stop or wait for.
 */
#include "tests/support/emulatedphone.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
const char* const kPython = "/usr/bin/python3";

std::string PersonaName(CEmulatedPhone::EPersona persona)
{
    switch (persona) {
    case CEmulatedPhone::EPersona::Siemens:
        return "siemens";
    case CEmulatedPhone::EPersona::Samsung:
        return "samsung";
    case CEmulatedPhone::EPersona::SonyEricsson:
        return "sonyericsson";
    }
    return "siemens";
}

// The rename replaces the target in one step, so a reader sees the old or the new content, never a
// half-written file.
void WriteAtomically(const fs::path& path, const std::string& content)
{
    const fs::path temp = path.string() + ".new";
    WriteWholeFile(temp, content);
    fs::rename(temp, path);
}
} // namespace

// The contents are written before Start so that the emulator finds them when it comes up; an empty
// string writes no phone.json.
CEmulatedPhone::CEmulatedPhone(EPersona persona, const std::string& contents)
    : m_Persona(PersonaName(persona)), m_GammuRC((m_Dir.Path() / "gammurc").string())
{
    if (!contents.empty())
        WriteAtomically(m_Dir.Path() / "phone.json", contents);
    Start();
}

CEmulatedPhone::~CEmulatedPhone()
{
    Stop();
}

void CEmulatedPhone::Start()
{
    const std::string script = MERILO_PHONEEMU_PATH;
    const std::string dir = m_Dir.Path().string();
    const std::string errors = (m_Dir.Path() / "emulator.err").string();
    std::vector<std::string> args = {kPython, script, "--persona", m_Persona, "--dir", dir};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until posix_spawn
    // returns.
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The actions run in order: output is opened on emulator.err first, then errors are sent to
    // the same place.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int failed = posix_spawn(&m_Pid, kPython, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        m_Pid = -1;
        throw std::runtime_error("phone emulator: python3 could not be started");
    }

    const fs::path device = m_Dir.Path() / "device";
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!fs::exists(device)) {
        // Running has already reaped the ended child, so no Stop is needed before this throw.
        if (!Running())
            throw std::runtime_error("phone emulator ended: " + ReadWholeFile(errors));
        if (std::chrono::steady_clock::now() > deadline) {
            // A throw out of the constructor skips the destructor, so the child has to be stopped
            // here.
            Stop();
            throw std::runtime_error("phone emulator did not open its line");
        }
        std::this_thread::sleep_for(10ms);
    }
    m_Device = ReadWholeFile(device);
    // The name goes into a gammurc line that adds its own newline, so line ends are cut off.
    while (!m_Device.empty() && (m_Device.back() == '\n' || m_Device.back() == '\r'))
        m_Device.pop_back();
    WriteGammuRC();
}

void CEmulatedPhone::Stop()
{
    if (m_Pid <= 0)
        return;
    kill(m_Pid, SIGTERM);
    // Allows about two seconds (200 waits of 10 ms) for a normal exit before SIGKILL.
    for (int i = 0; i < 200; ++i) {
        if (waitpid(m_Pid, nullptr, WNOHANG) == m_Pid) {
            m_Pid = -1;
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    kill(m_Pid, SIGKILL);
    waitpid(m_Pid, nullptr, 0);
    m_Pid = -1;
}

// waitpid gives 0 while the child runs. Once it has ended, this call reaps it and clears m_Pid, so
// a later Stop does not signal a process number that may be in use again.
bool CEmulatedPhone::Running()
{
    if (m_Pid <= 0)
        return false;
    if (waitpid(m_Pid, nullptr, WNOHANG) == m_Pid) {
        m_Pid = -1;
        return false;
    }
    return true;
}

void CEmulatedPhone::Restart()
{
    Stop();
    std::error_code ec;
    // An old device file would end the wait in Start at once, with the former device name.
    fs::remove(m_Dir.Path() / "device", ec);
    Start();
}

// Writes the whole file anew from m_Device and m_ExtraLines, so added lines survive a Restart that
// brings another device name.
void CEmulatedPhone::WriteGammuRC() const
{
    std::string text = "[gammu]\ndevice = " + m_Device + "\nconnection = at\n";
    for (const auto& line : m_ExtraLines)
        text += line + "\n";
    WriteAtomically(m_GammuRC, text);
}

void CEmulatedPhone::AddGammuLine(const std::string& line)
{
    m_ExtraLines.push_back(line);
    WriteGammuRC();
}

std::string CEmulatedPhone::Contents() const
{
    return ReadWholeFile(m_Dir.Path() / "phone.json");
}

void CEmulatedPhone::SetContents(const std::string& json)
{
    WriteAtomically(m_Dir.Path() / "phone.json", json);
}

void CEmulatedPhone::SetFaults(const std::string& json)
{
    WriteAtomically(m_Dir.Path() / "faults.json", json);
}

std::string CEmulatedPhone::Log() const
{
    return ReadWholeFile(m_Dir.Path() / "emulator.log");
}

int CEmulatedPhone::Commands() const
{
    const std::string text = ReadWholeFile(m_Dir.Path() / "commands");
    // std::stoi throws on empty text, so that case counts as 0.
    return text.empty() ? 0 : std::stoi(text);
}

// Runs the script a second time, on the same folder, and returns its output line by line.
std::vector<std::string> CEmulatedPhone::Summaries(const std::string& kind) const
{
    const std::string command = std::string(kPython) + " '" + MERILO_PHONEEMU_PATH + "' --dir '" +
                                m_Dir.Path().string() + "' --summaries " + kind;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        throw std::runtime_error("phone emulator: summaries");
    std::string text;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof(buffer), pipe.get()))
        text.append(buffer, got);
    std::vector<std::string> titles;
    std::size_t start = 0;
    // Only text ended by a newline counts: "a\nb\n" gives two titles, "a\nb" just the first.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        titles.push_back(text.substr(start, end - start));
    return titles;
}

// A configuration that cannot be read throws, after freeing the state machine because the
// destructor will not run. A failed connection does not throw; its error is kept in m_Error.
CGammuLink::CGammuLink(const std::string& gammuRC)
{
    m_pState = GSM_AllocStateMachine();
    INI_Section* cfg = nullptr;
    if (GSM_FindGammuRC(&cfg, gammuRC.c_str()) != ERR_NONE || GSM_ReadConfig(cfg, GSM_GetConfig(m_pState, 0), 0) != ERR_NONE) {
        INI_Free(cfg);
        GSM_FreeStateMachine(m_pState);
        m_pState = nullptr;
        throw std::runtime_error("gammurc " + gammuRC);
    }
    INI_Free(cfg);
    GSM_SetConfigNum(m_pState, 1);
    m_Error = GSM_InitConnection(m_pState, 1);
}

CGammuLink::~CGammuLink()
{
    if (m_pState == nullptr)
        return;
    // The connection may have failed in the constructor, so it is ended only if it stands; the
    // state machine is freed either way.
    if (GSM_IsConnected(m_pState))
        GSM_TerminateConnection(m_pState);
    GSM_FreeStateMachine(m_pState);
}
