#include "sync/phonejournal.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "sync/phonepairs.h"
#include "sync/statefolder.h"

namespace fs = std::filesystem;
using namespace StateFolder;

namespace {
template <class List> const typename List::value_type::element_type* Nth(const List& list, std::size_t n)
{
    if (n >= list.size())
        return nullptr;
    return std::next(list.begin(), long(n))->get();
}

std::string TextOf(const auto& entry)
{
    std::string text;
    entry.GetText(text);
    return text;
}

template <class Entry> bool HoldsEqual(const std::list<std::unique_ptr<Entry>>& list, const Entry& entry)
{
    for (const auto& pOther : list)
        if (SameBothWays(*pOther, entry))
            return true;
    return false;
}

// A crash inside a phone call (Gammu's encoders have overflowed on some
// texts) is written into the journal, so that the next run can tell the
// entry that kills the process from a run that was stopped from outside.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
int g_iCrashFd = -1;
struct sigaction g_OldActions[std::size(kCrashSignals)];

void OnCrash(int sig)
{
    if (g_iCrashFd >= 0) {
        static const char line[] = "X\n";
        [[maybe_unused]] const ssize_t n = ::write(g_iCrashFd, line, sizeof line - 1);
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void WatchCrashes(int fd)
{
    g_iCrashFd = fd;
    struct sigaction action {};
    action.sa_handler = OnCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i)
        ::sigaction(kCrashSignals[i], &action, &g_OldActions[i]);
}

void StopWatchingCrashes()
{
    if (g_iCrashFd < 0)
        return;
    for (std::size_t i = 0; i < std::size(kCrashSignals); ++i)
        ::sigaction(kCrashSignals[i], &g_OldActions[i], nullptr);
    g_iCrashFd = -1;
}
} // namespace

CPhoneJournal::CPhoneJournal(IProfileStore& profile) : m_pProfile(&profile), m_Refused(profile, kRefusedFile) {}

CPhoneJournal::~CPhoneJournal()
{
    StopWatchingCrashes();
    if (m_pFile != nullptr)
        std::fclose(m_pFile);
}

void CPhoneJournal::Recover(std::vector<std::string>& lines)
{
    std::error_code ec;
    if (StateFolder::IsMissing())
        return;
    if (fs::exists(kRefusedFile, ec)) {
        const GSM_Error error = m_Refused.ReadFile(kRefusedFile, "", "");
        m_Refused.TakeMessages();
        if (error != ERR_NONE)
            lines.push_back(std::string("Die Datei ") + kRefusedFile + " ist nicht lesbar.");
    }
    std::ifstream in(kJournalFile);
    if (!in)
        return;
    std::string header;
    std::getline(in, header);
    std::istringstream head(header);
    std::string word;
    std::size_t calendarAdds = 0, toDoAdds = 0, calendarDeletes = 0, toDoDeletes = 0;
    head >> word >> calendarAdds >> toDoAdds;
    // Journals without changes end here.
    head >> calendarDeletes >> toDoDeletes;
    CCalendar plan(*m_pProfile);
    const bool bPlan = word == "plan" && fs::exists(kJournalPlanFile, ec) &&
                       plan.ReadFile(kJournalPlanFile, "", "") == ERR_NONE && plan.GetSkippedComponents() == 0;
    plan.TakeMessages();
    if (!bPlan) {
        lines.push_back("Das Journal der Telefonänderungen des letzten Laufs ist nicht lesbar.");
        return;
    }
    // Changes begun and how they ended, by kind and index into the plan.
    // Changes begun and how they ended, by operation, kind and index into
    // that operation's part of the plan.
    using Key = std::tuple<char, char, std::size_t>;
    std::set<Key> begun;
    std::map<Key, int> ended;
    std::set<Key> crashed;
    Key last{0, 0, 0};
    std::string line;
    while (std::getline(in, line)) {
        if (line == "X") {
            crashed.insert(last);
            continue;
        }
        std::istringstream fields(line);
        char op = 0, kind = 0;
        std::size_t index = 0;
        int error = 0;
        if (!(fields >> op >> kind >> index))
            continue;
        const char begin = char(std::tolower(static_cast<unsigned char>(op)));
        if (begin != 'a' && begin != 'd' && begin != 'c')
            continue;
        last = {begin, kind, index};
        if (op == begin)
            begun.insert(last);
        else if (fields >> error)
            ended[last] = error;
    }
    for (const Key& key : begun) {
        const auto [op, kind, index] = key;
        const auto it = ended.find(key);
        const bool bUnfinished = it == ended.end();
        const bool bCrashed = bUnfinished && crashed.contains(key);
        // Refused, or the process died inside the call: not sent again.
        const bool bRefused =
            bCrashed || (!bUnfinished && it->second != ERR_NONE && IsEntryRefusal(GSM_Error(it->second)));
        if (!bUnfinished && !bRefused)
            continue;
        // The plan holds the adds, then the deletions, then the changes of each kind.
        const std::size_t adds = kind == 'T' ? toDoAdds : calendarAdds;
        const std::size_t deletes = kind == 'T' ? toDoDeletes : calendarDeletes;
        const std::size_t at = index + (op == 'a' ? 0 : op == 'd' ? adds : adds + deletes);
        // What was to go to the phone is held back; a deletion sends nothing.
        const bool bHold = bRefused && op != 'd';
        std::string text;
        if (kind == 'C') {
            const CCalendarEntry* pEntry = Nth(plan.CalendarEntries(), at);
            if (pEntry == nullptr)
                continue;
            text = TextOf(*pEntry);
            if (bHold && !HoldsEqual(m_Refused.CalendarEntries(), *pEntry))
                m_Refused.AddCalendarEntry(*pEntry);
        } else {
            const CToDoEntry* pEntry = Nth(plan.ToDoEntries(), at);
            if (pEntry == nullptr)
                continue;
            text = TextOf(*pEntry);
            if (bHold && !HoldsEqual(m_Refused.ToDoEntries(), *pEntry))
                m_Refused.AddToDoEntry(*pEntry);
        }
        if (!bUnfinished)
            continue;
        const char* doing = op == 'a' ? "zum Telefon ging" : op == 'c' ? "im Telefon geändert wurde"
                                                                       : "im Telefon gelöscht wurde";
        if (bCrashed && op != 'd')
            lines.push_back("Der letzte Lauf ist abgestürzt, während der Eintrag \"" + text + "\" " + doing +
                            "; er wird nicht erneut gesendet, bis er sich ändert.");
        else
            lines.push_back("Der letzte Lauf brach ab, während der Eintrag \"" + text + "\" " + doing +
                            "; dieser Lauf prüft ihn erneut.");
    }
}

void CPhoneJournal::HoldBack(CCalendar& missing, std::vector<std::string>& lines)
{
    CCalendar held(*m_pProfile);
    for (const auto& pEntry : missing.CalendarEntries())
        if (HoldsEqual(m_Refused.CalendarEntries(), *pEntry)) {
            held.AddCalendarEntry(*pEntry);
            lines.push_back("Der Eintrag \"" + TextOf(*pEntry) +
                            "\" wird nicht zum Telefon übertragen: das Telefon hat ihn abgelehnt. Erst eine "
                            "Änderung des Eintrags sendet ihn erneut.");
        }
    for (const auto& pEntry : missing.ToDoEntries())
        if (HoldsEqual(m_Refused.ToDoEntries(), *pEntry)) {
            held.AddToDoEntry(*pEntry);
            lines.push_back("Die Aufgabe \"" + TextOf(*pEntry) +
                            "\" wird nicht zum Telefon übertragen: das Telefon hat sie abgelehnt. Erst eine "
                            "Änderung der Aufgabe sendet sie erneut.");
        }
    missing.RemovePaired(held);
}

bool CPhoneJournal::Begin(const CCalendar& adds, const CCalendar& deletes, std::string& csError)
{
    return Begin(adds, deletes, CCalendar(*m_pProfile), csError);
}

bool CPhoneJournal::Begin(const CCalendar& adds, const CCalendar& deletes, const CCalendar& changes,
                          std::string& csError)
{
    m_pPlan = std::make_unique<CCalendar>(*m_pProfile, kJournalPlanFile);
    for (const CCalendar* part : {&adds, &deletes, &changes}) {
        for (const auto& pEntry : part->CalendarEntries())
            m_pPlan->AddCalendarEntry(*pEntry);
        for (const auto& pEntry : part->ToDoEntries())
            m_pPlan->AddToDoEntry(*pEntry);
    }
    m_iCalendarAdds = adds.GetCalendarCount();
    m_iToDoAdds = adds.GetToDoCount();
    m_iCalendarDeletes = deletes.GetCalendarCount();
    m_iToDoDeletes = deletes.GetToDoCount();
    m_CalendarAdds.assign(m_iCalendarAdds, SPhoneAdd{ERR_UNKNOWN, 0, 0, {}});
    m_ToDoAdds.assign(m_iToDoAdds, SPhoneAdd{ERR_UNKNOWN, 0, 0, {}});
    m_CalendarChanges.assign(changes.GetCalendarCount(), SPhoneAdd{ERR_UNKNOWN, 0, 0, {}});
    m_ToDoChanges.assign(changes.GetToDoCount(), SPhoneAdd{ERR_UNKNOWN, 0, 0, {}});
    // The refused entries learned from an earlier journal are kept before
    // that journal is replaced.
    if (m_Refused.GetCalendarCount() + m_Refused.GetToDoCount() > 0 && !m_Refused.WriteFile(false)) {
        m_Refused.TakeMessages();
        csError = std::string("Die Datei ") + kRefusedFile + " konnte nicht geschrieben werden.";
        return false;
    }
    if (!m_pPlan->WriteFile(false)) {
        m_pPlan->TakeMessages();
        csError = std::string("Das Journal ") + kJournalPlanFile + " konnte nicht geschrieben werden.";
        return false;
    }
    m_pFile = std::fopen(kJournalFile, "w");
    if (m_pFile == nullptr) {
        csError = std::string("Das Journal ") + kJournalFile + " konnte nicht angelegt werden.";
        return false;
    }
    Line("plan " + std::to_string(m_iCalendarAdds) + " " + std::to_string(m_iToDoAdds) + " " +
         std::to_string(m_iCalendarDeletes) + " " + std::to_string(m_iToDoDeletes));
    return true;
}

void CPhoneJournal::Line(const std::string& line)
{
    if (m_pFile == nullptr)
        return;
    // Written through at once: a process that dies after this keeps it.
    std::fputs((line + "\n").c_str(), m_pFile);
    std::fflush(m_pFile);
}

void CPhoneJournal::BeforeAdd(bool bToDo, std::size_t index)
{
    Line(std::string("a ") + (bToDo ? "T " : "C ") + std::to_string(index));
    if (m_pFile != nullptr)
        WatchCrashes(fileno(m_pFile));
}

void CPhoneJournal::AfterAdd(bool bToDo, std::size_t index, const SPhoneAdd& result)
{
    Ended('A', bToDo, index, result);
    auto& adds = bToDo ? m_ToDoAdds : m_CalendarAdds;
    if (index < adds.size())
        adds[index] = result;
    HoldIfRefused(bToDo, index, result.error);
}

void CPhoneJournal::BeforeChange(bool bToDo, std::size_t index)
{
    Line(std::string("c ") + (bToDo ? "T " : "C ") + std::to_string(index));
    if (m_pFile != nullptr)
        WatchCrashes(fileno(m_pFile));
}

void CPhoneJournal::AfterChange(bool bToDo, std::size_t index, const SPhoneAdd& result)
{
    Ended('C', bToDo, index, result);
    auto& changes = bToDo ? m_ToDoChanges : m_CalendarChanges;
    if (index < changes.size())
        changes[index] = result;
    HoldIfRefused(bToDo, index + (bToDo ? m_iToDoAdds + m_iToDoDeletes : m_iCalendarAdds + m_iCalendarDeletes),
                  result.error);
}

void CPhoneJournal::Ended(char op, bool bToDo, std::size_t index, const SPhoneAdd& result)
{
    StopWatchingCrashes();
    Line(std::string(1, op) + " " + (bToDo ? "T " : "C ") + std::to_string(index) + " " +
         std::to_string(int(result.error)) + " " + std::to_string(result.iLocation) + " " +
         std::to_string(result.iCutTo));
}

void CPhoneJournal::HoldIfRefused(bool bToDo, std::size_t planIndex, GSM_Error error)
{
    if (error == ERR_NONE || !IsEntryRefusal(error) || !m_pPlan)
        return;
    if (bToDo) {
        if (const CToDoEntry* pEntry = Nth(m_pPlan->ToDoEntries(), planIndex))
            m_Refused.AddToDoEntry(*pEntry);
    } else if (const CCalendarEntry* pEntry = Nth(m_pPlan->CalendarEntries(), planIndex)) {
        m_Refused.AddCalendarEntry(*pEntry);
    }
}

void CPhoneJournal::BeforeDelete(bool bToDo, std::size_t index)
{
    Line(std::string("d ") + (bToDo ? "T " : "C ") + std::to_string(index));
    if (m_pFile != nullptr)
        WatchCrashes(fileno(m_pFile));
}

void CPhoneJournal::AfterDelete(bool bToDo, std::size_t index, GSM_Error error)
{
    StopWatchingCrashes();
    Line(std::string("D ") + (bToDo ? "T " : "C ") + std::to_string(index) + " " + std::to_string(int(error)));
}

bool CPhoneJournal::Finish(const CCalendar& local, std::string& csError)
{
    // An entry changed or deleted in the calendar is no longer held back.
    CCalendar kept(*m_pProfile, kRefusedFile);
    for (const auto& pEntry : m_Refused.CalendarEntries())
        if (HoldsEqual(local.CalendarEntries(), *pEntry))
            kept.AddCalendarEntry(*pEntry);
    for (const auto& pEntry : m_Refused.ToDoEntries())
        if (HoldsEqual(local.ToDoEntries(), *pEntry))
            kept.AddToDoEntry(*pEntry);
    std::error_code ec;
    bool bOk = true;
    if (kept.GetCalendarCount() + kept.GetToDoCount() > 0) {
        if (!kept.WriteFile(false)) {
            kept.TakeMessages();
            csError = std::string("Die Datei ") + kRefusedFile + " konnte nicht geschrieben werden.";
            bOk = false;
        }
    } else {
        fs::remove(kRefusedFile, ec);
    }
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    // Only once the refused entries are safe does the journal go.
    if (bOk) {
        fs::remove(kJournalFile, ec);
        fs::remove(kJournalPlanFile, ec);
    }
    return bOk;
}
