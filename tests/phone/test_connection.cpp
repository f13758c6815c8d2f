#include <gtest/gtest.h>

#include "settings/syncinfo.h"
#include "tests/support/dummyphone.h"
#include "tests/support/viewfixture.h"

namespace {
const std::vector<std::string> kDefaultSummary = {
    "",
    "Synchronisations-Einstellungen:",
    "Debug ist ausgeschaltet.",
    "Der lokale Kalender wird zum Telefon übertragen.",
    "Der Telefonkalender wird zum lokalen Kalender übertragen.",
    "Es werden Kalendereinträge übertragen.",
    "Es werden Aufgabenlisten übertragen.",
};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
} // namespace

class PhoneConnection : public MeriloViewTest {
protected:
    CDummyPhone m_Phone;
    void UseDummyPhone() { m_View.SetGammuConfigPath(m_Phone.GammuRC()); }
};

// A dummy phone connects, identifies itself and is followed by the summary.
TEST_F(PhoneConnection, ConnectPrintsIdentificationAndOptions)
{
    UseDummyPhone();
    EXPECT_TRUE(m_View.OnConnectPhone());
    EXPECT_EQ(StatusLines(), Concat({"", "Verbinde Telefon...", "Hersteller: Gammu Modell: Dummy",
                                     "Das Telefon kann: Termine: lesen, schreiben, löschen; Aufgaben: lesen, "
                                     "schreiben, löschen"},
                                    kDefaultSummary));
    EXPECT_NE(m_View.m_pStateMachine, nullptr);

    EXPECT_TRUE(m_View.OnDisconnectPhone());
    EXPECT_EQ(StatusLines().back(), "Trenne Telefon...");
    EXPECT_EQ(m_View.m_pStateMachine, nullptr);
}

// The summary follows the stored options: CalToPhone off drops its line,
// DeleteOldEntries on adds its line, Debug on changes its wording.
TEST_F(PhoneConnection, SummaryFollowsStoredOptions)
{
    UseDummyPhone();
    CSyncInfo info(m_Profile);
    info.Load();
    info.SetCalToPhone(0);
    info.SetDeleteOldEntries(1);
    info.SetDebug(1);
    info.Save();
    m_View.OnConnectPhone();
    const auto lines = StatusLines();
    const std::vector<std::string> tail(lines.end() - 5, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Debug ist eingeschaltet.",
                                               "Der Telefonkalender wird zum lokalen Kalender übertragen.",
                                               "Es werden Kalendereinträge übertragen.",
                                               "Es werden Aufgabenlisten übertragen.",
                                               "Alte Einträge im Telefon werden gelöscht."}));
}

// Without a configuration file: one Gammu line and no option summary, so
// that the failure is the last line; the handle stays allocated.
TEST_F(PhoneConnection, MissingConfigurationGivesOneGammuLine)
{
    m_View.SetGammuConfigPath((m_Env.WorkDir() / "gibt-es-nicht").string());
    EXPECT_FALSE(m_View.OnConnectPhone());
    const auto lines = StatusLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Verbinde Telefon...");
    EXPECT_EQ(lines[2].rfind("Gammu Fehler: ", 0), 0u) << lines[2];
    EXPECT_NE(m_View.m_pStateMachine, nullptr);
    EXPECT_EQ(m_View.GetPhoneName(), "");
}

// "Trennen" without a connection says so instead of pretending to close one;
// after a real "Trennen" a second one does the same.
TEST_F(PhoneConnection, DisconnectWithoutConnection)
{
    EXPECT_TRUE(m_View.OnDisconnectPhone());
    EXPECT_EQ(StatusLines(), (std::vector<std::string>{"", "Das Telefon ist nicht verbunden."}));

    UseDummyPhone();
    ASSERT_TRUE(m_View.ConnectPhone());
    EXPECT_EQ(m_View.GetPhoneName(), "Gammu Dummy");
    m_View.ClearStatus();
    EXPECT_TRUE(m_View.OnDisconnectPhone());
    EXPECT_TRUE(m_View.OnDisconnectPhone());
    EXPECT_EQ(StatusLines(), (std::vector<std::string>{"", "Trenne Telefon...", "Das Telefon ist nicht verbunden."}));
    EXPECT_EQ(m_View.GetPhoneName(), "");
}

// When the phone refuses to end the connection, the handle stays and a second
// "Trennen" repeats both lines.
TEST_F(PhoneConnection, RefusedDisconnectKeepsTheHandle)
{
    UseDummyPhone();
    m_Gammu.FailFrom("TerminateConnection", 1, ERR_NOTCONNECTED);
    m_View.ConnectPhone();
    m_View.ClearStatus();
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(m_View.OnDisconnectPhone());
        EXPECT_NE(m_View.m_pStateMachine, nullptr);
    }
    const auto lines = StatusLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "Trenne Telefon...");
    EXPECT_EQ(lines[2].rfind("Gammu Fehler: ", 0), 0u);
    EXPECT_EQ(lines[3], "Trenne Telefon...");
    EXPECT_EQ(lines[4], lines[2]);
    m_Gammu.FailFrom("TerminateConnection", 1000, ERR_NOTCONNECTED);
}

// A phone that connects but fails the model query: no identification line,
// still connected, and "Trennen" frees it.
TEST_F(PhoneConnection, ModelQueryFailing)
{
    UseDummyPhone();
    m_Gammu.Fail("GetModel", 1, ERR_NOTSUPPORTED);
    EXPECT_FALSE(m_View.OnConnectPhone());
    const auto lines = StatusLines();
    EXPECT_EQ(lines[1], "Verbinde Telefon...");
    EXPECT_EQ(lines[2].rfind("Gammu Fehler: ", 0), 0u);
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_TRUE(m_View.IsConnected());
    EXPECT_TRUE(m_View.OnDisconnectPhone());
    EXPECT_EQ(m_View.m_pStateMachine, nullptr);
}

// Connecting again ends the first connection instead of losing it.
TEST_F(PhoneConnection, SecondConnectEndsTheFirst)
{
    UseDummyPhone();
    EXPECT_TRUE(m_View.ConnectPhone());
    EXPECT_TRUE(m_View.ConnectPhone());
    EXPECT_EQ(m_Gammu.Count("TerminateConnection"), 1);
    EXPECT_TRUE(m_View.DisconnectPhone());
}

// A view that goes away ends its open connection.
TEST_F(PhoneConnection, DestroyedViewEndsItsConnection)
{
    {
        CMeriloView view(m_Profile);
        view.SetGammuApi(&m_Gammu);
        view.SetGammuConfigPath(m_Phone.GammuRC());
        ASSERT_TRUE(view.ConnectPhone());
    }
    EXPECT_EQ(m_Gammu.Count("TerminateConnection"), 1);
}
