#pragma once

#include <gammu.h>

#include <ctime>

// "Now" for everything that depends on the day: which occurrence of a series
// the phone gets, what counts as past. Tests set the clock to let time pass.
namespace Clock {

std::time_t Now();
// Today's local date (time fields of the local clock as well).
GSM_DateTime Today();
// Noon of that local day: a time inside the day whatever daylight saving does.
std::time_t NoonOf(const GSM_DateTime& day);
// A fixed time for tests; 0 goes back to the computer's clock.
void SetNowForTests(std::time_t now);

} // namespace Clock
