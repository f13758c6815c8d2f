/*
 * Reads one calendar, local or remote, and prints its entries as text or as JSON Lines. Each
 * record is first turned into a Shown, which settles which dates, texts and repeat parts count;
 * the two printers work from that alone and so cannot disagree about the content. Messages go to
 * stderr and entries to stdout. A closing line tells whether the calendar was read completely, and
 * the exit code says the same.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "formats/icalmapping.h"
#include "model/calendar.h"
#include "model/gammuenum.h"
#include "settings/calendarinfo.h"
#include "stores/calendaraddress.h"
#include "view/meriloview.h"

namespace {

// Gives 2025-03-09 for a whole day, otherwise 2025-03-09T19:30:00. No time zone is added.
std::string Iso(const GSM_DateTime& d, bool bDate)
{
    char buf[48];
    if (bDate)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.Year, d.Month, d.Day);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", d.Year, d.Month, d.Day, d.Hour, d.Minute,
                      d.Second);
    return buf;
}

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    // Unsigned, because a signed char would make the bytes of an umlaut negative and send them
    // into the branch for control characters.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// One entry as Merilo holds it, in a form both printers use.
struct Shown {
    bool bEvent = true;
    std::string type;
    // Decides whether start, end, due and the repeat dates are printed without a time. The alarm
    // keeps its time regardless.
    bool bAllDay = false;
    // Unset means that the record has no such part. ShowEvent fills end and ShowToDo fills due, so
    // no entry has both.
    std::optional<GSM_DateTime> start, end, due, alarm;
    // Tell a missing text from an empty one. PrintText leaves out a missing field, while PrintJson
    // writes an empty string for it.
    bool bSummary = false, bDescription = false, bLocation = false;
    std::string summary, description, location;
    std::vector<std::pair<std::string, std::string>> repeat; // key, JSON value
    std::string priority;
    // Set and printed for tasks only, like the priority.
    bool bCompleted = false;
};

// A type without a name is shown as its number, so it stays visible in the output.
std::string TypeName(int type)
{
    const std::string name = NoteTypeName(type);
    return name.empty() ? std::to_string(type) : name;
}

// Whether the entry lies on whole days: its file's block says so; an entry
// without one is asked in Gammu's form.
bool AllDay(const CCalendarEntry& record)
{
    // One structure is kept across calls to spare an allocation per record, so this function must
    // not run on two threads at once.
    static const auto entry = std::make_unique<GSM_CalendarEntry>();
    if (!record.GetSourceBlock().empty())
        return IsAllDayEntry(*entry, record.GetSourceBlock());
    record.GetEntry(*entry);
    return IsAllDayEntry(*entry);
}

// The same rule for tasks, with Gammu's task structure.
bool AllDay(const CToDoEntry& record)
{
    static const auto entry = std::make_unique<GSM_ToDoEntry>();
    if (!record.GetSourceBlock().empty())
        return IsAllDayToDo(*entry, record.GetSourceBlock());
    record.GetEntry(*entry);
    return IsAllDayToDo(*entry);
}

// Straight from the record: unpacking each into Gammu's structure would cost
// more than reading the file.
Shown ShowEvent(const CCalendarEntry& e)
{
    Shown s;
    s.type = TypeName(RawInt(e.GetType()));
    // Must be known before the loop, which formats the repeat dates with it.
    s.bAllDay = AllDay(e);
    for (int i = 0; i < e.GetSubEntryCount(); ++i) {
        const int type = e.GetSubEntryType(i);
        const bool bText = type == CAL_TEXT || type == CAL_DESCRIPTION || type == CAL_LOCATION;
        // The text is fetched only for the parts that hold one; the others carry a date or a
        // number.
        const std::string text = bText ? e.GetSubEntryText(i) : std::string();
        switch (type) {
        case CAL_START_DATETIME:
            // If a part occurs more than once, the first one counts. The same goes for the end,
            // the alarm and the three texts.
            if (!s.start)
                s.start = e.GetSubEntryDate(i);
            break;
        case CAL_END_DATETIME:
            if (!s.end)
                s.end = e.GetSubEntryDate(i);
            break;
        // Tone and silent alarms share one field, so whichever comes first in the record is shown.
        case CAL_TONE_ALARM_DATETIME:
        case CAL_SILENT_ALARM_DATETIME:
            if (!s.alarm)
                s.alarm = e.GetSubEntryDate(i);
            break;
        case CAL_TEXT:
            // The flag decides and not the text, so an empty first title is kept and a later one
            // does not replace it.
            if (!s.bSummary)
                s.summary = text;
            s.bSummary = true;
            break;
        case CAL_DESCRIPTION:
            if (!s.bDescription)
                s.description = text;
            s.bDescription = true;
            break;
        case CAL_LOCATION:
            if (!s.bLocation)
                s.location = text;
            s.bLocation = true;
            break;
        case CAL_REPEAT_FREQUENCY:
            // Repeat parts are collected in the record's order, with values already in JSON form:
            // numbers stay bare, dates are quoted. PrintJson can thus append them as they are.
            s.repeat.emplace_back("frequency", std::to_string(e.GetSubEntryNumber(i)));
            break;
        case CAL_REPEAT_DAYOFWEEK:
            s.repeat.emplace_back("dayofweek", std::to_string(e.GetSubEntryNumber(i)));
            break;
        case CAL_REPEAT_DAY:
            s.repeat.emplace_back("day", std::to_string(e.GetSubEntryNumber(i)));
            break;
        case CAL_REPEAT_WEEKOFMONTH:
            s.repeat.emplace_back("weekofmonth", std::to_string(e.GetSubEntryNumber(i)));
            break;
        case CAL_REPEAT_MONTH:
            s.repeat.emplace_back("month", std::to_string(e.GetSubEntryNumber(i)));
            break;
        case CAL_REPEAT_DAYOFYEAR:
            s.repeat.emplace_back("dayofyear", std::to_string(e.GetSubEntryNumber(i)));
            break;
        case CAL_REPEAT_STARTDATE:
            s.repeat.emplace_back("startdate", JsonString(Iso(e.GetSubEntryDate(i), s.bAllDay)));
            break;
        case CAL_REPEAT_STOPDATE:
            s.repeat.emplace_back("stopdate", JsonString(Iso(e.GetSubEntryDate(i), s.bAllDay)));
            break;
        case CAL_REPEAT_COUNT:
            s.repeat.emplace_back("count", std::to_string(e.GetSubEntryNumber(i)));
            break;
        default:
            break;
        }
    }
    return s;
}

// Follows ShowEvent, with the first part of a kind winning, but adds the priority and the
// completed mark. Tasks carry no repeat parts here.
Shown ShowToDo(const CToDoEntry& e)
{
    Shown s;
    s.bEvent = false;
    s.type = TypeName(RawInt(e.GetType()));
    s.bAllDay = AllDay(e);
    const int priority = e.GetPriority();
    // Any priority other than Gammu's three levels is shown as "none".
    s.priority = priority == GSM_Priority_High     ? "high"
                 : priority == GSM_Priority_Medium ? "medium"
                 : priority == GSM_Priority_Low    ? "low"
                                                   : "none";
    for (int i = 0; i < e.GetSubEntryCount(); ++i) {
        const int type = e.GetSubEntryType(i);
        const bool bText = type == TODO_TEXT || type == TODO_DESCRIPTION || type == TODO_LOCATION;
        const std::string text = bText ? e.GetSubEntryText(i) : std::string();
        switch (type) {
        case TODO_START_DATETIME:
            if (!s.start)
                s.start = e.GetSubEntryDate(i);
            break;
        // Gammu's end date of a task is its due date, so it goes into due and end stays unset.
        case TODO_END_DATETIME:
            if (!s.due)
                s.due = e.GetSubEntryDate(i);
            break;
        case TODO_ALARM_DATETIME:
        case TODO_SILENT_ALARM_DATETIME:
            if (!s.alarm)
                s.alarm = e.GetSubEntryDate(i);
            break;
        case TODO_TEXT:
            if (!s.bSummary)
                s.summary = text;
            s.bSummary = true;
            break;
        case TODO_DESCRIPTION:
            if (!s.bDescription)
                s.description = text;
            s.bDescription = true;
            break;
        case TODO_LOCATION:
            if (!s.bLocation)
                s.location = text;
            s.bLocation = true;
            break;
        case TODO_COMPLETED:
            // The part alone does not mean done; its number must differ from 0.
            s.bCompleted = e.GetSubEntryNumber(i) != 0;
            break;
        default:
            break;
        }
    }
    return s;
}

// Writes one object on one line. Dates and the repeat object are left out when absent, but
// summary, description and location are there for every entry, so a reader can rely on these keys.
void PrintJson(const Shown& s)
{
    std::string line = "{\"kind\": " + JsonString(s.bEvent ? "event" : "todo") + ", \"type\": " + JsonString(s.type);
    if (s.start)
        line += ", \"start\": " + JsonString(Iso(*s.start, s.bAllDay));
    if (s.end)
        line += ", \"end\": " + JsonString(Iso(*s.end, s.bAllDay));
    if (s.due)
        line += ", \"due\": " + JsonString(Iso(*s.due, s.bAllDay));
    line += std::string(", \"allday\": ") + (s.bAllDay ? "true" : "false");
    line += ", \"summary\": " + JsonString(s.summary);
    line += ", \"description\": " + JsonString(s.description);
    line += ", \"location\": " + JsonString(s.location);
    if (s.alarm)
        line += ", \"alarm\": " + JsonString(Iso(*s.alarm, false));
    if (!s.repeat.empty()) {
        line += ", \"repeat\": {";
        // The key is quoted here and the value is not, since it is JSON already: {"frequency": 1,
        // "stopdate": "2025-03-09"}.
        for (std::size_t i = 0; i < s.repeat.size(); ++i)
            line += (i ? ", " : "") + JsonString(s.repeat[i].first) + ": " + s.repeat[i].second;
        line += "}";
    }
    if (!s.bEvent) {
        line += ", \"priority\": " + JsonString(s.priority);
        line += std::string(", \"completed\": ") + (s.bCompleted ? "true" : "false");
    }
    std::printf("%s}\n", line.c_str());
}

void PrintField(const std::string& label, const std::string& value)
{
    // Pad by characters, not bytes: the labels hold umlauts.
    std::size_t width = 0;
    // In UTF-8 the bytes after the first of a character have the form 10xxxxxx and are not
    // counted. "Fällig:" has 8 bytes but 7 characters, so it gets 7 spaces to reach column 14.
    for (unsigned char c : label)
        width += (c & 0xc0) != 0x80;
    // The comparison guards the subtraction: the width is unsigned, and a longer label would
    // otherwise wrap round to a huge padding.
    std::printf("  %s%s %s\n", label.c_str(), std::string(width < 14 ? 14 - width : 0, ' ').c_str(), value.c_str());
}

void PrintText(const Shown& s, int number)
{
    std::printf("%s %d: %s\n", s.bEvent ? "Termin" : "Aufgabe", number, s.type.c_str());
    if (s.bSummary)
        PrintField("Titel:", s.summary);
    if (s.start)
        PrintField("Beginn:", Iso(*s.start, s.bAllDay));
    if (s.end)
        PrintField("Ende:", Iso(*s.end, s.bAllDay));
    if (s.due)
        PrintField("Fällig:", Iso(*s.due, s.bAllDay));
    PrintField("Ganztägig:", s.bAllDay ? "ja" : "nein");
    if (s.bDescription)
        PrintField("Beschreibung:", s.description);
    if (s.bLocation)
        PrintField("Ort:", s.location);
    if (s.alarm)
        PrintField("Alarm:", Iso(*s.alarm, false));
    if (!s.repeat.empty()) {
        // The keys must match those ShowEvent puts into repeat; a key without a row here would be
        // missing from the text output.
        static const std::pair<const char*, const char*> names[] = {
            {"frequency", "Intervall"}, {"dayofweek", "Wochentag"}, {"day", "Tag"},
            {"weekofmonth", "Woche im Monat"}, {"month", "Monat"}, {"dayofyear", "Tag im Jahr"},
            {"startdate", "Beginn"}, {"stopdate", "Ende"}, {"count", "Anzahl"}};
        std::string text;
        for (const auto& [key, value] : s.repeat) {
            for (const auto& [k, name] : names)
                if (key == k) {
                    std::string shown = value;
                    // Dates were stored as JSON strings, so their quotes are cut off for the
                    // reader. That is enough because a date from Iso contains nothing that
                    // JsonString escapes.
                    if (!shown.empty() && shown.front() == '"')
                        shown = shown.substr(1, shown.size() - 2);
                    text += (text.empty() ? "" : ", ") + std::string(name) + " " + shown;
                }
        }
        PrintField("Wiederholung:", text);
    }
    if (!s.bEvent) {
        const std::string p = s.priority == "high"     ? "hoch"
                              : s.priority == "medium" ? "mittel"
                              : s.priority == "low"    ? "niedrig"
                                                       : "keine";
        PrintField("Priorität:", p);
        PrintField("Erledigt:", s.bCompleted ? "ja" : "nein");
    }
}

// The user name and password stored with a calendar of that name, if any.
CCalendarInfo StoredLogin(IProfileStore& profile, const std::string& name)
{
    // Looks among the source calendars first, then at the chosen master, and finally returns an
    // entry with the name alone, so the caller always has something to pass to ReadFile. The
    // result is a copy and does not depend on the local list.
    CCalendarInfoList sources;
    sources.Load(profile, kSourceCalendarSection);
    if (CCalendarInfo* info = sources.Find(CCalendarInfo(name, "", "")))
        return *info;
    CCalendarInfo master;
    master.Load(profile, kDestinationCalendarSection);
    if (master.m_csName == name)
        return master;
    return CCalendarInfo(name, "", "");
}

int RunShow(CliContext& ctx)
{
    if (ctx.args.size() != 1)
        return CliUsage("show erwartet einen Dateinamen.");
    const std::string& name = ctx.args[0];
    CCalendar calendar(ctx.profile);
    GSM_Error error = ERR_NONE;
    const bool bFtp = IsRemoteCalendarName(name);
    struct stat st {};
    std::vector<std::string> messages;
    // The check is for local files; a remote name has no path to test and goes straight to
    // ReadFile.
    if (!bFtp && ::stat(name.c_str(), &st) != 0) {
        // Reading would create the missing file; showing must not.
        messages.push_back("Die Datei \"" + name + "\" gibt es nicht.");
        // Set by hand, as ReadFile is not called on this path; it makes the closing line and the
        // exit code report the failure.
        error = ERR_CANTOPENFILE;
    } else {
        const CCalendarInfo login = StoredLogin(ctx.profile, name);
        // Ends before the calendar is contacted with a password that could not be recovered. No
        // entries and no closing line are printed in this case.
        if (login.m_bPasswordUnreadable) {
            std::fprintf(stderr, "%s\n", login.m_csPasswordProblem.c_str());
            return kExitFailed;
        }
        error = calendar.ReadFile(name, login.m_csUser, login.m_csPassword, login.m_bUnencryptedConfirmed);
    }
    for (std::string& line : calendar.TakeMessages())
        messages.push_back(std::move(line));
    // A general message for the case that the reader failed without giving a reason of its own.
    if (error == ERR_CANTOPENFILE && messages.empty())
        messages.push_back("Die Datei \"" + name + "\" konnte nicht gelesen werden.");
    // On stderr, so that stdout holds nothing but JSON objects with --json.
    for (const std::string& line : messages)
        std::fprintf(stderr, "%s\n", line.c_str());

    int number = 0;
    // Runs after a failed read too: what was read up to the error is shown, and the closing line
    // marks it as incomplete.
    for (const auto& record : calendar.CalendarEntries()) {
        const Shown shown = ShowEvent(*record);
        ctx.options.bJson ? PrintJson(shown) : PrintText(shown, ++number);
    }
    // Tasks are numbered from 1 again, apart from the events. JSON output carries no numbers.
    number = 0;
    for (const auto& record : calendar.ToDoEntries()) {
        const Shown shown = ShowToDo(*record);
        ctx.options.bJson ? PrintJson(shown) : PrintText(shown, ++number);
    }
    const bool bComplete = error == ERR_NONE;
    if (ctx.options.bJson) {
        // The last JSON line is a summary and not an entry; a reader can tell it by the missing
        // "kind". If it is absent, the output was cut short.
        std::printf("{\"skipped\": %d, \"complete\": %s}\n", calendar.GetSkippedComponents(),
                    bComplete ? "true" : "false");
    } else {
        std::printf("\n%zu Termine, %zu Aufgaben, %d übersprungen; %s\n", calendar.GetCalendarCount(),
                    calendar.GetToDoCount(), calendar.GetSkippedComponents(),
                    bComplete ? "Datei vollständig gelesen." : "Datei nicht vollständig gelesen.");
    }
    std::fflush(stdout);
    return bComplete ? kExitOk : kExitFailed;
}

CliRegistrar showCommand({"show", "show [--json] DATEI  Einträge einer iCalendar-Datei anzeigen; --json: ein JSON-Objekt je "
                                       "Zeile (JSON Lines)", RunShow});

} // namespace
