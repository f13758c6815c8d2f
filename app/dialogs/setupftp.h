#pragma once

#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/dialogs/dataexchange.h"
#include "base/calendarlimits.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
struct SRemoteCalendarTestResult;
struct SCalDavCalendar;
struct SCalDavDiscovery;

// "FTP-Kalender wählen": one calendar on a server, of any kind Merilo reads,
// with user name, password and what the server needs besides: what to trust
// for its certificate, or the key file to log in to an SSH server with.
// The caller fills the members before the dialog opens and reads them after
// OK; m_csName is then the whole stored name, scheme included.
class CSetupFTP : public QDialog {
    Q_OBJECT
public:
    // A Yes/No question; true for Ja.
    using QuestionAsker = std::function<bool(QWidget* parent, const QString& question)>;
    // What the profile trusts for the server of a name (empty: nothing).
    using TrustLookup = std::function<std::string(const std::string& name)>;
    // The path of a file the user chose; nullopt when cancelled.
    using FileChooser = std::function<std::optional<QString>(QWidget* parent)>;
    // Whether to trust the certificate of a server that shows this key;
    // true only for "Diesem Zertifikat vertrauen".
    using CertificateAsker = std::function<bool(QWidget* parent, const QString& host, const QString& key)>;
    // One of an account's calendars (index), nullopt when cancelled.
    using CalendarPicker =
        std::function<std::optional<std::size_t>(QWidget* parent, const std::vector<SCalDavCalendar>& calendars)>;

    // What the field below the password holds for a name's server, and the
    // profile section that keeps it per server.
    enum class EServerProof { None, Certificate, KeyFile };
    static EServerProof ProofOf(const std::string& name);
    static const char* ProofSection(EServerProof proof);

    explicit CSetupFTP(QWidget* parent = nullptr);
    ~CSetupFTP() override;

    std::string m_csName;
    std::string m_csUser;
    std::string m_csPassword;
    // For a server with a certificate a key pin "sha256//..." or the path of
    // a PEM file; for an SSH server the path of the private key file; empty
    // for the other kinds.
    std::string m_csTrust;
    // The user confirmed that m_csName, an unencrypted address of another
    // machine, may be used.
    bool m_bUnencryptedConfirmed = false;

    void SetMessageShower(MessageShower show) { m_ShowMessage = std::move(show); }
    void SetQuestionAsker(QuestionAsker ask) { m_Ask = std::move(ask); }
    void SetTrustLookup(TrustLookup lookup) { m_LookUpTrust = std::move(lookup); }
    void SetFileChooser(FileChooser choose) { m_ChooseFile = std::move(choose); }
    void SetCertificateAsker(CertificateAsker ask) { m_AskCertificate = std::move(ask); }
    void SetCalendarPicker(CalendarPicker pick) { m_PickCalendar = std::move(pick); }
    // The profile's limits for "Verbindung testen".
    void SetTransferLimits(int iDeadlineSeconds, int iStallSeconds, int iMaxCalendarSizeMB)
    {
        m_iDeadlineSeconds = iDeadlineSeconds;
        m_iStallSeconds = iStallSeconds;
        m_iMaxCalendarSizeMB = iMaxCalendarSizeMB;
    }

    // Members to controls (false) or controls to members with the length
    // checks (true); false when a check failed.
    bool DoDataExchange(bool bSaveAndValidate);

    // The name OK would store: the address as typed when it starts with a
    // scheme, else the chosen kind's scheme before it.
    std::string StoredName() const;

    QComboBox* KindBox() const { return m_pKind; }
    QLineEdit* NameEdit() const { return m_pName; }
    QLineEdit* UserEdit() const { return m_pUser; }
    QLineEdit* PasswordEdit() const { return m_pPassword; }
    QLineEdit* TrustEdit() const { return m_pTrust; }
    QLabel* TrustLabel() const { return m_pTrustLabel; }
    QPushButton* TrustFileButton() const { return m_pTrustFile; }
    QPushButton* TestButton() const { return m_pTest; }
    QLabel* ResultLabel() const { return m_pResult; }
    QPushButton* OkButton() const { return m_pOk; }
    QPushButton* CancelButton() const { return m_pCancel; }
    bool IsTesting() const { return m_bTesting; }

public slots:
    // Closes with OK only when every check passes and an unencrypted
    // address was confirmed.
    void accept() override;
    // Reads the calendar once with what is typed, on a thread of its own,
    // and shows the result below the button. An "https://" address or a
    // bare server name is first looked at as a CalDAV account (see
    // caldavdiscovery.h), as on OK: its calendar takes the address field.
    void TestConnection();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnKindChosen(int index);
    void OnNameEdited(const QString& text);
    void UpdateForKind();
    // Fills the trust field with what the profile holds for the server
    // named now, unless the user typed into it.
    void RefreshTrust();
    void ChooseTrustFile();
    // Asks before an unencrypted address of another machine is used; false
    // when it must not be.
    bool ConfirmUnencrypted(const std::string& name);
    void OnTestFinished(const SRemoteCalendarTestResult& result);
    // What comes after the account's calendars were found.
    enum class EAfterDiscovery { Test, Accept };
    bool NeedsDiscovery() const;
    void StartDiscovery(EAfterDiscovery after);
    void OnDiscovered(const SCalDavDiscovery& result, EAfterDiscovery after);
    void SetBusy(bool bBusy, const QString& line);
    void FitResult();
    void Refuse(const QString& text, QLineEdit* focus);

    QComboBox* m_pKind;
    QLineEdit* m_pName;
    QLineEdit* m_pUser;
    QLineEdit* m_pPassword;
    QLineEdit* m_pTrust;
    QLabel* m_pTrustLabel;
    QPushButton* m_pTrustFile;
    QPushButton* m_pTest;
    QLabel* m_pResult;
    QPushButton* m_pOk;
    QPushButton* m_pCancel;
    MessageShower m_ShowMessage = ShowMessageBox;
    QuestionAsker m_Ask;
    TrustLookup m_LookUpTrust;
    FileChooser m_ChooseFile;
    CertificateAsker m_AskCertificate;
    CalendarPicker m_PickCalendar;
    // An address found to be a calendar file: not looked at again.
    QString m_DiscoveredFile;
    int m_iDeadlineSeconds = kDefaultTransferDeadlineSeconds;
    int m_iStallSeconds = kDefaultTransferStallSeconds;
    int m_iMaxCalendarSizeMB = kDefaultMaxCalendarSizeMB;
    // The name the confirmation was given for.
    std::string m_csConfirmedName;
    // The section and server whose value the field shows.
    std::string m_csTrustServer;
    bool m_bTrustTyped = false;
    bool m_bTesting = false;
    bool m_bInitialised = false;
};
