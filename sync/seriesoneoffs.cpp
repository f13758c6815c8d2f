/*
 * Adjusts a sync plan for series that the phone holds as single occurrences. Settle works on the
 * fresh plan and moves entries between its lists of missing and deleted ones; KeepSeriesWhole runs
 * once conflicts are resolved and turns phone changes back into changes for the phone. Both
 * recognise a series by the source block its occurrences share, and both append a line for the
 * user about what they altered.
 */
#include "sync/seriesoneoffs.h"

#include <gammu.h>

#include <algorithm>
#include <map>
#include <memory>
#include <unordered_set>

#include "base/clock.h"
#include "formats/icalmapping.h"
#include "sync/phonepairs.h"

namespace SeriesOneOffs {

namespace {

// The occurrences a block maps to, as records.
class COccurrenceSink : public IIcalSink {
public:
    // The other callbacks stay empty because only expanded occurrences are compared with the
    // phone's entry.
    void OnEvent(GSM_CalendarEntry&, std::string) override {}
    void OnToDo(GSM_ToDoEntry&, std::string) override {}
    void OnOther(std::string) override {}
    void OnSkipped(std::string) override {}
    void OnOccurrence(GSM_CalendarEntry& entry, const std::string&, bool) override
    {
        occurrences.push_back(std::make_unique<CCalendarEntry>(entry));
    }
    std::vector<std::unique_ptr<CCalendarEntry>> occurrences;
};

// The series' occurrences on the day of `entry`.
bool IsOccurrenceOf(const std::string& block, const CCalendarEntry& entry)
{
    // Without a start there is no day to expand the series for, so the entry counts as no
    // occurrence.
    const int start = entry.FindSubEntry(CAL_START_DATETIME);
    if (start < 0)
        return false;
    COccurrenceSink sink;
    // A source block is a bare component, so it is wrapped in calendar lines to read as a complete
    // calendar.
    ReadIcalText("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + block + "END:VCALENDAR\r\n", sink,
                 Clock::NoonOf(entry.GetSubEntryDate(start)), 1);
    return std::any_of(sink.occurrences.begin(), sink.occurrences.end(),
                       [&](const auto& o) { return SameBothWays(*o, entry); });
}

std::string TextOf(const CCalendarEntry& entry)
{
    std::string text;
    entry.GetText(text);
    return text;
}

// One record per series, its text as key.
void CollectSeries(const CCalendar& calendar, std::multimap<std::string, const CCalendarEntry*>& series,
                   std::unordered_set<std::string>& seen)
{
    // insert().second is true only for a block not met before, so ten occurrences of one series
    // add one record. Settle passes the same set for calendar and snapshot: an unchanged series is
    // collected once, while a changed one appears with its old and its new block, and entries sent
    // from the old form are still recognised.
    for (const auto& pEntry : calendar.CalendarEntries())
        if (pEntry->IsSeriesOccurrence() && seen.insert(pEntry->GetSourceBlock()).second)
            series.emplace(TextOf(*pEntry), pEntry.get());
}

bool Holds(const CCalendar& calendar, const CCalendarEntry& entry)
{
    for (const auto& pEntry : calendar.CalendarEntries())
        if (SameBothWays(*pEntry, entry))
            return true;
    return false;
}

const CCalendarEntry* OccurrenceIn(const CCalendar& calendar, const CCalendarEntry& entry)
{
    for (const auto& pEntry : calendar.CalendarEntries())
        if (pEntry->IsSeriesOccurrence() && SameBothWays(*pEntry, entry))
            return pEntry.get();
    return nullptr;
}

} // namespace

void Settle(const CCalendar& phone, const CCalendar& local, const CCalendar& localSnapshot, SSyncPlan& plan,
            std::vector<std::string>& lines)
{
    std::multimap<std::string, const CCalendarEntry*> series;
    std::unordered_set<std::string> seen;
    CollectSeries(local, series, seen);
    CollectSeries(localSnapshot, series, seen);
    if (series.empty())
        return;

    // The const_cast serves to reach the profile, which the temporary calendars need.
    IProfileStore& profile = const_cast<CCalendar&>(local).Profile();
    CCalendar stale(profile);
    for (const auto& pEntry : phone.CalendarEntries()) {
        // The text is a cheap filter: blocks are expanded only for series with the same text as
        // the phone entry. Different series may share a text, hence a multimap and the loop over
        // the range.
        const auto [first, last] = series.equal_range(TextOf(*pEntry));
        if (first == last || Holds(local, *pEntry))
            continue;
        for (auto it = first; it != last; ++it)
            if (IsOccurrenceOf(it->second->GetSourceBlock(), *pEntry)) {
                stale.AddCalendarEntry(*pEntry);
                // One matching series is enough; going on could add the entry a second time.
                break;
            }
    }
    if (stale.GetCalendarCount() > 0) {
        // An entry the plan took for new on the phone would otherwise be copied into the calendar
        // as an appointment of its own.
        plan.missingInLocal.RemoveMatching(stale);
        // Passed ones too, which AppendFrom would leave out.
        const std::size_t n = stale.GetCalendarCount();
        for (const auto& pEntry : stale.CalendarEntries())
            if (!Holds(plan.deletedInLocal, *pEntry))
                plan.deletedInLocal.AddCalendarEntry(*pEntry);
        lines.push_back(std::to_string(n) +
                        (n == 1 ? " Einzeltermin einer Serie, die das Telefon nicht fassen kann, ist vorbei oder gilt "
                                  "nicht mehr und wird im Telefon gelöscht."
                                : " Einzeltermine von Serien, die das Telefon nicht fassen kann, sind vorbei oder "
                                  "gelten nicht mehr und werden im Telefon gelöscht."));
    }

    // Deleted on the phone: the calendar keeps the series, the phone gets
    // the occurrence back.
    CCalendar kept(profile);
    for (const auto& pEntry : plan.deletedInPhone.CalendarEntries())
        if (const CCalendarEntry* pOccurrence = OccurrenceIn(local, *pEntry)) {
            // The calendar's own record is kept for sending, not the one from the list of
            // deletions.
            kept.AddCalendarEntry(*pOccurrence);
            lines.push_back("\"" + TextOf(*pEntry) +
                            "\" wurde im Telefon gelöscht, ist aber ein Termin einer Serie, die das Telefon nur "
                            "als einzelne Termine hält; die Serie bleibt im Kalender und der Termin kommt wieder "
                            "ins Telefon. Einen einzelnen Termin einer Serie bitte im Kalender ausnehmen.");
        }
    if (kept.GetCalendarCount() > 0) {
        // Removed only after the loop, since the loop walks this very list. Moving the records to
        // missingInPhone makes the same run send them again.
        plan.deletedInPhone.RemoveMatching(kept);
        for (const auto& pEntry : kept.CalendarEntries())
            plan.missingInPhone.AddCalendarEntry(*pEntry);
    }
}

void KeepSeriesWhole(const CCalendar& local, SSyncPlan& plan, std::vector<std::string>& lines)
{
    auto& changes = plan.calendar.toCalendar;
    for (auto it = changes.begin(); it != changes.end();) {
        const CCalendarEntry& partner = *it->partner;
        std::size_t siblings = 0;
        // The count includes the partner's own record in the calendar. With four occurrences shown
        // it is 4 and the change is turned back; with a single one it is 1 and the change stays in
        // the list, to be merged into the series.
        if (partner.IsSeriesOccurrence())
            for (const auto& pEntry : local.CalendarEntries())
                siblings += pEntry->SameSeries(partner) ? 1 : 0;
        if (siblings <= 1) {
            ++it;
            continue;
        }
        lines.push_back("\"" + TextOf(*it->after) +
                        "\" wurde im Telefon geändert, ist aber ein Termin einer Serie, die das Telefon nur als "
                        "einzelne Termine hält; die Änderung wird nicht in die Serie übernommen, die Fassung des "
                        "Telefons wird bei den Konflikten aufbewahrt. Die Serie bitte im Kalender ändern.");
        // The phone's version has to be copied to the losers before the next statement moves it
        // away.
        plan.losers.AddCalendarEntry(*it->after);
        // The direction is reversed: the calendar's occurrence becomes the new version, and the
        // phone's entry becomes the partner, from which PhoneChangeList takes the location to
        // overwrite. The partner is copied before erase destroys the change that owns it.
        plan.calendar.toPhone.push_back(
            {std::move(it->before), nullptr, std::make_unique<CCalendarEntry>(partner), std::move(it->after)});
        it = changes.erase(it);
    }
}

} // namespace SeriesOneOffs
