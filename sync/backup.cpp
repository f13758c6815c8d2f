#include <optional>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "view/meriloview.h"

namespace {
// Holds the busy flag for the command's lifetime, however it ends.
class CBusyGuard {
public:
    explicit CBusyGuard(CMeriloView& view) : m_View(view) { m_View.SetBusy(true); }
    ~CBusyGuard() { m_View.SetBusy(false); }
    CBusyGuard(const CBusyGuard&) = delete;
    CBusyGuard& operator=(const CBusyGuard&) = delete;

private:
    CMeriloView& m_View;
};
} // namespace

bool CMeriloView::OnBackupCalendar()
{
    if (m_pSaveFile == nullptr)
        return false;
    const std::optional<std::string> choice = m_pSaveFile->ChooseSaveFile();
    if (!choice)
        return false;
    const std::string csKalenderName = *choice;

    if (m_pStateMachine == nullptr) {
        AddStatusLine("keine Verbindung zum Telefon");
        return false;
    }

    CBusyGuard busy(*this);
    AddStatusLine("Lade Kalender und Aufgaben aus Telefon...");
    CCalendar Telefon(Profile());
    const GSM_Error readError = Telefon.ReadFromPhone(m_pStateMachine, Gammu());
    // What was read is still worth saving, but the user must know it is not all.
    if (readError != ERR_NONE) {
        ReportGammuError(readError);
        AddStatusLine("Nicht alle Einträge konnten aus dem Telefon gelesen werden; die Sicherung ist unvollständig.");
    }

    AddStatusLine("Sichere Kalender und Aufgaben...");
    Telefon.SetFileName(csKalenderName);
    const bool bWritten = Telefon.WriteFile(false);
    const std::vector<std::string> messages = Telefon.TakeMessages();
    for (const std::string& line : messages)
        AddStatusLine(line);
    if (!bWritten) {
        if (messages.empty())
            AddStatusLine("Die Sicherung konnte nicht nach " + csKalenderName + " geschrieben werden.");
        return false;
    }

    AddStatusLine("Sicherung beendet");
    return readError == ERR_NONE;
}
