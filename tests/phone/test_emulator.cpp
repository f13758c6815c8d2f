// The emulated phones answer Gammu's real AT driver as real phones would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/dummyphone.h"
#include "tests/support/emulatedphone.h"

namespace {

using EPersona = CEmulatedPhone::EPersona;

// Builds a JSON object with the single member "vcal". Title and start go in unescaped, so a quote
// or backslash in them would break the JSON. The event starts and ends at the same moment.
std::string SiemensEntry(const std::string& title, const std::string& start)
{
    // In raw strings \n stays a backslash and an n, which is the JSON escape; a real line break
    // inside a JSON string would be invalid.
    return R"({"vcal": "BEGIN:VCALENDAR\nVERSION:1.0\nBEGIN:VEVENT\nCATEGORIES:MEETING\nDTSTART:)" + start +
           R"(\nDTEND:)" + start + R"(\nSUMMARY:)" + title + R"(\nEND:VEVENT\nEND:VCALENDAR\n"})";
}

// Entries at 1 and 3, a gap between them.
std::string SiemensSeed()
{
    // substr(1) drops the opening brace of SiemensEntry, so location and vcal share one object:
    // {"location": 1, "vcal": "..."}. The closing brace still comes from SiemensEntry.
    return R"({"calendar": [{"location": 1, )" + SiemensEntry("Zahnarzt", "20240301T100000").substr(1) +
           R"(, {"location": 3, )" + SiemensEntry("Chorprobe", "20240305T190000").substr(1) + "]}";
}

// A meeting at 1, an anniversary at 4 and a task at 5, in the fields real
// phones send.
const char* const kSamsungSeed = R"({"calendar": [
 {"location": 1, "orgr": ["161","1","Apotheke","Tropfen","2","4","2024","9","0","2","4","2024","9","10","Markt","1","1","0","3","","","29","1","2025"]},
 {"location": 4, "orgr": ["67","2","","Geburtstag Laura","3","11","2024","9","0","","","","","","","1","3","0","4","","","","",""]},
 {"location": 5, "orgr": ["205","3","","Zement kaufen","13","3","2024","10","35","13","3","2024","","","","1","3","0","0","1","0","","",""]}
]})";

// Returns the first CAL_TEXT sub-entry as UTF-8, or an empty string when the entry has none.
std::string Text(const GSM_CalendarEntry& entry)
{
    for (int i = 0; i < entry.EntriesNum; ++i)
        if (entry.Entries[i].EntryType == CAL_TEXT) {
            // Gammu holds the text in two-byte units, and one unit needs at most three UTF-8
            // bytes, so twice the byte size plus the terminator is enough.
            std::vector<char> utf8(sizeof(entry.Entries[i].Text) * 2 + 1);
            EncodeUTF8(utf8.data(), entry.Entries[i].Text);
            return utf8.data();
        }
    return {};
}

// The outcome of one read. The text is filled only when error is ERR_NONE, so a failed read
// compares as an empty text.
struct SRead {
    GSM_Error error;
    int location;
    std::string text;
};

SRead Get(GSM_StateMachine* s, int location)
{
    GSM_CalendarEntry entry;
    // Gammu's entry is a plain C struct; without zeroing, the driver would be handed stack garbage
    // in the fields not set here.
    std::memset(&entry, 0, sizeof(entry));
    entry.Location = location;
    const GSM_Error error = GSM_GetCalendar(s, &entry);
    return {error, entry.Location, error == ERR_NONE ? Text(entry) : std::string()};
}

// GetNext until the driver stops; the last element holds the error it stopped with.
std::vector<SRead> ReadAllByGetNext(GSM_StateMachine* s)
{
    std::vector<SRead> reads;
    GSM_CalendarEntry entry;
    std::memset(&entry, 0, sizeof(entry));
    // Only the first call passes TRUE, which starts from the beginning. The same entry is passed
    // on uncleared, because its Location tells the driver where to continue.
    for (gboolean start = TRUE;; start = FALSE) {
        const GSM_Error error = GSM_GetNextCalendar(s, &entry, start);
        reads.push_back({error, entry.Location, error == ERR_NONE ? Text(entry) : std::string()});
        // The size limit ends the loop after 201 reads should the driver never report an error; in
        // that case the last element holds ERR_NONE.
        if (error != ERR_NONE || reads.size() > 200)
            return reads;
    }
}

// The result code is ignored: the buffer starts zeroed, so a query that writes nothing gives an
// empty string.
std::string Manufacturer(GSM_StateMachine* s)
{
    char text[GSM_MAX_MANUFACTURER_LENGTH + 1] = {};
    GSM_GetManufacturer(s, text);
    return text;
}

std::string Model(GSM_StateMachine* s)
{
    char text[GSM_MAX_MODEL_LENGTH + 1] = {};
    GSM_GetModel(s, text);
    return text;
}

} // namespace

TEST(EmulatedPhone, GammuConnectsAndReadsWhoTheyAre)
{
    const struct {
        EPersona persona;
        const char* manufacturer;
        const char* model;
    } cases[] = {{EPersona::Siemens, "Siemens", "S55"}, {EPersona::Samsung, "Samsung", "SGH-E700"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manufacturer);
        CEmulatedPhone phone(c.persona);
        // The clock runs only around building the link, which is where Gammu connects; starting
        // the emulator is not counted.
        const auto started = std::chrono::steady_clock::now();
        CGammuLink link(phone.GammuRC());
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_EQ(link.Error(), ERR_NONE) << phone.Log();
        EXPECT_EQ(Manufacturer(link.State()), c.manufacturer);
        EXPECT_EQ(Model(link.State()), c.model);
        // Gammu writes slowly (400 ms a command) until it knows the model.
        EXPECT_LT(took, std::chrono::seconds(8));
        EXPECT_NE(phone.Log().find("> AT+CGMI"), std::string::npos);
        EXPECT_GT(phone.Commands(), 10);
    }
}

TEST(EmulatedSiemens, ReadsEntriesByGetNextAndByLocationButHasNoStatus)
{
    CEmulatedPhone phone(EPersona::Siemens, SiemensSeed());
    CGammuLink link(phone.GammuRC());
    ASSERT_EQ(link.Error(), ERR_NONE);

    GSM_CalendarStatus status{};
    EXPECT_EQ(GSM_GetCalendarStatus(link.State(), &status), ERR_NOTSUPPORTED);
    GSM_ToDoStatus todos{};
    EXPECT_EQ(GSM_GetToDoStatus(link.State(), &todos), ERR_NOTSUPPORTED);

    const auto reads = ReadAllByGetNext(link.State());
    // Two entries and the closing error make three reads: the empty slot 2 is passed over by the
    // driver and yields no element of its own.
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].location, 1);
    EXPECT_EQ(reads[0].text, "Zahnarzt");
    EXPECT_EQ(reads[1].location, 3);
    EXPECT_EQ(reads[1].text, "Chorprobe");
    // Gammu asks for slot 51 before it checks its bound; the phone refuses it.
    EXPECT_EQ(reads[2].error, ERR_INVALIDLOCATION);
    EXPECT_NE(phone.Log().find("> AT^SBNR=\"vcs\",51"), std::string::npos);

    EXPECT_EQ(Get(link.State(), 3).text, "Chorprobe");
    // An empty slot and a slot out of range are told apart: 2 is valid but free, 51 lies beyond
    // the last slot.
    EXPECT_EQ(Get(link.State(), 2).error, ERR_EMPTY);
    EXPECT_EQ(Get(link.State(), 51).error, ERR_INVALIDLOCATION);
}

TEST(EmulatedSiemens, AddsIntoTheFirstFreeSlotAndDeletes)
{
    CEmulatedPhone phone(EPersona::Siemens, SiemensSeed());
    CGammuLink link(phone.GammuRC());
    ASSERT_EQ(link.Error(), ERR_NONE);

    auto entry = MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2024, 3, 4, 8, 30), "Neuer Termin");
    ASSERT_EQ(GSM_AddCalendar(link.State(), entry.get()), ERR_NONE) << phone.Log();
    // The driver writes the chosen slot back into the entry. Slots 1 and 3 are taken by the seed,
    // so the first free one is 2, and the new summary is listed between the two old ones.
    EXPECT_EQ(entry->Location, 2);
    EXPECT_EQ(phone.Summaries("calendar"), (std::vector<std::string>{"Zahnarzt", "Neuer Termin", "Chorprobe"}));
    EXPECT_EQ(Get(link.State(), 2).text, "Neuer Termin");

    GSM_CalendarEntry gone;
    std::memset(&gone, 0, sizeof(gone));
    gone.Location = 1;
    // Deletion goes by Location alone; the rest of the entry stays zeroed.
    ASSERT_EQ(GSM_DeleteCalendar(link.State(), &gone), ERR_NONE);
    EXPECT_EQ(phone.Summaries("calendar"), (std::vector<std::string>{"Neuer Termin", "Chorprobe"}));
}

TEST(EmulatedSiemens, RefusesAnEntryLongerThanGammuCanReadBack)
{
    CEmulatedPhone phone(EPersona::Siemens);
    CGammuLink link(phone.GammuRC());
    ASSERT_EQ(link.Error(), ERR_NONE);
    auto entry = MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2024, 3, 4, 8, 30), std::string(300, 'x'));
    // Which error comes back is left open; what counts is that the add fails and that the phone
    // has stored nothing, not even a shortened entry.
    EXPECT_NE(GSM_AddCalendar(link.State(), entry.get()), ERR_NONE);
    EXPECT_TRUE(phone.Summaries("calendar").empty());
}

TEST(EmulatedSamsung, ReadsStatusAndEntriesAndDeletesButCannotWrite)
{
    CEmulatedPhone phone(EPersona::Samsung, kSamsungSeed);
    CGammuLink link(phone.GammuRC());
    ASSERT_EQ(link.Error(), ERR_NONE);

    GSM_CalendarStatus status{};
    ASSERT_EQ(GSM_GetCalendarStatus(link.State(), &status), ERR_NONE);
    // Used and free places add up to 100, of which the seed takes three.
    EXPECT_EQ(status.Used, 3);
    EXPECT_EQ(status.Free, 97);

    const auto reads = ReadAllByGetNext(link.State());
    // Locations 1, 4 and 5 and then the closing error. The gap at 2 and 3 gives no element, and
    // here the reading ends with ERR_EMPTY, where the Siemens ends with ERR_INVALIDLOCATION.
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[0].text, "Apotheke");
    EXPECT_EQ(reads[1].location, 4);
    EXPECT_EQ(reads[1].text, "Geburtstag Laura");
    EXPECT_EQ(reads[2].location, 5);
    EXPECT_EQ(reads[2].text, "Zement kaufen");
    EXPECT_EQ(reads[3].error, ERR_EMPTY);
    // The texts reach Gammu wrapped in 0x02 ... 0x03.
    EXPECT_NE(phone.Log().find("\"\\x02Apotheke\\x03\""), std::string::npos);

    EXPECT_EQ(Get(link.State(), 4).text, "Geburtstag Laura");
    EXPECT_EQ(Get(link.State(), 2).error, ERR_EMPTY);

    GSM_CalendarEntry gone;
    std::memset(&gone, 0, sizeof(gone));
    gone.Location = 4;
    ASSERT_EQ(GSM_DeleteCalendar(link.State(), &gone), ERR_NONE);
    EXPECT_EQ(phone.Summaries("calendar"), (std::vector<std::string>{"Apotheke", "Zement kaufen"}));

    auto entry = MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2024, 3, 4, 8, 30), "Neu");
    EXPECT_EQ(GSM_AddCalendar(link.State(), entry.get()), ERR_NOTIMPLEMENTED);
}

TEST(EmulatedPhoneFaults, AnswersBentAsOftenAsAsked)
{
    // Each case lists the results of three reads of slot 3 in a row. A fault without "times"
    // strikes once, "times" 0 strikes without end, and "skip" lets that many matching commands
    // through first: with skip 1 the reads give ok, refused, ok.
    const GSM_Error ok = ERR_NONE, refused = ERR_INVALIDLOCATION;
    const struct {
        const char* name;
        const char* faults;
        std::vector<GSM_Error> reads;
    } cases[] = {
        {"error once", R"([{"match": "AT^SBNR=\"vcs\",3", "action": "error"}])", {refused, ok, ok}},
        {"cme once", R"([{"match": "AT^SBNR=\"vcs\",3", "action": "cme", "code": 515}])", {ERR_BUSY, ok, ok}},
        {"after one", R"([{"match": "AT^SBNR", "action": "error", "skip": 1}])", {ok, refused, ok}},
        {"twice", R"([{"match": "AT^SBNR", "action": "error", "times": 2}])", {refused, refused, ok}},
        {"always", R"([{"match": "AT^SBNR", "action": "error", "times": 0}])", {refused, refused, refused}},
        {"other command", R"([{"match": "AT^SBNW", "action": "error", "times": 0}])", {ok, ok, ok}},
        {"unsolicited", R"([{"match": "AT^SBNR", "action": "unsolicited", "lines": ["RING", "+CREG: 1"]}])",
         {ok, ok, ok}},
        {"late but in time", R"([{"match": "AT^SBNR", "action": "delay", "seconds": 1}])", {ok, ok, ok}},
    };
    // One phone and one connection serve all cases, so this also shows that Gammu keeps working
    // after refused, late and unsolicited answers.
    CEmulatedPhone phone(EPersona::Siemens, SiemensSeed());
    CGammuLink link(phone.GammuRC());
    ASSERT_EQ(link.Error(), ERR_NONE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The new list replaces the old one; otherwise the endless fault of "always" would still
        // refuse the reads of "other command".
        phone.SetFaults(c.faults);
        for (const GSM_Error expected : c.reads) {
            const SRead read = Get(link.State(), 3);
            EXPECT_EQ(read.error, expected) << phone.Log();
            if (expected == ERR_NONE)
                EXPECT_EQ(read.text, "Chorprobe");
        }
    }
}

TEST(EmulatedPhoneFaults, GarbageBeforeTheMakersNameLeavesGammuWithoutIt)
{
    CEmulatedPhone phone(EPersona::Siemens, SiemensSeed());
    // Set before the link is built, because Gammu already asks for the maker while connecting.
    // With "times" 0 the later query by Manufacturer is spoilt as well.
    phone.SetFaults(R"([{"match": "AT+CGMI", "action": "garbage", "text": "\u0000\u00ff#x\r\n", "times": 0}])");
    CGammuLink link(phone.GammuRC());
    ASSERT_EQ(link.Error(), ERR_NONE) << phone.Log();
    EXPECT_NE(Manufacturer(link.State()), "Siemens");
    // Without the maker Gammu does not take the Siemens calendar commands.
    EXPECT_EQ(Get(link.State(), 1).error, ERR_NOTSUPPORTED);
}

TEST(EmulatedPhoneFaults, ALineClosedInTheMiddleOfAReadComesBackOnRestart)
{
    CEmulatedPhone phone(EPersona::Siemens, SiemensSeed());
    {
        // The inner scope destroys this link before the phone is restarted, so two links never use
        // the phone at once.
        CGammuLink link(phone.GammuRC());
        ASSERT_EQ(link.Error(), ERR_NONE);
        // Set only after connecting, and matched to slot 3, so that the read of slot 1 still
        // succeeds and the line closes during the next one.
        phone.SetFaults(R"([{"match": "AT^SBNR=\"vcs\",3", "action": "close"}])");
        EXPECT_EQ(Get(link.State(), 1).text, "Zahnarzt");
        EXPECT_NE(Get(link.State(), 3).error, ERR_NONE);
    }
    // The close fault ends the emulator itself, which is why Restart is needed before another link
    // can connect.
    EXPECT_FALSE(phone.Running());
    phone.SetFaults("[]");
    phone.Restart();
    CGammuLink link(phone.GammuRC());
    ASSERT_EQ(link.Error(), ERR_NONE);
    // The very read that was cut off now succeeds, so the stored entries have outlived the
    // restart.
    EXPECT_EQ(Get(link.State(), 3).text, "Chorprobe");
}
