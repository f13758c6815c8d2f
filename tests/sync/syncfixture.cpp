/*
 * Sets up both sides of a calendar sync from short entry texts, runs the sync and reads both sides
 * back for comparison. Tests seed the dummy phone and the iCalendar files, call Run, then look at
 * PhoneTexts, FileTexts, State or the status lines. Phone, profile, view and working folder are
 * shared members, so each run starts from what earlier calls left behind. The constructor prepares
 * the configuration but does not connect the phone, which leaves a test free to do so when it is
 * ready.
 */
#include "tests/sync/syncfixture.h"

#include <algorithm>
#include <cstring>
#include <regex>

#include "model/calendar.h"
#include "settings/calendarinfo.h"
#include "settings/passwordprotect.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {
bool IsPast(const std::string& text)
{
    // Searching backwards from position 0 can match only there, so this is a prefix test: "Alt 1"
    // passes, "Der Alt 1" does not.
    return text.rfind("Alt ", 0) == 0;
}

bool IsToDo(const std::string& text)
{
    return text.rfind("ToDo ", 0) == 0;
}

std::string Utf8Of(const unsigned char* text)
{
    return UnicodeToUtf8(text);
}
} // namespace

SyncTest::SyncTest()
{
    m_View.SetSyncPause(0);
    m_View.SetGammuConfigPath(m_Phone.GammuRC());
    UseCalendars({"kalender.ics"}, "kalender.ics");
}

void SyncTest::Connect()
{
    // A fatal assertion leaves only this function; the calling test goes on unless it checks for
    // the failure itself.
    ASSERT_TRUE(m_View.ConnectPhone()) << m_View.GetStatus();
}

void SyncTest::SetOption(const std::string& name, int value)
{
    m_Profile.WriteProfileInt("Settings", name, value);
}

void SyncTest::UseCalendars(const std::vector<std::string>& sources, const std::string& master)
{
    CCalendarInfoList list;
    for (const std::string& name : sources)
        list.Add(CCalendarInfo(name, "", ""));
    list.Save(m_Profile, kSourceCalendarSection);
    CCalendarInfo(master, "", "").Save(m_Profile, kDestinationCalendarSection);
}

void SyncTest::AddToPhone(const std::string& text)
{
    if (IsToDo(text)) {
        m_Phone.AddToDo(*MakeToDoEntry(text));
        return;
    }
    // These are the dates EventBlock writes, 1 March 2001 and 10 January 2099 at 10:00, so one
    // text means the same appointment on the phone and in a file.
    const GSM_DateTime date = IsPast(text) ? MakeDate(2001, 3, 1, 10, 0) : MakeDate(2099, 1, 10, 10, 0);
    m_Phone.AddCalendar(*MakeCalendarEntry(GSM_CAL_MEETING, date, text));
}

void SyncTest::DeleteFromPhoneByText(const std::string& text)
{
    // Only calendar entries are searched, and the first match alone is deleted. Returning at once
    // also means the list is not walked further after an entry has gone.
    for (const auto& entry : m_Phone.Calendar()) {
        for (int i = 0; i < entry->EntriesNum; ++i) {
            if (entry->Entries[i].EntryType == CAL_TEXT && Utf8Of(entry->Entries[i].Text) == text) {
                ASSERT_TRUE(m_Phone.DeleteCalendar(entry->Location));
                return;
            }
        }
    }
    FAIL() << "not on the phone: " << text;
}

Texts SyncTest::PhoneTexts()
{
    // A multiset keeps repeats, so an entry that a sync has doubled shows up twice instead of
    // vanishing in the comparison.
    Texts texts;
    for (const auto& entry : m_Phone.Calendar())
        for (int i = 0; i < entry->EntriesNum; ++i)
            if (entry->Entries[i].EntryType == CAL_TEXT)
                texts.insert(Utf8Of(entry->Entries[i].Text));
    for (const auto& entry : m_Phone.ToDos())
        for (int i = 0; i < entry->EntriesNum; ++i)
            if (entry->Entries[i].EntryType == TODO_TEXT)
                texts.insert(Utf8Of(entry->Entries[i].Text));
    return texts;
}

std::string SyncTest::EventBlock(const std::string& text)
{
    if (IsToDo(text))
        return "BEGIN:VTODO\r\nSUMMARY:" + text + "\r\nPRIORITY:5\r\nEND:VTODO\r\n";
    const std::string date = IsPast(text) ? "20010301T100000" : "20990110T100000";
    return "BEGIN:VEVENT\r\nDTSTART:" + date + "\r\nSUMMARY:" + text + "\r\nEND:VEVENT\r\n";
}

void SyncTest::WriteCalendarFile(const fs::path& path, const std::vector<std::string>& texts)
{
    std::string content = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    for (const std::string& text : texts)
        content += EventBlock(text);
    content += "END:VCALENDAR\r\n";
    WriteWholeFile(path, content);
}

void SyncTest::AddToFile(const fs::path& path, const std::string& text)
{
    std::string content = ReadWholeFile(path);
    // The search runs from the back, so the new block lands before the last closing line and after
    // all existing entries.
    const std::size_t end = content.rfind("END:VCALENDAR");
    ASSERT_NE(end, std::string::npos);
    std::size_t at = end;
    // Before the empty line the writer puts ahead of the end, if there is one.
    if (at >= 4 && content.compare(at - 4, 4, "\r\n\r\n") == 0)
        at -= 2;
    content.insert(at, EventBlock(text));
    WriteWholeFile(path, content);
}

void SyncTest::RemoveFromFile(const fs::path& path, const std::string& text)
{
    const std::string content = ReadWholeFile(path);
    // The CR LF on both sides makes the whole line count, so "Neu" does not match "Neuer". The
    // part before the colon lets parameters through, as in "SUMMARY;LANGUAGE=de:Neu".
    const std::regex summary("\r\nSUMMARY[^:\r\n]*:" + text + "\r\n");
    std::size_t from = 0;
    for (;;) {
        std::size_t begin = content.find("BEGIN:V", from);
        // The search text "BEGIN:V" also fits the calendar's own opening line; stepping one
        // character past it lets the next search reach the first entry.
        if (begin == std::string::npos || content.compare(begin, 15, "BEGIN:VCALENDAR") == 0) {
            if (begin == std::string::npos)
                break;
            from = begin + 1;
            continue;
        }
        const bool bTodo = content.compare(begin, 11, "BEGIN:VTODO") == 0;
        const std::string endTag = bTodo ? "END:VTODO\r\n" : "END:VEVENT\r\n";
        const std::size_t end = content.find(endTag, begin);
        ASSERT_NE(end, std::string::npos);
        const std::string block = content.substr(begin, end + endTag.size() - begin);
        if (std::regex_search(block, summary)) {
            // Everything before the block and after its end tag is joined, so the other entries
            // keep their exact bytes. Only the first match is removed.
            WriteWholeFile(path, content.substr(0, begin) + content.substr(end + endTag.size()));
            return;
        }
        from = end;
    }
    FAIL() << "not in " << path << ": " << text;
}

Texts SyncTest::CopiedFileTexts(const fs::path& path)
{
    const fs::path copy = Work("server-kopie.ics");
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    Texts texts = FileTexts(copy);
    // The copy lies in the working folder, which State records, so it must be gone before a
    // snapshot is taken.
    fs::remove(copy);
    return texts;
}

void SyncTest::UseServerCalendar(const CCalendarInfo& info)
{
    std::string problem;
    // The key is ensured before anything is saved; if that fails, neither section of the profile
    // is written.
    ASSERT_TRUE(EnsurePasswordKey(problem)) << problem;
    CCalendarInfoList sources;
    sources.Add(info);
    sources.Save(m_Profile, kSourceCalendarSection);
    info.Save(m_Profile, kDestinationCalendarSection);
}

void SyncTest::ExpectSecretNowhere(const std::string& secret)
{
    // An empty secret would be found in any status, and FilesHolding throws on one.
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(m_View.GetStatus().find(secret), std::string::npos);
    // Comparing with an empty list, not just testing for emptiness, makes a failure print the
    // paths of the files concerned.
    EXPECT_EQ(FilesHolding(m_Env, secret), std::vector<std::string>{});
}

void SyncTest::ExpectRunStopsChangingNothing(const std::string& reason)
{
    const Texts phone = PhoneTexts();
    // Both snapshots must precede the run. State leaves out the log, the lock file and
    // time-stamped copies, so the run may still write those.
    const auto state = State();

    EXPECT_FALSE(Run());

    EXPECT_NE(m_View.GetStatus().find(reason), std::string::npos) << m_View.GetStatus();
    EXPECT_NE(m_View.GetStatus().find("es wurde nichts geändert"), std::string::npos) << m_View.GetStatus();
    EXPECT_EQ(PhoneTexts(), phone);
    EXPECT_EQ(State(), state);
}

void SyncTest::ExpectLostUpdateSettles(const fs::path& serverFile, const Texts& changed, const Texts& together)
{
    EXPECT_FALSE(Run());
    EXPECT_NE(m_View.GetStatus().find("seit dem Lesen geändert und wurde nicht überschrieben"), std::string::npos)
        << m_View.GetStatus();
    EXPECT_EQ(CountLines("Synchronisation beendet, aber nicht alles ist gelungen."), 1) << m_View.GetStatus();
    EXPECT_EQ(CopiedFileTexts(serverFile), changed);

    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(PhoneTexts(), together);
    EXPECT_EQ(CopiedFileTexts(serverFile), together);
    // The raw bytes are kept besides the texts, so the third run also fails the check if it
    // rewrites the file with the same entries but, say, a new time stamp.
    const std::string settled = ReadWholeFile(serverFile);
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_TRUE(ResultListsEmpty()) << m_View.GetStatus();
    EXPECT_EQ(PhoneTexts(), together);
    EXPECT_EQ(ReadWholeFile(serverFile), settled);
}

Texts SyncTest::FileTexts(const fs::path& path)
{
    CCalendar calendar(m_Profile);
    // A fatal assertion cannot be used in a function that returns a value, so after a read error
    // the texts of whatever the calendar holds are still returned.
    EXPECT_EQ(calendar.ReadFile(path.string(), "", ""), ERR_NONE) << path;
    Texts texts;
    for (const auto& entry : calendar.CalendarEntries()) {
        std::string text;
        entry->GetText(text);
        texts.insert(text);
    }
    for (const auto& entry : calendar.ToDoEntries()) {
        std::string text;
        entry->GetText(text);
        texts.insert(text);
    }
    return texts;
}

bool SyncTest::Run()
{
    return m_View.OnSyncCalendar();
}

bool SyncTest::IsTimeStampedCopy(const std::string& name)
{
    // A name such as "2099_01_10_10_00_00_kalender.ics" matches; "kalender.ics" does not.
    static const std::regex stamp("^[0-9]{4}_[0-9]{2}_[0-9]{2}_[0-9]{2}_[0-9]{2}_[0-9]{2}_.*");
    return std::regex_match(name, stamp);
}

std::map<std::string, std::string> SyncTest::State() const
{
    std::map<std::string, std::string> state;
    auto add = [&state](const fs::path& root, const std::string& prefix) {
        for (const auto& item : fs::recursive_directory_iterator(root)) {
            if (!item.is_regular_file())
                continue;
            const std::string name = item.path().filename().string();
            if (name == "Merilo.log" || name == "Merilo.lock" || IsTimeStampedCopy(name))
                continue;
            // The writer stamps entries it encodes with the time of writing.
            static const std::regex stamp("\r\nDTSTAMP:[0-9TZ]+\r\n");
            // Keys look like "work/kalender.ics"; the prefix keeps files of the same name in the
            // two roots apart. With the DTSTAMP value replaced, two writings of the same entries
            // at different times compare equal.
            state[prefix + fs::relative(item.path(), root).string()] =
                std::regex_replace(ReadWholeFile(item.path()), stamp, "\r\nDTSTAMP:-\r\n");
        }
    };
    add(m_Env.WorkDir(), "work/");
    add(m_Phone.PhoneDir(), "phone/");
    return state;
}

bool SyncTest::ResultListsEmpty() const
{
    const std::vector<std::string> lines = StatusLines();
    for (const char* result : {"Im Telefon fehlende Einträge:", "Im lokalen Kalender fehlende Einträge:",
                               "Im Telefon gelöschte Einträge:", "Im lokalen Kalender gelöschte Einträge:"}) {
        auto it = std::find(lines.begin(), lines.end(), result);
        // A heading that does not appear in the status counts as an empty list.
        if (it == lines.end())
            continue;
        const std::vector<std::string> expected = {"Kalender-Einträge:", "keine", "", "ToDo-Einträge:", "keine", ""};
        // Six lines must follow the heading, so at least seven must remain counting the heading
        // itself. The length is tested first because std::equal would otherwise read past the end.
        if (lines.end() - it <= static_cast<long>(expected.size()) || !std::equal(expected.begin(), expected.end(), it + 1))
            return false;
    }
    return true;
}

int SyncTest::CountLines(const std::string& line) const
{
    const std::vector<std::string> lines = StatusLines();
    // Whole lines are compared, so a line that merely contains the text is not counted.
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}
