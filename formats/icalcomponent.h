#pragma once

#include <string>

// Questions about a kept iCalendar component's text (VTIMEZONE and others
// that Merilo carries unchanged), with iCalendar's own rules: names in any
// case, folded lines unfolded.

// Whether the text is a VTIMEZONE component.
bool IsTimeZoneComponent(const std::string& component);

// The value of the component's first TZID property, or empty.
std::string TimeZoneIdOf(const std::string& component);
