#pragma once

#include <gammu.h>

#include <cstddef>
#include <string>

// Gammu's vCalendar encoder (VC_StoreText, used by the dummy, OBEX and
// Siemens drivers to store an entry) quotes each text into a heap buffer of
// 8 bytes per UTF-16 unit. A character from U+0800 on takes 9 bytes there
// ("=XX=XX=XX"), a surrogate pair 21 (the low half is encoded once more), an
// ASCII character 1; the terminator one more. So a text of mostly CJK
// characters overruns the buffer at any length, and a long one corrupts the
// heap. Texts that would are padded with trailing blanks (each leaves 7 bytes
// spare) and a spare unit, and cut where the text field has no room for the
// blanks. An emoji (a character beyond U+FFFF with its modifiers and joined
// parts) goes as "?", and selectors that only change a symbol's look are
// left out: Gammu encodes a surrogate pair into bytes that its own reader
// overruns its stack on when it reads the entry back, and the phones show
// neither. The line buffers after the quoting are bounded by Gammu itself: a
// text too long for them is refused (ERR_MOREMEMORY), not overrun.
struct SEncoderFit {
    bool bCut = false;
    bool bPadded = false;
    // Emoji replaced by "?", look selectors left out.
    bool bReplaced = false;
    bool Changed() const { return bCut || bPadded || bReplaced; }
};

// Fits every text sub-entry that Gammu's encoder writes (summary,
// description, location, phone number, LUID). Cuts fall between code points.
SEncoderFit FitTextsToEncoder(GSM_CalendarEntry& entry);
SEncoderFit FitTextsToEncoder(GSM_ToDoEntry& entry);

// Bytes Gammu's encoder writes for `units` UTF-16 big-endian units, without
// the terminator, as 1.42 does it (a surrogate pair: 12 + 9).
std::size_t GammuEncodedSize(const unsigned char* text, std::size_t units);

// Whether Gammu's encoder stays inside its buffer for the text (terminated
// within `bytes`).
bool FitsGammuEncoder(const unsigned char* text, std::size_t bytes);

// The status line for an entry whose texts were fitted; empty when none was.
// `text` is the entry's text as the calendar keeps it.
std::string EncoderFitLine(const std::string& text, const SEncoderFit& fit);
