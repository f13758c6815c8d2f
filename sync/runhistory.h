#pragma once

#include <ctime>
#include <string>
#include <vector>

// Each run's log, kept beside the state with the time it started, so that
// what last week's runs did can be looked up; Merilo.log stays the last run's.
namespace RunHistory {

inline constexpr const char* kFolder = "Verlauf";
inline constexpr int kKept = 50;

struct SRun {
    std::string csFile;   // path of the kept log
    std::string csWhen;   // "18.12.2026 12:03:48"
    std::string csResult; // the run's summary line
};

// Keeps a run's text in the folder (created when missing), the newest kKept
// of them; false with a German line otherwise.
bool Keep(const std::string& folder, std::time_t started, const std::string& result, const std::string& status,
          std::string& csError);

// The kept runs, newest first.
std::vector<SRun> List(const std::string& folder);

} // namespace RunHistory
