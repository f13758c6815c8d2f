/*
 * Empties the phone, or makes the present state of phone and calendars the new starting point for
 * the next run. Both commands refuse while busy, check the connection and the working files, take
 * the state lock through the guard and then read the phone inside Guarded. Deleting reads first,
 * asks with the counts, writes a safety copy, drops the snapshots and then deletes; resetting asks
 * first, reads both sides into memory and replaces the snapshots only after both reads succeeded.
 * A false result can also mean that part of the work was done.
 */
#include <cstring>
#include <filesystem>
#include <memory>
#include <type_traits>

#include "model/calendar.h"
#include "phone/gammuapi.h"
#include "sync/phonepairs.h"
#include "sync/phoneread.h"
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
    // A failure part way leaves the earlier files removed: if the third cannot go, the first two
    // are already gone. Both callers then stop before they delete from the phone or write a new
    // snapshot.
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

// What the state folder knows about the phone's entries; gone with them.
void RemovePhoneState()
{
    // The overload with an error code does not throw for a file that cannot be removed, so the
    // deletion that follows still runs. A missing file is no error at all.
    std::error_code ec;
    for (const char* name : {StateFolder::kPairsFile, StateFolder::kRefusedFile, StateFolder::kJournalFile,
                             StateFolder::kJournalPlanFile})
        std::filesystem::remove(name, ec);
}

// Deletes by location what could not be read; false with a line for each
// location that stays.
bool DeleteUnreadable(CMeriloView& view, CGammuApi& gammu, GSM_StateMachine* s, const CCalendar& phone)
{
    bool bAll = true;
    // One generic lambda serves both kinds of entry; the type of `work` picks the Gammu call at
    // compile time. decltype gives a reference here, so decay_t is needed for the comparison to
    // match.
    auto Delete = [&](const std::vector<int>& locations, auto& work, const char* what) {
        for (int location : locations) {
            // The buffer is reused for each location, so it is cleared to carry nothing over from
            // the one before; the location is all that is filled in, because the rest of the entry
            // could not be read.
            std::memset(&work, 0, sizeof work);
            work.Location = location;
            GSM_Error error;
            if constexpr (std::is_same_v<std::decay_t<decltype(work)>, GSM_CalendarEntry>)
                error = gammu.DeleteCalendar(s, &work);
            else
                error = gammu.DeleteToDo(s, &work);
            if (error == ERR_NONE)
                continue;
            view.ReportGammuError(error);
            view.AddStatusLine(std::string(what) + " an Speicherplatz " + std::to_string(location) +
                               " konnte nicht gelöscht werden.");
            // One failure marks the whole result but does not end the loop, so the remaining
            // locations are still tried.
            bAll = false;
        }
    };
    auto calendar = std::make_unique<GSM_CalendarEntry>();
    Delete(phone.PhoneGaps().calendar, *calendar, "Der Eintrag");
    // Frees the calendar buffer before the to-do buffer is allocated, so that the two do not exist
    // at the same time.
    calendar.reset();
    auto todo = std::make_unique<GSM_ToDoEntry>();
    Delete(phone.PhoneGaps().todo, *todo, "Die Aufgabe");
    return bAll;
}

} // namespace

bool CMeriloView::OnDeleteCalendar()
{
    if (m_bBusy)
        return false;
    if (!CheckConnection())
        return false;
    if (m_pQuestion == nullptr)
        return false;
    if (const std::string clash = WorkingFileClash(Profile()); !clash.empty()) {
        AddStatusLine(clash);
        AddStatusLine("Löschen abgebrochen, das Telefon wurde nicht verändert.");
        return false;
    }
    CCommandGuard guard(*this);
    if (!guard.TakeStateLock())
        return false;
    return Guarded(*this, "Löschen abgebrochen.", [this]() {
        ResetPhoneChanges();
        // Read first, so that the question can say what goes.
        CCalendar phone(Profile());
        if (!RenewPhoneSession())
            return false;
        const GSM_Error readError = phone.ReadFromPhone(m_pStateMachine, Gammu(), &m_PhoneAbilities);
        // A lost phone or a cancelled read ends here, before the question. Other read errors go
        // on: what was read can still be deleted, and the error is dealt with after the user has
        // agreed.
        if (IsPhoneGone(readError) || readError == ERR_CANCELED) {
            ReportGammuError(readError);
            if (IsPhoneGone(readError))
                AddStatusLine(PhoneGoneLine(readError));
            AddStatusLine("Löschen abgebrochen, das Telefon wurde nicht verändert.");
            return false;
        }
        const std::size_t calendarCount = phone.GetCalendarCount();
        const std::size_t toDoCount = phone.GetToDoCount();
        std::string question = "Sollen alle Kalender- und ToDo-Einträge gelöscht werden?\n\n";
        // The sum decides between singular and plural: 1 and 0 give "1 Eintrag", 2 and 3 give "5
        // Einträge".
        question += "Aus dem Telefon \"" + GetPhoneName() + "\" werden " +
                    std::to_string(calendarCount + toDoCount) + (calendarCount + toDoCount == 1 ? " Eintrag" : " Einträge") +
                    " gelöscht (" + std::to_string(calendarCount) + " Kalendereinträge, " + std::to_string(toDoCount) +
                    " Aufgaben). Vorher wird eine Sicherungskopie des Telefons im Statusordner angelegt.\n\n"
                    "Eine Sicherung an einem Ort Ihrer Wahl: Telefon > Kalender sichern (merilo-cli backup DATEI).";
        if (!m_pQuestion->ConfirmDestructive(question))
            return false;
        // With nothing read there is nothing to copy, so an empty phone skips this step. Otherwise
        // a failed copy stops the command while the phone and the snapshots are still untouched.
        if (calendarCount + toDoCount > 0 && !WritePhoneSafetyCopy(*this, phone)) {
            AddStatusLine("Löschen abgebrochen, das Telefon wurde nicht verändert.");
            return false;
        }

        AddStatusLine("Lösche Telefonkalender- und Einträge...");
        // The snapshots go first: a phone emptied under a snapshot that still
        // lists its entries would make the next run delete them everywhere.
        if (!RemoveWorkingFiles(*this)) {
            AddStatusLine("Löschen abgebrochen, das Telefon wurde nicht verändert.");
            return false;
        }
        RemovePhoneState();
        bool bOk = true;
        // When single entries were all that failed, the result stays good for now:
        // DeleteUnreadable removes them by location below and decides. Any other read error makes
        // the result false at once, yet the entries that were read are still deleted.
        if (readError != ERR_NONE && OnlyEntriesUnreadable(phone)) {
            for (const std::string& line : UnreadableLines(phone.PhoneGaps()))
                AddStatusLine(line);
        } else if (readError != ERR_NONE) {
            ReportGammuError(readError);
            AddStatusLine("Der Telefonkalender konnte nicht vollständig gelesen werden.");
            bOk = false;
        }
        if (!DeleteFromPhone(phone, phone, true))
            bOk = false;
        // "Abbrechen" stops the deleting, the to-dos included.
        if (IsCancelRequested())
            return false;
        // These locations come from the gaps noted during the read, so the deletion of the read
        // entries above does not cover them.
        if (!DeleteUnreadable(*this, Gammu(), m_pStateMachine, phone))
            bOk = false;
        // A phone that cannot delete to-dos is treated as if the call had answered "not
        // supported", so both cases take the same path below.
        const GSM_Error error =
            m_PhoneAbilities.todo.bDelete ? Gammu().DeleteAllToDo(m_pStateMachine) : ERR_NOTSUPPORTED;
        if (!IsNotSupported(error))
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
    if (const std::string clash = WorkingFileClash(Profile()); !clash.empty()) {
        AddStatusLine(clash);
        AddStatusLine("Zurücksetzen abgebrochen, die alten Schnappschüsse bleiben.");
        return false;
    }
    // The question needs no counts, so it comes before the lock and the read. Without anyone to
    // ask, the answer counts as no.
    if (m_pQuestion == nullptr ||
        !m_pQuestion->ConfirmDestructive(
            "Wollen Sie den Synchronisationsstatus wirklich zurücksetzen?\n\n"
            "Der jetzige Stand des Telefons \"" + GetPhoneName() + "\" und der Kalender wird zum neuen "
            "Ausgangspunkt. Was seit dem letzten Abgleich auf einer Seite gelöscht wurde, gilt dann nicht mehr als "
            "gelöscht und kommt beim nächsten Lauf von der anderen Seite zurück. Telefon und Kalender selbst "
            "bleiben unverändert."))
        return false;
    // Busy as well: a run started while this one hands messages on would
    // write the same snapshots.
    CCommandGuard guard(*this);
    if (!guard.TakeStateLock())
        return false;
    return Guarded(*this, "Zurücksetzen abgebrochen.", [this]() {
        AddStatusLine("Setze Status zurück...");
        CCalendar phoneSnapshot(Profile(), StateFolder::kPhoneBackupFile);
        // As a run writes it: with the locations that name the phone's entries.
        phoneSnapshot.SetHoldsPhoneLocations(!m_PhoneAbilities.bListsOncePerConnection);
        CCalendar localSnapshot(Profile(), StateFolder::kLocalBackupFile);

        // Both sides are read before anything is removed, so that a failed
        // read leaves the old snapshots in place.
        CCalendar phoneRaw(Profile());
        if (!RenewPhoneSession())
            return false;
        const GSM_Error error = phoneRaw.ReadFromPhone(m_pStateMachine, Gammu(), &m_PhoneAbilities);
        // The snapshot holds the forms that were sent, as a run's does.
        std::vector<std::string> lines;
        // The phone's raw entries pass through the stored pairs into the snapshot object. This
        // happens in memory, so an incomplete read, checked just below, simply discards the
        // result.
        CPhonePairs pairs(Profile());
        pairs.Load(lines);
        for (const std::string& line : lines)
            AddStatusLine(line);
        pairs.ToUserForms(phoneRaw, phoneSnapshot);
        if (error != ERR_NONE) {
            ReportGammuError(error);
            AddStatusLine("Der Telefonkalender konnte nicht vollständig gelesen werden.");
            AddStatusLine("Zurücksetzen abgebrochen, die alten Schnappschüsse bleiben.");
            return false;
        }
        // The check has to come first: reading the sources creates a missing local file empty, and
        // after that it could no longer be told from an existing one.
        if (!CheckLocalSourcesExist(*this) || !BuildLocalCalendar(localSnapshot)) {
            AddStatusLine("Der lokale Kalender konnte nicht vollständig erstellt werden.");
            AddStatusLine("Zurücksetzen abgebrochen, die alten Schnappschüsse bleiben.");
            return false;
        }
        // RemovePhoneState is not called here: the phone keeps its entries, so what the state
        // folder knows about them stays as well.
        if (!RemoveWorkingFiles(*this)) {
            AddStatusLine("Zurücksetzen abgebrochen.");
            return false;
        }
        bool bOk = WriteCalendar(*this, phoneSnapshot, false);
        // The write stands before "&& bOk" so that the local snapshot is written even when the
        // phone's failed; the other way round it would be skipped.
        bOk = WriteCalendar(*this, localSnapshot, false) && bOk;
        AddStatusLine("Fertig.");
        return bOk;
    });
}
