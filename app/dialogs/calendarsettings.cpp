/*
 * Edits the calendar list, the master calendar and the sync options on working copies. The first
 * show loads them from the profile; the buttons then change m_SourceList, m_Master and
 * m_PendingTrust, and the list box and master combo box are rebuilt from these. OK collects the
 * options and hands everything to SaveCalendarSettings(), while Abbrechen drops the copies.
 * Calendars are addressed by name throughout: the text of a list item is the key with which its
 * record is looked up. EditServerCalendar() and SaveCalendarSettings() take all they need as
 * arguments, so they also work without this dialog.
 */
#include "app/dialogs/calendarsettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/dialogs/setupftp.h"
#include "base/calendarlimits.h"
#include "base/profilestore.h"
#include "base/syncinfo.h"
#include "settings/passwordprotect.h"
#include "stores/calendaraddress.h"
#include "stores/httpclient.h"

namespace {

// Sorts like a sorted list box of the desktop: letter case only decides
// between names that are otherwise equal.
class CSortedItem : public QListWidgetItem {
public:
    using QListWidgetItem::QListWidgetItem;
    // Compares without regard to case first and falls back to the exact text on a tie: "b.ics"
    // comes after "A.ics", and "Anna.ics" before "anna.ics", since capitals have the lower codes.
    // Without the tie-break two such names would count as equal and have no fixed order.
    bool operator<(const QListWidgetItem& other) const override
    {
        const int cmp = QString::compare(text(), other.text(), Qt::CaseInsensitive);
        return cmp != 0 ? cmp < 0 : text() < other.text();
    }
};

} // namespace

// One file dialog for opening and saving; bSave only switches the accept mode. The result is
// nullopt when the user cancels or nothing is selected, so callers need not test for an empty
// path.
std::optional<QString> ChooseIcsFile(QWidget* parent, const QString& title, bool bSave)
{
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(bSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The working directory is Merilo's state folder, no place for a calendar.
    dialog.setDirectory(QDir::homePath());
    // A name typed without a suffix gets this one: "plan" becomes "plan.ics".
    dialog.setDefaultSuffix(QStringLiteral("ics"));
    dialog.setNameFilters({QStringLiteral("iCalendar-Dateien (*.ics)"), QStringLiteral("Alle Dateien (*)")});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> ChooseCalendarFile(QWidget* parent)
{
    // Any name is taken as it is chosen, also one of a file that does not
    // exist yet; it shows when the calendar is read.
    return ChooseIcsFile(parent, QStringLiteral("Öffnen"), false);
}

namespace {
QCheckBox* MakeCheckBox(const QString& text, const QString& name, QWidget* parent)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    return box;
}

QPushButton* MakeButton(const QString& text, const QString& name, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    return button;
}

} // namespace

// Only builds and connects the widgets; their values arrive in OnInitDialog() at the first show.
// The file choice and the run of the server dialog are held as callables, and OnAddFile() and
// OnAddFtp() go through them instead of opening a dialog themselves.
CCalendarSettings::CCalendarSettings(IProfileStore& profile, QWidget* parent)
    : QDialog(parent), m_Profile(profile), m_ChooseFile(ChooseCalendarFile),
      m_RunFtpDialog([](CSetupFTP& dialog) { return dialog.exec(); })
{
    setWindowTitle(QStringLiteral("Kalender-Einstellungen"));
    setObjectName(QStringLiteral("CalendarSettings"));

    m_pOk = MakeButton(QStringLiteral("OK"), QStringLiteral("okButton"), this);
    m_pOk->setDefault(true);
    m_pCancel = MakeButton(QStringLiteral("Abbrechen"), QStringLiteral("cancelButton"), this);
    m_ListBox = new QListWidget(this);
    m_ListBox->setObjectName(QStringLiteral("calendarList"));
    m_ListBox->setSelectionMode(QAbstractItemView::SingleSelection);
    // Items are kept in the order given by their operator<, which is why FillListBox() adds
    // CSortedItem objects and not plain strings.
    m_ListBox->setSortingEnabled(true);
    m_pAddFile = MakeButton(QStringLiteral("hinzufügen"), QStringLiteral("addFileButton"), this);
    m_pRemove = MakeButton(QStringLiteral("löschen"), QStringLiteral("removeButton"), this);
    m_pMasterList = new QComboBox(this);
    m_pMasterList->setObjectName(QStringLiteral("masterList"));
    m_pMasterList->setEditable(false);
    m_pMasterList->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_pTakeMaster = MakeButton(QStringLiteral("Aus Liste"), QStringLiteral("takeMasterButton"), this);
    m_pAddFtp = MakeButton(QStringLiteral("ftp"), QStringLiteral("addFtpButton"), this);
    m_pPhoneToCal = MakeCheckBox(QStringLiteral("Vom Telefon zum Kalender"), QStringLiteral("phoneToCalBox"), this);
    m_pCalToPhone = MakeCheckBox(QStringLiteral("Vom Kalender zum Telefon"), QStringLiteral("calToPhoneBox"), this);
    m_pSyncCalendar = MakeCheckBox(QStringLiteral("Kalender"), QStringLiteral("syncCalendarBox"), this);
    m_pSyncToDoTo = MakeCheckBox(QStringLiteral("ToDo-Listen"), QStringLiteral("syncToDoToBox"), this);
    m_pDeleteOldEntries = MakeCheckBox(QStringLiteral("Alte Einträge im Telefon löschen"),
                                       QStringLiteral("deleteOldEntriesBox"), this);
    m_pDebug = MakeCheckBox(QStringLiteral("Debug-Information"), QStringLiteral("debugBox"), this);
    m_pConflicts = new QComboBox(this);
    m_pConflicts->setObjectName(QStringLiteral("conflictsList"));
    // The policy travels as item data. Loading searches for it and accept() reads it back, so the
    // items can be reordered or renamed without touching the stored value.
    m_pConflicts->addItem(QStringLiteral("Kalender-Fassung gewinnt"), int(EConflictPolicy::Calendar));
    m_pConflicts->addItem(QStringLiteral("Telefon-Fassung gewinnt"), int(EConflictPolicy::Phone));
    m_pConflicts->addItem(QStringLiteral("Jedes Mal fragen"), int(EConflictPolicy::Ask));

    m_pSeriesWeeks = new QSpinBox(this);
    m_pSeriesWeeks->setObjectName(QStringLiteral("seriesWeeksBox"));
    // A spin box pulls values from outside into its range: a loaded 0 would show as 1 and a loaded
    // 200 as 104, and accept() reads what is shown.
    m_pSeriesWeeks->setRange(1, 104);
    m_pSeriesWeeks->setSuffix(QStringLiteral(" Wochen"));
    auto* seriesLabel = new QLabel(QStringLiteral("&Serien, die das Telefon nicht fassen kann, als einzelne Termine für"), this);
    seriesLabel->setBuddy(m_pSeriesWeeks);
    const QString seriesTip = QStringLiteral(
        "Eine Wiederholung, die das Telefon nicht speichern kann (etwa der letzte Sonntag im Monat), kommt als "
        "einzelne Termine ins Telefon: die der nächsten Wochen, mindestens der nächste. Der Kalender behält die "
        "Serie.");
    seriesLabel->setToolTip(seriesTip);
    m_pSeriesWeeks->setToolTip(seriesTip);

    m_ListBox->setToolTip(QStringLiteral("Die Kalender, deren Termine und Aufgaben ins Telefon kommen: Dateien "
                                         "auf diesem Rechner oder Adressen auf einem Server."));
    m_pAddFile->setToolTip(QStringLiteral("Fügt eine Kalenderdatei (.ics) dieses Rechners hinzu."));
    m_pAddFtp->setToolTip(QStringLiteral("Fügt einen Kalender auf einem Server hinzu (FTP, SFTP, HTTPS, CalDAV) "
                                         "oder ändert den gewählten."));
    m_pRemove->setToolTip(QStringLiteral("Nimmt den gewählten Kalender aus der Liste; die Datei selbst bleibt."));
    m_pMasterList->setToolTip(QStringLiteral("Der Kalender, in den neue und geänderte Einträge des Telefons "
                                             "geschrieben werden. Bei nur einem Kalender ist er es, solange hier "
                                             "keiner gewählt ist."));
    m_pTakeMaster->setToolTip(QStringLiteral("Macht den in der Liste gewählten Kalender zum Master-Kalender."));
    m_pPhoneToCal->setToolTip(QStringLiteral("Neue, geänderte und gelöschte Einträge des Telefons kommen in den "
                                             "Master-Kalender."));
    m_pCalToPhone->setToolTip(QStringLiteral("Neue, geänderte und gelöschte Einträge der Kalender kommen ins "
                                             "Telefon."));
    m_pSyncCalendar->setToolTip(QStringLiteral("Termine werden abgeglichen."));
    m_pSyncToDoTo->setToolTip(QStringLiteral("Aufgaben (ToDo-Listen) werden abgeglichen."));
    m_pDeleteOldEntries->setToolTip(QStringLiteral("Vergangene Termine werden aus dem Telefon gelöscht; im "
                                                   "Kalender bleiben sie."));
    m_pDebug->setToolTip(QStringLiteral("Schreibt ausführliche Angaben zu jedem Lauf ins Statusfenster und in "
                                        "Merilo.log."));
    m_pOk->setToolTip(QStringLiteral("Speichert die Einstellungen."));

    auto* listLabel = new QLabel(QStringLiteral("Ins Telefon zu synchronisierende Kalender:"), this);
    listLabel->setBuddy(m_ListBox);
    auto* masterLabel = new QLabel(QStringLiteral("Vom Telefon zu synchronisierender Hauptkalender:"), this);
    masterLabel->setBuddy(m_pMasterList);
    auto* entriesLabel = new QLabel(QStringLiteral("Zu synchronisierende Einträge:"), this);
    auto* directionLabel = new QLabel(QStringLiteral("Synch-Richtung"), this);
    auto* kindLabel = new QLabel(QStringLiteral("Einträge"), this);
    auto* conflictsLabel = new QLabel(QStringLiteral("Bei &Konflikten:"), this);
    conflictsLabel->setBuddy(m_pConflicts);
    const QString conflictsTip = QStringLiteral(
        "Wenn ein Eintrag seit dem letzten Abgleich im Kalender und im Telefon verschieden "
        "geändert wurde. Die unterlegene Fassung wird in Konflikte.ics im Statusordner aufbewahrt.");
    conflictsLabel->setToolTip(conflictsTip);
    m_pConflicts->setToolTip(conflictsTip);

    // Left column: list, master row, options; right column: the buttons
    // beside what they act on, OK and Abbrechen at the bottom.
    auto* grid = new QGridLayout(this);
    grid->addWidget(listLabel, 0, 0);
    grid->addWidget(m_ListBox, 1, 0);
    auto* listButtons = new QVBoxLayout;
    listButtons->addWidget(m_pAddFile);
    listButtons->addWidget(m_pAddFtp);
    listButtons->addWidget(m_pRemove);
    listButtons->addStretch(1);
    grid->addLayout(listButtons, 1, 1);
    grid->addWidget(masterLabel, 2, 0);
    grid->addWidget(m_pMasterList, 3, 0);
    grid->addWidget(m_pTakeMaster, 3, 1);
    grid->addWidget(entriesLabel, 4, 0);

    auto* options = new QGridLayout;
    options->addWidget(directionLabel, 0, 0);
    options->addWidget(kindLabel, 0, 1);
    options->addWidget(m_pPhoneToCal, 1, 0);
    options->addWidget(m_pSyncCalendar, 1, 1);
    options->addWidget(m_pCalToPhone, 2, 0);
    options->addWidget(m_pSyncToDoTo, 2, 1);
    options->setRowMinimumHeight(3, 6);
    options->addWidget(m_pDeleteOldEntries, 4, 0);
    options->addWidget(m_pDebug, 4, 1);
    auto* conflictsRow = new QHBoxLayout;
    conflictsRow->addWidget(conflictsLabel);
    conflictsRow->addWidget(m_pConflicts);
    conflictsRow->addStretch(1);
    options->addLayout(conflictsRow, 5, 0, 1, 2);
    auto* seriesRow = new QHBoxLayout;
    seriesRow->addWidget(seriesLabel);
    seriesRow->addWidget(m_pSeriesWeeks);
    seriesRow->addStretch(1);
    options->addLayout(seriesRow, 6, 0, 1, 2);
    options->setColumnStretch(2, 1);
    grid->addLayout(options, 5, 0);

    auto* dialogButtons = new QVBoxLayout;
    dialogButtons->addStretch(1);
    dialogButtons->addWidget(m_pCancel);
    dialogButtons->addWidget(m_pOk);
    // The two buttons span rows 4 and 5, beside the options, and the stretch above them keeps them
    // at the bottom.
    grid->addLayout(dialogButtons, 4, 1, 2, 1);

    grid->setRowStretch(1, 1);
    grid->setColumnStretch(0, 1);

    // The tab order of the template: OK first, where the focus starts.
    QWidget* const tabOrder[] = {m_pOk,         m_pCancel,       m_ListBox,       m_pAddFile,
                                 m_pRemove,     m_pMasterList,   m_pTakeMaster,   m_pAddFtp,
                                 m_pPhoneToCal, m_pCalToPhone,   m_pSyncCalendar, m_pSyncToDoTo,
                                 m_pDeleteOldEntries, m_pDebug, m_pConflicts, m_pSeriesWeeks};
    // Each call links one pair, so the pairs must be set from front to back to form a single
    // chain.
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);

    connect(m_pOk, &QPushButton::clicked, this, &CCalendarSettings::accept);
    connect(m_pCancel, &QPushButton::clicked, this, &CCalendarSettings::reject);
    connect(m_pAddFile, &QPushButton::clicked, this, &CCalendarSettings::OnAddFile);
    connect(m_pAddFtp, &QPushButton::clicked, this, &CCalendarSettings::OnAddFtp);
    connect(m_pRemove, &QPushButton::clicked, this, &CCalendarSettings::OnRemoveCalendar);
    connect(m_pTakeMaster, &QPushButton::clicked, this, &CCalendarSettings::OnTakeMaster);
    // activated is emitted for a choice by the user, not for setCurrentIndex(). FillMasterList()
    // can therefore rebuild the box without OnMasterChosen() changing m_Master on the way.
    connect(m_pMasterList, &QComboBox::activated, this, &CCalendarSettings::OnMasterChosen);
    connect(m_ListBox, &QListWidget::itemSelectionChanged, this, &CCalendarSettings::UpdateSelectionButtons);
    // Nothing is selected yet, so this starts both buttons that need a selection as disabled.
    UpdateSelectionButtons();

    resize(sizeHint().expandedTo(QSize(640, 440)));
}

CCalendarSettings::~CCalendarSettings() = default;

// Moves the six check boxes and their members in one direction: false puts the members into the
// boxes, true reads the boxes into the members. The conflict policy and the weeks are not part of
// it; OnInitDialog() and accept() handle those widgets directly. Returns false when the exchange
// reports a failure.
bool CCalendarSettings::DoDataExchange(bool bSaveAndValidate)
{
    CDataExchange dx(this, bSaveAndValidate, m_ShowMessage);
    dx.Check(m_pCalToPhone, m_bCalToPhone);
    dx.Check(m_pDeleteOldEntries, m_bDeleteOldEntries);
    dx.Check(m_pPhoneToCal, m_bPhoneToCal);
    dx.Check(m_pDebug, m_bDebug);
    dx.Check(m_pSyncCalendar, m_bSyncCalendar);
    dx.Check(m_pSyncToDoTo, m_bSyncToDoTo);
    return !dx.Failed();
}

void CCalendarSettings::showEvent(QShowEvent* event)
{
    // Loading happens once. A dialog hidden and shown again keeps what the user has changed
    // instead of reading the profile anew.
    if (!m_bInitialised) {
        m_bInitialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CCalendarSettings::OnInitDialog()
{
    // FillListBox() also fills the master box, but at this point m_Master has not been loaded.
    // That is why FillMasterList() is called again after the master is read.
    m_SourceList.Load(m_Profile, kSourceCalendarSection);
    FillListBox();

    m_Master.Load(m_Profile, kDestinationCalendarSection);
    FillMasterList();

    CSyncInfo info(m_Profile);
    info.Load();
    m_bDebug = info.GetDebug();
    m_bCalToPhone = info.GetCalToPhone();
    m_bPhoneToCal = info.GetPhoneToCal();
    m_bSyncCalendar = info.GetSyncCalendar();
    m_bSyncToDoTo = info.GetSyncToDoTo();
    m_bDeleteOldEntries = info.GetDeleteOldEntries();
    // findData() gives -1 for a policy without an item; max() turns that into index 0, the
    // calendar version wins.
    m_pConflicts->setCurrentIndex(std::max(0, m_pConflicts->findData(int(info.GetConflicts()))));
    m_pSeriesWeeks->setValue(SeriesHorizonWeeks(m_Profile));

    // Comes after the members are loaded, as it copies them into the check boxes.
    DoDataExchange(false);
    m_pOk->setFocus(Qt::OtherFocusReason);
}

void CCalendarSettings::FillListBox()
{
    // Clearing also drops the selection, so after a rebuild the buttons that need one are disabled
    // until the user selects again.
    m_ListBox->clear();
    for (const std::string& name : m_SourceList.FillListBox())
        m_ListBox->addItem(new CSortedItem(QString::fromStdString(name)));
    m_ListBox->sortItems();
    UpdateSelectionButtons();
    // The choices for the master are taken from the list box, so they must be rebuilt after it,
    // once the items are sorted.
    FillMasterList();
}

void CCalendarSettings::UpdateSelectionButtons()
{
    const bool bSelected = !m_ListBox->selectedItems().isEmpty();
    m_pTakeMaster->setEnabled(bSelected);
    m_pRemove->setEnabled(bSelected);
}

// The master can only be one of the sources: a name typed into a field would
// not be stored. A master of the profile that is no longer a source stays
// shown as it is until another one is chosen.
void CCalendarSettings::FillMasterList()
{
    // For the sources a.ics and b.ics and the master old.ics the box holds the entry for no
    // master, old.ics, a.ics and b.ics, with index 1 current. With b.ics as master there is no
    // extra item and index 2 is current.
    m_pMasterList->clear();
    m_pMasterList->addItem(QStringLiteral("(kein Master-Kalender)"), QString());
    QStringList names;
    // Reads the names in the sorted order of the list box; a name that stands there twice is
    // offered once.
    for (int i = 0; i < m_ListBox->count(); ++i)
        if (!names.contains(m_ListBox->item(i)->text()))
            names << m_ListBox->item(i)->text();
    const QString master = QString::fromStdString(m_Master.m_csName);
    if (!master.isEmpty() && !names.contains(master))
        m_pMasterList->addItem(master, master);
    for (const QString& name : names)
        m_pMasterList->addItem(name, name);
    // An empty master, or one that is not found, ends at index 0, the entry for no master.
    m_pMasterList->setCurrentIndex(std::max(0, m_pMasterList->findData(master)));
}

// Goes by the data of the item and not by its text, since the first entry shows a label but
// carries an empty name. Choosing that one resets m_Master to an empty record.
void CCalendarSettings::OnMasterChosen(int index)
{
    const std::string name = m_pMasterList->itemData(index).toString().toStdString();
    if (name.empty()) {
        m_Master = CCalendarInfo();
        return;
    }
    // The search record holds only the name; the one found is taken over with its other fields. A
    // master that is no longer a source is not found, and m_Master then stays as it is.
    if (const CCalendarInfo* found = m_SourceList.Find(CCalendarInfo(name, std::string(), std::string())))
        m_Master = *found;
}

// The list allows a single selection, so the first selected item is the only one. nullopt means
// that nothing is selected, which callers treat as nothing to do or, in OnAddFtp(), as a new
// calendar.
std::optional<std::string> CCalendarSettings::SelectedName() const
{
    const QList<QListWidgetItem*> selected = m_ListBox->selectedItems();
    if (selected.isEmpty())
        return std::nullopt;
    return selected.constFirst()->text().toStdString();
}

void CCalendarSettings::OnAddFile()
{
    // An empty callable counts as a cancelled choice; calling it would throw.
    const std::optional<QString> path = m_ChooseFile ? m_ChooseFile(this) : std::nullopt;
    if (!path)
        return;
    // A local file needs no user and no password, so both stay empty.
    m_SourceList.Add(CCalendarInfo(path->toStdString(), std::string(), std::string()));
    FillListBox();
}

namespace {
// Where the value of the server calendar dialog's last field is kept for a
// name: section and server, or nullopt for a kind without one.
std::optional<std::pair<std::string, std::string>> TrustPlace(const std::string& name)
{
    // The name alone decides the place: the kind of proof gives the section, host and port give
    // the key within it. Two calendars with the same kind of proof and the same key therefore
    // share one value.
    const CSetupFTP::EServerProof proof = CSetupFTP::ProofOf(name);
    CCalendarAddress parsed;
    ParseCalendarAddress(name, parsed, true);
    // Without a kind of proof or without a host there is nothing to file a value under.
    if (proof == CSetupFTP::EServerProof::None || parsed.csHost.empty())
        return std::nullopt;
    return std::make_pair(std::string(CSetupFTP::ProofSection(proof)), TrustKey(parsed.HostPort()));
}


// As changed and not yet stored, else as the profile holds it.
std::string TrustOf(const std::string& name, const PendingTrust& pending, IProfileStore& profile)
{
    const auto place = TrustPlace(name);
    if (!place)
        return {};
    // The pending value goes first; otherwise a server dialog opened a second time before OK would
    // show the old one. An entry with an empty string counts as well: the user has emptied the
    // field, and the profile must not bring its value back.
    if (const auto found = pending.find(*place); found != pending.end())
        return found->second;
    return profile.GetProfileString(place->first, place->second);
}
} // namespace

std::string CCalendarSettings::TrustFor(const std::string& name) const
{
    return TrustOf(name, m_PendingTrust, m_Profile);
}

// Works on the caller's record and pending values, and changes both only when the dialog was
// accepted with a name; on false they are as before. The profile is only read here: a changed
// trust value waits in the map until SaveCalendarSettings() writes it.
bool EditServerCalendar(QWidget* parent, IProfileStore& profile, CCalendarInfo& info, PendingTrust& trust,
                        const FtpDialogRunner& run, const MessageShower& showMessage)
{
    // Owned by the calling dialog, as the active window, so it opens above it.
    CSetupFTP dialog(parent);
    dialog.SetMessageShower(showMessage);
    // The lookup is for names other than the one the dialog opened with. It holds references to
    // trust and profile, which is enough because the dialog ends with this function.
    dialog.SetTrustLookup([&](const std::string& name) { return TrustOf(name, trust, profile); });
    dialog.SetTransferLimits(TransferDeadlineSeconds(profile), TransferStallSeconds(profile),
                             MaxCalendarSizeMB(profile));
    // An empty name means a new calendar, and the dialog then keeps its own initial values.
    if (!info.m_csName.empty()) {
        dialog.m_csName = info.m_csName;
        dialog.m_csUser = info.m_csUser;
        dialog.m_csPassword = info.m_csPassword;
        dialog.m_csTrust = TrustOf(info.m_csName, trust, profile);
        dialog.m_bUnencryptedConfirmed = info.m_bUnencryptedConfirmed;
    }

    if (run(dialog) != QDialog::Accepted || dialog.m_csName.empty())
        return false;
    // Place and value must belong to the same server: the name is taken over first, and
    // TrustPlace() below works out the place from the new name, not from the one the dialog opened
    // with.
    info.m_csName = dialog.m_csName;
    info.m_csUser = dialog.m_csUser;
    info.m_csPassword = dialog.m_csPassword;
    info.m_bUnencryptedConfirmed = dialog.m_bUnencryptedConfirmed;

    // The field showed what is kept for this server; what it holds now
    // replaces that, an emptied field included.
    if (const auto place = TrustPlace(info.m_csName))
        trust[*place] = dialog.m_csTrust;
    return true;
}

// The selection decides between the two uses of the button: with a calendar selected its record is
// edited, without one an empty record is filled in.
void CCalendarSettings::OnAddFtp()
{
    CCalendarInfo info;
    if (const std::optional<std::string> name = SelectedName())
        if (const CCalendarInfo* found = m_SourceList.Find(CCalendarInfo(*name, std::string(), std::string())))
            info = *found;
    // The dialog works on the local copy, so a cancelled edit leaves the list untouched.
    if (!EditServerCalendar(this, m_Profile, info, m_PendingTrust, m_RunFtpDialog, m_ShowMessage))
        return;
    m_SourceList.Add(info);
    FillListBox();
}

// Only the source list loses the record. m_Master is not touched, so a removed calendar that is
// also the master stays in the combo box as an item of its own.
void CCalendarSettings::OnRemoveCalendar()
{
    const std::optional<std::string> name = SelectedName();
    if (!name)
        return;
    m_SourceList.Remove(CCalendarInfo(*name, std::string(), std::string()));
    FillListBox();
}

void CCalendarSettings::OnTakeMaster()
{
    const std::optional<std::string> name = SelectedName();
    if (!name)
        return;
    // Takes a copy of the whole source record and rebuilds the combo box, which then selects the
    // new name.
    if (const CCalendarInfo* found = m_SourceList.Find(CCalendarInfo(*name, std::string(), std::string()))) {
        m_Master = *found;
        FillMasterList();
    }
    // Also puts the check boxes back to the states they opened with.
    DoDataExchange(false);
}

// Writes everything in one go or nothing: the one step that can return false comes before the
// first write, and problem then holds the text for the user. The trust values, the options and the
// number of weeks are only written after the calendars.
bool SaveCalendarSettings(IProfileStore& profile, const CCalendarInfoList& sources, const CCalendarInfo& master,
                          const PendingTrust& trust, const CSyncInfo& info, std::optional<int> seriesWeeks,
                          std::string& problem)
{
    // Without the key every password would be stored empty: store nothing
    // rather than lose them.
    bool bPasswords = !master.m_csPassword.empty();
    // One password is enough, be it the master's or that of any source.
    for (const auto& record : sources.Records())
        bPasswords = bPasswords || !record->m_csPassword.empty();
    // The key is only asked for when there is a password to protect; calendars without one can be
    // stored without it.
    if (bPasswords && !EnsurePasswordKey(problem))
        return false;

    sources.Save(profile, kSourceCalendarSection);
    master.Save(profile, kDestinationCalendarSection);
    // Values equal to the stored ones are not written again. An emptied one differs from a stored
    // text and so overwrites it with an empty string.
    for (const auto& [place, value] : trust)
        if (profile.GetProfileString(place.first, place.second) != value)
            profile.WriteProfileString(place.first, place.second, value);
    info.Save();
    // nullopt leaves the weeks alone. Otherwise they are compared with the number in force: with 8
    // in force, an 8 writes nothing and a 12 is stored.
    if (seriesWeeks && *seriesWeeks != SeriesHorizonWeeks(profile))
        profile.WriteProfileInt(CSyncInfo::kSection, kSeriesHorizonWeeksValue, *seriesWeeks);
    return true;
}

// Replaces the plain closing of the dialog: read the boxes, store, and only then close.
void CCalendarSettings::accept()
{
    // A failed length check shows its line but does not stop the saving.
    DoDataExchange(true);

    // The setters mirror the getters in OnInitDialog(). An option added on one side needs its
    // counterpart on the other, or a change made by the user would not be stored.
    CSyncInfo info(m_Profile);
    info.SetDebug(m_bDebug);
    info.SetPhoneToCal(m_bPhoneToCal);
    info.SetCalToPhone(m_bCalToPhone);
    info.SetSyncCalendar(m_bSyncCalendar);
    info.SetSyncToDoTo(m_bSyncToDoTo);
    info.SetDeleteOldEntries(m_bDeleteOldEntries);
    // The item data is the number of the policy, put there by the constructor. There is always a
    // current item, as loading falls back to index 0.
    info.SetConflicts(static_cast<EConflictPolicy>(m_pConflicts->currentData().toInt()));
    std::string problem;
    if (!SaveCalendarSettings(m_Profile, m_SourceList, m_Master, m_PendingTrust, info, m_pSeriesWeeks->value(),
                              problem)) {
        if (m_ShowMessage)
            m_ShowMessage(this, QStringLiteral("Die Einstellungen wurden nicht gespeichert. ") +
                                    QString::fromStdString(problem));
        // The dialog stays open with all changes still in the working copies, so the user can try
        // again or cancel.
        return;
    }

    // The settings are already stored here; a failed exchange only keeps the dialog from closing.
    if (DoDataExchange(true))
        QDialog::accept();
}
