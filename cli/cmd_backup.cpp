#include "cli/cli.h"
#include "cli/cliservices.h"
#include "view/meriloview.h"

namespace {
int RunBackup(CliContext& ctx)
{
    if (ctx.args.size() != 1 || ctx.args[0].empty())
        return CliUsage("backup erwartet einen Dateinamen.");

    CCliSaveFileChoice choice(CliPath(ctx, ctx.args[0]));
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

CliRegistrar backupCommand({"backup", "backup DATEI       Kalender und Aufgaben des Telefons in DATEI sichern",
                            RunBackup});
} // namespace
