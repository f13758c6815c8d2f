#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class CMeriloView;
class IProfileStore;

// Exit statuses of merilo-cli.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct CliOptions {
    std::string profilePath;
    std::string gammuRC;
    std::string gammuLog; // --gammu-log: the file for Gammu's own log
    std::string workDir;
    bool bYes = false;
    bool bForce = false; // go on past the warning before a run that looks like a wipe
    bool bJson = false;
    bool bDryRun = false; // sync: show what a run would do, change nothing
    bool bUnencrypted = false; // add-remote: take an unencrypted address of another machine
    bool bQuiet = false; // only failures and the summary
    std::string trustKey; // --trust: the certificate key add-ftp may trust ("sha256//...")
    std::string callerDir; // the folder merilo-cli was started in
};

struct CliContext {
    CMeriloView& view;
    IProfileStore& profile;
    const CliOptions& options;
    std::vector<std::string> args; // the words after the command name
};

struct CliCommand {
    std::string name;
    std::string usage; // e.g. "set NAME 0|1"
    std::function<int(CliContext&)> run;
};

// Each cli/cmd_*.cpp registers its commands with a static CliRegistrar.
std::vector<CliCommand>& CliCommands();
struct CliRegistrar {
    explicit CliRegistrar(CliCommand command) { CliCommands().push_back(std::move(command)); }
};

// Prints the problem and the German usage text to standard error; returns
// kExitUsage.
int CliUsage(const std::string& problem = std::string());
// The usage text alone, for --help on standard output.
void PrintUsage(std::FILE* out);

// A path given on the command line, made absolute against the caller's
// folder (not the working folder of --workdir).
std::string CliPath(const CliContext& ctx, const std::string& path);

// Opens the phone as "Verbinden" does, without its option summary; false when
// any step failed (the Gammu lines are in the status text).
bool CliConnect(CliContext& ctx);
// Closes it as "Trennen" does.
void CliDisconnect(CliContext& ctx);

// The environment variable with which tests skip the 2-second pause before a
// synchronisation run ("1"); without it the pause stays.
constexpr const char* kCliNoSyncPauseVariable = "MERILO_NO_SYNC_PAUSE";
void CliApplySyncPause(CMeriloView& view);
