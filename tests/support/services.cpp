#include "tests/support/services.h"

std::optional<GSM_Error> CScriptedGammu::Step(const std::string& call)
{
    const int n = ++m_Counts[call];
    auto it = m_Failures.find({call, n});
    if (it != m_Failures.end())
        return it->second;
    auto from = m_FailFrom.find(call);
    if (from != m_FailFrom.end() && n >= from->second.first)
        return from->second.second;
    return std::nullopt;
}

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
    if (m_CalendarUsed) {
        status->Used = *m_CalendarUsed;
        error = ERR_NONE;
    }
    return error;
}
GSM_Error CScriptedGammu::GetNextCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note, gboolean start)
{
    m_CalendarStarts.push_back(start != FALSE);
    MERILO_SCRIPTED(GetNextCalendar, s, note, start);
}
GSM_Error CScriptedGammu::AddCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note)
{
    MERILO_SCRIPTED(AddCalendar, s, note);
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
GSM_Error CScriptedGammu::DeleteToDo(GSM_StateMachine* s, GSM_ToDoEntry* note)
{
    MERILO_SCRIPTED(DeleteToDo, s, note);
}
GSM_Error CScriptedGammu::DeleteAllToDo(GSM_StateMachine* s)
{
    MERILO_SCRIPTED(DeleteAllToDo, s);
}
