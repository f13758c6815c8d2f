#pragma once

#include <gammu.h>

#include "phone/encoderbudget.h"

#include <cstddef>
#include <set>

// The locations of the phone's entries (and of those it could not read), by
// kind; a refused add never takes one of them for what it left behind.
struct SPhoneLocations {
    std::set<int> calendar;
    std::set<int> todo;
};

// What happened to one entry added to the phone, or changed on it.
struct SPhoneAdd {
    GSM_Error error = ERR_NONE;
    // The location the phone gave the entry (0 when the driver did not say);
    // for a change, where the entry is now.
    int iLocation = 0;
    // The texts were cut to this many characters before the phone took the
    // entry; 0 when it took the whole entry.
    int iCutTo = 0;
    // What was done to the texts so that Gammu's encoder can take them.
    SEncoderFit fit;
};

// Told before and after each phone change, so that a journal can name what
// was on its way when a run died or the phone refused. `bToDo` and `index`
// give the record in its list of the calendar handed to the write or delete.
class IPhoneChangeObserver {
public:
    virtual ~IPhoneChangeObserver() = default;
    virtual void BeforeAdd(bool bToDo, std::size_t index) = 0;
    virtual void AfterAdd(bool bToDo, std::size_t index, const SPhoneAdd& result) = 0;
    virtual void BeforeDelete(bool bToDo, std::size_t index) = 0;
    virtual void AfterDelete(bool bToDo, std::size_t index, GSM_Error error) = 0;
    // A change: the entry at a location written over, or deleted and added
    // anew where the driver cannot write over it.
    virtual void BeforeChange(bool /*bToDo*/, std::size_t /*index*/) {}
    virtual void AfterChange(bool /*bToDo*/, std::size_t /*index*/, const SPhoneAdd& /*result*/) {}
};

// Whether the phone refused this one entry (too long, unknown field) rather
// than failing as a whole (connection lost, memory full, call unknown).
bool IsEntryRefusal(GSM_Error error);

// The texts of an entry's text sub-entries cut to at most `iChars` UTF-16
// units, never inside a surrogate pair.
void CutTexts(GSM_CalendarEntry& entry, int iChars);
void CutTexts(GSM_ToDoEntry& entry, int iChars);

// The lengths a refused entry's texts are cut to, in the order tried.
inline constexpr int kCutLengths[] = {160, 40};
