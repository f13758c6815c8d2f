#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "app/dialogs/dataexchange.h"
#include "settings/calendarinfo.h"

class CSetupFTP;
class CSyncInfo;
class IProfileStore;
class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;
class QSpinBox;

// Trust values and key files per profile section and server, to be stored
// with the calendars.
using PendingTrust = std::map<std::pair<std::string, std::string>, std::string>;
// Runs the server calendar dialog modally and returns its result code.
using FtpDialogRunner = std::function<int(CSetupFTP& dialog)>;

// Runs the server calendar dialog on `info` (an empty name: a new calendar).
// True when it was accepted with an address: `info` then holds it and
// `trust` the value for its server.
bool EditServerCalendar(QWidget* parent, IProfileStore& profile, CCalendarInfo& info, PendingTrust& trust,
                        const FtpDialogRunner& run, const MessageShower& showMessage);

// Stores what OK of "Kalender-Einstellungen" stores: the sources, the master,
// the trust values, the sync options of `info` and the series horizon
// (nullopt: as it is).
// False with the German reason, storing nothing, when a password needs the
// key and it cannot be had.
bool SaveCalendarSettings(IProfileStore& profile, const CCalendarInfoList& sources, const CCalendarInfo& master,
                          const PendingTrust& trust, const CSyncInfo& info, std::optional<int> seriesWeeks,
                          std::string& problem);

// A file dialog for an iCalendar file, in the home folder; nullopt when
// cancelled. The backup's "Speichern unter" uses it too.
std::optional<QString> ChooseIcsFile(QWidget* parent, const QString& title, bool bSave);
// The file dialog of "hinzufügen": any name, also of a file not there yet.
std::optional<QString> ChooseCalendarFile(QWidget* parent);

// "Kalender-Einstellungen": the source calendars, the master calendar, the
// six sync options and which version wins a conflict. Everything is held in
// the members and controls while the dialog runs and written to the profile
// only by OK.
class CCalendarSettings : public QDialog {
    Q_OBJECT
public:
    // The full path of the file "hinzufügen" adds; nullopt when cancelled.
    using FileChooser = std::function<std::optional<QString>(QWidget* parent)>;
    using FtpDialogRunner = ::FtpDialogRunner;

    explicit CCalendarSettings(IProfileStore& profile, QWidget* parent = nullptr);
    ~CCalendarSettings() override;

    // The system dialogs, replaceable so that tests do not block on them.
    void SetFileChooser(FileChooser choose) { m_ChooseFile = std::move(choose); }
    void SetFtpDialogRunner(FtpDialogRunner run) { m_RunFtpDialog = std::move(run); }
    void SetMessageShower(MessageShower show) { m_ShowMessage = std::move(show); }

    // Members to controls (false) or controls to members with the length
    // check (true); false when the check failed.
    bool DoDataExchange(bool bSaveAndValidate);

    // Button handlers.
    void OnAddFile();
    void OnAddFtp();
    void OnRemoveCalendar();
    void OnTakeMaster();

    QListWidget* ListBox() const { return m_ListBox; }
    // The master field: a list of the sources, nothing to type.
    QComboBox* MasterList() const { return m_pMasterList; }
    QPushButton* OkButton() const { return m_pOk; }
    QPushButton* CancelButton() const { return m_pCancel; }
    QPushButton* AddFileButton() const { return m_pAddFile; }
    QPushButton* AddFtpButton() const { return m_pAddFtp; }
    QPushButton* RemoveButton() const { return m_pRemove; }
    QPushButton* TakeMasterButton() const { return m_pTakeMaster; }
    QCheckBox* PhoneToCalBox() const { return m_pPhoneToCal; }
    QCheckBox* CalToPhoneBox() const { return m_pCalToPhone; }
    QCheckBox* SyncCalendarBox() const { return m_pSyncCalendar; }
    QCheckBox* SyncToDoToBox() const { return m_pSyncToDoTo; }
    QCheckBox* DeleteOldEntriesBox() const { return m_pDeleteOldEntries; }
    QCheckBox* DebugBox() const { return m_pDebug; }
    // "Bei Konflikten:"; each item's data is the EConflictPolicy as int.
    QComboBox* ConflictsList() const { return m_pConflicts; }
    QSpinBox* SeriesWeeksBox() const { return m_pSeriesWeeks; }

public slots:
    // Saves the three sections, then closes when the length check passes.
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnInitDialog();
    void FillListBox();
    void FillMasterList();
    void OnMasterChosen(int index);
    void UpdateSelectionButtons();
    // Text of the selected item, nullopt without a selection.
    std::optional<std::string> SelectedName() const;
    // What is trusted for the certificate of a name's server, or the key
    // file for an SSH server: as changed in this dialog, else as the profile
    // holds it.
    std::string TrustFor(const std::string& name) const;

    IProfileStore& m_Profile;

    int m_bCalToPhone = 0;
    int m_bDeleteOldEntries = 0;
    int m_bPhoneToCal = 0;
    QListWidget* m_ListBox;
    CCalendarInfoList m_SourceList;
    CCalendarInfo m_Master;
    // Trust values and key files per section and server that OK stores.
    PendingTrust m_PendingTrust;
    int m_bDebug = 0;
    int m_bSyncCalendar = 0;
    int m_bSyncToDoTo = 0;

    QPushButton* m_pOk;
    QPushButton* m_pCancel;
    QPushButton* m_pAddFile;
    QPushButton* m_pRemove;
    QComboBox* m_pMasterList;
    QPushButton* m_pTakeMaster;
    QPushButton* m_pAddFtp;
    QCheckBox* m_pPhoneToCal;
    QCheckBox* m_pCalToPhone;
    QCheckBox* m_pSyncCalendar;
    QCheckBox* m_pSyncToDoTo;
    QCheckBox* m_pDeleteOldEntries;
    QCheckBox* m_pDebug;
    QComboBox* m_pConflicts;
    QSpinBox* m_pSeriesWeeks;

    FileChooser m_ChooseFile;
    FtpDialogRunner m_RunFtpDialog;
    MessageShower m_ShowMessage = ShowMessageBox;
    bool m_bInitialised = false;
};
