#include "base/calendarlimits.h"
#include "settings/calendarinfo.h"
#include "settings/passwordprotect.h"
#include "tests/support/ftpserver.h"
#include "tests/sync/syncfixture.h"

namespace {
class SyncFtpDeadlineTest : public SyncTest {};
} // namespace

// An FTP master on a server slower than the transfer deadline (set to two
// seconds): the run stops with the deadline line after those seconds, and
// the phone, the files here and the server's file stay as they were.
TEST_F(SyncFtpDeadlineTest, SlowServerStopsTheRunAndChangesNothing)
{
    std::string problem;
    ASSERT_TRUE(EnsurePasswordKey(problem)) << problem;
    SetOption(kTransferDeadlineValue, 2);
    CFtpServer server(FtpServerOptions{.iBytesPerSecond = 4096});
    WriteCalendarFile(server.Root() / "master.ics", {"M"});
    WriteCalendarFile(Work("kalender.ics"), {"A"});
    CCalendarInfoList sources;
    sources.Add(CCalendarInfo(Work("kalender.ics").string(), "", ""));
    sources.Save(m_Profile, kSourceCalendarSection);
    CCalendarInfo("ftp://" + server.HostPort() + "/master.ics", server.User(), server.Password())
        .Save(m_Profile, kDestinationCalendarSection);
    Connect();
    ASSERT_TRUE(Run()) << m_View.GetStatus();

    // The master grows to 60 KB: 15 seconds at this speed.
    std::string big = ReadWholeFile(server.Root() / "master.ics");
    big.insert(big.find("BEGIN:VEVENT"), "X-FUELLUNG:" + std::string(60 * 1024, 'x') + "\r\n");
    WriteWholeFile(server.Root() / "master.ics", big);
    AddToPhone("Neu im Telefon");

    ExpectRunStopsChangingNothing("länger als 2 Sekunden");
    EXPECT_EQ(ReadWholeFile(server.Root() / "master.ics"), big);
    EXPECT_EQ(m_View.GetStatus().find(server.Password()), std::string::npos);
}
