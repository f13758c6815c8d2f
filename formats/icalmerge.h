#pragma once

#include "model/calendarentry.h"

#include <ctime>
#include <string>

// An entry edited on the phone, carried into the master calendar's component
// (`block`, a VEVENT or VTODO as read from the file) as a change. A field the
// phone holds is taken from `after` only when it differs from both earlier
// forms of the phone's entry: `before`, as the last run left it, and
// `pBeforeStored` (may be null), the same as the phone stored it, since a
// phone that cuts a text or drops a field has not edited it. Every other line
// stays as written; changed times keep their property's form (TZID, UTC,
// floating, date). DTSTAMP and LAST-MODIFIED become `now`, a SEQUENCE goes up
// by one. The result has CR LF line ends and folded lines; empty when the
// block cannot be read as an entry of that kind.
std::string MergePhoneChange(const std::string& block, const CCalendarEntry& before,
                             const CCalendarEntry* pBeforeStored, const CCalendarEntry& after,
                             std::time_t now);
std::string MergePhoneChange(const std::string& block, const CToDoEntry& before,
                             const CToDoEntry* pBeforeStored, const CToDoEntry& after, std::time_t now);

// An entry's identity in a calendar: its UID, and for an instance of a
// series a line break and the value of its RECURRENCE-ID without parameters
// (upper case). Empty when the block has no UID. A line scan without a parse,
// cheap enough for every entry of a large file.
std::string EntryIdentity(const std::string& block);
