#include "phone/encoderbudget.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

constexpr std::size_t kBytesPerUnit = 8; // Gammu's malloc(len * 8)
// Padded texts keep one unit's worth spare beyond the exact need.
constexpr std::size_t kSpareBytes = kBytesPerUnit;
constexpr unsigned kReplacement = '?';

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

// Variation selectors, the keycap mark, skin tones and tag characters: they
// only change how the character before them looks.
bool IsEmojiMark(unsigned point)
{
    return (point >= 0xFE00 && point <= 0xFE0F) || point == 0x20E3 || (point >= 0x1F3FB && point <= 0x1F3FF) ||
           (point >= 0xE0020 && point <= 0xE007F);
}

bool IsRegionalIndicator(unsigned point)
{
    return point >= 0x1F1E6 && point <= 0x1F1FF;
}

// The index after the emoji starting at `i`: its marks, the parts joined to
// it by U+200D, and the second letter of a flag.
std::size_t SkipCluster(const std::vector<unsigned>& points, std::size_t i)
{
    const bool bFlag = IsRegionalIndicator(points[i]);
    ++i;
    if (bFlag && i < points.size() && IsRegionalIndicator(points[i]))
        ++i;
    while (i < points.size()) {
        if (IsEmojiMark(points[i]))
            ++i;
        else if (points[i] == 0x200D && i + 1 < points.size())
            i += 2;
        else
            break;
    }
    return i;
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
    const std::size_t count = UnitCount(text, max);
    std::vector<unsigned> units;
    units.reserve(count);
    // Code points; a lone surrogate stands for a character beyond U+FFFF.
    std::vector<unsigned> points;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned unit = UnitAt(text, i);
        if (IsHigh(unit) && i + 1 < count && IsLow(UnitAt(text, i + 1))) {
            points.push_back(0x10000 + ((unit - 0xD800) << 10) + (UnitAt(text, i + 1) - 0xDC00));
            ++i;
        } else {
            points.push_back(IsHigh(unit) || IsLow(unit) ? 0x10000 : unit);
        }
    }
    for (std::size_t i = 0; i < points.size();) {
        const unsigned point = points[i];
        if (IsEmojiMark(point)) {
            // A selector or keycap mark alone shows as a box.
            fit.bReplaced = true;
            ++i;
            continue;
        }
        if (point == 0x200D && i + 1 < points.size() && points[i + 1] > 0xFFFF) {
            // A joined part after a symbol the phone shows: the symbol stays.
            fit.bReplaced = true;
            i = SkipCluster(points, i + 1);
            continue;
        }
        if (point <= 0xFFFF) {
            units.push_back(point);
            ++i;
            continue;
        }
        // Gammu writes a pair as five bytes of UTF-8 that its own reader
        // cannot decode, and a few of them in a row overrun that reader's
        // stack; the phones cannot show them either. One mark they can show
        // stands for the whole emoji with its modifiers and joined parts.
        units.push_back(kReplacement);
        fit.bReplaced = true;
        i = SkipCluster(points, i);
    }
    std::size_t encoded = 0;
    // The longest start of the text that fits with its blanks.
    std::size_t keep = 0, keepBlanks = 0;
    for (std::size_t i = 0; i < units.size() && i < max; ++i) {
        encoded += UnitCost(units[i]);
        const std::size_t blanks = BlanksNeeded(i + 1, encoded);
        if (i + 1 + blanks > max)
            continue;
        keep = i + 1;
        keepBlanks = blanks;
    }
    if (keep == units.size() && units.size() == count && keepBlanks == 0 && !fit.bReplaced)
        return fit;
    fit.bCut = keep < units.size();
    fit.bPadded = keepBlanks > 0;
    units.resize(keep);
    units.insert(units.end(), keepBlanks, ' ');
    std::memset(text, 0, bytes);
    for (std::size_t i = 0; i < units.size(); ++i) {
        text[2 * i] = static_cast<unsigned char>(units[i] >> 8);
        text[2 * i + 1] = static_cast<unsigned char>(units[i] & 0xff);
    }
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
        fit.bReplaced = fit.bReplaced || one.bReplaced;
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
    if (fit.bReplaced)
        return "Der Text des Eintrags \"" + text +
               "\" enthält Zeichen, die das Telefon nicht zeigen kann (etwa Emoji); es erhält dafür \"?\", der "
               "Kalender behält den vollen Text.";
    if (fit.bPadded)
        return "Der Text des Eintrags \"" + text +
               "\" geht nur mit angehängten Leerzeichen an das Telefon (Gammu kann ihn sonst nicht sicher "
               "kodieren); der Kalender behält den Text ohne sie.";
    return {};
}
