#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/phonetext.h"
#include "tests/support/dummyphone.h"
#include "tests/support/emulatedphone.h"

// The Sony Ericsson-style emulator through Gammu's AT+OBEX driver, and what
// that driver really does with it: facts the product code works around.

namespace {

std::string Event(const std::string& luid, int location, const std::string& summary, const std::string& start,
                  const std::string& description = "")
{
    return R"({"location": )" + std::to_string(location) + R"(, "luid": ")" + luid +
           R"(", "vcal": "BEGIN:VCALENDAR\nVERSION:1.0\nBEGIN:VEVENT\nDTSTART:)" + start +
           R"(\nDTEND:)" + start + R"(\nSUMMARY:)" + summary + R"(\nDESCRIPTION:)" + description +
           R"(\nX-SONYERICSSON-DST:0\nEND:VEVENT\nEND:VCALENDAR\n"})";
}

std::string ToDo(const std::string& luid, int location, const std::string& summary)
{
    return R"({"location": )" + std::to_string(location) + R"(, "luid": ")" + luid +
           R"(", "vcal": "BEGIN:VCALENDAR\nVERSION:1.0\nBEGIN:VTODO\nSUMMARY:)" + summary +
           R"(\nDUE:20240305T120000Z\nPRIORITY:2\nSTATUS:NEEDS ACTION\nEND:VTODO\nEND:VCALENDAR\n"})";
}

// Two appointments and three to-dos, as a K700i keeps them; the long
// description makes telecom/cal.vcs take two OBEX packets.
const std::string kContents = R"({"calendar": [)" +
                              Event("0000000000D9", 1, "Zahnarzt", "20240301T090000Z", std::string(400, 'x')) + ", " +
                              Event("0000000000DA", 2, "Elternabend", "20240302T170000Z") + R"(], "todo": [)" +
                              ToDo("0000000000E1", 1, "Milch kaufen") + ", " + ToDo("0000000000E2", 2, "Steuer") +
                              ", " + ToDo("0000000000E3", 3, "Auto waschen") + "]}";

std::string Text(const GSM_CalendarEntry& entry)
{
    for (int i = 0; i < entry.EntriesNum; ++i) {
        if (entry.Entries[i].EntryType == CAL_TEXT)
            return GammuTextToUtf8(entry.Entries[i].Text, sizeof(entry.Entries[i].Text));
    }
    return {};
}

std::string Text(const GSM_ToDoEntry& entry)
{
    for (int i = 0; i < entry.EntriesNum; ++i) {
        if (entry.Entries[i].EntryType == TODO_TEXT)
            return GammuTextToUtf8(entry.Entries[i].Text, sizeof(entry.Entries[i].Text));
    }
    return {};
}

const GSM_DateTime* Date(const GSM_CalendarEntry& entry, GSM_CalendarType type)
{
    for (int i = 0; i < entry.EntriesNum; ++i) {
        if (entry.Entries[i].EntryType == type)
            return &entry.Entries[i].Date;
    }
    return nullptr;
}

GSM_ToDoEntry ReadToDo(GSM_StateMachine* s, int location, GSM_Error& error)
{
    GSM_ToDoEntry entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.Location = location;
    error = GSM_GetToDo(s, &entry);
    return entry;
}

class EmulatedSonyEricsson : public ::testing::Test {
protected:
    CEmulatedPhone m_Phone{CEmulatedPhone::EPersona::SonyEricsson, kContents};
};

} // namespace

// Status, every appointment through GetNext and every to-do by location;
// times come back as the phone wrote them, with their Z dropped.
TEST_F(EmulatedSonyEricsson, ReadsStatusEveryAppointmentAndEveryToDoByLocation)
{
    CGammuLink link(m_Phone.GammuRC());
    ASSERT_EQ(link.Error(), ERR_NONE) << m_Phone.Log();
    GSM_StateMachine* s = link.State();

    const int atCommands = m_Phone.Commands();
    GSM_CalendarStatus calStatus{};
    ASSERT_EQ(GSM_GetCalendarStatus(s, &calStatus), ERR_NONE);
    EXPECT_EQ(calStatus.Used, 2);
    GSM_ToDoStatus todoStatus{};
    ASSERT_EQ(GSM_GetToDoStatus(s, &todoStatus), ERR_NONE);
    EXPECT_EQ(todoStatus.Used, 3);

    std::vector<std::string> events;
    GSM_CalendarEntry entry;
    std::memset(&entry, 0, sizeof(entry));
    for (bool start = true; GSM_GetNextCalendar(s, &entry, start) == ERR_NONE; start = false) {
        events.push_back(Text(entry));
        if (events.size() == 1) {
            const GSM_DateTime* begin = Date(entry, CAL_START_DATETIME);
            ASSERT_NE(begin, nullptr);
            EXPECT_EQ(begin->Hour, 9);
            EXPECT_EQ(begin->Timezone, 0);
        }
    }
    EXPECT_EQ(events, (std::vector<std::string>{"Zahnarzt", "Elternabend"}));

    std::vector<std::string> todos;
    for (int location = 1; location <= 3; ++location) {
        GSM_Error error = ERR_NONE;
        const GSM_ToDoEntry todo = ReadToDo(s, location, error);
        ASSERT_EQ(error, ERR_NONE) << location;
        todos.push_back(Text(todo));
    }
    EXPECT_EQ(todos, (std::vector<std::string>{"Milch kaufen", "Steuer", "Auto waschen"}));
    GSM_Error error = ERR_NONE;
    ReadToDo(s, 4, error);
    EXPECT_EQ(error, ERR_EMPTY);

    // AT*EOBEX, CONNECT, cal.vcs in two packets, info.log for each status,
    // one GET per entry; the fourth to-do costs nothing, Gammu knows its
    // LUID table.
    EXPECT_EQ(m_Phone.Commands() - atCommands, 6 + 5) << m_Phone.Log();
    EXPECT_NE(m_Phone.Log().find("OBEX GET telecom/cal.vcs (continued)"), std::string::npos);
}

// Gammu's GetNextToDo sets each to-do's location to 0 while decoding it, so
// with several to-dos it gives the first one again until the count is used
// up; without the status call first it finds nothing at all.
TEST_F(EmulatedSonyEricsson, GetNextToDoRepeatsTheFirstToDo)
{
    CGammuLink link(m_Phone.GammuRC());
    ASSERT_EQ(link.Error(), ERR_NONE) << m_Phone.Log();
    GSM_StateMachine* s = link.State();

    GSM_ToDoEntry todo;
    std::memset(&todo, 0, sizeof(todo));
    EXPECT_EQ(GSM_GetNextToDo(s, &todo, TRUE), ERR_EMPTY);

    GSM_ToDoStatus status{};
    ASSERT_EQ(GSM_GetToDoStatus(s, &status), ERR_NONE);
    std::vector<std::string> texts;
    std::vector<int> locations;
    for (bool start = true; GSM_GetNextToDo(s, &todo, start) == ERR_NONE && texts.size() < 10; start = false) {
        texts.push_back(Text(todo));
        locations.push_back(todo.Location);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Milch kaufen", "Milch kaufen", "Milch kaufen"}));
    EXPECT_EQ(locations, (std::vector<int>{0, 0, 0}));
}

// Add, change and delete an appointment and a to-do; the phone keeps what
// Gammu sent, under a new LUID, and Gammu maps locations to LUIDs in the
// order of telecom/cal.vcs.
TEST_F(EmulatedSonyEricsson, AddsChangesAndDeletesAppointmentsAndToDos)
{
    CGammuLink link(m_Phone.GammuRC());
    ASSERT_EQ(link.Error(), ERR_NONE) << m_Phone.Log();
    GSM_StateMachine* s = link.State();

    auto event = MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2024, 4, 1, 10, 0), "Neuer Termin");
    ASSERT_EQ(GSM_AddCalendar(s, event.get()), ERR_NONE) << m_Phone.Log();
    EXPECT_EQ(event->Location, 3);
    auto todo = MakeToDoEntry("Neue Aufgabe");
    ASSERT_EQ(GSM_AddToDo(s, todo.get()), ERR_NONE) << m_Phone.Log();
    EXPECT_EQ(todo->Location, 4);

    GSM_ToDoEntry changed;
    GSM_Error error = ERR_NONE;
    changed = ReadToDo(s, 3, error);
    ASSERT_EQ(error, ERR_NONE);
    changed.Location = 3;
    for (int i = 0; i < changed.EntriesNum; ++i) {
        if (changed.Entries[i].EntryType == TODO_TEXT)
            SetUnicodeText(changed.Entries[i].Text, sizeof(changed.Entries[i].Text), "Auto waschen lassen");
    }
    ASSERT_EQ(GSM_SetToDo(s, &changed), ERR_NONE);

    GSM_CalendarEntry gone;
    std::memset(&gone, 0, sizeof(gone));
    gone.Location = 1;
    ASSERT_EQ(GSM_DeleteCalendar(s, &gone), ERR_NONE);
    GSM_ToDoEntry goneToDo;
    std::memset(&goneToDo, 0, sizeof(goneToDo));
    goneToDo.Location = 2;
    ASSERT_EQ(GSM_DeleteToDo(s, &goneToDo), ERR_NONE);

    EXPECT_EQ(m_Phone.Summaries("calendar"), (std::vector<std::string>{"Elternabend", "Neuer Termin"}));
    EXPECT_EQ(m_Phone.Summaries("todo"),
              (std::vector<std::string>{"Milch kaufen", "Auto waschen lassen", "Neue Aufgabe"}));
    const std::string contents = m_Phone.Contents();
    EXPECT_NE(contents.find("0000000000E3"), std::string::npos) << "a change keeps the LUID";
    EXPECT_NE(contents.find("DTSTART:20240401T100000Z"), std::string::npos) << contents;
    EXPECT_NE(m_Phone.Log().find("OBEX PUT telecom/cal/luid/.vcs"), std::string::npos);
}

// A to-do at a location Gammu has no LUID for is not deleted but added once
// more, and Gammu reports success. (Location 0, as GetNextToDo leaves it,
// reads an unset slot of Gammu's LUID table: a copy, or a crash in free().)
TEST_F(EmulatedSonyEricsson, DeletingAToDoAtAnUnknownLocationAddsACopy)
{
    CGammuLink link(m_Phone.GammuRC());
    ASSERT_EQ(link.Error(), ERR_NONE) << m_Phone.Log();
    GSM_StateMachine* s = link.State();

    GSM_Error error = ERR_NONE;
    GSM_ToDoEntry todo = ReadToDo(s, 1, error);
    ASSERT_EQ(error, ERR_NONE);
    todo.Location = 4;
    EXPECT_EQ(GSM_DeleteToDo(s, &todo), ERR_NONE);

    EXPECT_EQ(m_Phone.Summaries("todo"),
              (std::vector<std::string>{"Milch kaufen", "Steuer", "Auto waschen", "Milch kaufen"}));
}

// An OBEX error for one request reaches Gammu as its error for that entry
// only; the session goes on.
TEST_F(EmulatedSonyEricsson, AnObexErrorFailsOneReadOnly)
{
    m_Phone.SetFaults(R"([{"match": "OBEX GET telecom/cal/luid/0000000000E2.vcs", "action": "error"}])");
    CGammuLink link(m_Phone.GammuRC());
    ASSERT_EQ(link.Error(), ERR_NONE) << m_Phone.Log();

    std::vector<GSM_Error> errors;
    for (int location = 1; location <= 3; ++location) {
        GSM_Error error = ERR_NONE;
        ReadToDo(link.State(), location, error);
        errors.push_back(error);
    }
    EXPECT_EQ(errors, (std::vector<GSM_Error>{ERR_NONE, ERR_PHONE_INTERNAL, ERR_NONE}));
}
