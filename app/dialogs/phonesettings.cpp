/*
 * Edits the connection, device and model that Gammu reads from its configuration file, and tries
 * them out before they are stored. The constructor loads the file into the fields; from then on
 * Values() is the way back from the fields, for the test as well as for OK. The test writes the
 * values into a temporary copy, while OK checks the model and then writes the real file. Reasons
 * and results go to the one result line, which may enlarge the dialog.
 */
#include "app/dialogs/phonesettings.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <filesystem>

#include "app/dialogs/dataexchange.h"
#include "phone/gammuapi.h"

namespace {
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}
} // namespace

QString TestGammuSettings(CGammuApi& gammu, const std::string& configPath, const SGammuSettings& settings)
{
    // The values shown, not yet saved, go into a copy of the file.
    QTemporaryDir dir;
    // One string carries whichever text applies: the reason no copy could be made, the reason the
    // write failed, or the answer of the connection test.
    std::string csResult;
    bool bOk = false;
    if (!dir.isValid()) {
        csResult = "Für den Test konnte keine temporäre Datei angelegt werden.";
    } else {
        const std::string copy = (std::filesystem::path(dir.path().toStdString()) / "gammurc").string();
        // With an error code, a missing source file does not throw here. The connection is tried
        // only when the values could be written into the copy, and `dir` removes the copy when it
        // goes out of scope, after the test has returned.
        std::error_code ec;
        std::filesystem::copy_file(configPath, copy, ec);
        if (WriteGammuSettings(copy, settings, csResult))
            bOk = TestPhoneConnection(gammu, copy, csResult);
    }
    return (bOk ? QString() : QStringLiteral("Verbindung fehlgeschlagen: ")) + Q(csResult);
}

bool CheckGammuModel(const std::string& model, std::string& csError)
{
    if (IsKnownGammuModel(model))
        return true;
    csError = "Gammu kennt das Modell \"" + model +
              "\" nicht. Bitte das Feld leer lassen (dann erkennt Gammu das Telefon selbst) oder einen Namen "
              "eintragen, den Gammu kennt, etwa \"at\" oder \"obex\".";
    return false;
}

bool StoreGammuSettings(const std::string& configPath, const SGammuSettings& settings, std::string& csError)
{
    // The model is checked first and && stops there, so an unknown model leaves the file untouched
    // and its reason in csError.
    return CheckGammuModel(settings.model, csError) && WriteGammuSettings(configPath, settings, csError);
}

QString ConnectionToolTip()
{
    return QStringLiteral("Wie das Telefon mit dem Rechner verbunden ist: Kabel (at), Bluetooth (blueat, bluerfat, "
                          "blueobex) oder Infrarot. Im Zweifel \"at\".");
}

QString DeviceToolTip()
{
    return QStringLiteral("Die Gerätedatei des Telefons, etwa /dev/ttyACM0 für ein USB-Kabel oder /dev/rfcomm0 für "
                          "Bluetooth; bei blueat auch die Bluetooth-Adresse des Telefons.");
}

QString ModelToolTip()
{
    return QStringLiteral("Leer lassen: Gammu erkennt das Modell selbst. Nur eintragen, wenn Gammu das Telefon falsch "
                          "erkennt; es gelten nur Namen, die Gammu kennt (etwa at, obex, obexirmc).");
}

CPhoneSettings::CPhoneSettings(const std::string& configPath, CGammuApi& gammu, std::vector<std::string> devices,
                               QWidget* parent)
    : QDialog(parent), m_ConfigPath(configPath), m_pGammu(&gammu)
{
    setWindowTitle(QStringLiteral("Telefoneinstellungen"));
    setObjectName(QStringLiteral("PhoneSettings"));

    SGammuSettings settings;
    std::string csError;
    // A failed read does not stop the construction: the fields show what `settings` holds, and the
    // reason waits in csError until the result label and the layout exist.
    const bool bRead = ReadGammuSettings(m_ConfigPath, settings, csError);

    m_pConnection = new QComboBox(this);
    m_pConnection->setObjectName(QStringLiteral("connectionBox"));
    m_pConnection->setEditable(true);
    for (const std::string& connection : GammuConnections()) {
        m_pConnection->addItem(Q(connection));
        m_pConnection->setItemData(m_pConnection->count() - 1, Q(GammuConnectionDescription(connection)),
                                   Qt::ToolTipRole);
    }
    // Set after the items are added, since the first item added to an empty box becomes the
    // current one. The box is editable, so a value that is not in the list is shown too.
    m_pConnection->setCurrentText(Q(settings.connection.empty() ? "at" : settings.connection));
    m_pConnection->setToolTip(ConnectionToolTip());

    m_pDevice = new QComboBox(this);
    m_pDevice->setObjectName(QStringLiteral("deviceBox"));
    m_pDevice->setEditable(true);
    for (const std::string& device : devices)
        m_pDevice->addItem(Q(device));
    // An empty device thus leaves the field empty instead of showing the first device offered.
    m_pDevice->setCurrentText(Q(settings.device));
    m_pDevice->setToolTip(DeviceToolTip());

    m_pModel = new QLineEdit(Q(settings.model), this);
    m_pModel->setObjectName(QStringLiteral("modelEdit"));
    m_pModel->setPlaceholderText(QStringLiteral("leer: Gammu erkennt das Modell selbst"));
    m_pModel->setToolTip(ModelToolTip());

    m_pTest = new QPushButton(QStringLiteral("Verbindung testen"), this);
    m_pTest->setObjectName(QStringLiteral("testButton"));
    m_pTest->setToolTip(QStringLiteral("Verbindet sich mit den angezeigten Werten, ohne sie zu speichern, und "
                                       "zeigt Hersteller und Modell des Telefons."));
    m_pResult = MakeTestResultLabel(this);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Datei:"), new QLabel(Q(m_ConfigPath), this));
    form->addRow(QStringLiteral("&Verbindung:"), m_pConnection);
    form->addRow(QStringLiteral("&Gerät:"), m_pDevice);
    form->addRow(QStringLiteral("&Modell:"), m_pModel);

    auto* buttons = new QDialogButtonBox(this);
    m_pOk = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    m_pOk->setObjectName(QStringLiteral("okButton"));
    m_pOk->setDefault(true);
    m_pOk->setToolTip(QStringLiteral("Speichert die Werte in der Gammu-Konfiguration."));
    m_pCancel = buttons->addButton(QStringLiteral("Abbrechen"), QDialogButtonBox::RejectRole);
    m_pCancel->setObjectName(QStringLiteral("cancelButton"));

    auto* top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addWidget(m_pTest, 0, Qt::AlignLeft);
    top->addWidget(m_pResult);
    top->addStretch(1);
    top->addWidget(buttons);

    connect(m_pTest, &QPushButton::clicked, this, &CPhoneSettings::TestConnection);
    connect(buttons, &QDialogButtonBox::accepted, this, &CPhoneSettings::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CPhoneSettings::reject);
    resize(sizeHint().expandedTo(QSize(520, 0)));
    if (!bRead)
        ShowResult(Q(csError));
}

SGammuSettings CPhoneSettings::Values() const
{
    SGammuSettings settings;
    // Blanks around a value are cut here, so the test and OK see the same text: " at " becomes
    // "at".
    settings.connection = m_pConnection->currentText().trimmed().toStdString();
    settings.device = m_pDevice->currentText().trimmed().toStdString();
    settings.model = m_pModel->text().trimmed().toStdString();
    return settings;
}

void CPhoneSettings::ShowResult(const QString& text)
{
    m_pResult->setText(text);
    GrowToContents(this);
}

void CPhoneSettings::TestConnection()
{
    // Runs in the calling thread, so the result line changes only once the attempt is over.
    ShowResult(TestGammuSettings(*m_pGammu, m_ConfigPath, Values()));
}

void CPhoneSettings::accept()
{
    std::string csError;
    if (!StoreGammuSettings(m_ConfigPath, Values(), csError)) {
        ShowResult(Q(csError));
        // Storing can fail because of the model or because of the file; asking about the model
        // again tells which. The focus moves only for the model, whose field the user can correct.
        if (!IsKnownGammuModel(Values().model))
            m_pModel->setFocus(Qt::OtherFocusReason);
        return;
    }
    QDialog::accept();
}
