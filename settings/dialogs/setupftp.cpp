/*
 * Asks for the address, user name and password of a server calendar. The caller fills the public
 * members before the first show, which copies them into the fields; OK copies the fields back and
 * checks the address before the dialog closes as accepted. A refused address gives a German
 * message and leaves the dialog open with the text still there. Nothing is stored here: the caller
 * takes the result from the members.
 */
#include "settings/dialogs/setupftp.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "calendar/calendarname.h"

CSetupFTP::CSetupFTP(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("FTP-Kalender wählen"));
    setObjectName(QStringLiteral("SetupFTP"));

    m_pOk = new QPushButton(QStringLiteral("OK"), this);
    m_pOk->setObjectName(QStringLiteral("okButton"));
    m_pOk->setDefault(true);
    m_pCancel = new QPushButton(QStringLiteral("Abbrechen"), this);
    m_pCancel->setObjectName(QStringLiteral("cancelButton"));

    m_pName = new QLineEdit(this);
    m_pName->setObjectName(QStringLiteral("nameEdit"));
    m_pName->setPlaceholderText(QStringLiteral("ftps://…/datei.ics, sftp://…/datei.ics, ftp://…, https://…/datei.ics, "
                                               "webcal://…, caldav+https://…/kalender/"));
    m_pUser = new QLineEdit(this);
    m_pUser->setObjectName(QStringLiteral("userEdit"));
    m_pPassword = new QLineEdit(this);
    m_pPassword->setObjectName(QStringLiteral("passwordEdit"));
    m_pPassword->setEchoMode(QLineEdit::Password);
    for (QLineEdit* edit : {m_pName, m_pUser, m_pPassword})
        new CTypedLengthLimit(edit);

    auto* nameLabel = new QLabel(QStringLiteral("Kalendername:"), this);
    // The label texts hold no "&", so the buddies add no shortcut keys; they tie each label to its
    // field for screen readers.
    nameLabel->setBuddy(m_pName);
    auto* userLabel = new QLabel(QStringLiteral("Benutzername:"), this);
    userLabel->setBuddy(m_pUser);
    auto* passwordLabel = new QLabel(QStringLiteral("Passwort:"), this);
    passwordLabel->setBuddy(m_pPassword);

    auto* fields = new QGridLayout;
    fields->addWidget(nameLabel, 0, 0, 1, 2);
    fields->addWidget(m_pName, 1, 0, 1, 2);
    // Row 2 stays empty as a gap between the address, which spans both columns, and the login
    // fields side by side below it. Row 5 is empty too and takes up spare height, so the fields
    // stay together at the top.
    fields->setRowMinimumHeight(2, 12);
    fields->addWidget(userLabel, 3, 0);
    fields->addWidget(passwordLabel, 3, 1);
    fields->addWidget(m_pUser, 4, 0);
    fields->addWidget(m_pPassword, 4, 1);
    fields->setRowStretch(5, 1);

    auto* buttons = new QVBoxLayout;
    // The stretch comes first and so pushes both buttons to the bottom.
    buttons->addStretch(1);
    buttons->addWidget(m_pCancel);
    buttons->addWidget(m_pOk);

    auto* top = new QHBoxLayout(this);
    top->addLayout(fields, 1);
    top->addLayout(buttons);

    // Each call places its second widget right after its first, so the calls must run as a chain:
    // OK, Abbrechen, address, user, password.
    QWidget::setTabOrder(m_pOk, m_pCancel);
    QWidget::setTabOrder(m_pCancel, m_pName);
    QWidget::setTabOrder(m_pName, m_pUser);
    QWidget::setTabOrder(m_pUser, m_pPassword);

    // Goes to this class's accept, which can refuse to close.
    connect(m_pOk, &QPushButton::clicked, this, &CSetupFTP::accept);
    connect(m_pCancel, &QPushButton::clicked, this, &CSetupFTP::reject);

    // At least 480 pixels wide; the 0 leaves the height to the layout.
    resize(sizeHint().expandedTo(QSize(480, 0)));
}

// False copies the members into the fields, true the fields into the members. The result is false
// when a field could not be taken over.
bool CSetupFTP::DoDataExchange(bool bSaveAndValidate)
{
    CDataExchange dx(this, bSaveAndValidate, m_ShowMessage);
    dx.Text(m_pName, m_csName);
    dx.Text(m_pUser, m_csUser);
    dx.Text(m_pPassword, m_csPassword);
    return !dx.Failed();
}

void CSetupFTP::showEvent(QShowEvent* event)
{
    // The members are filled between construction and opening.
    if (!m_bInitialised) {
        // Set once, so hiding and showing the dialog again keeps what the user typed instead of
        // copying the members over it.
        m_bInitialised = true;
        DoDataExchange(false);
        m_pOk->setFocus(Qt::OtherFocusReason);
    }
    QDialog::showEvent(event);
}

void CSetupFTP::accept()
{
    // From here on the members hold the typed texts, even if a check below refuses them, so a
    // caller should use them after an accepted result and not after a cancel. An empty address
    // passes both checks and closes the dialog; what it means is up to the caller.
    if (!DoDataExchange(true))
        return;
    // A password typed into the address would be stored and shown in clear;
    // an address without a file would be read as some other file.
    // A name that is no server address would later be read as a local file
    // of that name; add-ftp and add-remote refuse it as well.
    if (!m_csName.empty() && !IsRemoteCalendarName(m_csName)) {
        m_ShowMessage(this, QStringLiteral("Der Kalendername wird nicht angenommen: eine Server-Adresse beginnt mit "
                                           "ftp://, ftps://, sftp://, https://, webcal:// oder caldav+https:// "
                                           "(z. B. ftp://rechner/pfad/datei.ics)."));
        m_pName->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (!m_csName.empty() && IsRemoteCalendarName(m_csName)) {
        // The reason is a clause without a full stop, hence the text added around it; an empty one
        // means the address is accepted.
        if (const std::string reason = CheckCalendarName(m_csName); !reason.empty()) {
            m_ShowMessage(this, QString::fromStdString("Der Kalendername wird nicht angenommen: " + reason + "."));
            m_pName->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    QDialog::accept();
}
