#pragma once

#include <string>

// Old vCalendar 1.0 components (exports from phones and older programs,
// often ".vcs") said in iCalendar terms, for reading only: quoted-printable
// values and CHARSET decoded to UTF-8 text, AALARM/DALARM/PALARM/MALARM as
// VALARM components, "NEEDS ACTION" as NEEDS-ACTION. True with that form in
// `out`; false for a component without any of these, which is read as it is.
// The original block is what is kept and written back; this form is only
// what the reader looks at.
bool VCalendar10AsICalendar(const std::string& component, std::string& out);
