#pragma once

#include "base/clock.h"
#include "model/phonetext.h"

#include <gammu.h>

#include <cstddef>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// iCalendar text and Gammu's calendar and to-do structures, both ways. The
// parsing is libical's; libical stays inside icalread.cpp and icalmerge.cpp.
// The work is split by job: icalsplit.cpp (components), icalread.cpp
// (reading), icaltime.cpp (clock times and zones), icalrecur.cpp
// (recurrence), icalwrite.cpp (writing), icalmerge.cpp (a phone's change
// carried into a kept component), sharing icalinternal.h.

// Gammu's name of a note type without its prefix ("MEETING", "BIRTHDAY", ...);
// empty for a value Gammu does not define.
std::string NoteTypeName(int type);

// True when a calendar entry is written with dates only: it starts at midnight,
// ends at midnight or not at all, and is no meeting or call.
bool IsAllDayEntry(const GSM_CalendarEntry& entry);
// A to-do's dates are written date-only when every one of them is at midnight.
bool IsAllDayToDo(const GSM_ToDoEntry& entry);
// The same for an entry read from a file, decided by its block: dates only
// when the file says so (a floating midnight time stays a time). An empty
// block decides by the fields as above.
bool IsAllDayEntry(const GSM_CalendarEntry& entry, const std::string& block);
bool IsAllDayToDo(const GSM_ToDoEntry& entry, const std::string& block);

// Receives the components of an iCalendar text in file order. Blocks are the
// component's lines from BEGIN to END, each ended by CR LF.
class IIcalSink {
public:
    virtual ~IIcalSink() = default;
    virtual void OnEvent(GSM_CalendarEntry& entry, std::string block) = 0;
    virtual void OnToDo(GSM_ToDoEntry& entry, std::string block) = 0;
    // A calendar property (one logical line with its CR LF) or a component
    // other than VEVENT and VTODO (VTIMEZONE, ...).
    virtual void OnOther(std::string text) = 0;
    // A VEVENT or VTODO that cannot be mapped (no start, broken, nested too deep).
    virtual void OnSkipped(std::string block) = 0;
    // A series Gammu's fields cannot hold, as one occurrence of those within
    // the days asked for: the first one comes with `bFirst`, the others right
    // after it. By default the first alone, as an event.
    virtual void OnOccurrence(GSM_CalendarEntry& entry, const std::string& block, bool bFirst)
    {
        if (bFirst)
            OnEvent(entry, block);
    }
};

struct IcalReadResult {
    // False when the text is cut short: a component or the calendar without its END.
    bool bComplete = true;
    // False when the text holds no iCalendar component at all (and is not blank).
    bool bCalendar = true;
    int iSkipped = 0;
    // Recurring events whose rule Gammu's fields cannot hold: the phone gets
    // their occurrences ahead as single entries.
    int iSingleOccurrence = 0;
    // The text says VERSION:1.0: its blocks are read as vCalendar 1.0.
    bool bVCalendar10 = false;
};

// Splits the text into components and maps every VEVENT and VTODO. Times with
// a time zone (UTC or TZID, from the text's VTIMEZONEs or the system's zone
// data) become the computer's local clock time; floating times stay as written.
IcalReadResult ReadIcalText(const std::string& text, IIcalSink& sink);
// The same with the clock fixed: `now` decides which occurrence of a rule
// Gammu cannot hold goes to the phone.
IcalReadResult ReadIcalText(const std::string& text, IIcalSink& sink, std::time_t now);
// A series Gammu's fields cannot hold as its occurrences of the next
// `occurrenceDays` days from `now` on (at least the next one, at most
// kMaxOneOffsPerSeries), each through IIcalSink::OnOccurrence.
IcalReadResult ReadIcalText(const std::string& text, IIcalSink& sink, std::time_t now, int occurrenceDays);
inline constexpr int kMaxOneOffsPerSeries = 60;

// For an entry with repeat fields (bRepeats): true when the start of its last
// occurrence lies before today, as Gammu's past test sees a single entry.
// Unbounded rules never end; the walk through a rule is bounded.
bool IsRepeatOver(const GSM_CalendarEntry& entry, std::time_t now, bool& bRepeats);

// Whether a recurring event's block has a rule that reaches the phone only as
// one occurrence (for the debug listing).
bool IsSingleOccurrenceOnPhone(const std::string& block);

// Builds blocks for entries that came from a phone or from memory: floating
// local times (dates only for all-day entries), escaped and folded UTF-8 text,
// a UID derived from the content that is not among Used() yet.
class CIcalEncoder {
public:
    // `now` stamps the blocks (DTSTAMP) of entries without a modification time.
    explicit CIcalEncoder(std::time_t now = Clock::Now()) : m_Now(now) {}
    // UIDs that written blocks already carry (read from a file).
    void AddUsedUid(const std::string& uid) { m_Used.insert(uid); }
    void AddUsedUidOf(const std::string& block);
    std::string EncodeEvent(const GSM_CalendarEntry& entry);
    std::string EncodeToDo(const GSM_ToDoEntry& entry);

private:
    std::string Finish(const char* kind, std::string body, const GSM_DateTime* modified);

    std::time_t m_Now;
    std::unordered_set<std::string> m_Used;
    std::unordered_map<std::string, int> m_NextNumber; // per UID taken: the next number to try
};

// Line ends of a block made CR LF; the block ends with CR LF.
std::string NormalizeLineEnds(const std::string& block);

// The VEVENTs and VTODOs of an iCalendar text grouped by UID, and its
// VTIMEZONEs by TZID, each in libical's normalised form (for CalDAV, whose
// resources hold the entries of one UID).
struct IcalByUid {
    std::map<std::string, std::string> byUid;
    std::vector<std::string> order; // UIDs as they came
    std::map<std::string, std::string> zones;
    // Entries without UID, under a key made from their text; one is given
    // that key as UID when it goes to the server as a new resource.
    std::set<std::string> keyed;
};
// False when libical cannot read the text.
bool CollectByUid(const std::string& text, IcalByUid& out);
// The component text with its UID set to `uid`; unchanged when libical
// cannot read it.
std::string WithUid(const std::string& component, const std::string& uid);
