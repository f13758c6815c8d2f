#pragma once

#include <cstring>

// Gammu's structures come from C code and a phone; an enum field may hold a
// number the enum does not name, which C++ must not load as the enum. Such
// fields are read and written as plain numbers, and no value gets lost.
template <typename Enum> int RawInt(const Enum& value)
{
    static_assert(sizeof(Enum) == sizeof(int));
    int out = 0;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

template <typename Enum> void SetRawInt(Enum& value, int number)
{
    static_assert(sizeof(Enum) == sizeof(int));
    std::memcpy(&value, &number, sizeof number);
}
