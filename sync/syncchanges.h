#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "phone/phonewrite.h"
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

// The changes for the phone, in the order of the plan: each new version at
// the location of the entry it replaces.
void PhoneChangeList(const SSyncPlan& plan, CCalendar& changes);
// After the phone took the changes (one result per change, in that order):
// the new and the old version of each change it did not take.
void SortPhoneResults(const SSyncPlan& plan, const std::vector<SPhoneAdd>& calendarResults,
                      const std::vector<SPhoneAdd>& toDoResults, CCalendar& failedNew, CCalendar& failedOld);

} // namespace SyncChanges
