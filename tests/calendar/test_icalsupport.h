/*
 * Gives the calendar tests three things: a sink that records what the reader delivers, builders
 * and printers for Gammu entries, and a second opinion on a file from python3-icalendar. Entries
 * are built by NewEvent or NewToDo, then filled slot by slot through the Sub functions, and
 * Describe turns them back into text lines that are easy to compare. The type numbers passed
 * around index the name tables, and the date and text predicates must agree with those tables.
 * ReadWithPython writes a script, runs it once over its files and parses the plain lines it
 * prints.
 */
#pragma once

#include "tests/support/dummyphone.h"

// Helpers shared by the iCalendar tests.

#include <gammu.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "formats/icalmapping.h"

// Collects what the reader hands out, in order.
class CCollectingSink : public IIcalSink {
public:
    void OnEvent(GSM_CalendarEntry& entry, std::string block) override
    {
        // The entry arrives by reference, so its bytes are copied and the test can look at it
        // after the callback has returned.
        auto copy = std::make_unique<GSM_CalendarEntry>();
        std::memcpy(copy.get(), &entry, sizeof entry);
        events.push_back(std::move(copy));
        eventBlocks.push_back(std::move(block));
        order += 'E';
    }
    void OnToDo(GSM_ToDoEntry& entry, std::string block) override
    {
        auto copy = std::make_unique<GSM_ToDoEntry>();
        std::memcpy(copy.get(), &entry, sizeof entry);
        todos.push_back(std::move(copy));
        todoBlocks.push_back(std::move(block));
        order += 'T';
    }
    void OnOther(std::string text) override
    {
        others.push_back(std::move(text));
        order += 'O';
    }
    void OnSkipped(std::string block) override
    {
        skipped.push_back(std::move(block));
        order += 'S';
    }

    std::vector<std::unique_ptr<GSM_CalendarEntry>> events;
    std::vector<std::unique_ptr<GSM_ToDoEntry>> todos;
    std::vector<std::string> eventBlocks, todoBlocks, others, skipped;
    // One letter per callback, which keeps the sequence across the separate vectors: an event, a
    // skipped block and a to-do give "EST".
    std::string order;
};

// body must be empty or end in CRLF, otherwise END:VCALENDAR would be glued to its last line.
inline std::string Wrap(const std::string& body)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + body + "END:VCALENDAR\r\n";
}

// Pads with zeros, so 2001, 3, 15, 10 gives "2001-03-15T10:00:00". No zone is printed, so dates
// that differ only in zone look the same.
inline std::string IsoDate(const GSM_DateTime& d)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", d.Year, d.Month, d.Day, d.Hour, d.Minute,
                  d.Second);
    return buf;
}

// The position in the table is the numeric entry type, so the order must not change. The bound 21
// is the last index; a type beyond it gives "?".
inline const char* CalendarSubName(int type)
{
    static const char* names[] = {"?",         "START",      "END",         "TONE",       "SILENT",
                                  "TEXT",      "DESCRIPTION", "LOCATION",   "PHONE",      "PRIVATE",
                                  "CONTACTID", "DAYOFWEEK",  "DAY",         "DAYOFYEAR",  "WEEKOFMONTH",
                                  "MONTH",     "FREQUENCY",  "STARTDATE",   "STOPDATE",   "COUNT",
                                  "LUID",      "LASTMODIFIED"};
    return type >= 0 && type <= 21 ? names[type] : "?";
}

// To-do types are numbered differently from calendar types: 2 is COMPLETED here but END there, so
// the two tables cannot be swapped.
inline const char* ToDoSubName(int type)
{
    static const char* names[] = {"?",        "DUE",     "COMPLETED", "TONE",     "SILENT",   "TEXT",
                                  "DESCRIPTION", "LOCATION", "PRIVATE", "CATEGORY", "CONTACTID", "PHONE",
                                  "LUID",     "LASTMODIFIED", "START", "COMPLETEDDATE"};
    return type >= 0 && type <= 15 ? names[type] : "?";
}

// Tells Describe to print the Date field. 1 to 4 are START, END, TONE and SILENT in the table of
// CalendarSubName.
inline bool IsCalendarDateType(int type)
{
    return (type >= 1 && type <= 4) || type == CAL_REPEAT_STOPDATE || type == CAL_REPEAT_STARTDATE ||
           type == CAL_LAST_MODIFIED;
}

inline bool IsCalendarTextType(int type)
{
    return (type >= 5 && type <= 8) || type == CAL_LUID;
}

inline bool IsToDoDateType(int type)
{
    return type == 1 || type == 3 || type == 4 || type == 13 || type == 14 || type == 15;
}

inline bool IsToDoTextType(int type)
{
    return (type >= 5 && type <= 7) || type == 11 || type == 12;
}

// "START 2001-03-15T10:00:00", "TEXT Grüße", "FREQUENCY 1": one line per sub-entry.
inline std::vector<std::string> Describe(const GSM_CalendarEntry& e)
{
    std::vector<std::string> out;
    for (int i = 0; i < e.EntriesNum; ++i) {
        const GSM_SubCalendarEntry& s = e.Entries[i];
        // A type that is neither date nor text falls through to Number, so an unknown type holding
        // 7 is still listed, as "? 7".
        std::string line = CalendarSubName(s.EntryType);
        if (IsCalendarDateType(s.EntryType))
            line += " " + IsoDate(s.Date);
        else if (IsCalendarTextType(s.EntryType))
            line += " " + GammuTextToUtf8(s.Text, sizeof s.Text);
        else
            line += " " + std::to_string(s.Number);
        out.push_back(line);
    }
    return out;
}

// Works like the calendar overload but with the to-do tables. Only sub-entries are listed; Type
// and Priority have to be checked separately.
inline std::vector<std::string> Describe(const GSM_ToDoEntry& e)
{
    std::vector<std::string> out;
    for (int i = 0; i < e.EntriesNum; ++i) {
        const GSM_SubToDoEntry& s = e.Entries[i];
        std::string line = ToDoSubName(s.EntryType);
        if (IsToDoDateType(s.EntryType))
            line += " " + IsoDate(s.Date);
        else if (IsToDoTextType(s.EntryType))
            line += " " + GammuTextToUtf8(s.Text, sizeof s.Text);
        else
            line += " " + std::to_string(s.Number);
        out.push_back(line);
    }
    return out;
}

inline GSM_DateTime Date(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return MakeDate(year, month, day, hour, minute, second);
}

// Gammu structures built field by field, zeroed first.
inline std::unique_ptr<GSM_CalendarEntry> NewEvent(GSM_CalendarNoteType type)
{
    auto e = std::make_unique<GSM_CalendarEntry>();
    // Zeroing also sets EntriesNum to 0, which is where NextSub starts counting.
    std::memset(e.get(), 0, sizeof *e);
    e->Type = type;
    return e;
}

inline std::unique_ptr<GSM_ToDoEntry> NewToDo(GSM_ToDo_Priority priority)
{
    auto e = std::make_unique<GSM_ToDoEntry>();
    std::memset(e.get(), 0, sizeof *e);
    e->Type = GSM_CAL_MEMO;
    e->Priority = priority;
    return e;
}

// Hands out the next slot and counts it at once, so the caller must fill it. On a fresh entry it
// returns Entries[0] and leaves EntriesNum at 1. A free slot must remain in the array.
template <typename Entry> auto& NextSub(Entry& e)
{
    return e.Entries[e.EntriesNum++];
}

// type should be one that IsCalendarDateType accepts, because Describe picks the field by type and
// not by which function filled it. SubDate with type 1 and Date(2001, 3, 15) is described as
// "START 2001-03-15T00:00:00".
inline void SubDate(GSM_CalendarEntry& e, int type, const GSM_DateTime& d)
{
    auto& s = NextSub(e);
    s.EntryType = static_cast<GSM_CalendarType>(type);
    s.Date = d;
}
inline void SubText(GSM_CalendarEntry& e, int type, const std::string& text)
{
    auto& s = NextSub(e);
    s.EntryType = static_cast<GSM_CalendarType>(type);
    Utf8ToGammuText(text, s.Text, sizeof s.Text);
}
inline void SubNumber(GSM_CalendarEntry& e, int type, int number)
{
    auto& s = NextSub(e);
    s.EntryType = static_cast<GSM_CalendarType>(type);
    s.Number = number;
}
inline void SubDate(GSM_ToDoEntry& e, int type, const GSM_DateTime& d)
{
    auto& s = NextSub(e);
    s.EntryType = static_cast<GSM_ToDoType>(type);
    s.Date = d;
}
inline void SubText(GSM_ToDoEntry& e, int type, const std::string& text)
{
    auto& s = NextSub(e);
    s.EntryType = static_cast<GSM_ToDoType>(type);
    Utf8ToGammuText(text, s.Text, sizeof s.Text);
}
inline void SubNumber(GSM_ToDoEntry& e, int type, int number)
{
    auto& s = NextSub(e);
    s.EntryType = static_cast<GSM_ToDoType>(type);
    // The to-do number is unsigned, unlike the int parameter, hence the cast.
    s.Number = static_cast<unsigned>(number);
}

// The content lines of a block, unfolded, without the UID and DTSTAMP lines.
inline std::vector<std::string> ContentLines(const std::string& block)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < block.size()) {
        std::size_t end = block.find("\r\n", pos);
        if (end == std::string::npos)
            end = block.size();
        std::string line = block.substr(pos, end - pos);
        // A leading space marks a folded line: one space is dropped and the rest joins the line
        // before, so "SUMMARY:An" and " na" become "SUMMARY:Anna". A space on the very first line
        // has nothing to join and stays.
        if (!line.empty() && line[0] == ' ' && !lines.empty())
            lines.back() += line.substr(1);
        else
            lines.push_back(line);
        // Skips the CRLF. Without a final CRLF, end is the block size, so pos lands beyond it and
        // the loop ends.
        pos = end + 2;
    }
    std::vector<std::string> out;
    // Filtering waits until the lines are unfolded, so the continuation of a long UID goes away
    // with it.
    for (auto& line : lines)
        if (line.rfind("UID:", 0) != 0 && line.rfind("DTSTAMP:", 0) != 0)
            out.push_back(line);
    return out;
}

// What python3-icalendar reads from a file: per top-level VEVENT and VTODO its
// kind, summary and start (made local, as "YYYY-MM-DDTHH:MM:SS") and whether
// the start is a date. bOk is false when the library refused the file.
struct PythonComponent {
    std::string kind, summary, start;
    bool bHasSummary = false, bHasStart = false, bAllDay = false;
};
struct PythonRead {
    bool bOk = false;
    std::vector<PythonComponent> components;
};

// Prints FILE before parsing, so a refused file still takes its place in the results. Each
// component is one line of four words; the summary is hex-encoded so that spaces or line breaks in
// it cannot split the line, and its leading x tells an empty summary, "x", from a missing one,
// "-". datetime is tested before date because it is a subclass of date. A field that cannot be
// decoded keeps its placeholder instead of losing the component.
inline const char* kPythonReader = R"PY(
import sys, datetime
from icalendar import Calendar
def hx(s): return s.encode('utf-8').hex()
for name in sys.argv[1:]:
    print('FILE')
    try:
        cals = Calendar.from_ical(open(name, 'rb').read(), multiple=True)
    except Exception as e:
        print('ERROR'); continue
    print('OK')
    for cal in cals:
        comps = cal.subcomponents if cal.name == 'VCALENDAR' else [cal]
        for c in comps:
            if c.name not in ('VEVENT', 'VTODO'): continue
            summary, start, allday = '-', '-', '0'
            try:
                if c.get('SUMMARY') is not None: summary = 'x' + hx(str(c.get('SUMMARY')))
            except Exception: pass
            try:
                v = c.decoded('DTSTART')
                if isinstance(v, datetime.datetime):
                    if v.tzinfo is not None: v = v.astimezone().replace(tzinfo=None)
                    start = v.strftime('%Y-%m-%dT%H:%M:%S')
                elif isinstance(v, datetime.date):
                    start, allday = v.strftime('%Y-%m-%dT00:00:00'), '1'
            except Exception: pass
            print(c.name, summary, start, allday)
)PY";

// Turns two digits into one byte, so "416e6e61" gives "Anna". An odd last digit is ignored and an
// empty string stays empty.
inline std::string FromHex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Runs the reader once with /usr/bin/python3 over all files, in their order;
// scriptPath is where the script is put.
inline std::vector<PythonRead> ReadWithPython(const std::vector<std::string>& files, const std::string& scriptPath)
{
    std::vector<PythonRead> results;
    if (FILE* f = std::fopen(scriptPath.c_str(), "w")) {
        std::fputs(kPythonReader, f);
        // Closing flushes the script to disk before the interpreter is started on it.
        std::fclose(f);
    }
    std::string command = "/usr/bin/python3 '" + scriptPath + "'";
    for (const std::string& file : files)
        command += " '" + file + "'";
    command += " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return results;
    std::string output;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "FILE") {
            // Opens a new result with bOk false; the lines that follow apply to it until the next
            // FILE.
            results.emplace_back();
            continue;
        }
        if (results.empty())
            continue;
        if (line == "OK") {
            results.back().bOk = true;
            continue;
        }
        std::istringstream words(line);
        std::string kind, summary, start, allday;
        // An ERROR line has only one word, so it is dropped here and the result keeps bOk false.
        if (!(words >> kind >> summary >> start >> allday))
            continue;
        PythonComponent c;
        c.kind = kind;
        c.bHasSummary = summary[0] == 'x';
        if (c.bHasSummary)
            c.summary = FromHex(summary.substr(1));
        c.bHasStart = start[0] != '-';
        if (c.bHasStart)
            c.start = start;
        c.bAllDay = allday == "1";
        results.back().components.push_back(c);
    }
    // Pads with failed results when the interpreter is missing or stopped early, so that index i
    // still belongs to files[i].
    results.resize(files.size());
    return results;
}

// Starts an interpreter of its own on each call; for many files the vector overload needs just
// one.
inline PythonRead ReadWithPython(const std::string& file, const std::string& scriptPath)
{
    return ReadWithPython(std::vector<std::string>{file}, scriptPath).front();
}
