#pragma once

#include <gammu.h>

#include <atomic>
#include <set>
#include <ctime>
#include <string>
#include <vector>

#include "base/progresssink.h"
#include "phone/phoneabilities.h"
#include "phone/phonewrite.h"
#include "view/services.h"

class CCalendar;
class CCalendarInfo;
class CGammuApi;
class IPhoneChangeObserver;
struct SPhoneLocations;
class CSyncInfo;
class IProfileStore;

// What a status line reports: a failure stands out in the window and goes to
// standard error on the command line; a consequence of one (the run ended
// short) stands out too but is not counted again.
enum class EStatusLine { Normal, Failure, Consequence };
EStatusLine ClassifyStatusLine(const std::string& line);

// The homepage opened by "Merilo Homepage".
inline constexpr const char* kMeriloHomepage = "https://merilo.vendrel.de/";

// The status view: owns the status text, the phone connection and the busy
// flag, and is the target of the phone and settings commands. Free of any
// window toolkit; the window only shows what it holds.
//
// The command members are defined in the folder of their subsystem:
// phone/ for the connection and the transfer, sync/ for the run, the local
// calendar, the backup, the deletion and the reset, and for the command
// table that runs them. These build on the view; the view calls none of them.
class CMeriloView : public IProgressWindow {
public:
    explicit CMeriloView(IProfileStore& profile);
    ~CMeriloView() override;
    CMeriloView(const CMeriloView&) = delete;
    CMeriloView& operator=(const CMeriloView&) = delete;

    // Services; all optional but the profile.
    void SetStatusPane(IStatusPane* pane) { m_pPane = pane; }
    void SetMessagePump(IMessagePump* pump) { m_pPump = pump; }
    void SetQuestionBox(IQuestionBox* box)
    {
        m_Answers.m_pInner = box;
        m_pQuestion = box != nullptr ? &m_Answers : nullptr;
    }
    void SetSaveFileChoice(ISaveFileChoice* choice) { m_pSaveFile = choice; }
    void SetConflictQuestion(IConflictQuestion* question) { m_pConflictQuestion = question; }
    void SetSettingsEditor(ISettingsEditor* editor) { m_pSettingsEditor = editor; }
    void SetUrlOpener(IUrlOpener* opener) { m_pUrlOpener = opener; }
    void SetGammuApi(CGammuApi* api) { m_pGammu = api; }
    // Gammu's configuration file; empty lets Gammu search its default places.
    void SetGammuConfigPath(const std::string& path) { m_csGammuRC = path; }
    const std::string& GetGammuConfigPath() const { return m_csGammuRC; }
    // The file for Gammu's own log (--gammu-log); empty leaves the choice to
    // the profile's "GammuLog", then to the gammurc's "logfile".
    void SetGammuLogPath(const std::string& path) { m_csGammuLog = path; }

    IProfileStore& Profile() { return *m_pProfile; }
    CGammuApi& Gammu() { return *m_pGammu; }
    IQuestionBox* QuestionBox() { return m_pQuestion; }

    // Registers the view as the receiver of progress dots.
    void OnInitialUpdate();

    // Status text: every line is preceded by CR LF.
    void AddStatusLine(const std::string& text, bool bBlankLineBefore = false);
    void AddStatusText(const std::string& text);
    void ClearStatus();
    const std::string& GetStatus() const { return m_csStatus; }
    // Whether the status text holds this whole line.
    bool HasStatusLine(const std::string& line) const;

    // Synchronous delivery of a private message (WM_PROGRESS_DOT).
    void SendMessage(int message);
    void OnProgressDot();
    // Progress of the long loops: one dot per 11 ticks.
    void PumpPendingMessages() override;
    void OnProgressTick() override;
    void OnProgressCount(int done, int total) override;
    bool StopWanted() override { return m_bCancel; }
    // Failure lines appended since the view was made.
    int GetFailureCount() const { return m_iFailures; }

    bool IsBusy() const { return m_bBusy; }
    void SetBusy(bool bBusy) { m_bBusy = bBusy; }
    // Whether a command of the main menu can be chosen now; the second form
    // answers for a window that knows a command is running.
    bool IsCommandEnabled(int id) const { return IsCommandEnabled(id, m_bBusy); }
    bool IsCommandEnabled(int id, bool bBusy) const;

    // "Abbrechen": a running command stops between two phone entries. Safe
    // from any thread; the window clears it before it starts a command.
    void RequestCancel() { m_bCancel = true; }
    void ClearCancel()
    {
        m_bCancel = false;
        m_bCancelReported = false;
        m_bDeclined = false;
    }
    bool IsCancelRequested() const { return m_bCancel; }
    // True when the user asked to stop; says so in the status once.
    bool StopRequested();
    // Whether a question was answered "Nein" since ClearCancel: the command
    // then ends short by the user's choice, not by a failure.
    bool WasDeclined() const { return m_bDeclined; }

    // The line that sums up the last run, preview or aborted command; the
    // window shows it in its status bar.
    const std::string& GetLastResult() const { return m_csLastResult; }
    void SetLastResult(const std::string& line) { m_csLastResult = line; }
    // "Hersteller Modell" of the connected phone; empty without one.
    const std::string& GetPhoneName() const { return m_csPhoneName; }
    // Runs the handler of a command id; false when the id has none here
    // (sync/commands.cpp).
    bool OnCommand(int id);

    // Phone connection (phone/phoneconnection.cpp). The handlers answer
    // whether they did all of their job.
    bool OnConnectPhone();
    bool OnDisconnectPhone();
    bool ConnectPhone();
    bool DisconnectPhone();
    // The Gammu line of a failed connection, then what to do ("Hinweis: ...").
    void ReportConnectError(GSM_Error error, const std::string& device);
    void ReportGammuError(GSM_Error error);
    // After a line that died under Gammu's AT+OBEX driver: only a new
    // process reaches a phone again.
    void SayRestartAfterDeadLine();
    void PrintSyncOptions(const CSyncInfo& info);
    bool IsConnected() const { return m_bConnected; }

    // Phone transfer (phone/phonetransfer.cpp).
    bool CheckConnection();
    // With an observer, an entry the phone refuses is tried once more with
    // its texts cut, and the rest is sent all the same. With `pOccupied`
    // (the locations in use), what a refused add left at another location is
    // removed first.
    bool WriteToPhone(CCalendar& calendar, IPhoneChangeObserver* pObserver = nullptr,
                      const SPhoneLocations* pOccupied = nullptr);
    bool DeleteFromPhone(CCalendar& toDelete, CCalendar& phone, bool bLocation,
                         IPhoneChangeObserver* pObserver = nullptr);
    // Each record of `changes` replaces the phone's entry at its location:
    // written over it where the driver can, else that entry is deleted and
    // the record added. One result per record, in list order, with where the
    // entry is now; a record not sent has ERR_CANCELED, one the phone cannot
    // change ERR_NOTSUPPORTED, one without a location ERR_INVALIDLOCATION.
    // Refusals are handled as WriteToPhone handles them.
    bool ChangeOnPhone(CCalendar& changes, IPhoneChangeObserver* pObserver, std::vector<SPhoneAdd>& calendarResults,
                       std::vector<SPhoneAdd>& toDoResults);
    void DumpCalendarEntries(CCalendar& calendar);
    void DumpToDoEntries(CCalendar& calendar);

    // Synchronisation commands (sync/).
    bool OnSyncCalendar();
    // The same loads and comparisons as a run, the four lists with dates,
    // and nothing written.
    bool OnSyncPreview();
    bool Synchronize();
    // The steps of a run.
    enum class EConfirm { Go, Stop, PreviewDone };
    bool SyncRead(struct SSyncRun& run);
    void SyncPlan(SSyncRun& run);
    EConfirm SyncConfirm(SSyncRun& run);
    bool SyncCarryOut(SSyncRun& run);
    bool SyncSave(SSyncRun& run);
    bool SyncAbort(const SSyncRun& run, const std::string& line);
    bool WriteSyncLog();
    // The master calendar where it is one of the sources too: read once, as
    // that source, into its own calendar.
    struct SMasterAmongSources {
        CCalendar* pCalendar = nullptr;
        const CCalendarInfo* pInfo = nullptr;
        std::string path;
        bool bRead = false;
    };
    // `pSkipped` counts the components that could not be read and stay
    // untouched in their files.
    bool BuildLocalCalendar(CCalendar& target, int* pSkipped = nullptr, SMasterAmongSources* pMaster = nullptr);
    bool OnBackupCalendar();
    bool OnDeleteCalendar();
    bool OnResetSyncState();

    // Settings and small commands.
    void OnSyncSettings();
    void OnPhoneSettings()
    {
        if (m_pSettingsEditor != nullptr)
            m_pSettingsEditor->EditPhoneSettings(m_csGammuRC);
    }
    void OnHomepage();

    GSM_StateMachine* m_pStateMachine = nullptr;
    bool m_bClearStatusOnSync = true;
    // The pause before the run tests the connection; tests set 0.
    void SetSyncPause(int iMilliseconds) { m_iSyncPauseMs = iMilliseconds; }

    // Phone entries added, deleted and changed by the running command.
    int m_iPhoneAdded = 0;
    int m_iPhoneDeleted = 0;
    int m_iPhoneChanged = 0;

    // What the connected phone's driver can do: set at connecting, and
    // learnt from the phone's answers.
    SPhoneAbilities m_PhoneAbilities;
    // Locations the running command added at or deleted from; whether an
    // add went to a location the driver did not name.
    SPhoneLocations m_Touched;
    bool m_bTouchedUnplaced = false;
    // The first error that showed the phone gone in the running command;
    // nothing more is asked of it then.
    GSM_Error m_PhoneGone = ERR_NONE;
    // Starts the bookkeeping of one command's phone changes.
    void ResetPhoneChanges();
    // Before a command reads the phone: a driver that lists the entries once
    // per connection is connected anew if an earlier command read it.
    bool RenewPhoneSession();
    bool m_bPhoneListed = false;

private:
    // Hands the questions on and notes a "Nein".
    class CAnswers : public IQuestionBox {
    public:
        explicit CAnswers(std::atomic<bool>& declined) : m_pDeclined(&declined) {}
        bool AskOkCancel(const std::string& q) override { return Note(m_pInner->AskOkCancel(q)); }
        bool AskYesNo(const std::string& q) override { return Note(m_pInner->AskYesNo(q)); }
        bool ConfirmDespiteWarning(const std::string& q) override { return Note(m_pInner->ConfirmDespiteWarning(q)); }
        bool ConfirmDestructive(const std::string& q) override { return Note(m_pInner->ConfirmDestructive(q)); }
        IQuestionBox* m_pInner = nullptr;

    private:
        bool Note(bool bYes)
        {
            if (!bYes)
                *m_pDeclined = true;
            return bYes;
        }
        std::atomic<bool>* m_pDeclined;
    };

    std::string m_csStatus;
    std::atomic<bool> m_bBusy = false;
    std::atomic<bool> m_bCancel = false;
    bool m_bCancelReported = false;
    std::atomic<bool> m_bDeclined = false;
    CAnswers m_Answers{m_bDeclined};
    bool m_bDryRun = false;
    int m_iFailures = 0;
    std::string m_csLastResult;
    // When the present synchronisation started, for its log.
    std::time_t m_tRunStarted = 0;
    std::string m_csPhoneName;
    bool m_bConnected = false;
    int m_iSyncPauseMs = 2000;

    IProfileStore* m_pProfile;
    IStatusPane* m_pPane = nullptr;
    IMessagePump* m_pPump = nullptr;
    IQuestionBox* m_pQuestion = nullptr;
    ISaveFileChoice* m_pSaveFile = nullptr;
    IConflictQuestion* m_pConflictQuestion = nullptr;
    ISettingsEditor* m_pSettingsEditor = nullptr;
    IUrlOpener* m_pUrlOpener = nullptr;
    CGammuApi* m_pGammu;
    std::string m_csGammuRC;
    std::string m_csGammuLog;
    bool m_bGammuLogOpen = false;
    void StartGammuLog(const GSM_Config* config);
    void StopGammuLog();

    friend class CMeriloViewAccess;
};
