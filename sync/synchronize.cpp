#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#include "calendar/atomicfile.h"
#include "calendar/calendar.h"
#include "phone/gammuapi.h"
#include "settings/calendarinfo.h"
#include "settings/syncinfo.h"
#include "sync/syncsteps.h"
#include "view/meriloview.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kPhoneFile = "phone.ics";
constexpr const char* kPhoneBackupFile = "phone_backup.ics";
constexpr const char* kLocalFile = "local.ics";
constexpr const char* kLocalBackupFile = "local_backup.ics";
constexpr const char* kLogFile = "Merilo.log";
constexpr const char* kAborted = "Synchronisation abgebrochen, es wurde nichts geändert.";
} // namespace

namespace SyncSteps {

CBusyGuard::CBusyGuard(CMeriloView& view) : m_View(view)
{
    m_View.SetBusy(true);
}

CBusyGuard::~CBusyGuard()
{
    m_View.SetBusy(false);
}

bool IsFtpName(const std::string& name)
{
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("ftp://") != std::string::npos;
}

std::string DisplayName(const std::string& name)
{
    if (!IsFtpName(name))
        return name;
    // A user name and password typed into the address are never shown.
    const std::size_t hostStart = name.find("://") + 3;
    const std::size_t slash = name.find('/', hostStart);
    const std::size_t at = name.rfind('@', slash == std::string::npos ? std::string::npos : slash);
    if (at == std::string::npos || at < hostStart)
        return name;
    return name.substr(0, hostStart) + name.substr(at + 1);
}

EFileState FileState(const std::string& name)
{
    std::error_code ec;
    const fs::file_status status = fs::status(name, ec);
    if (status.type() == fs::file_type::not_found)
        return EFileState::Missing;
    if (ec)
        return EFileState::Unknown;
    return EFileState::Present;
}

bool CheckLocalSourcesExist(CMeriloView& view)
{
    CCalendarInfoList sources;
    sources.Load(view.Profile(), kSourceCalendarSection);
    bool bAll = true;
    for (const auto& pInfo : sources.Records()) {
        if (IsFtpName(pInfo->m_csName) || FileState(pInfo->m_csName) == EFileState::Present)
            continue;
        // A missing file would be created empty by the read and count as
        // "every entry deleted" from then on.
        view.AddStatusLine("Der Quellkalender " + DisplayName(pInfo->m_csName) + " ist nicht lesbar oder fehlt.");
        bAll = false;
    }
    return bAll;
}

void TakeCalendarMessages(CMeriloView& view, CCalendar& calendar)
{
    for (const std::string& line : calendar.TakeMessages())
        view.AddStatusLine(line);
}

bool WriteCalendar(CMeriloView& view, CCalendar& calendar, bool bBackup)
{
    bool bWritten = calendar.WriteFile(bBackup);
    const std::vector<std::string> lines = calendar.TakeMessages();
    for (const std::string& line : lines)
        view.AddStatusLine(line);
    // With the backup flag a failed copy is only reported, but a master
    // rewritten without its copy is what the flag is there to prevent.
    if (bBackup && !lines.empty())
        bWritten = false;
    if (!bWritten)
        view.AddStatusLine("Die Datei " + calendar.GetFileName() + " konnte nicht geschrieben werden.");
    return bWritten;
}

} // namespace SyncSteps

using namespace SyncSteps;

namespace {
void PrintCalendar(CMeriloView& view, CCalendar& calendar)
{
    view.DumpCalendarEntries(calendar);
    view.DumpToDoEntries(calendar);
}

// Reads a snapshot; a missing one is a first run and is not created here.
bool ReadSnapshot(CMeriloView& view, CCalendar& snapshot, const std::string& name)
{
    switch (FileState(name)) {
    case EFileState::Missing:
        return true;
    case EFileState::Unknown:
        view.AddStatusLine("Die Datei " + name + " ist nicht lesbar.");
        return false;
    case EFileState::Present:
        break;
    }
    const GSM_Error error = snapshot.ReadFile(name, "", "");
    TakeCalendarMessages(view, snapshot);
    if (error != ERR_NONE) {
        view.AddStatusLine("Die Datei " + name + " konnte nicht vollständig gelesen werden.");
        return false;
    }
    return true;
}
} // namespace

bool CMeriloView::OnSyncCalendar()
{
    if (m_bBusy)
        return false;
    CBusyGuard busy(*this);
    try {
        return Synchronize();
    } catch (const std::bad_alloc&) {
        AddStatusLine("Nicht genügend Arbeitsspeicher.");
    } catch (const std::exception& e) {
        AddStatusLine(std::string("Unerwarteter Fehler: ") + e.what());
    }
    AddStatusLine("Synchronisation abgebrochen.");
    return false;
}

bool CMeriloView::Synchronize()
{
    IProfileStore& profile = Profile();

    // The nine calendars; all go with this frame, whatever ends the run.
    auto pPhone = std::make_unique<CCalendar>(profile, kPhoneFile);
    CCalendar PhoneBackup(profile, kPhoneBackupFile);
    CCalendar Local(profile, kLocalFile);
    CCalendar LocalBackup(profile, kLocalBackupFile);
    CCalendar Master(profile);
    CCalendar MissingInPhone(profile);
    CCalendar MissingInLocal(profile);
    CCalendar DeletedInPhone(profile);
    CCalendar DeletedInLocal(profile);

    if (m_bClearStatusOnSync)
        ClearStatus();
    CSyncInfo info(profile);
    info.Load();
    AddStatusLine("Starte Synchronisation...", true);
    PrintSyncOptions(info);
    if (m_iSyncPauseMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_iSyncPauseMs));
    if (!CheckConnection())
        return false;

    auto WriteLog = [this]() {
        std::string csError;
        if (WriteFileAtomically(kLogFile, m_csStatus, csError))
            return true;
        AddStatusLine(csError);
        return false;
    };
    // A load that failed is not an empty calendar: stop before anything changes.
    auto Abort = [&](const std::string& line) {
        if (!line.empty())
            AddStatusLine(line);
        AddStatusLine(kAborted);
        AddStatusLine("Erstelle Logdatei...");
        WriteLog();
        return false;
    };

    AddStatusLine("Lade Telefon-Kalender...", true);
    GSM_Error error = pPhone->ReadFromPhone(m_pStateMachine, Gammu());
    if (error != ERR_NONE) {
        ReportGammuError(error);
        return Abort("Der Telefonkalender konnte nicht vollständig gelesen werden.");
    }
    if (!ReadSnapshot(*this, PhoneBackup, kPhoneBackupFile))
        return Abort("");
    if (info.GetDebug())
        PrintCalendar(*this, *pPhone);

    if (!CheckLocalSourcesExist(*this))
        return Abort("Der lokale Kalender konnte nicht vollständig erstellt werden.");
    if (!BuildLocalCalendar(Local))
        return Abort("Der lokale Kalender konnte nicht vollständig erstellt werden.");
    if (!ReadSnapshot(*this, LocalBackup, kLocalBackupFile))
        return Abort("");
    AddStatusLine("lokaler Kalender ist fertig...");
    if (info.GetDebug())
        PrintCalendar(*this, Local);

    AddStatusLine("Lade Master-Kalender...");
    CCalendarInfo MasterInfo;
    MasterInfo.Load(profile, kDestinationCalendarSection);
    const bool bMaster = !MasterInfo.m_csName.empty();
    if (bMaster) {
        const std::string& name = MasterInfo.m_csName;
        if (MasterInfo.m_bPasswordUnreadable)
            return Abort(MasterInfo.m_csPasswordProblem);
        // A named master that does not exist is a failed load; reading it
        // would create it empty and the run would write it back as such.
        if (!IsFtpName(name) && FileState(name) != EFileState::Present)
            return Abort("Der Master-Kalender " + DisplayName(name) + " ist nicht lesbar oder fehlt.");
        error = Master.ReadFile(name, MasterInfo.m_csUser, MasterInfo.m_csPassword);
        TakeCalendarMessages(*this, Master);
        if (error != ERR_NONE)
            return Abort("Der Master-Kalender " + DisplayName(name) + " konnte nicht gelesen werden.");
    }
    if (info.GetDebug())
        PrintCalendar(*this, Master);

    auto Compare = [&](bool bOption, const char* search, CCalendar& reference, CCalendar& source,
                       CCalendar& target, const char* result) {
        if (!bOption)
            return;
        AddStatusLine(search, true);
        reference.CollectMissing(source, target);
        AddStatusLine(result, true);
        PrintCalendar(*this, target);
    };
    Compare(info.GetCalToPhone(), "Suche im Telefon fehlende Einträge...", PhoneBackup, Local, MissingInPhone,
            "Im Telefon fehlende Einträge:");
    Compare(info.GetPhoneToCal(), "Suche im lokalen Kalender fehlende Einträge...", LocalBackup, *pPhone,
            MissingInLocal, "Im lokalen Kalender fehlende Einträge:");
    Compare(info.GetPhoneToCal(), "Suche im Telefon gelöschte Einträge...", *pPhone, PhoneBackup, DeletedInPhone,
            "Im Telefon gelöschte Einträge:");
    Compare(info.GetCalToPhone(), "Suche im lokalen Kalender gelöschte Einträge...", Local, LocalBackup,
            DeletedInLocal, "Im lokalen Kalender gelöschte Einträge:");

    AddStatusLine("");
    AddStatusLine("Sichere Master-Kalender...");
    if (bMaster && !WriteCalendar(*this, Master, true))
        return Abort("Der Master-Kalender konnte nicht gesichert werden.");

    bool bOk = true;
    // What the phone holds after changes is read back for its snapshot, in the
    // phone's own form, rather than taken from pPhone; after a failed change
    // pPhone would claim entries that never arrived.
    bool bPhoneChanged = MissingInPhone.GetCalendarCount() + MissingInPhone.GetToDoCount() +
                             DeletedInLocal.GetCalendarCount() + DeletedInLocal.GetToDoCount() > 0;
    bool bPhoneChangeFailed = false;

    AddStatusLine("Aktualisiere Telefon-Kalender...");
    pPhone->AppendFrom(MissingInPhone);
    AddStatusLine("Aktualisiere Telefon...");
    if (!WriteToPhone(MissingInPhone))
        bPhoneChangeFailed = true;
    AddStatusLine("Aktualisiere lokalen Kalender...");
    Local.AppendFrom(MissingInLocal);
    AddStatusLine("Aktualisiere Master-Kalender...");
    Master.AppendFrom(MissingInLocal);
    AddStatusLine("Entferne Einträge aus Telefon...");
    if (!DeleteFromPhone(DeletedInLocal, *pPhone, false))
        bPhoneChangeFailed = true;
    pPhone->RemoveMatching(DeletedInLocal);
    AddStatusLine("Entferne Einträge aus lokalem Kalender...");
    Local.RemoveMatching(DeletedInPhone);
    AddStatusLine("Entferne Einträge aus Master Kalender...");
    Master.RemoveMatching(DeletedInPhone);

    AddStatusLine("Entferne alte Einträge aus Telefon...");
    if (info.GetDeleteOldEntries()) {
        CCalendar Past(profile);
        pPhone->CollectPast(Past);
        // Each by its own location; the read-back below drops them from the
        // phone's snapshot. Local and master keep them.
        if (Past.GetCalendarCount() > 0) {
            bPhoneChanged = true;
            if (!DeleteFromPhone(Past, *pPhone, true))
                bPhoneChangeFailed = true;
        }
    }

    AddStatusLine("Speichere Kalender...");
    bool bPhoneKnown = true;
    if (bPhoneChangeFailed) {
        AddStatusLine("Nicht alle Änderungen wurden zum Telefon übertragen.");
        bOk = false;
    }
    if (bPhoneChanged || bPhoneChangeFailed) {
        auto pFresh = std::make_unique<CCalendar>(profile, kPhoneFile);
        error = pFresh->ReadFromPhone(m_pStateMachine, Gammu());
        if (error == ERR_NONE) {
            pPhone = std::move(pFresh);
            // An entry the phone stored in another form would count as new
            // again at every run; say so instead of adding it silently.
            CCalendar Altered(profile);
            pPhone->CollectMissing(MissingInPhone, Altered);
            for (const auto& pEntry : Altered.CalendarEntries()) {
                std::string text;
                pEntry->GetText(text);
                AddStatusLine("Das Telefon hat den Eintrag \"" + text + "\" verändert gespeichert.");
            }
            for (const auto& pEntry : Altered.ToDoEntries()) {
                std::string text;
                pEntry->GetText(text);
                AddStatusLine("Das Telefon hat die Aufgabe \"" + text + "\" verändert gespeichert.");
            }
        } else {
            ReportGammuError(error);
            AddStatusLine("Der Telefonkalender konnte nicht vollständig gelesen werden.");
            bPhoneKnown = false;
            bOk = false;
        }
    }
    bOk = WriteCalendar(*this, *pPhone, false) && bOk;
    bOk = WriteCalendar(*this, Local, false) && bOk;
    bool bMasterWritten = true;
    if (bMaster)
        bMasterWritten = WriteCalendar(*this, Master, false);
    if (bMasterWritten && bPhoneKnown) {
        pPhone->SetFileName(kPhoneBackupFile);
        bOk = WriteCalendar(*this, *pPhone, false) && bOk;
        Local.SetFileName(kLocalBackupFile);
        bOk = WriteCalendar(*this, Local, false) && bOk;
    } else {
        // The old snapshots stay, so the next run does this run's work again
        // instead of taking what did not arrive for deleted.
        AddStatusLine("Die Schnappschüsse bleiben unverändert; der nächste Lauf holt die Änderungen nach.");
        bOk = false;
    }

    AddStatusLine("Erstelle Logdatei...");
    bOk = WriteLog() && bOk;
    AddStatusLine("Synchronisation beendet.");
    return bOk;
}
