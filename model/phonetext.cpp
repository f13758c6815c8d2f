/*
 * Converts between UTF-8 and Gammu's big-endian UTF-16 fields, one code point at a time. Towards
 * Gammu, NextCodePoint decodes and PutUnit stores each unit high byte first; on the way back,
 * CUcs2Reader yields code points and AppendUtf8 encodes them. No state outlives a call, and
 * malformed input is substituted, not reported.
 */
#include "model/phonetext.h"

// Needs i < text.size(): the first byte is read unchecked.
char32_t NextCodePoint(std::string_view text, std::size_t& i)
{
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int len = 0;
    char32_t cp = 0;
    if (c < 0x80) {
        len = 1;
        cp = c;
    } else if ((c & 0xe0) == 0xc0) {
        len = 2;
        cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
        len = 3;
        cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
        len = 4;
        cp = c & 0x07;
    }
    bool ok = len > 0 && i + len <= text.size();
    for (int k = 1; ok && k < len; ++k) {
        const unsigned char cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xc0) != 0x80)
            ok = false;
        else
            cp = (cp << 6) | (cc & 0x3f);
    }
    if (ok) {
        // Indexed by length, this rejects overlong forms: C0 80 gives 0, below 0x80, so it reads
        // as two characters, U+00C0 and U+0080.
        const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        ok = cp >= minimum[len] && cp <= 0x10ffff && (cp < 0xd800 || cp > 0xdfff);
    }
    if (!ok) {
        ++i;
        return c;
    }
    i += len;
    return cp;
}

// Does not check cp; surrogates and values above 0x10FFFF must be kept out by the caller.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

namespace {

void PutUnit(unsigned char* field, std::size_t& at, unsigned unit)
{
    field[at++] = static_cast<unsigned char>(unit >> 8);
    field[at++] = static_cast<unsigned char>(unit & 0xff);
}

} // namespace

void Utf8ToGammuText(const std::string& utf8, unsigned char* field, std::size_t fieldBytes)
{
    if (!field || fieldBytes < 2)
        return;
    const std::size_t limit = fieldBytes / 2 - 1; // units before the terminator
    std::size_t at = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = NextCodePoint(utf8, i);
        const std::size_t units = cp >= 0x10000 ? 2 : 1;
        // A pair goes in whole or not at all: 10 bytes give a limit of 4, so after three units an
        // emoji ends the text.
        if (at / 2 + units > limit)
            break;
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, which splits into D83D and DE00.
            cp -= 0x10000;
            PutUnit(field, at, 0xd800 + (cp >> 10));
            PutUnit(field, at, 0xdc00 + (cp & 0x3ff));
        } else {
            PutUnit(field, at, cp);
        }
    }
    field[at] = 0;
    field[at + 1] = 0;
}

std::string GammuTextToUtf8(const unsigned char* field, std::size_t fieldBytes)
{
    std::string out;
    if (!field)
        return out;
    CUcs2Reader reader(field, fieldBytes);
    char32_t cp;
    while (reader.Next(cp))
        AppendUtf8(out, cp);
    return out;
}

std::string UnicodeToUtf8(const unsigned char* text)
{
    if (text == nullptr)
        return std::string();
    std::size_t bytes = 0;
    // Both bytes must be zero, as U+0100 is stored as 01 00. Without a terminator the scan runs
    // past the buffer.
    while (text[bytes] != 0 || text[bytes + 1] != 0)
        bytes += 2;
    return GammuTextToUtf8(text, bytes);
}
