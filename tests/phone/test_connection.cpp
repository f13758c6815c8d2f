#include <gtest/gtest.h>

#include "base/syncinfo.h"
#include "phone/gammuconfig.h"
#include "tests/support/dummyphone.h"
#include "tests/support/tempdir.h"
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

// Without a configuration file: one Gammu line and what to do, naming the
// file, and no option summary; the handle stays allocated.
TEST_F(PhoneConnection, MissingConfigurationGivesOneGammuLine)
{
    const std::string missing = (m_Env.WorkDir() / "gibt-es-nicht").string();
    m_View.SetGammuConfigPath(missing);
    EXPECT_FALSE(m_View.OnConnectPhone());
    const auto lines = StatusLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "Verbinde Telefon...");
    EXPECT_EQ(lines[2].rfind("Gammu Fehler: ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("Hinweis: Keine Gammu-Konfiguration gefunden (" + missing + "): bitte im Fenster unter "
                             "Extras > Telefoneinstellungen",
                             0),
              0u)
        << lines[3];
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

// A failed connection says what to do, in German: the configuration file is
// named, "dialout" only for a device file, a missing folder as missing.
TEST(GammuHints, SayWhatToDo)
{
    CTempDir dir;
    struct Case {
        GSM_Error error;
        std::string device;
        const char* wanted;
        bool bDialout;
    };
    const Case cases[] = {
        {ERR_CANTOPENFILE, "", "Keine Gammu-Konfiguration gefunden (/home/x/.gammurc)", false},
        {ERR_DEVICENOPERMISSION, "/dev/null", "Gruppe \"dialout\"", true},
        {ERR_DEVICENOPERMISSION, (dir.Path() / "fehlt").string(), "gibt es nicht", false},
        {ERR_DEVICENOPERMISSION, dir.Path().string(), "bitte die Rechte prüfen", false},
        {ERR_DEVICENOTEXIST, "/dev/ttyACM7", "Das Gerät /dev/ttyACM7 gibt es nicht", false},
        {ERR_TIMEOUT, "/dev/ttyACM0", "antwortet nicht", false},
    };
    for (const Case& c : cases) {
        const std::string hint = GammuConnectHint(c.error, "/home/x/.gammurc", c.device);
        EXPECT_NE(hint.find(c.wanted), std::string::npos) << hint;
        EXPECT_EQ(hint.find("dialout") != std::string::npos, c.bDialout) << hint;
    }
    EXPECT_EQ(GammuConnectHint(ERR_EMPTY, "", ""), "");
}
