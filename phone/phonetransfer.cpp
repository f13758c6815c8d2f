#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "calendar/entryindex.h"
#include "calendar/icalmapping.h"
#include "calendar/progress.h"
#include "phone/gammuapi.h"
#include "phone/phonewrite.h"
#include "settings/syncinfo.h"
#include "view/commandids.h"
#include "view/meriloview.h"

namespace {
// Finds for an entry to delete the first record of the phone's list that
// matches it, as FindCalendarEntry/FindToDoEntry match, skipping records
// already deleted; through the index instead of a walk of the whole list.
template <class Entry> class CUndeletedFinder {
public:
    using List = std::list<std::unique_ptr<Entry>>;
    explicit CUndeletedFinder(const List& phoneList) : m_Index(phoneList) {}

    const Entry* Find(const Entry& entry, bool bLocation)
    {
        m_Found = m_Index.FindFirst(
            entry, [&entry, bLocation](const Entry& candidate) { return candidate.Compare(entry, bLocation); });
        return m_Found == Index::kNone ? nullptr : m_Index.At(m_Found)->get();
    }
    // The record found last is deleted on the phone: it matches no more.
    void MarkDeleted() { m_Index.Remove(m_Found); }

private:
    using Index = CEntryIndex<Entry, const List>;
    Index m_Index;
    std::uint32_t m_Found = Index::kNone;
};
} // namespace

bool CMeriloView::CheckConnection()
{
    if (m_pStateMachine != nullptr)
        return true;
    AddStatusLine("keine Verbindung zum Telefon");
    return false;
}

GSM_Error CCalendar::ReadFromPhone(GSM_StateMachine* s)
{
    return ReadFromPhone(s, DefaultGammuApi());
}

namespace {
// Locations read one by one stop here at the latest: past the used count
// plus this many, or the phone's own capacity when it is smaller.
constexpr int kLocationSpare = 1000;

bool IsNotSupported(GSM_Error error)
{
    return error == ERR_NOTSUPPORTED || error == ERR_NOTIMPLEMENTED;
}

// Reads every entry of one kind. `getNext` and `getAt` call Gammu on the
// working structure; `take` appends it. A phone without GetNext is read by
// location from 1 upwards. A single read that fails is named by its location
// and the read goes on.
template <class Entry, class GetNext, class GetAt, class Take>
GSM_Error ReadEntries(int iUsed, int iFree, Entry& work, GetNext getNext, GetAt getAt, Take take,
                      std::vector<int>& unreadable, bool& bUnplaced)
{
    GSM_Error firstFailure = ERR_NONE;
    std::set<int> seen;
    gboolean start = TRUE;
    bool bByLocation = false;
    for (int i = 0; i < iUsed; ++i) {
        PumpMessages();
        // Drivers find the next entry from the location of the previous one,
        // so the clearing keeps it.
        const int iPrevious = work.Location;
        std::memset(&work, 0, sizeof(Entry));
        work.Location = iPrevious;
        const GSM_Error error = getNext(&work, start);
        start = FALSE;
        ProgressCount(i + 1, iUsed);
        if (i == 0 && IsNotSupported(error)) {
            bByLocation = true;
            break;
        }
        if (error == ERR_NONE) {
            // A driver that starts over would hand out entries twice.
            if (!seen.insert(work.Location).second) {
                bUnplaced = true;
                if (firstFailure == ERR_NONE)
                    firstFailure = ERR_EMPTY;
                break;
            }
            take(work);
            continue;
        }
        if (firstFailure == ERR_NONE)
            firstFailure = error;
        if (work.Location > 0 && work.Location != iPrevious && seen.insert(work.Location).second)
            unreadable.push_back(work.Location);
        else
            bUnplaced = true;
    }
    if (!bByLocation)
        return firstFailure;

    int iFound = 0;
    const int iLast = iUsed + (iFree > 0 ? std::min(iFree, kLocationSpare) : kLocationSpare);
    for (int iLocation = 1; iFound + int(unreadable.size()) < iUsed && iLocation <= iLast; ++iLocation) {
        PumpMessages();
        std::memset(&work, 0, sizeof(Entry));
        work.Location = iLocation;
        const GSM_Error error = getAt(&work);
        if (error == ERR_NONE) {
            work.Location = iLocation;
            take(work);
            ++iFound;
        } else if (error != ERR_EMPTY && error != ERR_INVALIDLOCATION) {
            unreadable.push_back(iLocation);
            if (firstFailure == ERR_NONE)
                firstFailure = error;
        }
        ProgressCount(iFound + int(unreadable.size()), iUsed);
    }
    // Entries the status counts but no location answered for.
    if (iFound + int(unreadable.size()) < iUsed) {
        bUnplaced = true;
        if (firstFailure == ERR_NONE)
            firstFailure = ERR_EMPTY;
    }
    return firstFailure;
}
} // namespace

GSM_Error CCalendar::ReadFromPhone(GSM_StateMachine* s, CGammuApi& gammu)
{
    m_PhoneGaps = SPhoneGaps{};
    if (s == nullptr)
        return ERR_DEVICEOPENERROR;

    // Gammu's entries are about 130 KB each: working storage lives on the heap.
    auto iCalStatus = std::make_unique<GSM_CalendarStatus>();
    GSM_Error error = gammu.GetCalendarStatus(s, iCalStatus.get());
    if (error != ERR_NONE) {
        m_PhoneGaps.bStatusFailed = true;
        return error;
    }

    // A single read that fails leaves the calendar incomplete; the caller must
    // not take the missing entries as deleted on the phone.
    auto CalendarEntry = std::make_unique<GSM_CalendarEntry>();
    CalendarEntry->Location = 0;
    GSM_Error firstFailure = ReadEntries(
        iCalStatus->Used, iCalStatus->Free, *CalendarEntry,
        [&](GSM_CalendarEntry* e, gboolean start) { return gammu.GetNextCalendar(s, e, start); },
        [&](GSM_CalendarEntry* e) { return gammu.GetCalendar(s, e); },
        [&](const GSM_CalendarEntry& e) {
            auto record = std::make_unique<CCalendarEntry>(e);
            SetTimeZone(*record);
            AppendCalendarEntry(std::move(record));
        },
        m_PhoneGaps.calendar, m_PhoneGaps.bUnplaced);
    CalendarEntry.reset();

    auto iToDoStatus = std::make_unique<GSM_ToDoStatus>();
    error = gammu.GetToDoStatus(s, iToDoStatus.get());
    if (error != ERR_NONE) {
        m_PhoneGaps.bStatusFailed = true;
        return error;
    }

    auto ToDoEntry = std::make_unique<GSM_ToDoEntry>();
    ToDoEntry->Location = 0;
    error = ReadEntries(
        iToDoStatus->Used, iToDoStatus->Free, *ToDoEntry,
        [&](GSM_ToDoEntry* e, gboolean start) { return gammu.GetNextToDo(s, e, start); },
        [&](GSM_ToDoEntry* e) { return gammu.GetToDo(s, e); },
        [&](GSM_ToDoEntry& e) {
            // The completion flag is a number; some drivers (the dummy one
            // among them) hand it out with an undefined date, and the date
            // would take part in every comparison.
            const int iSubEntries = std::clamp(e.EntriesNum, 0, GSM_TODO_ENTRIES);
            for (int j = 0; j < iSubEntries; ++j)
                if (e.Entries[j].EntryType == TODO_COMPLETED)
                    std::memset(&e.Entries[j].Date, 0, sizeof(GSM_DateTime));
            AppendToDoEntry(std::make_unique<CToDoEntry>(e));
        },
        m_PhoneGaps.todo, m_PhoneGaps.bUnplaced);
    return firstFailure != ERR_NONE ? firstFailure : error;
}

bool IsEntryRefusal(GSM_Error error)
{
    switch (error) {
    case ERR_MOREMEMORY:
    case ERR_INVALIDDATA:
    case ERR_UNKNOWN:
    case ERR_UNKNOWNRESPONSE:
    case ERR_BUG:
    case ERR_WRONGCRC:
    case ERR_INVALIDLOCATION:
    case ERR_EMPTY:
    case ERR_MEMORY:
        return true;
    default:
        return false;
    }
}

namespace {
bool IsTextSub(const GSM_CalendarEntry&, int type)
{
    return type == CAL_TEXT || type == CAL_DESCRIPTION || type == CAL_LOCATION || type == CAL_PHONE;
}
bool IsTextSub(const GSM_ToDoEntry&, int type)
{
    return type == TODO_TEXT || type == TODO_DESCRIPTION || type == TODO_LOCATION || type == TODO_PHONE;
}

template <class Entry> void CutEntryTexts(Entry& entry, int iChars)
{
    const int iSubs = std::clamp(entry.EntriesNum, 0, int(std::size(entry.Entries)));
    for (int i = 0; i < iSubs; ++i) {
        auto& sub = entry.Entries[i];
        if (!IsTextSub(entry, sub.EntryType))
            continue;
        const std::size_t units = sizeof(sub.Text) / 2;
        std::size_t n = 0;
        while (n < units && (sub.Text[2 * n] != 0 || sub.Text[2 * n + 1] != 0))
            ++n;
        if (n <= std::size_t(iChars))
            continue;
        std::size_t cut = std::size_t(std::max(iChars, 0));
        // Gammu's text is UTF-16 big-endian; a high surrogate alone is no text.
        if (cut > 0) {
            const unsigned unit = (unsigned(sub.Text[2 * (cut - 1)]) << 8) | sub.Text[2 * (cut - 1) + 1];
            if (unit >= 0xD800 && unit <= 0xDBFF)
                --cut;
        }
        std::memset(sub.Text + 2 * cut, 0, sizeof(sub.Text) - 2 * cut);
    }
}

GSM_Error AddOne(CGammuApi& gammu, GSM_StateMachine* s, GSM_CalendarEntry* e)
{
    return gammu.AddCalendar(s, e);
}
GSM_Error AddOne(CGammuApi& gammu, GSM_StateMachine* s, GSM_ToDoEntry* e)
{
    return gammu.AddToDo(s, e);
}
GSM_Error DeleteOne(CGammuApi& gammu, GSM_StateMachine* s, GSM_CalendarEntry* e)
{
    return gammu.DeleteCalendar(s, e);
}
GSM_Error DeleteOne(CGammuApi& gammu, GSM_StateMachine* s, GSM_ToDoEntry* e)
{
    return gammu.DeleteToDo(s, e);
}

// Adds one record; a refused one is tried again with its texts cut, after
// what the refused add left at a fresh location is removed.
template <class Record, class Entry>
SPhoneAdd AddRecord(CGammuApi& gammu, GSM_StateMachine* s, const Record& record, Entry& work, bool bRetry,
                    std::set<int>* pOccupied)
{
    SPhoneAdd result;
    for (int attempt = 0;; ++attempt) {
        record.GetEntry(work);
        // A location from a file's numbering would only mislead the driver.
        work.Location = 0;
        if (attempt > 0)
            CutEntryTexts(work, kCutLengths[attempt - 1]);
        result.fit = FitTextsToEncoder(work);
        result.error = AddOne(gammu, s, &work);
        result.iLocation = work.Location;
        result.iCutTo = attempt > 0 ? kCutLengths[attempt - 1] : 0;
        if (result.error == ERR_NONE || !bRetry || !IsEntryRefusal(result.error))
            return result;
        // Some drivers (the dummy one) leave an empty entry behind that every
        // later read fails on.
        if (pOccupied != nullptr && work.Location > 0 && !pOccupied->contains(work.Location)) {
            const int iLeft = work.Location;
            std::memset(&work, 0, sizeof(Entry));
            work.Location = iLeft;
            DeleteOne(gammu, s, &work);
        }
        if (attempt == int(std::size(kCutLengths)))
            return result;
    }
}
} // namespace

void CutTexts(GSM_CalendarEntry& entry, int iChars)
{
    CutEntryTexts(entry, iChars);
}

void CutTexts(GSM_ToDoEntry& entry, int iChars)
{
    CutEntryTexts(entry, iChars);
}

bool CMeriloView::WriteToPhone(CCalendar& calendar, IPhoneChangeObserver* pObserver,
                               const SPhoneLocations* pOccupied)
{
    // Callers test the connection first; a null handle must not reach Gammu.
    if (!CheckConnection())
        return false;
    const int total = static_cast<int>(calendar.GetCalendarCount() + calendar.GetToDoCount());
    int done = 0;

    // Locations taken by entries added in this run count as well.
    SPhoneLocations occupied;
    if (pOccupied != nullptr)
        occupied = *pOccupied;
    bool bAll = true;
    // False when the phone failed as a whole and nothing more can be sent.
    auto Send = [&](const auto& list, auto& work, bool bToDo) {
        std::size_t index = 0;
        for (const auto& record : list) {
            if (StopRequested())
                return false;
            SendMessage(WM_PROGRESS_DOT);
            if (pObserver != nullptr)
                pObserver->BeforeAdd(bToDo, index);
            std::set<int>& taken = bToDo ? occupied.todo : occupied.calendar;
            const SPhoneAdd result = AddRecord(Gammu(), m_pStateMachine, *record, work, pObserver != nullptr,
                                               pOccupied != nullptr ? &taken : nullptr);
            if (result.error == ERR_NONE && result.iLocation > 0)
                taken.insert(result.iLocation);
            if (pObserver != nullptr)
                pObserver->AfterAdd(bToDo, index, result);
            ++index;
            OnProgressCount(++done, total);
            std::string text;
            if (result.error == ERR_NONE) {
                ++m_iPhoneAdded;
                if (result.iCutTo > 0) {
                    record->GetText(text);
                    AddStatusLine("Das Telefon nimmt den Eintrag \"" + text + "\" nur mit auf " +
                                  std::to_string(result.iCutTo) +
                                  " Zeichen gekürzten Texten an; der Kalender behält den vollen Text.");
                } else if (result.fit.Changed()) {
                    record->GetText(text);
                    AddStatusLine(EncoderFitLine(text, result.fit));
                }
                continue;
            }
            ReportGammuError(result.error);
            bAll = false;
            if (pObserver == nullptr || !IsEntryRefusal(result.error))
                return false;
            record->GetText(text);
            AddStatusLine("Das Telefon hat den Eintrag \"" + text + "\" abgelehnt.");
        }
        return true;
    };

    auto CalendarEntry = std::make_unique<GSM_CalendarEntry>();
    if (!Send(calendar.CalendarEntries(), *CalendarEntry, false))
        return false;
    CalendarEntry.reset();
    auto ToDoEntry = std::make_unique<GSM_ToDoEntry>();
    if (!Send(calendar.ToDoEntries(), *ToDoEntry, true))
        return false;
    return bAll;
}

bool CMeriloView::DeleteFromPhone(CCalendar& toDelete, CCalendar& phone, bool bLocation,
                                  IPhoneChangeObserver* pObserver)
{
    if (!CheckConnection())
        return false;

    CSyncInfo info(Profile());
    info.Load();
    if (info.GetDebug() && (toDelete.GetCalendarCount() > 0 || toDelete.GetToDoCount() > 0)) {
        AddStatusLine("Im Telefon zu löschende Kalender:", true);
        DumpCalendarEntries(toDelete);
    }

    // The walks go over the lists themselves, never the calendars' cursors:
    // toDelete and phone may be one calendar. A phone entry deleted once is
    // not matched again, so two equal entries to delete take two phone
    // entries instead of deleting one location twice.
    const int total = static_cast<int>(toDelete.GetCalendarCount() + toDelete.GetToDoCount());
    int done = 0;
    auto Delete = [&](const auto& list, auto& finder, auto& work, bool bToDo) {
        std::size_t index = 0;
        for (const auto& record : list) {
            const std::size_t i = index++;
            if (StopRequested())
                return false;
            SendMessage(WM_PROGRESS_DOT);
            OnProgressCount(++done, total);
            const auto* match = finder.Find(*record, bLocation);
            if (match == nullptr)
                continue;
            // An entry the phone could not be read at has no place to delete.
            if (match->GetLocation() < 0) {
                finder.MarkDeleted();
                continue;
            }
            match->GetEntry(work);
            if (pObserver != nullptr)
                pObserver->BeforeDelete(bToDo, i);
            const GSM_Error error = DeleteOne(Gammu(), m_pStateMachine, &work);
            if (pObserver != nullptr)
                pObserver->AfterDelete(bToDo, i, error);
            if (error != ERR_NONE) {
                ReportGammuError(error);
                return false;
            }
            finder.MarkDeleted();
            ++m_iPhoneDeleted;
        }
        return true;
    };

    CUndeletedFinder<CCalendarEntry> calendarFinder(phone.CalendarEntries());
    auto CalendarEntry = std::make_unique<GSM_CalendarEntry>();
    if (!Delete(toDelete.CalendarEntries(), calendarFinder, *CalendarEntry, false))
        return false;
    CalendarEntry.reset();
    CUndeletedFinder<CToDoEntry> toDoFinder(phone.ToDoEntries());
    auto ToDoEntry = std::make_unique<GSM_ToDoEntry>();
    return Delete(toDelete.ToDoEntries(), toDoFinder, *ToDoEntry, true);
}

void CMeriloView::DumpCalendarEntries(CCalendar& calendar)
{
    AddStatusLine("Kalender-Einträge:");
    if (calendar.GetCalendarCount() == 0)
        AddStatusLine("keine");
    for (const auto& record : calendar.CalendarEntries()) {
        std::string text;
        record->GetText(text);
        if (IsSingleOccurrenceOnPhone(record->GetSourceBlock()))
            text += " (Wiederholung, die das Telefon nicht fassen kann: nur der nächste Termin)";
        AddStatusLine(text);
    }
    AddStatusLine("");
}

void CMeriloView::DumpToDoEntries(CCalendar& calendar)
{
    AddStatusLine("ToDo-Einträge:");
    if (calendar.GetToDoCount() == 0)
        AddStatusLine("keine");
    for (const auto& record : calendar.ToDoEntries()) {
        std::string text;
        record->GetText(text);
        AddStatusLine(text);
    }
    AddStatusLine("");
}
