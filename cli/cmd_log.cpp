/*
 * Lists the recorded runs, or prints the full text of one picked by its number. Both paths start
 * from the same list read from the current state folder, so a number is a position in that list at
 * the time of the call and shifts once a newer run is put in front.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "sync/runhistory.h"
#include "sync/statefolder.h"

namespace {
int RunLog(CliContext& ctx)
{
    if (ctx.args.size() > 1)
        return CliUsage("log erwartet keine oder eine Nummer aus der Liste von merilo-cli log.");
    // The state folder is not created for this; a missing one has no runs.
    const std::vector<RunHistory::SRun> runs =
        RunHistory::List(StateFolder::Current() + "/" + RunHistory::kFolder);
    if (ctx.args.empty()) {
        if (runs.empty()) {
            std::printf("Noch keine Läufe im Verlauf.\n");
            return kExitOk;
        }
        std::printf("Verlauf der Läufe (der neueste zuerst):\n");
        for (std::size_t i = 0; i < runs.size(); ++i)
            std::printf("%3zu  %s  %s\n", i + 1, runs[i].csWhen.c_str(), runs[i].csResult.c_str());
        return kExitOk;
    }
    const std::string& typed = ctx.args[0];
    char* end = nullptr;
    // For "12x" the end pointer stops at the x and the input is refused, as are 0 and negative
    // numbers. A number too large for long becomes LONG_MAX and ends in the message about a
    // missing run.
    const long number = std::strtol(typed.c_str(), &end, 10);
    if (typed.empty() || *end != '\0' || number < 1)
        return CliUsage("log erwartet keine oder eine Nummer aus der Liste von merilo-cli log.");
    if (static_cast<std::size_t>(number) > runs.size()) {
        std::fprintf(stderr, "merilo-cli: Einen Lauf Nummer %ld gibt es im Verlauf nicht (%zu Läufe); merilo-cli log "
                             "zeigt die Liste.\n",
                     number, runs.size());
        return kExitFailed;
    }
    // The list shown to the user counts from 1 and the vector from 0, so 1 opens runs[0]. The
    // checks above keep the index in range.
    std::ifstream in(runs[static_cast<std::size_t>(number) - 1].csFile, std::ios::binary);
    if (!in.is_open()) {
        std::fprintf(stderr, "merilo-cli: Der Lauf Nummer %ld konnte nicht gelesen werden.\n", number);
        return kExitFailed;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string out;
    // Drops the carriage returns, so that lines ending in CR LF print as plain LF lines.
    for (const char c : text.str())
        if (c != '\r')
            out += c;
    std::printf("%s\n", out.c_str());
    return kExitOk;
}

CliRegistrar logCommand({"log", "log [N]            die Läufe im Verlauf (die neuesten 50), mit N den ganzen Text "
                                "des N-ten",
                         RunLog});
} // namespace
