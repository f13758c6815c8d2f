// Every calendar file of the shared corpus, synchronised three times with a
// fresh dummy phone, its dates moved 32 years on in a copy so that most
// entries lie ahead. For each file: entries on the phone and in the master
// after each run, the entries the run listed as missing or deleted, and the
// run's result. Runs 2 and 3 must list nothing and leave both sides as run 1
// left them; a file where they do not is marked "NOT STABLE". Each run is a
// child process, so that a crash inside Gammu ends one run, not the program.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/profilestore.h"
#include "model/calendar.h"
#include "phone/gammuapi.h"
#include "settings/calendarinfo.h"
#include "view/meriloview.h"
#include "view/progress.h"
// The dummy phone and temporary folders of the tests, compiled in here.
#include "tests/support/dummyphone.cpp"
#include "tests/support/tempdir.cpp"

namespace fs = std::filesystem;

namespace {
constexpr int kYears = 32; // a multiple of 4 keeps 29 February

std::string Shifted(const std::string& text)
{
    static const std::regex dated("^(DTSTART|DTEND|DUE|RECURRENCE-ID|EXDATE|RDATE|COMPLETED|TRIGGER|RRULE)[;:]",
                                  std::regex::icase);
    static const std::regex date("(^|[^0-9])((19|20)[0-9]{2})([01][0-9][0-3][0-9])");
    std::istringstream in(text);
    std::string out, line;
    while (std::getline(in, line)) {
        if (std::regex_search(line, dated)) {
            std::string shifted;
            auto begin = std::sregex_iterator(line.begin(), line.end(), date);
            std::size_t at = 0;
            for (auto it = begin; it != std::sregex_iterator(); ++it) {
                const auto& m = *it;
                shifted += line.substr(at, m.position(2) - at);
                shifted += std::to_string(std::stoi(m.str(2)) + kYears);
                at = m.position(2) + 4;
            }
            line = shifted + line.substr(at);
        }
        out += line + "\n";
    }
    return out;
}

// Entries listed under the four result lines of the last run.
int Listed(const std::string& status)
{
    int n = 0;
    bool bIn = false;
    std::istringstream in(status);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("Im ", 0) == 0 && line.back() == ':') {
            bIn = true;
            continue;
        }
        if (line.rfind("Suche ", 0) == 0 || line.rfind("Sichere", 0) == 0)
            bIn = false;
        if (bIn && !line.empty() && line != "Kalender-Einträge:" && line != "ToDo-Einträge:" && line != "keine")
            ++n;
    }
    return n;
}

struct RunResult {
    int status = -1; // 0 ok, 1 not all done, 2 died
    int phone = 0, master = 0, listed = 0;
    double seconds = 0;
};

RunResult RunOnce(CDummyPhone& dummy, const fs::path& work)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        CMemoryProfile profile;
        CCalendarInfoList sources;
        sources.Add(CCalendarInfo((work / "kalender.ics").string(), "", ""));
        sources.Save(profile, kSourceCalendarSection);
        CCalendarInfo((work / "kalender.ics").string(), "", "").Save(profile, kDestinationCalendarSection);
        CMeriloView view(profile);
        view.SetGammuConfigPath(dummy.GammuRC());
        view.SetSyncPause(0);
        view.OnInitialUpdate();
        bool bOk = view.ConnectPhone() && view.OnSyncCalendar();
        if (std::getenv("MERILO_BENCH_LOG") != nullptr)
            std::fprintf(stderr, "%s\n", view.GetStatus().c_str());
        CCalendar master(profile);
        master.ReadFile((work / "kalender.ics").string(), "", "");
        const std::string line = std::to_string(Listed(view.GetStatus())) + " " +
                                 std::to_string(master.GetCalendarCount() + master.GetToDoCount()) + "\n";
        [[maybe_unused]] ssize_t n = write(fds[1], line.data(), line.size());
        view.DisconnectPhone();
        _exit(bOk ? 0 : 1);
    }
    close(fds[1]);
    std::string answer;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        answer.append(buffer, std::size_t(n));
    close(fds[0]);
    int wstatus = 0;
    waitpid(child, &wstatus, 0);
    RunResult result;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 2;
    std::istringstream(answer) >> result.listed >> result.master;
    result.phone = int(dummy.Calendar().size() + dummy.ToDos().size());
    return result;
}
} // namespace

int main(int argc, char** argv)
{
    const fs::path corpus = argc > 1 ? fs::path(argv[1]) : fs::path(MERILO_CORPUS_DIR);
    std::vector<fs::path> files;
    for (const auto& item : fs::directory_iterator(corpus))
        if (item.path().extension() == ".ics")
            files.push_back(item.path());
    std::sort(files.begin(), files.end());

    int unstable = 0, failed = 0;
    double total = 0;
    std::printf("bench_corpus_sync: %zu files, dates +%d years, three runs each\n", files.size(), kYears);
    std::printf("%-58s %-22s %-22s %-22s\n", "file", "run 1 (ok phone master)", "run 2 (ok listed)",
                "run 3 (ok listed)");
    for (const fs::path& file : files) {
        CIsolatedEnv env;
        CDummyPhone dummy;
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::ofstream(env.WorkDir() / "kalender.ics", std::ios::binary) << Shifted(text.str());
        RunResult runs[3];
        for (RunResult& run : runs) {
            run = RunOnce(dummy, env.WorkDir());
            total += run.seconds;
        }
        const bool bSame = runs[1].listed == 0 && runs[2].listed == 0 && runs[1].phone == runs[0].phone &&
                           runs[2].phone == runs[0].phone && runs[1].master == runs[0].master &&
                           runs[2].master == runs[0].master;
        // A file the reader cannot take whole stops every run before any
        // change: stable too, and counted apart.
        const bool bStopped = runs[0].status == 1 && runs[1].status == 1 && runs[2].status == 1 && runs[0].phone == 0;
        const bool bStable = bSame && ((runs[1].status == 0 && runs[2].status == 0) || bStopped);
        unstable += !bStable;
        failed += bStopped;
        std::printf("%-58s %d %5d %5d            %d %5d                %d %5d      %s\n",
                    file.filename().string().substr(0, 58).c_str(), runs[0].status, runs[0].phone, runs[0].master,
                    runs[1].status, runs[1].listed, runs[2].status, runs[2].listed, bStable ? (bStopped ? "stops, nothing changed" : "") : "NOT STABLE");
        std::fflush(stdout);
    }
    std::printf("files %zu, stopped before any change %d, not stable %d, all runs %.1f s\n", files.size(), failed,
                unstable, total);
    return unstable == 0 ? 0 : 1;
}
