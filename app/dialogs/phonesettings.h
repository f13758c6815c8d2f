#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "phone/gammuconfig.h"

class CGammuApi;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// What "Verbindung testen" shows: connects with `settings` written into a
// copy of the file at `configPath` (other keys and sections as there).
QString TestGammuSettings(CGammuApi& gammu, const std::string& configPath, const SGammuSettings& settings);
// Empty (automatic) or a model Gammu knows; false with the German reason.
bool CheckGammuModel(const std::string& model, std::string& csError);
// What OK stores: the model must be one Gammu knows (or empty for
// automatic); false with the German reason, writing nothing, when it is not
// or the file cannot be written.
bool StoreGammuSettings(const std::string& configPath, const SGammuSettings& settings, std::string& csError);
// Tool tips of the three fields, shared with the first-run assistant.
QString ConnectionToolTip();
QString DeviceToolTip();
QString ModelToolTip();

// "Telefoneinstellungen": connection, device and model in the file Gammu
// reads (the user's ~/.gammurc or the file --gammurc names); other sections
// and keys of the file stay. "Verbindung testen" tries the values shown,
// before they are saved.
class CPhoneSettings : public QDialog {
    Q_OBJECT
public:
    // `devices` are offered in the device list (FindPhoneDevices()).
    CPhoneSettings(const std::string& configPath, CGammuApi& gammu, std::vector<std::string> devices,
                   QWidget* parent = nullptr);

    const std::string& ConfigPath() const { return m_ConfigPath; }
    SGammuSettings Values() const;

    QComboBox* ConnectionBox() const { return m_pConnection; }
    QComboBox* DeviceBox() const { return m_pDevice; }
    QLineEdit* ModelEdit() const { return m_pModel; }
    QPushButton* TestButton() const { return m_pTest; }
    QLabel* ResultLabel() const { return m_pResult; }
    QPushButton* OkButton() const { return m_pOk; }
    QPushButton* CancelButton() const { return m_pCancel; }

public slots:
    // Writes the file; stays open with the reason when that fails.
    void accept() override;
    // Connects with the values shown and says what answered.
    void TestConnection();

private:
    // The dialog grows when a result needs more lines; the fields keep their height.
    void ShowResult(const QString& text);

    std::string m_ConfigPath;
    CGammuApi* m_pGammu;
    QComboBox* m_pConnection;
    QComboBox* m_pDevice;
    QLineEdit* m_pModel;
    QPushButton* m_pTest;
    QLabel* m_pResult;
    QPushButton* m_pOk;
    QPushButton* m_pCancel;
};
