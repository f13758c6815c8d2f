// A phone that stops answering or whose line closes: the command ends at Gammu's first time-out
// with one line, changes nothing, and the next run catches up. These wait for
// Gammu's time-outs (4 s on Siemens phones, 10 s for an OBEX read).
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "tests/sync/emulatedsync.h"

namespace {
std::string SonyEricssonSeed()
{
    return R"({"calendar": [)" + VcalEvent(1, "0000000000D1", "Vom Telefon", "20991216T110000Z") +
           R"(], "todo": [)" + VcalToDo(1, "0000000000E1", "ToDo Eins") + ", " +
           VcalToDo(2, "0000000000E2", "ToDo Zwei") + "]}";
}

struct SilentCase {
    const char* name;
    EPersona persona;
    std::string contents;
    const char* faults;
    Texts together;
};

void PrintTo(const SilentCase& c, std::ostream* os)
{
    *os << c.name;
}

// Gammu 1.42 reaches no phone any more in a process whose line died under it,
// so the broken run has a process of its own, as a merilo-cli run has.
class BrokenLine : public EmulatedSync {
protected:
    // In a child process: a first run that succeeds, then "Neu" in the
    // calendar and a run under `faults` that fails with one Gammu line and
    // "Das Telefon antwortet nicht mehr." and changes neither the snapshots
    // nor the master. A line closed under Gammu's feet reads as silent too.
    void RunBrokenInChild(EPersona persona, const std::string& contents, const std::string& faults)
    {
        WriteCalendarFile(Work("kalender.ics"), {"Zahnarzt"});
        m_pEmu = std::make_unique<CEmulatedPhone>(persona, contents);
        m_View.SetGammuConfigPath(m_pEmu->GammuRC());
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            int failures = 0;
            auto Check = [&failures](bool ok, const char* what) {
                if (!ok) {
                    std::fprintf(stderr, "failed: %s\n", what);
                    ++failures;
                }
            };
            Check(m_View.ConnectPhone(), "connect");
            Check(Run(), "first run");
            AddToFile(Work("kalender.ics"), "Neu");
            const std::string phoneSnapshot = ReadWholeFile(Work("phone_backup.ics"));
            const std::string localSnapshot = ReadWholeFile(Work("local_backup.ics"));
            const std::string master = Master();
            m_pEmu->SetFaults(faults);
            Check(!Run(), "the broken run fails");
            Check(CountLines("Das Telefon antwortet nicht mehr.") == 1, "one silent line");
            Check(GammuErrorLines() == 1, "one Gammu line");
            Check(ReadWholeFile(Work("phone_backup.ics")) == phoneSnapshot, "phone snapshot");
            Check(ReadWholeFile(Work("local_backup.ics")) == localSnapshot, "local snapshot");
            Check(Master() == master, "master");
            // Connecting again in the same process cannot work with Gammu 1.42.
            if (persona == EPersona::SonyEricsson) {
                m_View.ClearStatus();
                Check(!m_View.ConnectPhone(), "no second connect");
                Check(m_View.GetStatus().find("Bitte Merilo beenden und neu starten") != std::string::npos,
                      "restart line");
            }
            if (failures > 0)
                std::fprintf(stderr, "%s\n", m_View.GetStatus().c_str());
            _exit(failures);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
};

class SilentPhone : public BrokenLine, public ::testing::WithParamInterface<SilentCase> {};
} // namespace

TEST_P(SilentPhone, EndsAtTheFirstTimeOutAndCatchesUp)
{
    const SilentCase& c = GetParam();
    RunBrokenInChild(c.persona, c.contents, c.faults);
    // Gammu waited once, not once per entry: nothing more was asked of the phone.
    const std::string log = m_pEmu->Log();
    const std::size_t silent = log.find("! silent");
    ASSERT_NE(silent, std::string::npos) << log;
    for (const char* request : {"> AT^SBNR", "> AT^SBNW", "> OBEX GET telecom/cal/luid", "> OBEX PUT"})
        EXPECT_EQ(log.find(request, silent), std::string::npos) << request << "\n" << log.substr(silent);

    PhoneBack();
    ExpectConverged(c.together, c.together);
}

INSTANTIATE_TEST_SUITE_P(
    Emulated, SilentPhone,
    ::testing::Values(
        SilentCase{"SiemensWhileWriting", EPersona::Siemens,
                   R"({"calendar": [)" + VcalEvent(1, "", "Vom Telefon", "20990110T100000") + "]}",
                   R"([{"match": "AT^SBNW", "action": "silent"}])", Texts{"Zahnarzt", "Neu", "Vom Telefon"}},
        SilentCase{"SonyEricssonWhileReading", EPersona::SonyEricsson,
                   R"({"calendar": [)" + VcalEvent(1, "0000000000D1", "Vom Telefon", "20991216T110000Z") +
                       R"(], "todo": [)" + VcalToDo(1, "0000000000E1", "ToDo Eins") + ", " +
                       VcalToDo(2, "0000000000E2", "ToDo Zwei") + "]}",
                   R"([{"match": "OBEX GET telecom/cal/luid/", "action": "silent", "skip": 1}])",
                   Texts{"Zahnarzt", "Neu", "Vom Telefon", "ToDo Eins", "ToDo Zwei"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The line closed in the middle of a read, a write or the read-back after a
// write: the run says so, the snapshots and the master stay, and once the
// phone is back the next run brings both sides together with every entry once.
namespace {
std::string LineClosedName(std::size_t index)
{
    static const char* const names[] = {"MidRead", "MidWrite", "MidReadBack"};
    return names[index];
}

class LineClosed : public BrokenLine, public ::testing::WithParamInterface<const char*> {};
} // namespace

TEST_P(LineClosed, LosesAndDoublesNothing)
{
    RunBrokenInChild(EPersona::SonyEricsson, SonyEricssonSeed(), GetParam());
    PhoneBack();
    const Texts all = {"Zahnarzt", "Neu", "Vom Telefon", "ToDo Eins", "ToDo Zwei"};
    ExpectConverged(all, all);
}

INSTANTIATE_TEST_SUITE_P(
    Emulated, LineClosed,
    ::testing::Values(R"([{"match": "OBEX GET telecom/cal/luid/", "action": "close", "skip": 1}])",
                      // The new entry is on its way to the phone.
                      R"([{"match": "OBEX PUT telecom/cal/luid/", "action": "close"}])",
                      // The new entry reached the phone; its read-back is the fourth entry read.
                      R"([{"match": "OBEX GET telecom/cal/luid/", "action": "close", "skip": 3}])"),
    [](const auto& info) { return LineClosedName(info.index); });

