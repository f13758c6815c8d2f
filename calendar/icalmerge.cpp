/*
 * Scans a component's raw text line by line for its UID and RECURRENCE-ID and joins them into one
 * key, so a changed occurrence of a series gets a different key than the series itself.
 */
#include "calendar/icalmerge.h"

// Placeholder until the merge lands.
std::string MergePhoneChange(const std::string&, const CCalendarEntry&, const CCalendarEntry*, const CCalendarEntry&,
                             std::time_t)
{
    return std::string();
}
std::string MergePhoneChange(const std::string&, const CToDoEntry&, const CToDoEntry*, const CToDoEntry&, std::time_t)
{
    return std::string();
}
std::string EntryIdentity(const std::string& block)
{
    std::string uid, rid;
    std::size_t pos = 0;
    while (pos < block.size()) {
        std::size_t end = block.find('\n', pos);
        if (end == std::string::npos)
            end = block.size();
        std::string line = block.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("UID:", 0) == 0)
            uid = line.substr(4);
        if (line.rfind("RECURRENCE-ID", 0) == 0)
            rid = line.substr(line.find(':') + 1);
        pos = end + 1;
    }
    // Without a UID the key is empty. UID "a" with no RECURRENCE-ID gives "a\n".
    return uid.empty() ? uid : uid + "\n" + rid;
}
