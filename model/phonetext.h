#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Gammu keeps texts as big-endian UTF-16 (UCS-2 with surrogate pairs) ended by
// a zero unit. This is the one codec between that form and UTF-8.

// One code point after another; a lone surrogate reads as U+FFFD. Stops at
// the byte count or the zero unit, whichever comes first.
class CUcs2Reader {
public:
    CUcs2Reader(const unsigned char* text, std::size_t bytes) : m_pText(text), m_Bytes(bytes & ~std::size_t(1)) {}

    // False at the end of the text. Inline: comparisons and index keys read
    // every character of every entry through here.
    bool Next(char32_t& cp);

private:
    char32_t Unit(std::size_t pos) const { return (char32_t(m_pText[pos]) << 8) | m_pText[pos + 1]; }

    const unsigned char* m_pText;
    std::size_t m_Bytes;
    std::size_t m_Pos = 0;
};

inline bool CUcs2Reader::Next(char32_t& cp)
{
    if (m_Pos >= m_Bytes)
        return false;
    char32_t unit = Unit(m_Pos);
    if (unit == 0)
        return false;
    m_Pos += 2;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (m_Pos < m_Bytes) {
            char32_t low = Unit(m_Pos);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                m_Pos += 2;
                cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                return true;
            }
        }
        cp = 0xFFFD;
        return true;
    }
    cp = (unit >= 0xDC00 && unit <= 0xDFFF) ? 0xFFFD : unit;
    return true;
}

// The character at i, and i moved past it; a byte that starts no valid
// UTF-8 sequence is taken as a Latin-1 character.
char32_t NextCodePoint(std::string_view text, std::size_t& i);
void AppendUtf8(std::string& out, char32_t cp);

// The text is cut at a character boundary so that it and the terminator fit
// into fieldBytes; malformed UTF-8 bytes are taken as Latin-1 characters.
void Utf8ToGammuText(const std::string& utf8, unsigned char* field, std::size_t fieldBytes);
// Reads at most fieldBytes; stops at the terminator.
std::string GammuTextToUtf8(const unsigned char* field, std::size_t fieldBytes);
// A zero-terminated text of any length, whatever the locale.
std::string UnicodeToUtf8(const unsigned char* text);
