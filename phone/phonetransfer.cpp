#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "calendar/calendar.h"
#include "calendar/entryindex.h"
#include "calendar/icalmapping.h"
#include "calendar/progress.h"
#include "phone/gammuapi.h"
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

GSM_Error CCalendar::ReadFromPhone(GSM_StateMachine* s, CGammuApi& gammu)
{
    if (s == nullptr)
        return ERR_DEVICEOPENERROR;

    // Gammu's entries are about 130 KB each: working storage lives on the heap.
    auto iCalStatus = std::make_unique<GSM_CalendarStatus>();
    GSM_Error error = gammu.GetCalendarStatus(s, iCalStatus.get());
    if (error != ERR_NONE)
        return error;

    // A single read that fails leaves the calendar incomplete; the caller must
    // not take the missing entries as deleted on the phone.
    GSM_Error firstFailure = ERR_NONE;

    auto CalendarEntry = std::make_unique<GSM_CalendarEntry>();
    gboolean start = TRUE;
    for (int i = 0; i < iCalStatus->Used; ++i) {
        PumpMessages();
        // Drivers find the next entry from the location of the previous one,
        // so the clearing keeps it.
        const int iLocation = CalendarEntry->Location;
        std::memset(CalendarEntry.get(), 0, sizeof(GSM_CalendarEntry));
        CalendarEntry->Location = iLocation;
        error = gammu.GetNextCalendar(s, CalendarEntry.get(), start);
        start = FALSE;
        if (error == ERR_NONE) {
            auto record = std::make_unique<CCalendarEntry>(*CalendarEntry);
            SetTimeZone(*record);
            AppendCalendarEntry(std::move(record));
        } else if (firstFailure == ERR_NONE) {
            firstFailure = error;
        }
        ProgressCount(i + 1, iCalStatus->Used);
    }
    CalendarEntry.reset();

    auto iToDoStatus = std::make_unique<GSM_ToDoStatus>();
    error = gammu.GetToDoStatus(s, iToDoStatus.get());
    if (error != ERR_NONE)
        return error;

    auto ToDoEntry = std::make_unique<GSM_ToDoEntry>();
    start = TRUE;
    for (int i = 0; i < iToDoStatus->Used; ++i) {
        // Drivers fill only what an entry has; without clearing, a date of the
        // previous to-do (its completion, say) stays in this one.
        const int iLocation = ToDoEntry->Location;
        std::memset(ToDoEntry.get(), 0, sizeof(GSM_ToDoEntry));
        ToDoEntry->Location = iLocation;
        error = gammu.GetNextToDo(s, ToDoEntry.get(), start);
        start = FALSE;
        if (error == ERR_NONE) {
            PumpMessages();
            // The completion flag is a number; some drivers (the dummy one
            // among them) hand it out with an undefined date, and the date
            // would take part in every comparison.
            const int iSubEntries = std::clamp(ToDoEntry->EntriesNum, 0, GSM_TODO_ENTRIES);
            for (int j = 0; j < iSubEntries; ++j)
                if (ToDoEntry->Entries[j].EntryType == TODO_COMPLETED)
                    std::memset(&ToDoEntry->Entries[j].Date, 0, sizeof(GSM_DateTime));
            AppendToDoEntry(std::make_unique<CToDoEntry>(*ToDoEntry));
        } else if (firstFailure == ERR_NONE) {
            firstFailure = error;
        }
        ProgressCount(i + 1, iToDoStatus->Used);
    }
    return firstFailure;
}

bool CMeriloView::WriteToPhone(CCalendar& calendar)
{
    // Callers test the connection first; a null handle must not reach Gammu.
    if (!CheckConnection())
        return false;
    const int total = static_cast<int>(calendar.GetCalendarCount() + calendar.GetToDoCount());
    int done = 0;

    auto CalendarEntry = std::make_unique<GSM_CalendarEntry>();
    for (const auto& record : calendar.CalendarEntries()) {
        if (StopRequested())
            return false;
        SendMessage(WM_PROGRESS_DOT);
        record->GetEntry(*CalendarEntry);
        const GSM_Error error = Gammu().AddCalendar(m_pStateMachine, CalendarEntry.get());
        if (error != ERR_NONE) {
            ReportGammuError(error);
            return false;
        }
        ++m_iPhoneAdded;
        OnProgressCount(++done, total);
    }
    CalendarEntry.reset();

    auto ToDoEntry = std::make_unique<GSM_ToDoEntry>();
    for (const auto& record : calendar.ToDoEntries()) {
        if (StopRequested())
            return false;
        SendMessage(WM_PROGRESS_DOT);
        record->GetEntry(*ToDoEntry);
        const GSM_Error error = Gammu().AddToDo(m_pStateMachine, ToDoEntry.get());
        if (error != ERR_NONE) {
            ReportGammuError(error);
            return false;
        }
        ++m_iPhoneAdded;
        OnProgressCount(++done, total);
    }
    return true;
}

bool CMeriloView::DeleteFromPhone(CCalendar& toDelete, CCalendar& phone, bool bLocation)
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
    CUndeletedFinder<CCalendarEntry> calendarFinder(phone.CalendarEntries());
    const int total = static_cast<int>(toDelete.GetCalendarCount() + toDelete.GetToDoCount());
    int done = 0;
    auto CalendarEntry = std::make_unique<GSM_CalendarEntry>();
    for (const auto& record : toDelete.CalendarEntries()) {
        if (StopRequested())
            return false;
        SendMessage(WM_PROGRESS_DOT);
        OnProgressCount(++done, total);
        const CCalendarEntry* match = calendarFinder.Find(*record, bLocation);
        if (match == nullptr)
            continue;
        match->GetEntry(*CalendarEntry);
        const GSM_Error error = Gammu().DeleteCalendar(m_pStateMachine, CalendarEntry.get());
        if (error != ERR_NONE) {
            ReportGammuError(error);
            return false;
        }
        calendarFinder.MarkDeleted();
        ++m_iPhoneDeleted;
    }
    CalendarEntry.reset();

    CUndeletedFinder<CToDoEntry> toDoFinder(phone.ToDoEntries());
    auto ToDoEntry = std::make_unique<GSM_ToDoEntry>();
    for (const auto& record : toDelete.ToDoEntries()) {
        if (StopRequested())
            return false;
        SendMessage(WM_PROGRESS_DOT);
        OnProgressCount(++done, total);
        const CToDoEntry* match = toDoFinder.Find(*record, bLocation);
        if (match == nullptr)
            continue;
        match->GetEntry(*ToDoEntry);
        const GSM_Error error = Gammu().DeleteToDo(m_pStateMachine, ToDoEntry.get());
        if (error != ERR_NONE) {
            ReportGammuError(error);
            return false;
        }
        toDoFinder.MarkDeleted();
        ++m_iPhoneDeleted;
    }
    return true;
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
