#pragma once

#include <QDialog>

#include <string>

#include "settings/dialogs/dataexchange.h"

class QLineEdit;
class QPushButton;

// "FTP-Kalender wählen": name, user name and password of one FTP calendar.
// The caller fills the three members before the dialog opens and reads them
// after OK.
class CSetupFTP : public QDialog {
    Q_OBJECT
public:
    explicit CSetupFTP(QWidget* parent = nullptr);

    std::string m_csName;
    std::string m_csUser;
    std::string m_csPassword;

    void SetMessageShower(MessageShower show) { m_ShowMessage = std::move(show); }

    // Members to controls (false) or controls to members with the length
    // checks (true); false when a check failed.
    bool DoDataExchange(bool bSaveAndValidate);

    QLineEdit* NameEdit() const { return m_pName; }
    QLineEdit* UserEdit() const { return m_pUser; }
    QLineEdit* PasswordEdit() const { return m_pPassword; }
    QPushButton* OkButton() const { return m_pOk; }
    QPushButton* CancelButton() const { return m_pCancel; }

public slots:
    // Closes with OK only when every length check passes.
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* m_pName;
    QLineEdit* m_pUser;
    QLineEdit* m_pPassword;
    QPushButton* m_pOk;
    QPushButton* m_pCancel;
    MessageShower m_ShowMessage = ShowMessageBox;
    bool m_bInitialised = false;
};
