// The same scenarios over every kind of store, each store behind a small
// fixture that starts its server and reaches behind Merilo's back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/profilestore.h"
#include "model/calendar.h"
#include "stores/tlstrust.h"
#include "tests/support/ftpserver.h"
#include "tests/support/httpsserver.h"
#include "tests/support/radicaleserver.h"
#include "tests/support/sshserver.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

using Events = std::vector<std::pair<std::string, std::string>>; // UID, summary
using Summaries = std::multiset<std::string>;

// The shape CRadicaleServer::PutEvent gives an event, so that an entry read
// from any store matches the same local entry.
std::string EventBlock(const std::string& uid, const std::string& summary)
{
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nDTSTAMP:20200101T000000Z\r\nDTSTART:20990110T100000\r\nSUMMARY:" +
           summary + "\r\nEND:VEVENT\r\n";
}

std::string CalendarText(const Events& events)
{
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//DE\r\n";
    for (const auto& [uid, summary] : events)
        text += EventBlock(uid, summary);
    return text + "END:VCALENDAR\r\n";
}

Summaries SummariesIn(const std::string& text)
{
    static const std::regex summary("\r?\nSUMMARY[^:\r\n]*:([^\r\n]*)");
    Summaries found;
    for (std::sregex_iterator it(text.begin(), text.end(), summary), end; it != end; ++it)
        found.insert((*it)[1].str());
    return found;
}

// Names below a folder, leaving out the server's own hidden bookkeeping.
std::set<std::string> VisibleNamesBelow(const fs::path& folder)
{
    std::set<std::string> names;
    for (const std::string& name : NamesBelow(folder))
        if (!name.starts_with(".") && name.find("/.") == std::string::npos)
            names.insert(name);
    return names;
}

// One kind of store with its server. A calendar is named by a path such as
// "Kalender/Termine.ics"; Location() says where the server keeps it.
class CStore {
public:
    virtual ~CStore() = default;
    // The name as the user types it into a profile.
    virtual std::string Address(const std::string& path) const = 0;
    virtual std::string User() const { return ""; }
    virtual std::string Password() const { return ""; }
    // Trust and keys as the user would have set them.
    virtual void Configure(CMemoryProfile& /*profile*/, const CIsolatedEnv& /*env*/) {}
    virtual void Put(const std::string& path, const Events& events) = 0;
    // Another program's version of the calendar, made after Merilo read it.
    virtual void Change(const std::string& path, const Events& events) = 0;
    // What the server holds there, for comparing by content: the file, or
    // each resource of the collection by name.
    virtual std::string Held(const std::string& path) const = 0;
    // Everything the server keeps for the user, relative to its top.
    virtual std::set<std::string> Names() const = 0;
    virtual std::string Location(const std::string& path) const { return path; }

    // A write checks that the calendar is still the one read.
    bool bGuardsLostUpdate = true;
    // Reading a calendar that is not there makes an empty one, without a line.
    bool bMissingMadeEmpty = false;
};

// A store that keeps the calendar as one file below a folder it serves.
class CFileStore : public CStore {
public:
    void Put(const std::string& path, const Events& events) override
    {
        fs::create_directories((Root() / path).parent_path());
        WriteWholeFile(Root() / path, CalendarText(events));
    }
    // A few seconds later than the read, as a second writer would be.
    void Change(const std::string& path, const Events& events) override
    {
        const auto before = fs::last_write_time(Root() / path);
        Put(path, events);
        fs::last_write_time(Root() / path, before + std::chrono::seconds(3));
    }
    std::string Held(const std::string& path) const override
    {
        return fs::exists(Root() / path) ? ReadWholeFile(Root() / path) : "";
    }
    std::set<std::string> Names() const override { return NamesBelow(Root()); }
    virtual const fs::path& Root() const = 0;
};

class CLocalStore : public CFileStore {
public:
    CLocalStore()
    {
        // Nothing guards a file on this machine against a change between read and write.
        bGuardsLostUpdate = false;
        bMissingMadeEmpty = true;
    }
    std::string Address(const std::string& path) const override { return (m_Folder.Path() / path).string(); }
    const fs::path& Root() const override { return m_Folder.Path(); }

private:
    CTempDir m_Folder;
};

class CFtpStore : public CFileStore {
public:
    explicit CFtpStore(bool bTls) : m_Server(FtpServerOptions{.bTls = bTls}) {}
    std::string Address(const std::string& path) const override { return m_Server.Url(path); }
    std::string User() const override { return m_Server.User(); }
    std::string Password() const override { return m_Server.Password(); }
    void Configure(CMemoryProfile& profile, const CIsolatedEnv&) override
    {
        if (!m_Server.Pin().empty())
            profile.WriteProfileString(kTrustedCertificatesSection, TrustKey(m_Server.HostPort()), m_Server.Pin());
    }
    const fs::path& Root() const override { return m_Server.Root(); }

private:
    CFtpServer m_Server;
};

// The user's key in ~/.ssh with its passphrase as the password, the
// server's key in ~/.ssh/known_hosts.
class CSftpStore : public CFileStore {
public:
    std::string Address(const std::string& path) const override { return m_Server.Url(path); }
    std::string User() const override { return m_Server.User(); }
    std::string Password() const override { return m_Server.Passphrase(); }
    void Configure(CMemoryProfile&, const CIsolatedEnv& env) override
    {
        fs::create_directories(env.Home() / ".ssh");
        fs::copy_file(m_Server.UserKey(), env.Home() / ".ssh" / "id_ed25519");
        WriteWholeFile(env.Home() / ".ssh" / "known_hosts", m_Server.KnownHostsLine() + "\n");
    }
    const fs::path& Root() const override { return m_Server.Root(); }

private:
    CSshServer m_Server;
};

class CHttpsStore : public CFileStore {
public:
    std::string Address(const std::string& path) const override { return m_Server.Url(path); }
    std::string User() const override { return m_Server.User(); }
    std::string Password() const override { return m_Server.Password(); }
    void Configure(CMemoryProfile& profile, const CIsolatedEnv&) override
    {
        profile.WriteProfileString(kTrustedCertificatesSection, TrustKey(m_Server.HostPort()), m_Server.Pin());
    }
    const fs::path& Root() const override { return m_Server.Root(); }

private:
    CHttpsServer m_Server;
};

// A collection of the user on Radicale, named by the file name of the path
// without ".ics".
class CCalDavStore : public CStore {
public:
    std::string Address(const std::string& path) const override
    {
        return "caldav+https://" + m_Server.HostPort() + "/" + m_Server.User() + "/" + Location(path) + "/";
    }
    std::string User() const override { return m_Server.User(); }
    std::string Password() const override { return m_Server.Password(); }
    void Configure(CMemoryProfile& profile, const CIsolatedEnv&) override
    {
        profile.WriteProfileString(kTrustedCertificatesSection, TrustKey(m_Server.HostPort()), m_Server.Pin());
    }
    void Put(const std::string& path, const Events& events) override
    {
        const std::string collection = Location(path);
        if (!fs::exists(Top() / collection))
            m_Server.MakeCalendar(collection);
        for (const auto& [uid, summary] : events)
            m_Server.PutEvent(collection, uid, summary);
    }
    // Through the server's own protocol, which gives the resource a new ETag.
    void Change(const std::string& path, const Events& events) override { Put(path, events); }
    std::string Held(const std::string& path) const override
    {
        const fs::path folder = Top() / Location(path);
        std::string held;
        if (!fs::exists(folder))
            return held;
        for (const std::string& name : VisibleNamesBelow(folder))
            held += "== " + name + "\n" + ReadWholeFile(folder / name);
        return held;
    }
    std::set<std::string> Names() const override
    {
        return fs::exists(Top()) ? VisibleNamesBelow(Top()) : std::set<std::string>{};
    }
    // Radicale gives a user collections only right below the user's own
    // (its owner_only rights): the folders of a path are left out.
    std::string Location(const std::string& path) const override
    {
        const std::string name = fs::path(path).filename().string();
        return name.ends_with(".ics") ? name.substr(0, name.size() - 4) : name;
    }

private:
    fs::path Top() const { return m_Server.Storage() / "collection-root" / m_Server.User(); }

    CRadicaleServer m_Server;
};

struct StoreKind {
    const char* pName;
    std::function<std::unique_ptr<CStore>()> make;
};

void PrintTo(const StoreKind& kind, std::ostream* out)
{
    *out << kind.pName;
}

const StoreKind kStores[] = {
    {"LocalFile", [] { return std::make_unique<CLocalStore>(); }},
    {"Ftp", [] { return std::make_unique<CFtpStore>(false); }},
    {"Ftps", [] { return std::make_unique<CFtpStore>(true); }},
    {"Sftp", [] { return std::make_unique<CSftpStore>(); }},
    {"HttpsFile", [] { return std::make_unique<CHttpsStore>(); }},
    {"CalDav", [] { return std::make_unique<CCalDavStore>(); }},
};

const Events kServerEvents = {{"zahnarzt-1", "Zahnarzt"}, {"friseur-1", "Friseur"}};

class StoreSuite : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override
    {
        m_pStore = GetParam().make();
        m_pStore->Configure(m_Profile, m_Env);
    }

    CStore& Store() { return *m_pStore; }

    GSM_Error Read(CCalendar& calendar, const std::string& path)
    {
        return calendar.ReadFile(Store().Address(path), Store().User(), Store().Password());
    }

    // A calendar of one entry from a local file, to add or take away.
    CCalendar& Local(const std::string& uid, const std::string& summary)
    {
        const fs::path file = m_Scratch.Path() / ("lokal-" + std::to_string(m_Locals.size()) + ".ics");
        WriteWholeFile(file, CalendarText({{uid, summary}}));
        m_Locals.push_back(std::make_unique<CCalendar>(m_Profile));
        EXPECT_EQ(m_Locals.back()->ReadFile(file.string(), "", ""), ERR_NONE);
        return *m_Locals.back();
    }

    // The lines, each checked to hold no password.
    std::vector<std::string> Messages(CCalendar& calendar)
    {
        std::vector<std::string> lines = calendar.TakeMessages();
        for (const std::string& line : lines)
            if (!Store().Password().empty()) {
                EXPECT_EQ(line.find(Store().Password()), std::string::npos) << line;
            }
        return lines;
    }

    CIsolatedEnv m_Env;
    CTempDir m_Scratch;
    CMemoryProfile m_Profile;
    std::unique_ptr<CStore> m_pStore;
    std::vector<std::unique_ptr<CCalendar>> m_Locals;
};

} // namespace

// Read, add one entry, write: the server holds the three entries and a fresh
// read gives them; writing that back unchanged leaves the server as it is.
TEST_P(StoreSuite, ReadWriteRead)
{
    Store().Put("termine.ics", kServerEvents);
    CCalendar calendar(m_Profile);
    ASSERT_EQ(Read(calendar, "termine.ics"), ERR_NONE) << ::testing::PrintToString(calendar.TakeMessages());
    EXPECT_EQ(calendar.GetCalendarCount(), 2u);
    EXPECT_TRUE(Messages(calendar).empty());

    calendar.AppendFrom(Local("neu-1", "Neu vom Telefon"));
    ::testing::internal::CaptureStdout();
    const bool bWritten = calendar.WriteFile(false);
    // Standard output is the command line's own report.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(bWritten) << ::testing::PrintToString(calendar.TakeMessages());
    EXPECT_TRUE(Messages(calendar).empty());
    const Summaries all{"Zahnarzt", "Friseur", "Neu vom Telefon"};
    EXPECT_EQ(SummariesIn(Store().Held("termine.ics")), all);

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const std::string before = Store().Held("termine.ics");
        const std::set<std::string> names = Store().Names();
        CCalendar again(m_Profile);
        ASSERT_EQ(Read(again, "termine.ics"), ERR_NONE) << ::testing::PrintToString(again.TakeMessages());
        EXPECT_EQ(again.GetCalendarCount(), 3u);
        ASSERT_TRUE(again.WriteFile(false)) << ::testing::PrintToString(again.TakeMessages());
        EXPECT_TRUE(Messages(again).empty());
        EXPECT_EQ(Store().Held("termine.ics"), before);
        EXPECT_EQ(Store().Names(), names);
    }
}

// Another program changes the entry this write changes too, between read and
// write: its change stays on the server, and the write fails saying so.
TEST_P(StoreSuite, ChangedSinceReadIsNotOverwritten)
{
    Store().Put("termine.ics", kServerEvents);
    CCalendar calendar(m_Profile);
    ASSERT_EQ(Read(calendar, "termine.ics"), ERR_NONE) << ::testing::PrintToString(calendar.TakeMessages());
    calendar.RemoveMatching(Local("friseur-1", "Friseur"));
    calendar.AppendFrom(Local("friseur-1", "Friseur geändert"));
    ASSERT_EQ(calendar.GetCalendarCount(), 2u);
    Store().Change("termine.ics", {{"zahnarzt-1", "Zahnarzt"}, {"friseur-1", "Friseur von anderswo"}});
    const std::string others = Store().Held("termine.ics");

    const bool bWritten = calendar.WriteFile(false);

    const auto lines = Messages(calendar);
    if (!Store().bGuardsLostUpdate) {
        // What such a store does today: the last writer wins.
        EXPECT_TRUE(bWritten);
        EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
        EXPECT_EQ(SummariesIn(Store().Held("termine.ics")), (Summaries{"Zahnarzt", "Friseur geändert"}));
        return;
    }
    EXPECT_FALSE(bWritten);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("seit dem Lesen geändert"), std::string::npos) << lines[0];
    EXPECT_EQ(Store().Held("termine.ics"), others);
    EXPECT_EQ(SummariesIn(others), (Summaries{"Zahnarzt", "Friseur von anderswo"}));

    // Read again, the other program's change is what the next write starts from.
    CCalendar again(m_Profile);
    ASSERT_EQ(Read(again, "termine.ics"), ERR_NONE);
    again.AppendFrom(Local("neu-1", "Neu vom Telefon"));
    ASSERT_TRUE(again.WriteFile(false)) << ::testing::PrintToString(again.TakeMessages());
    EXPECT_EQ(SummariesIn(Store().Held("termine.ics")),
              (Summaries{"Zahnarzt", "Friseur von anderswo", "Neu vom Telefon"}));
}

// A calendar that is not there is not read, says why, and leaves nothing on
// the server; a store that makes a new calendar then makes an empty one.
TEST_P(StoreSuite, MissingCalendar)
{
    Store().Put("termine.ics", kServerEvents);
    const std::set<std::string> names = Store().Names();
    CCalendar calendar(m_Profile);

    EXPECT_NE(Read(calendar, "fehlt.ics"), ERR_NONE);

    EXPECT_EQ(calendar.GetCalendarCount(), 0u);
    const auto lines = Messages(calendar);
    std::set<std::string> expected = names;
    if (Store().bMissingMadeEmpty) {
        EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
        expected.insert(Store().Location("fehlt.ics"));
        EXPECT_EQ(Store().Held("fehlt.ics"), "");
    } else {
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_NE(lines[0].find("fehlt"), std::string::npos) << lines[0];
    }
    EXPECT_EQ(Store().Names(), expected);
    EXPECT_EQ(SummariesIn(Store().Held("termine.ics")), (Summaries{"Zahnarzt", "Friseur"}));
}

// A path with folders and capitals is read and written there, exactly: no
// other name appears on the server, in whatever case.
TEST_P(StoreSuite, PathKeepsFoldersAndCase)
{
    const std::string path = "Kalender/Termine.ics";
    Store().Put(path, kServerEvents);
    const std::string location = Store().Location(path);
    CCalendar calendar(m_Profile);
    ASSERT_EQ(Read(calendar, path), ERR_NONE) << ::testing::PrintToString(calendar.TakeMessages());
    EXPECT_EQ(calendar.GetCalendarCount(), 2u);
    EXPECT_TRUE(Messages(calendar).empty());

    calendar.AppendFrom(Local("neu-1", "Neu vom Telefon"));
    ASSERT_TRUE(calendar.WriteFile(false)) << ::testing::PrintToString(calendar.TakeMessages());

    EXPECT_EQ(SummariesIn(Store().Held(path)), (Summaries{"Zahnarzt", "Friseur", "Neu vom Telefon"}));
    for (const std::string& name : Store().Names())
        EXPECT_TRUE(name == "Kalender" || name == location || name.starts_with(location + "/")) << name;
    EXPECT_EQ(Store().Names().count(location), 1u);
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreSuite, ::testing::ValuesIn(kStores),
                         [](const ::testing::TestParamInfo<StoreKind>& info) { return info.param.pName; });
