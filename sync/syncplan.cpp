/*
 * Compares phone and calendar with their snapshots from the last run and turns the differences
 * into a plan of additions, deletions, changes and conflicts. MakePlan collects what is new and
 * gone per side, PlanChanges joins such entries into edits and notes in STaken what it has
 * settled, and the remainder is then matched by content. That order matters: an edit not taken out
 * first would show up as a deletion plus an addition. ResolveConflicts works on the finished plan
 * and turns a conflict into a change for the side that lost. The changes and conflicts own copies
 * of their entries, because the differences they come from end with MakePlan.
 */
#include "sync/syncplan.h"

#include <cstdio>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "formats/icalmerge.h"
#include "model/entryindex.h"
#include "sync/phonepairs.h"

SSyncPlan::SSyncPlan(IProfileStore& profile)
    : missingInPhone(profile), missingInLocal(profile), deletedInPhone(profile), deletedInLocal(profile),
      losers(profile)
{
}

void AddEntry(CCalendar& calendar, const CCalendarEntry& entry)
{
    calendar.AddCalendarEntry(entry);
}

void AddEntry(CCalendar& calendar, const CToDoEntry& entry)
{
    calendar.AddToDoEntry(entry);
}

std::string IdentityOf(const CCalendarEntry& entry)
{
    // Without a source block there is nothing to read an identity from. The empty string then
    // means "no identity", and SameIdentity leaves such entries unpaired.
    return entry.GetSourceBlock().empty() ? std::string() : EntryIdentity(entry.GetSourceBlock());
}

std::string IdentityOf(const CToDoEntry& entry)
{
    return entry.GetSourceBlock().empty() ? std::string() : EntryIdentity(entry.GetSourceBlock());
}

namespace {

template <class Entry> using EntryList = std::list<std::unique_ptr<Entry>>;

template <class Entry> const EntryList<Entry>& ListOf(const CCalendar& calendar);
template <> const EntryList<CCalendarEntry>& ListOf<CCalendarEntry>(const CCalendar& calendar)
{
    return calendar.CalendarEntries();
}
template <> const EntryList<CToDoEntry>& ListOf<CToDoEntry>(const CCalendar& calendar)
{
    return calendar.ToDoEntries();
}


template <class Entry> SKindPlan<Entry>& KindOf(SSyncPlan& plan);
template <> SKindPlan<CCalendarEntry>& KindOf<CCalendarEntry>(SSyncPlan& plan)
{
    return plan.calendar;
}
template <> SKindPlan<CToDoEntry>& KindOf<CToDoEntry>(SSyncPlan& plan)
{
    return plan.todo;
}

// Null stays null, so a missing stored form can be passed straight through.
template <class Entry> std::unique_ptr<Entry> Copy(const Entry* pEntry)
{
    return pEntry != nullptr ? std::make_unique<Entry>(*pEntry) : nullptr;
}

// The four lists of what differs from the last run, per side.
struct SDifferences {
    explicit SDifferences(IProfileStore& profile)
        : newOnPhone(profile), goneOnPhone(profile), newInLocal(profile), goneInLocal(profile)
    {
    }
    CCalendar newOnPhone;
    CCalendar goneOnPhone;
    CCalendar newInLocal;
    CCalendar goneInLocal;
};

// Entries of the differences that a change or conflict took over: the rest
// goes on to be matched by content.
struct STaken {
    explicit STaken(IProfileStore& profile)
        : newOnPhone(profile), goneOnPhone(profile), newInLocal(profile), goneInLocal(profile)
    {
    }
    // Addresses of entries inside the SDifferences lists, as plain pointers so that one set serves
    // both entry kinds. They hold only while those lists keep their entries, which is the case
    // throughout PlanChanges.
    std::unordered_set<const void*> entries;
    CCalendar newOnPhone;
    CCalendar goneOnPhone;
    CCalendar newInLocal;
    CCalendar goneInLocal;

    // Records an entry twice: its address, for the IsTaken checks within PlanChanges, and its
    // content in the list of its side, which MakePlan later subtracts with RemovePaired.
    template <class Entry> void Take(const Entry* pEntry, CCalendar& list)
    {
        entries.insert(pEntry);
        AddEntry(list, *pEntry);
    }
};

// Pairs of a gone and a new entry of one side that share one identity, each
// identity unique on both lists.
template <class Entry, class Key>
std::vector<std::pair<const Entry*, const Entry*>> SameIdentity(const EntryList<Entry>& gone,
                                                                const EntryList<Entry>& added, Key key)
{
    // With gone entries #5 and #7 and new ones #5 and #9, the result is the single pair for #5. If
    // #5 were gone twice, it would give no pair, as nothing tells which of the two became the new
    // one.
    std::vector<std::pair<const Entry*, const Entry*>> pairs;
    if (gone.empty() || added.empty())
        return pairs;
    using KeyType = decltype(key(*gone.front()));
    std::map<KeyType, const Entry*> goneBy;
    std::map<KeyType, int> goneCount;
    for (const auto& pEntry : gone) {
        const KeyType k = key(*pEntry);
        // A default key means the entry has no identity. Letting it in would pair unrelated
        // entries with each other.
        if (k == KeyType())
            continue;
        goneBy[k] = pEntry.get();
        ++goneCount[k];
    }
    std::map<KeyType, const Entry*> addedBy;
    std::map<KeyType, int> addedCount;
    for (const auto& pEntry : added) {
        const KeyType k = key(*pEntry);
        // A key that nothing gone carries belongs to a plain addition. Skipping it also guarantees
        // that goneBy has an entry for each key looked up below.
        if (k == KeyType() || !goneBy.count(k))
            continue;
        addedBy[k] = pEntry.get();
        ++addedCount[k];
    }
    for (const auto& [k, pAdded] : addedBy)
        if (goneCount[k] == 1 && addedCount[k] == 1)
            pairs.emplace_back(goneBy[k], pAdded);
    return pairs;
}

// An entry's identity on the phone: the phone's own id where it gives one
// (IrMC), which outlives the connection, else its location.
template <class Entry> std::string PhoneIdentity(const Entry& entry, int luidType)
{
    // The prefixes keep the two number ranges apart: id 12 becomes "L12", location 12 becomes
    // "#12". An entry with neither an id nor a positive location gets the empty string and is not
    // paired.
    const int luid = entry.FindSubEntry(luidType);
    if (luid >= 0)
        return "L" + entry.GetSubEntryText(luid);
    return entry.GetLocation() > 0 ? "#" + std::to_string(entry.GetLocation()) : std::string();
}

std::string PhoneIdentity(const CCalendarEntry& entry)
{
    return PhoneIdentity(entry, CAL_LUID);
}

std::string PhoneIdentity(const CToDoEntry& entry)
{
    return PhoneIdentity(entry, TODO_LUID);
}

// Looks up entries by content through an index over a list it only refers to, so the list must
// outlive the finder.
template <class Entry> class CFinder {
public:
    explicit CFinder(const EntryList<Entry>& list) : m_List(list) {}
    // The first entry equal both ways to `entry` that `accept` takes.
    template <class Accept> const Entry* Find(const Entry& entry, Accept accept)
    {
        // Built at the first search, since many changes can be settled without one, and then
        // reused for later ones.
        if (!m_pIndex)
            m_pIndex = std::make_unique<Index>(m_List);
        const std::uint32_t found = m_pIndex->FindWhere(
            entry, [&](const Entry& other) { return SameBothWays(other, entry) && accept(other); });
        return found == Index::kNone ? nullptr : m_pIndex->At(found)->get();
    }

private:
    using Index = CEntryIndex<Entry, const EntryList<Entry>>;
    const EntryList<Entry>& m_List;
    std::unique_ptr<Index> m_pIndex;
};

// Sorts the edits of one entry kind into conflicts, toCalendar and toPhone. An edit without a
// usable partner is deliberately not taken, so MakePlan handles it as a deletion and an addition.
template <class Entry>
void PlanChanges(const SPlanSides& sides, const SPlanOptions& options, SDifferences& diff, STaken& taken,
                 SSyncPlan& plan)
{
    SKindPlan<Entry>& kind = KindOf<Entry>(plan);
    const auto phoneChanges =
        options.bPhoneToCal
            ? SameIdentity<Entry>(ListOf<Entry>(diff.goneOnPhone), ListOf<Entry>(diff.newOnPhone),
                                  [](const Entry& e) { return PhoneIdentity(e); })
            : std::vector<std::pair<const Entry*, const Entry*>>();
    auto localChanges =
        options.bCalToPhone
            ? SameIdentity<Entry>(ListOf<Entry>(diff.goneInLocal), ListOf<Entry>(diff.newInLocal),
                                  [](const Entry& e) { return IdentityOf(e); })
            : std::vector<std::pair<const Entry*, const Entry*>>();
    if (phoneChanges.empty() && localChanges.empty())
        return;

    // An identity that two entries of the calendar share names neither.
    std::unordered_map<std::string, int> identities;
    // Seeds the count with just the identities of changed entries, so that the pass over the whole
    // calendar ignores the others.
    for (const auto& change : localChanges)
        identities[IdentityOf(*change.first)] = 0;
    for (const auto& pEntry : ListOf<Entry>(sides.local))
        if (!pEntry->GetSourceBlock().empty() && !identities.empty()) {
            auto it = identities.find(IdentityOf(*pEntry));
            if (it != identities.end())
                ++it->second;
        }
    // SameIdentity saw only the differing entries. If one entry with a UID was edited and another
    // with the same UID stayed as it was, it still found a pair; here the count is 2 and the
    // change is dropped.
    std::erase_if(localChanges, [&](const auto& change) { return identities[IdentityOf(*change.first)] != 1; });

    auto StoredForm = [&](const Entry& entry) -> std::unique_ptr<Entry> {
        return sides.pPairs != nullptr ? Copy(sides.pPairs->StoredFormOf(entry)) : nullptr;
    };
    auto IsTaken = [&](const Entry& e) { return taken.entries.count(&e) > 0; };
    // Searches the other side's gone entries by content, because a phone location and a calendar
    // UID cannot be compared. Entries already taken are passed over, so one deletion answers one
    // change at most.
    auto GoneFrom = [&](const CCalendar& gone, const Entry& entry) -> const Entry* {
        for (const auto& pEntry : ListOf<Entry>(gone))
            if (!IsTaken(*pEntry) && SameBothWays(*pEntry, entry))
                return pEntry.get();
        return nullptr;
    };
    std::string text;

    CFinder<Entry> inLocal(ListOf<Entry>(sides.local));
    CFinder<Entry> onPhone(ListOf<Entry>(sides.phone));
    auto Any = [](const Entry&) { return true; };
    // Unset means no restriction, which differs from an empty set, where no entry could take a
    // change.
    std::optional<std::unordered_set<std::string>> changeable;
    for (const auto& [pGone, pNew] : phoneChanges) {
        const Entry& gone = *pGone;
        // A new version that the calendar already holds is an entry that
        // went to the phone into a freed place (an interrupted run), not an
        // edit.
        if (inLocal.Find(*pNew, Any) != nullptr)
            continue;
        // Changed in the calendar as well.
        auto both = std::find_if(localChanges.begin(), localChanges.end(), [&](const auto& change) {
            // Both edits must start from the same old content. The IsTaken check keeps two phone
            // edits of identical entries from claiming the same calendar edit.
            return !IsTaken(*change.first) && SameBothWays(*change.first, gone);
        });
        if (both != localChanges.end() && options.bCalToPhone) {
            // All four entries are taken even when both sides made the same edit. In that case
            // nothing is left to transfer and no conflict arises.
            taken.Take(pGone, taken.goneOnPhone), taken.Take(pNew, taken.newOnPhone);
            taken.Take(both->first, taken.goneInLocal), taken.Take(both->second, taken.newInLocal);
            if (SameBothWays(*both->second, *pNew))
                continue;
            kind.conflicts.push_back(
                {Copy(pGone), StoredForm(gone), Copy(both->second), Copy(pNew)});
            continue;
        }
        // Deleted in the calendar: the change wins, the phone's version is new there.
        if (const Entry* pDeleted = options.bCalToPhone ? GoneFrom(diff.goneInLocal, gone) : nullptr) {
            // pNew is left out on purpose: as an untaken new entry it reaches missingInLocal in
            // MakePlan and so returns to the calendar. Taking the two old versions keeps the
            // deletion from being carried out.
            taken.Take(pGone, taken.goneOnPhone), taken.Take(pDeleted, taken.goneInLocal);
            pNew->GetText(text);
            plan.lines.push_back("\"" + text +
                                 "\" wurde im Telefon geändert und im Kalender gelöscht; die geänderte Fassung "
                                 "kommt wieder in den Kalender.");
            continue;
        }
        if (sides.pChangeableIn != nullptr && !changeable) {
            changeable.emplace();
            for (const auto& pEntry : ListOf<Entry>(*sides.pChangeableIn))
                changeable->insert(IdentityOf(*pEntry));
        }
        // The partner still has the old content, as the calendar did not change it. It needs an
        // identity, and one found in the changeable calendar if that is given, so that the change
        // can be written to it.
        const Entry* pPartner = inLocal.Find(gone, [&](const Entry& e) {
            const std::string identity = IdentityOf(e);
            return !identity.empty() && (!changeable || changeable->count(identity));
        });
        if (pPartner == nullptr)
            continue;
        taken.Take(pGone, taken.goneOnPhone), taken.Take(pNew, taken.newOnPhone);
        kind.toCalendar.push_back({Copy(pGone), StoredForm(gone), Copy(pNew), Copy(pPartner)});
    }

    // Runs after the phone's changes, which have already taken the calendar edits that met a phone
    // edit. What is left here changed in the calendar alone or was deleted on the phone.
    for (const auto& [pGone, pNew] : localChanges) {
        // If the phone already holds the new version, there is nothing to send.
        if (IsTaken(*pGone) || onPhone.Find(*pNew, Any) != nullptr)
            continue;
        const Entry& gone = *pGone;
        // The mirror case: pNew stays untaken and reaches the phone through missingInPhone.
        if (const Entry* pDeleted = options.bPhoneToCal ? GoneFrom(diff.goneOnPhone, gone) : nullptr) {
            taken.Take(pGone, taken.goneInLocal), taken.Take(pDeleted, taken.goneOnPhone);
            pNew->GetText(text);
            plan.lines.push_back("\"" + text +
                                 "\" wurde im Kalender geändert und im Telefon gelöscht; die geänderte Fassung "
                                 "kommt wieder ins Telefon.");
            continue;
        }
        // A change on the phone is written to a known place, so an entry without a positive
        // location cannot be the partner.
        const Entry* pPartner = onPhone.Find(gone, [](const Entry& e) { return e.GetLocation() > 0; });
        if (pPartner == nullptr)
            continue;
        taken.Take(pGone, taken.goneInLocal), taken.Take(pNew, taken.newInLocal);
        kind.toPhone.push_back({Copy(pGone), nullptr, Copy(pNew), Copy(pPartner)});
    }
}

} // namespace

void MakePlan(const SPlanSides& sides, const SPlanOptions& options, SSyncPlan& plan)
{
    IProfileStore& profile = sides.local.Profile();
    SDifferences diff(profile);
    const bool bCalendar = options.bCalendar, bToDo = options.bToDo;
    if (options.bPhoneToCal) {
        // Collects the entries of the argument that the object lacks: here what the phone has
        // beyond its snapshot, and in the next call the reverse.
        sides.phoneSnapshot.CollectMissing(sides.phone, diff.newOnPhone, bCalendar, bToDo);
        sides.phone.CollectMissing(sides.phoneSnapshot, diff.goneOnPhone, bCalendar, bToDo);
    }
    if (options.bCalToPhone) {
        sides.localSnapshot.CollectMissing(sides.local, diff.newInLocal, bCalendar, bToDo);
        sides.local.CollectMissing(sides.localSnapshot, diff.goneInLocal, bCalendar, bToDo);
    }

    // Shared by both kinds and filled before the lists below are built, which subtract what it
    // holds.
    STaken taken(profile);
    PlanChanges<CCalendarEntry>(sides, options, diff, taken, plan);
    PlanChanges<CToDoEntry>(sides, options, diff, taken, plan);

    // The rest as whole entries: what one side holds and the other side's
    // snapshot does not is new there, unless the other side has it already;
    // what a side's snapshot holds and the side not is deleted there, if the
    // other side still has it.
    if (options.bCalToPhone) {
        // With empty snapshots, as before any earlier run, every local entry the phone lacks
        // counts as new, and nothing counts as deleted, because the gone lists stay empty.
        sides.phoneSnapshot.CollectMissing(sides.local, plan.missingInPhone, bCalendar, bToDo);
        plan.missingInPhone.RemovePaired(taken.newInLocal);
        plan.missingInPhone.RemovePaired(sides.phone);
        plan.deletedInLocal.AppendFrom(diff.goneInLocal);
        plan.deletedInLocal.RemovePaired(taken.goneInLocal);
        // An entry deleted on both sides needs no work, so only those the phone still has remain.
        plan.deletedInLocal.KeepFoundIn(sides.phone);
    }
    if (options.bPhoneToCal) {
        sides.localSnapshot.CollectMissing(sides.phone, plan.missingInLocal, bCalendar, bToDo);
        plan.missingInLocal.RemovePaired(taken.newOnPhone);
        plan.missingInLocal.RemovePaired(sides.local);
        plan.deletedInPhone.AppendFrom(diff.goneOnPhone);
        plan.deletedInPhone.RemovePaired(taken.goneOnPhone);
        plan.deletedInPhone.KeepFoundIn(sides.local);
    }
}

namespace {
template <class Entry> std::string DateLine(const Entry& entry, int type, const char* label)
{
    // A missing field yields an empty string, so its line drops out of the description entirely.
    const int i = entry.FindSubEntry(type);
    if (i < 0)
        return std::string();
    const GSM_DateTime d = entry.GetSubEntryDate(i);
    char text[64];
    std::snprintf(text, sizeof text, "%s: %02d.%02d.%04d %02d:%02d\n", label, d.Day, d.Month, d.Year, d.Hour,
                  d.Minute);
    return text;
}

template <class Entry> std::string TextLine(const Entry& entry, int type, const char* label)
{
    const int i = entry.FindSubEntry(type);
    return i < 0 ? std::string() : std::string(label) + ": " + entry.GetSubEntryText(i) + "\n";
}

template <class Entry> std::string DescribeEntry(const Entry& entry, bool bToDo)
{
    std::string text;
    entry.GetText(text);
    std::string out = text + "\n";
    // Must agree with Entry: the field types are passed as plain int, so the compiler would not
    // notice a to-do type used on a calendar entry.
    if (bToDo) {
        out += DateLine(entry, TODO_START_DATETIME, "Beginn");
        out += DateLine(entry, TODO_END_DATETIME, "Fällig");
        out += TextLine(entry, TODO_LOCATION, "Ort");
        out += TextLine(entry, TODO_DESCRIPTION, "Notiz");
    } else {
        out += DateLine(entry, CAL_START_DATETIME, "Beginn");
        out += DateLine(entry, CAL_END_DATETIME, "Ende");
        out += TextLine(entry, CAL_LOCATION, "Ort");
        // An entry with both kinds of alarm gets two lines with the same label.
        out += DateLine(entry, CAL_TONE_ALARM_DATETIME, "Erinnerung");
        out += DateLine(entry, CAL_SILENT_ALARM_DATETIME, "Erinnerung");
        out += TextLine(entry, CAL_DESCRIPTION, "Notiz");
    }
    return out;
}

// Settles the conflicts of one kind in order. On cancel it stops at once, with earlier conflicts
// already moved into changes and the list not cleared, so a cancelled plan must not be carried out
// or resolved again.
template <class Entry>
bool Resolve(SKindPlan<Entry>& kind, SSyncPlan& plan, std::size_t& number, std::size_t total,
             std::optional<EConflictChoice>& forAll, EConflictPolicy policy, const ConflictAsker& ask)
{
    for (auto& conflict : kind.conflicts) {
        // Runs on across both kinds: after two calendar conflicts, the first to-do conflict is
        // number 3.
        ++number;
        // The default when nobody answers: the phone only under its own policy, otherwise the
        // calendar, which also covers Ask without a callback or with an empty answer.
        EConflictChoice choice = policy == EConflictPolicy::Phone ? EConflictChoice::Phone : EConflictChoice::Calendar;
        // An earlier answer for all outranks the policy and carries over from calendar entries to
        // to-dos.
        if (forAll) {
            choice = *forAll;
        } else if (policy == EConflictPolicy::Ask && ask) {
            SConflictQuestion question;
            conflict.calendar->GetText(question.csTitle);
            question.csCalendar = Describe(*conflict.calendar);
            question.csPhone = Describe(*conflict.phone);
            question.iNumber = number;
            question.iTotal = total;
            if (const auto answer = ask(question)) {
                choice = answer->choice;
                if (answer->bForAll)
                    forAll = choice;
            }
        }
        if (choice == EConflictChoice::Cancel)
            return false;
        if (choice == EConflictChoice::Calendar) {
            // The loser has to be stored before the next statement moves it into the change as
            // partner.
            AddEntry(plan.losers, *conflict.phone);
            kind.toPhone.push_back(
                {std::move(conflict.before), nullptr, std::move(conflict.calendar), std::move(conflict.phone)});
        } else {
            AddEntry(plan.losers, *conflict.calendar);
            // Every field the phone holds is taken from it, not only those
            // it changed.
            auto calendar = Copy(conflict.calendar.get());
            kind.toCalendar.push_back(
                {std::move(calendar), nullptr, std::move(conflict.phone), std::move(conflict.calendar)});
        }
    }
    // The entries have been moved out, so the emptied conflicts must not stay in the plan or in
    // its count.
    kind.conflicts.clear();
    return true;
}
} // namespace

std::string Describe(const CCalendarEntry& entry)
{
    return DescribeEntry(entry, false);
}

std::string Describe(const CToDoEntry& entry)
{
    return DescribeEntry(entry, true);
}

bool ResolveConflicts(SSyncPlan& plan, EConflictPolicy policy, const ConflictAsker& ask)
{
    // Taken up front, because the first Resolve clears its conflicts and a later count would come
    // out too low.
    const std::size_t total = plan.Conflicts();
    std::size_t number = 0;
    std::optional<EConflictChoice> forAll;
    // A cancel among the calendar entries ends the evaluation here, so no to-do question follows.
    return Resolve(plan.calendar, plan, number, total, forAll, policy, ask) &&
           Resolve(plan.todo, plan, number, total, forAll, policy, ask);
}
