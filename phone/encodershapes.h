#pragma once

#include <gammu.h>

#include <string>
#include <vector>

// Shapes that Gammu's vCalendar encoder and decoder (through which the dummy,
// OBEX and Siemens drivers store entries) give back with another meaning:
// - an end date is glued onto the rule ("D120260817", "MD1 1520260817"), so
//   the decoder takes it for the interval, the day or the month;
// - it has no yearly rule by weekday: "2nd Friday of March" comes back as
//   the 2nd Friday of every month;
// - a due date is dropped when any of its fields is 2037, December, the
//   31st, 23 o'clock or minute 59 (a test meant for 2037-12-31 23:59 only);
// - every birthday is written as repeating every year.
// Entries go in a form that comes back meaning the same where there is one.
struct SShapeFit {
    // The end date went as the number of occurrences up to it.
    bool bUntilAsCount = false;
    // The yearly weekday rule went as every 12 months.
    bool bYearlyAsMonths = false;
    // A due time at 23:xx or xx:59 went as the day alone.
    bool bDueAsDay = false;
    // A birthday that is not simply yearly went as a plain entry.
    bool bBirthdayAsMemo = false;
    bool Changed() const { return bUntilAsCount || bYearlyAsMonths || bDueAsDay || bBirthdayAsMemo; }
};

SShapeFit FitShapesToEncoder(GSM_CalendarEntry& entry);
SShapeFit FitShapesToEncoder(GSM_ToDoEntry& entry);

// What the phone holds (`held`) and what was meant (`meant`) differ in, as
// German phrases ("die Wiederholung kommt anders zurück"); empty when both mean
// the same: equal series (an end date or a count, yearly or every 12 months),
// a due at 23:59 held as that day, texts up to trailing blanks.
std::vector<std::string> ShapeDifferences(const GSM_CalendarEntry& meant, const GSM_CalendarEntry& held);
std::vector<std::string> ShapeDifferences(const GSM_ToDoEntry& meant, const GSM_ToDoEntry& held);

// The listing's line for an entry the phone holds with such differences.
std::string PhoneLimitLine(const std::string& text, bool bToDo, const std::vector<std::string>& differences);

// Occurrences of the entry's series from its start up to and including
// `stop` (start day and time of day against the stop's date and time); -1
// without a series or start.
int OccurrencesUpTo(const GSM_CalendarEntry& entry, const GSM_DateTime& stop);
