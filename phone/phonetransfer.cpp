#include <algorithm>
#include <functional>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/progresssink.h"
#include "base/syncinfo.h"
#include "formats/icalmapping.h"
#include "model/calendar.h"
#include "model/entryindex.h"
#include "phone/encodershapes.h"
#include "phone/gammuapi.h"
#include "phone/phoneabilities.h"
#include "phone/phonewrite.h"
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

// How one kind of entry is read and where its results go.
template <class Entry> struct SKindReader {
    std::function<GSM_Error(int& used, int& free)> status;
    std::function<GSM_Error(Entry*, gboolean)> getNext;
    std::function<GSM_Error(Entry*)> getAt;
    std::function<void(Entry&)> take;
    // Takes back the last n entries taken.
    std::function<void(std::size_t)> drop;
};

// The completion flag is a number; some drivers (the dummy one among them)
// hand it out with an undefined date, and the date would take part in every
// comparison.
void ClearCompletedDate(GSM_ToDoEntry& e)
{
    const int iSubEntries = std::clamp(e.EntriesNum, 0, GSM_TODO_ENTRIES);
    for (int j = 0; j < iSubEntries; ++j)
        if (e.Entries[j].EntryType == TODO_COMPLETED)
            std::memset(&e.Entries[j].Date, 0, sizeof(GSM_DateTime));
}

// Why a read ended early: the phone gone or the user's stop.
bool EndsRead(GSM_Error error)
{
    return IsPhoneGone(error) || error == ERR_CANCELED;
}

// Reads locations 1, 2, ... until `iUsed` entries are found (or, without a
// count, until two locations in a row do not exist or the bound is reached).
// A location that fails is named and the read goes on.
template <class Entry>
GSM_Error ReadByLocation(SKindReader<Entry>& reader, Entry& work, int iUsed, int iLast, std::size_t& taken,
                         std::vector<int>& unreadable, bool& bUnplaced, GSM_Error& firstFailure, bool& bNoGetAt)
{
    const bool bCounted = iUsed >= 0;
    int iFound = 0;
    int iMissingBefore = 0;
    for (int iLocation = 1; iLocation <= iLast; ++iLocation) {
        if (bCounted && iFound + int(unreadable.size()) >= iUsed)
            break;
        PumpMessages();
        if (StopWanted())
            return ERR_CANCELED;
        std::memset(&work, 0, sizeof(Entry));
        work.Location = iLocation;
        const GSM_Error error = reader.getAt(&work);
        if (EndsRead(error))
            return error;
        if (iLocation == 1 && IsNotSupported(error)) {
            bNoGetAt = true;
            return ERR_NONE;
        }
        if (error == ERR_INVALIDLOCATION && !bCounted) {
            // Past the phone's last location; one such answer alone may be
            // a failed read of an existing location.
            if (iMissingBefore > 0)
                break;
            iMissingBefore = iLocation;
            continue;
        }
        if (iMissingBefore > 0) {
            unreadable.push_back(iMissingBefore);
            if (firstFailure == ERR_NONE)
                firstFailure = ERR_INVALIDLOCATION;
            iMissingBefore = 0;
        }
        if (error == ERR_NONE) {
            work.Location = iLocation;
            reader.take(work);
            ++taken;
            ++iFound;
        } else if (error != ERR_EMPTY && error != ERR_INVALIDLOCATION) {
            unreadable.push_back(iLocation);
            if (firstFailure == ERR_NONE)
                firstFailure = error;
        }
        ProgressCount(iFound + int(unreadable.size()), bCounted ? iUsed : iFound + int(unreadable.size()));
    }
    // Entries the status counts but no location answered for.
    if (bCounted && iFound + int(unreadable.size()) < iUsed) {
        bUnplaced = true;
        if (firstFailure == ERR_NONE)
            firstFailure = ERR_EMPTY;
    }
    return ERR_NONE;
}

// Reads with GetNext; `iUsed` < 0 reads until the driver says there is no
// more. False in `bByLocation` when the driver cannot go on this way: it
// has no GetNext, or it hands out an entry twice (Gammu's OBEX to-dos).
template <class Entry>
GSM_Error ReadByNext(SKindReader<Entry>& reader, Entry& work, int iUsed, std::size_t& taken,
                     std::vector<int>& unreadable, bool& bUnplaced, GSM_Error& firstFailure, bool& bByLocation)
{
    std::set<int> seen;
    gboolean start = TRUE;
    work.Location = 0;
    const int iLimit = iUsed >= 0 ? iUsed : kLocationSpare;
    for (int i = 0; i < iLimit; ++i) {
        PumpMessages();
        if (StopWanted())
            return ERR_CANCELED;
        // Drivers find the next entry from the location of the previous one,
        // so the clearing keeps it.
        const int iPrevious = work.Location;
        std::memset(&work, 0, sizeof(Entry));
        work.Location = iPrevious;
        const GSM_Error error = reader.getNext(&work, start);
        start = FALSE;
        if (EndsRead(error))
            return error;
        if (i == 0 && IsNotSupported(error)) {
            bByLocation = true;
            return ERR_NONE;
        }
        if (iUsed < 0 && error == ERR_EMPTY)
            return ERR_NONE;
        ProgressCount(i + 1, iUsed >= 0 ? iUsed : i + 1);
        if (error == ERR_NONE) {
            if (!seen.insert(work.Location).second || work.Location <= 0) {
                // A driver that starts over, or gives no place: read by location instead.
                reader.drop(taken);
                taken = 0;
                unreadable.clear();
                firstFailure = ERR_NONE;
                bByLocation = true;
                return ERR_NONE;
            }
            reader.take(work);
            ++taken;
            continue;
        }
        if (firstFailure == ERR_NONE)
            firstFailure = error;
        if (work.Location > 0 && work.Location != iPrevious && seen.insert(work.Location).second)
            unreadable.push_back(work.Location);
        else
            bUnplaced = true;
    }
    return ERR_NONE;
}

// Reads every entry of one kind as far as the driver allows; what it cannot
// do is learnt into `kind`. Only a phone gone, a stop or a failed status is
// returned as such; single failures come back in `firstFailure`.
template <class Entry>
GSM_Error ReadKind(SKindReader<Entry>& reader, SKindAbilities& kind, std::vector<int>& unreadable, bool& bUnplaced,
                   bool& bStatusFailed, GSM_Error& firstFailure)
{
    if (!kind.bRead)
        return ERR_NONE;
    int iUsed = -1;
    int iFree = 0;
    GSM_Error error = reader.status(iUsed, iFree);
    if (IsNotSupported(error)) {
        kind.bStatus = false;
        iUsed = -1;
    } else if (error != ERR_NONE) {
        bStatusFailed = true;
        return error;
    }
    if (iUsed == 0)
        return ERR_NONE;

    // Gammu's working structure is about 130 KB: on the heap.
    auto work = std::make_unique<Entry>();
    std::size_t taken = 0;
    bool bByLocation = iUsed < 0;
    if (!bByLocation) {
        error = ReadByNext(reader, *work, iUsed, taken, unreadable, bUnplaced, firstFailure, bByLocation);
        if (error != ERR_NONE)
            return error;
        if (!bByLocation)
            return ERR_NONE;
    }
    const int iLast = iUsed >= 0 ? iUsed + (iFree > 0 ? std::min(iFree, kLocationSpare) : kLocationSpare)
                                 : (kind.iLastLocation > 0 ? kind.iLastLocation : kLocationSpare);
    bool bNoGetAt = false;
    error = ReadByLocation(reader, *work, iUsed, iLast, taken, unreadable, bUnplaced, firstFailure, bNoGetAt);
    if (!bNoGetAt)
        return error;
    if (iUsed >= 0) {
        // Counted entries that neither way reads.
        bUnplaced = true;
        return ERR_NOTSUPPORTED;
    }
    // Without a count, a driver without reading by location may still have GetNext.
    bool bNoNext = false;
    error = ReadByNext(reader, *work, -1, taken, unreadable, bUnplaced, firstFailure, bNoNext);
    if (bNoNext && taken == 0) {
        // Neither way reads this kind: the phone does not keep it.
        kind = SKindAbilities{false, false, false, false, 0, false};
        return ERR_NONE;
    }
    return error;
}
} // namespace

GSM_Error CCalendar::ReadFromPhone(GSM_StateMachine* s, CGammuApi& gammu, SPhoneAbilities* pAbilities)
{
    m_PhoneGaps = SPhoneGaps{};
    if (s == nullptr)
        return ERR_DEVICEOPENERROR;
    SPhoneAbilities learnt;
    SPhoneAbilities& abilities = pAbilities != nullptr ? *pAbilities : learnt;
    const ETimeBasis basis = abilities.timeBasis;

    SKindReader<GSM_CalendarEntry> calendar;
    calendar.status = [&](int& used, int& free) {
        auto status = std::make_unique<GSM_CalendarStatus>();
        const GSM_Error error = gammu.GetCalendarStatus(s, status.get());
        used = status->Used;
        free = status->Free;
        return error;
    };
    calendar.getNext = [&](GSM_CalendarEntry* e, gboolean start) { return gammu.GetNextCalendar(s, e, start); };
    calendar.getAt = [&](GSM_CalendarEntry* e) { return gammu.GetCalendar(s, e); };
    calendar.take = [&](GSM_CalendarEntry& e) {
        FromPhoneTimes(e, basis);
        auto record = std::make_unique<CCalendarEntry>(e);
        SetTimeZone(*record);
        AppendCalendarEntry(std::move(record));
    };
    calendar.drop = [&](std::size_t n) {
        for (; n > 0 && !m_CalendarList.empty(); --n)
            m_CalendarList.pop_back();
    };

    SKindReader<GSM_ToDoEntry> todo;
    todo.status = [&](int& used, int& free) {
        auto status = std::make_unique<GSM_ToDoStatus>();
        const GSM_Error error = gammu.GetToDoStatus(s, status.get());
        used = status->Used;
        free = status->Free;
        return error;
    };
    todo.getNext = [&](GSM_ToDoEntry* e, gboolean start) { return gammu.GetNextToDo(s, e, start); };
    todo.getAt = [&](GSM_ToDoEntry* e) { return gammu.GetToDo(s, e); };
    todo.take = [&](GSM_ToDoEntry& e) {
        FromPhoneTimes(e, basis);
        ClearCompletedDate(e);
        AppendToDoEntry(std::make_unique<CToDoEntry>(e));
    };
    todo.drop = [&](std::size_t n) {
        for (; n > 0 && !m_ToDoList.empty(); --n)
            m_ToDoList.pop_back();
    };

    // A single read that fails leaves the calendar incomplete; the caller must
    // not take the missing entries as deleted on the phone.
    GSM_Error firstFailure = ERR_NONE;
    GSM_Error error = ReadKind(calendar, abilities.calendar, m_PhoneGaps.calendar, m_PhoneGaps.bUnplaced,
                               m_PhoneGaps.bStatusFailed, firstFailure);
    if (error == ERR_NONE)
        error = ReadKind(todo, abilities.todo, m_PhoneGaps.todo, m_PhoneGaps.bUnplaced, m_PhoneGaps.bStatusFailed,
                         firstFailure);
    if (error != ERR_NONE) {
        // What was read before a silent phone or a stop is not all.
        m_PhoneGaps.bStatusFailed = true;
        return error;
    }
    return firstFailure;
}

namespace {
// Reads one touched location again; false in `bTaken` for an empty one.
template <class Entry, class GetAt>
GSM_Error ReadAgain(int iLocation, Entry& work, GetAt getAt, ETimeBasis basis, bool& bTaken)
{
    bTaken = false;
    PumpMessages();
    std::memset(&work, 0, sizeof(Entry));
    work.Location = iLocation;
    const GSM_Error error = getAt(&work);
    if (error == ERR_EMPTY || error == ERR_INVALIDLOCATION)
        return ERR_NONE;
    if (error != ERR_NONE)
        return error;
    work.Location = iLocation;
    FromPhoneTimes(work, basis);
    bTaken = true;
    return ERR_NONE;
}

// The records in location order, as a full read gives them.
template <class Record> void SortByLocation(std::list<std::unique_ptr<Record>>& list)
{
    list.sort([](const auto& a, const auto& b) { return a->GetLocation() < b->GetLocation(); });
}
} // namespace

GSM_Error CCalendar::ReadTouched(const CCalendar& before, const SPhoneLocations& touched, GSM_StateMachine* s,
                                 CGammuApi& gammu, const SPhoneAbilities& abilities)
{
    m_PhoneGaps = before.m_PhoneGaps;
    if (s == nullptr)
        return ERR_DEVICEOPENERROR;
    for (const auto& pEntry : before.CalendarEntries())
        if (!touched.calendar.contains(pEntry->GetLocation()))
            AddCalendarEntry(*pEntry);
    for (const auto& pEntry : before.ToDoEntries())
        if (!touched.todo.contains(pEntry->GetLocation()))
            AddToDoEntry(*pEntry);

    auto CalendarEntry = std::make_unique<GSM_CalendarEntry>();
    for (int iLocation : touched.calendar) {
        bool bTaken = false;
        const GSM_Error error = ReadAgain(
            iLocation, *CalendarEntry, [&](GSM_CalendarEntry* e) { return gammu.GetCalendar(s, e); },
            abilities.timeBasis, bTaken);
        if (error != ERR_NONE)
            return error;
        if (!bTaken)
            continue;
        auto record = std::make_unique<CCalendarEntry>(*CalendarEntry);
        SetTimeZone(*record);
        AppendCalendarEntry(std::move(record));
    }
    CalendarEntry.reset();
    auto ToDoEntry = std::make_unique<GSM_ToDoEntry>();
    for (int iLocation : touched.todo) {
        bool bTaken = false;
        const GSM_Error error = ReadAgain(
            iLocation, *ToDoEntry, [&](GSM_ToDoEntry* e) { return gammu.GetToDo(s, e); }, abilities.timeBasis,
            bTaken);
        if (error != ERR_NONE)
            return error;
        if (!bTaken)
            continue;
        ClearCompletedDate(*ToDoEntry);
        AppendToDoEntry(std::make_unique<CToDoEntry>(*ToDoEntry));
    }
    SortByLocation(m_CalendarList);
    SortByLocation(m_ToDoList);
    m_CalendarNext = m_CalendarCurrent = m_CalendarList.end();
    m_ToDoNext = m_ToDoCurrent = m_ToDoList.end();
    return ERR_NONE;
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
GSM_Error SetOne(CGammuApi& gammu, GSM_StateMachine* s, GSM_CalendarEntry* e)
{
    return gammu.SetCalendar(s, e);
}
GSM_Error SetOne(CGammuApi& gammu, GSM_StateMachine* s, GSM_ToDoEntry* e)
{
    return gammu.SetToDo(s, e);
}
GSM_Error DeleteOne(CGammuApi& gammu, GSM_StateMachine* s, GSM_CalendarEntry* e)
{
    return gammu.DeleteCalendar(s, e);
}
GSM_Error DeleteOne(CGammuApi& gammu, GSM_StateMachine* s, GSM_ToDoEntry* e)
{
    return gammu.DeleteToDo(s, e);
}

void FitShapes(GSM_CalendarEntry& entry, const SPhoneAbilities& phone)
{
    if (phone.bVCalendarCodec)
        FitShapesToEncoder(entry);
}

// The due day is kept in the phone's digits; in UTC digits midnight is 22 or
// 23 o'clock, which the encoder drops again.
void FitShapes(GSM_ToDoEntry& entry, const SPhoneAbilities& phone)
{
    if (phone.bVCalendarCodec && phone.timeBasis == ETimeBasis::Local)
        FitShapesToEncoder(entry);
}

// Sends one record to `iLocation` (0: where the driver likes) through `send`;
// a refused one is tried again with its texts cut, after `afterRefusal` has
// dealt with what the refusal left.
template <class Record, class Entry, class Send, class AfterRefusal>
SPhoneAdd SendRecord(const Record& record, Entry& work, int iLocation, bool bRetry, const SPhoneAbilities& phone, Send send,
                     AfterRefusal afterRefusal)
{
    SPhoneAdd result;
    for (int attempt = 0;; ++attempt) {
        record.GetEntry(work);
        work.Location = iLocation;
        if (attempt > 0)
            CutEntryTexts(work, kCutLengths[attempt - 1]);
        FitShapes(work, phone);
        ToPhoneTimes(work, phone.timeBasis);
        result.fit = FitTextsToEncoder(work);
        result.error = send(&work);
        result.iLocation = work.Location;
        result.iCutTo = attempt > 0 ? kCutLengths[attempt - 1] : 0;
        if (result.error == ERR_NONE || !bRetry || !IsEntryRefusal(result.error))
            return result;
        afterRefusal(work);
        if (attempt == int(std::size(kCutLengths)))
            return result;
    }
}

// Adds one record. What a refused add left at a location that `mayRemove`
// allows is removed before the next try: some drivers (the dummy one) leave
// an empty entry behind that every later read fails on.
template <class Record, class Entry, class MayRemove>
SPhoneAdd AddRecord(CGammuApi& gammu, GSM_StateMachine* s, const Record& record, Entry& work, bool bRetry,
                    const SPhoneAbilities& phone, MayRemove mayRemove)
{
    return SendRecord(
        record, work, 0, bRetry, phone, [&](Entry* e) { return AddOne(gammu, s, e); },
        [&](Entry& left) {
            const int iLeft = left.Location;
            if (iLeft <= 0 || !mayRemove(iLeft))
                return;
            std::memset(&left, 0, sizeof(Entry));
            left.Location = iLeft;
            DeleteOne(gammu, s, &left);
        });
}

// Writes one record over the entry at `iLocation`; a retry writes there again.
template <class Record, class Entry>
SPhoneAdd SetRecord(CGammuApi& gammu, GSM_StateMachine* s, const Record& record, Entry& work, bool bRetry,
                    const SPhoneAbilities& phone, int iLocation)
{
    SPhoneAdd result = SendRecord(
        record, work, iLocation, bRetry, phone, [&](Entry* e) { return SetOne(gammu, s, e); }, [](Entry&) {});
    // Gammu's IrMC driver adds an entry whose location it has no LUID for,
    // and says where; the others leave the location as it was.
    if (result.iLocation <= 0)
        result.iLocation = iLocation;
    return result;
}

// A change where the driver cannot write over an entry: the one at
// `iLocation` is deleted, then the record is added; `bDeleted` tells whether
// the old entry is gone from the phone.
template <class Record, class Entry>
SPhoneAdd ReplaceRecord(CGammuApi& gammu, GSM_StateMachine* s, const Record& record, Entry& work, bool bRetry,
                        const SPhoneAbilities& phone, int iLocation, bool& bDeleted)
{
    std::memset(&work, 0, sizeof(Entry));
    work.Location = iLocation;
    const GSM_Error error = DeleteOne(gammu, s, &work);
    // Gone already (deleted on the phone): the new content is still added.
    bDeleted = error == ERR_NONE || error == ERR_EMPTY;
    if (!bDeleted)
        return SPhoneAdd{error, iLocation, 0, {}};
    // Only what a refused add left where the old entry was is surely no other entry.
    return AddRecord(gammu, s, record, work, bRetry, phone, [iLocation](int iLeft) { return iLeft == iLocation; });
}

// The line for an entry the phone took only after its texts were cut or
// fitted to Gammu's encoder; none for an entry taken whole.
template <class Record> void SayWhatWasCut(CMeriloView& view, const Record& record, const SPhoneAdd& result)
{
    if (result.iCutTo == 0 && !result.fit.Changed())
        return;
    std::string text;
    record.GetText(text);
    if (result.iCutTo > 0)
        view.AddStatusLine("Das Telefon nimmt den Eintrag \"" + text + "\" nur mit auf " +
                           std::to_string(result.iCutTo) +
                           " Zeichen gekürzten Texten an; der Kalender behält den vollen Text.");
    else
        view.AddStatusLine(EncoderFitLine(text, result.fit));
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

void CMeriloView::ResetPhoneChanges()
{
    m_iPhoneAdded = 0;
    m_iPhoneDeleted = 0;
    m_iPhoneChanged = 0;
    m_Touched = SPhoneLocations{};
    m_bTouchedUnplaced = false;
    m_PhoneGone = ERR_NONE;
}

namespace {
const char* KindName(bool bToDo)
{
    return bToDo ? "Aufgaben" : "Termine";
}
} // namespace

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
        if (list.empty())
            return true;
        if (m_PhoneGone != ERR_NONE)
            return false;
        const SKindAbilities& kind = bToDo ? m_PhoneAbilities.todo : m_PhoneAbilities.calendar;
        if (!kind.bAdd) {
            AddStatusLine(std::string("Das Telefon kann keine ") + KindName(bToDo) + " anlegen; " +
                          std::to_string(list.size()) + (list.size() == 1 ? " Eintrag bleibt" : " Einträge bleiben") +
                          " nur im Kalender.");
            return true;
        }
        std::size_t index = 0;
        for (const auto& record : list) {
            if (StopRequested())
                return false;
            SendMessage(WM_PROGRESS_DOT);
            if (pObserver != nullptr)
                pObserver->BeforeAdd(bToDo, index);
            std::set<int>& taken = bToDo ? occupied.todo : occupied.calendar;
            const SPhoneAdd result =
                AddRecord(Gammu(), m_pStateMachine, *record, work, pObserver != nullptr, m_PhoneAbilities,
                          [&](int iLeft) { return pOccupied != nullptr && !taken.contains(iLeft); });
            if (result.iLocation > 0) {
                taken.insert(result.iLocation);
                (bToDo ? m_Touched.todo : m_Touched.calendar).insert(result.iLocation);
            } else if (result.error == ERR_NONE) {
                m_bTouchedUnplaced = true;
            }
            if (pObserver != nullptr)
                pObserver->AfterAdd(bToDo, index, result);
            ++index;
            OnProgressCount(++done, total);
            if (result.error == ERR_NONE) {
                ++m_iPhoneAdded;
                SayWhatWasCut(*this, *record, result);
                continue;
            }
            ReportGammuError(result.error);
            bAll = false;
            if (IsPhoneGone(result.error)) {
                // Whether it arrived is unknown; the read-back or the journal tells.
                m_bTouchedUnplaced = true;
                m_PhoneGone = result.error;
                AddStatusLine(PhoneGoneLine(result.error));
                return false;
            }
            if (IsNotSupported(result.error)) {
                AddStatusLine(std::string("Das Telefon kann keine ") + KindName(bToDo) + " anlegen.");
                (bToDo ? m_PhoneAbilities.todo : m_PhoneAbilities.calendar).bAdd = false;
                return true;
            }
            if (pObserver == nullptr || !IsEntryRefusal(result.error))
                return false;
            std::string text;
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
    bool bAll = true;
    auto Delete = [&](const auto& list, auto& finder, auto& work, bool bToDo) {
        if (list.empty())
            return true;
        if (m_PhoneGone != ERR_NONE)
            return false;
        if (!(bToDo ? m_PhoneAbilities.todo : m_PhoneAbilities.calendar).bDelete) {
            AddStatusLine(std::string("Das Telefon kann keine ") + KindName(bToDo) + " löschen.");
            return false;
        }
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
            // Gammu turns a delete without a location into an addition.
            if (match->GetLocation() == 0) {
                std::string text;
                record->GetText(text);
                AddStatusLine("Der Eintrag \"" + text +
                              "\" hat im Telefon keinen bekannten Speicherplatz und wird nicht gelöscht.");
                finder.MarkDeleted();
                bAll = false;
                continue;
            }
            match->GetEntry(work);
            if (pObserver != nullptr)
                pObserver->BeforeDelete(bToDo, i);
            const GSM_Error error = DeleteOne(Gammu(), m_pStateMachine, &work);
            (bToDo ? m_Touched.todo : m_Touched.calendar).insert(match->GetLocation());
            if (pObserver != nullptr)
                pObserver->AfterDelete(bToDo, i, error);
            if (error != ERR_NONE) {
                ReportGammuError(error);
                if (IsPhoneGone(error)) {
                    m_PhoneGone = error;
                    AddStatusLine(PhoneGoneLine(error));
                }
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
    return Delete(toDelete.ToDoEntries(), toDoFinder, *ToDoEntry, true) && bAll;
}

namespace {
// A kind the phone can change: in place, or by a deletion and an addition.
bool CanChange(const SKindAbilities& kind)
{
    return kind.bChange || (kind.bAdd && kind.bDelete);
}
} // namespace

bool CMeriloView::ChangeOnPhone(CCalendar& changes, IPhoneChangeObserver* pObserver,
                                std::vector<SPhoneAdd>& calendarResults, std::vector<SPhoneAdd>& toDoResults)
{
    const SPhoneAdd notSent{ERR_CANCELED, 0, 0, {}};
    calendarResults.assign(changes.GetCalendarCount(), notSent);
    toDoResults.assign(changes.GetToDoCount(), notSent);
    if (!CheckConnection())
        return false;
    const int total = static_cast<int>(changes.GetCalendarCount() + changes.GetToDoCount());
    int done = 0;
    bool bAll = true;
    // False when the phone failed as a whole or the user stopped.
    auto Change = [&](const auto& list, auto& work, bool bToDo, std::vector<SPhoneAdd>& results) {
        if (list.empty())
            return true;
        if (m_PhoneGone != ERR_NONE)
            return false;
        SKindAbilities& kind = bToDo ? m_PhoneAbilities.todo : m_PhoneAbilities.calendar;
        std::set<int>& touched = bToDo ? m_Touched.todo : m_Touched.calendar;
        // What this phone cannot change stays on it as it was; a fact, not a failure.
        auto Leave = [&](std::size_t from) {
            const std::size_t left = list.size() - from;
            AddStatusLine(std::string("Das Telefon kann keine ") + KindName(bToDo) + " ändern; " +
                          std::to_string(left) +
                          (left == 1 ? " Eintrag bleibt im Telefon, wie er war."
                                     : " Einträge bleiben im Telefon, wie sie waren."));
            for (std::size_t j = from; j < results.size(); ++j)
                results[j].error = ERR_NOTSUPPORTED;
            return true;
        };
        std::size_t index = 0;
        for (const auto& record : list) {
            const std::size_t i = index++;
            if (!CanChange(kind))
                return Leave(i);
            if (StopRequested())
                return false;
            SendMessage(WM_PROGRESS_DOT);
            std::string text;
            record->GetText(text);
            const int iLocation = record->GetLocation();
            if (iLocation <= 0) {
                // Gammu turns a change without a location into an addition.
                results[i].error = ERR_INVALIDLOCATION;
                AddStatusLine("Der Eintrag \"" + text +
                              "\" hat im Telefon keinen bekannten Speicherplatz und wird nicht geändert.");
                bAll = false;
                OnProgressCount(++done, total);
                continue;
            }
            if (pObserver != nullptr)
                pObserver->BeforeChange(bToDo, i);
            SPhoneAdd result;
            if (kind.bChange) {
                result = SetRecord(Gammu(), m_pStateMachine, *record, work, pObserver != nullptr,
                                   m_PhoneAbilities, iLocation);
                touched.insert(iLocation);
                touched.insert(result.iLocation);
                if (IsNotSupported(result.error)) {
                    kind.bChange = false;
                    if (CanChange(kind))
                        AddStatusLine(std::string("Das Telefon kann ") + KindName(bToDo) +
                                      " nicht an ihrem Platz ändern; geänderte werden gelöscht und neu angelegt.");
                }
            }
            bool bDeleted = false;
            if (!kind.bChange && CanChange(kind)) {
                result = ReplaceRecord(Gammu(), m_pStateMachine, *record, work, pObserver != nullptr,
                                       m_PhoneAbilities, iLocation, bDeleted);
                touched.insert(iLocation);
                if (!bDeleted && IsNotSupported(result.error))
                    kind.bDelete = false;
                if (bDeleted && result.iLocation > 0)
                    touched.insert(result.iLocation);
                else if (bDeleted && (result.error == ERR_NONE || IsPhoneGone(result.error)))
                    m_bTouchedUnplaced = true;
            }
            if (pObserver != nullptr)
                pObserver->AfterChange(bToDo, i, result);
            results[i] = result;
            OnProgressCount(++done, total);
            if (result.error == ERR_NONE) {
                ++m_iPhoneChanged;
                SayWhatWasCut(*this, *record, result);
                continue;
            }
            if (IsNotSupported(result.error) && !bDeleted)
                return Leave(i);
            ReportGammuError(result.error);
            bAll = false;
            if (bDeleted) {
                ++m_iPhoneDeleted;
                AddStatusLine("Der Eintrag \"" + text +
                              "\" wurde im Telefon gelöscht, die geänderte Fassung hat das Telefon aber nicht "
                              "angenommen.");
                if (IsNotSupported(result.error))
                    kind.bAdd = false;
            }
            if (IsPhoneGone(result.error)) {
                m_PhoneGone = result.error;
                AddStatusLine(PhoneGoneLine(result.error));
                return false;
            }
            if (bDeleted && IsNotSupported(result.error))
                continue;
            if (pObserver == nullptr || !IsEntryRefusal(result.error))
                return false;
            if (!bDeleted)
                AddStatusLine("Das Telefon hat die Änderung des Eintrags \"" + text + "\" abgelehnt.");
        }
        return true;
    };

    auto CalendarEntry = std::make_unique<GSM_CalendarEntry>();
    if (!Change(changes.CalendarEntries(), *CalendarEntry, false, calendarResults))
        return false;
    CalendarEntry.reset();
    auto ToDoEntry = std::make_unique<GSM_ToDoEntry>();
    if (!Change(changes.ToDoEntries(), *ToDoEntry, true, toDoResults))
        return false;
    return bAll;
}

void CMeriloView::DumpCalendarEntries(CCalendar& calendar)
{
    AddStatusLine("Kalender-Einträge:");
    if (calendar.GetCalendarCount() == 0)
        AddStatusLine("keine");
    for (const auto& record : calendar.CalendarEntries()) {
        std::string text;
        record->GetText(text);
        if (record->IsSeriesOccurrence())
            text += " (Wiederholung, die das Telefon nicht fassen kann: als einzelne Termine)";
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
