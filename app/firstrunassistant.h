#pragma once

#include <QWizard>

#include <optional>
#include <string>
#include <vector>

#include "app/dialogs/calendarsettings.h"
#include "phone/gammuconfig.h"
#include "settings/calendarinfo.h"

class CGammuApi;
class IProfileStore;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// "Einrichtungsassistent": the phone, "Verbindung testen", one calendar (a
// file or a server address), the master and the directions. Finish stores
// what "Telefoneinstellungen" and "Kalender-Einstellungen" store, through
// their own functions; the window then runs the preview.
class CFirstRunAssistant : public QWizard {
    Q_OBJECT
public:
    enum EPage { PhonePage, CalendarPage, SyncPage };

    // `devices` are offered for the phone (FindPhoneDevices()).
    CFirstRunAssistant(IProfileStore& profile, const std::string& gammurc, CGammuApi& gammu,
                       std::vector<std::string> devices, QWidget* parent = nullptr);
    ~CFirstRunAssistant() override;

    // Whether the window should open it at start: no phone in the Gammu
    // configuration (neither connection nor device) or no calendar.
    static bool IsNeeded(IProfileStore& profile, const std::string& gammurc);

    // The system dialogs, replaceable so that tests do not block on them.
    void SetFileChooser(CCalendarSettings::FileChooser choose) { m_ChooseFile = std::move(choose); }
    void SetFtpDialogRunner(FtpDialogRunner run) { m_RunFtpDialog = std::move(run); }
    void SetMessageShower(MessageShower show) { m_ShowMessage = std::move(show); }

    // The phone.
    QComboBox* ConnectionBox() const { return m_pConnection; }
    QComboBox* DeviceBox() const { return m_pDevice; }
    QLineEdit* ModelEdit() const { return m_pModel; }
    QPushButton* TestButton() const { return m_pTest; }
    QLabel* ResultLabel() const { return m_pResult; }
    // The calendar.
    QRadioButton* FileChoice() const { return m_pFileChoice; }
    QLineEdit* FileEdit() const { return m_pFile; }
    QPushButton* BrowseButton() const { return m_pBrowse; }
    QRadioButton* ServerChoice() const { return m_pServerChoice; }
    QPushButton* ServerButton() const { return m_pServerButton; }
    QLabel* CalendarProblem() const { return m_pCalendarProblem; }
    // Master and directions.
    QComboBox* MasterList() const { return m_pMaster; }
    QCheckBox* PhoneToCalBox() const { return m_pPhoneToCal; }
    QCheckBox* CalToPhoneBox() const { return m_pCalToPhone; }
    QCheckBox* SyncCalendarBox() const { return m_pSyncCalendar; }
    QCheckBox* SyncToDoToBox() const { return m_pSyncToDoTo; }

    // The Gammu keys shown on the phone page.
    SGammuSettings PhoneValues() const;

public slots:
    void accept() override;
    void TestConnection();

protected:
    bool validateCurrentPage() override;
    void initializePage(int id) override;

private:
    QWizardPage* MakePhonePage();
    QWizardPage* MakeCalendarPage();
    QWizardPage* MakeSyncPage();
    void OnBrowse();
    void OnServer();
    // The calendar the page names, if any.
    std::optional<CCalendarInfo> NewCalendar() const;
    void ShowPhoneResult(const QString& text);

    IProfileStore& m_Profile;
    std::string m_GammuRC;
    CGammuApi* m_pGammu;
    CCalendarInfoList m_Sources;
    CCalendarInfo m_Master;
    CCalendarInfo m_Server;
    PendingTrust m_Trust;

    QComboBox* m_pConnection = nullptr;
    QComboBox* m_pDevice = nullptr;
    QLineEdit* m_pModel = nullptr;
    QPushButton* m_pTest = nullptr;
    QLabel* m_pResult = nullptr;
    QRadioButton* m_pFileChoice = nullptr;
    QLineEdit* m_pFile = nullptr;
    QPushButton* m_pBrowse = nullptr;
    QRadioButton* m_pServerChoice = nullptr;
    QPushButton* m_pServerButton = nullptr;
    QLabel* m_pServerName = nullptr;
    QLabel* m_pCalendarProblem = nullptr;
    QComboBox* m_pMaster = nullptr;
    QCheckBox* m_pPhoneToCal = nullptr;
    QCheckBox* m_pCalToPhone = nullptr;
    QCheckBox* m_pSyncCalendar = nullptr;
    QCheckBox* m_pSyncToDoTo = nullptr;

    CCalendarSettings::FileChooser m_ChooseFile;
    FtpDialogRunner m_RunFtpDialog;
    MessageShower m_ShowMessage = ShowMessageBox;
};
