#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model/phonetext.h"
#include "phone/encoderbudget.h"
#include "tests/support/dummyphone.h"

namespace {

std::string Repeat(const std::string& piece, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += piece;
    return out;
}

const std::string kHan = "한";     // U+D55C: 9 bytes quoted
const std::string kEmoji = "😀";   // a surrogate pair: 21 bytes quoted
const std::string kUmlaut = "ä";   // 6 bytes quoted

std::size_t Units(const unsigned char* text, std::size_t bytes)
{
    std::size_t n = 0;
    while (2 * n + 1 < bytes && (text[2 * n] != 0 || text[2 * n + 1] != 0))
        ++n;
    return n;
}

// Gammu's own quoting of the text into a buffer with room to spare: what its
// 8-bytes-per-unit buffer would have to hold.
std::size_t GammuQuotedBytes(const unsigned char* text)
{
    std::vector<char> out(Units(text, 1 << 20) * 12 + 16);
    EncodeUTF8QuotedPrintable(out.data(), text);
    return std::strlen(out.data());
}

struct FitCase {
    const char* name;
    std::string text;
    bool bCut;
    bool bPadded;
    std::string kept; // the text before any blanks, when not the whole text
    bool bReplaced = false;
};
void PrintTo(const FitCase& c, std::ostream* os)
{
    *os << c.name;
}

class EncoderFit : public testing::TestWithParam<FitCase> {};

// Each text ends up inside Gammu's buffer (measured with Gammu's own
// encoder), keeps every code point whole, and only what had to change did.
TEST_P(EncoderFit, FitsGammusBufferAndKeepsCodePointsWhole)
{
    const FitCase& c = GetParam();
    auto entry = MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 3, 1, 10), c.text);
    AddTextSub(*entry, CAL_LOCATION, c.text);
    const SEncoderFit fit = FitTextsToEncoder(*entry);
    EXPECT_EQ(fit.bCut, c.bCut);
    EXPECT_EQ(fit.bPadded, c.bPadded);
    EXPECT_EQ(fit.bReplaced, c.bReplaced);
    for (int i = 0; i < entry->EntriesNum; ++i) {
        const GSM_SubCalendarEntry& sub = entry->Entries[i];
        if (sub.EntryType != CAL_TEXT && sub.EntryType != CAL_LOCATION)
            continue;
        const std::size_t units = Units(sub.Text, sizeof sub.Text);
        ASSERT_LT(units, sizeof(sub.Text) / 2);
        EXPECT_LE(GammuQuotedBytes(sub.Text) + 1, 8 * units) << i;
        EXPECT_EQ(GammuQuotedBytes(sub.Text), GammuEncodedSize(sub.Text, units));
        EXPECT_TRUE(FitsGammuEncoder(sub.Text, sizeof sub.Text));
        std::string text = GammuTextToUtf8(sub.Text, sizeof sub.Text);
        const std::size_t blanks = text.size() - text.find_last_not_of(' ') - 1;
        if (c.bPadded)
            EXPECT_GT(blanks, 0u);
        text.erase(text.size() - (c.bPadded ? blanks : 0));
        EXPECT_EQ(text, c.kept.empty() ? c.text : c.kept);
        for (std::size_t u = 0; u < units; ++u)
            EXPECT_FALSE(sub.Text[2 * u] >= 0xD8 && sub.Text[2 * u] <= 0xDF) << "surrogate at " << u;
    }
}

// 4096 units fit into Gammu's text field beside the terminator.
const int kField = GSM_MAX_CALENDAR_TEXT_LENGTH;

INSTANTIATE_TEST_SUITE_P(
    Texts, EncoderFit,
    testing::Values(
        FitCase{"Ascii", "Zahnarzt", false, false, ""},
        FitCase{"AsciiFillsTheField", std::string(kField, 'x'), false, false, ""},
        FitCase{"OneUmlautAlone", kUmlaut, false, false, ""},
        FitCase{"Umlauts", Repeat(kUmlaut, 300), false, false, ""},
        FitCase{"LineBreaks", "a\nb\nc", false, false, ""},
        // Gammu overruns its buffer from the first character of such a text on.
        FitCase{"OneHangul", kHan, false, true, ""},
        FitCase{"LongHangul", Repeat(kHan, 300), false, true, ""},
        // A blank for every seven characters carries Korean as it is written.
        FitCase{"HangulWithBlanks", Repeat(kHan + kHan + kHan + " ", 50), false, false, ""},
        // Gammu's reader overruns its stack on what its writer makes of them,
        // and phones show none of them: one "?" for each emoji.
        FitCase{"Emoji", Repeat(kEmoji, 3), false, false, "???", true},
        FitCase{"EmojiAmongAscii", "Party " + kEmoji + " heute", false, false, "Party ? heute", true},
        FitCase{"SkinToneAndJoinedParts", "👍🏽 ok 👨‍👩‍👧 🇩🇪", false, false, "? ok ? ?", true},
        // A selector or keycap mark alone shows as a box; the symbol stays.
        FitCase{"SelectorAfterSymbol", "❤️ 1️⃣ ❤️‍🔥", false, false, "❤ 1 ❤", true},
        FitCase{"HangulFillsTheField", Repeat(kHan, kField), true, true, Repeat(kHan, 3582)},
        FitCase{"EmojiFillTheField", Repeat(kEmoji, kField / 2), false, false, std::string(kField / 2, '?'), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EncoderFit, ToDoTextsAndLuidToo)
{
    auto todo = MakeToDoEntry(Repeat(kHan, 20));
    AddTextSub(*todo, TODO_DESCRIPTION, Repeat(kEmoji, 5));
    AddTextSub(*todo, TODO_LUID, "42");
    const SEncoderFit fit = FitTextsToEncoder(*todo);
    EXPECT_TRUE(fit.bPadded);
    EXPECT_TRUE(fit.bReplaced);
    EXPECT_FALSE(fit.bCut);
    for (int i = 0; i < todo->EntriesNum; ++i)
        EXPECT_TRUE(FitsGammuEncoder(todo->Entries[i].Text, sizeof todo->Entries[i].Text)) << i;
    EXPECT_EQ(GammuTextToUtf8(todo->Entries[2].Text, sizeof todo->Entries[2].Text), "42");
}

TEST(EncoderFit, LinesSayWhatWasDone)
{
    EXPECT_EQ(EncoderFitLine("회의", SEncoderFit{}), "");
    EXPECT_EQ(EncoderFitLine("회의", SEncoderFit{true, true, false}),
              "Der Text des Eintrags \"회의\" war für das Telefon zu lang und wurde gekürzt; der Kalender behält "
              "den vollen Text.");
    EXPECT_NE(EncoderFitLine("회의", SEncoderFit{false, true, false}).find("Leerzeichen"), std::string::npos);
    EXPECT_NE(EncoderFitLine("😀", SEncoderFit{false, true, true}).find("Emoji"), std::string::npos);
}

// The dummy phone stores through Gammu's encoder: fitted texts of every kind
// reach it and come back whole (the blanks aside).
TEST(EncoderFit, DummyPhoneStoresFittedTexts)
{
    CDummyPhone phone;
    for (const std::string& text : {Repeat(kHan, 60), Repeat(kEmoji, 20), kHan}) {
        auto entry = MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 3, 1, 10), text);
        FitTextsToEncoder(*entry);
        const int location = phone.AddCalendar(*entry);
        EXPECT_GT(location, 0) << text;
    }
    std::vector<std::string> texts;
    for (const auto& entry : phone.Calendar())
        for (int i = 0; i < entry->EntriesNum; ++i)
            if (entry->Entries[i].EntryType == CAL_TEXT) {
                std::string text = GammuTextToUtf8(entry->Entries[i].Text, sizeof entry->Entries[i].Text);
                texts.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
            }
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], Repeat(kHan, 60));
    EXPECT_EQ(texts[1], std::string(20, '?'));
    EXPECT_EQ(texts[2], kHan);
}

} // namespace
