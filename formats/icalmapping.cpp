// Gammu's note types by name, both ways.

#include "formats/icalinternal.h"

#include <array>

namespace {

// One table serves both directions: a type number is the index of its name, and a name's index is
// its number, so the order must match Gammu's numbering.
constexpr std::array<const char*, 30> kNoteTypeNames = {
    "",       "REMINDER", "CALL",   "MEETING", "BIRTHDAY", "MEMO",   "TRAVEL",  "VACATION",
    "T_ATHL", "T_BALL",   "T_CYCL", "T_BUDO",  "T_DANC",   "T_EXTR", "T_FOOT",  "T_GOLF",
    "T_GYM",  "T_HORS",   "T_HOCK", "T_RACE",  "T_RUGB",   "T_SAIL", "T_STRE",  "T_SWIM",
    "T_TENN", "T_TRAV",   "T_WINT", "ALARM",   "DAILY_ALARM", "SHOPPING"};

} // namespace

namespace IcalDetail {

int NoteTypeFromName(std::string_view name)
{
    const std::string upper = Upper(TrimRight(name));
    // Slot 0 stands for no type, so the scan starts at 1; "meeting" matches at index 3 and gives
    // 3.
    for (std::size_t i = 1; i < kNoteTypeNames.size(); ++i)
        if (upper == kNoteTypeNames[i])
            return static_cast<int>(i);
    // Aliases work for reading only: ANNIVERSARY becomes the birthday type, which NoteTypeName
    // gives back as BIRTHDAY.
    static const std::pair<const char*, int> aliases[] = {
        {"APPOINTMENT", GSM_CAL_MEETING}, {"PHONE CALL", GSM_CAL_CALL}, {"ANNIVERSARY", GSM_CAL_BIRTHDAY},
        {"HOLIDAY", GSM_CAL_VACATION},   {"HOLIDAYS", GSM_CAL_VACATION}};
    for (const auto& [alias, type] : aliases)
        if (upper == alias)
            return type;
    return 0;
}

} // namespace IcalDetail

std::string NoteTypeName(int type)
{
    // Must precede the cast below, which would turn a negative type into a huge index.
    if (type < 1 || type >= static_cast<int>(kNoteTypeNames.size()))
        return {};
    return kNoteTypeNames[static_cast<std::size_t>(type)];
}
