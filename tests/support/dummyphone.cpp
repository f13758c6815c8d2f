/*
 * Fills and reads a phone simulated by Gammu's dummy driver, working in a temporary folder. The
 * constructor writes a gammurc for that folder but opens nothing; the first call that needs the
 * phone goes through Open, and later calls share the connection in m_pState until Close. Reads of
 * calendar and to-dos both run through the ReadAll template. The free functions build entries: a
 * Make function zeroes an entry, then the AddDateSub and AddTextSub overloads append to it.
 */
#include "tests/support/dummyphone.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

CDummyPhone::CDummyPhone()
{
    fs::create_directories(m_Dir.Path() / "phone");
    m_GammuRC = (m_Dir.Path() / "gammurc").string();
    std::ofstream out(m_GammuRC);
    out << "[gammu]\ndevice = " << (m_Dir.Path() / "phone").string()
        << "\nmodel = dummy\nconnection = none\n";
}

// Close runs before the members are destroyed, so the connection ends while m_Dir still exists.
CDummyPhone::~CDummyPhone()
{
    Close();
}

// Returns the shared connection, opening it on first use. Failure to configure or connect throws.
GSM_StateMachine* CDummyPhone::Open()
{
    if (m_pState != nullptr)
        return m_pState;
    GSM_StateMachine* s = GSM_AllocStateMachine();
    INI_Section* cfg = nullptr;
    if (GSM_FindGammuRC(&cfg, m_GammuRC.c_str()) != ERR_NONE ||
        GSM_ReadConfig(cfg, GSM_GetConfig(s, 0), 0) != ERR_NONE) {
        GSM_FreeStateMachine(s);
        throw std::runtime_error("dummy phone configuration");
    }
    INI_Free(cfg);
    // The one configuration was read into slot 0, so the count is 1.
    GSM_SetConfigNum(s, 1);
    if (GSM_InitConnection(s, 1) != ERR_NONE) {
        GSM_FreeStateMachine(s);
        throw std::runtime_error("dummy phone connection");
    }
    // Stored only after the connection stands: a failed attempt leaves m_pState null, and the next
    // call tries again from the start.
    m_pState = s;
    return s;
}

void CDummyPhone::Close()
{
    if (m_pState != nullptr) {
        GSM_TerminateConnection(m_pState);
        GSM_FreeStateMachine(m_pState);
        m_pState = nullptr;
    }
}

// Gammu takes a non-const entry and reports the chosen location in it, so a copy is passed and the
// caller's entry stays unchanged.
int CDummyPhone::AddCalendar(const GSM_CalendarEntry& entry)
{
    auto copy = std::make_unique<GSM_CalendarEntry>(entry);
    if (GSM_AddCalendar(Open(), copy.get()) != ERR_NONE)
        throw std::runtime_error("dummy phone refused a calendar entry");
    return copy->Location;
}

int CDummyPhone::AddToDo(const GSM_ToDoEntry& entry)
{
    auto copy = std::make_unique<GSM_ToDoEntry>(entry);
    if (GSM_AddToDo(Open(), copy.get()) != ERR_NONE)
        throw std::runtime_error("dummy phone refused a to-do entry");
    return copy->Location;
}

bool CDummyPhone::SetCalendar(const GSM_CalendarEntry& entry)
{
    auto copy = std::make_unique<GSM_CalendarEntry>(entry);
    return GSM_SetCalendar(Open(), copy.get()) == ERR_NONE;
}

// Only Location is filled in. Unlike the Add calls, an error from Gammu gives false here, though
// Open can still throw.
bool CDummyPhone::DeleteCalendar(int location)
{
    auto entry = std::make_unique<GSM_CalendarEntry>();
    std::memset(entry.get(), 0, sizeof(GSM_CalendarEntry));
    entry->Location = location;
    return GSM_DeleteCalendar(Open(), entry.get()) == ERR_NONE;
}

namespace {
// Every entry of one kind; a phone without GetNext is read by location.
template <class Entry, class GetNext, class Get>
std::vector<std::unique_ptr<Entry>> ReadAll(GSM_StateMachine* s, GetNext getNext, Get get)
{
    std::vector<std::unique_ptr<Entry>> result;
    gboolean start = TRUE;
    int location = 0;
    for (;;) {
        auto entry = std::make_unique<Entry>();
        std::memset(entry.get(), 0, sizeof(Entry));
        // The dummy driver finds the next entry from the previous location.
        entry->Location = location;
        const GSM_Error error = getNext(s, entry.get(), start);
        // Only the first call may switch to reading by location; the same error later on is
        // handled like other errors below.
        if (error == ERR_NOTSUPPORTED && start) {
            // Probes locations 1 to 200 and skips those that give an error, so gaps are no problem
            // but higher locations are not seen.
            for (int at = 1; at <= 200; ++at) {
                std::memset(entry.get(), 0, sizeof(Entry));
                entry->Location = at;
                if (get(s, entry.get()) == ERR_NONE) {
                    result.push_back(std::move(entry));
                    // The old entry was moved into the result, so the next memset needs a new one.
                    entry = std::make_unique<Entry>();
                }
            }
            break;
        }
        start = FALSE;
        // An unreadable entry is passed over when the driver moved on.
        if (error != ERR_NONE && entry->Location > location) {
            location = entry->Location;
            continue;
        }
        if (error != ERR_NONE)
            break;
        location = entry->Location;
        result.push_back(std::move(entry));
    }
    return result;
}
} // namespace

std::vector<std::unique_ptr<GSM_CalendarEntry>> CDummyPhone::Calendar()
{
    return ReadAll<GSM_CalendarEntry>(Open(), GSM_GetNextCalendar, GSM_GetCalendar);
}

std::vector<std::unique_ptr<GSM_ToDoEntry>> CDummyPhone::ToDos()
{
    return ReadAll<GSM_ToDoEntry>(Open(), GSM_GetNextToDo, GSM_GetToDo);
}

// The gammurc is read only when a connection is opened, so the current one is closed and the next
// call picks up the new line.
void CDummyPhone::AddGammuLine(const std::string& line)
{
    Close();
    std::ofstream out(m_GammuRC, std::ios::app);
    out << line << "\n";
}

GSM_DateTime MakeDate(int year, int month, int day, int hour, int minute, int second)
{
    GSM_DateTime date;
    std::memset(&date, 0, sizeof(date));
    date.Year = year;
    date.Month = month;
    date.Day = day;
    date.Hour = hour;
    date.Minute = minute;
    date.Second = second;
    return date;
}

// Fills a fixed Gammu text field from UTF-8, cutting text that is too long and zeroing the rest of
// the field.
void SetUnicodeText(unsigned char* field, std::size_t fieldBytes, const std::string& utf8)
{
    std::memset(field, 0, fieldBytes);
    // Gammu's DecodeUTF8 writes two bytes per character plus the terminator.
    std::vector<unsigned char> buffer(utf8.size() * 2 + 2, 0);
    DecodeUTF8(buffer.data(), utf8.c_str(), utf8.size());
    // Keeps the last two bytes free for the terminator: a field of 10 bytes gives a limit of 8, so
    // pairs go to offsets 0, 2, 4 and 6, and bytes 8 and 9 stay zero.
    const std::size_t limit = fieldBytes >= 2 ? fieldBytes - 2 : 0;
    for (std::size_t i = 0; i + 1 < buffer.size() && i < limit; i += 2) {
        if (buffer[i] == 0 && buffer[i + 1] == 0)
            break;
        field[i] = buffer[i];
        field[i + 1] = buffer[i + 1];
    }
}

// The start date lands in Entries[0] and the text in Entries[1], which leaves EntriesNum at 2;
// further sub-entries follow from there.
std::unique_ptr<GSM_CalendarEntry> MakeCalendarEntry(GSM_CalendarNoteType type, const GSM_DateTime& start,
                                                     const std::string& text)
{
    auto entry = std::make_unique<GSM_CalendarEntry>();
    std::memset(entry.get(), 0, sizeof(GSM_CalendarEntry));
    entry->Type = type;
    AddDateSub(*entry, CAL_START_DATETIME, start);
    AddTextSub(*entry, CAL_TEXT, text);
    return entry;
}

// EntriesNum is both the count and the index of the next free slot, so the entry must start out
// zeroed and have a slot left.
void AddDateSub(GSM_CalendarEntry& entry, GSM_CalendarType type, const GSM_DateTime& date)
{
    GSM_SubCalendarEntry& sub = entry.Entries[entry.EntriesNum++];
    sub.EntryType = type;
    sub.Date = date;
}

void AddTextSub(GSM_CalendarEntry& entry, GSM_CalendarType type, const std::string& text)
{
    GSM_SubCalendarEntry& sub = entry.Entries[entry.EntriesNum++];
    sub.EntryType = type;
    SetUnicodeText(sub.Text, sizeof(sub.Text), text);
}

std::unique_ptr<GSM_ToDoEntry> MakeToDoEntry(const std::string& text, GSM_ToDo_Priority priority)
{
    auto entry = std::make_unique<GSM_ToDoEntry>();
    std::memset(entry.get(), 0, sizeof(GSM_ToDoEntry));
    entry->Type = GSM_CAL_MEMO;
    entry->Priority = priority;
    AddTextSub(*entry, TODO_TEXT, text);
    return entry;
}

void AddDateSub(GSM_ToDoEntry& entry, GSM_ToDoType type, const GSM_DateTime& date)
{
    GSM_SubToDoEntry& sub = entry.Entries[entry.EntriesNum++];
    sub.EntryType = type;
    sub.Date = date;
}

void AddTextSub(GSM_ToDoEntry& entry, GSM_ToDoType type, const std::string& text)
{
    GSM_SubToDoEntry& sub = entry.Entries[entry.EntriesNum++];
    sub.EntryType = type;
    SetUnicodeText(sub.Text, sizeof(sub.Text), text);
}
