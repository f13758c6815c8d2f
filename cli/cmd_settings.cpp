/*
 * Shows and changes the options kept in the profile. The on/off options and the conflict policy go
 * through CSyncInfo, while the numeric limits and the log file name are read and written directly
 * in the "Settings" section. One table of limits serves both commands. A change is checked before
 * it is written, and a successful one is followed by sealing the stored passwords.
 */
#include <cstdio>
#include <string>

#include "base/calendarlimits.h"
#include "base/profilestore.h"
#include "base/syncinfo.h"
#include "cli/cli.h"
#include "settings/calendarinfo.h"
#include "stores/calendaraddress.h"
#include "view/meriloview.h"

namespace {
// The limits of the "Settings" section that take a number, with its range.
struct NumberSetting {
    const char* name;
    // Shown by RunSettings when the profile has no value for the name; RunSet does not use it.
    int iDefault;
    // Both bounds are inclusive: with 1 and 4096, the value 4096 is accepted and 4097 refused.
    int iMin;
    int iMax;
};
// A new row is printed by settings and accepted by set without further code. The list of names in
// RunSet's message for an unknown option is written by hand and needs the new name as well.
constexpr NumberSetting kNumberSettings[] = {
    {kMaxCalendarSizeMBValue, kDefaultMaxCalendarSizeMB, 1, 4096},
    {kTransferDeadlineValue, kDefaultTransferDeadlineSeconds, 10, 86400},
    {kTransferStallValue, kDefaultTransferStallSeconds, 5, 86400},
    {kKeptMasterCopiesValue, kDefaultKeptMasterCopies, 1, 1000},
    {kSeriesHorizonWeeksValue, kDefaultSeriesHorizonWeeks, 1, 104},
};

void PrintOption(const char* name, int value)
{
    std::printf("%s = %d\n", name, value);
}

// Names and user names only: passwords are never shown.
void PrintCalendar(const CCalendarInfo& info)
{
    std::string notes;
    if (!info.m_csUser.empty())
        notes = "Benutzer: " + info.m_csUser;
    // The confirmation is mentioned only while the address still calls for one. With a user name
    // as well, the notes read "Benutzer: x, unverschlüsselt".
    if (info.m_bUnencryptedConfirmed && NeedsUnencryptedConfirmation(info.m_csName))
        notes += (notes.empty() ? "" : ", ") + std::string("unverschlüsselt");
    if (notes.empty())
        std::printf("  %s\n", info.m_csName.c_str());
    else
        std::printf("  %s (%s)\n", info.m_csName.c_str(), notes.c_str());
}

void PrintCalendars(IProfileStore& profile)
{
    CCalendarInfoList sources;
    sources.Load(profile, kSourceCalendarSection);
    std::printf("Quellkalender:%s\n", sources.GetCount() == 0 ? " keine" : "");
    for (const auto& record : sources.Records())
        PrintCalendar(*record);
    // The explicit choice is loaded apart from the effective master to tell three cases apart: no
    // master at all, a single calendar standing in without having been chosen, and a chosen one,
    // which gets no remark.
    CCalendarInfo chosen;
    chosen.Load(profile, kDestinationCalendarSection);
    // A single calendar is the master without being chosen.
    const CCalendarInfo master = LoadMasterCalendar(profile);
    std::printf("Master-Kalender:%s\n",
                master.m_csName.empty() ? " keiner" : chosen.m_csName.empty() ? " der einzige Kalender" : "");
    if (!master.m_csName.empty())
        PrintCalendar(master);
}

int RunSettings(CliContext& ctx)
{
    if (!ctx.args.empty())
        return CliUsage("settings erwartet keine Argumente.");
    CSyncInfo info(ctx.profile);
    // The getters below return the profile's values only after this Load.
    info.Load();
    std::printf("Synchronisations-Einstellungen:\n");
    PrintOption("Debug", info.GetDebug());
    PrintOption("CalToPhone", info.GetCalToPhone());
    PrintOption("PhoneToCal", info.GetPhoneToCal());
    PrintOption("SyncToDoTo", info.GetSyncToDoTo());
    PrintOption("SyncCalendar", info.GetSyncCalendar());
    PrintOption("DeleteOldEntries", info.GetDeleteOldEntries());
    std::printf("%s = %s\n", kConflictsValue, ConflictPolicyName(info.GetConflicts()));
    // Prints the number as the profile returns it. The range is checked in RunSet, so a value put
    // into the profile by other means may appear here outside it.
    for (const NumberSetting& setting : kNumberSettings)
        PrintOption(setting.name, ctx.profile.GetProfileInt("Settings", setting.name, setting.iDefault));
    std::printf("%s = %s\n", kGammuLogValue, ctx.profile.GetProfileString("Settings", kGammuLogValue).c_str());
    PrintCalendars(ctx.profile);
    return kExitOk;
}

// Tries the name against the log file, the conflict policy and the table of limits, and takes what
// is left for an on/off option. A refused value returns at once, before anything is written and
// before the passwords are sealed.
int RunSet(CliContext& ctx)
{
    if (ctx.args.size() != 2)
        return CliUsage("set erwartet einen Namen und einen Wert.");
    bool bHandled = false;
    if (ctx.args[0] == kGammuLogValue) {
        // A file name, made absolute: the window starts in any folder. Empty
        // turns the log off.
        ctx.profile.WriteProfileString("Settings", kGammuLogValue,
                                       ctx.args[1].empty() ? std::string() : CliPath(ctx, ctx.args[1]));
        bHandled = true;
    }
    if (ctx.args[0] == kConflictsValue) {
        CSyncInfo info(ctx.profile);
        // Loading first keeps the other options at their stored values when Save writes the object
        // back.
        info.Load();
        // Only a starting value: if parsing fails, the function returns before it is used.
        EConflictPolicy policy = EConflictPolicy::Calendar;
        if (!ParseConflictPolicy(ctx.args[1], policy))
            return CliUsage(std::string(kConflictsValue) + " erwartet Kalender, Telefon oder Fragen.");
        info.SetConflicts(policy);
        info.Save();
        bHandled = true;
    }
    for (const NumberSetting& setting : kNumberSettings) {
        if (ctx.args[0] != setting.name)
            continue;
        int value = 0;
        // Text that is no number and a number out of range get the same answer, which names the
        // bounds. For the row with 10 and 86400, 9 is refused and 10 is written.
        if (!ParseProfileInt(ctx.args[1], value) || value < setting.iMin || value > setting.iMax)
            return CliUsage(std::string(setting.name) + " erwartet eine Zahl von " + std::to_string(setting.iMin) +
                            " bis " + std::to_string(setting.iMax) + ".");
        ctx.profile.WriteProfileInt("Settings", setting.name, value);
        bHandled = true;
    }
    if (!bHandled) {
        // The value is checked before the name, so an unknown name with the value 5 is answered
        // with the hint about 0 and 1, and with the value 1 as an unknown option.
        if (ctx.args[1] != "0" && ctx.args[1] != "1")
            return CliUsage("set erwartet für " + ctx.args[0] + " den Wert 0 oder 1.");
        CSyncInfo info(ctx.profile);
        info.Load();
        if (!info.SetByName(ctx.args[0], ctx.args[1] == "1" ? 1 : 0))
            return CliUsage(
                "unbekannte Einstellung " + ctx.args[0] +
                " (Debug, CalToPhone, PhoneToCal, SyncToDoTo, SyncCalendar, DeleteOldEntries, "
                "Konflikte, MaxCalendarSizeMB, TransferDeadlineSeconds, TransferStallSeconds, KeptMasterCopies, SeriesHorizonWeeks, "
                "GammuLog).");
        info.Save();
    }
    // Every command that writes the profile seals what an older one holds in clear.
    std::string problem;
    // By now the setting has been written, so a failure to seal is reported on stderr and does not
    // change the exit code.
    if (!SealProfileSecrets(ctx.profile, problem))
        std::fprintf(stderr, "merilo-cli: %s Gespeicherte Passwörter bleiben unverschlüsselt.\n", problem.c_str());
    return kExitOk;
}

CliRegistrar settingsCommand({"settings", "settings           Einstellungen anzeigen", RunSettings});
CliRegistrar setCommand({"set",
                         "set NAME WERT      eine Einstellung setzen (0|1, die Grenzen als Zahl, GammuLog als "
                         "Datei, Konflikte als Kalender|Telefon|Fragen)",
                         RunSet});
} // namespace
