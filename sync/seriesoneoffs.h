#pragma once

#include <string>
#include <vector>

#include "sync/syncplan.h"

// A series the phone cannot hold reaches it as one-offs: its occurrences
// within the horizon, records of the calendar that share the series' block.
// These keep the phone tidy and the calendar whole.
namespace SeriesOneOffs {

// Before the plan is carried out: a phone entry that is an occurrence of such
// a series (in the calendar or in its snapshot) but none that the calendar
// shows now (passed, beyond the horizon, the series changed or gone) is
// deleted on the phone and never comes into the calendar as an entry of its
// own; a one-off deleted on the phone is put back, the series stays.
void Settle(const CCalendar& phone, const CCalendar& local, const CCalendar& localSnapshot, SSyncPlan& plan,
            std::vector<std::string>& lines);

// After the conflicts are settled: a change made on the phone to one of
// several one-offs of a series is not carried into the series; the phone
// gets the series' occurrence back and the phone's version is kept with the
// versions that lost a conflict.
void KeepSeriesWhole(const CCalendar& local, SSyncPlan& plan, std::vector<std::string>& lines);

} // namespace SeriesOneOffs
