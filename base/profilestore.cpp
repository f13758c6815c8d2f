/*
 * Finds the per-user configuration folder and implements the in-memory profile. Numbers and
 * strings share one map of text keyed by section and name, so an integer is stored as decimal text
 * and parsed again on each read.
 */
#include "base/profilestore.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

std::string MeriloConfigFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // An empty XDG_CONFIG_HOME counts as unset; otherwise the folder would become /Vendrel at the
    // root.
    if (xdg != nullptr && *xdg != '\0')
        return std::string(xdg) + "/Vendrel";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.config/Vendrel";
}

bool ParseProfileInt(const std::string& text, int& value)
{
    if (text.empty())
        return false;
    // strtoll reports overflow through errno but never clears it, so a stale error would reject a
    // good number.
    errno = 0;
    char* end = nullptr;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return false;
    // A value written as an unsigned 32-bit number reads back as the same bits.
    if (parsed < INT_MIN || parsed > static_cast<long long>(UINT_MAX))
        return false;
    // 4294967295 passes the range check and becomes -1. This is the only assignment, so a failed
    // parse leaves the caller's value untouched.
    value = static_cast<int>(static_cast<unsigned int>(parsed));
    return true;
}

int CMemoryProfile::GetProfileInt(const std::string& section, const std::string& name, int def) const
{
    auto it = m_Values.find({section, name});
    int value = def;
    if (it == m_Values.end() || !ParseProfileInt(it->second, value))
        return def;
    return value;
}

void CMemoryProfile::WriteProfileInt(const std::string& section, const std::string& name, int value)
{
    m_Values[{section, name}] = std::to_string(value);
}

std::string CMemoryProfile::GetProfileString(const std::string& section, const std::string& name) const
{
    auto it = m_Values.find({section, name});
    return it == m_Values.end() ? std::string() : it->second;
}

void CMemoryProfile::WriteProfileString(const std::string& section, const std::string& name,
                                        const std::string& value)
{
    m_Values[{section, name}] = value;
}

bool CMemoryProfile::HasValue(const std::string& section, const std::string& name) const
{
    return m_Values.count({section, name}) != 0;
}
