// Whether an entry is past: Gammu's day rule, except that a series is past
// only when its last occurrence is, which only its recurrence rule tells.
#include <memory>

#include "base/clock.h"
#include "formats/icalmapping.h"
#include "model/calendarentry.h"
#include "model/gammutime.h"

namespace {
// Gammu looks only at the first EntriesNum sub-entries, so one scratch
// structure per thread serves every call without clearing 130 KB each time.
GSM_CalendarEntry& Scratch(const CCalendarEntry& entry)
{
    thread_local std::unique_ptr<GSM_CalendarEntry> scratch;
    if (!scratch)
        scratch.reset(new GSM_CalendarEntry());
    entry.UnpackInto(*scratch);
    return *scratch;
}
} // namespace

bool CCalendarEntry::IsFromThePast() const
{
    const GSM_DateTime today = Clock::Today();
    if (const std::optional<bool> bPast = PastWithoutStart(today))
        return *bPast;
    GSM_CalendarEntry& scratch = Scratch(*this);
    // Gammu's test sees only the first start of a series bounded by a count.
    bool bRepeats = false;
    const bool bOver = IsRepeatOver(scratch, Clock::Now(), bRepeats);
    return bRepeats ? bOver : GSM_IsCalendarNoteFromThePast(&scratch);
}

bool CCalendarEntry::IsFromThePast(const GSM_DateTime& today) const
{
    // Gammu's rule against the given day: a start on or after it, a birthday,
    // or a repeat rule without an end makes an entry current; a repeat that
    // ended before it leaves the entry past. Whether a rule that ends later
    // is a repeat is up to Gammu's recurrence encoder: those entries, a few
    // at most, go to Gammu itself.
    if (const std::optional<bool> bPast = PastWithoutStart(today))
        return *bPast;
    bool bRepeatRule = false;
    bool bStop = false;
    GSM_DateTime stop{};
    const int count = GetSubEntryCount();
    for (int i = 0; i < count; ++i) {
        const int type = GetSubEntryType(i);
        if (type == CAL_START_DATETIME && !BeforeDay(GetSubEntryDate(i), today))
            return false;
        if (type >= CAL_REPEAT_DAYOFWEEK && type <= CAL_REPEAT_FREQUENCY)
            bRepeatRule = true;
        if (type == CAL_REPEAT_STOPDATE) {
            bStop = true;
            stop = GetSubEntryDate(i);
        }
    }
    if (GetType() == GSM_CAL_BIRTHDAY)
        return false;
    if (!bRepeatRule)
        return true;
    // A series is past only when its last occurrence is: Gammu sees only the
    // first start of a series bounded by a count, and takes the stop date for
    // the last occurrence.
    bool bRepeats = false;
    const bool bOver = IsRepeatOver(Scratch(*this), Clock::NoonOf(today), bRepeats);
    if (bRepeats)
        return bOver;
    if (!bStop)
        return false;
    return BeforeDay(stop, today) || IsFromThePast();
}
