#include <gtest/gtest.h>

#include "settings/calendarinfo.h"
#include "settings/platform/qsettingsprofile.h"
#include "tests/support/tempdir.h"

namespace {
std::vector<std::string> Users(const CCalendarInfoList& list)
{
    std::vector<std::string> users;
    for (const auto& record : list.Records())
        users.push_back(record->m_csUser);
    return users;
}

void StoreRecord(IProfileStore& profile, int n, const std::string& name)
{
    const std::string prefix = std::to_string(n) + "-";
    profile.WriteProfileString(kSourceCalendarSection, prefix + "Name", name);
    profile.WriteProfileString(kSourceCalendarSection, prefix + "User", "u" + std::to_string(n));
    profile.WriteProfileString(kSourceCalendarSection, prefix + "Pass", "");
}

class CalendarInfoTest : public ::testing::Test {
protected:
    CIsolatedEnv m_Env; // keeps a key file, if one is made, out of the real home
    CMemoryProfile m_Profile;
};
} // namespace

// An empty profile: no sources, and a master calendar with three empty fields.
TEST_F(CalendarInfoTest, EmptyProfileGivesEmptyListAndMaster)
{
    CCalendarInfoList list;
    list.Load(m_Profile, kSourceCalendarSection);
    EXPECT_EQ(list.GetCount(), 0u);

    CCalendarInfo master("alt", "alt", "alt");
    master.Load(m_Profile, kDestinationCalendarSection);
    EXPECT_EQ(master.m_csName, "");
    EXPECT_EQ(master.m_csUser, "");
    EXPECT_EQ(master.m_csPassword, "");
    EXPECT_FALSE(master.m_bPasswordUnreadable);
}

// Three records saved, then one: 1-Name holds the one, 2-Name is the end
// marker, the stale 3-Name stays and is never read.
TEST_F(CalendarInfoTest, ShorterListLeavesStaleRecordsUnread)
{
    CCalendarInfoList three;
    three.Add(CCalendarInfo("/k/a.ics", "", ""));
    three.Add(CCalendarInfo("/k/b.ics", "", ""));
    three.Add(CCalendarInfo("/k/c.ics", "", ""));
    three.Save(m_Profile, kSourceCalendarSection);

    CCalendarInfoList one;
    one.Add(CCalendarInfo("/k/x.ics", "", ""));
    one.Save(m_Profile, kSourceCalendarSection);

    EXPECT_EQ(m_Profile.GetProfileString(kSourceCalendarSection, "1-Name"), "/k/x.ics");
    EXPECT_TRUE(m_Profile.HasValue(kSourceCalendarSection, "2-Name"));
    EXPECT_EQ(m_Profile.GetProfileString(kSourceCalendarSection, "2-Name"), "");
    EXPECT_EQ(m_Profile.GetProfileString(kSourceCalendarSection, "3-Name"), "/k/c.ics");

    CCalendarInfoList loaded;
    loaded.Load(m_Profile, kSourceCalendarSection);
    EXPECT_EQ(loaded.FillListBox(), (std::vector<std::string>{"/k/x.ics"}));
}

// An empty list writes just the end marker 1-Name, 1-User, 1-Pass.
TEST_F(CalendarInfoTest, EmptyListWritesOnlyTheEndMarker)
{
    CCalendarInfoList empty;
    empty.Save(m_Profile, kSourceCalendarSection);
    for (const char* name : {"1-Name", "1-User", "1-Pass"}) {
        EXPECT_TRUE(m_Profile.HasValue(kSourceCalendarSection, name)) << name;
        EXPECT_EQ(m_Profile.GetProfileString(kSourceCalendarSection, name), "") << name;
    }
    EXPECT_FALSE(m_Profile.HasValue(kSourceCalendarSection, "2-Name"));

    CCalendarInfoList loaded;
    loaded.Load(m_Profile, kSourceCalendarSection);
    EXPECT_EQ(loaded.GetCount(), 0u);
}

// Loading appends to what the list already holds, in profile order.
TEST_F(CalendarInfoTest, LoadAppendsToANonEmptyList)
{
    StoreRecord(m_Profile, 1, "/p/1.ics");
    StoreRecord(m_Profile, 2, "ftp://host/2.ics");
    CCalendarInfoList list;
    list.Add(CCalendarInfo("/a.ics", "", ""));
    list.Add(CCalendarInfo("/b.ics", "", ""));
    list.Load(m_Profile, kSourceCalendarSection);
    EXPECT_EQ(list.FillListBox(), (std::vector<std::string>{"/a.ics", "/b.ics", "/p/1.ics", "ftp://host/2.ics"}));
    EXPECT_EQ(Users(list), (std::vector<std::string>{"", "", "u1", "u2"}));
}

// A gap in the numbers ends the list; 3-Name behind it is not read.
TEST_F(CalendarInfoTest, GapEndsTheList)
{
    StoreRecord(m_Profile, 1, "/p/1.ics");
    StoreRecord(m_Profile, 3, "/p/3.ics");
    CCalendarInfoList list;
    list.Load(m_Profile, kSourceCalendarSection);
    EXPECT_EQ(list.FillListBox(), (std::vector<std::string>{"/p/1.ics"}));
}

// Two records of one name: Find gives the first, the list box shows both,
// Remove takes both, even when given one of them.
TEST_F(CalendarInfoTest, DuplicateNamesFindFirstRemoveAll)
{
    CCalendarInfoList list;
    list.Add(CCalendarInfo("ftp://h/k.ics", "erster", ""));
    list.Add(CCalendarInfo("/andere.ics", "", ""));
    list.Add(CCalendarInfo("ftp://h/k.ics", "zweiter", ""));
    EXPECT_EQ(list.FillListBox(), (std::vector<std::string>{"ftp://h/k.ics", "/andere.ics", "ftp://h/k.ics"}));

    CCalendarInfo* found = list.Find(CCalendarInfo("ftp://h/k.ics", "egal", "egal"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->m_csUser, "erster");

    list.Remove(*found);
    EXPECT_EQ(list.FillListBox(), (std::vector<std::string>{"/andere.ics"}));
    EXPECT_EQ(list.Find(CCalendarInfo("ftp://h/k.ics", "", "")), nullptr);
}

// Names that differ only in case are different calendars.
TEST_F(CalendarInfoTest, NamesAreCaseSensitive)
{
    CCalendarInfoList list;
    list.Add(CCalendarInfo("/k/Termine.ics", "gross", ""));
    list.Add(CCalendarInfo("/k/termine.ics", "klein", ""));
    EXPECT_EQ(list.Find(CCalendarInfo("/k/termine.ics", "", ""))->m_csUser, "klein");
    EXPECT_EQ(list.Find(CCalendarInfo("/K/termine.ics", "", "")), nullptr);
    list.Remove(CCalendarInfo("/k/Termine.ics", "", ""));
    EXPECT_EQ(Users(list), (std::vector<std::string>{"klein"}));
}

// The master lives in 1-Name/1-User/1-Pass of its own section and leaves the
// source list alone.
TEST_F(CalendarInfoTest, MasterCalendarRoundTrip)
{
    StoreRecord(m_Profile, 1, "/p/1.ics");
    CCalendarInfo master("ftp://h/master.ics", "anna", "");
    master.Save(m_Profile, kDestinationCalendarSection);
    EXPECT_EQ(m_Profile.GetProfileString(kDestinationCalendarSection, "1-Name"), "ftp://h/master.ics");
    EXPECT_EQ(m_Profile.GetProfileString(kDestinationCalendarSection, "1-User"), "anna");
    EXPECT_FALSE(m_Profile.HasValue(kDestinationCalendarSection, "2-Name"));
    EXPECT_EQ(m_Profile.GetProfileString(kSourceCalendarSection, "1-Name"), "/p/1.ics");

    CCalendarInfo loaded;
    loaded.Load(m_Profile, kDestinationCalendarSection);
    EXPECT_EQ(loaded.m_csName, "ftp://h/master.ics");
    EXPECT_EQ(loaded.m_csUser, "anna");
}

// Through a real INI file: names with umlauts, spaces and INI-special
// characters come back as they were, in order.
TEST_F(CalendarInfoTest, IniFileKeepsNamesAndOrder)
{
    const std::string path = (m_Env.WorkDir() / "Merilo.conf").string();
    const std::vector<std::string> names = {"/home/jörg/Kalender; privat.ics", "ftp://h/a=b#c.ics",
                                            "/z/\"quoted\".ics", "/a/first.ics"};
    {
        CQSettingsProfile profile(path);
        CCalendarInfoList list;
        for (const auto& name : names)
            list.Add(CCalendarInfo(name, "jörg", ""));
        list.Save(profile, kSourceCalendarSection);
    }
    CQSettingsProfile profile(path);
    CCalendarInfoList loaded;
    loaded.Load(profile, kSourceCalendarSection);
    EXPECT_EQ(loaded.FillListBox(), names);
    EXPECT_EQ(Users(loaded), std::vector<std::string>(names.size(), "jörg"));
}

// Saving writes the list out as one batch: another process reads all of it
// as soon as Save returns, while the saving profile is still open.
TEST_F(CalendarInfoTest, SavedListIsInTheFileWhenSaveReturns)
{
    const std::string path = (m_Env.WorkDir() / "Merilo.conf").string();
    CQSettingsProfile writer(path);
    CCalendarInfoList list;
    std::vector<std::string> names;
    for (int i = 1; i <= 50; ++i) {
        names.push_back("/k/" + std::to_string(i) + ".ics");
        list.Add(CCalendarInfo(names.back(), "u", ""));
    }
    list.Save(writer, kSourceCalendarSection);
    CCalendarInfoList loaded;
    CQSettingsProfile reader(path);
    loaded.Load(reader, kSourceCalendarSection);
    EXPECT_EQ(loaded.FillListBox(), names);

    {
        const CProfileBatch outer(writer);
        {
            const CProfileBatch inner(writer);
            writer.WriteProfileString("Settings", "Debug", "1");
        }
        EXPECT_EQ(writer.GetProfileString("Settings", "Debug"), "1");
    }
    EXPECT_EQ(CQSettingsProfile(path).GetProfileString("Settings", "Debug"), "1");
}

// A profile edited by hand: an address with a user or password inside is
// loaded without them and marked unusable, as is one without a file; the
// line says why and shows no password. Saving writes the address without them.
TEST_F(CalendarInfoTest, HandEditedAddressesAreRefusedWithoutShowingThePassword)
{
    StoreRecord(m_Profile, 1, "ftp://anna:Geheim1@server/k.ics");
    StoreRecord(m_Profile, 2, "ftp://server");
    StoreRecord(m_Profile, 3, "ftp://server/gut.ics");
    StoreRecord(m_Profile, 4, "/daten/lokal.ics");
    m_Profile.WriteProfileString(kDestinationCalendarSection, "1-Name", "FTP://anna:Geheim1@server/k.ics");

    CCalendarInfoList list;
    list.Load(m_Profile, kSourceCalendarSection);
    CCalendarInfo master;
    master.Load(m_Profile, kDestinationCalendarSection);

    EXPECT_EQ(list.FillListBox(), (std::vector<std::string>{"ftp://server/k.ics", "ftp://server", "ftp://server/gut.ics",
                                                            "/daten/lokal.ics"}));
    std::vector<bool> unusable;
    for (const auto& record : list.Records()) {
        unusable.push_back(record->m_bPasswordUnreadable);
        EXPECT_EQ(record->m_csPasswordProblem.find("Geheim1"), std::string::npos);
    }
    EXPECT_EQ(unusable, (std::vector<bool>{true, true, false, false}));
    EXPECT_NE(list.Records().front()->m_csPasswordProblem.find("Benutzername und Passwort verwenden"),
              std::string::npos)
        << list.Records().front()->m_csPasswordProblem;
    EXPECT_EQ(master.m_csName, "FTP://server/k.ics");
    EXPECT_TRUE(master.m_bPasswordUnreadable);

    list.Save(m_Profile, kSourceCalendarSection);
    EXPECT_EQ(m_Profile.GetProfileString(kSourceCalendarSection, "1-Name"), "ftp://server/k.ics");
}

// Clear passwords of an older profile, the master's included, are sealed by
// SealProfileSecrets, and addresses lose a user or password typed into them;
// the passwords still open to what they were.
TEST_F(CalendarInfoTest, SealProfileSecretsSealsBothSections)
{
    m_Profile.WriteProfileString(kSourceCalendarSection, "1-Name", "ftp://server/a.ics");
    m_Profile.WriteProfileString(kSourceCalendarSection, "1-User", "anna");
    m_Profile.WriteProfileString(kSourceCalendarSection, "1-Pass", "klar-eins");
    m_Profile.WriteProfileString(kSourceCalendarSection, "2-Name", "ftp://bert:Geheim1@server/b.ics");
    m_Profile.WriteProfileString(kDestinationCalendarSection, "1-Name", "ftp://server/a.ics");
    m_Profile.WriteProfileString(kDestinationCalendarSection, "1-User", "anna");
    m_Profile.WriteProfileString(kDestinationCalendarSection, "1-Pass", "klar-eins");

    std::string problem;
    ASSERT_TRUE(SealProfileSecrets(m_Profile, problem)) << problem;

    for (const char* section : {kSourceCalendarSection, kDestinationCalendarSection}) {
        SCOPED_TRACE(section);
        const std::string stored = m_Profile.GetProfileString(section, "1-Pass");
        EXPECT_TRUE(stored.starts_with("enc:v1:")) << stored;
        CCalendarInfo info;
        info.Load(m_Profile, section);
        EXPECT_EQ(info.m_csPassword, "klar-eins");
        EXPECT_FALSE(info.m_bPasswordInClear);
    }
    EXPECT_EQ(m_Profile.GetProfileString(kSourceCalendarSection, "2-Name"), "ftp://server/b.ics");
}

// Hand-edited addresses whose password holds "/", ":", "?" or "@", in both
// sections: no stored value, name or line holds any part of the password
// after loading, saving or the sealing step. Where the host behind the last
// "@" is a guess, the name stays refused (an empty user part), so that the
// stored password never goes to a host the user may not have meant.
TEST_F(CalendarInfoTest, SealingNeverWritesAPasswordTypedIntoAnAddress)
{
    const std::string names[] = {
        "https://me@corp.de:ab/Gx7q@cloud.example.org/cal.ics",
        "https://me:12/Gx7q@cloud.example.org/cal.ics",
        "caldav+https://me:a@Gx7q:z@cloud.example.org/dav/",
        "ftp://me:Gx7q?x#y@cloud.example.org/k.ics",
    };
    int n = 1;
    for (const std::string& name : names)
        StoreRecord(m_Profile, n++, name);
    m_Profile.WriteProfileString(kSourceCalendarSection, "1-Pass", "klar-Gx7q-nicht");
    m_Profile.WriteProfileString(kDestinationCalendarSection, "1-Name", names[1]);

    CCalendarInfoList list;
    list.Load(m_Profile, kSourceCalendarSection);
    for (const auto& record : list.Records()) {
        EXPECT_TRUE(record->m_bPasswordUnreadable) << record->m_csName;
        for (const std::string& text : {record->m_csName, record->m_csPasswordProblem})
            EXPECT_EQ(text.find("Gx7q"), std::string::npos) << text;
    }

    std::string problem;
    ASSERT_TRUE(SealProfileSecrets(m_Profile, problem)) << problem;
    const std::vector<std::string> stored = {"https://@cloud.example.org/cal.ics", "https://@cloud.example.org/cal.ics",
                                             "caldav+https://cloud.example.org/dav/", "ftp://@cloud.example.org/k.ics"};
    for (std::size_t i = 0; i < stored.size(); ++i)
        EXPECT_EQ(m_Profile.GetProfileString(kSourceCalendarSection, std::to_string(i + 1) + "-Name"), stored[i]);
    EXPECT_EQ(m_Profile.GetProfileString(kDestinationCalendarSection, "1-Name"), stored[1]);
    CCalendarInfoList sealed;
    sealed.Load(m_Profile, kSourceCalendarSection);
    std::vector<bool> unusable;
    for (const auto& record : sealed.Records())
        unusable.push_back(record->m_bPasswordUnreadable);
    EXPECT_EQ(unusable, (std::vector<bool>{true, true, false, true}));
    for (const char* section : {kSourceCalendarSection, kDestinationCalendarSection})
        for (int i = 1; i <= 5; ++i)
            for (const char* field : {"-Name", "-User", "-Pass"}) {
                const std::string key = std::to_string(i) + field;
                EXPECT_EQ(m_Profile.GetProfileString(section, key).find("Gx7q"), std::string::npos) << section << key;
            }

    // A record that reached the list with such a name is not stored with it either.
    CCalendarInfoList added;
    added.Add(CCalendarInfo(names[1], "me", ""));
    added.Save(m_Profile, kDestinationCalendarSection);
    EXPECT_EQ(m_Profile.GetProfileString(kDestinationCalendarSection, "1-Name"), stored[1]);
}
