#include "model/calendar.h"
#include "base/clock.h"

#include <cstdint>
#include <iterator>

#include "model/entryindex.h"

#include "base/progresssink.h"
#include "base/syncinfo.h"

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
    m_CalendarNext = m_CalendarCurrent = m_CalendarList.end();
    m_ToDoNext = m_ToDoCurrent = m_ToDoList.end();
    m_UnreadParts.clear();
    m_bVCalendar10 = false;
}

void CCalendar::MoveKindTo(bool bToDo, CCalendar* target)
{
    if (bToDo) {
        if (target != nullptr)
            target->m_ToDoList.splice(target->m_ToDoList.end(), m_ToDoList);
        m_ToDoList.clear();
        m_ToDoNext = m_ToDoCurrent = m_ToDoList.end();
    } else {
        if (target != nullptr)
            target->m_CalendarList.splice(target->m_CalendarList.end(), m_CalendarList);
        m_CalendarList.clear();
        m_CalendarNext = m_CalendarCurrent = m_CalendarList.end();
    }
}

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
        int i = entry.FindSubEntry(type);
        if (i != -1)
            entry.SetSubEntryTimezone(i, 7200);
    }
}

namespace
{

// One list of a calendar with its cursor, so that both record kinds share the
// set operations.
template <class Entry> struct ListRef {
    std::list<std::unique_ptr<Entry>>& list;
    typename std::list<std::unique_ptr<Entry>>::iterator& next;
    typename std::list<std::unique_ptr<Entry>>::iterator& current;

    // Leaves the cursor where a search from the head would leave it.
    void AfterSearch(std::uint32_t found, const CEntryIndex<Entry>& index)
    {
        if (found != CEntryIndex<Entry>::kNone) {
            current = index.At(found);
            next = std::next(current);
        } else {
            if (!list.empty())
                current = std::prev(list.end());
            next = list.end();
        }
    }
};

// Today's date for the past test, read once per operation.
GSM_DateTime Today()
{
    return Clock::Today();
}

template <class Entry> bool IsPast(const Entry&, const GSM_DateTime&)
{
    return false;
}

template <> bool IsPast<CCalendarEntry>(const CCalendarEntry& entry, const GSM_DateTime& today)
{
    return entry.IsFromThePast(today);
}

template <class Entry> void Append(ListRef<Entry> to, const Entry& entry)
{
    to.list.push_back(std::make_unique<Entry>(entry));
}

template <class Entry>
void CollectMissingIn(ListRef<Entry> source, ListRef<Entry> reference, ListRef<Entry> target,
                      bool bTargetIsReference)
{
    CEntryIndex<Entry> index(reference.list);
    const GSM_DateTime today = Today();
    for (source.next = source.list.begin(); source.next != source.list.end();) {
        source.current = source.next++;
        const Entry& entry = **source.current;
        PumpMessages();
        ProgressTick();
        const std::uint32_t found = index.Find(entry);
        reference.AfterSearch(found, index);
        if (found == CEntryIndex<Entry>::kNone && !IsPast(entry, today)) {
            Append(target, entry);
            if (bTargetIsReference)
                index.Add(std::prev(target.list.end()));
        }
    }
}

template <class Entry> void AppendAll(ListRef<Entry> source, ListRef<Entry> to)
{
    const GSM_DateTime today = Today();
    for (source.next = source.list.begin(); source.next != source.list.end();) {
        source.current = source.next++;
        const Entry& entry = **source.current;
        PumpMessages();
        if (!IsPast(entry, today))
            Append(to, entry);
    }
}

template <class Entry> void RemoveMatchingIn(ListRef<Entry> source, ListRef<Entry> from)
{
    CEntryIndex<Entry> index(from.list);
    for (source.next = source.list.begin(); source.next != source.list.end();) {
        source.current = source.next++;
        const Entry& entry = **source.current;
        PumpMessages();
        const std::uint32_t found = index.Find(entry);
        from.AfterSearch(found, index);
        if (found != CEntryIndex<Entry>::kNone) {
            index.Remove(found);
            from.list.erase(from.current);
            from.current = from.list.end();
        }
    }
}

// Each record of `from` that has a partner in `present` is erased from `from`;
// `paired` asks for equality both ways and uses each partner once.
template <class Entry> void RemoveWithPartner(ListRef<Entry> from, ListRef<Entry> present, bool paired, bool keep)
{
    CEntryIndex<Entry> index(present.list);
    for (auto it = from.list.begin(); it != from.list.end();) {
        const Entry& entry = **it;
        PumpMessages();
        const std::uint32_t found =
            paired ? index.FindWhere(entry, [&entry](const Entry& other) { return other.Compare(entry, false); })
                   : index.Find(entry);
        if (found != CEntryIndex<Entry>::kNone && paired)
            index.Remove(found);
        if ((found != CEntryIndex<Entry>::kNone) != keep)
            it = from.list.erase(it);
        else
            ++it;
    }
    from.next = from.current = from.list.end();
}

} // namespace

CCalendar* CCalendar::SnapshotIfChanged(CCalendar& source, const CCalendar* pChanged,
                                        std::unique_ptr<CCalendar>& snapshot)
{
    if (&source != this && &source != pChanged)
        return &source;
    // A calendar that the operation changes cannot also be walked as its
    // source; work from a copy of it as it was.
    snapshot = std::make_unique<CCalendar>(*m_pProfile);
    for (const auto& entry : source.m_CalendarList)
        snapshot->AddCalendarEntry(*entry);
    for (const auto& entry : source.m_ToDoList)
        snapshot->AddToDoEntry(*entry);
    return snapshot.get();
}

bool CCalendar::ReplaceCalendarEntry(const std::function<bool(const CCalendarEntry&)>& match,
                                     const CCalendarEntry& with)
{
    for (auto& pEntry : m_CalendarList)
        if (match(*pEntry)) {
            pEntry = std::make_unique<CCalendarEntry>(with);
            return true;
        }
    return false;
}

bool CCalendar::ReplaceToDoEntry(const std::function<bool(const CToDoEntry&)>& match, const CToDoEntry& with)
{
    for (auto& pEntry : m_ToDoList)
        if (match(*pEntry)) {
            pEntry = std::make_unique<CToDoEntry>(with);
            return true;
        }
    return false;
}

void CCalendar::CollectMissing(CCalendar& source, CCalendar& target)
{
    CSyncInfo info(*m_pProfile);
    info.Load();
    CollectMissing(source, target, info.GetSyncCalendar() != 0, info.GetSyncToDoTo() != 0);
}

void CCalendar::CollectMissing(CCalendar& source, CCalendar& target, bool bCalendar, bool bToDo)
{
    std::unique_ptr<CCalendar> snapshot;
    CCalendar& from = *SnapshotIfChanged(source, &target, snapshot);
    const bool bTargetIsThis = &target == this;
    if (bCalendar)
        CollectMissingIn<CCalendarEntry>(
            {from.m_CalendarList, from.m_CalendarNext, from.m_CalendarCurrent},
            {m_CalendarList, m_CalendarNext, m_CalendarCurrent},
            {target.m_CalendarList, target.m_CalendarNext, target.m_CalendarCurrent}, bTargetIsThis);
    if (bToDo)
        CollectMissingIn<CToDoEntry>(
            {from.m_ToDoList, from.m_ToDoNext, from.m_ToDoCurrent}, {m_ToDoList, m_ToDoNext, m_ToDoCurrent},
            {target.m_ToDoList, target.m_ToDoNext, target.m_ToDoCurrent}, bTargetIsThis);
}

void CCalendar::AppendFrom(CCalendar& source)
{
    CSyncInfo info(*m_pProfile);
    info.Load();
    if (&source != this)
        m_UnreadParts.insert(m_UnreadParts.end(), source.m_UnreadParts.begin(), source.m_UnreadParts.end());
    m_bVCalendar10 = m_bVCalendar10 || source.m_bVCalendar10;
    std::unique_ptr<CCalendar> snapshot;
    CCalendar& from = *SnapshotIfChanged(source, this, snapshot);
    if (info.GetSyncCalendar())
        AppendAll<CCalendarEntry>({from.m_CalendarList, from.m_CalendarNext, from.m_CalendarCurrent},
                                  {m_CalendarList, m_CalendarNext, m_CalendarCurrent});
    if (info.GetSyncToDoTo())
        AppendAll<CToDoEntry>({from.m_ToDoList, from.m_ToDoNext, from.m_ToDoCurrent},
                              {m_ToDoList, m_ToDoNext, m_ToDoCurrent});
}

void CCalendar::RemoveMatching(CCalendar& source)
{
    CSyncInfo info(*m_pProfile);
    info.Load();
    std::unique_ptr<CCalendar> snapshot;
    CCalendar& from = *SnapshotIfChanged(source, this, snapshot);
    if (info.GetSyncCalendar())
        RemoveMatchingIn<CCalendarEntry>({from.m_CalendarList, from.m_CalendarNext, from.m_CalendarCurrent},
                                         {m_CalendarList, m_CalendarNext, m_CalendarCurrent});
    if (info.GetSyncToDoTo())
        RemoveMatchingIn<CToDoEntry>({from.m_ToDoList, from.m_ToDoNext, from.m_ToDoCurrent},
                                     {m_ToDoList, m_ToDoNext, m_ToDoCurrent});
}

void CCalendar::CollectPast(CCalendar& target)
{
    const GSM_DateTime today = Today();
    for (CCalendarEntry* pEntry = GetFirstCalendarEntry(); pEntry; pEntry = GetNextCalendarEntry()) {
        PumpMessages();
        if (pEntry->IsFromThePast(today))
            target.AddCalendarEntry(*pEntry);
    }
}

void CCalendar::RemovePaired(CCalendar& present)
{
    RemoveWithPartner<CCalendarEntry>({m_CalendarList, m_CalendarNext, m_CalendarCurrent},
                                      {present.m_CalendarList, present.m_CalendarNext, present.m_CalendarCurrent},
                                      true, false);
    RemoveWithPartner<CToDoEntry>({m_ToDoList, m_ToDoNext, m_ToDoCurrent},
                                  {present.m_ToDoList, present.m_ToDoNext, present.m_ToDoCurrent}, true, false);
}

void CCalendar::KeepFoundIn(CCalendar& present)
{
    RemoveWithPartner<CCalendarEntry>({m_CalendarList, m_CalendarNext, m_CalendarCurrent},
                                      {present.m_CalendarList, present.m_CalendarNext, present.m_CalendarCurrent},
                                      false, true);
    RemoveWithPartner<CToDoEntry>({m_ToDoList, m_ToDoNext, m_ToDoCurrent},
                                  {present.m_ToDoList, present.m_ToDoNext, present.m_ToDoCurrent}, false, true);
}

std::vector<std::string> CCalendar::TakeMessages()
{
    std::vector<std::string> messages;
    messages.swap(m_Messages);
    return messages;
}
