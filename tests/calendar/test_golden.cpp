// Golden files: each input in golden/ beside its expected texts. NAME.records.ics
// holds what was read, written from the records alone (as entries coming from
// the phone are written); NAME.written.ics holds the calendar written back as
// read. After a deliberate change, MERILO_UPDATE_GOLDEN=1 rewrites the
// expected files; the diff shows what changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/clock.h"
#include "base/profilestore.h"
#include "model/calendar.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

const fs::path kGolden = fs::path(MERILO_SOURCE_DIR) / "tests/calendar/golden";

// A Monday in June 2026, 12:00 UTC: what is next in a series is fixed.
constexpr std::time_t kNow = 1780315200;

class CFixedClock {
public:
    CFixedClock() { Clock::SetNowForTests(kNow); }
    ~CFixedClock() { Clock::SetNowForTests(0); }
};

void ExpectGolden(const fs::path& expected, const std::string& actual)
{
    if (std::getenv("MERILO_UPDATE_GOLDEN") != nullptr) {
        WriteWholeFile(expected, actual);
        return;
    }
    ASSERT_TRUE(fs::exists(expected)) << expected << " fehlt; MERILO_UPDATE_GOLDEN=1 legt es an";
    EXPECT_EQ(ReadWholeFile(expected), actual) << expected;
}

} // namespace

TEST(GoldenFiles, RecordsAndWrittenTextStayAsExpected)
{
    CIsolatedEnv env;
    CFixedClock clock;
    int inputs = 0;
    for (const auto& item : fs::directory_iterator(kGolden)) {
        const fs::path input = item.path();
        const std::string name = input.filename().string();
        if (name.find(".records.") != std::string::npos || name.find(".written.") != std::string::npos)
            continue;
        SCOPED_TRACE(name);
        ++inputs;
        const std::string stem = input.stem().string();
        CMemoryProfile profile;
        CCalendar read(profile);
        fs::copy_file(input, env.WorkDir() / name, fs::copy_options::overwrite_existing);
        ASSERT_EQ(read.ReadFile((env.WorkDir() / name).string(), "", ""), ERR_NONE);

        CCalendar records(profile);
        for (const auto& entry : read.CalendarEntries()) {
            GSM_CalendarEntry plain{};
            entry->GetEntry(plain);
            records.AddCalendarEntry(CCalendarEntry(plain));
        }
        for (const auto& entry : read.ToDoEntries()) {
            GSM_ToDoEntry plain{};
            entry->GetEntry(plain);
            records.AddToDoEntry(CToDoEntry(plain));
        }
        records.SetFileName((env.WorkDir() / (stem + ".records.ics")).string());
        ASSERT_TRUE(records.WriteFile(false));
        ExpectGolden(kGolden / (stem + ".records.ics"), ReadWholeFile(env.WorkDir() / (stem + ".records.ics")));

        read.SetFileName((env.WorkDir() / (stem + ".written.ics")).string());
        ASSERT_TRUE(read.WriteFile(false));
        ExpectGolden(kGolden / (stem + ".written.ics"), ReadWholeFile(env.WorkDir() / (stem + ".written.ics")));
    }
    EXPECT_GE(inputs, 2);
}
