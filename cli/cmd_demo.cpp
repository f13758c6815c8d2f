/*
 * Builds a self-contained demo folder and runs one synchronisation in it against Gammu's dummy
 * phone. On the first run the folder is made in steps that depend on one another: the phone
 * directory, the gammurc that points at it, the calendar, the entries added to the phone through
 * Gammu, and last the profile. A later run finds the folder and reuses it as it stands. The dates
 * are counted from the current day, so a new demo starts with entries in the near future. The run
 * then picks a view and a profile, connects, synchronises and disconnects.
 */
#include <gammu.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "base/clock.h"
#include "base/syncinfo.h"
#include "cli/cli.h"
#include "cli/clipane.h"
#include "settings/calendarinfo.h"
#include "settings/platform/qsettingsprofile.h"
#include "sync/statefolder.h"
#include "view/meriloview.h"

namespace fs = std::filesystem;

namespace {
// Written by MakeDemoFolder, named in the demo profile and shown in RunDemo's message, so the
// three must agree.
constexpr const char* kDemoCalendar = "kalender.ics";

// Today plus some days, at a given time of day, in local time.
std::tm DayFromToday(int days, int hour = 0, int minute = 0)
{
    const std::time_t now = Clock::Now();
    std::tm day{};
    localtime_r(&now, &day);
    // The day may run past the end of the month here; mktime below carries it over. January 30
    // plus 4 gives day 34, which becomes February 3.
    day.tm_mday += days;
    day.tm_hour = hour;
    day.tm_min = minute;
    day.tm_sec = 0;
    // Minus one lets mktime work out whether summer time applies on the target day. Keeping
    // today's flag could shift the hour when the clocks change in between.
    day.tm_isdst = -1;
    std::mktime(&day);
    return day;
}

// Both structures hold the same date with different bases: tm counts years from 1900 and months
// from 0, so 125 and 2 become 2025 and 3. The fields not set here, such as the seconds, stay 0
// from the memset.
GSM_DateTime GammuDate(const std::tm& tm)
{
    GSM_DateTime date;
    std::memset(&date, 0, sizeof(date));
    date.Year = tm.tm_year + 1900;
    date.Month = tm.tm_mon + 1;
    date.Day = tm.tm_mday;
    date.Hour = tm.tm_hour;
    date.Minute = tm.tm_min;
    return date;
}

// Gives 20250309T193000, or 20250309 for a whole day. There is no trailing Z, so iCalendar takes
// the time as local and not as UTC.
std::string IcalDate(const std::tm& tm, bool bDateOnly)
{
    char buffer[32];
    std::strftime(buffer, sizeof(buffer), bDateOnly ? "%Y%m%d" : "%Y%m%dT%H%M%S", &tm);
    return buffer;
}

// Gammu's text fields hold two bytes per UTF-16 unit. A UTF-8 byte never yields more than one
// unit, so twice the length plus a two-byte terminator is enough: "Müller" has 7 bytes and gets a
// buffer of 16, of which 6 units fill 12. The copy stops two bytes before the end of the field, so
// a text that is too long is cut and still terminated.
void SetText(unsigned char* field, std::size_t fieldBytes, const char* utf8)
{
    std::memset(field, 0, fieldBytes);
    std::vector<unsigned char> buffer(std::strlen(utf8) * 2 + 2, 0);
    DecodeUTF8(buffer.data(), utf8, std::strlen(utf8));
    std::memcpy(field, buffer.data(), std::min(buffer.size(), fieldBytes - 2));
}

// Appends at EntriesNum and raises it, so the entry must have been zeroed before its first part is
// added. The array in Gammu's structure has a fixed size; the fullest demo entry uses five places.
void AddDate(GSM_CalendarEntry& entry, GSM_CalendarType type, const std::tm& tm)
{
    GSM_SubCalendarEntry& sub = entry.Entries[entry.EntriesNum++];
    sub.EntryType = type;
    sub.Date = GammuDate(tm);
}

void AddText(GSM_CalendarEntry& entry, GSM_CalendarType type, const char* text)
{
    GSM_SubCalendarEntry& sub = entry.Entries[entry.EntriesNum++];
    sub.EntryType = type;
    SetText(sub.Text, sizeof(sub.Text), text);
}

// Fills the dummy phone through Gammu itself, as a real phone would be filled.
bool FillDemoPhone(const fs::path& gammurc)
{
    GSM_StateMachine* s = GSM_AllocStateMachine();
    if (s == nullptr)
        return false;
    INI_Section* cfg = nullptr;
    // The && chain reads section 0 only after the file was found. The section list is freed below
    // on either outcome, because reading can fail after it was allocated.
    bool bOk = GSM_FindGammuRC(&cfg, gammurc.c_str()) == ERR_NONE &&
               GSM_ReadConfig(cfg, GSM_GetConfig(s, 0), 0) == ERR_NONE;
    if (cfg != nullptr)
        INI_Free(cfg);
    if (bOk) {
        GSM_SetConfigNum(s, 1);
        bOk = GSM_InitConnection(s, 1) == ERR_NONE;
    }
    if (bOk) {
        // One heap object serves the three calendar entries. The memset before each of them resets
        // EntriesNum to 0; without it, AddDate would append to the parts of the previous entry.
        auto entry = std::make_unique<GSM_CalendarEntry>();
        std::memset(entry.get(), 0, sizeof(*entry));
        entry->Type = GSM_CAL_MEETING;
        AddDate(*entry, CAL_START_DATETIME, DayFromToday(1, 9, 30));
        AddDate(*entry, CAL_END_DATETIME, DayFromToday(1, 10, 15));
        AddDate(*entry, CAL_TONE_ALARM_DATETIME, DayFromToday(1, 9, 0));
        AddText(*entry, CAL_TEXT, "Zahnarzt Dr. Müller");
        AddText(*entry, CAL_LOCATION, "Praxis am Marktplatz");
        bOk = GSM_AddCalendar(s, entry.get()) == ERR_NONE;

        std::memset(entry.get(), 0, sizeof(*entry));
        entry->Type = GSM_CAL_CALL;
        AddDate(*entry, CAL_START_DATETIME, DayFromToday(2, 14, 0));
        AddText(*entry, CAL_TEXT, "Rückruf Heizungsbauer Schröder");
        // From here on a failed add skips the remaining ones through bOk, but control still
        // reaches GSM_TerminateConnection.
        bOk = bOk && GSM_AddCalendar(s, entry.get()) == ERR_NONE;

        std::memset(entry.get(), 0, sizeof(*entry));
        entry->Type = GSM_CAL_BIRTHDAY;
        AddDate(*entry, CAL_START_DATETIME, DayFromToday(4));
        AddText(*entry, CAL_TEXT, "Geburtstag Oma Hildegard");
        bOk = bOk && GSM_AddCalendar(s, entry.get()) == ERR_NONE;

        // AddDate and AddText take calendar entries, so the parts of a task are set by index, and
        // EntriesNum has to match the number filled in by hand.
        auto todo = std::make_unique<GSM_ToDoEntry>();
        std::memset(todo.get(), 0, sizeof(*todo));
        todo->Type = GSM_CAL_MEMO;
        todo->Priority = GSM_Priority_High;
        todo->Entries[0].EntryType = TODO_TEXT;
        SetText(todo->Entries[0].Text, sizeof(todo->Entries[0].Text), "Steuererklärung abgeben");
        todo->Entries[1].EntryType = TODO_END_DATETIME;
        todo->Entries[1].Date = GammuDate(DayFromToday(14, 12, 0));
        todo->EntriesNum = 2;
        bOk = bOk && GSM_AddToDo(s, todo.get()) == ERR_NONE;

        std::memset(todo.get(), 0, sizeof(*todo));
        todo->Type = GSM_CAL_MEMO;
        todo->Priority = GSM_Priority_Low;
        todo->Entries[0].EntryType = TODO_TEXT;
        SetText(todo->Entries[0].Text, sizeof(todo->Entries[0].Text), "Blumen gießen");
        todo->EntriesNum = 1;
        bOk = bOk && GSM_AddToDo(s, todo.get()) == ERR_NONE;
        GSM_TerminateConnection(s);
    }
    // The state machine is freed on success and failure alike, while the connection is closed
    // above only if it was opened.
    GSM_FreeStateMachine(s);
    return bOk;
}

std::string DemoCalendarText()
{
    std::ostringstream ics;
    // iCalendar ends its lines with CR LF, whatever the platform uses.
    auto line = [&ics](const std::string& text) { ics << text << "\r\n"; };
    line("BEGIN:VCALENDAR");
    line("VERSION:2.0");
    line("PRODID:-//Vendrel//Merilo Demo//DE");
    line("BEGIN:VEVENT");
    line("UID:demo-elternabend@merilo");
    line("DTSTART:" + IcalDate(DayFromToday(3, 19, 30), false));
    line("DTEND:" + IcalDate(DayFromToday(3, 21, 0), false));
    line("SUMMARY:Elternabend in der Grundschule");
    line("LOCATION:Aula");
    line("END:VEVENT");
    line("BEGIN:VEVENT");
    line("UID:demo-chorprobe@merilo");
    line("DTSTART:" + IcalDate(DayFromToday(5, 18, 0), false));
    line("DTEND:" + IcalDate(DayFromToday(5, 20, 0), false));
    line("SUMMARY:Chorprobe im Gemeindehaus");
    line("END:VEVENT");
    line("BEGIN:VEVENT");
    line("UID:demo-urlaub@merilo");
    line("DTSTART;VALUE=DATE:" + IcalDate(DayFromToday(20), true));
    // The end of a whole-day event is exclusive in iCalendar: from day 20 to day 27 is seven days,
    // and the last day of the holiday is day 26.
    line("DTEND;VALUE=DATE:" + IcalDate(DayFromToday(27), true));
    line("SUMMARY:Urlaub an der Ostsee");
    line("END:VEVENT");
    line("BEGIN:VTODO");
    line("UID:demo-fahrrad@merilo");
    line("DUE:" + IcalDate(DayFromToday(7, 18, 0), false));
    line("PRIORITY:5");
    line("SUMMARY:Fahrrad zur Inspektion bringen");
    line("END:VTODO");
    line("END:VCALENDAR");
    return ics.str();
}

// Makes the demo folder: a dummy phone with entries, its gammurc, a local
// calendar and a profile that names it as source and master.
bool MakeDemoFolder(const fs::path& dir)
{
    std::error_code ec;
    // Creates dir itself along with the phone directory inside it.
    fs::create_directories(dir / "phone", ec);
    if (ec)
        return false;
    const fs::path gammurc = dir / "gammurc";
    {
        // The block closes the stream, which writes its buffer to disk before FillDemoPhone has
        // Gammu read the file.
        std::ofstream out(gammurc);
        out << "[gammu]\n"
            << "device = " << (dir / "phone").string() << "\n"
            << "model = dummy\n"
            << "connection = none\n";
        if (!out)
            return false;
    }
    {
        std::ofstream out(dir / kDemoCalendar, std::ios::binary);
        out << DemoCalendarText();
        if (!out)
            return false;
    }
    if (!FillDemoPhone(gammurc))
        return false;

    CQSettingsProfile profile((dir / "Merilo.conf").string());
    CSyncInfo options(profile);
    options.Save();
    CCalendarInfoList sources;
    // Absolute, so that the profile works wherever it is copied to.
    const std::string calendar = (dir / kDemoCalendar).string();
    sources.Add(CCalendarInfo(calendar, "", ""));
    sources.Save(profile, kSourceCalendarSection);
    CCalendarInfo(calendar, "", "").Save(profile, kDestinationCalendarSection);
    return true;
}

int RunDemo(CliContext& ctx)
{
    if (ctx.args.size() > 1)
        return CliUsage("demo erwartet höchstens einen Ordner.");
    std::error_code ec;
    // The absolute path goes into gammurc and the profile, so both still fit when a later run
    // starts in another directory.
    const fs::path dir = fs::absolute(ctx.args.empty() ? fs::path("merilo-demo") : fs::path(ctx.args[0]), ec);
    if (!fs::exists(dir, ec)) {
        if (!MakeDemoFolder(dir)) {
            std::fprintf(stderr, "merilo-cli: Demo-Ordner %s kann nicht angelegt werden.\n", dir.c_str());
            // Reached only when the test above found no such folder, so a folder the user already
            // had is not deleted. A half-built one left behind would pass that test next time and
            // be taken for a finished demo.
            fs::remove_all(dir, ec);
            return kExitFailed;
        }
        std::printf("Demo-Ordner %s angelegt: Dummy-Telefon, gammurc, %s, Merilo.conf.\n", dir.c_str(),
                    kDemoCalendar);
    }
    // The gammurc marks a demo folder. An existing folder without it is refused before any state
    // is written there.
    if (!fs::exists(dir / "gammurc", ec)) {
        std::fprintf(stderr, "merilo-cli: %s ist kein Demo-Ordner (gammurc fehlt).\n", dir.c_str());
        return kExitFailed;
    }
    // The demo's sync state stays in the demo, beside its calendar.
    std::string csError;
    if (!StateFolder::Enter((dir / "state").string(), csError)) {
        std::fprintf(stderr, "merilo-cli: %s\n", csError.c_str());
        return kExitFailed;
    }

    // The demo's own profile unless the caller named one.
    std::unique_ptr<CQSettingsProfile> pDemoProfile;
    // The order of these declarations matters: locals are destroyed in reverse, so the view goes
    // first and the pane and profile it was given outlive it.
    std::unique_ptr<CCliStatusPane> pPane;
    std::unique_ptr<CMeriloView> pDemoView;
    // With a profile named by the caller, the caller's view and profile are used as they are, and
    // no pane is made here.
    CMeriloView* pView = &ctx.view;
    IProfileStore* pProfile = &ctx.profile;
    if (ctx.options.profilePath.empty()) {
        pDemoProfile = std::make_unique<CQSettingsProfile>((dir / "Merilo.conf").string());
        pPane = std::make_unique<CCliStatusPane>();
        pDemoView = std::make_unique<CMeriloView>(*pDemoProfile);
        pDemoView->SetStatusPane(pPane.get());
        pDemoView->OnInitialUpdate();
        pView = pDemoView.get();
        pProfile = pDemoProfile.get();
    }
    // Set before CliConnect. The dummy phone is the default; a gammurc from the options takes its
    // place.
    pView->SetGammuConfigPath(ctx.options.gammuRC.empty() ? (dir / "gammurc").string() : ctx.options.gammuRC);

    CliApplySyncPause(*pView);
    // Same options, but with the view and profile chosen above and without arguments, so that
    // CliConnect and CliDisconnect act on the demo's view.
    CliContext demo{*pView, *pProfile, ctx.options, {}};
    bool bOk = CliConnect(demo);
    if (bOk)
        bOk = pView->OnSyncCalendar();
    // Also runs when connecting or synchronising failed; bOk keeps that result for the exit code.
    CliDisconnect(demo);
    if (pPane)
        pPane->Finish();
    return bOk ? kExitOk : kExitFailed;
}

CliRegistrar demoCommand({"demo", "demo [ORDNER]      Demo: Dummy-Telefon anlegen und synchronisieren", RunDemo});
} // namespace
