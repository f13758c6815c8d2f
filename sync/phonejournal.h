#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "model/calendar.h"
#include "phone/phonewrite.h"

class IProfileStore;

// The journal of a run's phone changes in the state folder. Before each
// change a line says what is about to happen, after it a line says how it
// ended; a run that dies leaves the journal behind. The next run names the
// change that was under way, and an entry the phone refused or died on is
// not sent again until it changes.
class CPhoneJournal : public IPhoneChangeObserver {
public:
    explicit CPhoneJournal(IProfileStore& profile);
    ~CPhoneJournal() override;
    CPhoneJournal(const CPhoneJournal&) = delete;
    CPhoneJournal& operator=(const CPhoneJournal&) = delete;

    // Reads what earlier runs left; `lines` name each unfinished change.
    void Recover(std::vector<std::string>& lines);
    // Takes out of `missing` every entry the phone refused or died on before,
    // unchanged since; one line for each.
    void HoldBack(CCalendar& missing, std::vector<std::string>& lines);
    // Writes the plan (the entries to add, then those to delete, then the
    // changed entries as they are to be) before the phone changes; false
    // with a German line when it cannot be written.
    bool Begin(const CCalendar& adds, const CCalendar& deletes, const CCalendar& changes, std::string& csError);
    bool Begin(const CCalendar& adds, const CCalendar& deletes, std::string& csError);
    // The run is done: the refused entries that `local` still holds are kept
    // for the next runs, the journal itself goes.
    bool Finish(const CCalendar& local, std::string& csError);

    const std::vector<SPhoneAdd>& CalendarAdds() const { return m_CalendarAdds; }
    const std::vector<SPhoneAdd>& ToDoAdds() const { return m_ToDoAdds; }
    // Where each changed entry is now, in the order of `changes`.
    const std::vector<SPhoneAdd>& CalendarChanges() const { return m_CalendarChanges; }
    const std::vector<SPhoneAdd>& ToDoChanges() const { return m_ToDoChanges; }

    void BeforeAdd(bool bToDo, std::size_t index) override;
    void AfterAdd(bool bToDo, std::size_t index, const SPhoneAdd& result) override;
    void BeforeDelete(bool bToDo, std::size_t index) override;
    void AfterDelete(bool bToDo, std::size_t index, GSM_Error error) override;
    void BeforeChange(bool bToDo, std::size_t index) override;
    void AfterChange(bool bToDo, std::size_t index, const SPhoneAdd& result) override;

private:
    void Line(const std::string& line);
    void Ended(char op, bool bToDo, std::size_t index, const SPhoneAdd& result);
    // A refused entry of the plan is not sent again until it changes.
    void HoldIfRefused(bool bToDo, std::size_t planIndex, GSM_Error error);

    IProfileStore* m_pProfile;
    // Entries not to send again.
    CCalendar m_Refused;
    // The plan of this run: adds first, then deletions, then changes, per kind.
    std::unique_ptr<CCalendar> m_pPlan;
    std::size_t m_iCalendarAdds = 0;
    std::size_t m_iToDoAdds = 0;
    std::size_t m_iCalendarDeletes = 0;
    std::size_t m_iToDoDeletes = 0;
    std::vector<SPhoneAdd> m_CalendarAdds;
    std::vector<SPhoneAdd> m_ToDoAdds;
    std::vector<SPhoneAdd> m_CalendarChanges;
    std::vector<SPhoneAdd> m_ToDoChanges;
    std::FILE* m_pFile = nullptr;
};
