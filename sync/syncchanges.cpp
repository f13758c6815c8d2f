/*
 * Carries out the in-place changes of a sync plan in both directions. For the calendar,
 * WriteIntoCalendar merges what the phone changed into the stored component and replaces the entry
 * in the local calendar and the master. For the phone, PhoneChangeList builds the list to send and
 * SortPhoneResults later matches the answers to the plan by index, so the plan's toPhone lists
 * must not change in between. KeepLosers belongs before the winners are written.
 */
#include "sync/syncchanges.h"

#include <filesystem>

#include "formats/icalmerge.h"
#include "sync/phonepairs.h"
#include "sync/statefolder.h"

namespace SyncChanges {

namespace {

// The two overloads give events and to-dos one name, so that the WriteKind template can serve
// both.
bool Replace(CCalendar& calendar, const std::function<bool(const CCalendarEntry&)>& match,
             const CCalendarEntry& with)
{
    return calendar.ReplaceCalendarEntry(match, with);
}

bool Replace(CCalendar& calendar, const std::function<bool(const CToDoEntry&)>& match, const CToDoEntry& with)
{
    return calendar.ReplaceToDoEntry(match, with);
}

template <class Entry> const Entry* FirstOf(const CCalendar& calendar);
template <> const CCalendarEntry* FirstOf<CCalendarEntry>(const CCalendar& calendar)
{
    // Exactly one entry is accepted; none or several give null, which ReadBlock passes on as a
    // failed reading.
    return calendar.GetCalendarCount() == 1 ? calendar.CalendarEntries().front().get() : nullptr;
}
template <> const CToDoEntry* FirstOf<CToDoEntry>(const CCalendar& calendar)
{
    return calendar.GetToDoCount() == 1 ? calendar.ToDoEntries().front().get() : nullptr;
}

// The entry that a merged component reads as.
template <class Entry> std::unique_ptr<Entry> ReadBlock(IProfileStore& profile, const std::string& block)
{
    CCalendar calendar(profile);
    if (calendar.ReadText("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + block + "END:VCALENDAR\r\n") != ERR_NONE)
        return nullptr;
    const Entry* pEntry = FirstOf<Entry>(calendar);
    // The entry is copied because the calendar that owns it ends with this function.
    return pEntry != nullptr ? std::make_unique<Entry>(*pEntry) : nullptr;
}

// Merges, reads back and replaces one change after another. The merge works from the calendar's
// block, the version before the change, the form the phone had stored of it, if any, and the
// phone's new version.
template <class Entry>
std::size_t WriteKind(SKindPlan<Entry>& kind, CCalendar& local, CCalendar* pMaster, CPhonePairs& pairs,
                      std::time_t now, std::vector<std::string>& lines)
{
    std::size_t changed = 0;
    for (auto& change : kind.toCalendar) {
        const Entry& partner = *change.partner;
        const std::string identity = IdentityOf(partner);
        const std::string merged =
            MergePhoneChange(partner.GetSourceBlock(), *change.before, change.beforeStored.get(), *change.after, now);
        // An empty merge result and a block that cannot be read back end the same way, in the
        // replacement below.
        std::unique_ptr<Entry> pNew = merged.empty() ? nullptr : ReadBlock<Entry>(local.Profile(), merged);
        if (!pNew) {
            // What cannot be merged is replaced whole, as the phone holds it.
            std::string text;
            change.after->GetText(text);
            lines.push_back("Die Änderung von \"" + text +
                            "\" im Telefon ließ sich nicht in den Eintrag des Kalenders einfügen; er wird durch die "
                            "Fassung des Telefons ersetzt.");
            pNew = std::make_unique<Entry>(*change.after);
        }
        const std::string& block = partner.GetSourceBlock();
        // The local entry is found by the exact text of its block, the master's by its identity.
        const bool bLocal = Replace(local, [&](const Entry& e) { return e.GetSourceBlock() == block; }, *pNew);
        const bool bMaster =
            pMaster == nullptr ||
            Replace(*pMaster, [&](const Entry& e) { return IdentityOf(e) == identity; }, *pNew);
        // A change is counted and its pair learned only if the entry was replaced in the local
        // calendar and in the master, where there is one.
        if (!bLocal || !bMaster)
            continue;
        pairs.Add(*pNew, *change.after);
        ++changed;
    }
    return changed;
}

} // namespace

std::size_t WriteIntoCalendar(SSyncPlan& plan, CCalendar& local, CCalendar* pMaster, CPhonePairs& pairs,
                              std::time_t now, std::vector<std::string>& lines)
{
    // C++ leaves open which operand of the sum is evaluated first, so the lines about to-dos may
    // come before those about events.
    return WriteKind(plan.calendar, local, pMaster, pairs, now, lines) +
           WriteKind(plan.todo, local, pMaster, pairs, now, lines);
}

bool KeepLosers(const CCalendar& losers, std::string& csError)
{
    // Without losers the file is neither read nor created.
    if (losers.GetCalendarCount() + losers.GetToDoCount() == 0)
        return true;
    CCalendar file(const_cast<CCalendar&>(losers).Profile(), StateFolder::kConflictsFile);
    std::error_code ec;
    // The file is written whole, so its earlier content has to be loaded first. If an existing
    // file cannot be read, stopping here keeps the versions in it from being overwritten; a
    // missing one is simply started.
    if (std::filesystem::exists(StateFolder::kConflictsFile, ec) &&
        file.ReadFile(StateFolder::kConflictsFile, "", "") != ERR_NONE) {
        // The calendar's own messages are taken and dropped, as csError reports the failure.
        file.TakeMessages();
        csError = std::string("Die Datei ") + StateFolder::kConflictsFile +
                  " ist nicht lesbar; die Fassungen aus Konflikten können nicht aufbewahrt werden.";
        return false;
    }
    for (const auto& pEntry : losers.CalendarEntries())
        file.AddCalendarEntry(*pEntry);
    for (const auto& pEntry : losers.ToDoEntries())
        file.AddToDoEntry(*pEntry);
    if (!file.WriteFile(false)) {
        file.TakeMessages();
        csError = std::string("Die Datei ") + StateFolder::kConflictsFile + " konnte nicht geschrieben werden.";
        return false;
    }
    return true;
}

void PhoneChangeList(const SSyncPlan& plan, CCalendar& changes)
{
    auto Add = [&](const auto& change) {
        // A copy gets the location, so the version in the plan stays as it is.
        auto entry = *change.after;
        entry.SetLocation(change.partner->GetLocation());
        AddEntry(changes, entry);
    };
    for (const auto& change : plan.calendar.toPhone)
        Add(change);
    for (const auto& change : plan.todo.toPhone)
        Add(change);
}

void SortPhoneResults(const SSyncPlan& plan, const std::vector<SPhoneAdd>& calendarResults,
                      const std::vector<SPhoneAdd>& toDoResults, CCalendar& failedNew, CCalendar& failedOld)
{
    auto Sort = [&](const auto& changes, const std::vector<SPhoneAdd>& results) {
        for (std::size_t i = 0; i < changes.size(); ++i) {
            // A change without a result counts as not taken: with three changes and two good
            // results, the third goes into both lists. The caller uses them to put the old version
            // back into the calendar's snapshot, so that the next run finds the change again.
            if (i < results.size() && results[i].error == ERR_NONE)
                continue;
            AddEntry(failedNew, *changes[i].after);
            AddEntry(failedOld, *changes[i].before);
        }
    };
    Sort(plan.calendar.toPhone, calendarResults);
    Sort(plan.todo.toPhone, toDoResults);
}

} // namespace SyncChanges
