#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/progresssink.h"
#include "phone/gammuapi.h"
#include "view/services.h"

// Keeps its own copy of the status text from the appended tails, so a test
// can check that the pane always equals the view's text.
class CRecordingPane : public IStatusPane {
public:
    void StatusAppended(const std::string& csStatus, std::size_t appendedFrom) override
    {
        m_Text.append(csStatus, appendedFrom, std::string::npos);
    }
    void StatusCleared() override { m_Text.clear(); }
    std::string m_Text;
};

class CCountingPump : public IMessagePump {
public:
    void Pump() override { ++m_iCount; }
    int m_iCount = 0;
};

// Counts what the long loops report; the progress window while it lives.
class CProgressProbe : public IProgressWindow {
public:
    CProgressProbe() { SetProgressWindow(this); }
    ~CProgressProbe() override
    {
        if (GetProgressWindow() == this)
            SetProgressWindow(nullptr);
    }
    CProgressProbe(const CProgressProbe&) = delete;
    CProgressProbe& operator=(const CProgressProbe&) = delete;
    void PumpPendingMessages() override { ++m_iPumps; }
    void OnProgressTick() override { ++m_iTicks; }
    int m_iPumps = 0;
    int m_iTicks = 0;
};

// Answers questions from a script; records what was asked.
class CScriptedQuestions : public IQuestionBox {
public:
    bool AskOkCancel(const std::string& question) override { return Answer(question); }
    bool AskYesNo(const std::string& question) override { return Answer(question); }
    bool ConfirmDespiteWarning(const std::string& question) override
    {
        m_Warnings.push_back(question);
        return m_bGoOnDespiteWarning;
    }
    std::deque<bool> m_Answers;
    std::vector<std::string> m_Warnings;
    bool m_bGoOnDespiteWarning = false;
    std::vector<std::string> m_Asked;

private:
    bool Answer(const std::string& question)
    {
        m_Asked.push_back(question);
        if (m_Answers.empty())
            return false;
        const bool answer = m_Answers.front();
        m_Answers.pop_front();
        return answer;
    }
};

class CFixedSaveFile : public ISaveFileChoice {
public:
    explicit CFixedSaveFile(std::optional<std::string> path) : m_Path(std::move(path)) {}
    std::optional<std::string> ChooseSaveFile() override
    {
        ++m_iAsked;
        return m_Path;
    }
    std::optional<std::string> m_Path;
    int m_iAsked = 0;
};

// Gammu through the real calls, with scripted failures: Fail("GetNextCalendar",
// 2, ERR_EMPTY) makes the second call of that function answer ERR_EMPTY
// without reaching Gammu. Every call is counted by name; the start flags of
// the GetNext calls are recorded.
class CScriptedGammu : public CGammuApi {
public:
    void Fail(const std::string& call, int nth, GSM_Error error) { m_Failures[{call, nth}] = error; }
    // Every call of this name from the nth on fails.
    void FailFrom(const std::string& call, int nth, GSM_Error error) { m_FailFrom[call] = {nth, error}; }
    int Count(const std::string& call) const
    {
        auto it = m_Counts.find(call);
        return it == m_Counts.end() ? 0 : it->second;
    }
    // Status answers that override the phone's own (used positions).
    std::optional<int> m_CalendarUsed, m_ToDoUsed;
    std::vector<bool> m_CalendarStarts, m_ToDoStarts;

    GSM_Error FindGammuRC(INI_Section** cfg, const char* path) override;
    GSM_Error ReadConfig(INI_Section* cfg, GSM_Config* config, int number) override;
    GSM_Error InitConnection(GSM_StateMachine* s, int replyNum) override;
    GSM_Error TerminateConnection(GSM_StateMachine* s) override;
    GSM_Error GetManufacturer(GSM_StateMachine* s, char* value) override;
    GSM_Error GetModel(GSM_StateMachine* s, char* value) override;
    GSM_Error GetCalendarStatus(GSM_StateMachine* s, GSM_CalendarStatus* status) override;
    GSM_Error GetNextCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note, gboolean start) override;
    GSM_Error GetCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note) override;
    GSM_Error AddCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note) override;
    GSM_Error SetCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note) override;
    GSM_Error DeleteCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note) override;
    GSM_Error GetToDoStatus(GSM_StateMachine* s, GSM_ToDoStatus* status) override;
    GSM_Error GetNextToDo(GSM_StateMachine* s, GSM_ToDoEntry* note, gboolean start) override;
    GSM_Error GetToDo(GSM_StateMachine* s, GSM_ToDoEntry* note) override;
    GSM_Error AddToDo(GSM_StateMachine* s, GSM_ToDoEntry* note) override;
    GSM_Error SetToDo(GSM_StateMachine* s, GSM_ToDoEntry* note) override;
    GSM_Error DeleteToDo(GSM_StateMachine* s, GSM_ToDoEntry* note) override;
    GSM_Error DeleteAllToDo(GSM_StateMachine* s) override;

private:
    // Counts the call; answers the scripted failure, if any.
    std::optional<GSM_Error> Step(const std::string& call);
    std::map<std::string, int> m_Counts;
    std::map<std::pair<std::string, int>, GSM_Error> m_Failures;
    std::map<std::string, std::pair<int, GSM_Error>> m_FailFrom;
};

// A phone as many real ones are, over the real dummy phone: it cuts texts,
// drops alarms, refuses an entry, dies on one, or has no GetNext and no
// DeleteAllToDo. What it stores is what the dummy phone stores of the
// entry as changed here.
class CLimitedPhone : public CScriptedGammu {
public:
    // Texts are cut to this many characters on the way in; 0 keeps them.
    int m_iCutAt = 0;
    bool m_bDropAlarms = false;
    // An entry with a text that holds this is refused (non-empty only).
    std::string m_Refuse;
    // Adding an entry with a text that holds this kills the process with
    // SIGSEGV, as Gammu's encoder overflow does.
    std::string m_Crash;
    bool m_bNoGetNext = false;
    bool m_bNoDeleteAllToDo = false;

    GSM_Error GetNextCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note, gboolean start) override;
    GSM_Error GetNextToDo(GSM_StateMachine* s, GSM_ToDoEntry* note, gboolean start) override;
    GSM_Error AddCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note) override;
    GSM_Error AddToDo(GSM_StateMachine* s, GSM_ToDoEntry* note) override;
    GSM_Error SetCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note) override;
    GSM_Error SetToDo(GSM_StateMachine* s, GSM_ToDoEntry* note) override;
    GSM_Error DeleteAllToDo(GSM_StateMachine* s) override;
};
