// Phone commands per synchronisation run, on the project's phone emulator
// reached through Gammu's real AT and AT+OBEX drivers: a run that changes
// nothing, one that adds 1 entry to the phone and one that adds many, beside
// the least a run needs (one read of every entry, one command per change).
// "Commands" are what the emulator counts: every AT line and every OBEX
// packet, so a GET answered in several packets counts once per packet;
// "requests" leave those further packets out. The runs share one connection,
// as in the window; the command line connects for every run and pays the
// connect row once more instead of the reconnect column.
//
//   bench_phonecommands [-v] [persona]   -v: the commands of each row by kind
//   BENCH_PHONE_LOG=1   the emulator's log of each row on stderr
//   BENCH_GAMMU_LOG=F   Gammu's own log into F
// TZ defaults to Europe/Berlin, as in the sync tests.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "base/profilestore.h"
#include "settings/calendarinfo.h"
#include "view/meriloview.h"

#include "tests/support/emulatedphone.h"
#include "tests/support/tempdir.h"

namespace
{
using Clock = std::chrono::steady_clock;
using EPersona = CEmulatedPhone::EPersona;

struct SPersonaPlan {
    EPersona persona;
    const char* name;
    int entries; // on both sides before the measured runs
    int many;    // the larger change
    bool bUtc;   // the phone keeps its times in UTC
    // The least a full read costs with this driver, for `n` entries.
    int (*minimumRead)(int n);
    const char* readNote;
};

// Gammu's IrMC read: AT*EOBEX=?, AT*EOBEX, OBEX CONNECT, GET info.log,
// GET cal.vcs (the LUID list), then one GET per entry.
int ObexRead(int n)
{
    return 5 + n;
}

// No calendar status: every one of the 50 locations is asked for. 39 entries
// leave room for the 1 and the 10 added.
int SiemensRead(int)
{
    return 50;
}

const SPersonaPlan kPlans[] = {
    {EPersona::SonyEricsson, "Sony Ericsson (AT+OBEX, IrMC)", 200, 100, true, ObexRead,
     "read = 5 + N OBEX requests, Gammu's own full read (EOBEX, CONNECT, info.log, cal.vcs, one GET per "
     "entry)"},
    {EPersona::Siemens, "Siemens (AT, appointments only, 50 locations)", 39, 10, false, SiemensRead,
     "read = all 50 locations one by one (the driver has no calendar status)"},
};

std::string Stamp(int i, bool bUtc)
{
    char text[32];
    std::snprintf(text, sizeof(text), "2099%02d%02dT%02d%02d00%s", 1 + i % 12, 1 + i % 28, 8 + i % 10, 0,
                  bUtc ? "Z" : "");
    return text;
}

// A phone.json seeded with `n` appointments, as store.py keeps them.
std::string PhoneContents(int n, bool bUtc)
{
    std::string json = R"({"calendar": [)";
    for (int i = 0; i < n; ++i) {
        char luid[16];
        std::snprintf(luid, sizeof(luid), "%012X", 0xB000 + i);
        if (i > 0)
            json += ", ";
        json += R"({"location": )" + std::to_string(i + 1);
        if (bUtc)
            json += R"(, "luid": ")" + std::string(luid) + "\"";
        json += R"(, "vcal": "BEGIN:VCALENDAR\nVERSION:1.0\nBEGIN:VEVENT\nCATEGORIES:MEETING\nDTSTART:)" +
                Stamp(i, bUtc) + R"(\nDTEND:)" + Stamp(i, bUtc) + R"(\nSUMMARY:Telefontermin )" +
                std::to_string(i) + R"(\nEND:VEVENT\nEND:VCALENDAR\n"})";
    }
    return json + R"(], "todo": []})";
}

std::string EventBlock(const std::string& summary, int i)
{
    char block[256];
    std::snprintf(block, sizeof(block),
                  "BEGIN:VEVENT\r\nUID:bench-%d@merilo\r\nDTSTART:2099%02d%02dT%02d3000\r\n"
                  "DTEND:2099%02d%02dT%02d4500\r\nSUMMARY:%s\r\nEND:VEVENT\r\n",
                  i, 1 + i % 12, 1 + i % 28, 8 + i % 10, 1 + i % 12, 1 + i % 28, 8 + i % 10, summary.c_str());
    return block;
}

void AddToMaster(const std::string& path, int first, int count)
{
    std::string text = ReadWholeFile(path);
    const std::size_t end = text.rfind("END:VCALENDAR");
    std::string blocks;
    for (int i = first; i < first + count; ++i)
        blocks += EventBlock("Kalendertermin " + std::to_string(i), i);
    text.insert(end, blocks);
    WriteWholeFile(path, text);
}

// The emulator's log from `offset` on, its commands grouped by kind: numbers
// and LUIDs folded, so that a command asked for many entries is one line.
std::map<std::string, int> CommandKinds(const std::string& log, std::size_t offset)
{
    static const std::regex number("[0-9A-F]{12}|[0-9]+");
    std::map<std::string, int> kinds;
    std::size_t start = offset;
    for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = log.substr(start, end - start);
        // "HH:MM:SS.mmm > label"
        const std::size_t mark = line.find(" > ");
        if (mark == std::string::npos)
            continue;
        std::string label = line.substr(mark + 3);
        // The text after a write prompt and the raw bytes of OBEX packets are
        // logged as well; the packet's own line names the request.
        if (label.rfind("data ", 0) == 0 || label.rfind("binary ", 0) == 0)
            continue;
        label = std::regex_replace(label, number, "#");
        ++kinds[label];
    }
    return kinds;
}

struct SMeasure {
    int commands = 0;
    int continued = 0; // further packets of one OBEX GET or PUT
    int reconnect = 0; // the start-up commands of a connect, and leaving OBEX for it
    double seconds = 0;
    std::map<std::string, int> kinds;
    bool bOk = true;
};

template <class F> SMeasure Measure(CEmulatedPhone& phone, F step, const SMeasure* pConnect = nullptr)
{
    const int before = phone.Commands();
    const std::size_t logBefore = phone.Log().size();
    const auto start = Clock::now();
    SMeasure m;
    m.bOk = step();
    m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.commands = phone.Commands() - before;
    const std::string log = phone.Log();
    m.kinds = CommandKinds(log, logBefore);
    if (std::getenv("BENCH_PHONE_LOG") != nullptr)
        std::fprintf(stderr, "%s", log.substr(logBefore).c_str());
    for (const auto& [label, count] : m.kinds)
        if (label.find("(continued)") != std::string::npos || label.find("(part)") != std::string::npos ||
            label.find("(last part)") != std::string::npos)
            m.continued += count;
    if (pConnect != nullptr)
        for (const auto& [label, count] : m.kinds)
            if (pConnect->kinds.contains(label) || label == "OBEX DISCONNECT")
                m.reconnect += count;
    return m;
}

void PrintKinds(const SMeasure& m)
{
    std::vector<std::pair<int, std::string>> sorted;
    for (const auto& [label, count] : m.kinds)
        sorted.emplace_back(count, label);
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string line;
    for (const auto& [count, label] : sorted)
        line += "      " + std::to_string(count) + " x " + label + "\n";
    std::printf("%s", line.c_str());
}

void PrintRow(const char* what, const SMeasure& m, int minimum)
{
    const int requests = m.commands - m.continued;
    char ratio[16] = "-";
    if (minimum > 0)
        std::snprintf(ratio, sizeof(ratio), "%.2fx", double(requests) / minimum);
    std::printf("  %-30s %8d %8d %9d %8s %7s %6.1f s%s\n", what, m.commands, requests, m.reconnect,
                minimum > 0 ? std::to_string(minimum).c_str() : "-", ratio, m.seconds,
                m.bOk ? "" : "  FAILED");
}

bool Bench(const SPersonaPlan& plan, bool bDetails)
{
    CIsolatedEnv env;
    const std::string master = (env.WorkDir() / "kalender.ics").string();
    WriteWholeFile(master,
                   "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Merilo//Bench//DE\r\nEND:VCALENDAR\r\n");
    CEmulatedPhone phone(plan.persona, PhoneContents(plan.entries, plan.bUtc));
    if (const char* gammuLog = std::getenv("BENCH_GAMMU_LOG")) {
        phone.AddGammuLine(std::string("logfile = ") + gammuLog);
        phone.AddGammuLine("logformat = textalldate");
    }

    CMemoryProfile profile;
    CCalendarInfoList sources;
    sources.Add(CCalendarInfo("kalender.ics", "", ""));
    sources.Save(profile, kSourceCalendarSection);
    CCalendarInfo("kalender.ics", "", "").Save(profile, kDestinationCalendarSection);
    CMeriloView view(profile);
    view.SetGammuConfigPath(phone.GammuRC());
    view.SetSyncPause(0);
    view.OnInitialUpdate();

    const int n = plan.entries;
    std::printf("\n%s: N = %d appointments, on the phone and after the first run in the master\n", plan.name,
                n);
    std::printf("  minimum: %s, + 1 per change\n", plan.readNote);
    std::printf("  %-30s %8s %8s %9s %8s %7s %8s\n", "", "commands", "requests", "reconnect", "minimum",
                "ratio", "wall");

    bool bAll = true;
    auto Sync = [&] { return view.OnSyncCalendar(); };
    auto Check = [&](const SMeasure& m, std::size_t phoneEntries, const char* what) {
        const std::size_t held = phone.Summaries("calendar").size();
        if (!m.bOk || held != phoneEntries) {
            std::fprintf(stderr, "%s: %s: %zu entries on the phone instead of %zu\n%s\n", plan.name, what,
                         held, phoneEntries, view.GetStatus().c_str());
            std::fprintf(stderr, "emulator %s; its errors:\n%s\n", phone.Running() ? "running" : "gone",
                         ReadWholeFile(phone.Dir() / "emulator.err").c_str());
            bAll = false;
        }
        if (bDetails || !m.bOk)
            PrintKinds(m);
    };

    const SMeasure connect = Measure(phone, [&] { return view.ConnectPhone(); });
    PrintRow("connect (alone)", connect, 0);
    Check(connect, n, "connect");
    if (!connect.bOk)
        return false;

    const SMeasure first = Measure(phone, Sync, &connect);
    PrintRow("first run (N to the calendar)", first, plan.minimumRead(n));
    Check(first, n, "first run");

    const SMeasure nothing = Measure(phone, Sync, &connect);
    PrintRow("run changing nothing", nothing, plan.minimumRead(n));
    Check(nothing, n, "run changing nothing");

    AddToMaster(master, 1000, 1);
    const SMeasure one = Measure(phone, Sync, &connect);
    PrintRow("run adding 1 to the phone", one, plan.minimumRead(n) + 1);
    Check(one, n + 1, "run adding 1");

    AddToMaster(master, 2000, plan.many);
    const SMeasure many = Measure(phone, Sync, &connect);
    const std::string label = "run adding " + std::to_string(plan.many) + " to the phone";
    PrintRow(label.c_str(), many, plan.minimumRead(n + 1) + plan.many);
    Check(many, n + 1 + plan.many, label.c_str());

    const SMeasure after = Measure(phone, Sync, &connect);
    PrintRow("then a run changing nothing", after, plan.minimumRead(n + 1 + plan.many));
    Check(after, n + 1 + plan.many, "then a run changing nothing");

    view.DisconnectPhone();
    return bAll;
}
} // namespace

int main(int argc, char** argv)
{
    // The Sony Ericsson keeps UTC; its hours are read as the sync tests do.
    setenv("TZ", "Europe/Berlin", 0);
    bool bDetails = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-v")
            bDetails = true;
        else
            only = arg;
    }
    tzset();
    std::printf("bench_phonecommands: phone commands per sync run on the phone emulator (Gammu %s, TZ=%s)\n",
                GetGammuVersion(), std::getenv("TZ"));
    std::printf("commands: what the emulator counts (AT lines, OBEX packets); requests: without the further\n"
                "packets of one OBEX GET or PUT; reconnect: the requests of the reconnect before the read\n"
                "(IrMC phones list their entries once per connection); ratio = requests / minimum.\n"
                "The connect is counted alone; the runs follow it on one connection, as in the window.\n");
    bool bOk = true;
    for (const SPersonaPlan& plan : kPlans)
        if (only.empty() || std::string(plan.name).find(only) != std::string::npos)
            bOk = Bench(plan, bDetails) && bOk;
    return bOk ? 0 : 1;
}
