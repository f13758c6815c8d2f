#include <cstdio>
#include <filesystem>

#include "cli/cli.h"
#include "cli/cliservices.h"
#include "view/meriloview.h"

namespace {
int RunBackup(CliContext& ctx)
{
    if (ctx.args.size() != 1 || ctx.args[0].empty())
        return CliUsage("backup erwartet einen Dateinamen.");

    const std::string target = CliPath(ctx, ctx.args[0]);
    // The window's file dialog asks before it replaces a file; here --force
    // is the answer, given before the phone is read.
    std::error_code ec;
    if (std::filesystem::exists(target, ec) && !ctx.options.bForce) {
        std::fprintf(stderr,
                     "merilo-cli: Die Datei %s gibt es schon; mit --force wird sie durch die neue Sicherung "
                     "ersetzt.\n",
                     target.c_str());
        return kExitFailed;
    }

    CCliSaveFileChoice choice(target);
    ctx.view.SetSaveFileChoice(&choice);
    CliConnect(ctx);
    // A phone that connected but would not name its model can still be read.
    bool bComplete = false;
    if (ctx.view.IsConnected())
        bComplete = ctx.view.OnBackupCalendar();
    else
        ctx.view.AddStatusLine("keine Verbindung zum Telefon");
    ctx.view.SetSaveFileChoice(nullptr);
    CliDisconnect(ctx);
    return bComplete ? kExitOk : kExitFailed;
}

CliRegistrar backupCommand({"backup", "backup DATEI       Kalender und Aufgaben des Telefons in DATEI sichern "
                                      "(ersetzt DATEI nur mit --force)",
                            RunBackup});
} // namespace
