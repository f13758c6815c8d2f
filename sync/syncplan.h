#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/syncinfo.h"
#include "model/calendar.h"
#include "view/services.h"

class CPhonePairs;
class IProfileStore;

// What a plan is made with.
struct SPlanOptions {
    bool bCalToPhone = true;
    bool bPhoneToCal = true;
    bool bCalendar = true;
    bool bToDo = true;
    EConflictPolicy conflicts = EConflictPolicy::Calendar;
};

// An entry changed on one side since the last run, for its partner on the
// other side.
template <class Entry> struct SEntryChange {
    // As the last run left it, and where the phone stored it in another
    // form, that form: a field that only differs by what the phone does to
    // it is no edit.
    std::unique_ptr<Entry> before;
    std::unique_ptr<Entry> beforeStored;
    // The changed side's version.
    std::unique_ptr<Entry> after;
    // The other side's entry that takes the change: on the phone with its
    // location, in the calendar with its component.
    std::unique_ptr<Entry> partner;
};

// Changed differently on both sides since the last run.
template <class Entry> struct SEntryConflict {
    std::unique_ptr<Entry> before;
    std::unique_ptr<Entry> beforeStored;
    std::unique_ptr<Entry> calendar;
    std::unique_ptr<Entry> phone;
};

template <class Entry> struct SKindPlan {
    std::vector<SEntryChange<Entry>> toPhone;
    std::vector<SEntryChange<Entry>> toCalendar;
    std::vector<SEntryConflict<Entry>> conflicts;
};

// A run's work, computed before anything changes.
struct SSyncPlan {
    explicit SSyncPlan(IProfileStore& profile);

    // New on one side, for the other; gone from one side, to go from the other.
    CCalendar missingInPhone;
    CCalendar missingInLocal;
    CCalendar deletedInPhone;
    CCalendar deletedInLocal;
    SKindPlan<CCalendarEntry> calendar;
    SKindPlan<CToDoEntry> todo;
    // The versions that lost a conflict, to be kept.
    CCalendar losers;
    // What the user should know about the plan (a change that beat a deletion).
    std::vector<std::string> lines;

    std::size_t ChangesToPhone() const { return calendar.toPhone.size() + todo.toPhone.size(); }
    std::size_t ChangesToCalendar() const { return calendar.toCalendar.size() + todo.toCalendar.size(); }
    std::size_t Conflicts() const { return calendar.conflicts.size() + todo.conflicts.size(); }
};

// The four sides a plan compares. The phone's entries are in the forms that
// were sent (CPhonePairs::ToUserForms) and carry their locations, the
// calendar's their components.
struct SPlanSides {
    CCalendar& phone;
    CCalendar& phoneSnapshot;
    CCalendar& local;
    CCalendar& localSnapshot;
    // The phone's stored forms, for the fields the phone alters; may be null.
    const CPhonePairs* pPairs = nullptr;
    // The calendar a change can be written into (the master); an entry
    // that is not in it changes as a deletion and an addition. Null: any.
    CCalendar* pChangeableIn = nullptr;
};

// The plan of a run: no side effects, nothing read or written. An entry is
// known by its identity (the UID with RECURRENCE-ID in a calendar, the
// location on the phone); one whose content differs from the last run is
// changed. Entries without identity are matched by their whole content.
void MakePlan(const SPlanSides& sides, const SPlanOptions& options, SSyncPlan& plan);

// Settles each conflict: by the policy, or by `ask` (Fragen; an empty answer
// takes the calendar). The winner becomes a change, the loser goes to
// plan.losers. False when the user cancelled.
using ConflictAsker = std::function<std::optional<SConflictAnswer>(const SConflictQuestion&)>;
bool ResolveConflicts(SSyncPlan& plan, EConflictPolicy policy, const ConflictAsker& ask);

// The identity of an entry in a calendar; empty for an entry without UID.
std::string IdentityOf(const CCalendarEntry& entry);
std::string IdentityOf(const CToDoEntry& entry);

// How an entry reads in a line and in the conflict question.
std::string Describe(const CCalendarEntry& entry);
std::string Describe(const CToDoEntry& entry);

void AddEntry(CCalendar& calendar, const CCalendarEntry& entry);
void AddEntry(CCalendar& calendar, const CToDoEntry& entry);
