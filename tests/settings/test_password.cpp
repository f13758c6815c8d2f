#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "settings/calendarinfo.h"
#include "settings/passwordprotect.h"
#include "settings/platform/qsettingsprofile.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {
class PasswordTest : public ::testing::Test {
protected:
    fs::path KeyPath() const { return m_Env.ConfigHome() / "Vendrel" / "Merilo.key"; }
    std::string ProfilePath() const { return (m_Env.WorkDir() / "Merilo.conf").string(); }

    // A source list with one FTP source and one local file, and an FTP master.
    void SaveExample(IProfileStore& profile)
    {
        CCalendarInfoList list;
        list.Add(CCalendarInfo("ftp://127.0.0.1/k.ics", "anna", "Geheim-Wört!1"));
        list.Add(CCalendarInfo("/k/lokal.ics", "", ""));
        list.Save(profile, kSourceCalendarSection);
        CCalendarInfo("ftp://127.0.0.1/m.ics", "anna", "Zweites$Geheimnis").Save(profile,
                                                                              kDestinationCalendarSection);
    }

    CIsolatedEnv m_Env;
};

mode_t Permissions(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}
} // namespace

// After a save the INI file holds only sealed values, and they open again.
TEST_F(PasswordTest, ProfileFileNeverHoldsClearPassword)
{
    {
        CQSettingsProfile profile(ProfilePath());
        SaveExample(profile);
    }
    const std::string text = ReadWholeFile(ProfilePath());
    EXPECT_EQ(text.find("Geheim"), std::string::npos) << text;
    EXPECT_EQ(text.find("Zweites"), std::string::npos) << text;

    CQSettingsProfile profile(ProfilePath());
    EXPECT_TRUE(IsProtectedPassword(profile.GetProfileString(kSourceCalendarSection, "1-Pass")));
    EXPECT_EQ(profile.GetProfileString(kSourceCalendarSection, "2-Pass"), ""); // no password, nothing sealed
    CCalendarInfoList list;
    list.Load(profile, kSourceCalendarSection);
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list.Records().front()->m_csPassword, "Geheim-Wört!1");
    EXPECT_FALSE(list.Records().front()->m_bPasswordUnreadable);
    CCalendarInfo master;
    master.Load(profile, kDestinationCalendarSection);
    EXPECT_EQ(master.m_csPassword, "Zweites$Geheimnis");
}

// The key is made on first need with mode 0600, whatever the umask.
TEST_F(PasswordTest, KeyFileIsCreatedPrivate)
{
    ASSERT_FALSE(fs::exists(KeyPath()));
    const mode_t old = umask(0);
    std::string stored, problem;
    const bool ok = ProtectPassword("pw", stored, problem);
    umask(old);
    ASSERT_TRUE(ok) << problem;
    EXPECT_EQ(Permissions(KeyPath()), 0600u);
    EXPECT_EQ(fs::file_size(KeyPath()), 32u);
    // Nothing left beside it from making it.
    EXPECT_EQ(std::distance(fs::directory_iterator(KeyPath().parent_path()), fs::directory_iterator()), 1);
}

// Calendars without a password need no key at all.
TEST_F(PasswordTest, EmptyPasswordsNeedNoKey)
{
    CMemoryProfile profile;
    CCalendarInfoList list;
    list.Add(CCalendarInfo("/k/a.ics", "", ""));
    list.Save(profile, kSourceCalendarSection);
    EXPECT_FALSE(fs::exists(KeyPath()));
}

// A clear password from an older profile is used as it is and sealed at the
// next save.
TEST_F(PasswordTest, OlderClearPasswordIsSealedAtNextSave)
{
    {
        CQSettingsProfile profile(ProfilePath());
        profile.WriteProfileString(kSourceCalendarSection, "1-Name", "ftp://h/k.ics");
        profile.WriteProfileString(kSourceCalendarSection, "1-User", "anna");
        profile.WriteProfileString(kSourceCalendarSection, "1-Pass", "altesKlartext");
    }
    CQSettingsProfile profile(ProfilePath());
    CCalendarInfoList list;
    list.Load(profile, kSourceCalendarSection);
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.Records().front()->m_csPassword, "altesKlartext");
    EXPECT_FALSE(list.Records().front()->m_bPasswordUnreadable);

    list.Save(profile, kSourceCalendarSection);
    EXPECT_EQ(ReadWholeFile(ProfilePath()).find("altesKlartext"), std::string::npos);
    CCalendarInfoList again;
    again.Load(profile, kSourceCalendarSection);
    EXPECT_EQ(again.Records().front()->m_csPassword, "altesKlartext");
}

// A profile copied to another user (no key, or a key of its own) gives a clear
// failure naming the calendar, never garbage; saving keeps the sealed value,
// so it opens again where the right key is.
TEST_F(PasswordTest, CopiedProfileWithoutItsKeyFailsClearly)
{
    const std::string copy = (m_Env.Home() / "kopie.conf").string();
    {
        CQSettingsProfile profile(ProfilePath());
        SaveExample(profile);
    }
    fs::copy_file(ProfilePath(), copy);
    const std::string sealed = CQSettingsProfile(copy).GetProfileString(kSourceCalendarSection, "1-Pass");

    for (const bool bOwnKey : {false, true}) {
        SCOPED_TRACE(bOwnKey ? "other key" : "no key");
        CIsolatedEnv other;
        if (bOwnKey) {
            std::string problem;
            ASSERT_TRUE(EnsurePasswordKey(problem)) << problem;
        }
        CQSettingsProfile profile(copy);
        CCalendarInfoList list;
        list.Load(profile, kSourceCalendarSection);
        ASSERT_EQ(list.GetCount(), 2u);
        const CCalendarInfo& ftp = *list.Records().front();
        EXPECT_TRUE(ftp.m_bPasswordUnreadable);
        EXPECT_EQ(ftp.m_csPassword, "");
        EXPECT_NE(ftp.m_csPasswordProblem.find("ftp://127.0.0.1/k.ics"), std::string::npos) << ftp.m_csPasswordProblem;
        EXPECT_EQ(ftp.m_csPasswordProblem.find("Geheim"), std::string::npos);
        EXPECT_FALSE(list.Records().back()->m_bPasswordUnreadable);

        CCalendarInfo master;
        master.Load(profile, kDestinationCalendarSection);
        EXPECT_TRUE(master.m_bPasswordUnreadable);

        list.Save(profile, kSourceCalendarSection);
        EXPECT_EQ(profile.GetProfileString(kSourceCalendarSection, "1-Pass"), sealed);
    }
    CQSettingsProfile profile(copy);
    CCalendarInfoList list;
    list.Load(profile, kSourceCalendarSection);
    EXPECT_EQ(list.Records().front()->m_csPassword, "Geheim-Wört!1");
}

// Damaged sealed values are reported as unreadable, never used as passwords.
TEST_F(PasswordTest, DamagedSealedValuesAreUnreadable)
{
    std::string sealed, problem;
    ASSERT_TRUE(ProtectPassword("Geheim", sealed, problem));
    std::string flipped = sealed;
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
    const std::vector<std::string> damaged = {
        "enc:v1:", "enc:v1:!!!kein base64!!!", "enc:v1:AAAA", sealed.substr(0, sealed.size() - 8), flipped,
        sealed + "AAAA"};
    for (const auto& value : damaged) {
        SCOPED_TRACE(value);
        CMemoryProfile profile;
        profile.WriteProfileString(kDestinationCalendarSection, "1-Name", "ftp://h/m.ics");
        profile.WriteProfileString(kDestinationCalendarSection, "1-Pass", value);
        CCalendarInfo master;
        master.Load(profile, kDestinationCalendarSection);
        EXPECT_TRUE(master.m_bPasswordUnreadable);
        EXPECT_EQ(master.m_csPassword, "");
        EXPECT_NE(master.m_csPasswordProblem.find("ftp://h/m.ics"), std::string::npos);
    }
}

// A key file that others may read is refused: nothing opens, nothing is
// sealed, and no clear password reaches the profile.
TEST_F(PasswordTest, KeyReadableByOthersIsRefused)
{
    CMemoryProfile profile;
    SaveExample(profile);
    const std::string sealed = profile.GetProfileString(kSourceCalendarSection, "1-Pass");
    for (const fs::perms extra : {fs::perms::group_read, fs::perms::others_read}) {
        fs::permissions(KeyPath(), fs::perms::owner_read | fs::perms::owner_write | extra);

        CCalendarInfoList list;
        list.Load(profile, kSourceCalendarSection);
        const CCalendarInfo& ftp = *list.Records().front();
        EXPECT_TRUE(ftp.m_bPasswordUnreadable);
        EXPECT_NE(ftp.m_csPasswordProblem.find("Merilo.key"), std::string::npos) << ftp.m_csPasswordProblem;

        std::string stored, problem;
        EXPECT_FALSE(EnsurePasswordKey(problem));
        EXPECT_NE(problem.find("zugänglich"), std::string::npos) << problem;
        EXPECT_FALSE(ProtectPassword("neu", stored, problem));
        EXPECT_EQ(stored, "");

        CCalendarInfoList fresh;
        fresh.Add(CCalendarInfo("ftp://h/n.ics", "anna", "NeuesPasswort"));
        CMemoryProfile other;
        fresh.Save(other, kSourceCalendarSection);
        EXPECT_EQ(other.GetProfileString(kSourceCalendarSection, "1-Pass"), "");
    }
    fs::permissions(KeyPath(), fs::perms::owner_read | fs::perms::owner_write);
    CCalendarInfoList list;
    list.Load(profile, kSourceCalendarSection);
    EXPECT_EQ(list.Records().front()->m_csPassword, "Geheim-Wört!1");
    EXPECT_EQ(profile.GetProfileString(kSourceCalendarSection, "1-Pass"), sealed);
}

// A key file of any length but 32 bytes is reported as damaged and not used,
// also when its first 32 bytes are the right key; the file stays as it is.
TEST_F(PasswordTest, KeyFileOfWrongLengthIsDamaged)
{
    std::string sealed, problem;
    ASSERT_TRUE(ProtectPassword("Geheim", sealed, problem)) << problem;
    const std::string key = ReadWholeFile(KeyPath());
    ASSERT_EQ(key.size(), 32u);
    const std::string cases[] = {"", "kurz", key.substr(0, 31), key + "x", key + key};
    for (const std::string& content : cases) {
        SCOPED_TRACE(content.size());
        WriteWholeFile(KeyPath(), content);
        fs::permissions(KeyPath(), fs::perms::owner_read | fs::perms::owner_write);
        std::string stored, clear;
        EXPECT_FALSE(ProtectPassword("pw", stored, problem));
        EXPECT_NE(problem.find("beschädigt"), std::string::npos) << problem;
        EXPECT_EQ(stored, "");
        EXPECT_FALSE(OpenPassword(sealed, clear, problem));
        EXPECT_EQ(clear, "");
        EXPECT_EQ(ReadWholeFile(KeyPath()), content);
    }
    WriteWholeFile(KeyPath(), key);
    std::string clear;
    EXPECT_TRUE(OpenPassword(sealed, clear, problem)) << problem;
    EXPECT_EQ(clear, "Geheim");
}

// The same password sealed twice gives two different stored values (a fresh
// nonce each time), and both open to the password.
TEST_F(PasswordTest, SealingTwiceGivesDifferentValuesThatBothOpen)
{
    std::string first, second, problem;
    ASSERT_TRUE(ProtectPassword("Geheim-Wört!1", first, problem)) << problem;
    ASSERT_TRUE(ProtectPassword("Geheim-Wört!1", second, problem)) << problem;
    EXPECT_TRUE(IsProtectedPassword(first));
    EXPECT_TRUE(IsProtectedPassword(second));
    EXPECT_NE(first, second);
    for (const std::string& stored : {first, second}) {
        std::string clear;
        EXPECT_TRUE(OpenPassword(stored, clear, problem)) << problem;
        EXPECT_EQ(clear, "Geheim-Wört!1");
    }
}

// The key lives under XDG_CONFIG_HOME, falling back to ~/.config.
TEST_F(PasswordTest, KeyPathFollowsXdgConfigHome)
{
    EXPECT_EQ(PasswordKeyPath(), KeyPath().string());
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(PasswordKeyPath(), (m_Env.Home() / ".config/Vendrel/Merilo.key").string());
    setenv("XDG_CONFIG_HOME", m_Env.ConfigHome().c_str(), 1);
}

// Processes that need the key at the same moment agree on one key: every
// value any of them sealed opens afterwards.
TEST_F(PasswordTest, ConcurrentFirstUseMakesOneKey)
{
    constexpr int kProcesses = 6;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string stored, problem;
            const bool ok = ProtectPassword("pw" + std::to_string(i), stored, problem);
            WriteWholeFile(m_Env.WorkDir() / ("sealed" + std::to_string(i)), stored);
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int i = 0; i < kProcesses; ++i) {
        std::string clear, problem;
        EXPECT_TRUE(OpenPassword(ReadWholeFile(m_Env.WorkDir() / ("sealed" + std::to_string(i))), clear, problem))
            << problem;
        EXPECT_EQ(clear, "pw" + std::to_string(i));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(KeyPath().parent_path()), fs::directory_iterator()), 1);
}

// A key file that is a FIFO or a device is refused at once with a German
// line, never waited on, and no password comes out.
TEST_F(PasswordTest, KeyThatIsNoRegularFileIsRefused)
{
    std::string sealed, problem;
    ASSERT_TRUE(ProtectPassword("geheim", sealed, problem)) << problem;
    fs::remove(KeyPath());
    ASSERT_EQ(::mkfifo(KeyPath().c_str(), 0600), 0);

    std::string clear;
    EXPECT_FALSE(OpenPassword(sealed, clear, problem));

    EXPECT_EQ(clear, "");
    EXPECT_NE(problem.find("keine gewöhnliche Datei"), std::string::npos) << problem;
    EXPECT_FALSE(ProtectPassword("neu", sealed, problem));
    EXPECT_TRUE(fs::is_fifo(KeyPath()));
}

// A temporary key file that a run killed while creating the key left behind
// is removed when the key is made; the new key is whole and private.
TEST_F(PasswordTest, KeyCreationRemovesTemporaryKeyOfAKilledRun)
{
    fs::create_directories(KeyPath().parent_path());
    const fs::path stale = KeyPath().parent_path() / ".Merilo.key.~merilo~a1b2c3";
    WriteWholeFile(stale, std::string(32, 'k'));
    std::string problem;

    ASSERT_TRUE(EnsurePasswordKey(problem)) << problem;

    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(fs::file_size(KeyPath()), 32u);
    EXPECT_EQ(Permissions(KeyPath()), 0600u);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(KeyPath().parent_path()))
        ++files;
    EXPECT_EQ(files, 1u);
}
