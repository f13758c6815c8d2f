#pragma once

#include <gammu.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

// A phone made by Gammu's dummy driver in a temporary folder, with its own
// gammurc. It can be filled and inspected through a Gammu connection of its own.
class CDummyPhone {
public:
    CDummyPhone();
    ~CDummyPhone();
    const std::string& GammuRC() const { return m_GammuRC; }
    std::filesystem::path PhoneDir() const { return m_Dir.Path() / "phone"; }

    // Adds an entry; returns the location the phone gave it.
    int AddCalendar(const GSM_CalendarEntry& entry);
    int AddToDo(const GSM_ToDoEntry& entry);
    bool DeleteCalendar(int location);
    // Replaces the entry at entry.Location, as a user's edit on the phone does.
    bool SetCalendar(const GSM_CalendarEntry& entry);

    // Appends a line to the phone's gammurc section ("features = ...").
    // Gammu applies features to its process-wide model table: a phone
    // without GetNext stays so for the rest of the process (ctest runs each
    // test in a process of its own).
    void AddGammuLine(const std::string& line);

    // Everything the phone holds now, in the phone's order.
    std::vector<std::unique_ptr<GSM_CalendarEntry>> Calendar();
    std::vector<std::unique_ptr<GSM_ToDoEntry>> ToDos();

private:
    GSM_StateMachine* Open();
    void Close();

    CTempDir m_Dir;
    std::string m_GammuRC;
    GSM_StateMachine* m_pState = nullptr;
};

// Entry builders for tests.
GSM_DateTime MakeDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
void SetUnicodeText(unsigned char* field, std::size_t fieldBytes, const std::string& utf8);
std::unique_ptr<GSM_CalendarEntry> MakeCalendarEntry(GSM_CalendarNoteType type, const GSM_DateTime& start,
                                                     const std::string& text);
void AddDateSub(GSM_CalendarEntry& entry, GSM_CalendarType type, const GSM_DateTime& date);
void AddTextSub(GSM_CalendarEntry& entry, GSM_CalendarType type, const std::string& text);
std::unique_ptr<GSM_ToDoEntry> MakeToDoEntry(const std::string& text, GSM_ToDo_Priority priority = GSM_Priority_Medium);
void AddDateSub(GSM_ToDoEntry& entry, GSM_ToDoType type, const GSM_DateTime& date);
void AddTextSub(GSM_ToDoEntry& entry, GSM_ToDoType type, const std::string& text);

// The display texts (GetText) of a calendar's records, in list order.
template <class List> std::vector<std::string> RecordTexts(const List& list)
{
    std::vector<std::string> texts;
    for (const auto& record : list) {
        std::string text;
        record->GetText(text);
        texts.push_back(text);
    }
    return texts;
}
