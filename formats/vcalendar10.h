#pragma once

#include <string>
#include <string_view>

// How far a component is taken for vCalendar 1.0: not at all (a file that
// says another VERSION), when it shows old forms (a text without VERSION,
// a single block), or always (a file that says VERSION:1.0).
enum class EVCalendar10 { No, Signs, Yes };

// Old vCalendar 1.0 components (exports from phones and older programs,
// often ".vcs") said in iCalendar terms, for reading only: quoted-printable
// values and CHARSET decoded to UTF-8 text, AALARM/DALARM/PALARM/MALARM as
// VALARM components, "NEEDS ACTION" as NEEDS-ACTION, rules as RFC 5545
// rules, EXDATE/RDATE lists with commas, PRIORITY 2 and 3 (medium, low) as
// 5 and 9 (not in a block with DTSTAMP, an iCalendar one). True with that
// form in `out`; false for a component that is read as it is. The original
// block is what is kept and written back; this form is only what the
// reader looks at.
bool VCalendar10AsICalendar(const std::string& component, std::string& out,
                            EVCalendar10 mode = EVCalendar10::Signs);

// Whether a block has a form only vCalendar 1.0 uses.
bool IsVCalendar10Block(std::string_view component);

// Whether a block has a DTSTAMP line, which marks it as iCalendar 2.0.
bool HasStamp(std::string_view component);

// A vCalendar 1.0 rule value ("W1 TU TH #10") as the RFC 5545 rule it means
// ("FREQ=WEEKLY;BYDAY=TU,TH;COUNT=10"); an end date becomes UNTIL, a date
// when the start is one. False for a value without such a form (time lists,
// a count and an end date, unknown words), which then stays unread.
bool VCalendar10Rule(std::string_view value, bool bDateStart, std::string& rule);
