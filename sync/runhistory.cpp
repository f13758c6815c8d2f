/*
 * Writes the text of a run to a time-stamped file and reads such files back as a list. Keep and
 * List share two conventions: the file name carries the start time, and the first two lines are a
 * heading and a prefixed result. List therefore needs no index, cutting the time from the name and
 * the summary from the text.
 */
#include "sync/runhistory.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <system_error>

#include "base/atomicfile.h"
#include "model/calendar.h"
#include "sync/statefolder.h"

namespace fs = std::filesystem;

namespace RunHistory {

namespace {
constexpr const char* kResultPrefix = "Ergebnis: ";

// "2026_12_18_12_03_48_Merilo.log" as "18.12.2026 12:03:48".
std::string WhenOf(const std::string& file)
{
    // The offsets fit the fixed width of the stamp and are not checked here; List passes only
    // names its pattern has matched.
    return file.substr(8, 2) + "." + file.substr(5, 2) + "." + file.substr(0, 4) + " " + file.substr(11, 2) + ":" +
           file.substr(14, 2) + ":" + file.substr(17, 2);
}

std::string ResultOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // Reading stops after two lines, so a status line further down that begins with the same text
    // is not taken for the result.
    for (int i = 0; i < 2 && std::getline(in, line); ++i)
        if (line.starts_with(kResultPrefix)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line.substr(std::string(kResultPrefix).size());
        }
    return {};
}
} // namespace

bool Keep(const std::string& folder, std::time_t started, const std::string& result, const std::string& status,
          std::string& csError)
{
    std::error_code ec;
    // An existing folder is no error for create_directory, which is why ec is tested and not the
    // return value.
    fs::create_directory(folder, ec);
    if (ec) {
        csError = "Der Ordner für den Verlauf der Läufe (" + folder + ") konnte nicht angelegt werden: " +
                  FileErrorReason(ec.value());
        return false;
    }
    std::tm local{};
    localtime_r(&started, &local);
    char when[64];
    std::strftime(when, sizeof when, "Lauf vom %d.%m.%Y um %H:%M:%S", &local);
    const std::string path = TimeStampedCopyName(folder + "/" + StateFolder::kLogFile, started);
    // Nothing separates result and status, so the status text has to begin with its own line break
    // for ResultOf to return the summary alone.
    if (!WriteFileAtomically(path, std::string(when) + "\r\n" + kResultPrefix + result + status, csError))
        return false;
    StateFolder::KeepNewestCopies(folder, StateFolder::kLogFile, kKept);
    return true;
}

std::vector<SRun> List(const std::string& folder)
{
    static const std::regex name("^[0-9]{4}_[0-9]{2}_[0-9]{2}_[0-9]{2}_[0-9]{2}_[0-9]{2}_Merilo\\.log$");
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder, ec)) {
        const std::string file = item.path().filename().string();
        if (std::regex_match(file, name))
            files.push_back(file);
    }
    // The stamp sorts by time.
    std::sort(files.rbegin(), files.rend());
    std::vector<SRun> runs;
    for (const std::string& file : files) {
        const fs::path path = fs::path(folder) / file;
        runs.push_back({path.string(), WhenOf(file), ResultOf(path)});
    }
    return runs;
}

} // namespace RunHistory
