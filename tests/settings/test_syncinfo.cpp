#include <gtest/gtest.h>

#include "base/syncinfo.h"
#include "settings/platform/qsettingsprofile.h"
#include "tests/support/tempdir.h"

namespace {
std::vector<int> Fields(const CSyncInfo& info)
{
    return {info.GetDebug(),       info.GetCalToPhone(),   info.GetPhoneToCal(),
            info.GetSyncToDoTo(),  info.GetSyncCalendar(), info.GetDeleteOldEntries()};
}
} // namespace

// An empty profile yields the defaults 0, 1, 1, 1, 1, 0.
TEST(SyncOptions, EmptyProfileGivesDefaults)
{
    CMemoryProfile profile;
    CSyncInfo info(profile);
    info.Load();
    EXPECT_EQ(Fields(info), (std::vector<int>{0, 1, 1, 1, 1, 0}));
}

// Saved values come back in a new record, through the INI file on disk, and a
// change made between two loads is seen by the second one.
TEST(SyncOptions, SaveAndLoadThroughTheIniFile)
{
    CTempDir dir;
    CQSettingsProfile profile(dir / "Merilo.conf");
    CSyncInfo info(profile);
    info.SetDebug(1);
    info.SetCalToPhone(0);
    info.SetPhoneToCal(0);
    info.SetSyncToDoTo(1);
    info.SetSyncCalendar(0);
    info.SetDeleteOldEntries(1);
    info.Save();

    CQSettingsProfile other(dir / "Merilo.conf");
    CSyncInfo loaded(other);
    loaded.Load();
    EXPECT_EQ(Fields(loaded), (std::vector<int>{1, 0, 0, 1, 0, 1}));

    other.WriteProfileInt("Settings", "CalToPhone", 1);
    CSyncInfo again(profile);
    again.Load();
    EXPECT_EQ(again.GetCalToPhone(), 1);
    EXPECT_NE(ReadWholeFile(dir.Path() / "Merilo.conf").find("[Settings]"), std::string::npos);
}

// A value that is present but not a number reads as its default.
TEST(SyncOptions, ValueThatIsNoNumberReadsAsDefault)
{
    CTempDir dir;
    WriteWholeFile(dir.Path() / "Merilo.conf",
                   "[Settings]\nDebug=ja\nCalToPhone=0\nPhoneToCal=\nSyncToDoTo=1x\nDeleteOldEntries=1\n");
    CQSettingsProfile profile(dir / "Merilo.conf");
    CSyncInfo info(profile);
    info.Load();
    EXPECT_EQ(Fields(info), (std::vector<int>{0, 0, 1, 1, 1, 1}));
}

// The profile defaults to $XDG_CONFIG_HOME/Vendrel/Merilo.conf.
TEST(SyncOptions, DefaultProfileFollowsXdgConfigHome)
{
    CIsolatedEnv env;
    EXPECT_EQ(CQSettingsProfile::DefaultPath(), (env.ConfigHome() / "Vendrel" / "Merilo.conf").string());
    CQSettingsProfile profile;
    CSyncInfo info(profile);
    info.SetDebug(1);
    info.Save();
    EXPECT_TRUE(std::filesystem::exists(env.ConfigHome() / "Vendrel" / "Merilo.conf"));
}
