#pragma once

#include <string>
#include <vector>

struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs merilo-cli with the arguments in the current working folder and
// environment, feeding `input` on standard input. The pause before a run is
// skipped unless `bPause` (two runs that must overlap).
CliRun RunCli(const std::vector<std::string>& args, const std::string& input = std::string(), bool bPause = false);
