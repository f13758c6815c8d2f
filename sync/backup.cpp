#include <optional>
#include <string>
#include <vector>

#include "calendar/calendar.h"
#include "sync/syncsteps.h"
#include "view/meriloview.h"

using namespace SyncSteps;

bool CMeriloView::OnBackupCalendar()
{
    // The window disables the item while busy; the command line and a
    // re-entrant call must meet the same rule.
    if (m_bBusy || m_pSaveFile == nullptr)
        return false;
    const std::optional<std::string> choice = m_pSaveFile->ChooseSaveFile();
    if (!choice)
        return false;
    const std::string csKalenderName = *choice;

    if (m_pStateMachine == nullptr) {
        AddStatusLine("keine Verbindung zum Telefon");
        return false;
    }

    CCommandGuard guard(*this);
    if (!guard.TakeStateLock())
        return false;
    return Guarded(*this, "Sicherung abgebrochen.", [&]() {
        AddStatusLine("Lade Kalender und Aufgaben aus Telefon...");
        CCalendar Telefon(Profile());
        if (!RenewPhoneSession())
            return false;
        const GSM_Error readError = Telefon.ReadFromPhone(m_pStateMachine, Gammu(), &m_PhoneAbilities);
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
    });
}
