/*
 * Declares one merge call, overloaded for calendar and to-do entries, plus a function that derives
 * a component's identifying key from its raw text.
 */
#pragma once

#include <ctime>
#include <string>

#include "calendar/calendarentry.h"

std::string MergePhoneChange(const std::string& block, const CCalendarEntry& before,
                             const CCalendarEntry* pBeforeStored, const CCalendarEntry& after, std::time_t now);
std::string MergePhoneChange(const std::string& block, const CToDoEntry& before, const CToDoEntry* pBeforeStored,
                             const CToDoEntry& after, std::time_t now);
std::string EntryIdentity(const std::string& block);
