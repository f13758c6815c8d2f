/*
 * Builds a three-page setup wizard for phone connection, calendar and sync direction, and stores
 * the answers when it finishes. The constructor loads the calendar lists, builds the pages and
 * then fills in the phone values; validateCurrentPage and initializePage work as the user moves
 * on. NewCalendar is the shared answer to which calendar was chosen: validation, the master list
 * and accept ask it anew, so a late change on the calendar page reaches them. The choices stay in
 * the widgets, m_Server and m_Trust until accept, where StoreGammuSettings runs first and
 * SaveCalendarSettings second. IsNeeded tells a caller whether the stored settings lack a phone or
 * a source calendar.
 */
#include "app/firstrunassistant.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/dialogs/phonesettings.h"
#include "app/dialogs/setupftp.h"
#include "base/profilestore.h"
#include "base/syncinfo.h"
#include "phone/gammuconfig.h"

namespace {
// Reads the std::string as UTF-8, the encoding toStdString writes, so names survive the way into a
// widget and back.
QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

QLabel* MakeNote(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

QCheckBox* MakeCheckBox(const QString& text, const QString& name, const QString& tip, QWidget* parent)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    box->setToolTip(tip);
    return box;
}
} // namespace

// The address of gammu is kept for later tests, so that object has to outlive the wizard. The file
// chooser and the runner of the server dialog start with the interactive versions.
CFirstRunAssistant::CFirstRunAssistant(IProfileStore& profile, const std::string& gammurc, CGammuApi& gammu,
                                       std::vector<std::string> devices, QWidget* parent)
    : QWizard(parent), m_Profile(profile), m_GammuRC(gammurc), m_pGammu(&gammu), m_ChooseFile(ChooseCalendarFile),
      m_RunFtpDialog([](CSetupFTP& dialog) { return dialog.exec(); })
{
    setWindowTitle(QStringLiteral("Einrichtungsassistent"));
    setObjectName(QStringLiteral("FirstRunAssistant"));
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::NoBackButtonOnStartPage);
    setButtonText(QWizard::BackButton, QStringLiteral("< &Zurück"));
    setButtonText(QWizard::NextButton, QStringLiteral("&Weiter >"));
    setButtonText(QWizard::FinishButton, QStringLiteral("&Fertig stellen"));
    setButtonText(QWizard::CancelButton, QStringLiteral("Abbrechen"));

    // Has to come before the pages are built: MakeCalendarPage lists the loaded sources in a note
    // that is not refreshed later.
    m_Sources.Load(m_Profile, kSourceCalendarSection);
    m_Master.Load(m_Profile, kDestinationCalendarSection);

    setPage(PhonePage, MakePhonePage());
    setPage(CalendarPage, MakeCalendarPage());
    setPage(SyncPage, MakeSyncPage());
    // The device box exists once MakePhonePage has run. A device already in the list is skipped,
    // so a path passed in twice appears once.
    for (const std::string& device : devices)
        if (m_pDevice->findText(Q(device)) < 0)
            m_pDevice->addItem(Q(device));
    SGammuSettings settings;
    std::string csError;
    // A failed read does not stop the wizard: the reason appears in the result label of the first
    // page and the fields take whatever settings holds.
    if (!ReadGammuSettings(m_GammuRC, settings, csError))
        m_pResult->setText(Q(csError));
    // On an editable box this writes the text field without needing a matching entry, so a stored
    // device that was not found on this machine still shows. It also replaces the entry Qt selects
    // by itself when the first item is added: with one device found and none stored, the field is
    // empty.
    m_pDevice->setCurrentText(Q(settings.device));
    m_pModel->setText(Q(settings.model));
    const QString connection = Q(settings.connection.empty() ? "at" : settings.connection);
    // A stored connection missing from GammuConnections gets an entry of its own. Without it
    // findData would give -1, the box would have no current entry and PhoneValues would return an
    // empty connection.
    if (m_pConnection->findData(connection) < 0)
        m_pConnection->addItem(connection, connection);
    m_pConnection->setCurrentIndex(m_pConnection->findData(connection));
    resize(sizeHint().expandedTo(QSize(620, 460)));
}

CFirstRunAssistant::~CFirstRunAssistant() = default;

// True when the Gammu file cannot be read, when it names neither connection nor device, or when
// the profile has no source calendar. One of the two phone values is enough: a connection "at"
// with an empty device passes the first check, and the number of sources then decides.
bool CFirstRunAssistant::IsNeeded(IProfileStore& profile, const std::string& gammurc)
{
    SGammuSettings settings;
    std::string csError;
    if (!ReadGammuSettings(gammurc, settings, csError) || (settings.connection.empty() && settings.device.empty()))
        return true;
    CCalendarInfoList sources;
    sources.Load(profile, kSourceCalendarSection);
    return sources.GetCount() == 0;
}

QWizardPage* CFirstRunAssistant::MakePhonePage()
{
    auto* page = new QWizardPage(this);
    page->setTitle(QStringLiteral("Telefon"));
    page->setSubTitle(QStringLiteral("Wie ist das Telefon mit dem Rechner verbunden?"));

    m_pConnection = new QComboBox(page);
    m_pConnection->setObjectName(QStringLiteral("connectionBox"));
    // The visible text carries a description, the item data the bare connection name. PhoneValues
    // and the constructor work with the data, so the wording can change without touching what is
    // stored.
    for (const std::string& connection : GammuConnections())
        m_pConnection->addItem(Q(connection + " – " + GammuConnectionDescription(connection)), Q(connection));
    m_pConnection->setToolTip(ConnectionToolTip());

    m_pDevice = new QComboBox(page);
    m_pDevice->setObjectName(QStringLiteral("deviceBox"));
    m_pDevice->setEditable(true);
    m_pDevice->setToolTip(DeviceToolTip());

    m_pModel = new QLineEdit(page);
    m_pModel->setObjectName(QStringLiteral("modelEdit"));
    m_pModel->setPlaceholderText(QStringLiteral("automatisch (empfohlen)"));
    m_pModel->setToolTip(ModelToolTip());

    m_pTest = new QPushButton(QStringLiteral("Verbindung testen"), page);
    m_pTest->setObjectName(QStringLiteral("testButton"));
    m_pTest->setToolTip(QStringLiteral("Verbindet sich mit den angezeigten Werten, ohne sie zu speichern, und "
                                       "zeigt Hersteller und Modell des Telefons."));
    m_pResult = MakeTestResultLabel(page);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Verbindung:"), m_pConnection);
    form->addRow(QStringLiteral("&Gerät:"), m_pDevice);
    form->addRow(QStringLiteral("&Modell:"), m_pModel);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(MakeNote(QStringLiteral("Die Geräte in der Liste wurden auf diesem Rechner gefunden: ttyACM "
                                              "und ttyUSB sind USB-Kabel, rfcomm ist Bluetooth, ttyS eine serielle "
                                              "Schnittstelle. Gespeichert wird in ") +
                                   Q(m_GammuRC) + QStringLiteral("."),
                               page));
    layout->addLayout(form);
    layout->addWidget(m_pTest, 0, Qt::AlignLeft);
    layout->addWidget(m_pResult);
    layout->addStretch(1);

    connect(m_pTest, &QPushButton::clicked, this, &CFirstRunAssistant::TestConnection);
    return page;
}

// Builds the page with its two exclusive choices. The file choice is checked at the start, so
// NewCalendar looks at the file field until the user picks the server.
QWizardPage* CFirstRunAssistant::MakeCalendarPage()
{
    auto* page = new QWizardPage(this);
    page->setTitle(QStringLiteral("Kalender"));
    page->setSubTitle(QStringLiteral("Mit welchem Kalender soll das Telefon abgeglichen werden?"));

    m_pFileChoice = new QRadioButton(QStringLiteral("Eine Kalender&datei auf diesem Rechner"), page);
    m_pFileChoice->setObjectName(QStringLiteral("fileChoice"));
    m_pFileChoice->setToolTip(QStringLiteral("Eine iCalendar-Datei (.ics), etwa aus Thunderbird oder Evolution "
                                             "exportiert."));
    m_pFile = new QLineEdit(page);
    m_pFile->setObjectName(QStringLiteral("fileEdit"));
    m_pFile->setToolTip(m_pFileChoice->toolTip());
    m_pBrowse = new QPushButton(QStringLiteral("&Durchsuchen..."), page);
    m_pBrowse->setObjectName(QStringLiteral("browseButton"));
    m_pBrowse->setToolTip(QStringLiteral("Wählt die Kalenderdatei aus."));

    m_pServerChoice = new QRadioButton(QStringLiteral("Ein Kalender auf einem &Server"), page);
    m_pServerChoice->setObjectName(QStringLiteral("serverChoice"));
    m_pServerChoice->setToolTip(QStringLiteral("Ein Kalender bei Nextcloud, Radicale oder einem anderen "
                                               "CalDAV-Server, oder eine Datei auf einem FTP-, SFTP- oder "
                                               "HTTPS-Server."));
    m_pServerButton = new QPushButton(QStringLiteral("Server-&Adresse..."), page);
    m_pServerButton->setObjectName(QStringLiteral("serverButton"));
    m_pServerButton->setToolTip(QStringLiteral("Öffnet den Dialog für Adresse, Benutzer und Passwort des "
                                               "Servers."));
    m_pServerName = new QLabel(page);
    m_pServerName->setObjectName(QStringLiteral("serverName"));
    m_pServerName->setTextFormat(Qt::PlainText);

    auto* group = new QButtonGroup(page);
    group->addButton(m_pFileChoice);
    group->addButton(m_pServerChoice);
    m_pFileChoice->setChecked(true);

    m_pCalendarProblem = MakeNote(QString(), page);
    m_pCalendarProblem->setObjectName(QStringLiteral("calendarProblem"));

    auto* grid = new QGridLayout;
    // The radio buttons span all three columns, while their fields start in column 1; the 20 pixel
    // minimum of the empty column 0 indents the fields below their choice.
    grid->addWidget(m_pFileChoice, 0, 0, 1, 3);
    grid->addWidget(m_pFile, 1, 1);
    grid->addWidget(m_pBrowse, 1, 2);
    grid->addWidget(m_pServerChoice, 2, 0, 1, 3);
    grid->addWidget(m_pServerName, 3, 1);
    grid->addWidget(m_pServerButton, 3, 2);
    grid->setColumnMinimumWidth(0, 20);
    grid->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(page);
    if (m_Sources.GetCount() > 0) {
        QStringList names;
        for (const std::string& name : m_Sources.FillListBox())
            names << Q(name);
        layout->addWidget(MakeNote(QStringLiteral("Schon eingetragen: ") + names.join(QStringLiteral(", ")) +
                                       QStringLiteral(". Ein Kalender, der hier gewählt wird, kommt hinzu."),
                                   page));
    }
    layout->addLayout(grid);
    layout->addWidget(m_pCalendarProblem);
    layout->addStretch(1);

    connect(m_pBrowse, &QPushButton::clicked, this, &CFirstRunAssistant::OnBrowse);
    connect(m_pServerButton, &QPushButton::clicked, this, &CFirstRunAssistant::OnServer);
    // Typing a file name selects the file choice. textEdited is emitted for user input and not for
    // setText, which is why OnBrowse checks the radio button itself.
    connect(m_pFile, &QLineEdit::textEdited, m_pFileChoice, [this] { m_pFileChoice->setChecked(true); });
    return page;
}

// Builds the page with the direction and entry boxes set from the profile. The master list stays
// empty here because its entries depend on the calendar page; initializePage fills it.
QWizardPage* CFirstRunAssistant::MakeSyncPage()
{
    auto* page = new QWizardPage(this);
    page->setTitle(QStringLiteral("Abgleich"));
    page->setSubTitle(QStringLiteral("Wohin kommen die Einträge des Telefons, und in welche Richtung wird "
                                     "abgeglichen?"));

    m_pMaster = new QComboBox(page);
    m_pMaster->setObjectName(QStringLiteral("masterList"));
    m_pMaster->setToolTip(QStringLiteral("Der Kalender, in den neue und geänderte Einträge des Telefons "
                                         "geschrieben werden. Bei nur einem Kalender ist er es."));

    CSyncInfo info(m_Profile);
    info.Load();
    m_pPhoneToCal = MakeCheckBox(QStringLiteral("Vom Telefon zum Kalender"), QStringLiteral("phoneToCalBox"),
                                 QStringLiteral("Neue, geänderte und gelöschte Einträge des Telefons kommen in "
                                                "den Master-Kalender."),
                                 page);
    m_pCalToPhone = MakeCheckBox(QStringLiteral("Vom Kalender zum Telefon"), QStringLiteral("calToPhoneBox"),
                                 QStringLiteral("Neue, geänderte und gelöschte Einträge der Kalender kommen ins "
                                                "Telefon."),
                                 page);
    m_pSyncCalendar = MakeCheckBox(QStringLiteral("Termine"), QStringLiteral("syncCalendarBox"),
                                   QStringLiteral("Termine werden abgeglichen."), page);
    m_pSyncToDoTo = MakeCheckBox(QStringLiteral("Aufgaben"), QStringLiteral("syncToDoToBox"),
                                 QStringLiteral("Aufgaben (ToDo-Listen) werden abgeglichen."), page);
    m_pPhoneToCal->setChecked(info.GetPhoneToCal() != 0);
    m_pCalToPhone->setChecked(info.GetCalToPhone() != 0);
    m_pSyncCalendar->setChecked(info.GetSyncCalendar() != 0);
    m_pSyncToDoTo->setChecked(info.GetSyncToDoTo() != 0);

    auto* masterLabel = new QLabel(QStringLiteral("&Master-Kalender:"), page);
    masterLabel->setBuddy(m_pMaster);
    auto* options = new QGridLayout;
    options->addWidget(new QLabel(QStringLiteral("Richtung"), page), 0, 0);
    options->addWidget(new QLabel(QStringLiteral("Einträge"), page), 0, 1);
    options->addWidget(m_pPhoneToCal, 1, 0);
    options->addWidget(m_pSyncCalendar, 1, 1);
    options->addWidget(m_pCalToPhone, 2, 0);
    options->addWidget(m_pSyncToDoTo, 2, 1);
    options->setColumnStretch(2, 1);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(masterLabel);
    layout->addWidget(m_pMaster);
    layout->addSpacing(8);
    layout->addLayout(options);
    layout->addSpacing(8);
    layout->addWidget(MakeNote(QStringLiteral("\"Fertig stellen\" speichert die Einstellungen und zeigt eine "
                                              "Vorschau: was ein Abgleich ändern würde. Geändert wird dabei noch "
                                              "nichts."),
                               page));
    layout->addStretch(1);
    return page;
}

// QWizard calls this when a page is reached with Next, so going back and forward again rebuilds
// the master list. It starts from the loaded m_Master and not from the box, so a selection made
// there before going back is replaced.
void CFirstRunAssistant::initializePage(int id)
{
    QWizard::initializePage(id);
    if (id != SyncPage)
        return;
    // The sources with the one chosen on the page before; a single calendar
    // is the master unless the profile already names one.
    QStringList names;
    for (const std::string& name : m_Sources.FillListBox())
        names << Q(name);
    // A chosen calendar that is already a source is not listed a second time.
    if (const std::optional<CCalendarInfo> added = NewCalendar(); added && !names.contains(Q(added->m_csName)))
        names << Q(added->m_csName);
    QString master = Q(m_Master.m_csName);
    // With no sources, no stored master and "/home/a.ics" chosen, names has one element and that
    // file becomes the master. With one source and a different new calendar there are two, so
    // master stays empty and the user has to choose.
    if (master.isEmpty() && names.size() == 1)
        master = names.constFirst();
    m_pMaster->clear();
    m_pMaster->addItem(QStringLiteral("(kein Master-Kalender)"), QString());
    // A stored master that is not among the sources gets its own entry; otherwise the box would
    // fall back to no master and accept would clear the stored one.
    if (!master.isEmpty() && !names.contains(master))
        m_pMaster->addItem(master, master);
    for (const QString& name : names)
        m_pMaster->addItem(name, name);
    // findData gives -1 when nothing matches, and max turns that into entry 0, the one for no
    // master. In the single-file example above the file sits at index 1 and is selected.
    m_pMaster->setCurrentIndex(std::max(0, m_pMaster->findData(master)));
}

// Returning false keeps the user on the page. The sync page has no check of its own here and goes
// straight to the base class.
bool CFirstRunAssistant::validateCurrentPage()
{
    // The page test comes first, so the model is checked on the phone page alone. The initializer
    // keeps csError alive for the body that shows it.
    if (std::string csError; currentId() == PhonePage && !CheckGammuModel(PhoneValues().model, csError)) {
        ShowPhoneResult(Q(csError));
        m_pModel->setFocus(Qt::OtherFocusReason);
        return false;
    }
    if (currentId() == CalendarPage) {
        // An empty choice is accepted when the profile already has sources, so the wizard can be
        // run again just to change the phone. The message follows the selected radio button, since
        // each choice is completed differently.
        if (!NewCalendar() && m_Sources.GetCount() == 0) {
            m_pCalendarProblem->setText(m_pServerChoice->isChecked()
                                            ? QStringLiteral("Bitte über \"Server-Adresse...\" einen Kalender "
                                                             "eintragen.")
                                            : QStringLiteral("Bitte eine Kalenderdatei wählen oder ihren Namen "
                                                             "eintragen."));
            return false;
        }
        m_pCalendarProblem->clear();
    }
    return QWizard::validateCurrentPage();
}

// Collects the phone page as it stands now, for the model check, the test and accept alike. The
// connection comes from the item data, because the visible text also holds the description;
// surrounding blanks are removed from all three values.
SGammuSettings CFirstRunAssistant::PhoneValues() const
{
    SGammuSettings settings;
    settings.connection = m_pConnection->currentData().toString().trimmed().toStdString();
    settings.device = m_pDevice->currentText().trimmed().toStdString();
    settings.model = m_pModel->text().trimmed().toStdString();
    return settings;
}

// A long message wraps and needs more height, so the window is grown after the text is set.
void CFirstRunAssistant::ShowPhoneResult(const QString& text)
{
    m_pResult->setText(text);
    GrowToContents(this);
}

// Tests the values on display; accept is what stores them, so a failed test leaves nothing to undo
// in the fields.
void CFirstRunAssistant::TestConnection()
{
    ShowPhoneResult(TestGammuSettings(*m_pGammu, m_GammuRC, PhoneValues()));
}

// Gives the calendar of the selected radio button, or nullopt when that choice is still
// incomplete. The other choice keeps its input but does not count: with a path typed and the
// server selected but not yet entered, the result is nullopt.
std::optional<CCalendarInfo> CFirstRunAssistant::NewCalendar() const
{
    if (m_pServerChoice->isChecked())
        return m_Server.m_csName.empty() ? std::nullopt : std::optional(m_Server);
    const std::string path = m_pFile->text().trimmed().toStdString();
    if (path.empty())
        return std::nullopt;
    return CCalendarInfo(path, std::string(), std::string());
}

void CFirstRunAssistant::OnBrowse()
{
    // A missing chooser is treated like a cancelled one: the field and the selected choice stay as
    // they are.
    const std::optional<QString> path = m_ChooseFile ? m_ChooseFile(this) : std::nullopt;
    if (!path)
        return;
    m_pFile->setText(*path);
    m_pFileChoice->setChecked(true);
}

void CFirstRunAssistant::OnServer()
{
    // The dialog works on a copy, so cancelling keeps the server entered before. Starting from
    // m_Server lets a second visit continue with those values.
    CCalendarInfo info = m_Server;
    if (!EditServerCalendar(this, m_Profile, info, m_Trust, m_RunFtpDialog, m_ShowMessage))
        return;
    m_Server = info;
    m_pServerName->setText(Q(info.m_csName));
    m_pServerChoice->setChecked(true);
}

// Stores everything and closes the wizard only when both steps succeed. On a failure it returns
// before the base call, so the window stays open with the input intact, even if no message
// function is set. The Gammu file is already written when saving the calendar settings fails;
// finishing again writes it once more.
void CFirstRunAssistant::accept()
{
    std::string problem;
    if (!StoreGammuSettings(m_GammuRC, PhoneValues(), problem)) {
        if (m_ShowMessage)
            m_ShowMessage(this, Q(problem));
        return;
    }
    // Has to precede the master lookup below, which searches m_Sources and could not find a newly
    // chosen calendar otherwise. Find also keeps a calendar that is already a source from being
    // added twice.
    if (const std::optional<CCalendarInfo> added = NewCalendar(); added && m_Sources.Find(*added) == nullptr)
        m_Sources.Add(*added);
    const std::string master = m_pMaster->currentData().toString().toStdString();
    if (master.empty())
        m_Master = CCalendarInfo();
    else if (const CCalendarInfo* found = m_Sources.Find(CCalendarInfo(master, std::string(), std::string())))
        m_Master = *found;

    CSyncInfo info(m_Profile);
    // Loaded again before the four values are set, so that whatever else the object holds comes
    // from the profile and not from a fresh default.
    info.Load();
    info.SetPhoneToCal(m_pPhoneToCal->isChecked() ? 1 : 0);
    info.SetCalToPhone(m_pCalToPhone->isChecked() ? 1 : 0);
    info.SetSyncCalendar(m_pSyncCalendar->isChecked() ? 1 : 0);
    info.SetSyncToDoTo(m_pSyncToDoTo->isChecked() ? 1 : 0);
    if (!SaveCalendarSettings(m_Profile, m_Sources, m_Master, m_Trust, info, std::nullopt, problem)) {
        if (m_ShowMessage)
            m_ShowMessage(this, QStringLiteral("Die Einstellungen wurden nicht gespeichert. ") + Q(problem));
        return;
    }
    QWizard::accept();
}
