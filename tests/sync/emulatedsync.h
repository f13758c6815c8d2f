#pragma once

// Synchronisation against the project's phone emulator: Gammu's real AT and
// AT+OBEX drivers over a pseudo-terminal.
#include <cstdlib>
#include <fstream>
#include <memory>

#include "tests/support/emulatedphone.h"
#include "tests/sync/syncfixture.h"

using EPersona = CEmulatedPhone::EPersona;


inline std::string VcalEntry(int location, const std::string& luid, const std::string& component,
                      const std::string& lines)
{
    std::string json = R"({"location": )" + std::to_string(location);
    if (!luid.empty())
        json += R"(, "luid": ")" + luid + "\"";
    return json + R"(, "vcal": "BEGIN:VCALENDAR\nVERSION:1.0\nBEGIN:)" + component + "\\n" + lines + "END:" +
           component + R"(\nEND:VCALENDAR\n"})";
}

inline std::string VcalEvent(int location, const std::string& luid, const std::string& summary, const std::string& start)
{
    return VcalEntry(location, luid, "VEVENT",
                     "CATEGORIES:MEETING\\nDTSTART:" + start + "\\nDTEND:" + start + "\\nSUMMARY:" + summary + "\\n");
}

inline std::string VcalToDo(int location, const std::string& luid, const std::string& summary)
{
    return VcalEntry(location, luid, "VTODO",
                     "SUMMARY:" + summary + "\\nDUE:20991220T120000Z\\nPRIORITY:2\\nSTATUS:NEEDS ACTION\\n");
}

// A meeting on 10 January 2099, 10:00, in the fields Samsung phones send.
inline std::string SamsungMeeting(int location, const std::string& title)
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
        const std::filesystem::path script = m_Env.WorkDir() / "delete.py";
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

    // A phone that went away is back on a new line, without faults, and
    // connected anew.
    void PhoneBack()
    {
        m_pEmu->SetFaults("[]");
        m_pEmu->Restart();
        m_View.SetGammuConfigPath(m_pEmu->GammuRC());
        Connect();
    }

    // A backup of the phone holds these entries, and says it is complete.
    void ExpectBackup(const Texts& texts)
    {
        const std::string path = (m_Env.WorkDir() / "sicherung.ics").string();
        CFixedSaveFile choice(path);
        m_View.SetSaveFileChoice(&choice);
        EXPECT_TRUE(m_View.OnBackupCalendar()) << m_View.GetStatus();
        m_View.SetSaveFileChoice(nullptr);
        EXPECT_EQ(FileTexts(path), texts);
    }

    int GammuErrorLines() const
    {
        int n = 0;
        for (const std::string& line : StatusLines())
            n += line.rfind("Gammu Fehler", 0) == 0;
        return n;
    }

    std::unique_ptr<CEmulatedPhone> m_pEmu;
};
