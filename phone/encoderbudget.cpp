#include "phone/encoderbudget.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr std::size_t kBytesPerUnit = 8; // Gammu's malloc(len * 8)
// Padded texts keep one unit's worth spare beyond the exact need.
constexpr std::size_t kSpareBytes = kBytesPerUnit;

unsigned UnitAt(const unsigned char* text, std::size_t i)
{
    return (unsigned(text[2 * i]) << 8) | text[2 * i + 1];
}

bool IsHigh(unsigned unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLow(unsigned unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

std::size_t UnitCost(unsigned unit)
{
    if (unit < 0x20)
        return 3;
    if (unit < 0x80)
        return 1;
    if (unit < 0x800)
        return 6;
    return 9;
}

// Units up to the terminator, at most `max` + 1 (more than the field holds).
std::size_t UnitCount(const unsigned char* text, std::size_t max)
{
    std::size_t n = 0;
    while (n <= max && (text[2 * n] != 0 || text[2 * n + 1] != 0))
        ++n;
    return n;
}

// Blanks to append so that the quoting of a text of `units` units and
// `encoded` bytes stays inside its buffer; 0 when it does already.
std::size_t BlanksNeeded(std::size_t units, std::size_t encoded)
{
    if (encoded + 1 <= kBytesPerUnit * units)
        return 0;
    const std::size_t short_ = encoded + 1 + kSpareBytes - kBytesPerUnit * units;
    return (short_ + kBytesPerUnit - 2) / (kBytesPerUnit - 1);
}

bool IsEncodedText(const GSM_CalendarEntry&, int type)
{
    return type == CAL_TEXT || type == CAL_DESCRIPTION || type == CAL_LOCATION || type == CAL_PHONE ||
           type == CAL_LUID;
}
bool IsEncodedText(const GSM_ToDoEntry&, int type)
{
    return type == TODO_TEXT || type == TODO_DESCRIPTION || type == TODO_LOCATION || type == TODO_PHONE ||
           type == TODO_LUID;
}

SEncoderFit FitText(unsigned char* text, std::size_t bytes)
{
    SEncoderFit fit;
    const std::size_t max = bytes / 2 - 1; // room for the terminator
    const std::size_t units = UnitCount(text, max);
    std::size_t encoded = 0;
    // The longest start of the text (whole code points) that fits with its blanks.
    std::size_t keep = 0, keepBlanks = 0;
    for (std::size_t i = 0; i < units;) {
        const unsigned unit = UnitAt(text, i);
        std::size_t step = 1, cost = UnitCost(unit);
        if (IsHigh(unit) && i + 1 < units && IsLow(UnitAt(text, i + 1))) {
            step = 2;
            cost = 12 + 9;
        }
        if (i + step > max)
            break;
        encoded += cost;
        i += step;
        const std::size_t blanks = BlanksNeeded(i, encoded);
        if (i + blanks > max)
            continue;
        keep = i;
        keepBlanks = blanks;
    }
    if (keep == units && keepBlanks == 0)
        return fit;
    fit.bCut = keep < units;
    fit.bPadded = keepBlanks > 0;
    for (std::size_t i = keep; i < keep + keepBlanks; ++i) {
        text[2 * i] = 0;
        text[2 * i + 1] = ' ';
    }
    std::memset(text + 2 * (keep + keepBlanks), 0, bytes - 2 * (keep + keepBlanks));
    return fit;
}

template <class Entry> SEncoderFit FitEntry(Entry& entry)
{
    SEncoderFit fit;
    const int subs = std::clamp(entry.EntriesNum, 0, int(std::size(entry.Entries)));
    for (int i = 0; i < subs; ++i) {
        auto& sub = entry.Entries[i];
        if (!IsEncodedText(entry, sub.EntryType))
            continue;
        const SEncoderFit one = FitText(sub.Text, sizeof(sub.Text));
        fit.bCut = fit.bCut || one.bCut;
        fit.bPadded = fit.bPadded || one.bPadded;
    }
    return fit;
}

} // namespace

std::size_t GammuEncodedSize(const unsigned char* text, std::size_t units)
{
    std::size_t encoded = 0;
    for (std::size_t i = 0; i < units; ++i) {
        const unsigned unit = UnitAt(text, i);
        // Gammu joins a pair for the high half and encodes the low half again.
        encoded += IsHigh(unit) && i + 1 < units && IsLow(UnitAt(text, i + 1)) ? 12 : UnitCost(unit);
    }
    return encoded;
}

bool FitsGammuEncoder(const unsigned char* text, std::size_t bytes)
{
    const std::size_t units = UnitCount(text, bytes / 2 - 1);
    if (units > bytes / 2 - 1)
        return false;
    return GammuEncodedSize(text, units) + 1 <= kBytesPerUnit * units || units == 0;
}

SEncoderFit FitTextsToEncoder(GSM_CalendarEntry& entry)
{
    return FitEntry(entry);
}

SEncoderFit FitTextsToEncoder(GSM_ToDoEntry& entry)
{
    return FitEntry(entry);
}

std::string EncoderFitLine(const std::string& text, const SEncoderFit& fit)
{
    if (fit.bCut)
        return "Der Text des Eintrags \"" + text +
               "\" war für das Telefon zu lang und wurde gekürzt; der Kalender behält den vollen Text.";
    if (fit.bPadded)
        return "Der Text des Eintrags \"" + text +
               "\" geht nur mit angehängten Leerzeichen an das Telefon (Gammu kann ihn sonst nicht sicher "
               "kodieren); der Kalender behält den Text ohne sie.";
    return {};
}
