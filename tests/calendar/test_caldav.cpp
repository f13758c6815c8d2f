/*
 * Runs CCalendar against a Radicale server and checks three things: what the server holds
 * afterwards, what a fresh read sees and which messages come back. The fixture stores the server's
 * certificate pin in an in-memory profile and puts two events, so its tests start from a readable
 * calendar of two entries. Edits are made by reading small local .ics files into calendars of
 * their own and passing these to AppendFrom or RemoveMatching; WriteFile then carries the result
 * to the server. Conflicts are staged by calling PutEvent between a calendar's read and its write,
 * so the order of those calls is what each such test depends on.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/profilestore.h"
#include "model/calendar.h"
#include "stores/httpclient.h"
#include "tests/support/ftpserver.h"
#include "tests/support/radicaleserver.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

using Summaries = std::multiset<std::string>;

// Both arguments go into the text unescaped, so they must not hold commas, semicolons, backslashes
// or line breaks. The dates are fixed: equal arguments give identical text.
std::string OneEvent(const std::string& uid, const std::string& summary)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:" + uid +
           "\r\nDTSTAMP:20200101T000000Z\r\nDTSTART:20990110T100000\r\nSUMMARY:" + summary +
           "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

class CalDavTest : public ::testing::Test {
protected:
    CalDavTest()
    {
        // Must be stored before the first read over TLS, under the key made from this server's
        // host and port.
        m_Profile.WriteProfileString(kTrustedCertificatesSection, TrustKey(m_Server.HostPort()), m_Server.Pin());
        m_Server.MakeCalendar("kalender");
        m_Server.PutEvent("kalender", "zahnarzt-1", "Zahnarzt");
        m_Server.PutEvent("kalender", "friseur-1", "Friseur");
    }
    // An empty password stands for the server's right one, so an empty password itself cannot be
    // tried through this helper.
    GSM_Error Read(CCalendar& calendar, const std::string& password = "")
    {
        return calendar.ReadFile(m_Server.Name("kalender"), m_Server.User(),
                                 password.empty() ? m_Server.Password() : password);
    }
    // A calendar of one local file, for adding or taking away entries.
    CCalendar& Local(const std::string& uid, const std::string& summary)
    {
        // The bare name lands in the working directory. A second call with the same uid overwrites
        // the file, which does not disturb the earlier calendar's test because that one has
        // already been read.
        WriteWholeFile(uid + ".ics", OneEvent(uid, summary));
        // Held by pointer so that references returned earlier stay valid when the vector grows.
        m_Locals.push_back(std::make_unique<CCalendar>(m_Profile));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
        // return a reference.
        EXPECT_EQ(m_Locals.back()->ReadFile(uid + ".ics", "", ""), ERR_NONE);
        return *m_Locals.back();
    }
    void ExpectNoPasswordInFiles()
    {
        // Comparing with an empty list makes a failure print the entries found.
        EXPECT_EQ(FilesHolding(m_Env, m_Server.Password()), std::vector<std::string>{});
    }

    // Members are destroyed in reverse order: the local calendars go before the profile they were
    // built with, and the environment goes last.
    CIsolatedEnv m_Env;
    CMemoryProfile m_Profile;
    CRadicaleServer m_Server;
    std::vector<std::unique_ptr<CCalendar>> m_Locals;
};

} // namespace

// Every resource of the collection is read; an added entry becomes a new
// resource, a removed one is deleted, and a change another client made
// meanwhile to a resource this write does not touch is kept.
TEST_F(CalDavTest, ReadAddDeleteAndKeepOthersChanges)
{
    CCalendar calendar(m_Profile);
    ASSERT_EQ(Read(calendar), ERR_NONE);
    EXPECT_TRUE(calendar.TakeMessages().empty());
    EXPECT_EQ(calendar.GetCalendarCount(), 2u);

    // Comes after the read, so the calendar still holds the old "Zahnarzt" while the server has
    // the newer text.
    m_Server.PutEvent("kalender", "zahnarzt-1", "Zahnarzt verschoben");
    calendar.AppendFrom(Local("neu-1", "Neu vom Telefon"));
    calendar.RemoveMatching(Local("friseur-1", "Friseur"));
    // Two read, one added, one removed: 2 + 1 - 1 = 2.
    ASSERT_EQ(calendar.GetCalendarCount(), 2u);
    ASSERT_TRUE(calendar.WriteFile(false));
    EXPECT_TRUE(calendar.TakeMessages().empty());

    // A multiset ignores the order of the resources but still shows a duplicate.
    EXPECT_EQ(m_Server.Summaries("kalender"), (Summaries{"Zahnarzt verschoben", "Neu vom Telefon"}));
    CCalendar again(m_Profile);
    ASSERT_EQ(Read(again), ERR_NONE);
    EXPECT_EQ(again.GetCalendarCount(), 2u);
    // Written back unchanged, nothing is sent: not even a resource changed
    // meanwhile is touched.
    m_Server.PutEvent("kalender", "zahnarzt-1", "Zahnarzt abgesagt");
    // This calendar still holds "Zahnarzt verschoben"; sending it would undo the change or be
    // refused as a conflict.
    ASSERT_TRUE(again.WriteFile(false)) << ::testing::PrintToString(again.TakeMessages());
    EXPECT_EQ(m_Server.Summaries("kalender"), (Summaries{"Zahnarzt abgesagt", "Neu vom Telefon"}));
    ExpectNoPasswordInFiles();
}

// An entry without UID (some exporters write none) goes to the server as a
// resource of its own with a UID made from its text, and stays one entry.
TEST_F(CalDavTest, EntryWithoutUidGetsOne)
{
    CCalendar calendar(m_Profile);
    ASSERT_EQ(Read(calendar), ERR_NONE);
    // Written out by hand because OneEvent always adds a UID line.
    WriteWholeFile("ohne-uid.ics", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTAMP:20200101T000000Z\r\n"
                                   "DTSTART:20990112T100000\r\nSUMMARY:Ohne UID\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    CCalendar local(m_Profile);
    ASSERT_EQ(local.ReadFile("ohne-uid.ics", "", ""), ERR_NONE);
    calendar.AppendFrom(local);
    ASSERT_TRUE(calendar.WriteFile(false)) << ::testing::PrintToString(calendar.TakeMessages());
    EXPECT_EQ(m_Server.Summaries("kalender"), (Summaries{"Zahnarzt", "Friseur", "Ohne UID"}));

    CCalendar again(m_Profile);
    ASSERT_EQ(Read(again), ERR_NONE);
    ASSERT_EQ(again.GetCalendarCount(), 3u);
    bool bFound = false;
    for (const auto& entry : again.CalendarEntries()) {
        std::string text;
        entry->GetText(text);
        if (text == "Ohne UID") {
            bFound = true;
            EXPECT_NE(entry->GetSourceBlock().find("UID:merilo-"), std::string::npos) << entry->GetSourceBlock();
        }
    }
    // Without this flag the test would pass even if the entry were never found and its UID never
    // checked.
    EXPECT_TRUE(bFound);
    // The second write shows that the made-up UID is stable: a further resource would appear as a
    // second "Ohne UID".
    ASSERT_TRUE(again.WriteFile(false));
    EXPECT_EQ(m_Server.Summaries("kalender"), (Summaries{"Zahnarzt", "Friseur", "Ohne UID"}));
}

// A resource changed on the server between read and write is neither
// overwritten nor deleted: the write fails with a German line.
TEST_F(CalDavTest, LostUpdateIsRefused)
{
    for (const bool bDelete : {true, false}) {
        SCOPED_TRACE(bDelete ? "delete" : "change");
        // Resets the event, since the first pass leaves "Friseur von anderswo" on the server.
        m_Server.PutEvent("kalender", "friseur-1", "Friseur");
        CCalendar calendar(m_Profile);
        ASSERT_EQ(Read(calendar), ERR_NONE);
        m_Server.PutEvent("kalender", "friseur-1", "Friseur von anderswo");
        // A change is a removal followed by an append with the same UID; the delete pass stops
        // after the removal.
        calendar.RemoveMatching(Local("friseur-1", "Friseur"));
        if (!bDelete)
            calendar.AppendFrom(Local("friseur-1", "Friseur geändert"));

        EXPECT_FALSE(calendar.WriteFile(false));

        const auto lines = calendar.TakeMessages();
        // ASSERT, because the next line indexes the first message.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("seit dem Lesen geändert"), std::string::npos) << lines[0];
        EXPECT_EQ(m_Server.Summaries("kalender"), (Summaries{"Zahnarzt", "Friseur von anderswo"}));
    }
}

// Failed reads say why, read nothing and leave the local copy alone.
TEST_F(CalDavTest, FailedReadsSayWhy)
{
    // The trust value is stored in the profile, password and name go to ReadFile, and the reason
    // is a part of the expected message.
    struct Case {
        const char* pScenario;
        std::string csTrust;
        std::string csPassword;
        std::string csName;
        const char* pReason;
    };
    const std::string down = "caldav+https://127.0.0.1:" + std::to_string(FreeLocalPort()) + "/anna/kalender/";
    const Case cases[] = {
        {"wrong password", m_Server.Pin(), "falsch-456", m_Server.Name("kalender"), "Anmeldung abgelehnt"},
        {"certificate not trusted", "", m_Server.Password(), m_Server.Name("kalender"),
         "Zertifikat von 127.0.0.1 ist nicht vertrauenswürdig"},
        {"no such calendar", m_Server.Pin(), m_Server.Password(), m_Server.Name("fehlt"), "gibt es auf dem Server nicht"},
        {"not a calendar", m_Server.Pin(), m_Server.Password(), "caldav+https://" + m_Server.HostPort() + "/anna/",
         "kein CalDAV-Kalender"},
        {"server down", m_Server.Pin(), m_Server.Password(), down, "Server nicht erreichbar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pScenario);
        // Set again on each pass because the profile outlives it; otherwise the second case's
        // value would stay for the cases after it.
        m_Profile.WriteProfileString(kTrustedCertificatesSection, TrustKey(m_Server.HostPort()), c.csTrust);
        CCalendar calendar(m_Profile);

        EXPECT_EQ(calendar.ReadFile(c.csName, m_Server.User(), c.csPassword), ERR_CANTOPENFILE);

        EXPECT_EQ(calendar.GetCalendarCount(), 0u);
        const auto lines = calendar.TakeMessages();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.pReason), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.csName), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find(m_Server.Password()), std::string::npos) << lines[0];
        // Repeats the literal of the "wrong password" case; change both together, or this check no
        // longer proves anything.
        EXPECT_EQ(lines[0].find("falsch-456"), std::string::npos) << lines[0];
    }
    ExpectNoPasswordInFiles();
}

// "caldav+http://" for a server on this machine.
TEST(CalDavPlain, LoopbackServer)
{
    // Uses no fixture, so no certificate pin is stored here: the read has to succeed over plain
    // HTTP without one.
    CIsolatedEnv env;
    CMemoryProfile profile;
    CRadicaleServer server(false);
    server.MakeCalendar("kalender");
    server.PutEvent("kalender", "zahnarzt-1", "Zahnarzt");
    CCalendar calendar(profile);
    ASSERT_EQ(calendar.ReadFile(server.Name("kalender"), server.User(), server.Password()), ERR_NONE);
    EXPECT_EQ(calendar.GetCalendarCount(), 1u);
}
