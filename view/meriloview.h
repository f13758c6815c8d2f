#pragma once

#include <gammu.h>

#include <set>
#include <string>

#include "calendar/progress.h"
#include "view/services.h"

class CCalendar;
class CGammuApi;
class IPhoneChangeObserver;
struct SPhoneLocations;
class CSyncInfo;
class IProfileStore;

// The homepage opened by "Merilo Homepage".
inline constexpr const char* kMeriloHomepage = "https://merilo.vendrel.de/";

// The status view: owns the status text, the phone connection and the busy
// flag, and is the target of the phone and settings commands. Free of any
// window toolkit; the window only shows what it holds.
//
// The command members are defined in the folder of their subsystem:
// phone/ for the connection and the transfer, sync/ for the run, the local
// calendar, the backup, the deletion and the reset.
class CMeriloView : public IProgressWindow {
public:
    explicit CMeriloView(IProfileStore& profile);
    ~CMeriloView() override;
    CMeriloView(const CMeriloView&) = delete;
    CMeriloView& operator=(const CMeriloView&) = delete;

    // Services; all optional but the profile.
    void SetStatusPane(IStatusPane* pane) { m_pPane = pane; }
    void SetMessagePump(IMessagePump* pump) { m_pPump = pump; }
    void SetQuestionBox(IQuestionBox* box) { m_pQuestion = box; }
    void SetSaveFileChoice(ISaveFileChoice* choice) { m_pSaveFile = choice; }
    void SetSettingsEditor(ISettingsEditor* editor) { m_pSettingsEditor = editor; }
    void SetUrlOpener(IUrlOpener* opener) { m_pUrlOpener = opener; }
    void SetGammuApi(CGammuApi* api) { m_pGammu = api; }
    // Gammu's configuration file; empty lets Gammu search its default places.
    void SetGammuConfigPath(const std::string& path) { m_csGammuRC = path; }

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

    // Synchronous delivery of a private message (WM_PROGRESS_DOT).
    void SendMessage(int message);
    void OnProgressDot();
    // Progress of the long loops: one dot per 11 ticks.
    void PumpPendingMessages() override;
    void OnProgressTick() override;

    bool IsBusy() const { return m_bBusy; }
    void SetBusy(bool bBusy) { m_bBusy = bBusy; }
    // Whether a command of the main menu can be chosen now.
    bool IsCommandEnabled(int id) const;
    // Runs the handler of a command id; false when the id has none here.
    bool OnCommand(int id);

    // Phone connection (phone/phoneconnection.cpp). The handlers answer
    // whether they did all of their job.
    bool OnConnectPhone();
    bool OnDisconnectPhone();
    bool ConnectPhone();
    bool DisconnectPhone();
    void ReportGammuError(GSM_Error error);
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
    void DumpCalendarEntries(CCalendar& calendar);
    void DumpToDoEntries(CCalendar& calendar);

    // Synchronisation commands (sync/).
    bool OnSyncCalendar();
    bool Synchronize();
    bool BuildLocalCalendar(CCalendar& target);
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

private:
    std::string m_csStatus;
    bool m_bBusy = false;
    bool m_bConnected = false;
    int m_iSyncPauseMs = 2000;

    IProfileStore* m_pProfile;
    IStatusPane* m_pPane = nullptr;
    IMessagePump* m_pPump = nullptr;
    IQuestionBox* m_pQuestion = nullptr;
    ISaveFileChoice* m_pSaveFile = nullptr;
    ISettingsEditor* m_pSettingsEditor = nullptr;
    IUrlOpener* m_pUrlOpener = nullptr;
    CGammuApi* m_pGammu;
    std::string m_csGammuRC;

    friend class CMeriloViewAccess;
};
