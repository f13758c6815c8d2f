#pragma once

#include <gammu.h>

#include <string>

class CGammuApi;

// How a driver hands times over: the digits of local time, or of UTC (IrMC
// phones over OBEX). Gammu itself drops the "Z" when it reads.
enum class ETimeBasis { Local, Utc };

// What the phone's driver can do with one kind of entry. "Not supported" and
// "not implemented" are facts about the phone, never a failed read.
struct SKindAbilities {
    bool bRead = true;
    bool bAdd = true;
    bool bDelete = true;
    // The driver counts the entries; without a count the read goes by
    // location up to `iLastLocation` (0: no known bound).
    bool bStatus = true;
    int iLastLocation = 0;
    // The driver writes an entry over the one at its location; without it
    // a change is a deletion and an addition at a new location.
    bool bChange = true;

    bool Any() const { return bRead || bAdd || bDelete; }
};

struct SPhoneAbilities {
    SKindAbilities calendar;
    SKindAbilities todo;
    ETimeBasis timeBasis = ETimeBasis::Local;
    // Gammu could not tell the maker, so the AT driver knows no calendar.
    bool bMakerUnknown = false;
    // The driver lists the phone's entries once per connection (Gammu's
    // IrMC code) and maps locations through that list: what the user changed
    // on the phone since is seen only over a new connection.
    bool bListsOncePerConnection = false;
    // The driver stores entries through Gammu's vCalendar encoder and reads
    // them back through its decoder (dummy, OBEX, Siemens): some shapes go in
    // another form (encodershapes.h).
    bool bVCalendarCodec = false;

    // "Termine: lesen, schreiben, löschen; Aufgaben: keine"
    std::string Describe() const;
};

// What Gammu's driver for this connection can do, from the connection, the
// model's features and the maker it reported. Only what Gammu 1.42 really
// does; anything not known here is learnt from the first answers.
SPhoneAbilities AbilitiesOf(GSM_StateMachine* s, CGammuApi& gammu, const std::string& manufacturer);

// The phone does not have this function: a fact, not a failure.
bool IsNotSupported(GSM_Error error);

// The phone went silent or the line is gone: nothing more can be asked of
// it in this command, and a second question would only wait again.
bool IsPhoneGone(GSM_Error error);

// The German line for a phone that is gone.
std::string PhoneGoneLine(GSM_Error error);

// Times of a Gammu entry to the driver's basis and back. Local digits are
// marked with a non-zero zone, so that Gammu's vCalendar encoder does not
// write them as UTC.
void ToPhoneTimes(GSM_CalendarEntry& entry, ETimeBasis basis);
void ToPhoneTimes(GSM_ToDoEntry& entry, ETimeBasis basis);
void FromPhoneTimes(GSM_CalendarEntry& entry, ETimeBasis basis);
void FromPhoneTimes(GSM_ToDoEntry& entry, ETimeBasis basis);
