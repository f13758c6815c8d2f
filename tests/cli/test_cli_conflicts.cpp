#include <gtest/gtest.h>

#include <sstream>

#include "cli/cliservices.h"
#include "tests/support/runcli.h"
#include "tests/support/tempdir.h"

namespace {
SConflictQuestion Question(std::size_t number, std::size_t total)
{
    SConflictQuestion question;
    question.csTitle = "Zahnarzt";
    question.csCalendar = "Beginn: 2099-01-14 09:30\nOrt: Praxis am Markt";
    question.csPhone = "Beginn: 2099-01-14 10:00\nOrt: Praxis";
    question.iNumber = number;
    question.iTotal = total;
    return question;
}

std::string Describe(const std::optional<SConflictAnswer>& answer)
{
    if (!answer)
        return "keine";
    const char* names[] = {"Kalender", "Telefon", "Abbrechen"};
    return std::string(names[static_cast<int>(answer->choice)]) + (answer->bForAll ? " für alle" : "");
}
} // namespace

// Each answer a user can type, as its choice; a wrong word asks again, the
// end of the input cancels rather than taking a version nobody chose.
TEST(CliConflictQuestion, TypedAnswers)
{
    const struct {
        const char* input;
        const char* expected;
        int prompts;
    } cases[] = {
        {"k\n", "Kalender", 1},        {"\n", "Kalender", 1},           {"t\n", "Telefon", 1},
        {"a\n", "Abbrechen", 1},       {"K\n", "Kalender für alle", 1}, {"T\n", "Telefon für alle", 1},
        {"  t \r\n", "Telefon", 1},    {"x\nja\nt\n", "Telefon", 3},    {"", "Abbrechen", 1},
        {"telefon\n", "Abbrechen", 2},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.input);
        std::ostringstream out;
        CCliConflictQuestion question(in, out, true);
        EXPECT_EQ(Describe(question.ResolveConflict(Question(2, 3))), c.expected) << c.input;
        std::size_t prompts = 0;
        for (auto at = out.str().find("Welche Fassung"); at != std::string::npos;
             at = out.str().find("Welche Fassung", at + 1))
            ++prompts;
        EXPECT_EQ(prompts, std::size_t(c.prompts)) << c.input << out.str();
    }
}

// What the user reads: the entry, both versions line by line under their
// headings, where the other one is kept, and "für alle" only when more
// conflicts follow.
TEST(CliConflictQuestion, ShowsBothVersions)
{
    std::istringstream in("k\nk\n");
    std::ostringstream out;
    CCliConflictQuestion question(in, out, true);
    question.ResolveConflict(Question(2, 3));
    EXPECT_EQ(out.str(),
              "\nKonflikt 2 von 3: Zahnarzt\n"
              "Dieser Eintrag wurde seit dem letzten Abgleich im Kalender und im Telefon verschieden "
              "geändert.\n"
              "Fassung im Kalender:\n"
              "  Beginn: 2099-01-14 09:30\n"
              "  Ort: Praxis am Markt\n"
              "Fassung im Telefon:\n"
              "  Beginn: 2099-01-14 10:00\n"
              "  Ort: Praxis\n"
              "Die andere Fassung wird in Konflikte.ics im Statusordner aufbewahrt.\n"
              "Welche Fassung übernehmen? [k]alender, [t]elefon, [a]bbrechen; K/T für alle: ");

    std::ostringstream single;
    CCliConflictQuestion only(in, single, true);
    only.ResolveConflict(Question(1, 1));
    EXPECT_NE(single.str().find("\nKonflikt: Zahnarzt\n"), std::string::npos) << single.str();
    EXPECT_EQ(single.str().find("für alle"), std::string::npos) << single.str();
}

// Without a terminal nobody is asked and nothing is read: the setting's
// default applies.
TEST(CliConflictQuestion, WithoutTerminalNobodyAnswers)
{
    std::istringstream in("t\n");
    std::ostringstream out;
    CCliConflictQuestion question(in, out, false);
    EXPECT_FALSE(question.ResolveConflict(Question(1, 2)));
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(in.tellg(), 0);
}

class CliConflictSetting : public ::testing::Test {
protected:
    CliConflictSetting() { WriteWholeFile(m_Profile, ""); }
    CIsolatedEnv m_Env;
    std::string m_Profile = (m_Env.WorkDir() / "profil.conf").string();
};

// "set Konflikte" takes the three words and "settings" shows the stored one;
// without a value the calendar wins.
TEST_F(CliConflictSetting, SetAndShown)
{
    EXPECT_NE(RunCli({"--profile", m_Profile, "settings"}).out.find("\nKonflikte = Kalender\n"),
              std::string::npos);
    for (const std::string word : {"Fragen", "Telefon", "Kalender"}) {
        const CliRun set = RunCli({"--profile", m_Profile, "set", "Konflikte", word});
        ASSERT_EQ(set.exitCode, 0) << set.err;
        EXPECT_NE(ReadWholeFile(m_Profile).find("Konflikte=" + word), std::string::npos);
        const CliRun shown = RunCli({"--profile", m_Profile, "settings"});
        EXPECT_NE(shown.out.find("\nKonflikte = " + word + "\n"), std::string::npos) << shown.out;
    }
}

// Any other word is a wrong call that names the three words and stores nothing.
TEST_F(CliConflictSetting, WrongWordIsAWrongCall)
{
    ASSERT_EQ(RunCli({"--profile", m_Profile, "set", "Konflikte", "Telefon"}).exitCode, 0);
    for (const std::string word : {"fragen", "1", "", "Kalender "}) {
        const CliRun run = RunCli({"--profile", m_Profile, "set", "Konflikte", word});
        EXPECT_EQ(run.exitCode, 2) << word;
        EXPECT_NE(run.err.find("merilo-cli: Konflikte erwartet Kalender, Telefon oder Fragen.\n"),
                  std::string::npos)
            << run.err;
    }
    EXPECT_NE(ReadWholeFile(m_Profile).find("Konflikte=Telefon"), std::string::npos);
}
