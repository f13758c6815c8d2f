#pragma once

#include <string>
#include <vector>

#include "model/calendar.h"

// Whether a phone read that failed still went through every location: only
// single entries, each at a known location, could not be read. A failed
// status query, no connection or a failure at no known place is a read that
// did not happen.
bool OnlyEntriesUnreadable(const CCalendar& phone);

// One German line per location that could not be read.
std::vector<std::string> UnreadableLines(const CCalendar::SPhoneGaps& gaps);

// While some of the phone cannot be read, the entries of `known` that the
// phone did not show may sit there: they are neither deleted elsewhere nor
// sent again. They go into `phone` at location -1, which no deletion by
// location takes, and into `unknown`. An entry `known` places at a location
// that was read is gone from the phone and is not kept.
void KeepUnreadable(CCalendar& phone, const CCalendar::SPhoneGaps& gaps, CCalendar& known, CCalendar& unknown);
