/*
 * Connects and disconnects the phone through the context's view: two helpers shared by the
 * commands, and a command that does one after the other as a test of the connection.
 */
#include "cli/cli.h"
#include "view/meriloview.h"

bool CliConnect(CliContext& ctx)
{
    ctx.view.AddStatusLine("Verbinde Telefon...");
    return ctx.view.ConnectPhone();
}

void CliDisconnect(CliContext& ctx)
{
    ctx.view.OnDisconnectPhone();
}

namespace {
int RunConnect(CliContext& ctx)
{
    if (!ctx.args.empty())
        return CliUsage("connect erwartet keine Argumente.");
    const bool bConnected = ctx.view.OnConnectPhone();
    // A statement of its own, so that disconnecting is also done after a failed connect; inside
    // the && below it would be skipped.
    const bool bDisconnected = ctx.view.OnDisconnectPhone();
    return bConnected && bDisconnected ? kExitOk : kExitFailed;
}

CliRegistrar connectCommand({"connect", "connect            Telefon verbinden, anzeigen und trennen", RunConnect});
} // namespace
