// Runs against phones as Gammu's real AT and AT+OBEX drivers reach them: the
// project's phone emulator on a pseudo-terminal. Each scenario runs three
// times; runs 2 and 3 change nothing on either side.
#include "tests/sync/emulatedsync.h"

namespace fs = std::filesystem;


// A Siemens-style phone keeps appointments but no to-dos: they are said to
// stay, never deleted from the master; deletions go both ways.
TEST_F(EmulatedSync, SiemensCarriesAppointmentsAndLeavesToDos)
{
    WriteCalendarFile(Work("kalender.ics"), {"Zahnarzt", "Chorprobe", "ToDo Steuer"});
    StartPhone(EPersona::Siemens,
               R"({"calendar": [)" + VcalEvent(2, "", "Vom Telefon", "20990110T100000") + "]}");
    EXPECT_NE(m_View.GetStatus().find("Das Telefon kann: Termine: lesen, schreiben, löschen; Aufgaben: keine"),
              std::string::npos)
        << m_View.GetStatus();
    ExpectBackup({"Vom Telefon"});

    ExpectConverged({"Zahnarzt", "Chorprobe", "Vom Telefon"}, {"Zahnarzt", "Chorprobe", "Vom Telefon", "ToDo Steuer"});
    EXPECT_EQ(CountLines("Dieses Telefon führt keine Aufgaben; sie werden nicht übertragen."), 1);

    RemoveFromFile(Work("kalender.ics"), "Chorprobe");
    DeleteOnPhone("Vom Telefon");
    ExpectConverged({"Zahnarzt"}, {"Zahnarzt", "ToDo Steuer"});
}

// A Samsung-style phone can be read and deleted on but not written: its
// entries reach the master, the master's stay there and are said to, and
// nothing is deleted on the phone that could not be put back.
TEST_F(EmulatedSync, SamsungGivesItsEntriesAndKeepsThem)
{
    WriteCalendarFile(Work("kalender.ics"), {"Zahnarzt"});
    StartPhone(EPersona::Samsung,
               R"({"calendar": [)" + SamsungMeeting(1, "Vom Telefon") + ", " + SamsungMeeting(3, "Markt") + ", " +
                   // A task: Gammu gives it as a reminder with only its due time.
                   R"({"location": 5, "orgr": ["205","3","","Zement kaufen","13","3","2099","10","35","13","3",)"
                   R"("2099","","","","1","3","0","0","1","0","","",""]}]})");
    EXPECT_NE(m_View.GetStatus().find("Das Telefon kann: Termine: lesen, löschen; Aufgaben: keine"),
              std::string::npos)
        << m_View.GetStatus();
    ExpectBackup({"Vom Telefon", "Markt", "Zement kaufen"});

    ExpectConverged({"Vom Telefon", "Markt", "Zement kaufen"}, {"Zahnarzt", "Vom Telefon", "Markt", "Zement kaufen"});
    EXPECT_EQ(CountLines("Das Telefon kann keine Termine anlegen; 1 Eintrag bleibt nur im Kalender."), 1)
        << m_View.GetStatus();

    // Deleted on the phone: gone from the master. Deleted in the master: the
    // phone keeps it, as it could not take it back.
    DeleteOnPhone("Markt");
    RemoveFromFile(Work("kalender.ics"), "Vom Telefon");
    ExpectConverged({"Vom Telefon", "Zement kaufen"}, {"Zahnarzt", "Zement kaufen"});
    EXPECT_NE(m_View.GetStatus().find("Das Telefon kann gelöschte Termine nicht zurückholen"), std::string::npos)
        << m_View.GetStatus();
}

// A Sony Ericsson-style phone over AT+OBEX keeps both kinds, times in UTC:
// several to-dos round-trip, deletions on either side are carried once, and
// every entry keeps its hour under Europe/Berlin.
TEST_F(EmulatedSync, SonyEricssonRoundTripsEverything)
{
    WriteCalendarFile(Work("kalender.ics"), {"Zahnarzt", "ToDo Steuer"});
    StartPhone(EPersona::SonyEricsson,
               R"({"calendar": [)" + VcalEvent(1, "0000000000D1", "Vom Telefon", "20991216T110000Z") +
                   R"(], "todo": [)" + VcalToDo(1, "0000000000E1", "ToDo Eins") + ", " +
                   VcalToDo(2, "0000000000E2", "ToDo Zwei") + ", " + VcalToDo(3, "0000000000E3", "ToDo Drei") +
                   "]}");
    ExpectBackup({"Vom Telefon", "ToDo Eins", "ToDo Zwei", "ToDo Drei"});
    const Texts all = {"Zahnarzt", "ToDo Steuer", "Vom Telefon", "ToDo Eins", "ToDo Zwei", "ToDo Drei"};
    ExpectConverged(all, all);

    // 11:00 UTC on the phone is noon in Berlin; the master's 10:00 is 09:00 UTC.
    EXPECT_NE(Master().find("DTSTART:20991216T120000\r\n"), std::string::npos) << Master();
    EXPECT_NE(m_pEmu->Contents().find("DTSTART:20990110T090000Z"), std::string::npos) << m_pEmu->Contents();

    DeleteOnPhone("ToDo Zwei");
    RemoveFromFile(Work("kalender.ics"), "ToDo Drei");
    RemoveFromFile(Work("kalender.ics"), "Zahnarzt");
    const Texts left = {"ToDo Steuer", "Vom Telefon", "ToDo Eins"};
    ExpectConverged(left, left);
}

// Garbage before the phone names its maker: nothing is read, and the user is told why.
TEST_F(EmulatedSync, MakerLostInGarbageIsSaid)
{
    WriteCalendarFile(Work("kalender.ics"), {"Zahnarzt"});
    m_pEmu = std::make_unique<CEmulatedPhone>(EPersona::Siemens, R"({"calendar": []})");
    m_pEmu->SetFaults(R"([{"match": "AT+CGMI", "action": "garbage", "text": "\u0000\u0007", "times": 0}])");
    m_View.SetGammuConfigPath(m_pEmu->GammuRC());
    Connect();
    EXPECT_NE(m_View.GetStatus().find("Das Telefon hat seinen Hersteller nicht genannt"), std::string::npos)
        << m_View.GetStatus();
    EXPECT_FALSE(Run());
    EXPECT_EQ(CountLines("Gammu kann auf diesem Telefon weder Termine noch Aufgaben lesen."), 1) << m_View.GetStatus();
    EXPECT_EQ(FileTexts(Work("kalender.ics")), Texts{"Zahnarzt"});
}
