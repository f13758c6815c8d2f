#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "sync/syncplan.h"

class CCalendar;
class CPhonePairs;

// Carrying out the parts of a plan that change entries in place.
namespace SyncChanges {

// Writes the phone's changes of `plan` into the calendar's entries, in
// `local` and in the master (which may be null): only what the phone changed,
// the rest of each component stays. The pairs learn the phone's form of
// each. Returns how many were changed; `lines` name those that had to be
// replaced whole.
std::size_t WriteIntoCalendar(SSyncPlan& plan, CCalendar& local, CCalendar* pMaster, CPhonePairs& pairs,
                              std::time_t now, std::vector<std::string>& lines);

// Adds the versions that lost a conflict to the conflicts file of the state
// folder; false with a German line when it cannot be read or written.
bool KeepLosers(const CCalendar& losers, std::string& csError);

// The phone's side of the changes: the new versions to add and the entries
// they replace, in the order of the plan.
void PhoneChangeLists(const SSyncPlan& plan, CCalendar& adds, CCalendar& replaced);

} // namespace SyncChanges
