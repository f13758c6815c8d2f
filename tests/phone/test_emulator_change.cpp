// A change of one entry through Gammu's real AT and AT+OBEX drivers, on the
// emulated phones: in place where the driver writes over an entry, left as
// it was where it can neither write over it nor add it again.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "model/calendar.h"
#include "tests/support/dummyphone.h"
#include "tests/support/emulatedphone.h"
#include "tests/support/viewfixture.h"

namespace {
using EPersona = CEmulatedPhone::EPersona;

std::string VcalEntry(int location, const std::string& luid, const std::string& component, const std::string& lines)
{
    std::string json = R"({"location": )" + std::to_string(location);
    if (!luid.empty())
        json += R"(, "luid": ")" + luid + "\"";
    return json + R"(, "vcal": "BEGIN:VCALENDAR\nVERSION:1.0\nBEGIN:)" + component + "\\n" + lines + "END:" +
           component + R"(\nEND:VCALENDAR\n"})";
}

std::string Event(int location, const std::string& luid, const std::string& summary, const std::string& start)
{
    return VcalEntry(location, luid, "VEVENT",
                     "CATEGORIES:MEETING\\nDTSTART:" + start + "\\nDTEND:" + start + "\\nSUMMARY:" + summary + "\\n");
}

std::string ToDo(int location, const std::string& luid, const std::string& summary)
{
    return VcalEntry(location, luid, "VTODO", "SUMMARY:" + summary + "\\nDUE:20991220T120000Z\\nPRIORITY:2\\n");
}

// Whether phone.json holds at `location` an entry (after its LUID, if any)
// whose vCalendar has this property value.
bool HoldsAt(const std::string& contents, int location, const std::string& luid, const std::string& property)
{
    const std::string luidPart = luid.empty() ? "" : R"("luid": ")" + luid + R"(",\s*)";
    const std::regex pattern(R"("location": )" + std::to_string(location) + R"(,\s*)" + luidPart +
                             R"("vcal": "[^"]*)" + property);
    return std::regex_search(contents, pattern);
}
} // namespace

class EmulatedChange : public MeriloViewTest {
protected:
    void Connect(EPersona persona, const std::string& contents)
    {
        m_pPhone = std::make_unique<CEmulatedPhone>(persona, contents);
        m_View.SetGammuConfigPath(m_pPhone->GammuRC());
        ASSERT_TRUE(m_View.ConnectPhone()) << m_View.GetStatus() << m_pPhone->Log();
        m_View.ClearStatus();
        m_View.ResetPhoneChanges();
    }
    void ChangeTo(int location, const GSM_CalendarEntry& entry)
    {
        CCalendarEntry record(entry);
        record.SetLocation(location);
        m_pChanges->AddCalendarEntry(record);
    }
    void ChangeToDoTo(int location, const std::string& text)
    {
        CToDoEntry record(*MakeToDoEntry(text));
        record.SetLocation(location);
        m_pChanges->AddToDoEntry(record);
    }
    bool Change() { return m_View.ChangeOnPhone(*m_pChanges, &m_Observer, m_CalendarResults, m_ToDoResults); }

    std::unique_ptr<CEmulatedPhone> m_pPhone;
    std::unique_ptr<CCalendar> m_pChanges = std::make_unique<CCalendar>(m_Profile);
    // An observer, as a run has its journal: refused entries are tried again cut.
    struct : IPhoneChangeObserver {
        void BeforeAdd(bool, std::size_t) override {}
        void AfterAdd(bool, std::size_t, const SPhoneAdd&) override {}
        void BeforeDelete(bool, std::size_t) override {}
        void AfterDelete(bool, std::size_t, GSM_Error) override {}
    } m_Observer;
    std::vector<SPhoneAdd> m_CalendarResults, m_ToDoResults;
};

// Siemens: Gammu writes the vCalendar over the slot with AT^SBNW, no search
// for a free slot, no deletion; an entry too long for the phone is written
// there again with its texts cut.
TEST_F(EmulatedChange, SiemensWritesOverTheSlot)
{
    Connect(EPersona::Siemens, R"({"calendar": [)" + Event(1, "", "Zahnarzt", "20240301T100000") + ", " +
                                   Event(3, "", "Chorprobe", "20240305T190000") + "]}");
    ASSERT_TRUE(m_View.m_PhoneAbilities.calendar.bChange);
    auto entry = MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2024, 3, 6, 19, 30), "Chorprobe verlegt");
    AddTextSub(*entry, CAL_DESCRIPTION, std::string(300, 'x'));
    ChangeTo(3, *entry);
    const std::size_t logBefore = m_pPhone->Log().size();

    EXPECT_TRUE(Change()) << m_View.GetStatus() << m_pPhone->Log();
    ASSERT_EQ(m_CalendarResults.size(), 1u);
    EXPECT_EQ(m_CalendarResults[0].error, ERR_NONE);
    EXPECT_EQ(m_CalendarResults[0].iLocation, 3);
    EXPECT_EQ(m_CalendarResults[0].iCutTo, 160);
    EXPECT_EQ(m_pPhone->Summaries("calendar"), (std::vector<std::string>{"Zahnarzt", "Chorprobe verlegt"}));
    const std::string contents = m_pPhone->Contents();
    EXPECT_TRUE(HoldsAt(contents, 3, "", "DTSTART:20240306T193000")) << contents;
    const std::string log = m_pPhone->Log().substr(logBefore);
    EXPECT_NE(log.find(R"(AT^SBNW="vcs",3,1,)"), std::string::npos) << log;
    EXPECT_EQ(log.find("AT^SBNR"), std::string::npos) << log;
    EXPECT_EQ(log.find(R"(AT^SBNW="vcs",3,0)"), std::string::npos) << log;
}

// Sony Ericsson (IrMC over AT+OBEX): Gammu PUTs the entry to its LUID; the
// phone keeps LUID and place, and holds the times in UTC.
TEST_F(EmulatedChange, SonyEricssonPutsToTheLuid)
{
    Connect(EPersona::SonyEricsson,
            R"({"calendar": [)" + Event(1, "0000000000D9", "Zahnarzt", "20240301T090000Z") + ", " +
                Event(2, "0000000000DA", "Elternabend", "20240302T170000Z") + R"(], "todo": [)" +
                ToDo(1, "0000000000E1", "Milch kaufen") + ", " + ToDo(2, "0000000000E2", "Steuer") + "]}");
    ChangeTo(2, *MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2024, 4, 1, 10, 0), "Elternabend verlegt"));
    ChangeToDoTo(2, "Steuer abgeben");

    EXPECT_TRUE(Change()) << m_View.GetStatus() << m_pPhone->Log();
    ASSERT_EQ(m_CalendarResults.size(), 1u);
    ASSERT_EQ(m_ToDoResults.size(), 1u);
    EXPECT_EQ(m_CalendarResults[0].iLocation, 2);
    EXPECT_EQ(m_ToDoResults[0].iLocation, 2);
    EXPECT_EQ(m_pPhone->Summaries("calendar"), (std::vector<std::string>{"Zahnarzt", "Elternabend verlegt"}));
    EXPECT_EQ(m_pPhone->Summaries("todo"), (std::vector<std::string>{"Milch kaufen", "Steuer abgeben"}));
    const std::string contents = m_pPhone->Contents();
    // 10:00 in Berlin on 1 April is 08:00 UTC.
    EXPECT_TRUE(HoldsAt(contents, 2, "0000000000DA", "DTSTART:20240401T080000Z")) << contents;
    EXPECT_TRUE(HoldsAt(contents, 2, "0000000000E2", "SUMMARY:Steuer abgeben")) << contents;
    const std::string log = m_pPhone->Log();
    EXPECT_NE(log.find("OBEX PUT telecom/cal/luid/0000000000DA.vcs"), std::string::npos) << log;
    EXPECT_EQ(log.find("OBEX PUT telecom/cal/luid/.vcs"), std::string::npos) << "nothing added";
}

// Samsung: Gammu 1.42 has neither Set nor Add for the AT+ORG organizer, and
// sends nothing for them; the entry stays as it was, nothing is deleted.
TEST_F(EmulatedChange, SamsungLeavesTheEntry)
{
    Connect(EPersona::Samsung,
            R"({"calendar": [{"location": 1, "orgr": ["161","1","Apotheke","Tropfen","2","4","2024","9","0","2",)"
            R"("4","2024","9","10","Markt","1","1","0","3","","","29","1","2025"]}]})");
    EXPECT_FALSE(m_View.m_PhoneAbilities.calendar.bChange);
    const std::string contents = m_pPhone->Contents();
    const std::string line = "Das Telefon kann keine Termine ändern; 1 Eintrag bleibt im Telefon, wie er war.";
    for (const bool bAsked : {false, true}) {
        SCOPED_TRACE(bAsked ? "Gammu asked" : "known at connecting");
        // Asked anyway, Gammu answers that it cannot; that is learnt.
        m_View.m_PhoneAbilities.calendar.bChange = bAsked;
        m_View.ClearStatus();
        const int commands = m_pPhone->Commands();
        m_pChanges = std::make_unique<CCalendar>(m_Profile);
        ChangeTo(1, *MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2024, 4, 2, 9, 0), "Apotheke morgen"));

        EXPECT_TRUE(Change()) << m_View.GetStatus();
        EXPECT_EQ(m_CalendarResults[0].error, ERR_NOTSUPPORTED);
        EXPECT_FALSE(m_View.m_PhoneAbilities.calendar.bChange);
        EXPECT_NE(m_View.GetStatus().find(line), std::string::npos) << m_View.GetStatus();
        EXPECT_EQ(m_pPhone->Contents(), contents);
        const std::string log = m_pPhone->Log();
        EXPECT_EQ(log.find("AT+ORGD"), std::string::npos) << log;
        EXPECT_EQ(log.find("AT+ORGW"), std::string::npos) << log;
        if (!bAsked) {
            EXPECT_EQ(m_pPhone->Commands(), commands) << "not a word to the phone";
        }
    }
}
