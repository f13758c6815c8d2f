#pragma once

#include <string>
#include <vector>

struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs merilo-cli with the arguments in the current working folder and
// environment, feeding `input` on standard input.
CliRun RunCli(const std::vector<std::string>& args, const std::string& input = std::string());
