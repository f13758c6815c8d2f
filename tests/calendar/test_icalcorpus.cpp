/*
 * Runs the iCalendar reader over the .ics files of a corpus folder and holds each result against
 * something independent of it: python3-icalendar in the first test, a plain scan of each
 * component's source lines in the second. ReadIcalText fills a CCollectingSink whose entry lists
 * and block lists run in step, so one index gives both the Gammu structure and the text it came
 * from. The first test then sends the same file through CCalendar and looks for those blocks in
 * what it writes. Both tests are skipped when the folder yields no files, and both print their
 * figures, since the thresholds at their ends speak of the whole corpus, not of one file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "base/profilestore.h"
#include "model/calendar.h"
#include "tests/calendar/test_icalsupport.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

// The test files in a fixed order. The extension is compared exactly, so a file ending in ".ICS"
// is not taken.
std::vector<fs::path> CorpusFiles()
{
    std::vector<fs::path> files;
    // With an error code a missing folder gives an empty range instead of an exception; the tests
    // then skip instead of failing.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(MERILO_CORPUS_DIR, ec))
        if (e.path().extension() == ".ics")
            files.push_back(e.path());
    // A directory is listed in no particular order; sorting keeps the printed lines and the traces
    // the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// The first start date among the sub-entries as ISO text, empty when the entry has none.
std::string StartOf(const GSM_CalendarEntry& e)
{
    for (int i = 0; i < e.EntriesNum; ++i)
        if (e.Entries[i].EntryType == CAL_START_DATETIME)
            return IsoDate(e.Entries[i].Date);
    return {};
}

// The same for to-dos, where having no start is ordinary; the caller tells that case by the empty
// text.
std::string StartOf(const GSM_ToDoEntry& e)
{
    for (int i = 0; i < e.EntriesNum; ++i)
        if (e.Entries[i].EntryType == TODO_START_DATETIME)
            return IsoDate(e.Entries[i].Date);
    return {};
}

// Finds the first sub-entry of the given type and converts its text. The type is an int because
// events and to-dos use different enums. When nothing is found, text stays as the caller had it,
// so the return value has to be looked at first.
template <typename Entry> bool SummaryOf(const Entry& e, int type, std::string& text)
{
    for (int i = 0; i < e.EntriesNum; ++i)
        if (static_cast<int>(e.Entries[i].EntryType) == type) {
            text = GammuTextToUtf8(e.Entries[i].Text, sizeof e.Entries[i].Text);
            return true;
        }
    return false;
}

// The real-world files: read without a memory error; every component that
// maps has the summary, local start and all-day flag that python3-icalendar
// reads; written back, every block is there byte for byte.
TEST(IcalCorpus, ReadsLikePythonAndKeepsEveryBlock)
{
    const auto files = CorpusFiles();
    if (files.empty())
        GTEST_SKIP() << "Kein Korpus unter " << MERILO_CORPUS_DIR << " (Ordner fehlt oder ist leer).";
    CTempDir dir;
    CMemoryProfile profile;
    int compared = 0;
    std::vector<std::string> names;
    for (const fs::path& file : files)
        names.push_back(file.string());
    // One call covers all files; results come back by position, so pythonReads[f] belongs to
    // files[f] and the two lists must not be reordered separately.
    const std::vector<PythonRead> pythonReads = ReadWithPython(names, dir / "reader.py");
    for (std::size_t f = 0; f < files.size(); ++f) {
        const fs::path& file = files[f];
        SCOPED_TRACE(file.filename().string());
        const std::string text = ReadWholeFile(file);
        CCollectingSink sink;
        const IcalReadResult result = ReadIcalText(text, sink);

        const PythonRead& python = pythonReads[f];
        std::string kinds; // ours, VEVENT/VTODO only, in file order
        // Other components are dropped, as they have no partner in python's list, but skipped ones
        // stay, because python does list them. An order of "OESE" becomes "ESE" and is matched
        // with three python components.
        for (char c : sink.order)
            if (c != 'O')
                kinds += c;
        // Components are paired by position, which means something just when both readers got
        // through the file and count the same number. Otherwise the file is reported below and not
        // compared.
        if (python.bOk && result.bComplete && python.components.size() == kinds.size()) {
            // Each kind has its own list in the sink, so each needs its own counter beside i. With
            // "ETE", i = 2 is events[1].
            std::size_t event = 0, todo = 0;
            for (std::size_t i = 0; i < kinds.size(); ++i) {
                const PythonComponent& p = python.components[i];
                if (kinds[i] == 'S')
                    continue;
                std::string summary, start;
                bool bSummary = false, bAllDay = false, bNextOccurrence = false;
                if (kinds[i] == 'E') {
                    EXPECT_EQ(p.kind, "VEVENT");
                    // The counter moves on here, which is why the matching block is at event - 1
                    // below.
                    const GSM_CalendarEntry& e = *sink.events[event++];
                    bSummary = SummaryOf(e, CAL_TEXT, summary);
                    start = StartOf(e);
                    bAllDay = IsAllDayEntry(e, sink.eventBlocks[event - 1]);
                    // A series the phone cannot hold starts at its next occurrence.
                    bNextOccurrence = IsSingleOccurrenceOnPhone(sink.eventBlocks[event - 1]);
                } else {
                    EXPECT_EQ(p.kind, "VTODO");
                    const GSM_ToDoEntry& e = *sink.todos[todo++];
                    bSummary = SummaryOf(e, TODO_TEXT, summary);
                    start = StartOf(e);
                    // Python's flag describes the start, so a to-do without one is not called
                    // all-day, whatever its due date looks like.
                    bAllDay = IsAllDayToDo(e, sink.todoBlocks[todo - 1]) && !start.empty();
                }
                EXPECT_EQ(bSummary, p.bHasSummary) << i;
                // python3-icalendar puts U+FFFD for bytes that are no UTF-8; we read them as Latin-1.
                if (bSummary && p.bHasSummary && p.summary.find("\xEF\xBF\xBD") == std::string::npos) {
                    EXPECT_EQ(summary, p.summary) << i;
                }
                // A missing start in python's reading leaves nothing to compare.
                if (p.bHasStart && !bNextOccurrence) {
                    EXPECT_EQ(start, p.start) << i;
                    EXPECT_EQ(bAllDay, p.bAllDay) << i;
                }
                ++compared;
            }
        } else {
            std::printf("[ INFO     ] %s: python %s, %zu Komponenten (wir %zu), vollständig %d\n",
                        file.filename().c_str(), python.bOk ? "ok" : "verweigert", python.components.size(),
                        kinds.size(), result.bComplete);
        }

        // Written back: every block of the file, line ends made CR LF.
        CCalendar calendar(profile);
        // CCalendar reads the file afresh; it must succeed exactly when the direct read above saw
        // a calendar and reached its end.
        const GSM_Error error = calendar.ReadFile(file.string(), "", "");
        EXPECT_EQ(error == ERR_NONE, result.bComplete && result.bCalendar);
        // The name is changed before writing, or the corpus file itself would be overwritten.
        calendar.SetFileName(dir / "zurück.ics");
        ASSERT_TRUE(calendar.WriteFile(false));
        const std::string written = ReadWholeFile(dir / "zurück.ics");
        if (result.bComplete) {
            // The blocks are gathered by kind and each is searched for by itself, so their order
            // in the written file is not tested here.
            std::vector<std::string> blocks = sink.others;
            blocks.insert(blocks.end(), sink.skipped.begin(), sink.skipped.end());
            blocks.insert(blocks.end(), sink.eventBlocks.begin(), sink.eventBlocks.end());
            blocks.insert(blocks.end(), sink.todoBlocks.begin(), sink.todoBlocks.end());
            for (const std::string& block : blocks)
                EXPECT_NE(written.find(block), std::string::npos) << block.substr(0, 200);
        }
    }
    std::printf("[ INFO     ] %zu Dateien, %d Komponenten mit python3-icalendar verglichen\n", files.size(),
                compared);
    // Files that cannot be paired are merely printed; without this floor the test would pass even
    // if none were compared.
    EXPECT_GT(compared, 100);
}

// What a component's own lines say: its RRULE lines and how many VALARMs it has.
struct OwnLines {
    // Whole lines in upper case, with the property name still in front.
    std::vector<std::string> rules;
    int alarms = 0;
};

// Walks the block line by line and keeps the nesting depth: 1 is the component itself, 2 something
// directly inside it. BEGIN:VEVENT gives 1, where an RRULE is taken; BEGIN:VALARM gives 2 and
// counts as an alarm; its END goes back to 1. An RRULE inside a nested component is therefore not
// mistaken for the component's own.
OwnLines ScanOwnLines(const std::string& block)
{
    OwnLines out;
    int depth = 0;
    std::size_t pos = 0;
    while (pos < block.size()) {
        // A last line without a line end runs to the end of the block; pos then lies past the size
        // and the loop stops.
        std::size_t end = block.find('\n', pos);
        if (end == std::string::npos)
            end = block.size();
        std::string line = block.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // iCalendar names may be in either case. The cast matters for UTF-8 bytes, which can be
        // negative as char and are not allowed for toupper.
        for (char& c : line)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (line.rfind("BEGIN:", 0) == 0) {
            if (++depth == 2 && line == "BEGIN:VALARM")
                ++out.alarms;
        } else if (line.rfind("END:", 0) == 0) {
            --depth;
        } else if (depth == 1 && line.rfind("RRULE", 0) == 0) {
            out.rules.push_back(line);
        }
    }
    return out;
}

// Counts the sub-entries of either type. To count a single type, pass it twice; each sub-entry
// still counts once.
template <typename Entry> int CountSubs(const Entry& e, int a, int b)
{
    int n = 0;
    for (int i = 0; i < e.EntriesNum; ++i)
        if (static_cast<int>(e.Entries[i].EntryType) == a || static_cast<int>(e.Entries[i].EntryType) == b)
            ++n;
    return n;
}

// Over the real-world files: recurring events get their rule into Gammu's
// fields where one rule of calendar days can say it (or else the phone gets
// one occurrence, never nothing), and every component with alarms keeps one.
TEST(IcalCorpus, RecurrenceAndAlarmsReachThePhone)
{
    const auto files = CorpusFiles();
    if (files.empty())
        GTEST_SKIP() << "Kein Korpus unter " << MERILO_CORPUS_DIR << " (Ordner fehlt oder ist leer).";
    int recurring = 0, holdable = 0, mapped = 0, withAlarms = 0, keepingAlarm = 0, alarms = 0, alarmsKept = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        CCollectingSink sink;
        ReadIcalText(ReadWholeFile(file), sink);
        for (std::size_t i = 0; i < sink.events.size(); ++i) {
            const OwnLines own = ScanOwnLines(sink.eventBlocks[i]);
            const int kept = CountSubs(*sink.events[i], CAL_TONE_ALARM_DATETIME, CAL_SILENT_ALARM_DATETIME);
            // The comparisons add 0 or 1: these two count components, the next two count alarms.
            withAlarms += own.alarms > 0;
            keepingAlarm += own.alarms > 0 && kept > 0;
            alarms += own.alarms;
            // Capped by what the block has: three alarms in the file and two in the entry add 2.
            alarmsKept += std::min(kept, own.alarms);
            if (own.rules.empty())
                continue;
            ++recurring;
            const bool bMapped = CountSubs(*sink.events[i], CAL_REPEAT_FREQUENCY, CAL_REPEAT_FREQUENCY) > 0;
            mapped += bMapped;
            // Two rules, times of day inside a rule, or a "last" weekday (which
            // the phones' own codec turns into every week) are beyond what the
            // phone keeps.
            const std::string& rule = own.rules[0];
            // "RRULE:FREQ=WEEKLY;BYDAY=MO,WE" counts as holdable, "BYDAY=-1FR" does not, and ",-"
            // catches a negative value later in a list, as in "BYDAY=1MO,-1FR". The search relies
            // on the upper case made by ScanOwnLines.
            holdable += own.rules.size() == 1 && rule.find("BYHOUR") == std::string::npos &&
                        rule.find("BYMINUTE") == std::string::npos && rule.find("BYSECOND") == std::string::npos &&
                        rule.find("BYDAY=-") == std::string::npos && rule.find(",-") == std::string::npos &&
                        rule.find("BYSETPOS=-") == std::string::npos;
            if (!bMapped) {
                EXPECT_TRUE(IsSingleOccurrenceOnPhone(sink.eventBlocks[i])) << rule;
                std::printf("[ INFO     ] %s: nur ein Termin ans Telefon: %s%s\n", file.filename().c_str(),
                            rule.c_str(), own.rules.size() > 1 ? " (und weitere RRULE)" : "");
            }
        }
        // For to-dos just the alarms are counted; their rules do not enter the figures.
        for (std::size_t i = 0; i < sink.todos.size(); ++i) {
            const OwnLines own = ScanOwnLines(sink.todoBlocks[i]);
            const int kept = CountSubs(*sink.todos[i], TODO_ALARM_DATETIME, TODO_SILENT_ALARM_DATETIME);
            withAlarms += own.alarms > 0;
            keepingAlarm += own.alarms > 0 && kept > 0;
            alarms += own.alarms;
            alarmsKept += std::min(kept, own.alarms);
        }
    }
    std::printf("[ INFO     ] Wiederholungen: %d, davon in Gammus Feldern %d (fassbar %d); Komponenten mit Alarm: "
                "%d, mit Alarm im Eintrag %d; Alarme %d, gehalten %d (ein Ton- und ein stiller Alarm je Eintrag)\n",
                recurring, mapped, holdable, withAlarms, keepingAlarm, alarms, alarmsKept);
    // At least 95 of 100, multiplied out so that nothing is divided or rounded and a count of zero
    // passes. With 40 holdable rules 38 mapped ones are enough (3800 >= 3800), 37 are not. A
    // mapped rule counts even when it was not classed as holdable.
    EXPECT_GE(mapped * 100, holdable * 95);
    EXPECT_GE(keepingAlarm * 100, withAlarms * 95);
}

} // namespace
