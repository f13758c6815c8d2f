#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "model/phonetext.h"
#include "tests/sync/syncfixture.h"

namespace fs = std::filesystem;

namespace {
// The synchronisation against phones as they are: ones that alter, cut or
// refuse entries, lack calls or cannot read a location. Every scenario runs
// three times; runs 2 and 3 change nothing on either side.
class PhonesTest : public SyncTest {
protected:
    PhonesTest() { m_View.SetGammuApi(&m_Limited); }
    // The view outlives this fixture's phone and disconnects through it.
    ~PhonesTest() override { m_View.SetGammuApi(&m_Gammu); }

    // Three runs: after each the phone and the master hold exactly the
    // given entries; the first run answers `bFirstOk`, the later ones
    // succeed and change nothing.
    void ExpectConverged(const Texts& phone, const Texts& master, bool bFirstOk = true)
    {
        std::map<std::string, std::string> last;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Run(), i == 0 ? bFirstOk : true) << "run " << i << m_View.GetStatus();
            EXPECT_EQ(PhoneTexts(), phone) << "run " << i;
            EXPECT_EQ(FileTexts(Work("kalender.ics")), master) << "run " << i;
            if (i > 0) {
                EXPECT_TRUE(ResultListsEmpty()) << "run " << i << m_View.GetStatus();
                EXPECT_EQ(State(), last) << "run " << i;
            }
            last = State();
        }
    }

    // Lines that begin with `line`: progress dots may follow a line written
    // in the middle of the phone writes.
    int CountLinesFrom(const std::string& line) const
    {
        int n = 0;
        for (const std::string& each : StatusLines())
            n += each.rfind(line, 0) == 0 && each.find_first_not_of('.', line.size()) == std::string::npos;
        return n;
    }

    CLimitedPhone m_Limited;
};

const std::string kLongText(1500, 'x');

std::string Hangul(int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += "한";
    return out;
}
const std::string kLongHangulLine = "Das Telefon nimmt den Eintrag \"" + Hangul(300) +
                                    "\" nur mit auf 40 Zeichen gekürzten Texten an; der Kalender behält den vollen Text.";

struct PhoneCase {
    const char* name;
    std::function<void(CLimitedPhone&)> limit;
    // Raw text after SUMMARY: (further properties may follow on own lines).
    std::vector<std::string> local;
    Texts phone;
    Texts master;
    bool bFirstOk = true;
    const char* line = nullptr;
};

void PrintTo(const PhoneCase& c, std::ostream* os)
{
    *os << c.name;
}

class LimitedPhone : public PhonesTest, public ::testing::WithParamInterface<PhoneCase> {};

TEST_P(LimitedPhone, ConvergesWithEveryEntryOnce)
{
    const PhoneCase& c = GetParam();
    c.limit(m_Limited);
    WriteCalendarFile(Work("kalender.ics"), c.local);
    AddToPhone("Vom Telefon");
    Connect();
    Texts phone = c.phone, master = c.master;
    phone.insert("Vom Telefon");
    master.insert("Vom Telefon");
    EXPECT_EQ(Run(), c.bFirstOk) << m_View.GetStatus();
    if (c.line != nullptr) {
        EXPECT_EQ(CountLinesFrom(c.line), 1) << m_View.GetStatus();
    }
    EXPECT_EQ(PhoneTexts(), phone);
    EXPECT_EQ(FileTexts(Work("kalender.ics")), master);
    ExpectConverged(phone, master);
}

INSTANTIATE_TEST_SUITE_P(
    Phones, LimitedPhone,
    ::testing::Values(
        // The dummy phone's own codec decodes "=25" in a text with umlauts.
        PhoneCase{"EqualsHexAltered", [](CLimitedPhone&) {}, {"Grüße daddr=250+Main", "B"},
                  {"Grüße daddr%0+Main", "B"}, {"Grüße daddr=250+Main", "B"}, true,
                  "Das Telefon hat den Eintrag \"Grüße daddr=250+Main\" verändert gespeichert; beide Formen "
                  "gelten als derselbe Eintrag."},
        // The dummy phone refuses a description of about 1,000 bytes and
        // leaves an empty entry behind.
        PhoneCase{"OverlongDescription", [](CLimitedPhone&) {}, {"Lang\r\nDESCRIPTION:" + kLongText, "B"},
                  {"Lang", "B"}, {"Lang", "B"}, true,
                  "Das Telefon nimmt den Eintrag \"Lang\" nur mit auf 160 Zeichen gekürzten Texten an; der "
                  "Kalender behält den vollen Text."},
        // Gammu's encoder overruns its buffer on such texts: they go padded
        // with blanks, and the dummy phone takes the long one cut at last.
        PhoneCase{"LongHangulSummary", [](CLimitedPhone&) {}, {Hangul(300), "B"},
                  {Hangul(40) + std::string(7, ' '), "B"}, {Hangul(300), "B"}, true,
                  kLongHangulLine.c_str()},
        PhoneCase{"ShortHangulPadded", [](CLimitedPhone&) {}, {"회의", "B"}, {"회의  ", "B"}, {"회의", "B"}, true,
                  "Der Text des Eintrags \"회의\" geht nur mit angehängten Leerzeichen an das Telefon (Gammu kann ihn "
                  "sonst nicht sicher kodieren); der Kalender behält den Text ohne sie."},
        PhoneCase{"TextsCut", [](CLimitedPhone& p) { p.m_iCutAt = 10; },
                  {"Ein recht langer Titel", "Kurz", "ToDo mit langem Text"},
                  {"Ein recht ", "Kurz", "ToDo mit l"}, {"Ein recht langer Titel", "Kurz", "ToDo mit langem Text"}},
        PhoneCase{"AlarmsDropped", [](CLimitedPhone& p) { p.m_bDropAlarms = true; },
                  {"Wecker\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM", "B"},
                  {"Wecker", "B"}, {"Wecker", "B"}},
        PhoneCase{"OneRefused", [](CLimitedPhone& p) { p.m_Refuse = "Nein"; }, {"Nein danke", "Ja", "ToDo Nein"},
                  {"Ja"}, {"Nein danke", "Ja", "ToDo Nein"}, false,
                  "Das Telefon hat den Eintrag \"Nein danke\" abgelehnt."},
        PhoneCase{"NoGetNext", [](CLimitedPhone& p) { p.m_bNoGetNext = true; }, {"A", "ToDo B"}, {"A", "ToDo B"},
                  {"A", "ToDo B"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused entry is named at every run and sent again once it changed.
TEST_F(PhonesTest, RefusedEntryGoesOnceChanged)
{
    m_Limited.m_Refuse = "Nein";
    WriteCalendarFile(Work("kalender.ics"), {"Nein danke", "Ja"});
    Connect();
    EXPECT_FALSE(Run());
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(Run()) << m_View.GetStatus();
        EXPECT_EQ(CountLines("Der Eintrag \"Nein danke\" wird nicht zum Telefon übertragen: das Telefon hat ihn "
                             "abgelehnt. Erst eine Änderung des Eintrags sendet ihn erneut."),
                  1)
            << m_View.GetStatus();
    }
    RemoveFromFile(Work("kalender.ics"), "Nein danke");
    AddToFile(Work("kalender.ics"), "Doch gerne");
    ExpectConverged({"Ja", "Doch gerne"}, {"Ja", "Doch gerne"});
    EXPECT_FALSE(fs::exists(Work("phone_refused.ics")));
}

// The dummy phone with GetNext switched off in its gammurc: read by
// location, both kinds, both directions; deleting works without
// DeleteAllToDo.
TEST_F(PhonesTest, DummyPhoneWithoutGetNext)
{
    m_Phone.AddGammuLine("features = DISABLE_GETNEXT");
    AddToPhone("C");
    AddToPhone("ToDo D");
    WriteCalendarFile(Work("kalender.ics"), {"A", "ToDo B"});
    Connect();
    const Texts all = {"A", "ToDo B", "C", "ToDo D"};
    ExpectConverged(all, all);
    EXPECT_GT(m_Limited.Count("GetCalendar"), 0);

    m_Limited.m_bNoDeleteAllToDo = true;
    m_Questions.m_Answers = {true};
    EXPECT_TRUE(m_View.OnDeleteCalendar()) << m_View.GetStatus();
    EXPECT_EQ(PhoneTexts(), Texts{});
}

// An entry at a location the phone cannot read stops no run: it is named,
// neither deleted from the master nor sent again; other changes go through,
// deletions on the phone included. An unreadable location that no run wrote
// (an add killed half-way) adds and deletes nothing. "Kalender löschen"
// removes it by its location, and a run after it brings back nothing that
// was deleted on the phone.
TEST_F(PhonesTest, UnreadableLocationStopsNoRun)
{
    WriteCalendarFile(Work("kalender.ics"), {"A"});
    AddToPhone("B");
    AddToPhone("C");
    Connect();
    ASSERT_TRUE(Run()) << m_View.GetStatus();
    std::map<std::string, int> locations;
    for (const auto& entry : m_Phone.Calendar())
        for (int i = 0; i < entry->EntriesNum; ++i)
            if (entry->Entries[i].EntryType == CAL_TEXT)
                locations[UnicodeToUtf8(entry->Entries[i].Text)] = entry->Location;
    ASSERT_EQ(locations.size(), 3u);
    // An emptied entry file is what a refused or killed add leaves on the
    // dummy phone.
    std::ofstream(m_Phone.PhoneDir() / "calendar" / std::to_string(locations["B"]), std::ios::trunc);
    std::ofstream(m_Phone.PhoneDir() / "calendar" / "77", std::ios::trunc);
    ASSERT_TRUE(m_Phone.DeleteCalendar(locations["C"]));
    AddToFile(Work("kalender.ics"), "D");
    const std::string line = "Eintrag an Speicherplatz " + std::to_string(locations["B"]) + " ist nicht lesbar.";
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(Run()) << "run " << i;
        EXPECT_EQ(CountLines(line), 1) << m_View.GetStatus();
        EXPECT_EQ(CountLines("Eintrag an Speicherplatz 77 ist nicht lesbar."), 1) << m_View.GetStatus();
        EXPECT_EQ(PhoneTexts(), Texts({"A", "D"})) << "run " << i;
        EXPECT_EQ(FileTexts(Work("kalender.ics")), Texts({"A", "B", "D"})) << "run " << i << m_View.GetStatus();
    }
    m_Questions.m_Answers = {true};
    EXPECT_TRUE(m_View.OnDeleteCalendar()) << m_View.GetStatus();
    EXPECT_TRUE(fs::is_empty(m_Phone.PhoneDir() / "calendar"));
    ExpectConverged({"A", "B", "D"}, {"A", "B", "D"});
}

// A run that dies inside the phone's add (Gammu's encoder overflows on some
// texts) leaves the journal; the next run names the entry, does not send
// it again, and brings everything else in step.
TEST_F(PhonesTest, EntryThatKillsTheRunIsNotSentAgain)
{
    m_Limited.m_Crash = "한국어";
    WriteCalendarFile(Work("kalender.ics"), {"Gut", "Termin 한국어", "Auch gut"});
    AddToPhone("Vom Telefon");
    Connect();
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        m_View.OnSyncCalendar();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(m_View.DisconnectPhone());
    Connect();

    EXPECT_TRUE(Run()) << m_View.GetStatus();
    EXPECT_EQ(CountLines("Der letzte Lauf ist abgestürzt, während der Eintrag \"Termin 한국어\" zum Telefon ging; er "
                         "wird nicht erneut gesendet, bis er sich ändert."),
              1)
        << m_View.GetStatus();
    const Texts master = {"Gut", "Termin 한국어", "Auch gut", "Vom Telefon"};
    ExpectConverged({"Gut", "Auch gut", "Vom Telefon"}, master);
}
} // namespace

// After writing, only the touched locations are read again; a phone that then
// shows fewer entries than the run left on it (a phone unplugged while it was
// written answers "empty") is a read that failed: the snapshots stay, and the
// next run finds the entry and doubles nothing.
TEST_F(PhonesTest, ReadBackWithFewerEntriesIsAFailedRead)
{
    WriteCalendarFile(Work("kalender.ics"), {"Neu", "ToDo Neu"});
    AddToPhone("Vom Telefon");
    Connect();
    m_Limited.Fail("GetToDo", 1, ERR_EMPTY);
    EXPECT_FALSE(Run());
    EXPECT_EQ(CountLines("Das Telefon zeigt nach dem Schreiben weniger Einträge, als es halten müsste (2 statt 3)."), 1)
        << m_View.GetStatus();
    EXPECT_FALSE(fs::exists(Work("phone_backup.ics")));
    // One read of the phone and one read-back per touched location.
    EXPECT_EQ(m_Limited.Count("GetNextCalendar"), 1);
    EXPECT_EQ(m_Limited.Count("GetCalendar") + m_Limited.Count("GetToDo"), 2);
    ExpectConverged({"Neu", "ToDo Neu", "Vom Telefon"}, {"Neu", "ToDo Neu", "Vom Telefon"});
}
