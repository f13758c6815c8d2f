/*
 * Keeps two owned lists, calendar entries and to-dos, and compares or moves entries between
 * calendars. Each list has one built-in cursor behind its GetFirst and GetNext methods, and the
 * bulk methods walk their source calendar through it. That cursor is shared state: starting a
 * second walk on the same calendar and list, including by a Find call, displaces the first. The
 * methods that compare or copy against another calendar, apart from CollectPast, reload the sync
 * settings and skip a kind of entry that is switched off.
 */
#include "calendar/calendar.h"

#include "settings/syncinfo.h"
#include "view/progress.h"

// The cursors start at end(), so GetNext without a prior GetFirst returns null. Their initialisers
// use the lists, which therefore have to be declared before them in the class.
CCalendar::CCalendar(IProfileStore& profile, const std::string& fileName)
    : m_pProfile(&profile), m_CalendarNext(m_CalendarList.end()), m_CalendarCurrent(m_CalendarList.end()),
      m_ToDoNext(m_ToDoList.end()), m_ToDoCurrent(m_ToDoList.end()), m_FileName(fileName)
{
}

CCalendar::~CCalendar()
{
    DeleteAll();
}

void CCalendar::DeleteAll()
{
    for (auto& entry : m_CalendarList)
        entry.reset();
    for (auto& entry : m_ToDoList)
        entry.reset();
    m_CalendarList.clear();
    m_ToDoList.clear();
    // clear() invalidates iterators to the removed nodes, so the cursors go back to end() before
    // anyone can step them.
    m_CalendarNext = m_CalendarCurrent = m_CalendarList.end();
    m_ToDoNext = m_ToDoCurrent = m_ToDoList.end();
}

// Returns the previous name, so a caller can switch the name for a while and put it back.
std::string CCalendar::SetFileName(const std::string& name)
{
    std::string oldName = m_FileName;
    m_FileName = name;
    return oldName;
}

CCalendarEntry* CCalendar::GetFirstCalendarEntry()
{
    m_CalendarNext = m_CalendarList.begin();
    return GetNextCalendarEntry();
}

CCalendarEntry* CCalendar::GetNextCalendarEntry()
{
    if (m_CalendarNext == m_CalendarList.end())
        return nullptr;
    // The cursor moves on before the entry is handed out. Entries appended while it still points
    // at a node are visited later in the same walk; once it has reached end() they are not.
    m_CalendarCurrent = m_CalendarNext++;
    return m_CalendarCurrent->get();
}

CToDoEntry* CCalendar::GetFirstToDoEntry()
{
    m_ToDoNext = m_ToDoList.begin();
    return GetNextToDoEntry();
}

CToDoEntry* CCalendar::GetNextToDoEntry()
{
    if (m_ToDoNext == m_ToDoList.end())
        return nullptr;
    m_ToDoCurrent = m_ToDoNext++;
    return m_ToDoCurrent->get();
}

// Walks with the shared cursor and leaves it behind the hit, so calling this inside a
// GetFirst/GetNext loop on the same calendar disturbs that loop. The stored entry is the one whose
// Compare is called, the reverse of the bulk methods, where the source entry is.
CCalendarEntry* CCalendar::FindCalendarEntry(const CCalendarEntry& entry, bool bLocation)
{
    for (CCalendarEntry* pEntry = GetFirstCalendarEntry(); pEntry; pEntry = GetNextCalendarEntry())
        if (pEntry->Compare(entry, bLocation))
            return pEntry;
    return nullptr;
}

CToDoEntry* CCalendar::FindToDoEntry(const CToDoEntry& entry, bool bLocation)
{
    for (CToDoEntry* pEntry = GetFirstToDoEntry(); pEntry; pEntry = GetNextToDoEntry())
        if (pEntry->Compare(entry, bLocation))
            return pEntry;
    return nullptr;
}

void CCalendar::AddCalendarEntry(const CCalendarEntry& entry)
{
    m_CalendarList.push_back(std::make_unique<CCalendarEntry>(entry));
}

void CCalendar::AddToDoEntry(const CToDoEntry& entry)
{
    m_ToDoList.push_back(std::make_unique<CToDoEntry>(entry));
}

void CCalendar::AppendCalendarEntry(std::unique_ptr<CCalendarEntry> entry)
{
    // A null element would look like the end of a walk to GetNext and would be dereferenced by the
    // comparing loops, so null is dropped here.
    if (entry)
        m_CalendarList.push_back(std::move(entry));
}

void CCalendar::AppendToDoEntry(std::unique_ptr<CToDoEntry> entry)
{
    if (entry)
        m_ToDoList.push_back(std::move(entry));
}

void CCalendar::SetTimeZone(CCalendarEntry& entry)
{
    for (int type : {CAL_START_DATETIME, CAL_END_DATETIME, CAL_TONE_ALARM_DATETIME, CAL_SILENT_ALARM_DATETIME,
                     CAL_LAST_MODIFIED}) {
        // An entry need not have each of these types; -1 means there is nothing to set for this
        // one.
        int i = entry.FindSubEntry(type);
        if (i != -1)
            entry.SetSubEntryTimezone(i, 7200);
    }
}

// Copies into target what source has and this calendar lacks. With A and B in source and A here,
// target gets B. The search covers this calendar's list and not target, so two equal source
// entries without a counterpart are both copied.
void CCalendar::CollectMissing(CCalendar& source, CCalendar& target)
{
    CSyncInfo info(*m_pProfile);
    info.Load();
    if (info.GetSyncCalendar()) {
        for (CCalendarEntry* pEntry = source.GetFirstCalendarEntry(); pEntry;
             pEntry = source.GetNextCalendarEntry()) {
            PumpMessages();
            ProgressTick();
            bool bFound = false;
            // Iterates the list directly rather than through GetFirst, which leaves this
            // calendar's own cursor alone.
            for (auto& candidate : m_CalendarList)
                if (pEntry->Compare(*candidate, false)) {
                    bFound = true;
                    break;
                }
            // Past entries are left out for the calendar; the to-do loop below has no such filter.
            if (!bFound && !pEntry->IsFromThePast())
                target.AddCalendarEntry(*pEntry);
        }
    }
    if (info.GetSyncToDoTo()) {
        for (CToDoEntry* pEntry = source.GetFirstToDoEntry(); pEntry; pEntry = source.GetNextToDoEntry()) {
            PumpMessages();
            ProgressTick();
            bool bFound = false;
            for (auto& candidate : m_ToDoList)
                if (pEntry->Compare(*candidate, false)) {
                    bFound = true;
                    break;
                }
            if (!bFound)
                target.AddToDoEntry(*pEntry);
        }
    }
}

// Copies without looking for duplicates, so appending the same source twice doubles its entries.
void CCalendar::AppendFrom(CCalendar& source)
{
    CSyncInfo info(*m_pProfile);
    info.Load();
    if (info.GetSyncCalendar()) {
        for (CCalendarEntry* pEntry = source.GetFirstCalendarEntry(); pEntry;
             pEntry = source.GetNextCalendarEntry()) {
            PumpMessages();
            if (!pEntry->IsFromThePast())
                AddCalendarEntry(*pEntry);
        }
    }
    if (info.GetSyncToDoTo()) {
        for (CToDoEntry* pEntry = source.GetFirstToDoEntry(); pEntry; pEntry = source.GetNextToDoEntry()) {
            PumpMessages();
            AddToDoEntry(*pEntry);
        }
    }
}

// Each source entry removes at most one match, the first in list order. Two equal entries here
// thus need two in source to disappear both.
void CCalendar::RemoveMatching(CCalendar& source)
{
    CSyncInfo info(*m_pProfile);
    info.Load();
    if (info.GetSyncCalendar()) {
        for (CCalendarEntry* pEntry = source.GetFirstCalendarEntry(); pEntry;
             pEntry = source.GetNextCalendarEntry()) {
            PumpMessages();
            for (auto it = m_CalendarList.begin(); it != m_CalendarList.end(); ++it)
                if (pEntry->Compare(**it, false)) {
                    m_CalendarList.erase(it);
                    // The erase has invalidated the iterator, so the loop must end before its
                    // increment.
                    break;
                }
        }
    }
    if (info.GetSyncToDoTo()) {
        for (CToDoEntry* pEntry = source.GetFirstToDoEntry(); pEntry; pEntry = source.GetNextToDoEntry()) {
            PumpMessages();
            for (auto it = m_ToDoList.begin(); it != m_ToDoList.end(); ++it)
                if (pEntry->Compare(**it, false)) {
                    m_ToDoList.erase(it);
                    break;
                }
        }
    }
    // Either cursor may have pointed at an erased node.
    m_CalendarNext = m_CalendarCurrent = m_CalendarList.end();
    m_ToDoNext = m_ToDoCurrent = m_ToDoList.end();
}

// Copies past entries and keeps them here as well; the sync settings are not consulted.
void CCalendar::CollectPast(CCalendar& target)
{
    for (CCalendarEntry* pEntry = GetFirstCalendarEntry(); pEntry; pEntry = GetNextCalendarEntry()) {
        PumpMessages();
        if (pEntry->IsFromThePast())
            target.AddCalendarEntry(*pEntry);
    }
}

std::vector<std::string> CCalendar::TakeMessages()
{
    std::vector<std::string> messages;
    // Swapping with an empty vector hands over the messages and clears the member, so a second
    // call returns nothing old.
    messages.swap(m_Messages);
    return messages;
}
