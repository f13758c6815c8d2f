// CalDAV against a hand-made server that can leave out ETags and refuse
// resources in its listing, and the answer parser against hostile names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/profilestore.h"
#include "model/calendar.h"
#include "stores/caldavanswer.h"
#include "tests/support/handmadecaldav.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own server, profile and set of local calendars. Members are destroyed in
// reverse order, so the calendars in m_Locals go first, while the profile they were built with
// still exists; keep m_Locals below m_Profile.
class CalDavServerTest : public ::testing::Test {
protected:
    GSM_Error Read(CCalendar& calendar) { return calendar.ReadFile(m_Server.Name(), "anna", "geheim"); }
    // Makes a calendar with one event by writing an iCalendar file and reading it back, so that
    // entries to remove or append have come through a reader as the server's have. The reference
    // stays good when later calls grow m_Locals, because the vector moves pointers and not the
    // calendars.
    CCalendar& Local(const std::string& uid, const std::string& summary)
    {
        const std::string file = "lokal-" + std::to_string(m_Locals.size()) + ".ics";
        WriteWholeFile(file, OneEvent(uid, summary));
        m_Locals.push_back(std::make_unique<CCalendar>(m_Profile));
        // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile
        // in a function that returns a reference.
        EXPECT_EQ(m_Locals.back()->ReadFile(file, "", ""), ERR_NONE);
        return *m_Locals.back();
    }
    static bool Holds(const std::vector<std::string>& lines, const std::string& text)
    {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    CIsolatedEnv m_Env;
    CMemoryProfile m_Profile;
    CHandMadeCalDav m_Server;
    std::vector<std::unique_ptr<CCalendar>> m_Locals;
};

} // namespace

// A listing without ETags: a resource is written only when the server names
// its ETag now and the resource is still the version read; another
// client's change between read and write survives and the write fails.
TEST_F(CalDavServerTest, NoEtagInListingNeverWritesBlind)
{
    enum class EOther { Nothing, Edits, Deletes };
    struct Case {
        const char* pScenario;
        bool bEtagOnAsking;
        EOther eOther; // what another client does between read and write
        bool bDelete;
        // Decides the outcome and the text: a null pointer expects success and one write, a string
        // expects failure, no write and a message containing it.
        const char* pFailure; // nullptr: the write goes through
    };
    const Case cases[] = {
        {"changed meanwhile, then changed by us", true, EOther::Edits, false, "seit dem Lesen geändert"},
        {"changed meanwhile, then deleted by us", true, EOther::Edits, true, "seit dem Lesen geändert"},
        {"deleted meanwhile, then changed by us", true, EOther::Deletes, false, "seit dem Lesen geändert"},
        {"no ETag even when asked", false, EOther::Nothing, false, "weder ETag noch Änderungsdatum"},
        {"no ETag even when asked, deleted by us", false, EOther::Nothing, true, "weder ETag noch Änderungsdatum"},
        {"unchanged, changed by us", true, EOther::Nothing, false, nullptr},
        {"unchanged, deleted by us", true, EOther::Nothing, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pScenario);
        m_Server.Configure(std::string(R"({"listing_etags": false, "propfind_etags": )") +
                           (c.bEtagOnAsking ? "true" : "false") + "}");
        // The server lives through all rounds, so both resources are put back first: the round
        // before may have left friseur-1 changed or deleted. Its log of writes runs on too, hence
        // the mark taken below.
        m_Server.Put("zahnarzt-1", "Zahnarzt");
        m_Server.Put("friseur-1", "Friseur");
        const std::size_t writesBefore = m_Server.Writes().size();
        CCalendar calendar(m_Profile);
        ASSERT_EQ(Read(calendar), ERR_NONE);
        ASSERT_EQ(calendar.GetCalendarCount(), 2u);
        if (c.eOther == EOther::Edits)
            m_Server.Put("friseur-1", "Friseur von anderswo");
        if (c.eOther == EOther::Deletes)
            fs::remove(m_Server.Store() / "friseur-1.ics");
        // A change is a removal and an append under the same UID; a removal alone is a deletion.
        // The copy removed has the summary that was read, not the one put by the other client,
        // since the calendar still holds the old entry.
        calendar.RemoveMatching(Local("friseur-1", "Friseur"));
        if (!c.bDelete)
            calendar.AppendFrom(Local("friseur-1", "Friseur geändert"));

        const bool bWritten = calendar.WriteFile(false);

        const auto lines = calendar.TakeMessages();
        const std::string friseur = m_Server.Content("friseur-1");
        if (c.pFailure != nullptr) {
            EXPECT_FALSE(bWritten);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(c.pFailure), std::string::npos) << lines[0];
            // The carriage return closes the summary. Without it SUMMARY:Friseur would also match
            // "Friseur geändert", and our own change on the server would pass for the kept
            // version.
            const char* kept = c.eOther == EOther::Edits ? "SUMMARY:Friseur von anderswo" : "SUMMARY:Friseur\r";
            if (c.eOther == EOther::Deletes)
                EXPECT_EQ(friseur, "");
            else
                EXPECT_NE(friseur.find(kept), std::string::npos) << friseur;
        } else {
            EXPECT_TRUE(bWritten) << ::testing::PrintToString(lines);
            EXPECT_EQ(friseur.find("Friseur geändert") != std::string::npos, !c.bDelete) << friseur;
            EXPECT_EQ(friseur.empty(), c.bDelete);
        }
        EXPECT_NE(m_Server.Content("zahnarzt-1").find("SUMMARY:Zahnarzt"), std::string::npos);
        // Whatever was sent carried the version it may replace.
        const auto writes = m_Server.Writes();
        for (std::size_t i = writesBefore; i < writes.size(); ++i)
            EXPECT_EQ(writes[i].find("If-Match=None"), std::string::npos) << writes[i];
        // These failures are decided before any write is sent, hence 0. A change that goes through
        // is 1 request, not a deletion followed by a new upload.
        EXPECT_EQ(writes.size() - writesBefore, c.pFailure != nullptr ? 0u : 1u);
    }
}

// A listing that hands over 5 of 9 resources: the 5 are read, the 4 others
// are named, carried to the calendar they are appended to, and never
// written, not even by a new entry of the same UID.
TEST_F(CalDavServerTest, ResourcesNotHandedOverAreUnreadAndUntouched)
{
    for (int i = 1; i <= 9; ++i)
        m_Server.Put("termin-" + std::to_string(i), "Termin " + std::to_string(i));
    // The four names are the even numbers, each left out in a different way; the last checks of
    // the test tell read from unread by i % 2. Numbers 1, 3, 5, 7 and 9 get no entry here and are
    // delivered as usual.
    m_Server.Configure(R"({"status": {"termin-2.ics": "403", "termin-4.ics": "404", "termin-6.ics": "response404",
                                      "termin-8.ics": "nodata"}})");
    CCalendar calendar(m_Profile);

    ASSERT_EQ(Read(calendar), ERR_NONE);

    EXPECT_EQ(calendar.GetCalendarCount(), 5u);
    const std::vector<std::string> unread = {"/anna/kalender/termin-2.ics", "/anna/kalender/termin-4.ics",
                                             "/anna/kalender/termin-6.ics", "/anna/kalender/termin-8.ics"};
    EXPECT_EQ(calendar.UnreadParts(), unread);
    const auto lines = calendar.TakeMessages();
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < unread.size(); ++i) {
        EXPECT_NE(lines[i].find(unread[i]), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find("bleibt unverändert"), std::string::npos) << lines[i];
    }
    EXPECT_NE(lines[0].find("nicht geliefert (HTTP 403)"), std::string::npos) << lines[0];
    EXPECT_NE(lines[2].find("nicht geliefert (HTTP 404)"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("ohne Inhalt"), std::string::npos) << lines[3];

    CCalendar all(m_Profile);
    // AppendFrom has to carry the unread names along with the entries, and appending a fully read
    // calendar afterwards must not wipe them. Otherwise the joined calendar would look complete.
    all.AppendFrom(calendar);
    all.AppendFrom(Local("lokal-1", "Lokal"));
    EXPECT_EQ(all.UnreadParts(), unread);
    all.DeleteAll();
    EXPECT_TRUE(all.UnreadParts().empty());

    // Every entry read is gone, and a new one has the UID (and so the name)
    // of an unread resource.
    calendar.DeleteAll();
    EXPECT_TRUE(calendar.UnreadParts().empty());
    // UnreadParts is empty by now, yet the write must still refuse this entry: the knowledge that
    // termin-4.ics was not read has to outlive DeleteAll. Putting it would replace a resource
    // whose content was never seen.
    calendar.AppendFrom(Local("termin-4", "Neu mit alter UID"));
    // False although part of the work is done: the five entries read and then deleted do vanish
    // from the server, as the loop below checks. One refused entry does not hold up the others.
    EXPECT_FALSE(calendar.WriteFile(false));
    const auto writeLines = calendar.TakeMessages();
    EXPECT_TRUE(Holds(writeLines, "nicht gelesen wurde")) << ::testing::PrintToString(writeLines);

    for (int i = 1; i <= 9; ++i) {
        SCOPED_TRACE(i);
        const std::string content = m_Server.Content("termin-" + std::to_string(i));
        if (i % 2 == 1)
            EXPECT_EQ(content, "");
        else
            EXPECT_EQ(content, OneEvent("termin-" + std::to_string(i), "Termin " + std::to_string(i)));
    }
    // Looks at the requests too, since a write that put back the same bytes would not show in the
    // contents.
    for (const std::string& line : m_Server.Writes())
        for (const char* name : {"termin-2", "termin-4", "termin-6", "termin-8"})
            EXPECT_EQ(line.find(name), std::string::npos) << line;
}

// Every href is judged after unescaping with query and fragment in view:
// only a sound name of a resource inside the collection is written to.
TEST(CalDavAnswer, HrefsOutsideTheCollectionAreRefused)
{
    CalDavState state;
    state.csOrigin = "https://127.0.0.1:8443";
    state.csCollection = "/dav/calendars/user/home/";
    const std::string home = "/dav/calendars/user/home";
    struct Case {
        std::string csHref;
        bool bAccepted;
    };
    // The accepted ones may have the same origin in front, blanks and line breaks around them,
    // escaped UTF-8 or dots inside a name: a.b..ics passes because only a whole segment of dots
    // steps elsewhere. Refused escapes count by what they stand for: %2e%2e is .., %2f a slash,
    // %5c a backslash. homeX begins with home but lies beside it, so the slash belongs to the
    // comparison.
    const Case cases[] = {
        {home + "/a.ics", true},
        {"https://127.0.0.1:8443" + home + "/a.ics", true},
        {"\n  " + home + "/a.ics \r\n", true},
        {home + "/%C3%A4%20b.ics", true},
        {home + "/a.b..ics", true},
        {home + "/..", false},
        {home + "/.", false},
        {home + "/..?x", false},
        {home + "/.#x", false},
        {home + "/a.ics?x", false},
        {home + "/a.ics#x", false},
        {home + "/%2e%2e", false},
        {home + "/%2E", false},
        {home + "/../other/a.ics", false},
        {home + "/./a.ics", false},
        {home + "/a/../../b.ics", false},
        {home + "/..%2fb.ics", false},
        {home + "/a%2Fb.ics", false},
        {home + "/a\\..\\b.ics", false},
        {home + "/a%5c..%5cb.ics", false},
        {home + "/a%00.ics", false},
        {home + "/a\x7f.ics", false},
        {home + "/a%7F.ics", false},
        {home + "/a%0d%0aX: y", false},
        {home + "/a\tb.ics", false},
        {home + "/a\x01.ics", false},
        {home + "/a%zz.ics", false},
        {home + "/a%2", false},
        {home + "//a.ics", false},
        {home + "/a.ics/", false},
        {home, false},
        {home + "/", false},
        {"/dav/calendars/user/homeX/a.ics", false},
        {"/dav/calendars/user/other/a.ics", false},
        {"/dav/calendars/user/%68ome/../x.ics", false},
        {"https://evil.example" + home + "/a.ics", false},
        {"//evil.example" + home + "/a.ics", false},
        {"dav/calendars/user/home/a.ics", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.csHref));
        const std::string path = CalDavResourcePath(c.csHref, state);
        // An empty path is the refusal; any other result is the path to use.
        EXPECT_EQ(!path.empty(), c.bAccepted) << path;
    }
}

// In one listing: good resources are read, a hostile or doubled name is
// unread and shown without its control bytes, the collection itself is no
// entry.
TEST(CalDavAnswer, ListingKeepsTheGoodAndNamesTheRest)
{
    CalDavState state;
    state.csOrigin = "https://127.0.0.1:8443";
    state.csCollection = "/cal/home/";
    auto Response = [](const std::string& href, const std::string& uid) {
        return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>\"" + uid +
               "\"</d:getetag><c:calendar-data>" + OneEvent(uid, "Termin " + uid) +
               "</c:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    };
    // Of the six resources, a and e are sound. The second is .. and leaves the collection; the
    // third becomes a name with byte 7F once the XML reference is resolved. %64 is the letter d,
    // so the fourth and fifth name the same resource. The opening response is the collection
    // itself.
    const std::string body =
        "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">"
        "<d:response><d:href>/cal/home/</d:href><d:propstat><d:prop><d:resourcetype/></d:prop>"
        "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>" +
        Response("/cal/home/a.ics", "a") + Response("/cal/home/..", "b") + Response("/cal/home/c&#x7f;.ics", "c") +
        Response("/cal/home/d.ics", "d") + Response("/cal/home/%64.ics", "d2") + Response("/cal/home/e.ics", "e") +
        "</d:multistatus>";
    std::string text;

    ASSERT_EQ(CalDavParseAnswer(body, state, text), "");

    ASSERT_EQ(state.resources.size(), 2u);
    EXPECT_EQ(state.resources[0].csHref, "/cal/home/a.ics");
    EXPECT_EQ(state.resources[0].csEtag, "\"a\"");
    EXPECT_EQ(state.resources[1].csHref, "/cal/home/e.ics");
    EXPECT_NE(text.find("UID:a\r\n"), std::string::npos);
    EXPECT_EQ(text.find("UID:b\r\n"), std::string::npos);
    EXPECT_EQ(text.find("UID:d\r\n"), std::string::npos);
    std::vector<std::string> shown;
    for (const CalDavUnread& unread : state.unread) {
        shown.push_back(unread.csShown);
        EXPECT_NE(unread.csLine.find(unread.csShown), std::string::npos) << unread.csLine;
        EXPECT_EQ(unread.csLine.find('\x7f'), std::string::npos) << unread.csLine;
    }
    // d.ics stands here twice: neither of the two responses is kept, since both claim one name,
    // and %64 is shown resolved. The byte 7F is shown as %7F.
    EXPECT_EQ(shown,
              (std::vector<std::string>{"/cal/home/..", "/cal/home/c%7F.ics", "/cal/home/d.ics", "/cal/home/d.ics"}));
}

// A listing the server cut short names the collection with an error
// status: that is an unread part too, though no resource is named.
TEST(CalDavAnswer, ListingCutShortIsUnread)
{
    CalDavState state;
    state.csOrigin = "https://127.0.0.1:8443";
    state.csCollection = "/cal/home/";
    // The second response has its status directly below d:response, without a propstat, and names
    // the collection by its full address without the closing slash. It must still be recognised as
    // /cal/home/ and not be taken for an unsound resource name.
    const std::string body =
        "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">"
        "<d:response><d:href>/cal/home/a.ics</d:href><d:propstat><d:prop><c:calendar-data>" +
        OneEvent("a", "A") +
        "</c:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
        "<d:response><d:href>https://127.0.0.1:8443/cal/home</d:href>"
        "<d:status>HTTP/1.1 507 Insufficient Storage</d:status></d:response></d:multistatus>";
    std::string text;

    ASSERT_EQ(CalDavParseAnswer(body, state, text), "");

    EXPECT_EQ(state.resources.size(), 1u);
    ASSERT_EQ(state.unread.size(), 1u);
    EXPECT_EQ(state.unread[0].csShown, "/cal/home");
    EXPECT_NE(state.unread[0].csLine.find("nicht vollständig geliefert (HTTP 507)"), std::string::npos)
        << state.unread[0].csLine;
}

// A new entry whose UID reads like a path is put inside the collection
// under a made name, never where its escaped UID would lead a server.
TEST_F(CalDavServerTest, NewEntryWithPathLikeUidStaysInside)
{
    m_Server.Put("zahnarzt-1", "Zahnarzt");
    CCalendar calendar(m_Profile);
    ASSERT_EQ(Read(calendar), ERR_NONE);
    // Joined to the collection, this UID would climb two levels, so it cannot serve as the
    // resource's name.
    calendar.AppendFrom(Local("../../ausserhalb", "Pfad als UID"));

    ASSERT_TRUE(calendar.WriteFile(false)) << ::testing::PrintToString(calendar.TakeMessages());

    const auto writes = m_Server.Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_TRUE(writes[0].starts_with("PUT /anna/kalender/merilo-")) << writes[0];
    // The store holds the old resource and the new one, so the PUT created a file and replaced
    // none.
    EXPECT_EQ(NamesBelow(m_Server.Store()).size(), 2u);
}
