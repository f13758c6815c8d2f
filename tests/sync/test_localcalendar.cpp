#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "formats/icalcomponent.h"
#include "model/calendar.h"
#include "settings/calendarinfo.h"
#include "settings/passwordprotect.h"
#include "tests/support/dummyphone.h"
#include "tests/support/ftpserver.h"
#include "tests/support/viewfixture.h"

namespace fs = std::filesystem;

namespace {
std::string Event(const std::string& summary, const std::string& start)
{
    return "BEGIN:VEVENT\r\nDTSTART:" + start + "\r\nDTEND:" + start.substr(0, 9) + "235900\r\nSUMMARY:" + summary +
           "\r\nEND:VEVENT\r\n";
}

std::string ToDo(const std::string& summary)
{
    return "BEGIN:VTODO\r\nSUMMARY:" + summary + "\r\nEND:VTODO\r\n";
}

std::string Calendar(const std::string& components)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//DE\r\n" + components + "END:VCALENDAR\r\n";
}

template <typename Entry, typename Gsm>
std::string SummaryOf(const Entry& entry, int textType)
{
    auto gsm = std::make_unique<Gsm>();
    entry.GetEntry(*gsm);
    for (int i = 0; i < gsm->EntriesNum; ++i)
        if (static_cast<int>(gsm->Entries[i].EntryType) == textType)
            return DecodeUnicodeString(gsm->Entries[i].Text);
    return "";
}

std::vector<std::string> Summaries(const CCalendar& calendar)
{
    std::vector<std::string> summaries;
    for (const auto& entry : calendar.CalendarEntries())
        summaries.push_back(SummaryOf<CCalendarEntry, GSM_CalendarEntry>(*entry, CAL_TEXT));
    for (const auto& entry : calendar.ToDoEntries())
        summaries.push_back(SummaryOf<CToDoEntry, GSM_ToDoEntry>(*entry, TODO_TEXT));
    return summaries;
}

class LocalCalendarTest : public MeriloViewTest {
protected:
    std::string Source(const std::string& name, const std::string& content)
    {
        const std::string path = (m_Env.WorkDir() / name).string();
        WriteWholeFile(path, content);
        return path;
    }
    void SetSources(const std::vector<CCalendarInfo>& sources)
    {
        CCalendarInfoList list;
        for (const auto& source : sources)
            list.Add(source);
        list.Save(m_Profile, kSourceCalendarSection);
    }
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines = StatusLines();
        lines.erase(lines.begin()); // the empty line the text begins with
        return lines;
    }

    CCalendar m_Target{m_Profile};
};
} // namespace

// No sources: one status line, the target unchanged, and nothing failed.
TEST_F(LocalCalendarTest, NoSourcesLeavesTargetAlone)
{
    m_Target.AddToDoEntry(CToDoEntry(*MakeToDoEntry("schon da")));
    EXPECT_TRUE(m_View.BuildLocalCalendar(m_Target));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Erzeuge lokalen Kalender..."}));
    EXPECT_EQ(Summaries(m_Target), (std::vector<std::string>{"schon da"}));
}

// Two sources: their lines in list order, their entries in source then file
// order, and an entry both hold is held twice.
TEST_F(LocalCalendarTest, TwoSourcesInOrderWithSharedEntryTwice)
{
    const std::string a = Source("a.ics", Calendar(Event("A1", "20990105T100000") + Event("Beide", "20990106T100000") +
                                                   ToDo("Aufgabe A")));
    const std::string b = Source("b.ics", Calendar(Event("Beide", "20990106T100000") + Event("B1", "20990107T100000")));
    SetSources({CCalendarInfo(a, "", ""), CCalendarInfo(b, "", "")});

    EXPECT_TRUE(m_View.BuildLocalCalendar(m_Target));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Erzeuge lokalen Kalender...", "Lade Kalender: " + a + "...",
                                                 "Füge zum lokalen-Kalender hinzu...", "Lade Kalender: " + b + "...",
                                                 "Füge zum lokalen-Kalender hinzu..."}));
    EXPECT_EQ(Summaries(m_Target), (std::vector<std::string>{"A1", "Beide", "Beide", "B1", "Aufgabe A"}));
    EXPECT_EQ(ReadWholeFile(a).find("END:VCALENDAR") != std::string::npos, true); // sources only read
}

// Calendar entries from the past are left out; to-dos are kept.
TEST_F(LocalCalendarTest, PastEntriesAreLeftOut)
{
    const std::string a = Source("alt.ics", Calendar(Event("Vergangen", "20010105T100000") +
                                                     Event("Zukunft", "20990105T100000") + ToDo("Aufgabe")));
    SetSources({CCalendarInfo(a, "", "")});
    EXPECT_TRUE(m_View.BuildLocalCalendar(m_Target));
    EXPECT_EQ(Summaries(m_Target), (std::vector<std::string>{"Zukunft", "Aufgabe"}));
}

// A listed file that does not exist is created empty and makes the result
// incomplete, with a line about it; the other sources are still read.
TEST_F(LocalCalendarTest, MissingFileIsCreatedAndReportedAsNotRead)
{
    const std::string missing = (m_Env.WorkDir() / "fehlt.ics").string();
    const std::string b = Source("b.ics", Calendar(Event("B1", "20990107T100000")));
    SetSources({CCalendarInfo(missing, "", ""), CCalendarInfo(b, "", "")});

    EXPECT_FALSE(m_View.BuildLocalCalendar(m_Target));
    EXPECT_TRUE(fs::exists(missing));
    EXPECT_EQ(Summaries(m_Target), (std::vector<std::string>{"B1"}));
    const std::vector<std::string> lines = Lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], "Lade Kalender: " + missing + "...");
    EXPECT_EQ(lines[2], "Die Datei \"" + missing + "\" gab es nicht; sie wurde leer angelegt.");
    EXPECT_EQ(lines.back(), "Füge zum lokalen-Kalender hinzu...");
}

// Whether a source was read completely: a cut-short file is not; a file
// with a component that cannot be used, skipped, still is.
TEST_F(LocalCalendarTest, CompletenessOfSourceReads)
{
    struct Case {
        const char* name;
        std::string content;
        bool bComplete;
    };
    const std::vector<Case> cases = {
        {"ganz", Calendar(Event("Gut", "20990105T100000")), true},
        {"ohne Ende", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + Event("Halb", "20990105T100000"), false},
        {"Komponente ohne Start", Calendar("BEGIN:VEVENT\r\nSUMMARY:Kaputt\r\nEND:VEVENT\r\n" +
                                           Event("Gut", "20990105T100000")),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetSources({CCalendarInfo(Source("quelle.ics", c.content), "", "")});
        CCalendar target(m_Profile);
        EXPECT_EQ(m_View.BuildLocalCalendar(target), c.bComplete) << m_View.GetStatus();
    }
}

// An FTP source is fetched with its user name and password, and neither
// shows in the status text.
TEST_F(LocalCalendarTest, FtpSourceIsReadWithoutShowingThePassword)
{
    CFtpServer server;
    WriteWholeFile(server.Root() / "k.ics", Calendar(Event("Vom Server", "20990105T100000")));
    const std::string address = "ftp://" + server.HostPort() + "/k.ics";
    SetSources({CCalendarInfo(address, server.User(), server.Password())});
    EXPECT_TRUE(IsProtectedPassword(m_Profile.GetProfileString(kSourceCalendarSection, "1-Pass")));

    EXPECT_TRUE(m_View.BuildLocalCalendar(m_Target)) << m_View.GetStatus();
    EXPECT_EQ(Summaries(m_Target), (std::vector<std::string>{"Vom Server"}));
    EXPECT_EQ(m_View.GetStatus().find(server.Password()), std::string::npos);
    EXPECT_NE(m_View.GetStatus().find("Lade Kalender: " + address + "..."), std::string::npos);
}

// A sealed password that cannot be opened: the source is not fetched, its
// German line is shown and the result is incomplete.
TEST_F(LocalCalendarTest, UnreadablePasswordSkipsTheSource)
{
    CFtpServer server;
    WriteWholeFile(server.Root() / "k.ics", Calendar(Event("Vom Server", "20990105T100000")));
    const std::string address = "ftp://" + server.HostPort() + "/k.ics";
    SetSources({CCalendarInfo(address, server.User(), server.Password())});
    fs::remove(m_Env.ConfigHome() / "Vendrel" / "Merilo.key");

    EXPECT_FALSE(m_View.BuildLocalCalendar(m_Target));
    EXPECT_EQ(m_Target.GetCalendarCount(), 0u);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 4u) << m_View.GetStatus();
    EXPECT_EQ(lines[1], "Lade Kalender: " + address + "...");
    EXPECT_NE(lines[2].find("Passwort des Kalenders " + address), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "Füge zum lokalen-Kalender hinzu...");
    EXPECT_FALSE(fs::exists(m_Env.WorkDir() / "k.ics"));
}

// An FTP source whose server does not answer is not read: the result is
// incomplete, a German line says why, and the next source is still added.
TEST_F(LocalCalendarTest, FtpServerDownIsNotRead)
{
    const std::string address = "ftp://127.0.0.1:" + std::to_string(FreeLocalPort()) + "/k.ics";
    const std::string b = Source("b.ics", Calendar(Event("B1", "20990107T100000")));
    SetSources({CCalendarInfo(address, "anna", "Geheim-42"), CCalendarInfo(b, "", "")});

    EXPECT_FALSE(m_View.BuildLocalCalendar(m_Target));
    EXPECT_EQ(Summaries(m_Target), (std::vector<std::string>{"B1"}));
    const std::vector<std::string> lines = Lines();
    ASSERT_GE(lines.size(), 6u) << m_View.GetStatus();
    EXPECT_EQ(lines[1], "Lade Kalender: " + address + "...");
    EXPECT_NE(lines[2], "Füge zum lokalen-Kalender hinzu...");
    EXPECT_EQ(m_View.GetStatus().find("Geheim-42"), std::string::npos);
}

// A zone the system does not know travels with its entries into the local
// calendar, once, so that local.ics and the snapshot read back the same times.
TEST_F(LocalCalendarTest, TimeZonesOfTheSourcesTravelWithTheirEntries)
{
    const std::string zone = "BEGIN:VTIMEZONE\r\nTZID:Merilo Testzone\r\nBEGIN:STANDARD\r\n"
                             "DTSTART:19700101T000000\r\nTZOFFSETFROM:+0500\r\nTZOFFSETTO:+0500\r\n"
                             "END:STANDARD\r\nEND:VTIMEZONE\r\n";
    const std::string event = "BEGIN:VEVENT\r\nUID:zone-1\r\nDTSTART;TZID=Merilo Testzone:20990301T120000\r\n"
                              "SUMMARY:Zonentermin\r\nEND:VEVENT\r\n";
    const std::string a = Source("a.ics", Calendar(zone + event));
    const std::string b = Source("b.ics", Calendar(zone));
    SetSources({CCalendarInfo(a, "", ""), CCalendarInfo(b, "", "")});

    CCalendar local(m_Profile, "local.ics");
    ASSERT_TRUE(m_View.BuildLocalCalendar(local));
    const auto zones = std::count_if(local.m_OtherComponents.begin(), local.m_OtherComponents.end(),
                                     [](const std::string& c) { return c.rfind("BEGIN:VTIMEZONE", 0) == 0; });
    EXPECT_EQ(zones, 1);

    ASSERT_TRUE(local.WriteFile(false));
    CCalendar again(m_Profile);
    ASSERT_EQ(again.ReadFile("local.ics", "", ""), ERR_NONE);
    ASSERT_EQ(again.GetCalendarCount(), 1u);
    EXPECT_TRUE(again.CalendarEntries().front()->Compare(*local.CalendarEntries().front(), false));
    EXPECT_TRUE(local.CalendarEntries().front()->Compare(*again.CalendarEntries().front(), false));
}

// Names in any case, folded TZID lines: two different zones stay two, the
// same zone once.
TEST_F(LocalCalendarTest, TimeZonesAreKnownByTheirIdInAnySpelling)
{
    auto Zone = [](const std::string& begin, const std::string& tzid) {
        return begin + "\r\n" + tzid + "\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nTZOFFSETFROM:+0500\r\n"
               "TZOFFSETTO:+0500\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";
    };
    const std::string a = Source("a.ics", Calendar(Zone("Begin:VTIMEZONE", "TZID:Zone Eins")));
    const std::string b = Source("b.ics", Calendar(Zone("Begin:VTIMEZONE", "tzid:Zone Zwei")));
    const std::string c = Source("c.ics", Calendar(Zone("BEGIN:VTIMEZONE", "TZID:Zone\r\n  Eins")));
    SetSources({CCalendarInfo(a, "", ""), CCalendarInfo(b, "", ""), CCalendarInfo(c, "", "")});

    CCalendar local(m_Profile, "local.ics");
    ASSERT_TRUE(m_View.BuildLocalCalendar(local));
    std::vector<std::string> ids;
    for (const std::string& component : local.m_OtherComponents)
        if (IsTimeZoneComponent(component))
            ids.push_back(TimeZoneIdOf(component));
    EXPECT_EQ(ids, (std::vector<std::string>{"Zone Eins", "Zone Zwei"}));
}
