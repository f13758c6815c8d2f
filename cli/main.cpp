// merilo-cli: the window's commands without a window.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "cli/cli.h"
#include "cli/clipane.h"
#include "cli/cliservices.h"
#include "settings/platform/qsettingsprofile.h"
#include "sync/statefolder.h"
#include "view/meriloview.h"

std::vector<CliCommand>& CliCommands()
{
    // A function-local static is built on the first call, so a call from another file's static
    // initialisation already gets a constructed list, whatever the order in which files are
    // initialised.
    static std::vector<CliCommand> commands;
    return commands;
}

std::string CliPath(const CliContext& ctx, const std::string& path)
{
    // Relative paths are joined to the folder the call came from, which main records before
    // StateFolder::Enter; the current folder is the fallback when none was recorded. The path
    // needn't exist, and symbolic links aren't resolved, since lexically_normal works on the text
    // alone: from /home/a/b, "../k.ics" gives /home/a/k.ics.
    const std::filesystem::path p(path);
    if (p.is_absolute() || ctx.options.callerDir.empty())
        return std::filesystem::absolute(p).lexically_normal().string();
    return (std::filesystem::path(ctx.options.callerDir) / p).lexically_normal().string();
}

void PrintUsage(std::FILE* out)
{
    // The stream depends on the caller: --help was asked for and goes to standard output, a wrong
    // call goes to standard error.
    std::fprintf(out,
                 "Aufruf: merilo-cli [--profile DATEI] [--gammurc DATEI] [--gammu-log DATEI] [--workdir ORDNER] [--yes]\n"
                 "                  [--force] [--quiet] BEFEHL\n"
                 "       merilo-cli --help | -h | --version\n"
                 "Befehle:\n");
    // Help lines come from the registered commands, in the order of the list, so a new command
    // needs no change here.
    for (const CliCommand& command : CliCommands())
        std::fprintf(out, "  %s\n", command.usage.c_str());
    std::fprintf(out,
                 "Optionen:\n"
                 "  --profile DATEI    Profil statt ~/.config/Vendrel/Merilo.conf\n"
                 "  --gammurc DATEI    Gammu-Konfiguration statt der üblichen Orte\n"
                 "  --gammu-log DATEI  Gammus eigenes Protokoll in DATEI schreiben (für die Fehlersuche;\n"
                 "                     enthält die Daten des Telefons)\n"
                 "  --workdir ORDNER   Statusordner statt ~/.local/share/Vendrel/Merilo\n"
                 "  --yes              Fragen vor delete und reset mit Ja beantworten\n"
                 "  --force            trotz Warnung (leere Seite, Massenlöschung) synchronisieren;\n"
                 "                     bei backup: eine vorhandene Datei ersetzen\n"
                 "  --dry-run          bei sync: nur zeigen, was geändert würde\n"
                 "  --quiet, -q        nur Fehler, Warnungen (Standardfehlerausgabe) und die Zusammenfassung\n"
                 "  --json             bei show: eine JSON-Zeile je Eintrag (JSON Lines)\n"
                 "  --unencrypted      bei add-remote: eine unverschlüsselte Adresse (http://, caldav+http://)\n"
                 "                     eines anderen Rechners annehmen; das Passwort geht im Klartext über das Netz\n"
                 "  --trust SCHLÜSSEL  bei add-ftp: dem Zertifikat des Servers mit diesem Fingerabdruck\n"
                 "                     (sha256//...) vertrauen, den add-ftp zuvor gezeigt hat\n"
                 "Statuszeilen gehen auf die Standardausgabe, Fehler zusätzlich auf die Standardfehlerausgabe.\n"
                 "Exit-Status: 0 alles erledigt, 1 nicht alles gelungen oder abgelehnt, 2 falscher Aufruf.\n"
                 "\"übersprungen\" zählt Einträge, die nicht gelesen werden konnten und unverändert in ihrer Datei\n"
                 "bleiben; sie sind kein Fehler und ändern den Exit-Status nicht.\n");
}

int CliUsage(const std::string& problem)
{
    // An empty problem means that the reason was already printed, as main does when no command is
    // given; then the whole help follows. Otherwise two short lines are enough.
    if (problem.empty()) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    std::fprintf(stderr, "merilo-cli: %s\nAufruf: merilo-cli [OPTIONEN] BEFEHL [ARGUMENTE]; alle Befehle und "
                         "Optionen zeigt merilo-cli --help.\n",
                 problem.c_str());
    return kExitUsage;
}

namespace {
bool TakeValue(int argc, char** argv, int& i, std::string& value)
{
    // The caller's index moves on to the value, so the loop's own increment skips it. The next
    // word is taken whatever it looks like: "--profile --yes" makes "--yes" the profile path.
    if (i + 1 >= argc)
        return false;
    value = argv[++i];
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    CliOptions options;
    int i = 1;
    // Options before the command. The loop ends at the first word that is neither a known option
    // nor starts with "--"; that word is the command name, so "-x" would be looked up as a
    // command.
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--profile") {
            if (!TakeValue(argc, argv, i, options.profilePath))
                return CliUsage("--profile braucht einen Dateinamen.");
        } else if (arg == "--gammurc") {
            if (!TakeValue(argc, argv, i, options.gammuRC))
                return CliUsage("--gammurc braucht einen Dateinamen.");
        } else if (arg == "--gammu-log") {
            // An empty value would look like an option never given, since later code tests for an
            // empty string, so it is refused here.
            if (!TakeValue(argc, argv, i, options.gammuLog) || options.gammuLog.empty())
                return CliUsage("--gammu-log braucht einen Dateinamen.");
        } else if (arg == "--workdir") {
            if (!TakeValue(argc, argv, i, options.workDir))
                return CliUsage("--workdir braucht einen Ordner.");
        } else if (arg == "--yes") {
            options.bYes = true;
        } else if (arg == "--force") {
            options.bForce = true;
        } else if (arg == "--json") {
            options.bJson = true;
        } else if (arg == "--dry-run") {
            options.bDryRun = true;
        } else if (arg == "--unencrypted") {
            options.bUnencrypted = true;
        } else if (arg == "--quiet" || arg == "-q") {
            options.bQuiet = true;
        } else if (arg == "--trust") {
            if (!TakeValue(argc, argv, i, options.trustKey) || options.trustKey.empty())
                return CliUsage("--trust braucht einen Fingerabdruck (sha256//...).");
        } else if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return kExitOk;
        } else if (arg == "--version") {
            std::printf("merilo-cli 0.1\n");
            return kExitOk;
        } else if (arg.rfind("--", 0) == 0) {
            return CliUsage("unbekannte Option " + arg);
        } else {
            break;
        }
    }
    if (i >= argc) {
        std::fprintf(stderr, "merilo-cli: kein Befehl angegeben.\n");
        return CliUsage("");
    }
    const std::string name = argv[i++];
    std::vector<std::string> args;
    // After the command only these switches and --trust are options; other words, --profile or
    // --workdir included, go to the command as arguments and are left to its own checks.
    for (; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0)
            options.bJson = true;
        else if (std::strcmp(argv[i], "--yes") == 0)
            options.bYes = true;
        else if (std::strcmp(argv[i], "--force") == 0)
            options.bForce = true;
        else if (std::strcmp(argv[i], "--dry-run") == 0)
            options.bDryRun = true;
        else if (std::strcmp(argv[i], "--unencrypted") == 0)
            options.bUnencrypted = true;
        else if (std::strcmp(argv[i], "--quiet") == 0 || std::strcmp(argv[i], "-q") == 0)
            options.bQuiet = true;
        else if (std::strcmp(argv[i], "--trust") == 0) {
            if (!TakeValue(argc, argv, i, options.trustKey) || options.trustKey.empty())
                return CliUsage("--trust braucht einen Fingerabdruck (sha256//...).");
        } else
            args.emplace_back(argv[i]);
    }

    const CliCommand* command = nullptr;
    // With two entries of one name the later one would win, as the search doesn't stop at the
    // first match. The pointer stays valid as long as nothing is added to the list.
    for (const CliCommand& candidate : CliCommands())
        if (candidate.name == name)
            command = &candidate;
    if (command == nullptr)
        return CliUsage("unbekannter Befehl " + name);
    // --dry-run, --unencrypted and --trust are refused, not ignored, where they don't apply:
    // someone who types delete --dry-run must not have entries deleted.
    if (options.bDryRun && name != "sync")
        return CliUsage("--dry-run gibt es nur bei sync.");
    if (options.bUnencrypted && name != "add-remote" && name != "add-ftp")
        return CliUsage("--unencrypted gibt es nur bei add-remote und add-ftp.");
    if (!options.trustKey.empty() && name != "add-ftp")
        return CliUsage("--trust gibt es nur bei add-ftp.");

    // Relative paths given on the command line mean the caller's folder.
    std::error_code ec;
    // Taken before StateFolder::Enter, and the paths below are made absolute here for the same
    // reason: afterwards a relative path could mean another folder.
    options.callerDir = std::filesystem::current_path(ec).string();
    if (!options.profilePath.empty())
        options.profilePath = std::filesystem::absolute(options.profilePath, ec).string();
    if (!options.gammuRC.empty())
        options.gammuRC = std::filesystem::absolute(options.gammuRC, ec).string();
    if (!options.gammuLog.empty())
        options.gammuLog = std::filesystem::absolute(options.gammuLog, ec).string();
    // The sync state is the same whatever folder the call comes from.
    const bool bUsesState = name == "sync" || name == "delete" || name == "reset" || name == "backup" ||
                            name == "connect" || name == "log";
    // Commands outside bUsesState skip the state folder, unless --workdir names one.
    if (bUsesState || !options.workDir.empty()) {
        // The last argument of Enter is false for log and for sync --dry-run, and true for, say, a
        // plain sync or delete.
        std::string csError;
        const std::string stateDir =
            options.workDir.empty() ? StateFolder::DefaultPath()
                                    : std::filesystem::absolute(options.workDir, ec).lexically_normal().string();
        // A preview writes nothing, not even the state folder of a first run;
        // nor does reading the history.
        if (!StateFolder::Enter(stateDir, csError, !(name == "sync" && options.bDryRun) && name != "log")) {
            std::fprintf(stderr, "merilo-cli: %s\n", csError.c_str());
            return kExitFailed;
        }
    }

    CQSettingsProfile profile(options.profilePath);
    // A named profile that is not there is a typo, not "no calendars"; only
    // the commands that build a profile may start one.
    const bool bCreates = name == "add-source" || name == "add-ftp" || name == "add-remote" ||
                          name == "remove-source" || name == "set-master" || name == "set" || name == "demo" ||
                          name == "show";
    std::string csProblem;
    // The first argument demands an existing file: it is true for "--profile x.conf sync", false
    // for "--profile x.conf add-source" and false whenever the default profile is used.
    if (!profile.Check(!options.profilePath.empty() && !bCreates, csProblem)) {
        std::fprintf(stderr, "merilo-cli: %s\n", csProblem.c_str());
        return kExitFailed;
    }
    // The view gets the addresses of these three objects. They are declared before it, so they are
    // destroyed after it.
    CCliStatusPane pane(stdout, options.bQuiet);
    CCliQuestionBox questions(options.bYes, options.bForce);
    CCliConflictQuestion conflicts(std::cin, std::cout, CliIsInteractive());
    CMeriloView view(profile);
    view.SetStatusPane(&pane);
    view.SetQuestionBox(&questions);
    view.SetConflictQuestion(&conflicts);
    view.SetGammuConfigPath(options.gammuRC);
    view.SetGammuLogPath(options.gammuLog);
    // Called after the setters, so the view starts with its pane, question boxes and Gammu paths
    // in place.
    view.OnInitialUpdate();

    CliContext ctx{view, profile, options, args};
    const int result = command->run(ctx);
    // Ends the pane's output before the summary line goes to the same stdout; that line appears
    // only with --quiet.
    pane.Finish();
    // For cron: a good run says one line.
    if (options.bQuiet && !view.GetLastResult().empty())
        std::printf("%s\n", view.GetLastResult().c_str());
    return result;
}
