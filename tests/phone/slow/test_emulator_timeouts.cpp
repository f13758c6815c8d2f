// Emulated phones that answer late, half or never: these wait for Gammu's
// time-outs (4 s for Siemens calendar commands, 10 s for most others).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "tests/support/emulatedphone.h"

namespace {

using EPersona = CEmulatedPhone::EPersona;
using Clock = std::chrono::steady_clock;

// The raw string keeps \n as a backslash and a letter, so the line breaks of the vCalendar text
// are JSON escapes. A real line break inside a JSON string would be invalid.
const char* const kSiemensSeed = R"({"calendar": [{"location": 1, "vcal":
 "BEGIN:VCALENDAR\nVERSION:1.0\nBEGIN:VEVENT\nDTSTART:20240301T100000\nSUMMARY:Zahnarzt\nEND:VEVENT\nEND:VCALENDAR\n"}]})";

const char* const kSamsungSeed = R"({"calendar": [
 {"location": 1, "orgr": ["1","1","Apotheke","","2","4","2024","9","0","2","4","2024","9","10","","0","1","0","","","","","",""]}]})";

GSM_Error Get(GSM_StateMachine* s, int location)
{
    // GSM_GetCalendar takes the wanted location from the entry itself, so Location is set after
    // the memset, which would otherwise wipe it.
    GSM_CalendarEntry entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.Location = location;
    return GSM_GetCalendar(s, &entry);
}

} // namespace

TEST(EmulatedPhoneTimeouts, AnUnansweredReadEndsWithGammusTimeOut)
{
    const struct {
        const char* name;
        EPersona persona;
        const char* seed;
        const char* faults;
        // Gammu's time-out in seconds; with the 3 s of slack, 4 allows a read just under 7 s and
        // 10 just under 13 s.
        int timeout;
    } cases[] = {
        {"siemens silent", EPersona::Siemens, kSiemensSeed, R"([{"match": "AT^SBNR", "action": "silent"}])", 4},
        {"siemens half", EPersona::Siemens, kSiemensSeed, R"([{"match": "AT^SBNR", "action": "half"}])", 4},
        {"siemens too late", EPersona::Siemens, kSiemensSeed,
         R"([{"match": "AT^SBNR", "action": "delay", "seconds": 6}])", 4},
        {"samsung silent", EPersona::Samsung, kSamsungSeed, R"([{"match": "AT+ORGR", "action": "silent"}])", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CEmulatedPhone phone(c.persona, c.seed);
        CGammuLink link(phone.GammuRC());
        ASSERT_EQ(link.Error(), ERR_NONE);
        // The faults start once the link is up: connecting must succeed, and the clock measures
        // just the one read.
        phone.SetFaults(c.faults);
        const auto started = Clock::now();
        EXPECT_EQ(Get(link.State(), 1), ERR_TIMEOUT) << phone.Log();
        const auto took = Clock::now() - started;
        // Gammu counts its time-out in polls of the line, which run faster
        // while bytes come in; only the upper bound is firm.
        EXPECT_GE(took, std::chrono::seconds(1));
        EXPECT_LT(took, std::chrono::seconds(c.timeout + 3));
    }
}

TEST(EmulatedPhoneTimeouts, ASilentPhoneStaysSilent)
{
    CEmulatedPhone phone(EPersona::Siemens, kSiemensSeed);
    CGammuLink link(phone.GammuRC());
    ASSERT_EQ(link.Error(), ERR_NONE);
    // The pattern names location 2, so the first read of location 1 is answered. After the silent
    // fault has struck, that same read times out too: the silence outlasts the command that set it
    // off.
    phone.SetFaults(R"([{"match": "AT^SBNR=\"vcs\",2", "action": "silent"}])");
    EXPECT_EQ(Get(link.State(), 1), ERR_NONE);
    EXPECT_EQ(Get(link.State(), 2), ERR_TIMEOUT);
    EXPECT_EQ(Get(link.State(), 1), ERR_TIMEOUT);
}
