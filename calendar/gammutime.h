#pragma once

#include <gammu.h>

#include <ctime>

// Gammu's date fields and the C library's broken-down time (icaltime.cpp).
// ToTm leaves daylight saving time for mktime to find.
GSM_DateTime FromTm(const std::tm& t);
std::tm ToTm(const GSM_DateTime& d);
