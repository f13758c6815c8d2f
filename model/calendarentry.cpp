/*
 * Keeps a calendar or to-do record as one compact heap block in place of Gammu's struct with its
 * fixed text buffers. A Gammu entry is measured and packed once on construction; the getters and
 * comparisons then read the block directly, and GetEntry expands it back into a Gammu struct.
 * Copying a record only raises the block's reference count, so each setter must go through Detach
 * first, or the change would show up in the other copies. Dates and texts get a hash key while
 * packing, which lets Compare reject most unequal pairs without reading their texts. Both entry
 * classes are thin wrappers around the same PackedEntry code.
 */
#include "model/calendarentry.h"
#include "base/clock.h"
#include "model/gammuenum.h"
#include "model/gammutime.h"
#include "model/phonetext.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ctime>
#include <type_traits>

namespace
{

// Sub-entry types that take part in the comparison.
bool IsDateType(int type)
{
    // The same numbers are tested for calendar and to-do records, since a packed block keeps only
    // the raw type number and not which of Gammu's two enums it came from.
    return type >= 1 && type <= 4;
}
bool IsTextType(int type)
{
    return type == 5 || type == 6;
}

// Folds only A to Z, for example 'A' (65) to 'a' (97). Other letters stay as they are, so "Ä" and
// "ä" count as different.
char32_t FoldAscii(char32_t cp)
{
    return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
}

// Bytes of a UCS-2 text before its two-byte zero terminator, at most `size`.
std::size_t TextLength(const unsigned char* text, std::size_t size)
{
    // Steps by whole two-byte units, because zero bytes of neighbouring characters can touch: 01
    // 00 00 41 holds two characters and no terminator, although its middle bytes are both zero.
    for (std::size_t i = 0; i + 1 < size; i += 2)
        if (text[i] == 0 && text[i + 1] == 0)
            return i;
    // No terminator was found, so the whole buffer counts as text.
    return size;
}

// Gammu defines the text only for text sub-entries; the bytes of the others
// are undefined after a phone read.
bool CarriesText(const GSM_CalendarEntry&, int type)
{
    return type == CAL_TEXT || type == CAL_DESCRIPTION || type == CAL_LOCATION || type == CAL_PHONE ||
           type == CAL_LUID;
}
bool CarriesText(const GSM_ToDoEntry&, int type)
{
    return type == TODO_TEXT || type == TODO_DESCRIPTION || type == TODO_LOCATION || type == TODO_PHONE ||
           type == TODO_LUID;
}
// The entry argument picks the CarriesText overload for its kind. Create and Pack both measure
// through this function, so the space reserved and the bytes copied agree.
template <class Entry> std::size_t SubTextLength(const Entry& entry, int i)
{
    const auto& sub = entry.Entries[i];
    return CarriesText(entry, sub.EntryType) ? TextLength(sub.Text, sizeof(sub.Text)) : 0;
}

// The result depends on the order of the values mixed in, so the same numbers in swapped date
// fields lead to different chains.
std::uint64_t Mix(std::uint64_t h, std::uint64_t v)
{
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 33);
}

// Covers exactly the fields that SameDate compares. Timezone is in neither, so dates that differ
// only there are equal, and SetSubEntryTimezone can leave the key alone.
std::uint64_t DateKey(const GSM_DateTime& d)
{
    std::uint64_t h = 0x51ED2701ull;
    for (int v : {d.Second, d.Minute, d.Hour, d.Day, d.Month, d.Year})
        h = Mix(h, std::uint32_t(v));
    return h;
}

// Must read and fold characters just as SameTextAs does: "Meeting" and "MEETING" need the same
// key, or Matches would reject a pair that is equal.
std::uint64_t TextKey(const unsigned char* text, std::size_t bytes)
{
    std::uint64_t h = 0x7E47ull;
    CUcs2Reader reader(text, bytes);
    char32_t cp;
    while (reader.Next(cp))
        h = Mix(h, FoldAscii(cp));
    return h;
}

bool SameDate(const GSM_DateTime& a, const GSM_DateTime& b)
{
    return a.Second == b.Second && a.Minute == b.Minute && a.Hour == b.Hour && a.Day == b.Day &&
           a.Month == b.Month && a.Year == b.Year;
}

// What a record keeps of one sub-entry: everything but the unused tail of its
// text buffer.
struct SubEntry {
    // These structs are copied with memcpy, so the members must stay plain data. TextOffset counts
    // from the start of the block's text area and not from an address, which keeps it valid in a
    // cloned block. Key stays 0 for types that are not compared.
    int EntryType;
    GSM_DateTime Date;
    int Number;
    int AddError;
    std::uint32_t TextOffset;
    std::uint32_t TextBytes;
    std::uint64_t Key;
};

// Limits the count to the array: a negative EntriesNum gives 0, and one above the array's size
// gives that size, so the loops over Entries stay within bounds.
template <class Entry> int UsedCount(const Entry& entry)
{
    constexpr int kMax = int(sizeof(entry.Entries) / sizeof(entry.Entries[0]));
    return entry.EntriesNum < 0 ? 0 : (entry.EntriesNum > kMax ? kMax : entry.EntriesNum);
}

// A record's data in one block: this header, then the sub-entries, then their
// texts back to back. One allocation per record keeps large calendars small
// and their records close together in memory. Records that are copies of
// each other hold the same block, counted by Refs; a change goes to a copy
// of its own first (Detach).
struct PackedEntry {
    // Carries the additional byte count into operator new. A type of its own keeps this form apart
    // from the sized operator delete.
    struct Extra {
        std::size_t bytes;
    };
    static void* operator new(std::size_t size, Extra extra) { return ::operator new(size + extra.bytes); }
    // Called by the language when the constructor throws after the matching operator new has
    // succeeded.
    static void operator delete(void* p, Extra) { ::operator delete(p); }
    // Takes no size on purpose: the block is larger than the type being deleted, so a size derived
    // from the type would be wrong.
    static void operator delete(void* p) { ::operator delete(p); }

    // Starts at 1 for the record that creates the block; Share adds one for each further holder.
    std::atomic<std::uint32_t> Refs = 1;
    int Type = 0;
    int Location = 0;
    int Priority = 0;
    int Count = 0;
    std::uint32_t TextBytes : 31 = 0;
    // One of the one-offs that stand for a series the phone cannot hold; they
    // share the series' block.
    std::uint32_t Occurrence : 1 = 0;
    // The pointer is shared by cloned blocks as well, and its identity, not the text, tells
    // SameSeries which one-offs belong together.
    std::shared_ptr<const std::string> Source;

    // Rounds the header's size up to the alignment of SubEntry so that the array behind it is
    // aligned. With an alignment of 8, a size of 44 would give 51 / 8 * 8 = 48.
    static constexpr std::size_t Header()
    {
        return (sizeof(PackedEntry) + alignof(SubEntry) - 1) / alignof(SubEntry) * alignof(SubEntry);
    }
    // Bytes needed beyond sizeof(PackedEntry), which operator new adds to the size it is given:
    // the header's padding, the sub-entries and the texts.
    static std::size_t ExtraFor(int count, std::size_t textBytes)
    {
        return Header() - sizeof(PackedEntry) + std::size_t(count) * sizeof(SubEntry) + textBytes;
    }

    SubEntry* Subs() { return reinterpret_cast<SubEntry*>(reinterpret_cast<char*>(this) + Header()); }
    const SubEntry* Subs() const
    {
        return reinterpret_cast<const SubEntry*>(reinterpret_cast<const char*>(this) + Header());
    }
    // The text area begins behind the last sub-entry, so Count must be set before this is used.
    unsigned char* Texts() { return reinterpret_cast<unsigned char*>(Subs() + Count); }
    const unsigned char* Texts() const { return reinterpret_cast<const unsigned char*>(Subs() + Count); }
    const unsigned char* Text(const SubEntry& sub) const { return Texts() + sub.TextOffset; }

    template <class Data, class Entry> static Data* Create(const Entry& entry)
    {
        // A derived Data must add no members, because the offsets and the allocation size are
        // calculated from PackedEntry.
        static_assert(sizeof(Data) == sizeof(PackedEntry));
        const int count = UsedCount(entry);
        std::size_t textBytes = 0;
        for (int i = 0; i < count; ++i)
            textBytes += SubTextLength(entry, i);
        // The unique_ptr frees the block if packing throws; release() then hands the first
        // reference to the caller.
        std::unique_ptr<Data> data(new (Extra{ExtraFor(count, textBytes)}) Data());
        data->Pack(entry, count, textBytes);
        return data.release();
    }

    template <class Data> static Data* Share(Data* data)
    {
        // Relaxed order is enough, as the caller reaches the block through a reference that
        // already keeps it alive.
        data->Refs.fetch_add(1, std::memory_order_relaxed);
        return data;
    }

    template <class Data> static void Release(Data* data)
    {
        // fetch_sub returns the count before the decrement, so 1 means this was the last holder.
        // The acquire and release order makes the other holders' earlier accesses complete before
        // the delete.
        if (data->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete data;
    }

    // The block made the holder's own, for a change.
    template <class Data> static Data* Detach(Data*& data)
    {
        // A count of 1 means that nobody else holds the block and it can be changed in place.
        if (data->Refs.load(std::memory_order_acquire) != 1) {
            // Cloning comes before releasing: if the allocation throws, the record still holds its
            // old block and the count is unchanged.
            Data* own = Clone(*data).release();
            Release(data);
            data = own;
        }
        return data;
    }

    // Refs is not copied, since the new block starts with its single holder. Any field added to
    // PackedEntry must be copied here too, or it is lost at the first change to a shared record.
    template <class Data> static std::unique_ptr<Data> Clone(const Data& other)
    {
        std::unique_ptr<Data> data(new (Extra{ExtraFor(other.Count, other.TextBytes)}) Data());
        data->Type = other.Type;
        data->Location = other.Location;
        data->Priority = other.Priority;
        data->Count = other.Count;
        data->TextBytes = other.TextBytes;
        data->Occurrence = other.Occurrence;
        data->Source = other.Source;
        // Sub-entries and texts lie back to back, so one copy moves both, and the relative text
        // offsets remain right.
        std::memcpy(static_cast<void*>(data->Subs()), other.Subs(),
                    std::size_t(other.Count) * sizeof(SubEntry) + other.TextBytes);
        return data;
    }

    template <class Entry> void Pack(const Entry& entry, int count, std::size_t textBytes)
    {
        Type = RawInt(entry.Type);
        Location = entry.Location;
        if constexpr (std::is_same_v<Entry, GSM_ToDoEntry>)
            Priority = RawInt(entry.Priority);
        // Set before the loop because Texts() depends on it.
        Count = count;
        TextBytes = std::uint32_t(textBytes);
        // Running position in the text area: texts of 10 and 6 bytes get the offsets 0 and 10, and
        // TextBytes is 16. A sub-entry without text takes no room.
        std::uint32_t offset = 0;
        for (int i = 0; i < count; ++i) {
            const auto& from = entry.Entries[i];
            SubEntry sub{};
            sub.EntryType = RawInt(from.EntryType);
            sub.Date = from.Date;
            sub.Number = int(from.Number);
            if constexpr (std::is_same_v<Entry, GSM_CalendarEntry>)
                sub.AddError = RawInt(from.AddError);
            const std::size_t bytes = SubTextLength(entry, i);
            sub.TextOffset = offset;
            sub.TextBytes = std::uint32_t(bytes);
            std::memcpy(Texts() + offset, from.Text, bytes);
            offset += std::uint32_t(bytes);
            if (IsDateType(sub.EntryType))
                sub.Key = DateKey(sub.Date);
            else if (IsTextType(sub.EntryType))
                sub.Key = TextKey(from.Text, bytes);
            std::memcpy(static_cast<void*>(Subs() + i), &sub, sizeof(sub));
        }
    }

    // Writes the used fields; the caller has cleared the rest when it matters.
    template <class Entry> void Unpack(Entry& entry) const
    {
        SetRawInt(entry.Type, Type);
        entry.Location = Location;
        if constexpr (std::is_same_v<Entry, GSM_ToDoEntry>)
            SetRawInt(entry.Priority, Priority);
        entry.EntriesNum = Count;
        for (int i = 0; i < Count; ++i) {
            const SubEntry& sub = Subs()[i];
            auto& to = entry.Entries[i];
            SetRawInt(to.EntryType, sub.EntryType);
            to.Date = sub.Date;
            to.Number = decltype(to.Number)(sub.Number);
            if constexpr (std::is_same_v<Entry, GSM_CalendarEntry>)
                SetRawInt(to.AddError, sub.AddError);
            // The terminator is not stored, so it is put back when two bytes are left for it. A
            // text that filled the whole buffer comes back without one, as it came in.
            std::memcpy(to.Text, Text(sub), sub.TextBytes);
            if (sub.TextBytes + 2 <= sizeof(to.Text)) {
                to.Text[sub.TextBytes] = 0;
                to.Text[sub.TextBytes + 1] = 0;
            }
        }
    }

    // Index of the first sub-entry of this type, or -1. Valid refuses -1, so the result can be
    // passed on unchecked to the comparisons, which then return false.
    int Find(int type) const
    {
        for (int i = 0; i < Count; ++i)
            if (Subs()[i].EntryType == type)
                return i;
        return -1;
    }

    bool Valid(int i) const { return i >= 0 && i < Count; }

    bool SameDateAs(int i, int j, const PackedEntry& other) const
    {
        if (!Valid(i) || !other.Valid(j))
            return false;
        return SameDate(Subs()[i].Date, other.Subs()[j].Date);
    }

    bool SameTextAs(int i, int j, const PackedEntry& other) const
    {
        if (!Valid(i) || !other.Valid(j))
            return false;
        const SubEntry& a = Subs()[i];
        const SubEntry& b = other.Subs()[j];
        // Identical bytes need no decoding; the loop below is for texts that may differ only in
        // ASCII case.
        if (a.TextBytes == b.TextBytes && std::memcmp(Text(a), other.Text(b), a.TextBytes) == 0)
            return true;
        CUcs2Reader ra(Text(a), a.TextBytes);
        CUcs2Reader rb(other.Text(b), b.TextBytes);
        for (;;) {
            char32_t ca = 0, cb = 0;
            bool ha = ra.Next(ca);
            bool hb = rb.Next(cb);
            // One text ended before the other, so it is merely the beginning of the longer one.
            if (ha != hb)
                return false;
            if (!ha)
                return true;
            if (FoldAscii(ca) != FoldAscii(cb))
                return false;
        }
    }

    // Compares only types that both records have, and takes the first sub-entry of a type in
    // `other`. The direction therefore matters: a record with texts "a" and "b" does not match one
    // with just "a", while the reverse does match. A record without dates and texts matches any
    // other of its Type, subject to the location check.
    bool Matches(const PackedEntry& other, bool bLocation) const
    {
        if (Type != other.Type)
            return false;
        if (bLocation && Location != other.Location)
            return false;
        const SubEntry* subs = Subs();
        const SubEntry* others = other.Subs();
        for (int i = 0; i < Count; ++i) {
            int type = subs[i].EntryType;
            bool date = IsDateType(type);
            if (!date && !IsTextType(type))
                continue;
            int j = other.Find(type);
            if (j == -1)
                continue;
            // Different keys prove a difference, but equal keys may be a collision, so the values
            // themselves are still compared below.
            if (subs[i].Key != others[j].Key)
                return false;
            if (date ? !SameDate(subs[i].Date, others[j].Date) : !SameTextAs(i, j, other))
                return false;
        }
        return true;
    }

    std::string TextOf(int i) const
    {
        if (i < 0 || i >= Count)
            return std::string();
        return GammuTextToUtf8(Text(Subs()[i]), Subs()[i].TextBytes);
    }

    void LastText(std::string& text) const
    {
        text.clear();
        // Searches from the end, so with several sub-entries of this type the last one wins,
        // whereas Find returns the first. The text stays empty when there is none.
        for (int i = Count; i-- > 0;)
            if (Subs()[i].EntryType == 5) {
                text = GammuTextToUtf8(Text(Subs()[i]), Subs()[i].TextBytes);
                return;
            }
    }

    const std::string& SourceBlock() const
    {
        static const std::string kEmpty;
        return Source ? *Source : kEmpty;
    }

    // An empty block is stored as a null pointer. Otherwise a new string is made each time, so
    // records given equal texts separately do not share a source.
    void SetSource(std::string block)
    {
        if (block.empty())
            Source.reset();
        else
            Source = std::make_shared<const std::string>(std::move(block));
    }
};

} // namespace

// ---------------------------------------------------------------- CCalendarEntry

struct CCalendarEntry::Data : PackedEntry {
};

CCalendarEntry::CCalendarEntry(const GSM_CalendarEntry& entry) : m_pData(PackedEntry::Create<Data>(entry)) {}

CCalendarEntry::CCalendarEntry(const CCalendarEntry& other) : m_pData(PackedEntry::Share(other.m_pData)) {}

// The new block is shared before the old one is released. On self-assignment a count of 1 goes to
// 2 and back to 1; the other order would delete the block still in use.
CCalendarEntry& CCalendarEntry::operator=(const CCalendarEntry& other)
{
    Data* data = PackedEntry::Share(other.m_pData);
    PackedEntry::Release(m_pData);
    m_pData = data;
    return *this;
}

CCalendarEntry::~CCalendarEntry()
{
    PackedEntry::Release(m_pData);
}

// Clears the whole struct first, so unused sub-entries and the bytes behind each text are zero.
void CCalendarEntry::GetEntry(GSM_CalendarEntry& entry) const
{
    std::memset(&entry, 0, sizeof(entry));
    m_pData->Unpack(entry);
}

// Skips the clearing: sub-entries beyond EntriesNum and bytes after a text's terminator keep what
// the caller's struct held before.
void CCalendarEntry::UnpackInto(GSM_CalendarEntry& entry) const
{
    m_pData->Unpack(entry);
}

// Gives no value as soon as a start is found at any position, which leaves the decision to the
// caller. Without a start, the first end decides, else the first alarm of either kind; with none
// of these dates the entry is not past.
std::optional<bool> CCalendarEntry::PastWithoutStart(const GSM_DateTime& today) const
{
    // Gammu takes an entry without a start for past, so a phone's task that
    // has only its due day, or a dateless memo, would never reach the
    // calendar: such an entry is past when its end (else its alarm) is.
    const SubEntry* subs = m_pData->Subs();
    const SubEntry* pEnd = nullptr;
    const SubEntry* pAlarm = nullptr;
    for (int i = 0; i < m_pData->Count; ++i) {
        const int type = subs[i].EntryType;
        if (type == CAL_START_DATETIME)
            return std::nullopt;
        if (type == CAL_END_DATETIME && pEnd == nullptr)
            pEnd = &subs[i];
        if ((type == CAL_TONE_ALARM_DATETIME || type == CAL_SILENT_ALARM_DATETIME) && pAlarm == nullptr)
            pAlarm = &subs[i];
    }
    const SubEntry* pDate = pEnd != nullptr ? pEnd : pAlarm;
    if (pDate == nullptr)
        return false;
    return BeforeDay(pDate->Date, today);
}

int CCalendarEntry::FindSubEntry(int type) const
{
    return m_pData->Find(type);
}

bool CCalendarEntry::CompareDate(int i, int j, const CCalendarEntry& other) const
{
    return m_pData->SameDateAs(i, j, *other.m_pData);
}

bool CCalendarEntry::CompareText(int i, int j, const CCalendarEntry& other) const
{
    return m_pData->SameTextAs(i, j, *other.m_pData);
}

bool CCalendarEntry::Compare(const CCalendarEntry& other, bool bLocation) const
{
    return m_pData->Matches(*other.m_pData, bLocation);
}

void CCalendarEntry::GetText(std::string& text) const
{
    m_pData->LastText(text);
}

std::string CCalendarEntry::GetSubEntryText(int i) const
{
    return m_pData->TextOf(i);
}

GSM_CalendarNoteType CCalendarEntry::GetType() const
{
    return GSM_CalendarNoteType(m_pData->Type);
}
int CCalendarEntry::GetLocation() const
{
    return m_pData->Location;
}
// Detaches first, so copies of this record keep their own location.
void CCalendarEntry::SetLocation(int location)
{
    PackedEntry::Detach(m_pData)->Location = location;
}
int CCalendarEntry::GetSubEntryCount() const
{
    return int(m_pData->Count);
}

int CCalendarEntry::GetSubEntryType(int i) const
{
    return m_pData->Valid(i) ? m_pData->Subs()[i].EntryType : 0;
}

int CCalendarEntry::GetSubEntryNumber(int i) const
{
    return m_pData->Valid(i) ? m_pData->Subs()[i].Number : 0;
}

GSM_DateTime CCalendarEntry::GetSubEntryDate(int i) const
{
    return m_pData->Valid(i) ? m_pData->Subs()[i].Date : GSM_DateTime{};
}

void CCalendarEntry::SetSubEntryTimezone(int i, int timezone)
{
    // The index is checked before Detach, so an invalid one does not cost a copy of a shared
    // block.
    if (m_pData->Valid(i))
        PackedEntry::Detach(m_pData)->Subs()[i].Date.Timezone = timezone;
}

// 0 stands for an invalid index or a type that is not compared. Equal keys alone do not prove
// equal contents.
std::uint64_t CCalendarEntry::GetSubEntryKey(int i) const
{
    return m_pData->Valid(i) ? m_pData->Subs()[i].Key : 0;
}

// The reference points into the shared string, so it should not be kept across a SetSourceBlock on
// this record, which may free that string.
const std::string& CCalendarEntry::GetSourceBlock() const
{
    return m_pData->SourceBlock();
}
void CCalendarEntry::SetSourceBlock(std::string block)
{
    PackedEntry::Detach(m_pData)->SetSource(std::move(block));
}

bool CCalendarEntry::IsSeriesOccurrence() const
{
    return m_pData->Occurrence != 0;
}

// Takes over the pointer rather than going through SetSource, which would make a new string and
// break SameSeries. The record's own dates and texts are untouched.
void CCalendarEntry::MakeOccurrenceOf(const CCalendarEntry& series)
{
    PackedEntry* data = PackedEntry::Detach(m_pData);
    data->Source = series.m_pData->Source;
    data->Occurrence = 1;
}

// Compares pointers, not texts. The link survives copies and changes such as SetLocation, because
// Clone keeps the pointer, but ends once SetSourceBlock gives one of the records a string of its
// own.
bool CCalendarEntry::SameSeries(const CCalendarEntry& other) const
{
    return IsSeriesOccurrence() && other.IsSeriesOccurrence() && m_pData->Source &&
           m_pData->Source == other.m_pData->Source;
}

// -------------------------------------------------------------------- CToDoEntry

struct CToDoEntry::Data : PackedEntry {
};

// To-do records use the same block and sharing rules as calendar records; in addition Pack stores
// their priority, and AddError stays 0.
CToDoEntry::CToDoEntry(const GSM_ToDoEntry& entry) : m_pData(PackedEntry::Create<Data>(entry)) {}

CToDoEntry::CToDoEntry(const CToDoEntry& other) : m_pData(PackedEntry::Share(other.m_pData)) {}

CToDoEntry& CToDoEntry::operator=(const CToDoEntry& other)
{
    Data* data = PackedEntry::Share(other.m_pData);
    PackedEntry::Release(m_pData);
    m_pData = data;
    return *this;
}

CToDoEntry::~CToDoEntry()
{
    PackedEntry::Release(m_pData);
}

void CToDoEntry::GetEntry(GSM_ToDoEntry& entry) const
{
    std::memset(&entry, 0, sizeof(entry));
    m_pData->Unpack(entry);
}

int CToDoEntry::FindSubEntry(int type) const
{
    return m_pData->Find(type);
}

bool CToDoEntry::CompareDate(int i, int j, const CToDoEntry& other) const
{
    return m_pData->SameDateAs(i, j, *other.m_pData);
}

bool CToDoEntry::CompareText(int i, int j, const CToDoEntry& other) const
{
    return m_pData->SameTextAs(i, j, *other.m_pData);
}

// Depends on the direction in the same way as for calendar entries, and does not look at the
// priority.
bool CToDoEntry::Compare(const CToDoEntry& other, bool bLocation) const
{
    return m_pData->Matches(*other.m_pData, bLocation);
}

void CToDoEntry::GetText(std::string& text) const
{
    m_pData->LastText(text);
}

std::string CToDoEntry::GetSubEntryText(int i) const
{
    return m_pData->TextOf(i);
}

GSM_CalendarNoteType CToDoEntry::GetType() const
{
    return GSM_CalendarNoteType(m_pData->Type);
}
int CToDoEntry::GetLocation() const
{
    return m_pData->Location;
}
// Only this record moves; copies that shared the block stay at the old location.
void CToDoEntry::SetLocation(int location)
{
    PackedEntry::Detach(m_pData)->Location = location;
}
int CToDoEntry::GetSubEntryCount() const
{
    return int(m_pData->Count);
}

int CToDoEntry::GetSubEntryType(int i) const
{
    return m_pData->Valid(i) ? m_pData->Subs()[i].EntryType : 0;
}

int CToDoEntry::GetSubEntryNumber(int i) const
{
    return m_pData->Valid(i) ? m_pData->Subs()[i].Number : 0;
}

int CToDoEntry::GetPriority() const
{
    return m_pData->Priority;
}

GSM_DateTime CToDoEntry::GetSubEntryDate(int i) const
{
    return m_pData->Valid(i) ? m_pData->Subs()[i].Date : GSM_DateTime{};
}

std::uint64_t CToDoEntry::GetSubEntryKey(int i) const
{
    return m_pData->Valid(i) ? m_pData->Subs()[i].Key : 0;
}

const std::string& CToDoEntry::GetSourceBlock() const
{
    return m_pData->SourceBlock();
}
// An empty string removes the source. Copies of this record keep theirs.
void CToDoEntry::SetSourceBlock(std::string block)
{
    PackedEntry::Detach(m_pData)->SetSource(std::move(block));
}
