/*
 * Runs sync, delete and reset as one CMeriloView method each, between a CliConnect and a
 * CliDisconnect that RunConnected issues for all three.
 */
#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "view/meriloview.h"

void CliApplySyncPause(CMeriloView& view)
{
    // Only the exact value "1" switches the pause off; an unset variable, "0" or "yes" leaves the
    // view's own setting.
    const char* value = std::getenv(kCliNoSyncPauseVariable);
    if (value != nullptr && std::strcmp(value, "1") == 0)
        view.SetSyncPause(0);
}

namespace {
// Connects, runs the command, disconnects; 0 only when every part worked.
int RunConnected(CliContext& ctx, const char* name, bool (CMeriloView::*command)())
{
    if (!ctx.args.empty())
        return CliUsage(std::string(name) + " erwartet keine Argumente.");
    bool bOk = CliConnect(ctx);
    // The command runs only on a working connection, and its result then replaces the connect
    // result.
    if (bOk)
        bOk = (ctx.view.*command)();
    // A failed connection may have left a half-open handle; close it too.
    CliDisconnect(ctx);
    return bOk ? kExitOk : kExitFailed;
}

int RunSync(CliContext& ctx)
{
    // Set before connecting, so the pause setting is already in force when the sync method starts.
    CliApplySyncPause(ctx.view);
    return RunConnected(ctx, "sync", ctx.options.bDryRun ? &CMeriloView::OnSyncPreview : &CMeriloView::OnSyncCalendar);
}

int RunDelete(CliContext& ctx)
{
    return RunConnected(ctx, "delete", &CMeriloView::OnDeleteCalendar);
}

int RunReset(CliContext& ctx)
{
    return RunConnected(ctx, "reset", &CMeriloView::OnResetSyncState);
}

CliRegistrar syncCommand({"sync", "sync [--dry-run]   Kalender synchronisieren; mit --dry-run nur zeigen, was "
                                  "geändert würde",
                          RunSync});
CliRegistrar deleteCommand({"delete", "delete             alle Kalender- und ToDo-Einträge im Telefon löschen", RunDelete});
CliRegistrar resetCommand({"reset", "reset              Synchronisationsstatus zurücksetzen", RunReset});
} // namespace
