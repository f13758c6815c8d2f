#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/atomicfile.h"
#include "base/calendarlimits.h"
#include "base/clock.h"
#include "base/profilestore.h"
#include "base/syncinfo.h"
#include "formats/icalmapping.h"
#include "model/calendar.h"
#include "phone/gammuapi.h"
#include "settings/calendarinfo.h"
#include "stores/calendaraddress.h"
#include "sync/phonejournal.h"
#include "sync/phonepairs.h"
#include "sync/runhistory.h"
#include "sync/phoneread.h"
#include "sync/seriesoneoffs.h"
#include "sync/syncchanges.h"
#include "sync/syncplan.h"
#include "sync/syncrun.h"
#include "sync/syncsteps.h"
#include "view/meriloview.h"

namespace fs = std::filesystem;

using namespace StateFolder;

namespace {
constexpr const char* kAborted = "Synchronisation abgebrochen, es wurde nichts geändert.";
// A run that would delete more than this many entries of a side, and more
// than half of it, asks first.
constexpr std::size_t kMassDeletionFloor = 5;
} // namespace

using namespace SyncSteps;

namespace {
void PrintCalendar(CMeriloView& view, CCalendar& calendar)
{
    view.DumpCalendarEntries(calendar);
    view.DumpToDoEntries(calendar);
}

bool IsAllDay(const CCalendarEntry& entry)
{
    auto raw = std::make_unique<GSM_CalendarEntry>();
    entry.GetEntry(*raw);
    return IsAllDayEntry(*raw, entry.GetSourceBlock());
}

bool IsAllDay(const CToDoEntry& entry)
{
    auto raw = std::make_unique<GSM_ToDoEntry>();
    entry.GetEntry(*raw);
    return IsAllDayToDo(*raw, entry.GetSourceBlock());
}

// "TT.MM.JJJJ HH:MM" of a sub-entry, "TT.MM.JJJJ ganztägig" for dates only;
// empty when the entry has none.
template <class Entry> std::string DateOf(const Entry& entry, int type)
{
    const int i = entry.FindSubEntry(type);
    if (i < 0)
        return std::string();
    const GSM_DateTime date = entry.GetSubEntryDate(i);
    char text[40];
    if (date.Hour == 0 && date.Minute == 0 && IsAllDay(entry))
        std::snprintf(text, sizeof text, "%02d.%02d.%04d ganztägig", date.Day, date.Month, date.Year);
    else
        std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d", date.Day, date.Month, date.Year, date.Hour,
                      date.Minute);
    return text;
}

// The lists of a preview: each entry with the date and time it starts (a
// to-do with the date it is due).
void PrintDated(CMeriloView& view, CCalendar& calendar)
{
    view.AddStatusLine("Kalender-Einträge:");
    if (calendar.GetCalendarCount() == 0)
        view.AddStatusLine("keine");
    for (const auto& pEntry : calendar.CalendarEntries()) {
        std::string text;
        pEntry->GetText(text);
        view.AddStatusLine(DateOf(*pEntry, CAL_START_DATETIME) + "  " + text);
    }
    view.AddStatusLine("");
    view.AddStatusLine("ToDo-Einträge:");
    if (calendar.GetToDoCount() == 0)
        view.AddStatusLine("keine");
    for (const auto& pEntry : calendar.ToDoEntries()) {
        std::string text;
        pEntry->GetText(text);
        const std::string due = DateOf(*pEntry, TODO_END_DATETIME);
        view.AddStatusLine((due.empty() ? std::string("ohne Termin      ") : "fällig " + due) + "  " + text);
    }
    view.AddStatusLine("");
}

// The changes of a plan, each with its new version; nothing when there are none.
void PrintChanges(CMeriloView& view, const SSyncPlan& plan)
{
    auto List = [&](const char* heading, const auto& calendarChanges, const auto& toDoChanges) {
        if (calendarChanges.empty() && toDoChanges.empty())
            return;
        view.AddStatusLine("");
        view.AddStatusLine(heading, true);
        std::string text;
        for (const auto& change : calendarChanges) {
            change.after->GetText(text);
            view.AddStatusLine(DateOf(*change.after, CAL_START_DATETIME) + "  " + text);
        }
        for (const auto& change : toDoChanges) {
            change.after->GetText(text);
            const std::string due = DateOf(*change.after, TODO_END_DATETIME);
            view.AddStatusLine((due.empty() ? std::string("ohne Termin      ") : "fällig " + due) + "  " + text);
        }
    };
    List("Im Telefon geänderte Einträge:", plan.calendar.toCalendar, plan.todo.toCalendar);
    List("Im Kalender geänderte Einträge:", plan.calendar.toPhone, plan.todo.toPhone);
}

// Both versions of each conflict, by text and start.
void PrintConflicts(CMeriloView& view, const SSyncPlan& plan)
{
    auto Short = [](const auto& entry, int startType) {
        std::string text;
        entry.GetText(text);
        const std::string start = DateOf(entry, startType);
        return "\"" + text + "\"" + (start.empty() ? std::string() : " " + start);
    };
    for (const auto& conflict : plan.calendar.conflicts)
        view.AddStatusLine("Konflikt: im Kalender " + Short(*conflict.calendar, CAL_START_DATETIME) + ", im Telefon " +
                           Short(*conflict.phone, CAL_START_DATETIME));
    for (const auto& conflict : plan.todo.conflicts)
        view.AddStatusLine("Konflikt: im Kalender " + Short(*conflict.calendar, TODO_END_DATETIME) + ", im Telefon " +
                           Short(*conflict.phone, TODO_END_DATETIME));
}

// Reads a snapshot; a missing one is a first run and is not created here.
// A snapshot that holds exactly what `pSide` holds now is not parsed again.
bool ReadSnapshot(CMeriloView& view, CCalendar& snapshot, const std::string& name, CCalendar* pSide = nullptr)
{
    switch (StateFolder::IsMissing() ? EFileState::Missing : FileState(name)) {
    case EFileState::Missing:
        return true;
    case EFileState::Unknown:
        view.AddStatusLine("Die Datei " + name + " ist nicht lesbar.");
        return false;
    case EFileState::Present:
        break;
    }
    const GSM_Error error = pSide != nullptr ? snapshot.ReadFileSameAs(name, *pSide) : snapshot.ReadFile(name, "", "");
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
    CCommandGuard guard(*this);
    if (!guard.TakeStateLock())
        return false;
    m_bDryRun = false;
    return Guarded(*this, "Synchronisation abgebrochen.", [this]() { return Synchronize(); });
}

bool CMeriloView::OnSyncPreview()
{
    if (m_bBusy)
        return false;
    CCommandGuard guard(*this);
    // The lock keeps a run of another process from changing the snapshots
    // halfway through the reading; a preview does not create its file.
    if (!guard.TakeStateLock(false))
        return false;
    m_bDryRun = true;
    const bool bOk = Guarded(*this, "Vorschau abgebrochen.", [this]() { return Synchronize(); });
    m_bDryRun = false;
    return bOk;
}

namespace {
std::size_t Count(const CCalendar& calendar)
{
    return calendar.GetCalendarCount() + calendar.GetToDoCount();
}

std::string Entries(std::size_t n)
{
    return std::to_string(n) + (n == 1 ? " Eintrag" : " Einträge");
}

// What a side that lost all or most of its entries would do to the other
// side; empty when nothing looks like a wipe.
std::vector<std::string> WipeWarnings(std::size_t phoneNow, std::size_t phoneBefore, std::size_t localNow,
                                      std::size_t localBefore, bool bMasterEmpty, const std::string& master,
                                      std::size_t deleteFromPhone, std::size_t deleteFromLocal)
{
    std::vector<std::string> lines;
    if (phoneNow == 0 && phoneBefore > 0)
        lines.push_back("Das Telefon meldet keine Einträge; beim letzten Abgleich waren es " +
                        std::to_string(phoneBefore) + ".");
    if (localNow == 0 && localBefore > 0)
        lines.push_back("Der lokale Kalender ist leer; beim letzten Abgleich hatte er " + Entries(localBefore) + ".");
    if (bMasterEmpty)
        lines.push_back("Der Master-Kalender " + master + " ist leer.");
    auto Mass = [](std::size_t n, std::size_t before) { return n > kMassDeletionFloor && 2 * n > before; };
    if (!lines.empty() || Mass(deleteFromPhone, phoneBefore)) {
        if (deleteFromPhone > 0)
            lines.push_back("Der Lauf würde " + Entries(deleteFromPhone) + " von " + std::to_string(phoneBefore) +
                            " aus dem Telefon löschen.");
    }
    if (!lines.empty() || Mass(deleteFromLocal, localBefore)) {
        if (deleteFromLocal > 0)
            lines.push_back("Der Lauf würde " + Entries(deleteFromLocal) + " von " + std::to_string(localBefore) +
                            " aus dem Kalender am Computer löschen.");
    }
    return lines;
}
} // namespace

namespace {
void AddLines(CMeriloView& view, std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        view.AddStatusLine(line);
    lines.clear();
}

// Locations that hold an entry or could not be read: never taken for what a
// refused add left behind.
SPhoneLocations OccupiedLocations(const CCalendar& raw)
{
    SPhoneLocations occupied;
    for (const auto& pEntry : raw.CalendarEntries())
        occupied.calendar.insert(pEntry->GetLocation());
    for (const auto& pEntry : raw.ToDoEntries())
        occupied.todo.insert(pEntry->GetLocation());
    occupied.calendar.insert(raw.PhoneGaps().calendar.begin(), raw.PhoneGaps().calendar.end());
    occupied.todo.insert(raw.PhoneGaps().todo.begin(), raw.PhoneGaps().todo.end());
    return occupied;
}
} // namespace

namespace {
// "n neu, m geändert, k gelöscht".
std::string Counts(std::size_t added, std::size_t changed, std::size_t deleted)
{
    return std::to_string(added) + " neu, " + std::to_string(changed) + " geändert, " + std::to_string(deleted) +
           " gelöscht";
}

std::string ConflictsPart(std::size_t conflicts, bool bKept)
{
    if (conflicts == 0)
        return std::string();
    std::string part = ", " + std::to_string(conflicts) + (conflicts == 1 ? " Konflikt" : " Konflikte");
    if (bKept)
        part += std::string(conflicts == 1 ? ", die andere Fassung steht in " : ", die anderen Fassungen stehen in ") +
                (fs::path(StateFolder::Current()) / kConflictsFile).string();
    return part;
}
} // namespace

namespace {
// After the run's last line, so that the kept text ends with its summary.
void KeepInHistory(CMeriloView& view, std::time_t started)
{
    std::string csError;
    if (!RunHistory::Keep(RunHistory::kFolder, started, view.GetLastResult(), view.GetStatus(), csError))
        view.AddStatusLine(csError);
}
} // namespace

bool CMeriloView::Synchronize()
{
    // A preview goes through the same loads and comparisons and writes
    // nothing: no phone change, no calendar, snapshot or log.
    ResetPhoneChanges();
    m_csLastResult.clear();
    m_tRunStarted = Clock::Now();
    // The run's calendars go with this frame, whatever ends it.
    SSyncRun run(Profile(), m_bDryRun, m_iFailures, !m_PhoneAbilities.bListsOncePerConnection);
    if (!SyncRead(run))
        return false;
    SyncPlan(run);
    switch (SyncConfirm(run)) {
    case EConfirm::Stop:
        return false;
    case EConfirm::PreviewDone:
        return true;
    case EConfirm::Go:
        break;
    }
    if (!SyncCarryOut(run))
        return false;
    const bool bOk = SyncSave(run);
    KeepInHistory(*this, m_tRunStarted);
    return bOk;
}

bool CMeriloView::WriteSyncLog()
{
    std::string csError;
    std::tm local{};
    const std::time_t started = m_tRunStarted != 0 ? m_tRunStarted : Clock::Now();
    localtime_r(&started, &local);
    char when[64];
    std::strftime(when, sizeof when, "Lauf vom %d.%m.%Y um %H:%M:%S", &local);
    if (WriteFileAtomically(kLogFile, when + m_csStatus, csError))
        return true;
    AddStatusLine(csError);
    return false;
}

// A load that failed is not an empty calendar: stop before anything changes.
bool CMeriloView::SyncAbort(const SSyncRun& run, const std::string& line)
{
    if (!line.empty())
        AddStatusLine(line);
    m_csLastResult = run.bDryRun ? "Vorschau abgebrochen." : kAborted;
    AddStatusLine(m_csLastResult);
    if (run.bDryRun)
        return false;
    AddStatusLine("Erstelle Logdatei...");
    WriteSyncLog();
    KeepInHistory(*this, m_tRunStarted);
    return false;
}

// Reads the phone, the calendars and both snapshots.
bool CMeriloView::SyncRead(SSyncRun& run)
{
    [[maybe_unused]] IProfileStore& profile = run.profile;
    [[maybe_unused]] const bool bDryRun = run.bDryRun;
    [[maybe_unused]] CSyncInfo& info = run.info;
    [[maybe_unused]] auto& pPhone = run.pPhone;
    [[maybe_unused]] CCalendar& PhoneBackup = run.PhoneBackup;
    [[maybe_unused]] CCalendar& Local = run.Local;
    [[maybe_unused]] CCalendar& LocalBackup = run.LocalBackup;
    [[maybe_unused]] CCalendar& Master = run.Master;
    [[maybe_unused]] CCalendar& Unreadable = run.Unreadable;
    [[maybe_unused]] CPhonePairs& pairs = run.pairs;
    [[maybe_unused]] CPhoneJournal& journal = run.journal;
    [[maybe_unused]] auto Abort = [&](const std::string& line) { return SyncAbort(run, line); };
    if (m_bClearStatusOnSync)
        ClearStatus();
    AddStatusLine("Statusordner: " + StateFolder::Current());
    info.Load();
    AddStatusLine(bDryRun ? "Starte Vorschau (es wird nichts geändert)..." : "Starte Synchronisation...", true);
    PrintSyncOptions(info);


    // Without a source every phone entry would look deleted on the computer;
    // without a master the phone's entries would live only in the snapshot
    // and be deleted from the phone by the next run.
    CCalendarInfoList Sources;
    Sources.Load(profile, kSourceCalendarSection);
    CCalendarInfo& MasterInfo = run.MasterInfo;
    MasterInfo = LoadMasterCalendar(profile);
    run.bMaster = !MasterInfo.m_csName.empty();
    const bool bMaster = run.bMaster;
    if (Sources.GetCount() == 0)
        return Abort("Kein Quellkalender eingetragen. Bitte unter Extras > Sync-Einstellungen einen Kalender "
                     "hinzufügen (merilo-cli: add-source DATEI).");
    if (info.GetPhoneToCal() && !bMaster)
        return Abort("Kein Master-Kalender eingetragen: die Einträge des Telefons hätten kein Ziel. Bitte unter "
                     "Extras > Sync-Einstellungen einen Master-Kalender wählen (merilo-cli: set-master DATEI).");
    run.masterPath = CalendarPath(profile, MasterInfo.m_csName);
    const std::string& masterPath = run.masterPath;
    bool& bMasterIsSource = run.bMasterIsSource;
    if (const std::string clash = WorkingFileClash(profile); !clash.empty())
        return Abort(clash);
    for (const auto& pSource : Sources.Records())
        if (bMaster && CalendarPath(profile, pSource->m_csName) == masterPath)
            bMasterIsSource = true;

    if (m_iSyncPauseMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(m_iSyncPauseMs));
    if (!CheckConnection())
        return false;

    AddStatusLine("Lade Telefon-Kalender...", true);
    if (!RenewPhoneSession())
        return Abort("Der Telefonkalender konnte nicht gelesen werden.");
    // The phone's entries as it gives them; pPhone holds them in the forms
    // that were sent, where the phone stored another.
    run.pRaw = std::make_unique<CCalendar>(profile);
    auto& pRaw = run.pRaw;
    GSM_Error error = pRaw->ReadFromPhone(m_pStateMachine, Gammu(), &m_PhoneAbilities);
    if (error == ERR_CANCELED) {
        StopRequested();
        return Abort("");
    }
    if (error != ERR_NONE && !OnlyEntriesUnreadable(*pRaw)) {
        ReportGammuError(error);
        if (IsPhoneGone(error))
            AddStatusLine(PhoneGoneLine(error));
        return Abort("Der Telefonkalender konnte nicht vollständig gelesen werden.");
    }
    if (!m_PhoneAbilities.calendar.bRead && !m_PhoneAbilities.todo.bRead)
        return Abort("Gammu kann auf diesem Telefon weder Termine noch Aufgaben lesen.");
    std::vector<std::string> lines = UnreadableLines(pRaw->PhoneGaps());
    AddLines(*this, lines);
    pairs.Load(lines);
    AddLines(*this, lines);
    pairs.ToUserForms(*pRaw, *pPhone);
    run.occupied = OccupiedLocations(*pRaw);
    if (!ReadSnapshot(*this, PhoneBackup, kPhoneBackupFile))
        return Abort("");
    if (pRaw->PhoneGaps().Any())
        KeepUnreadable(*pPhone, pRaw->PhoneGaps(), PhoneBackup, Unreadable);
    journal.Recover(lines);
    AddLines(*this, lines);
    if (info.GetDebug())
        PrintCalendar(*this, *pPhone);

    if (!CheckLocalSourcesExist(*this))
        return Abort("Der lokale Kalender konnte nicht vollständig erstellt werden.");
    // A master that is one of the sources is read once, as that source.
    SMasterAmongSources masterSource{&Master, &MasterInfo, masterPath};
    Master.SetWritesNothing(bDryRun);
    Master.SetSeriesAsBlocks(true);
    Master.SetOccurrenceDays(SeriesHorizonDays(profile));
    if (!BuildLocalCalendar(Local, &run.skipped, bMaster && bMasterIsSource ? &masterSource : nullptr))
        return Abort("Der lokale Kalender konnte nicht vollständig erstellt werden.");
    LocalBackup.SetOccurrenceDays(SeriesHorizonDays(profile));
    if (!ReadSnapshot(*this, LocalBackup, kLocalBackupFile, &Local))
        return Abort("");
    AddStatusLine("lokaler Kalender ist fertig...");
    if (info.GetDebug())
        PrintCalendar(*this, Local);

    AddStatusLine("Lade Master-Kalender...");
    if (bMaster) {
        if (MasterInfo.m_bPasswordUnreadable)
            return Abort(MasterInfo.m_csPasswordProblem);
        // A named master that does not exist is a failed load; reading it
        // would create it empty and the run would write it back as such.
        if (!IsFtpName(masterPath) && FileState(masterPath) != EFileState::Present)
            return Abort("Der Master-Kalender " + DisplayName(masterPath) + " ist nicht lesbar oder fehlt.");
        GSM_Error masterError = ERR_NONE;
        if (!masterSource.bRead)
            masterError = Master.ReadFile(masterPath, MasterInfo.m_csUser, MasterInfo.m_csPassword,
                                          MasterInfo.m_bUnencryptedConfirmed);
        // A master that is also a source said its lines when it was read as one.
        for (const std::string& line : Master.TakeMessages())
            if (!bMasterIsSource || !HasStatusLine(line))
                AddStatusLine(line);
        if (!bMasterIsSource)
            run.skipped += Master.GetSkippedComponents();
        if (masterError != ERR_NONE)
            return Abort("Der Master-Kalender " + DisplayName(masterPath) + " konnte nicht gelesen werden.");
    }
    if (info.GetDebug())
        PrintCalendar(*this, Master);
    if (StopRequested())
        return Abort("");
    return true;
}

// What changed where since the last run, and what this phone can take of it.
void CMeriloView::SyncPlan(SSyncRun& run)
{
    [[maybe_unused]] IProfileStore& profile = run.profile;
    [[maybe_unused]] const bool bDryRun = run.bDryRun;
    [[maybe_unused]] CSyncInfo& info = run.info;
    [[maybe_unused]] auto& pPhone = run.pPhone;
    [[maybe_unused]] CCalendar& PhoneBackup = run.PhoneBackup;
    [[maybe_unused]] CCalendar& Local = run.Local;
    [[maybe_unused]] CCalendar& LocalBackup = run.LocalBackup;
    [[maybe_unused]] CCalendar& Master = run.Master;
    [[maybe_unused]] CCalendar& Unreadable = run.Unreadable;
    [[maybe_unused]] CPhonePairs& pairs = run.pairs;
    [[maybe_unused]] CPhoneJournal& journal = run.journal;
    [[maybe_unused]] auto Abort = [&](const std::string& line) { return SyncAbort(run, line); };
    [[maybe_unused]] auto& pRaw = run.pRaw;
    [[maybe_unused]] const SPhoneLocations& occupied = run.occupied;
    [[maybe_unused]] SPlanOptions& options = run.options;
    [[maybe_unused]] SSyncPlan& plan = run.plan;
    [[maybe_unused]] CCalendar& MissingInPhone = plan.missingInPhone;
    [[maybe_unused]] CCalendar& MissingInLocal = plan.missingInLocal;
    [[maybe_unused]] CCalendar& DeletedInPhone = plan.deletedInPhone;
    [[maybe_unused]] CCalendar& DeletedInLocal = plan.deletedInLocal;
    [[maybe_unused]] CCalendar& NotDeletedOnPhone = run.NotDeletedOnPhone;
    [[maybe_unused]] CCalendar& Past = run.Past;
    [[maybe_unused]] CCalendar& PhoneChanges = run.PhoneChanges;
    [[maybe_unused]] const bool bMaster = run.bMaster;
    [[maybe_unused]] const std::string& masterPath = run.masterPath;
    [[maybe_unused]] bool& bOk = run.bOk;
    [[maybe_unused]] bool& bPhoneChangeFailed = run.bPhoneChangeFailed;
    [[maybe_unused]] const bool& bPhoneChanged = run.bPhoneChanged;
    [[maybe_unused]] const bool& bMasterChanges = run.bMasterChanges;
    [[maybe_unused]] const std::size_t& changesToPhone = run.changesToPhone;
    [[maybe_unused]] std::vector<SPhoneAdd>& calendarChanges = run.calendarChanges;
    [[maybe_unused]] std::vector<SPhoneAdd>& toDoChanges = run.toDoChanges;
    [[maybe_unused]] CCalendar& FailedNew = run.FailedNew;
    [[maybe_unused]] CCalendar& ChangedOld = run.ChangedOld;
    // The plan: what changed on which side since the last run, what goes
    // where, and what changed on both.
    options.bCalToPhone = info.GetCalToPhone() != 0;
    options.bPhoneToCal = info.GetPhoneToCal() != 0;
    options.bCalendar = info.GetSyncCalendar() != 0;
    options.bToDo = info.GetSyncToDoTo() != 0;
    options.conflicts = info.GetConflicts();
    MakePlan(SPlanSides{*pPhone, PhoneBackup, Local, LocalBackup, &pairs, bMaster ? &Master : nullptr}, options, plan);
    if (options.bCalendar)
        SeriesOneOffs::Settle(*pPhone, Local, LocalBackup, plan, plan.lines);
    AddLines(*this, plan.lines);
    std::vector<std::string> lines;
    journal.HoldBack(MissingInPhone, lines);
    AddLines(*this, lines);

    auto Print = [&](const char* search, const char* heading, CCalendar& list) {
        AddStatusLine(search, true);
        AddStatusLine(heading, true);
        if (bDryRun)
            PrintDated(*this, list);
        else
            PrintCalendar(*this, list);
    };
    if (options.bCalToPhone)
        Print("Suche im Telefon fehlende Einträge...", "Im Telefon fehlende Einträge:", MissingInPhone);
    if (options.bPhoneToCal)
        Print("Suche im lokalen Kalender fehlende Einträge...", "Im lokalen Kalender fehlende Einträge:",
              MissingInLocal);
    if (options.bPhoneToCal)
        Print("Suche im Telefon gelöschte Einträge...", "Im Telefon gelöschte Einträge:", DeletedInPhone);
    if (options.bCalToPhone)
        Print("Suche im lokalen Kalender gelöschte Einträge...", "Im lokalen Kalender gelöschte Einträge:",
              DeletedInLocal);
    // What the phone cannot keep is not carried, and never deleted elsewhere
    // for being absent there; what it cannot take back is not deleted on it.
    for (const bool bToDo : {false, true}) {
        const SKindAbilities& kind = bToDo ? m_PhoneAbilities.todo : m_PhoneAbilities.calendar;
        const bool bCarried = bToDo ? info.GetSyncToDoTo() : info.GetSyncCalendar();
        if (!bCarried)
            continue;
        const char* what = bToDo ? "Aufgaben" : "Termine";
        if (!kind.bRead) {
            AddStatusLine(std::string("Dieses Telefon führt keine ") + what + "; sie werden nicht übertragen.");
            for (CCalendar* pList : {&MissingInPhone, &MissingInLocal, &DeletedInPhone, &DeletedInLocal})
                pList->MoveKindTo(bToDo, nullptr);
            continue;
        }
        const std::size_t iMissing = bToDo ? MissingInPhone.GetToDoCount() : MissingInPhone.GetCalendarCount();
        if (!kind.bAdd && iMissing > 0) {
            AddStatusLine(std::string("Das Telefon kann keine ") + what + " anlegen; " + Entries(iMissing) +
                          (iMissing == 1 ? " bleibt" : " bleiben") + " nur im Kalender.");
            MissingInPhone.MoveKindTo(bToDo, nullptr);
        }
        const std::size_t iChanged = bToDo ? plan.todo.toPhone.size() : plan.calendar.toPhone.size();
        if (!kind.bChange && (!kind.bAdd || !kind.bDelete) && iChanged > 0) {
            AddStatusLine(std::string("Das Telefon kann geänderte ") + what + " nicht übernehmen; " +
                          Entries(iChanged) + (iChanged == 1 ? " bleibt" : " bleiben") +
                          " dort in der alten Fassung.");
            if (bToDo)
                plan.todo.toPhone.clear();
            else
                plan.calendar.toPhone.clear();
        }
        const std::size_t iDeleted = bToDo ? DeletedInLocal.GetToDoCount() : DeletedInLocal.GetCalendarCount();
        if ((!kind.bAdd || !kind.bDelete) && iDeleted > 0) {
            AddStatusLine(std::string("Das Telefon kann gelöschte ") + what +
                          " nicht zurückholen; " + Entries(iDeleted) +
                          (iDeleted == 1 ? " bleibt" : " bleiben") + " deshalb im Telefon. Bitte dort von Hand löschen.");
            DeletedInLocal.MoveKindTo(bToDo, &NotDeletedOnPhone);
        }
    }
    // The entries of what a server did not hand over look deleted; which of
    // them really are cannot be told until it does.
    if (const std::size_t held = Count(DeletedInLocal); !Local.UnreadParts().empty() && held > 0) {
        AddStatusLine("Solange nicht alle Einträge des Kalenders gelesen sind, wird im Telefon nichts gelöscht; " +
                      Entries(held) + (held == 1 ? " bleibt" : " bleiben") + " dort.");
        DeletedInLocal.MoveKindTo(false, &NotDeletedOnPhone);
        DeletedInLocal.MoveKindTo(true, &NotDeletedOnPhone);
    }
}

// Asks before what looks like a wipe and settles the conflicts; a preview
// ends here with its counts.
CMeriloView::EConfirm CMeriloView::SyncConfirm(SSyncRun& run)
{
    [[maybe_unused]] IProfileStore& profile = run.profile;
    [[maybe_unused]] const bool bDryRun = run.bDryRun;
    [[maybe_unused]] CSyncInfo& info = run.info;
    [[maybe_unused]] auto& pPhone = run.pPhone;
    [[maybe_unused]] CCalendar& PhoneBackup = run.PhoneBackup;
    [[maybe_unused]] CCalendar& Local = run.Local;
    [[maybe_unused]] CCalendar& LocalBackup = run.LocalBackup;
    [[maybe_unused]] CCalendar& Master = run.Master;
    [[maybe_unused]] CCalendar& Unreadable = run.Unreadable;
    [[maybe_unused]] CPhonePairs& pairs = run.pairs;
    [[maybe_unused]] CPhoneJournal& journal = run.journal;
    [[maybe_unused]] auto Abort = [&](const std::string& line) { return SyncAbort(run, line); };
    [[maybe_unused]] auto& pRaw = run.pRaw;
    [[maybe_unused]] const SPhoneLocations& occupied = run.occupied;
    [[maybe_unused]] SPlanOptions& options = run.options;
    [[maybe_unused]] SSyncPlan& plan = run.plan;
    [[maybe_unused]] CCalendar& MissingInPhone = plan.missingInPhone;
    [[maybe_unused]] CCalendar& MissingInLocal = plan.missingInLocal;
    [[maybe_unused]] CCalendar& DeletedInPhone = plan.deletedInPhone;
    [[maybe_unused]] CCalendar& DeletedInLocal = plan.deletedInLocal;
    [[maybe_unused]] CCalendar& NotDeletedOnPhone = run.NotDeletedOnPhone;
    [[maybe_unused]] CCalendar& Past = run.Past;
    [[maybe_unused]] CCalendar& PhoneChanges = run.PhoneChanges;
    [[maybe_unused]] const bool bMaster = run.bMaster;
    [[maybe_unused]] const std::string& masterPath = run.masterPath;
    [[maybe_unused]] bool& bOk = run.bOk;
    [[maybe_unused]] bool& bPhoneChangeFailed = run.bPhoneChangeFailed;
    [[maybe_unused]] const bool& bPhoneChanged = run.bPhoneChanged;
    [[maybe_unused]] const bool& bMasterChanges = run.bMasterChanges;
    [[maybe_unused]] const std::size_t& changesToPhone = run.changesToPhone;
    [[maybe_unused]] std::vector<SPhoneAdd>& calendarChanges = run.calendarChanges;
    [[maybe_unused]] std::vector<SPhoneAdd>& toDoChanges = run.toDoChanges;
    [[maybe_unused]] CCalendar& FailedNew = run.FailedNew;
    [[maybe_unused]] CCalendar& ChangedOld = run.ChangedOld;
    // A phone that answers with nothing, a calendar file emptied by another
    // program or a mass deletion is far more often a fault than the user's
    // wish: ask before it spreads to the other side.
    // A side whose changes are not carried cannot wipe the other one.
    const std::vector<std::string> warnings = WipeWarnings(
        info.GetPhoneToCal() ? Count(*pPhone) : 1, Count(PhoneBackup), info.GetCalToPhone() ? Count(Local) : 1,
        Count(LocalBackup), info.GetCalToPhone() && run.bMasterIsSource && Count(Master) == 0 && Count(LocalBackup) > 0,
        DisplayName(masterPath), Count(DeletedInLocal), Count(DeletedInPhone));
    if (!warnings.empty()) {
        std::string question;
        for (const std::string& line : warnings) {
            AddStatusLine(line);
            question += line + "\n";
        }
        question += "\nTrotzdem synchronisieren?";
        if (bDryRun)
            AddStatusLine("Eine Synchronisation würde hier nachfragen, bevor sie etwas ändert.");
        else if (m_pQuestion == nullptr || !m_pQuestion->ConfirmDespiteWarning(question))
            return Abort(""), EConfirm::Stop;
        else
            AddStatusLine("Die Synchronisation wird auf Wunsch trotzdem ausgeführt.");
    }

    if (plan.Conflicts() > 0) {
        AddStatusLine(std::to_string(plan.Conflicts()) +
                      (plan.Conflicts() == 1 ? " Eintrag wurde" : " Einträge wurden") +
                      " seit dem letzten Abgleich im Kalender und im Telefon verschieden geändert.");
        PrintConflicts(*this, plan);
        const EConflictPolicy policy = bDryRun && options.conflicts == EConflictPolicy::Ask
                                           ? EConflictPolicy::Calendar
                                           : options.conflicts;
        if (bDryRun && options.conflicts == EConflictPolicy::Ask)
            AddStatusLine("Eine Synchronisation würde bei jedem Konflikt fragen.");
        IConflictQuestion* pAsk = m_pConflictQuestion;
        const bool bSettled = ResolveConflicts(plan, policy, [pAsk](const SConflictQuestion& question) {
            return pAsk != nullptr ? pAsk->ResolveConflict(question) : std::optional<SConflictAnswer>();
        });
        if (!bSettled)
            return Abort(""), EConfirm::Stop;
    }

    {
        std::vector<std::string> lines;
        SeriesOneOffs::KeepSeriesWhole(Local, plan, lines);
        AddLines(*this, lines);
    }
    PrintChanges(*this, plan);

    if (info.GetDeleteOldEntries()) {
        pPhone->CollectPast(Past);
        // Deleted once only.
        Past.RemoveMatching(DeletedInLocal);
    }
    // Each change carries the location of the phone entry it replaces.
    SyncChanges::PhoneChangeList(plan, PhoneChanges);
    run.changesToPhone = Count(PhoneChanges);
    run.bPhoneChanged =
        Count(MissingInPhone) + Count(DeletedInLocal) + changesToPhone + Past.GetCalendarCount() > 0;

    if (bDryRun) {
        AddStatusLine("");
        if (Past.GetCalendarCount() > 0)
            AddStatusLine("Alte Einträge, die aus dem Telefon gelöscht würden: " +
                          std::to_string(Past.GetCalendarCount()));
        m_csLastResult = "Vorschau: zum Telefon " + Counts(Count(MissingInPhone), changesToPhone,
                                                            Count(DeletedInLocal) + Past.GetCalendarCount()) +
                         "; zum Kalender " +
                         Counts(Count(MissingInLocal), plan.ChangesToCalendar(), Count(DeletedInPhone)) +
                         ConflictsPart(plan.Conflicts() + Count(plan.losers), false) + ".";
        AddStatusLine(m_csLastResult);
        AddStatusLine("Vorschau beendet, es wurde nichts geändert.");
        return EConfirm::PreviewDone;
    }
    return EConfirm::Go;
}

// The safety copies, then the changes on the phone and in the calendars.
bool CMeriloView::SyncCarryOut(SSyncRun& run)
{
    [[maybe_unused]] IProfileStore& profile = run.profile;
    [[maybe_unused]] const bool bDryRun = run.bDryRun;
    [[maybe_unused]] CSyncInfo& info = run.info;
    [[maybe_unused]] auto& pPhone = run.pPhone;
    [[maybe_unused]] CCalendar& PhoneBackup = run.PhoneBackup;
    [[maybe_unused]] CCalendar& Local = run.Local;
    [[maybe_unused]] CCalendar& LocalBackup = run.LocalBackup;
    [[maybe_unused]] CCalendar& Master = run.Master;
    [[maybe_unused]] CCalendar& Unreadable = run.Unreadable;
    [[maybe_unused]] CPhonePairs& pairs = run.pairs;
    [[maybe_unused]] CPhoneJournal& journal = run.journal;
    [[maybe_unused]] auto Abort = [&](const std::string& line) { return SyncAbort(run, line); };
    [[maybe_unused]] auto& pRaw = run.pRaw;
    [[maybe_unused]] const SPhoneLocations& occupied = run.occupied;
    [[maybe_unused]] SPlanOptions& options = run.options;
    [[maybe_unused]] SSyncPlan& plan = run.plan;
    [[maybe_unused]] CCalendar& MissingInPhone = plan.missingInPhone;
    [[maybe_unused]] CCalendar& MissingInLocal = plan.missingInLocal;
    [[maybe_unused]] CCalendar& DeletedInPhone = plan.deletedInPhone;
    [[maybe_unused]] CCalendar& DeletedInLocal = plan.deletedInLocal;
    [[maybe_unused]] CCalendar& NotDeletedOnPhone = run.NotDeletedOnPhone;
    [[maybe_unused]] CCalendar& Past = run.Past;
    [[maybe_unused]] CCalendar& PhoneChanges = run.PhoneChanges;
    [[maybe_unused]] const bool bMaster = run.bMaster;
    [[maybe_unused]] const std::string& masterPath = run.masterPath;
    [[maybe_unused]] bool& bOk = run.bOk;
    [[maybe_unused]] bool& bPhoneChangeFailed = run.bPhoneChangeFailed;
    [[maybe_unused]] const bool& bPhoneChanged = run.bPhoneChanged;
    [[maybe_unused]] const bool& bMasterChanges = run.bMasterChanges;
    [[maybe_unused]] const std::size_t& changesToPhone = run.changesToPhone;
    [[maybe_unused]] std::vector<SPhoneAdd>& calendarChanges = run.calendarChanges;
    [[maybe_unused]] std::vector<SPhoneAdd>& toDoChanges = run.toDoChanges;
    [[maybe_unused]] CCalendar& FailedNew = run.FailedNew;
    [[maybe_unused]] CCalendar& ChangedOld = run.ChangedOld;
    // Nothing has changed yet: "Abbrechen" now leaves everything as it was.
    if (StopRequested())
        return Abort("");

    // The master is copied, and written, only when this run changes it: a
    // copy per unchanged run would pile up without end.
    run.bMasterChanges =
        bMaster && Count(MissingInLocal) + Count(DeletedInPhone) + plan.ChangesToCalendar() > 0;

    AddStatusLine("");
    AddStatusLine("Sichere Master-Kalender...");
    if (bMasterChanges) {
        std::string copy;
        const bool bCopied = Master.MakeBackupCopy(copy);
        TakeCalendarMessages(*this, Master);
        if (!bCopied)
            return Abort("Der Master-Kalender konnte nicht gesichert werden.");
        if (!copy.empty()) {
            AddStatusLine("Sicherungskopie des Master-Kalenders: " + copy);
            const fs::path master(Master.GetFileName());
            KeepNewestCopies(master.parent_path().string(), master.filename().string(),
                             std::max(1, profile.GetProfileInt("Settings", kKeptMasterCopiesValue, kDefaultKeptMasterCopies)));
        }
    }
    if (bPhoneChanged) {
        // What the phone held before this run changes it, for the user to
        // go back to.
        if (!WritePhoneSafetyCopy(*this, *pPhone))
            return Abort("Die Sicherungskopie des Telefons konnte nicht geschrieben werden.");
    }
    // The version that lost a conflict is safe before the winner replaces it.
    run.conflicts = Count(plan.losers);
    if (run.conflicts > 0) {
        std::string csError;
        if (!SyncChanges::KeepLosers(plan.losers, csError))
            return Abort(csError);
    }

    if (bPhoneChanged) {
        std::string csError;
        if (!journal.Begin(MissingInPhone, DeletedInLocal, PhoneChanges, csError))
            return Abort(csError);
    }

    AddStatusLine("Aktualisiere Telefon-Kalender...");
    pPhone->AppendFrom(MissingInPhone);
    AddStatusLine("Aktualisiere Telefon...");
    if (!WriteToPhone(MissingInPhone, &journal, &occupied))
        bPhoneChangeFailed = true;
    // A change the phone did not take leaves its old version there; the
    // calendar's snapshot keeps the old version too, so that the next run
    // tries again.
    if (changesToPhone > 0 && !ChangeOnPhone(PhoneChanges, &journal, calendarChanges, toDoChanges))
        bPhoneChangeFailed = true;
    SyncChanges::SortPhoneResults(plan, calendarChanges, toDoChanges, FailedNew, ChangedOld);
    run.changedOnPhone = static_cast<std::size_t>(m_iPhoneChanged);
    std::vector<std::string> changeLines;
    AddStatusLine("Aktualisiere lokalen Kalender...");
    Local.AppendFrom(MissingInLocal);
    AddStatusLine("Aktualisiere Master-Kalender...");
    Master.AppendFrom(MissingInLocal);
    run.changedInCalendar = SyncChanges::WriteIntoCalendar(
        plan, Local, bMaster ? &Master : nullptr, pairs, Clock::Now(), changeLines);
    AddLines(*this, changeLines);
    AddStatusLine("Entferne Einträge aus Telefon...");
    if (!DeleteFromPhone(DeletedInLocal, *pPhone, false, &journal))
        bPhoneChangeFailed = true;
    pPhone->RemoveMatching(DeletedInLocal);
    AddStatusLine("Entferne Einträge aus lokalem Kalender...");
    Local.RemoveMatching(DeletedInPhone);
    AddStatusLine("Entferne Einträge aus Master Kalender...");
    const std::size_t masterBefore = Count(Master);
    Master.RemoveMatching(DeletedInPhone);
    run.masterRemoved = masterBefore - Count(Master);

    AddStatusLine("Entferne alte Einträge aus Telefon...");
    // Each by its own location; the read-back below drops them from the
    // phone's snapshot. Local and master keep them.
    if (Past.GetCalendarCount() > 0 && !DeleteFromPhone(Past, *pPhone, true))
        bPhoneChangeFailed = true;
    return true;
}

// Reads back what the phone holds now and saves calendars, snapshots, pairs
// and log.
bool CMeriloView::SyncSave(SSyncRun& run)
{
    IProfileStore& profile = run.profile;
    auto& pPhone = run.pPhone;
    CCalendar& Local = run.Local;
    CCalendar& Master = run.Master;
    CCalendar& Unreadable = run.Unreadable;
    CPhonePairs& pairs = run.pairs;
    CPhoneJournal& journal = run.journal;
    auto& pRaw = run.pRaw;
    CCalendar& MissingInPhone = run.plan.missingInPhone;
    CCalendar& MissingInLocal = run.plan.missingInLocal;
    CCalendar& DeletedInLocal = run.plan.deletedInLocal;
    CCalendar& NotDeletedOnPhone = run.NotDeletedOnPhone;
    CCalendar& PhoneChanges = run.PhoneChanges;
    bool& bOk = run.bOk;
    bool& bPhoneChangeFailed = run.bPhoneChangeFailed;
    const bool& bPhoneChanged = run.bPhoneChanged;
    const bool& bMasterChanges = run.bMasterChanges;
    std::vector<SPhoneAdd>& calendarChanges = run.calendarChanges;
    std::vector<SPhoneAdd>& toDoChanges = run.toDoChanges;
    CCalendar& FailedNew = run.FailedNew;
    CCalendar& ChangedOld = run.ChangedOld;
    AddStatusLine("Speichere Kalender...");
    bool bPhoneKnown = true;
    if (bPhoneChangeFailed) {
        AddStatusLine("Nicht alle Änderungen wurden zum Telefon übertragen.");
        bOk = false;
    }
    // What the phone holds after changes is read back for its snapshot, in
    // the phone's own form, rather than taken from pPhone; after a failed
    // change pPhone would claim entries that never arrived.
    CCalendar StillOnPhone(profile);
    std::vector<std::string> lines;
    StillOnPhone.AppendFrom(NotDeletedOnPhone);
    if (bPhoneChanged) {
        auto pFreshRaw = std::make_unique<CCalendar>(profile);
        // Only the touched locations are read again where the driver reads by
        // location; a silent phone is not asked again.
        GSM_Error error = m_PhoneGone;
        if (error == ERR_NONE && !m_bTouchedUnplaced)
            error = pFreshRaw->ReadTouched(*pRaw, m_Touched, m_pStateMachine, Gammu(), m_PhoneAbilities);
        if (m_PhoneGone == ERR_NONE && (m_bTouchedUnplaced || IsNotSupported(error))) {
            pFreshRaw = std::make_unique<CCalendar>(profile);
            error = pFreshRaw->ReadFromPhone(m_pStateMachine, Gammu(), &m_PhoneAbilities);
        }
        // What could not be read before may stay unreadable; anything more
        // is a read that failed. So is a phone that shows fewer entries than
        // this run left on it.
        const bool bGapsAsBefore = pFreshRaw->PhoneGaps().Any() == pRaw->PhoneGaps().Any();
        const std::size_t expected = Count(*pRaw) + std::size_t(m_iPhoneAdded) - std::size_t(m_iPhoneDeleted);
        const bool bFewer = (error == ERR_NONE || OnlyEntriesUnreadable(*pFreshRaw)) &&
                            Count(*pFreshRaw) + pFreshRaw->PhoneGaps().calendar.size() +
                                    pFreshRaw->PhoneGaps().todo.size() <
                                expected;
        if (bFewer)
            AddStatusLine("Das Telefon zeigt nach dem Schreiben weniger Einträge, als es halten müsste (" +
                          std::to_string(Count(*pFreshRaw)) + " statt " + std::to_string(expected) + ").");
        if (!bFewer && (error == ERR_NONE || (OnlyEntriesUnreadable(*pFreshRaw) && bGapsAsBefore))) {
            pairs.Learn(MissingInPhone, journal.CalendarAdds(), journal.ToDoAdds(), *pFreshRaw, lines);
            pairs.Learn(PhoneChanges, calendarChanges, toDoChanges, *pFreshRaw, lines);
            AddLines(*this, lines);
            auto pFresh = std::make_unique<CCalendar>(profile, kPhoneFile);
            pFresh->SetHoldsPhoneLocations(run.bStableLocations);
            pairs.ToUserForms(*pFreshRaw, *pFresh);
            if (pFreshRaw->PhoneGaps().Any()) {
                CCalendar StillUnreadable(profile);
                KeepUnreadable(*pFresh, pFreshRaw->PhoneGaps(), Unreadable, StillUnreadable);
            }
            pPhone = std::move(pFresh);
            pRaw = std::move(pFreshRaw);
            // A deletion the phone did not carry out stays in the local
            // snapshot, so that the next run tries it again instead of
            // taking the entry for new on the phone.
            StillOnPhone.AppendFrom(DeletedInLocal);
            StillOnPhone.KeepFoundIn(*pPhone);
        } else {
            if (error != m_PhoneGone) {
                ReportGammuError(error);
                if (IsPhoneGone(error))
                    AddStatusLine(PhoneGoneLine(error));
            }
            AddStatusLine("Der Telefonkalender konnte nicht vollständig gelesen werden.");
            bPhoneKnown = false;
            bOk = false;
        }
    }
    if (bPhoneKnown && !pRaw->PhoneGaps().Any())
        pairs.Prune(*pRaw);
    if (pRaw->PhoneGaps().Any() || !Local.UnreadParts().empty() || !Master.UnreadParts().empty())
        bOk = false;
    {
        std::string csError;
        if (!pairs.Save(csError)) {
            AddStatusLine(csError);
            bOk = false;
        }
    }
    bOk = WriteCalendar(*this, *pPhone, false) && bOk;
    bOk = WriteCalendar(*this, Local, false) && bOk;
    bool bMasterWritten = true;
    if (bMasterChanges)
        bMasterWritten = WriteCalendar(*this, Master, false);
    if (bMasterWritten && bPhoneKnown) {
        pPhone->SetFileName(kPhoneBackupFile);
        bOk = WriteCalendar(*this, *pPhone, false) && bOk;
        Local.AppendFrom(StillOnPhone);
        Local.RemovePaired(FailedNew);
        Local.AppendFrom(ChangedOld);
        Local.SetFileName(kLocalBackupFile);
        bOk = WriteCalendar(*this, Local, false) && bOk;
    } else {
        // The old snapshots stay, so the next run does this run's work again
        // instead of taking what did not arrive for deleted.
        AddStatusLine("Die Schnappschüsse bleiben unverändert; der nächste Lauf holt die Änderungen nach.");
        bOk = false;
    }

    {
        std::string csError;
        if (!journal.Finish(Local, csError)) {
            AddStatusLine(csError);
            bOk = false;
        }
    }

    AddStatusLine("Erstelle Logdatei...");
    bOk = WriteSyncLog() && bOk;
    AddStatusLine(bOk ? "Synchronisation beendet." : "Synchronisation beendet, aber nicht alles ist gelungen.");
    // Only what really happened: the phone's counts come from its answers,
    // the calendar's from a master that was written.
    const bool bMasterDone = run.bMaster && bMasterWritten;
    const std::size_t phoneAdded = std::size_t(m_iPhoneAdded);
    const std::size_t phoneDeleted = std::size_t(m_iPhoneDeleted);
    const std::size_t calendarAdded = bMasterDone ? Count(MissingInLocal) : 0;
    const std::size_t calendarChanged = bMasterDone ? run.changedInCalendar : 0;
    const std::size_t calendarDeleted = bMasterDone ? run.masterRemoved : 0;
    AddStatusLine("Zum Telefon: " + Counts(phoneAdded, run.changedOnPhone, phoneDeleted) +
                  "; zum Kalender: " + Counts(calendarAdded, calendarChanged, calendarDeleted) + ".");
    m_csLastResult = Counts(phoneAdded + calendarAdded, run.changedOnPhone + calendarChanged,
                            phoneDeleted + calendarDeleted) +
                     ", " + std::to_string(m_iFailures - run.iFailuresBefore) + " Fehler" +
                     (run.skipped > 0 ? ", " + std::to_string(run.skipped) + " übersprungen" : std::string()) +
                     ConflictsPart(run.conflicts, true);
    AddStatusLine(m_csLastResult);
    return bOk;
}
