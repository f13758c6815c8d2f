#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "calendar/calendar.h"
#include "settings/profilestore.h"
#include "tests/calendar/test_icalsupport.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {
const std::string kExport = std::string(MERILO_SOURCE_DIR) + "/tests/calendar/data/telefon-export.vcs";

bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A phone's vCalendar 1.0 export: quoted-printable texts in UTF-8 and
// Latin-1, a soft line break, AALARM and DALARM, "NEEDS ACTION".
TEST(VCalendar10, PhoneExportReadWithUmlautsAndAlarms)
{
    CCollectingSink sink;
    const IcalReadResult result = ReadIcalText(ReadWholeFile(kExport), sink);
    EXPECT_TRUE(result.bComplete);
    EXPECT_EQ(result.iSkipped, 0);
    ASSERT_EQ(sink.events.size(), 1u);
    ASSERT_EQ(sink.todos.size(), 1u);

    const std::vector<std::string> event = Describe(*sink.events[0]);
    EXPECT_TRUE(Has(event, "START 2099-04-15T08:30:00")) << testing::PrintToString(event);
    EXPECT_TRUE(Has(event, "TEXT Grüße an Frau Müller")) << testing::PrintToString(event);
    EXPECT_TRUE(Has(event, "LOCATION Büro Köln")) << testing::PrintToString(event);
    EXPECT_TRUE(Has(event, "DESCRIPTION Erste Zeile\nzweite Zeile, die beim Export umgebrochen wurde"))
        << testing::PrintToString(event);
    EXPECT_TRUE(Has(event, "TONE 2099-04-15T08:15:00")) << testing::PrintToString(event);

    const std::vector<std::string> todo = Describe(*sink.todos[0]);
    EXPECT_TRUE(Has(todo, "TEXT Straße fegen")) << testing::PrintToString(todo);
    EXPECT_TRUE(Has(todo, "DUE 2099-04-20T12:00:00")) << testing::PrintToString(todo);
    EXPECT_TRUE(Has(todo, "SILENT 2099-04-20T11:00:00")) << testing::PrintToString(todo);
    EXPECT_TRUE(Has(todo, "COMPLETED 0")) << testing::PrintToString(todo);
}

// As a source it is written back as it came, block for block.
TEST(VCalendar10, BlocksWrittenBackUnchanged)
{
    CIsolatedEnv env;
    CMemoryProfile profile;
    const std::string original = ReadWholeFile(kExport);
    WriteWholeFile(env.WorkDir() / "export.vcs", original);
    CCalendar calendar(profile);
    ASSERT_EQ(calendar.ReadFile((env.WorkDir() / "export.vcs").string(), "", ""), ERR_NONE);
    calendar.SetFileName((env.WorkDir() / "zurueck.ics").string());
    ASSERT_TRUE(calendar.WriteFile(false));
    const std::string written = ReadWholeFile(env.WorkDir() / "zurueck.ics");
    for (const char* kind : {"VEVENT", "VTODO"}) {
        const std::string begin = std::string("BEGIN:") + kind, end = std::string("END:") + kind + "\r\n";
        const std::size_t from = original.find(begin);
        const std::string block = original.substr(from, original.find(end, from) + end.size() - from);
        EXPECT_NE(written.find(block), std::string::npos) << kind << "\n" << written;
    }
}

// Plain iCalendar is left as it is by the vCalendar reading.
TEST(VCalendar10, ICalendarWithoutOldFormsUntouched)
{
    CCollectingSink sink;
    ReadIcalText(Wrap("BEGIN:VEVENT\r\nDTSTART:20990101T100000\r\nSUMMARY:Gleich=C3=BC bleibt\r\n"
                      "BEGIN:VALARM\r\nACTION:AUDIO\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\nEND:VEVENT\r\n"),
                 sink);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_TRUE(Has(Describe(*sink.events[0]), "TEXT Gleich=C3=BC bleibt"));
}
} // namespace
