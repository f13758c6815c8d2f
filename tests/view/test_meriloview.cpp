#include <gtest/gtest.h>

#include "tests/support/viewfixture.h"
#include "view/commandids.h"

using StatusFormat = MeriloViewTest;

// Each line is preceded by CR LF; a blank line adds one more; an empty line
// only starts a new line; the pane's copy stays equal to the text.
TEST_F(StatusFormat, LinesArePrecededByLineBreaks)
{
    m_View.AddStatusLine("Verbinde Telefon...");
    EXPECT_EQ(m_View.GetStatus(), "\r\nVerbinde Telefon...");

    m_View.AddStatusLine("Synchronisations-Einstellungen:", true);
    m_View.AddStatusLine("");
    m_View.AddStatusText("Ende");
    EXPECT_EQ(m_View.GetStatus(), "\r\nVerbinde Telefon...\r\n\r\nSynchronisations-Einstellungen:\r\nEnde");
    EXPECT_EQ(m_Pane.m_Text, m_View.GetStatus());
}

// After ClearStatus the text is empty and the next line starts with CR LF again.
TEST_F(StatusFormat, ClearStartsAfresh)
{
    m_View.AddStatusLine("eins");
    m_View.ClearStatus();
    EXPECT_EQ(m_View.GetStatus(), "");
    EXPECT_EQ(m_Pane.m_Text, "");
    m_View.AddStatusLine("zwei");
    EXPECT_EQ(m_View.GetStatus(), "\r\nzwei");
    EXPECT_EQ(m_Pane.m_Text, m_View.GetStatus());
}

namespace {
int CountDots(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '.'));
}
} // namespace

using ProgressDots = MeriloViewTest;

// One dot after every 11th tick; a line break after 61 dots.
TEST_F(ProgressDots, TicksBecomeDotsAndDotLinesBreak)
{
    struct Case {
        int ticks;
        int dots;
        int breaks;
    };
    const Case cases[] = {{10, 0, 0}, {11, 1, 0}, {21, 1, 0}, {22, 2, 0}, {670, 60, 0}, {671, 61, 1}};
    for (const Case& c : cases) {
        m_View.ClearStatus();
        ProgressTickCounter() = 0;
        ProgressDotCounter() = 0;
        for (int i = 0; i < c.ticks; ++i)
            ProgressTick();
        const std::string& text = m_View.GetStatus();
        EXPECT_EQ(CountDots(text), c.dots) << c.ticks << " ticks";
        EXPECT_EQ(static_cast<int>(SplitStatus(text).size()) - 1, c.breaks) << c.ticks << " ticks";
    }
    EXPECT_EQ(m_Pane.m_Text, m_View.GetStatus());
}

// Without a registered progress window ticks count nothing at all.
TEST_F(ProgressDots, NoWindowNoCounting)
{
    SetProgressWindow(nullptr);
    for (int i = 0; i < 30; ++i)
        ProgressTick();
    EXPECT_EQ(ProgressTickCounter(), 0);
    EXPECT_EQ(m_View.GetStatus(), "");
}

// The dot counter carries over other lines: 30 dots, a line, then the dot line
// breaks after 31 more.
TEST_F(ProgressDots, DotCounterCarriesOverOtherLines)
{
    for (int i = 0; i < 30; ++i)
        m_View.SendMessage(WM_PROGRESS_DOT);
    m_View.AddStatusLine("Zwischenzeile");
    for (int i = 0; i < 31; ++i)
        m_View.SendMessage(WM_PROGRESS_DOT);
    const auto lines = SplitStatus(m_View.GetStatus());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Zwischenzeile" + std::string(31, '.'));
    EXPECT_EQ(lines[2], "");
}

// Every append reaches the pane at once: after each line, text or dot the
// pane shows the whole status text. (That appending stays linear in a long run
// is measured by bench_status.)
TEST_F(StatusFormat, PaneShowsEveryAppendAtOnce)
{
    for (int i = 0; i < 300; ++i) {
        if (i % 3 == 0)
            m_View.AddStatusLine("Zeile " + std::to_string(i), i % 2 == 0);
        else if (i % 3 == 1)
            m_View.AddStatusText(" und mehr");
        else
            m_View.SendMessage(WM_PROGRESS_DOT);
        ASSERT_EQ(m_Pane.m_Text, m_View.GetStatus()) << i;
    }
}

using PumpAndBusy = MeriloViewTest;

TEST_F(PumpAndBusy, PumpMessagesReachesThePumpService)
{
    PumpMessages();
    PumpMessages();
    EXPECT_EQ(m_Pump.m_iCount, 2);
}

// While busy, every command that uses the phone or the working files is off;
// the rest stays; commands without a handler are never on.
TEST_F(PumpAndBusy, BusyDisablesPhoneAndFileCommands)
{
    struct Case {
        int id;
        bool idle;
        bool busy;
    };
    const Case cases[] = {
        {MeriloCmd::BackupCalendar, true, false}, {MeriloCmd::SyncCalendar, true, false},
        {MeriloCmd::DeleteCalendar, true, false}, {MeriloCmd::SyncSettings, true, false},
        {MeriloCmd::ConnectPhone, true, false},   {MeriloCmd::SyncPreview, true, false},
        {MeriloCmd::ResetSyncState, true, false}, {MeriloCmd::PhoneSettings, true, true},
        {MeriloCmd::Homepage, true, true},        {MeriloCmd::AppAbout, true, true},
        {MeriloCmd::LoadCalendar, false, false},  {MeriloCmd::Test, false, false},
    };
    for (const Case& c : cases) {
        m_View.SetBusy(false);
        EXPECT_EQ(m_View.IsCommandEnabled(c.id), c.idle) << c.id;
        m_View.SetBusy(true);
        EXPECT_EQ(m_View.IsCommandEnabled(c.id), c.busy) << c.id;
    }
    // "Trennen" has nothing to close without a connection.
    m_View.SetBusy(false);
    EXPECT_FALSE(m_View.IsCommandEnabled(MeriloCmd::DisconnectPhone));
}

// "Kalender laden", "Test" and "Telefoneinstellungen" change nothing.
TEST_F(PumpAndBusy, CommandsWithoutEffectLeaveTheStatusAlone)
{
    m_View.AddStatusLine("vorher");
    for (int id : {MeriloCmd::LoadCalendar, MeriloCmd::Test, MeriloCmd::PhoneSettings})
        m_View.OnCommand(id);
    EXPECT_EQ(m_View.GetStatus(), "\r\nvorher");
}

namespace {
// Tells the kinds of appends apart.
class CKindPane : public CRecordingPane {
public:
    void ProgressAppended(const std::string& csStatus, std::size_t appendedFrom) override
    {
        m_Progress.append(csStatus, appendedFrom, std::string::npos);
        CRecordingPane::ProgressAppended(csStatus, appendedFrom);
    }
    void FailureAppended(const std::string& line) override { m_Failures.push_back(line); }
    void DeclinedAppended(const std::string& line) override { m_Declined.push_back(line); }
    std::string m_Progress;
    std::vector<std::string> m_Failures;
    std::vector<std::string> m_Declined;
};
} // namespace

// Dots and the breaks of full dot lines reach the pane as progress, so that
// a window can show fewer of them; the text keeps every one.
TEST_F(ProgressDots, DotsAndTheirBreaksAreProgress)
{
    CKindPane pane;
    m_View.SetStatusPane(&pane);
    m_View.AddStatusLine("Sende Einträge...");
    for (int i = 0; i < 130; ++i)
        m_View.SendMessage(WM_PROGRESS_DOT);
    EXPECT_EQ(pane.m_Progress, std::string(61, '.') + "\r\n" + std::string(61, '.') + "\r\n" + std::string(8, '.'));
    EXPECT_EQ(pane.m_Text, m_View.GetStatus());
    EXPECT_EQ(m_View.GetStatus(), "\r\nSende Einträge..." + pane.m_Progress);
}

using DeclinedQuestion = MeriloViewTest;

// After a "Nein" the line that ends the command short is the user's choice:
// it reaches the pane as such and counts as no failure; a failure line stays
// one. Without a "Nein", or after the next command starts, the same line is
// a failure's consequence again.
TEST_F(DeclinedQuestion, ConsequenceOfANeinIsNoFailure)
{
    const std::string stopped = "Synchronisation abgebrochen, es wurde nichts geändert.";
    struct Case {
        bool bAsk;
        bool bYes;
        bool bNewCommand;
        std::string line;
        bool bDeclined;
        bool bFailure;
        int failures;
    };
    const Case cases[] = {
        {true, false, false, stopped, true, false, 0},
        {true, true, false, stopped, false, true, 0},
        {false, false, false, stopped, false, true, 0},
        {true, false, true, stopped, false, true, 0},
        {true, false, false, "Gammu Fehler: Keine Berechtigung", false, true, 1},
        {true, false, false, "Der lokale Kalender ist leer; beim letzten Abgleich hatte er 2 Einträge.", false, false, 0},
    };
    for (const Case& c : cases) {
        CKindPane pane;
        CMeriloView view(m_Profile);
        CScriptedQuestions questions;
        questions.m_bGoOnDespiteWarning = c.bYes;
        view.SetStatusPane(&pane);
        view.SetQuestionBox(&questions);
        view.ClearCancel();
        if (c.bAsk)
            EXPECT_EQ(view.QuestionBox()->ConfirmDespiteWarning("Trotzdem synchronisieren?"), c.bYes);
        if (c.bNewCommand)
            view.ClearCancel();
        view.AddStatusLine(c.line);
        EXPECT_EQ(pane.m_Declined.size(), c.bDeclined ? 1u : 0u) << c.line << c.bAsk << c.bYes;
        EXPECT_EQ(pane.m_Failures.size(), c.bFailure ? 1u : 0u) << c.line << c.bAsk << c.bYes;
        EXPECT_EQ(view.GetFailureCount(), c.failures) << c.line;
        EXPECT_EQ(view.WasDeclined(), c.bAsk && !c.bYes && !c.bNewCommand);
    }
}
