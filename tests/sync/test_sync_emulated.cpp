// Runs against phones as Gammu's real AT and AT+OBEX drivers reach them: the
// project's phone emulator on a pseudo-terminal. Each scenario runs three
// times; runs 2 and 3 change nothing on either side.
#include <cstdlib>
#include <fstream>
#include <regex>

#include "tests/support/emulatedphone.h"
#include "tests/sync/syncfixture.h"

namespace fs = std::filesystem;

namespace {
using EPersona = CEmulatedPhone::EPersona;

std::string VcalEntry(int location, const std::string& luid, const std::string& component,
                      const std::string& lines)
{
    std::string json = R"({"location": )" + std::to_string(location);
    if (!luid.empty())
        json += R"(, "luid": ")" + luid + "\"";
    return json + R"(, "vcal": "BEGIN:VCALENDAR\nVERSION:1.0\nBEGIN:)" + component + "\\n" + lines + "END:" +
           component + R"(\nEND:VCALENDAR\n"})";
}

std::string VcalEvent(int location, const std::string& luid, const std::string& summary, const std::string& start)
{
    return VcalEntry(location, luid, "VEVENT",
                     "CATEGORIES:MEETING\\nDTSTART:" + start + "\\nDTEND:" + start + "\\nSUMMARY:" + summary + "\\n");
}

std::string VcalToDo(int location, const std::string& luid, const std::string& summary)
{
    return VcalEntry(location, luid, "VTODO",
                     "SUMMARY:" + summary + "\\nDUE:20991220T120000Z\\nPRIORITY:2\\nSTATUS:NEEDS ACTION\\n");
}

// A meeting on 10 January 2099, 10:00, in the fields Samsung phones send.
std::string SamsungMeeting(int location, const std::string& title)
{
    return R"({"location": )" + std::to_string(location) + R"(, "orgr": ["161","1",")" + title + R"(",")" + title +
           R"(","10","1","2099","10","0","10","1","2099","11","0","","1","1","0","3","","","","",""]})";
}

class EmulatedSync : public SyncTest {
protected:
    void StartPhone(EPersona persona, const std::string& contents)
    {
        m_pEmu = std::make_unique<CEmulatedPhone>(persona, contents);
        m_View.SetGammuConfigPath(m_pEmu->GammuRC());
        Connect();
    }

    std::multiset<std::string> PhoneSummaries() const
    {
        std::multiset<std::string> texts;
        for (const char* kind : {"calendar", "todo"})
            for (const std::string& text : m_pEmu->Summaries(kind))
                texts.insert(text);
        return texts;
    }

    // Removes the phone's entry with this title, as the user would on the phone.
    void DeleteOnPhone(const std::string& title)
    {
        const fs::path script = m_Env.WorkDir() / "delete.py";
        std::ofstream(script) << "import json, sys\n"
                                 "path, title = sys.argv[1], sys.argv[2]\n"
                                 "data = json.load(open(path, encoding='utf-8'))\n"
                                 "def named(e):\n"
                                 "    if 'orgr' in e: return e['orgr'][3] == title\n"
                                 "    return ('SUMMARY:' + title + '\\n') in e['vcal'].replace('\\r', '')\n"
                                 "for kind in ('calendar', 'todo'):\n"
                                 "    data[kind] = [e for e in data.get(kind, []) if not named(e)]\n"
                                 "json.dump(data, open(path, 'w', encoding='utf-8'))\n";
        const std::string command = "/usr/bin/python3 '" + script.string() + "' '" +
                                    (m_pEmu->Dir() / "phone.json").string() + "' '" + title + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // The state of both sides, the phone's own store included.
    std::map<std::string, std::string> Both() const
    {
        auto state = State();
        state["emulated phone"] = m_pEmu->Contents();
        return state;
    }

    // Three runs; after each the phone and the master hold exactly these
    // entries, and runs 2 and 3 change nothing.
    void ExpectConverged(const Texts& phone, const Texts& master)
    {
        std::map<std::string, std::string> last;
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(Run()) << "run " << i << m_View.GetStatus();
            EXPECT_EQ(PhoneSummaries(), phone) << "run " << i << m_View.GetStatus();
            EXPECT_EQ(FileTexts(Work("kalender.ics")), master) << "run " << i;
            if (i > 0) {
                EXPECT_EQ(Both(), last) << "run " << i << m_View.GetStatus();
            }
            last = Both();
        }
    }

    std::string Master() const { return ReadWholeFile(Work("kalender.ics")); }

    std::unique_ptr<CEmulatedPhone> m_pEmu;
};
} // namespace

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
               R"({"calendar": [)" + SamsungMeeting(1, "Vom Telefon") + ", " + SamsungMeeting(3, "Markt") + "]}");
    EXPECT_NE(m_View.GetStatus().find("Das Telefon kann: Termine: lesen, löschen; Aufgaben: keine"),
              std::string::npos)
        << m_View.GetStatus();

    ExpectConverged({"Vom Telefon", "Markt"}, {"Zahnarzt", "Vom Telefon", "Markt"});
    EXPECT_EQ(CountLines("Das Telefon kann keine Termine anlegen; 1 Eintrag bleibt nur im Kalender."), 1)
        << m_View.GetStatus();

    // Deleted on the phone: gone from the master. Deleted in the master: the
    // phone keeps it, as it could not take it back.
    DeleteOnPhone("Markt");
    RemoveFromFile(Work("kalender.ics"), "Vom Telefon");
    ExpectConverged({"Vom Telefon"}, {"Zahnarzt"});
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
