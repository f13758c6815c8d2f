#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/calendar.h"
#include "sync/syncsteps.h"
#include "view/meriloview.h"

using namespace SyncSteps;

namespace {
// "sicherung.ics" gives "sicherung.unvollständig.ics", in the same folder.
std::string IncompleteBackupName(const std::string& target)
{
    const std::filesystem::path path(target);
    std::filesystem::path name = path.stem();
    name += ".unvollständig";
    name += path.extension();
    return (path.parent_path() / name).string();
}

// Writes the calendar to `path`, atomically; false with the lines said.
bool WriteBackupFile(CMeriloView& view, CCalendar& calendar, const std::string& path)
{
    calendar.SetFileName(path);
    const bool bWritten = calendar.WriteFile(false);
    const std::vector<std::string> messages = calendar.TakeMessages();
    for (const std::string& line : messages)
        view.AddStatusLine(line);
    if (!bWritten && messages.empty())
        view.AddStatusLine("Die Sicherung konnte nicht nach " + path + " geschrieben werden.");
    return bWritten;
}
} // namespace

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
        if (readError == ERR_NONE) {
            AddStatusLine("Sichere Kalender und Aufgaben...");
            if (!WriteBackupFile(*this, Telefon, csKalenderName))
                return false;
            AddStatusLine("Sicherung beendet");
            return true;
        }

        // A short read must never replace a good backup: what was read goes
        // beside it, under a name that says what it is.
        ReportGammuError(readError);
        if (IsPhoneGone(readError))
            AddStatusLine(PhoneGoneLine(readError));
        AddStatusLine("Nicht alle Einträge konnten aus dem Telefon gelesen werden; die Sicherung ist unvollständig.");
        if (Telefon.GetCalendarCount() == 0 && Telefon.GetToDoCount() == 0) {
            AddStatusLine("Es wurde kein Eintrag gelesen; es wurde keine Sicherung geschrieben, " + csKalenderName +
                          " bleibt unverändert.");
            return false;
        }
        const std::string csIncomplete = IncompleteBackupName(csKalenderName);
        AddStatusLine("Sichere Kalender und Aufgaben...");
        if (!WriteBackupFile(*this, Telefon, csIncomplete))
            return false;
        AddStatusLine("Die unvollständige Sicherung steht in " + csIncomplete + "; " + csKalenderName +
                      " bleibt unverändert.");
        return false;
    });
}
