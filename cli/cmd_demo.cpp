#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cli/cli.h"
#include "view/meriloview.h"

namespace fs = std::filesystem;

namespace {
// A phone made by Gammu's dummy driver: its entries are files in a folder.
bool MakeDemoPhone(const fs::path& dir, fs::path& gammurc)
{
    std::error_code ec;
    fs::create_directories(dir / "phone", ec);
    if (ec)
        return false;
    gammurc = dir / "gammurc";
    if (!fs::exists(gammurc)) {
        std::ofstream out(gammurc);
        out << "[gammu]\n"
            << "device = " << fs::absolute(dir / "phone").string() << "\n"
            << "model = dummy\n"
            << "connection = none\n";
        if (!out)
            return false;
    }
    return true;
}

int RunDemo(CliContext& ctx)
{
    if (ctx.args.size() > 1)
        return CliUsage("demo erwartet höchstens einen Ordner.");
    const fs::path dir = fs::absolute(ctx.args.empty() ? fs::path("merilo-demo") : fs::path(ctx.args[0]));
    fs::path gammurc;
    if (!MakeDemoPhone(dir, gammurc)) {
        std::fprintf(stderr, "merilo-cli: Demo-Ordner %s kann nicht angelegt werden.\n", dir.c_str());
        return kExitFailed;
    }
    ctx.view.SetGammuConfigPath(gammurc.string());
    const bool bConnected = ctx.view.OnConnectPhone();
    const bool bDisconnected = ctx.view.OnDisconnectPhone();
    return bConnected && bDisconnected ? kExitOk : kExitFailed;
}

CliRegistrar demoCommand({"demo", "demo [ORDNER]      Demo mit einem Dummy-Telefon", RunDemo});
} // namespace
