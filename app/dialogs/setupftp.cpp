/*
 * Asks for the address, login and certificate or key file of a calendar on a server, and checks
 * them before OK closes the dialog. Typed text becomes a full address in StoredName(), whose
 * scheme decides what the trust field means. OK and the test share one detour: an address that
 * still needs discovery is searched on a worker thread, and OnDiscovered() puts the address found
 * into the field and calls accept() or TestConnection() again. m_bTesting marks a running worker,
 * and m_bTrustTyped keeps a value the user chose from being replaced by a looked-up one.
 */
#include "app/dialogs/setupftp.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include <cstring>
#include <iterator>

#include "stores/caldavdiscovery.h"
#include "stores/calendaraddress.h"
#include "stores/connectiontest.h"
#include "stores/httpclient.h"
#include "stores/sftpclient.h"

namespace {

// The kinds in the order of the list, with the scheme each stands for.
struct SKind {
    const char* pLabel;
    const char* pScheme;
    const char* pExample;
};
// The position in this table is both the index in the kind list and the iKind of kSchemes, so they
// must change together. kFtpKind points into it too.
constexpr SKind kKinds[] = {
    {"FTP", "ftp://", "ftp://server/pfad/datei.ics"},
    {"FTPS", "ftps://", "ftps://server/pfad/datei.ics"},
    {"SFTP", "sftp://", "sftp://server/pfad/datei.ics"},
    {"HTTPS-Datei", "https://", "https://server/pfad/datei.ics"},
    {"CalDAV", "caldav+https://", "caldav+https://server/pfad/kalender/"},
};
constexpr int kFtpKind = 0;

using EProof = CSetupFTP::EServerProof;

// Every scheme an address may start with: its kind, and what its server
// needs besides the password.
struct SScheme {
    const char* pScheme;
    int iKind;
    EProof eProof;
};
constexpr SScheme kSchemes[] = {
    {"ftp://", 0, EProof::None},
    {"ftps://", 1, EProof::Certificate},
    {"sftp://", 2, EProof::KeyFile},
    {"https://", 3, EProof::Certificate},
    {"webcal://", 3, EProof::Certificate},
    {"http://", 3, EProof::None},
    {"caldav+https://", 4, EProof::Certificate},
    {"caldav+http://", 4, EProof::None},
};

const SScheme* SchemeOf(const QString& text)
{
    for (const SScheme& scheme : kSchemes)
        if (text.startsWith(QLatin1String(scheme.pScheme), Qt::CaseInsensitive))
            return &scheme;
    return nullptr;
}

// Where the field's value for a name is kept: section and server.
std::string ServerKey(const std::string& name)
{
    const EProof proof = CSetupFTP::ProofOf(name);
    CCalendarAddress parsed;
    ParseCalendarAddress(name, parsed, true);
    // An empty key means there is nothing to look up: either the scheme needs no proof, or the
    // parser found no host in the name.
    if (proof == EProof::None || parsed.csHost.empty())
        return {};
    return std::string(CSetupFTP::ProofSection(proof)) + "/" + TrustKey(parsed.HostPort());
}

bool AskWarningYesNo(QWidget* parent, const QString& question)
{
    // Enter must not send a password in clear.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Merilo"), question, QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> ChooseFile(QWidget* parent, EProof proof)
{
    const bool bKey = proof == EProof::KeyFile;
    const QString path = QFileDialog::getOpenFileName(
        parent, bKey ? QStringLiteral("Schlüsseldatei wählen") : QStringLiteral("Zertifikatsdatei wählen"),
        bKey ? QDir::home().filePath(QStringLiteral(".ssh")) : QDir::homePath(),
        bKey ? QStringLiteral("Alle Dateien (*)") : QStringLiteral("Zertifikate (*.pem *.crt);;Alle Dateien (*)"));
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

bool AskTrustCertificate(QWidget* parent, const QString& host, const QString& key)
{
    const QString text =
        QStringLiteral("Der Server %1 zeigt ein Zertifikat, dem weder das System noch Merilo vertraut (etwa ein "
                       "selbst ausgestelltes).\n\nFingerabdruck seines Schlüssels:\n%2\n\nNur vertrauen, wenn dies "
                       "der Fingerabdruck des eigenen Servers ist (beim Betreiber oder auf dem Server nachsehen); "
                       "Merilo prüft ihn dann bei jeder Verbindung.\n\nDiesem Zertifikat vertrauen?")
            .arg(host, key);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Merilo"), text, QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("certificateQuestion"));
    QPushButton* trust = box.addButton(QStringLiteral("Diesem Zertifikat vertrauen"), QMessageBox::AcceptRole);
    trust->setObjectName(QStringLiteral("trustCertificateButton"));
    QPushButton* no = box.addButton(QStringLiteral("Nicht vertrauen"), QMessageBox::RejectRole);
    // Enter must not trust a key nobody looked at.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == trust;
}

QString CalendarLabel(const SCalDavCalendar& calendar)
{
    QString name = QString::fromStdString(calendar.csDisplayName);
    if (name.isEmpty())
        name = QString::fromStdString(calendar.csName).section(QLatin1Char('/'), -2, -2);
    return name + QStringLiteral("  (") + QString::fromStdString(calendar.csName) + QLatin1Char(')');
}

std::optional<std::size_t> PickCalendar(QWidget* parent, const std::vector<SCalDavCalendar>& calendars)
{
    QStringList items;
    for (const SCalDavCalendar& calendar : calendars)
        items << CalendarLabel(calendar);
    bool bOk = false;
    const QString item = QInputDialog::getItem(parent, QStringLiteral("Kalender wählen"),
                                               QStringLiteral("Das Konto hat mehrere Kalender. Welcher soll "
                                                              "verwendet werden?"),
                                               items, 0, false, &bOk);
    // getItem returns the text and not the index, so the position is found again by the label. The
    // labels contain the address, which keeps calendars with the same display name apart.
    if (!bOk || !items.contains(item))
        return std::nullopt;
    return static_cast<std::size_t>(items.indexOf(item));
}

} // namespace

CSetupFTP::CSetupFTP(QWidget* parent)
    : QDialog(parent), m_Ask(AskWarningYesNo), m_AskCertificate(AskTrustCertificate), m_PickCalendar(PickCalendar)
{
    setWindowTitle(QStringLiteral("FTP-Kalender wählen"));
    setObjectName(QStringLiteral("SetupFTP"));

    m_pOk = new QPushButton(QStringLiteral("OK"), this);
    m_pOk->setObjectName(QStringLiteral("okButton"));
    m_pOk->setDefault(true);
    m_pCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    m_pCancel->setObjectName(QStringLiteral("cancelButton"));

    m_pKind = new QComboBox(this);
    m_pKind->setObjectName(QStringLiteral("kindBox"));
    for (const SKind& kind : kKinds)
        m_pKind->addItem(QString::fromUtf8(kind.pLabel));
    m_pName = new QLineEdit(this);
    m_pName->setObjectName(QStringLiteral("nameEdit"));
    m_pUser = new QLineEdit(this);
    m_pUser->setObjectName(QStringLiteral("userEdit"));
    m_pPassword = new QLineEdit(this);
    m_pPassword->setObjectName(QStringLiteral("passwordEdit"));
    m_pPassword->setEchoMode(QLineEdit::Password);
    m_pTrust = new QLineEdit(this);
    m_pTrust->setObjectName(QStringLiteral("trustEdit"));
    // Each limit is a child of its edit, which deletes it. From here on the program has to set
    // these fields through CTypedLengthLimit::SetText.
    for (QLineEdit* edit : {m_pName, m_pUser, m_pPassword, m_pTrust})
        new CTypedLengthLimit(edit);
    m_pTrustFile = new QPushButton(QStringLiteral("Datei…"), this);
    m_pTrustFile->setObjectName(QStringLiteral("trustFileButton"));
    m_pTest = new QPushButton(QStringLiteral("Verbindung testen"), this);
    m_pTest->setObjectName(QStringLiteral("testButton"));
    m_pResult = MakeTestResultLabel(this);
    // Room for a usual result without the dialog jumping.
    m_pResult->setMinimumHeight(3 * m_pResult->fontMetrics().lineSpacing());
    m_pResult->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* kindLabel = new QLabel(QStringLiteral("&Art:"), this);
    kindLabel->setBuddy(m_pKind);
    auto* nameLabel = new QLabel(QStringLiteral("Kalendername:"), this);
    nameLabel->setBuddy(m_pName);
    const QString addresses =
        QStringLiteral("Adresse eines Kalenders auf einem FTP-, FTPS-, SFTP-, HTTPS- oder CalDAV-Server. Bei "
                       "https://server/ oder nur dem Servernamen sucht Merilo die CalDAV-Kalender des Kontos.");
    auto* hint = new QLabel(addresses, this);
    hint->setObjectName(QStringLiteral("addressHint"));
    hint->setWordWrap(true);
    m_pName->setToolTip(addresses);
    m_pKind->setToolTip(QStringLiteral("Die Art des Servers; eine getippte Adresse mit ftp://, ftps://, sftp://, "
                                       "https:// oder caldav+https:// wählt sie selbst."));
    auto* userLabel = new QLabel(QStringLiteral("Benutzername:"), this);
    userLabel->setBuddy(m_pUser);
    auto* passwordLabel = new QLabel(QStringLiteral("Passwort:"), this);
    passwordLabel->setBuddy(m_pPassword);
    m_pTrustLabel = new QLabel(QStringLiteral("Zertifikat:"), this);
    m_pTrustLabel->setObjectName(QStringLiteral("trustLabel"));
    m_pTrustLabel->setBuddy(m_pTrust);

    auto* fields = new QGridLayout;
    fields->addWidget(kindLabel, 0, 0, 1, 2);
    fields->addWidget(m_pKind, 1, 0);
    fields->addWidget(nameLabel, 2, 0, 1, 2);
    fields->addWidget(m_pName, 3, 0, 1, 2);
    fields->addWidget(hint, 4, 0, 1, 2);
    fields->addWidget(userLabel, 5, 0);
    fields->addWidget(passwordLabel, 5, 1);
    fields->addWidget(m_pUser, 6, 0);
    fields->addWidget(m_pPassword, 6, 1);
    fields->addWidget(m_pTrustLabel, 7, 0, 1, 2);
    auto* trustRow = new QHBoxLayout;
    trustRow->addWidget(m_pTrust, 1);
    trustRow->addWidget(m_pTrustFile);
    fields->addLayout(trustRow, 8, 0, 1, 2);
    fields->setRowMinimumHeight(9, 12);
    auto* testRow = new QHBoxLayout;
    testRow->addWidget(m_pTest);
    testRow->addStretch(1);
    fields->addLayout(testRow, 10, 0, 1, 2);
    fields->addWidget(m_pResult, 11, 0, 1, 2);
    fields->setRowStretch(12, 1);

    auto* buttons = new QVBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_pCancel);
    buttons->addWidget(m_pOk);

    auto* top = new QHBoxLayout(this);
    top->addLayout(fields, 1);
    top->addLayout(buttons);

    QWidget* const tabOrder[] = {m_pOk,       m_pCancel, m_pKind,      m_pName, m_pUser,
                                 m_pPassword, m_pTrust,  m_pTrustFile, m_pTest};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);

    connect(m_pOk, &QPushButton::clicked, this, &CSetupFTP::accept);
    connect(m_pCancel, &QPushButton::clicked, this, &CSetupFTP::reject);
    // activated and textEdited report only what the user does, not setCurrentIndex or setText. So
    // the two handlers can set each other's control without calling each other, and code that sets
    // a field must do the handler's work itself.
    connect(m_pKind, &QComboBox::activated, this, &CSetupFTP::OnKindChosen);
    connect(m_pName, &QLineEdit::textEdited, this, &CSetupFTP::OnNameEdited);
    connect(m_pTrust, &QLineEdit::textEdited, this, [this] { m_bTrustTyped = true; });
    connect(m_pTrustFile, &QPushButton::clicked, this, &CSetupFTP::ChooseTrustFile);
    connect(m_pTest, &QPushButton::clicked, this, &CSetupFTP::TestConnection);

    UpdateForKind();
    resize(sizeHint().expandedTo(QSize(600, 0)));
}

CSetupFTP::~CSetupFTP()
{
    // A test still running reports to nobody; the cursor must not stay busy.
    if (m_bTesting)
        QApplication::restoreOverrideCursor();
}

CSetupFTP::EServerProof CSetupFTP::ProofOf(const std::string& name)
{
    // A name without a scheme gives None, whatever the kind list shows; code that means the
    // field's text passes StoredName(), so that the kind counts.
    const SScheme* scheme = SchemeOf(QString::fromStdString(name));
    return scheme != nullptr ? scheme->eProof : EProof::None;
}

const char* CSetupFTP::ProofSection(EServerProof proof)
{
    return proof == EProof::KeyFile ? kSshKeysSection : kTrustedCertificatesSection;
}

std::string CSetupFTP::StoredName() const
{
    const QString text = m_pName->text().trimmed();
    if (text.isEmpty() || SchemeOf(text) != nullptr || text.contains(QStringLiteral("://")))
        return text.toStdString();
    return kKinds[m_pKind->currentIndex()].pScheme + text.toStdString();
}

bool CSetupFTP::DoDataExchange(bool bSaveAndValidate)
{
    CDataExchange dx(this, bSaveAndValidate, m_ShowMessage);
    // The order decides which field is reported first when several are too long. When saving, the
    // members get the raw text; accept() then replaces the name by the full address and trims the
    // trust value.
    dx.Text(m_pName, m_csName);
    dx.Text(m_pUser, m_csUser);
    dx.Text(m_pPassword, m_csPassword);
    dx.Text(m_pTrust, m_csTrust);
    if (!bSaveAndValidate) {
        if (const SScheme* scheme = SchemeOf(QString::fromStdString(m_csName)))
            m_pKind->setCurrentIndex(scheme->iKind);
        UpdateForKind();
    }
    return !dx.Failed();
}

void CSetupFTP::showEvent(QShowEvent* event)
{
    // The members are filled between construction and opening.
    if (!m_bInitialised) {
        m_bInitialised = true;
        DoDataExchange(false);
        m_csConfirmedName = m_bUnencryptedConfirmed ? m_csName : std::string();
        // The trust value loaded above belongs to this server; noting it keeps RefreshTrust() from
        // replacing it until the address names another server.
        m_csTrustServer = ServerKey(m_csName);
        m_pOk->setFocus(Qt::OtherFocusReason);
    }
    QDialog::showEvent(event);
}

void CSetupFTP::OnKindChosen(int index)
{
    // A scheme typed into the address follows the kind.
    const QString text = m_pName->text().trimmed();
    if (const SScheme* scheme = SchemeOf(text); scheme != nullptr && scheme->iKind != index)
        CTypedLengthLimit::SetText(m_pName, QLatin1String(kKinds[index].pScheme) +
                                                text.mid(static_cast<int>(std::strlen(scheme->pScheme))));
    UpdateForKind();
    RefreshTrust();
}

void CSetupFTP::OnNameEdited(const QString& text)
{
    // A scheme typed into the address chooses the kind.
    if (const SScheme* scheme = SchemeOf(text.trimmed()))
        m_pKind->setCurrentIndex(scheme->iKind);
    UpdateForKind();
    RefreshTrust();
}

void CSetupFTP::UpdateForKind()
{
    const int kind = m_pKind->currentIndex() >= 0 ? m_pKind->currentIndex() : kFtpKind;
    m_pName->setPlaceholderText(QString::fromUtf8(kKinds[kind].pExample));
    // Without an address yet, the kind's own scheme tells.
    const std::string name = m_pName->text().trimmed().isEmpty() ? kKinds[kind].pScheme : StoredName();
    const EProof proof = ProofOf(name);
    const bool bKey = proof == EProof::KeyFile;
    m_pTrust->setEnabled(proof != EProof::None);
    m_pTrustFile->setEnabled(proof != EProof::None);
    m_pTrustLabel->setText(bKey ? QStringLiteral("Schlüsseldatei:") : QStringLiteral("Zertifikat:"));
    m_pTrust->setPlaceholderText(bKey ? QStringLiteral("leer: ~/.ssh/id_ed25519, id_ecdsa oder id_rsa")
                                      : QStringLiteral("sha256//… oder Zertifikatsdatei; leer: die des Systems"));
}

void CSetupFTP::RefreshTrust()
{
    if (m_bTrustTyped || !m_LookUpTrust)
        return;
    const std::string name = StoredName();
    const std::string server = ServerKey(name);
    if (server.empty() || server == m_csTrustServer)
        return;
    m_csTrustServer = server;
    CTypedLengthLimit::SetText(m_pTrust, QString::fromStdString(m_LookUpTrust(name)));
}

void CSetupFTP::ChooseTrustFile()
{
    const std::optional<QString> path = m_ChooseFile ? m_ChooseFile(this) : ChooseFile(this, ProofOf(StoredName()));
    if (path) {
        CTypedLengthLimit::SetText(m_pTrust, *path);
        // textEdited does not fire for a text set by the program, so the choice is marked here;
        // otherwise the next change of server could replace the path.
        m_bTrustTyped = true;
    }
}

bool CSetupFTP::ConfirmUnencrypted(const std::string& name)
{
    // The consent holds for exactly one address. Testing and then pressing OK asks once, but
    // another unencrypted address is asked about again, even if it differs by one character.
    if (!NeedsUnencryptedConfirmation(name) || name == m_csConfirmedName)
        return true;
    const QString hint = CalendarNameKind(name) == ECalendarKind::Ftp
                             ? QStringLiteral(" Bietet der Server verschlüsselte Verbindungen an, ist ftps:// "
                                              "die bessere Wahl (\"Verbindung testen\" zeigt, ob er es tut).")
                             : QString();
    // Both texts go into one arg() call, which fills the places in a single pass; a "%2" inside
    // the address is therefore not taken for the hint's place.
    const QString question =
        QStringLiteral("Die Adresse %1 ist unverschlüsselt: Benutzername, Passwort und Kalender gehen im Klartext "
                       "über das Netz und können unterwegs mitgelesen oder verändert werden.%2\n\nTrotzdem verwenden?")
            .arg(QString::fromStdString(CalendarDisplayName(name)), hint);
    if (!m_Ask || !m_Ask(this, question))
        return false;
    m_csConfirmedName = name;
    return true;
}

void CSetupFTP::Refuse(const QString& text, QLineEdit* focus)
{
    if (m_ShowMessage)
        m_ShowMessage(this, text);
    focus->setFocus(Qt::OtherFocusReason);
}

void CSetupFTP::accept()
{
    // Ahead of the exchange, so that the trust value read into the member belongs to the server
    // now in the field.
    RefreshTrust();
    if (!DoDataExchange(true))
        return;
    const QString typed = m_pName->text().trimmed();
    m_csName = StoredName();
    m_csTrust = QString::fromStdString(m_csTrust).trimmed().toStdString();
    // An empty address closes the dialog as accepted without any of the checks below; the caller
    // recognises it by the empty name.
    if (m_csName.empty()) {
        QDialog::accept();
        return;
    }
    // OK does not close the dialog here: OnDiscovered() fills in the address and calls accept() a
    // second time. While a test or search is running, OK does nothing for such an address, since
    // m_bTesting stands for one awaited result.
    if (NeedsDiscovery()) {
        if (!m_bTesting)
            StartDiscovery(EAfterDiscovery::Accept);
        return;
    }
    // A local file would be read as a server name; it has a button of its own.
    if (SchemeOf(typed) == nullptr &&
        (typed.startsWith(QLatin1Char('/')) || typed.startsWith(QLatin1Char('~')) || typed.startsWith(QLatin1Char('.'))))
        return Refuse(QStringLiteral("Der Kalendername wird nicht angenommen: hier steht eine Server-Adresse wie "
                                     "server/pfad/datei.ics (oder mit ftp://, https://, caldav+https:// davor); eine "
                                     "lokale Datei kommt über \"hinzufügen\" in die Liste."),
                      m_pName);
    if (!ConfirmUnencrypted(m_csName)) {
        m_pName->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Reaching this line means that an unencrypted address has been confirmed, so needing the
    // confirmation and having it are the same here.
    m_bUnencryptedConfirmed = NeedsUnencryptedConfirmation(m_csName);
    // A password typed into the address would be stored and shown in clear;
    // an address without a file would be read as some other file.
    if (const std::string reason = CheckCalendarName(m_csName, m_bUnencryptedConfirmed); !reason.empty())
        return Refuse(QString::fromStdString("Der Kalendername wird nicht angenommen: " + reason + "."), m_pName);
    switch (ProofOf(m_csName)) {
    case EProof::None:
        m_csTrust.clear();
        break;
    case EProof::Certificate:
        if (const std::string reason = m_csTrust.empty() ? std::string() : CheckTrustValue(m_csTrust);
            !reason.empty())
            return Refuse(QString::fromStdString("Das Zertifikat wird nicht angenommen: " + reason + "."), m_pTrust);
        break;
    case EProof::KeyFile:
        if (const std::string reason = m_csTrust.empty() ? std::string() : CheckKeyFile(m_csTrust); !reason.empty())
            return Refuse(QString::fromStdString("Die Schlüsseldatei wird nicht angenommen: " + reason + "."),
                          m_pTrust);
        break;
    }
    QDialog::accept();
}

void CSetupFTP::TestConnection()
{
    if (m_bTesting)
        return;
    RefreshTrust();
    if (NeedsDiscovery())
        return StartDiscovery(EAfterDiscovery::Test);
    // Filled from the fields and not from the members, so that a test followed by "Abbrechen"
    // leaves the name, login and trust members as they were.
    SRemoteCalendarTest test;
    test.csName = StoredName();
    if (test.csName.empty()) {
        m_pResult->setText(QStringLiteral("Kein Kalendername angegeben."));
        return;
    }
    if (!ConfirmUnencrypted(test.csName)) {
        m_pResult->setText(QStringLiteral("Nicht getestet: die unverschlüsselte Adresse wurde nicht bestätigt."));
        return;
    }
    test.bUnencryptedConfirmed = NeedsUnencryptedConfirmation(test.csName);
    test.csUser = m_pUser->text().toStdString();
    test.csPassword = m_pPassword->text().toStdString();
    const std::string value = m_pTrust->text().trimmed().toStdString();
    if (ProofOf(test.csName) == EProof::Certificate)
        test.csTrust = value;
    else if (ProofOf(test.csName) == EProof::KeyFile)
        test.csKeyFile = value;
    test.iTransferDeadlineSeconds = m_iDeadlineSeconds;
    test.iTransferStallSeconds = m_iStallSeconds;
    test.iMaxCalendarSizeMB = m_iMaxCalendarSizeMB;

    // The transfer may take up to the deadline; the dialog stays usable and
    // may even be closed meanwhile, the result then goes nowhere.
    m_bTesting = true;
    m_pTest->setEnabled(false);
    m_pResult->setText(QStringLiteral("Verbindung wird getestet..."));
    QApplication::setOverrideCursor(Qt::BusyCursor);
    QPointer<CSetupFTP> self(this);
    QThreadPool::globalInstance()->start([test = std::move(test), self]() {
        const SRemoteCalendarTestResult result = TestRemoteCalendar(test);
        // Posted to the application object and not to the dialog, which may be gone by then. The
        // inner function runs in the GUI thread, where `self` is null after the dialog's end and
        // the result is dropped.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result] {
                if (self)
                    self->OnTestFinished(result);
            },
            Qt::QueuedConnection);
    });
}

void CSetupFTP::OnTestFinished(const SRemoteCalendarTestResult& result)
{
    m_bTesting = false;
    QApplication::restoreOverrideCursor();
    m_pTest->setEnabled(true);
    m_pResult->setText(QString::fromStdString(result.csLine));
    FitResult();
}

void CSetupFTP::FitResult()
{
    // A long reason (a certificate's key) must be readable whole; the
    // layout learns the label's new height only when activated.
    layout()->activate();
    const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width()) : sizeHint().height();
    if (needed > height())
        resize(width(), needed);
}

bool CSetupFTP::NeedsDiscovery() const
{
    const QString typed = m_pName->text().trimmed();
    // An address that discovery found to be a plain file is exempt. Otherwise accept() or
    // TestConnection(), called again from OnDiscovered(), could start the same search over and
    // over. Any other text in the field is judged anew.
    return typed != m_DiscoveredFile && WantsCalDavDiscovery(typed.toStdString());
}

void CSetupFTP::SetBusy(bool bBusy, const QString& line)
{
    // Override cursors are stacked, so one is pushed or popped only when the state changes; a
    // second call with true changes only the line shown.
    if (bBusy != m_bTesting) {
        if (bBusy)
            QApplication::setOverrideCursor(Qt::BusyCursor);
        else
            QApplication::restoreOverrideCursor();
    }
    m_bTesting = bBusy;
    m_pTest->setEnabled(!bBusy);
    m_pResult->setText(line);
}

void CSetupFTP::StartDiscovery(EAfterDiscovery after)
{
    SCalDavDiscoveryRequest request;
    request.csAddress = m_pName->text().trimmed().toStdString();
    request.csUser = m_pUser->text().toStdString();
    request.csPassword = m_pPassword->text().toStdString();
    request.csTrust = m_pTrust->text().trimmed().toStdString();
    // A bare server name shows under another kind, whose field is not the
    // certificate's: what the profile trusts for the server counts.
    if (request.csTrust.empty() && !m_bTrustTyped && m_LookUpTrust)
        request.csTrust = m_LookUpTrust("caldav+https://" + CalDavDiscoveryHost(request.csAddress) + "/k/");
    // Checked before SetBusy(), so a refusal leaves the button and the cursor as they were.
    if (!request.csTrust.empty())
        if (const std::string reason = CheckTrustValue(request.csTrust); !reason.empty())
            return Refuse(QString::fromStdString("Das Zertifikat wird nicht angenommen: " + reason + "."), m_pTrust);
    request.lDeadlineSeconds = m_iDeadlineSeconds;
    request.lStallSeconds = m_iStallSeconds;
    SetBusy(true, QStringLiteral("Kalender werden auf dem Server gesucht..."));
    QPointer<CSetupFTP> self(this);
    QThreadPool::globalInstance()->start([request = std::move(request), self, after]() {
        const SCalDavDiscovery result = DiscoverCalDav(request);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result, after] {
                if (self)
                    self->OnDiscovered(result, after);
            },
            Qt::QueuedConnection);
    });
}

void CSetupFTP::OnDiscovered(const SCalDavDiscovery& result, EAfterDiscovery after)
{
    // Must come first: with m_bTesting still set, TestConnection() would return at once and
    // accept() would not start another search.
    SetBusy(false, QString());
    // Goes back to the start of the button that asked, so the address found passes the same checks
    // as a typed one.
    auto Continue = [&] {
        if (after == EAfterDiscovery::Test)
            TestConnection();
        else
            accept();
    };
    // SetText does not emit textEdited, so the handler is called by hand; the kind and the trust
    // value then follow the address found.
    auto Take = [&](const std::string& name) {
        CTypedLengthLimit::SetText(m_pName, QString::fromStdString(name));
        OnNameEdited(m_pName->text());
    };
    switch (result.eResult) {
    case ECalDavDiscovery::Untrusted:
        // A yes repeats the whole search with the key shown as the trust value; a no, or having no
        // question set, ends it with the address unchanged.
        if (!m_AskCertificate || !m_AskCertificate(this, QString::fromStdString(HostWithoutPort(result.csHost)),
                                                   QString::fromStdString(result.csKey))) {
            m_pResult->setText(QStringLiteral("Dem Zertifikat wird nicht vertraut: ") +
                               QString::fromStdString(result.csLine) + QLatin1Char('.'));
            FitResult();
            return;
        }
        // Kept as the pin of the server, as a key typed into the field is.
        CTypedLengthLimit::SetText(m_pTrust, QString::fromStdString(result.csKey));
        // Set before the search is repeated: without it, Take() could let RefreshTrust() replace
        // the key by the looked-up value.
        m_bTrustTyped = true;
        return StartDiscovery(after);
    case ECalDavDiscovery::Failed:
        m_pResult->setText(QString::fromStdString("Verbindung fehlgeschlagen: " + result.csLine + "."));
        FitResult();
        // A failed test shows its reason only in the result line; a failed OK also brings the
        // message and moves the focus, since the user expected the dialog to close.
        if (after == EAfterDiscovery::Accept)
            Refuse(QString::fromStdString("Der Kalendername wird nicht angenommen: " + result.csLine + "."), m_pName);
        return;
    case ECalDavDiscovery::IcsFile:
        Take(result.csName);
        // Read back from the field after Take(), in the trimmed form that NeedsDiscovery()
        // compares with.
        m_DiscoveredFile = m_pName->text().trimmed();
        return Continue();
    case ECalDavDiscovery::Calendars:
        break;
    }
    // A single calendar is taken without a question. With several, the index from the picker is
    // checked against the list before use, and cancelling leaves the address as typed.
    std::size_t chosen = 0;
    if (result.calendars.size() > 1) {
        const std::optional<std::size_t> picked = m_PickCalendar ? m_PickCalendar(this, result.calendars) : std::nullopt;
        if (!picked || *picked >= result.calendars.size()) {
            m_pResult->setText(QStringLiteral("Kein Kalender gewählt."));
            return;
        }
        chosen = *picked;
    }
    Take(result.calendars[chosen].csName);
    // Written before Continue(), which replaces it when a test starts; after OK it stays visible
    // if a later check refuses the address.
    m_pResult->setText(QStringLiteral("Kalender gefunden: ") + CalendarLabel(result.calendars[chosen]));
    FitResult();
    Continue();
}
