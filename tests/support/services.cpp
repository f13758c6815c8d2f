/*
 * Puts scripted failures and the limits of weaker phones in front of the real Gammu calls.
 * CScriptedGammu counts a call by name in Step, then answers the scripted error or passes the call
 * on to CGammuApi. CLimitedPhone lies above it: it applies its limits first, changing or refusing
 * the entry, and only then enters the scripted layer. A call its limits turn away is therefore
 * neither counted nor matched against the script.
 */
#include "tests/support/services.h"

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "model/phonetext.h"

std::optional<GSM_Error> CScriptedGammu::Step(const std::string& call)
{
    // Counting comes first, so the first call is number 1. An exact failure wins over a lasting
    // one: with Fail("AddToDo", 2, A) and FailFrom("AddToDo", 2, B), call 1 gets through, call 2
    // answers A and call 3 answers B.
    const int n = ++m_Counts[call];
    auto it = m_Failures.find({call, n});
    if (it != m_Failures.end())
        return it->second;
    auto from = m_FailFrom.find(call);
    if (from != m_FailFrom.end() && n >= from->second.first)
        return from->second.second;
    return std::nullopt;
}

// The method's own spelling becomes the counted name, so tests must pass exactly that to Fail and
// Count. The CGammuApi:: in front keeps the call from landing in the override again. It ends in a
// return, so nothing after it in a method would run.
#define MERILO_SCRIPTED(name, ...)                                                                         \
    if (auto scripted = Step(#name))                                                                       \
        return *scripted;                                                                                  \
    return CGammuApi::name(__VA_ARGS__)

GSM_Error CScriptedGammu::FindGammuRC(INI_Section** cfg, const char* path)
{
    MERILO_SCRIPTED(FindGammuRC, cfg, path);
}
GSM_Error CScriptedGammu::ReadConfig(INI_Section* cfg, GSM_Config* config, int number)
{
    MERILO_SCRIPTED(ReadConfig, cfg, config, number);
}
GSM_Error CScriptedGammu::InitConnection(GSM_StateMachine* s, int replyNum)
{
    MERILO_SCRIPTED(InitConnection, s, replyNum);
}
GSM_Error CScriptedGammu::TerminateConnection(GSM_StateMachine* s)
{
    MERILO_SCRIPTED(TerminateConnection, s);
}
GSM_Error CScriptedGammu::GetManufacturer(GSM_StateMachine* s, char* value)
{
    MERILO_SCRIPTED(GetManufacturer, s, value);
}
GSM_Error CScriptedGammu::GetModel(GSM_StateMachine* s, char* value)
{
    MERILO_SCRIPTED(GetModel, s, value);
}
GSM_Error CScriptedGammu::GetCalendarStatus(GSM_StateMachine* s, GSM_CalendarStatus* status)
{
    if (auto scripted = Step("GetCalendarStatus"))
        return *scripted;
    GSM_Error error = CGammuApi::GetCalendarStatus(s, status);
    // The override replaces only Used and turns even an error of the real call into ERR_NONE. A
    // scripted failure has already returned by then and so takes precedence.
    if (m_CalendarUsed) {
        status->Used = *m_CalendarUsed;
        error = ERR_NONE;
    }
    return error;
}
GSM_Error CScriptedGammu::GetNextCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note, gboolean start)
{
    // Noted before the script is asked, so calls that are made to fail leave their start flag too.
    m_CalendarStarts.push_back(start != FALSE);
    MERILO_SCRIPTED(GetNextCalendar, s, note, start);
}
GSM_Error CScriptedGammu::GetCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note)
{
    MERILO_SCRIPTED(GetCalendar, s, note);
}
GSM_Error CScriptedGammu::GetToDo(GSM_StateMachine* s, GSM_ToDoEntry* note)
{
    MERILO_SCRIPTED(GetToDo, s, note);
}
GSM_Error CScriptedGammu::AddCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note)
{
    MERILO_SCRIPTED(AddCalendar, s, note);
}
GSM_Error CScriptedGammu::SetCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note)
{
    MERILO_SCRIPTED(SetCalendar, s, note);
}
GSM_Error CScriptedGammu::DeleteCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note)
{
    MERILO_SCRIPTED(DeleteCalendar, s, note);
}
GSM_Error CScriptedGammu::GetToDoStatus(GSM_StateMachine* s, GSM_ToDoStatus* status)
{
    if (auto scripted = Step("GetToDoStatus"))
        return *scripted;
    GSM_Error error = CGammuApi::GetToDoStatus(s, status);
    if (m_ToDoUsed) {
        status->Used = *m_ToDoUsed;
        error = ERR_NONE;
    }
    return error;
}
GSM_Error CScriptedGammu::GetNextToDo(GSM_StateMachine* s, GSM_ToDoEntry* note, gboolean start)
{
    m_ToDoStarts.push_back(start != FALSE);
    MERILO_SCRIPTED(GetNextToDo, s, note, start);
}
GSM_Error CScriptedGammu::AddToDo(GSM_StateMachine* s, GSM_ToDoEntry* note)
{
    MERILO_SCRIPTED(AddToDo, s, note);
}
GSM_Error CScriptedGammu::SetToDo(GSM_StateMachine* s, GSM_ToDoEntry* note)
{
    MERILO_SCRIPTED(SetToDo, s, note);
}
GSM_Error CScriptedGammu::DeleteToDo(GSM_StateMachine* s, GSM_ToDoEntry* note)
{
    MERILO_SCRIPTED(DeleteToDo, s, note);
}
GSM_Error CScriptedGammu::DeleteAllToDo(GSM_StateMachine* s)
{
    MERILO_SCRIPTED(DeleteAllToDo, s);
}

namespace {
// The unnamed entry only selects the overload, which lets the templates below serve calendar and
// to-do entries with their separate type enumerations.
bool IsText(const GSM_CalendarEntry&, int type)
{
    return type == CAL_TEXT || type == CAL_DESCRIPTION || type == CAL_LOCATION;
}
bool IsText(const GSM_ToDoEntry&, int type)
{
    return type == TODO_TEXT || type == TODO_DESCRIPTION || type == TODO_LOCATION;
}
bool IsAlarm(const GSM_CalendarEntry&, int type)
{
    return type == CAL_TONE_ALARM_DATETIME || type == CAL_SILENT_ALARM_DATETIME;
}
bool IsAlarm(const GSM_ToDoEntry&, int type)
{
    return type == TODO_ALARM_DATETIME || type == TODO_SILENT_ALARM_DATETIME;
}

template <class Entry> bool HoldsText(const Entry& entry, const std::string& part)
{
    // An empty string is found in every text; without this check the default m_Crash would kill
    // the process at the first entry with a text.
    if (part.empty())
        return false;
    for (int i = 0; i < entry.EntriesNum; ++i)
        if (IsText(entry, entry.Entries[i].EntryType) &&
            UnicodeToUtf8(entry.Entries[i].Text).find(part) != std::string::npos)
            return true;
    return false;
}

// What the limited phone makes of an entry before the dummy phone stores it.
template <class Entry> GSM_Error Limit(const CLimitedPhone& phone, Entry& entry)
{
    // Both searches see the texts before they are cut, so a marker beyond m_iCutAt still counts.
    // An entry that holds both markers crashes rather than being refused.
    if (HoldsText(entry, phone.m_Crash))
        ::raise(SIGSEGV);
    if (HoldsText(entry, phone.m_Refuse))
        return ERR_INVALIDDATA;
    // The next place for a sub-entry that stays. If alarms are dropped and the second of three is
    // one, the third moves from index 2 to 1 and EntriesNum becomes 2.
    int kept = 0;
    for (int i = 0; i < entry.EntriesNum; ++i) {
        auto& sub = entry.Entries[i];
        if (phone.m_bDropAlarms && IsAlarm(entry, sub.EntryType))
            continue;
        if (phone.m_iCutAt > 0 && IsText(entry, sub.EntryType)) {
            // A character takes two bytes here, so a cut at 5 clears from byte 10 on. The upper
            // bound keeps a large m_iCutAt inside the buffer and leaves the last two bytes zero as
            // the end mark.
            const std::size_t at = std::min(std::size_t(phone.m_iCutAt) * 2, sizeof(sub.Text) - 2);
            std::memset(sub.Text + at, 0, sizeof(sub.Text) - at);
        }
        if (kept != i)
            std::memcpy(static_cast<void*>(&entry.Entries[kept]), &sub, sizeof(sub));
        ++kept;
    }
    entry.EntriesNum = kept;
    return ERR_NONE;
}
} // namespace

GSM_Error CLimitedPhone::GetNextCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note, gboolean start)
{
    // Turned away before the base class, so m_CalendarStarts gets no flag for this call.
    if (m_bNoGetNext)
        return ERR_NOTSUPPORTED;
    return CScriptedGammu::GetNextCalendar(s, note, start);
}

GSM_Error CLimitedPhone::GetNextToDo(GSM_StateMachine* s, GSM_ToDoEntry* note, gboolean start)
{
    if (m_bNoGetNext)
        return ERR_NOTSUPPORTED;
    return CScriptedGammu::GetNextToDo(s, note, start);
}

GSM_Error CLimitedPhone::AddCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note)
{
    // The caller's own entry is changed, so afterwards it holds the limited form.
    const GSM_Error error = Limit(*this, *note);
    if (error != ERR_NONE)
        return error;
    return CScriptedGammu::AddCalendar(s, note);
}

GSM_Error CLimitedPhone::AddToDo(GSM_StateMachine* s, GSM_ToDoEntry* note)
{
    const GSM_Error error = Limit(*this, *note);
    if (error != ERR_NONE)
        return error;
    return CScriptedGammu::AddToDo(s, note);
}

GSM_Error CLimitedPhone::SetCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note)
{
    // Changing an entry passes the same limits as adding one, m_Crash included.
    const GSM_Error error = Limit(*this, *note);
    if (error != ERR_NONE)
        return error;
    return CScriptedGammu::SetCalendar(s, note);
}

GSM_Error CLimitedPhone::SetToDo(GSM_StateMachine* s, GSM_ToDoEntry* note)
{
    const GSM_Error error = Limit(*this, *note);
    if (error != ERR_NONE)
        return error;
    return CScriptedGammu::SetToDo(s, note);
}

GSM_Error CLimitedPhone::DeleteAllToDo(GSM_StateMachine* s)
{
    if (m_bNoDeleteAllToDo)
        return ERR_NOTSUPPORTED;
    return CScriptedGammu::DeleteAllToDo(s);
}
