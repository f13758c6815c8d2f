#include <filesystem>

#include "calendar/calendar.h"
#include "phone/gammuapi.h"
#include "sync/syncsteps.h"
#include "view/meriloview.h"

using namespace SyncSteps;

namespace {
constexpr const char* kWorkingFiles[] = {StateFolder::kPhoneFile, StateFolder::kPhoneBackupFile,
                                         StateFolder::kLocalFile, StateFolder::kLocalBackupFile};

// Removes the working files in order, each only when it exists; stops at the
// first that cannot be removed and says which.
bool RemoveWorkingFiles(CMeriloView& view)
{
    for (const char* name : kWorkingFiles) {
        if (FileState(name) == EFileState::Missing)
            continue;
        std::error_code ec;
        std::filesystem::remove(name, ec);
        if (ec) {
            view.AddStatusLine(std::string("Die Datei ") + name + " konnte nicht gelöscht werden.");
            return false;
        }
    }
    return true;
}

} // namespace

bool CMeriloView::OnDeleteCalendar()
{
    if (m_bBusy)
        return false;
    if (!CheckConnection())
        return false;
    if (m_pQuestion == nullptr || !m_pQuestion->AskOkCancel("Sollen alle Kalender- und ToDo-Einträge gelöscht werden?"))
        return false;
    CCommandGuard guard(*this);
    if (!guard.TakeStateLock())
        return false;
    return Guarded(*this, "Löschen abgebrochen.", [this]() {
        AddStatusLine("Lösche Telefonkalender- und Einträge...");
        // The snapshots go first: a phone emptied under a snapshot that still
        // lists its entries would make the next run delete them everywhere.
        if (!RemoveWorkingFiles(*this)) {
            AddStatusLine("Löschen abgebrochen, das Telefon wurde nicht verändert.");
            return false;
        }
        bool bOk = true;
        CCalendar phone(Profile());
        const GSM_Error readError = phone.ReadFromPhone(m_pStateMachine, Gammu());
        if (readError != ERR_NONE) {
            ReportGammuError(readError);
            AddStatusLine("Der Telefonkalender konnte nicht vollständig gelesen werden.");
            bOk = false;
        }
        if (!DeleteFromPhone(phone, phone, true))
            bOk = false;
        // "Abbrechen" stops the deleting, the to-dos included.
        if (IsCancelRequested())
            return false;
        const GSM_Error error = Gammu().DeleteAllToDo(m_pStateMachine);
        ReportGammuError(error);
        // A phone without the call has had its to-dos deleted one by one.
        if (error != ERR_NONE && error != ERR_NOTSUPPORTED && error != ERR_NOTIMPLEMENTED)
            bOk = false;
        AddStatusLine("Einträge wurden gelöscht.");
        return bOk;
    });
}

bool CMeriloView::OnResetSyncState()
{
    if (m_bBusy)
        return false;
    if (!CheckConnection())
        return false;
    if (m_pQuestion == nullptr || !m_pQuestion->AskYesNo("Wollen Sie den Synchronisationsstatus wirklich zurücksetzen?"))
        return false;
    // Busy as well: a run started while this one hands messages on would
    // write the same snapshots.
    CCommandGuard guard(*this);
    if (!guard.TakeStateLock())
        return false;
    return Guarded(*this, "Zurücksetzen abgebrochen.", [this]() {
        AddStatusLine("Setze Status zurück...");
        CCalendar phoneSnapshot(Profile(), StateFolder::kPhoneBackupFile);
        CCalendar localSnapshot(Profile(), StateFolder::kLocalBackupFile);

        // Both sides are read before anything is removed, so that a failed
        // read leaves the old snapshots in place.
        const GSM_Error error = phoneSnapshot.ReadFromPhone(m_pStateMachine, Gammu());
        if (error != ERR_NONE) {
            ReportGammuError(error);
            AddStatusLine("Der Telefonkalender konnte nicht vollständig gelesen werden.");
            AddStatusLine("Zurücksetzen abgebrochen, die alten Schnappschüsse bleiben.");
            return false;
        }
        if (!CheckLocalSourcesExist(*this) || !BuildLocalCalendar(localSnapshot)) {
            AddStatusLine("Der lokale Kalender konnte nicht vollständig erstellt werden.");
            AddStatusLine("Zurücksetzen abgebrochen, die alten Schnappschüsse bleiben.");
            return false;
        }
        if (!RemoveWorkingFiles(*this)) {
            AddStatusLine("Zurücksetzen abgebrochen.");
            return false;
        }
        bool bOk = WriteCalendar(*this, phoneSnapshot, false);
        bOk = WriteCalendar(*this, localSnapshot, false) && bOk;
        AddStatusLine("Fertig.");
        return bOk;
    });
}
