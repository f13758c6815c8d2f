/*
 * Builds the main window around one status view and routes the commands of menus, tool bars and
 * shortcuts through OnCommand. Long phone commands go on to a worker thread via RunViewCommand and
 * RunOnWorker, and come back in OnWorkerFinished; the rest run in the window's thread. While the
 * worker is busy, the view reports and asks through queued signals and thread bridges, so widgets
 * stay in the window's thread. IsCommandEnabled decides both what the actions show and what
 * OnCommand accepts. The destructor ends the thread before the view goes.
 */
#include "app/mainfrm.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QMimeData>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWhatsThis>

#include "app/aboutdlg.h"
#include "app/applook.h"
#include "app/firstrunassistant.h"
#include "app/historydlg.h"
#include "app/statuspane.h"
#include "base/profilestore.h"
#include "phone/gammuapi.h"
#include "phone/gammuconfig.h"
#include "sync/statefolder.h"
#include "view/commandids.h"

// The resources live in a static library; nothing else would pull them in.
static void InitResources()
{
    // Q_INIT_RESOURCE declares a global function and so cannot stand inside a namespace; this
    // function therefore sits outside the one below.
    Q_INIT_RESOURCE(merilo);
}

namespace {
const char* const kWorkspace = "Workspace";
const char* const kAppLookValue = "ApplicationLook";
// The layout of the tool bars saved in "State".
constexpr int kStateVersion = 1;
// Room a window manager takes for the title bar and the borders.
const QSize kFrameExtra(16, 48);

// The form of the status view: the label "Status:" above the pane. A right
// click or the context-menu key outside the pane opens "Bearbeiten".
class CStatusForm : public QWidget {
public:
    CStatusForm(CMainFrame* frame, QWidget* parent) : QWidget(parent), m_pFrame(frame) {}

protected:
    void contextMenuEvent(QContextMenuEvent* event) override
    {
        m_pFrame->ShowContextMenu(event->globalPos());
        // Accepted, so that the event does not travel on to the parent widget.
        event->accept();
    }

private:
    CMainFrame* m_pFrame;
};

// Tool bar images for the edit commands, which Qt's styles do not draw.
QIcon EditIcon(int id)
{
    // Coordinates below are pixels of this 16 by 16 image, the icon size both tool bars are set
    // to. An id that is neither cut nor copy gets the last drawing, so a fourth edit image needs a
    // branch of its own.
    QPixmap pix(16, 16);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor("#303030"), 1.2));
    if (id == MeriloCmd::EditCut) {
        p.drawLine(QPointF(4, 1), QPointF(10.5, 10));
        p.drawLine(QPointF(12, 1), QPointF(5.5, 10));
        p.drawEllipse(QPointF(4.5, 12.5), 2.5, 2.5);
        p.drawEllipse(QPointF(11.5, 12.5), 2.5, 2.5);
    } else if (id == MeriloCmd::EditCopy) {
        // The white brush makes the second sheet, drawn later, cover the corner of the first one.
        p.setBrush(Qt::white);
        p.drawRect(QRectF(1.5, 1.5, 8, 10));
        p.drawRect(QRectF(6.5, 4.5, 8, 10));
    } else {
        p.setBrush(QColor("#c89a5a"));
        p.drawRect(QRectF(2.5, 2.5, 11, 12));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(5.5, 1.5, 5, 3));
        p.drawRect(QRectF(6.5, 6.5, 8, 8));
    }
    return QIcon(pix);
}

// Lock-key state as the kernel's keyboard LEDs show it; nothing where the
// system has none to read (a container, a remote display).
std::optional<bool> ReadLockLed(const QString& name)
{
    const QDir leds(QStringLiteral("/sys/class/leds"));
    // Entries have names such as "input3::capslock", one for each keyboard, so several can match a
    // single lock name.
    const QStringList entries = leds.entryList({QStringLiteral("*::") + name}, QDir::Dirs | QDir::NoDotAndDotDot);
    if (entries.isEmpty())
        return std::nullopt;
    // The lock counts as on when at least one keyboard lights it. A brightness file that cannot be
    // opened counts as off, so with a matching entry the result holds a value even if nothing
    // could be read.
    bool bOn = false;
    for (const QString& entry : entries) {
        QFile file(leds.filePath(entry + QStringLiteral("/brightness")));
        if (file.open(QIODevice::ReadOnly))
            bOn = bOn || file.readAll().trimmed().toInt() > 0;
    }
    return bOn;
}

bool IsLook(int id)
{
    // Both tests have to hold: an id outside 205 to 219 is not taken for a look, whatever
    // AppLook::IsKnown would say about it.
    return id >= 205 && id <= 219 && AppLook::IsKnown(id);
}
} // namespace

// Brings the window up in a fixed order: widgets first, then the signals from the queued pane to
// them, then the view with its bridges, then the worker thread, and last the stored look, size and
// tool bar layout. Each thread bridge is built from the object it forwards to, in the window's
// thread.
CMainFrame::CMainFrame(IProfileStore& profile, QWidget* parent)
    : QMainWindow(parent),
      m_pProfile(&profile),
      m_View(profile),
      m_Recent(profile),
      m_Questions(this),
      m_Conflicts(this),
      m_SaveFile(this),
      m_SettingsEditor(profile, this),
      m_ThreadQuestions(m_Questions, this),
      m_ThreadConflicts(m_Conflicts, this),
      m_ThreadSaveFile(m_SaveFile, this),
      m_ThreadSettings(m_SettingsEditor, this)
{
    InitResources();
    setObjectName(QStringLiteral("mainFrame"));
    setWindowIcon(QIcon(QStringLiteral(":/merilo/merilo.png")));
    m_nAppLook = m_pProfile->GetProfileInt(kWorkspace, kAppLookValue, AppLook::Default);

    // The order matters. CreateMenuBar makes the actions and the two empty tool bars,
    // CreateToolBar looks those actions up and fills the bars, and CreateAccelerators picks the
    // context help action out of the filled bar.
    CreateForm();
    CreateMenuBar();
    CreateToolBar();
    CreateStatusBar();
    CreateAccelerators();

    // Compares with the state UpdateCommandUI last recorded, so the actions are refreshed when the
    // busy state changes and not at each call of the pump.
    m_Pump.m_OnPump = [this] {
        if (m_View.IsBusy() != m_bShownBusy)
            UpdateCommandUI();
    };
    // The view may speak from the worker thread: its lines, progress and
    // questions reach the window's thread through the queued pane and the
    // blocking calls of the bridges.
    connect(&m_QueuedPane, &CQueuedStatusPane::Appended, m_pPane, &CStatusPane::AppendTail);
    connect(&m_QueuedPane, &CQueuedStatusPane::Progress, m_pPane, &CStatusPane::AppendProgress);
    // Naming the pane as context object makes Qt run the lambda in the pane's thread, whichever
    // thread emits the signal. Without a context it would run in the emitting thread and touch
    // widgets from there.
    connect(&m_QueuedPane, &CQueuedStatusPane::Cleared, m_pPane, [this] { m_pPane->StatusCleared(); });
    connect(&m_QueuedPane, &CQueuedStatusPane::Failure, m_pPane,
            [this](const QString& line) { m_pPane->FailureAppended(line.toStdString()); });
    connect(&m_QueuedPane, &CQueuedStatusPane::Phase, m_pPhaseLabel, [this](const QString& line) {
        m_pPhaseLabel->setText(line);
        // A range of 0 to 0 turns the bar into a moving busy indicator until the first Count
        // signal brings a total.
        m_pProgress->setRange(0, 0);
    });
    connect(&m_QueuedPane, &CQueuedStatusPane::Count, m_pProgress, [this](int done, int total) {
        // A total of 0 becomes a range of 0 to 1, because 0 to 0 would show the busy indicator
        // again. The value is held inside the range while the text keeps the reported numbers: 12
        // of 10 fills the bar to 10 and reads "12 von 10".
        m_pProgress->setRange(0, std::max(total, 1));
        m_pProgress->setValue(std::min(done, std::max(total, 1)));
        m_pProgress->setFormat(QStringLiteral("%1 von %2").arg(done).arg(total));
    });
    // The view gets the queued pane and the thread bridges, not the widgets and dialogs behind
    // them, since its code runs in this thread as well as on the worker. All are set before
    // OnInitialUpdate, so whatever the view says or asks from then on has somewhere to go.
    m_View.SetStatusPane(&m_QueuedPane);
    m_View.SetMessagePump(&m_Pump);
    m_View.SetQuestionBox(&m_ThreadQuestions);
    m_View.SetConflictQuestion(&m_ThreadConflicts);
    m_View.SetSaveFileChoice(&m_ThreadSaveFile);
    m_View.SetUrlOpener(&m_UrlOpener);
    m_View.SetSettingsEditor(&m_ThreadSettings);
    m_View.OnInitialUpdate();

    m_Thread.setObjectName(QStringLiteral("merilo-command"));
    // Created without a parent, because Qt refuses to move an object that has one to another
    // thread. Ownership lies with the finished signal below, which deletes the worker when the
    // thread ends.
    m_pWorker = new CCommandWorker;
    m_pWorker->moveToThread(&m_Thread);
    connect(&m_Thread, &QThread::finished, m_pWorker, &QObject::deleteLater);
    // The worker lives in m_Thread and this window does not, so the signal is queued and
    // OnWorkerFinished runs in the window's thread.
    connect(m_pWorker, &CCommandWorker::Finished, this, &CMainFrame::OnWorkerFinished);
    m_Thread.start();

    // Goes through the same function as the menu, so a stored number that is no known look is
    // replaced by the default and written back.
    OnApplicationLook(m_nAppLook);
    const QByteArray geometry =
        QByteArray::fromBase64(QByteArray::fromStdString(m_pProfile->GetProfileString(kWorkspace, "Geometry")));
    // Without a stored geometry, or with one Qt cannot restore, the window starts at 660 by 540 or
    // whatever part of that the screen has room for.
    if (geometry.isEmpty() || !restoreGeometry(geometry))
        resize(FittingSize(QSize(660, 540), screen()->availableGeometry().size()));
    // Tool bars laid out by an older version go back to today's order.
    restoreState(QByteArray::fromBase64(QByteArray::fromStdString(m_pProfile->GetProfileString(kWorkspace, "State"))),
                 kStateVersion);
    UpdateTitle();
    UpdateCommandUI();
    setAcceptDrops(true);
}

CMainFrame::~CMainFrame()
{
    // The view goes with this window: the command working on it stops at
    // its next entry and the thread ends before the view does.
    m_View.RequestCancel();
    // quit() takes effect only when the running command has returned to the thread's event loop,
    // and wait() blocks until then. Destroying a QThread that is still running would abort the
    // program.
    m_Thread.quit();
    m_Thread.wait();
}

namespace {
QString DroppedFile(const QMimeData* data)
{
    // The first local file in the drop wins. Further files and links to other places are passed
    // over, and an empty string means there is nothing to open.
    if (data == nullptr)
        return QString();
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            return url.toLocalFile();
    return QString();
}
} // namespace

void CMainFrame::dragEnterEvent(QDragEnterEvent* event)
{
    // A drag that is not accepted here gets no dropEvent, so content without a local file is
    // turned down before the button is released.
    if (!DroppedFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event)
{
    const QString path = DroppedFile(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    OpenDocument(path);
}

void CMainFrame::CreateForm()
{
    m_pForm = new CStatusForm(this, this);
    m_pForm->setObjectName(QStringLiteral("statusForm"));
    auto* layout = new QVBoxLayout(m_pForm);
    layout->setContentsMargins(10, 12, 10, 10);
    auto* label = new QLabel(QStringLiteral("Status:"), m_pForm);
    m_pPane = new CStatusPane(m_pForm);
    m_pPane->setMinimumSize(320, 160);
    label->setBuddy(m_pPane);

    // After a preview: what a run would do, and the run one click away.
    m_pPreviewBar = new QFrame(m_pForm);
    m_pPreviewBar->setObjectName(QStringLiteral("previewBar"));
    static_cast<QFrame*>(m_pPreviewBar)->setFrameShape(QFrame::StyledPanel);
    auto* previewLayout = new QHBoxLayout(m_pPreviewBar);
    previewLayout->setContentsMargins(8, 4, 4, 4);
    m_pPreviewText = new QLabel(m_pPreviewBar);
    m_pPreviewText->setObjectName(QStringLiteral("previewText"));
    m_pPreviewText->setWordWrap(true);
    m_pSyncNow = new QPushButton(QStringLiteral("&Jetzt synchronisieren"), m_pPreviewBar);
    m_pSyncNow->setObjectName(QStringLiteral("syncNow"));
    auto* closePreview = new QPushButton(QStringLiteral("Schlie&ßen"), m_pPreviewBar);
    previewLayout->addWidget(m_pPreviewText, 1);
    previewLayout->addWidget(m_pSyncNow);
    previewLayout->addWidget(closePreview);
    // Takes the same way as the menu item and F5, so OnCommand refuses the run if the command is
    // disabled at that moment. The bar is hidden in that case too.
    connect(m_pSyncNow, &QPushButton::clicked, this, [this] {
        m_pPreviewBar->hide();
        OnCommand(MeriloCmd::SyncCalendar);
    });
    connect(closePreview, &QPushButton::clicked, m_pPreviewBar, &QWidget::hide);
    m_pPreviewBar->hide();

    layout->addWidget(label);
    layout->addWidget(m_pPreviewBar);
    layout->addWidget(m_pPane, 1);
    setCentralWidget(m_pForm);
}

// Makes the one action behind a command. The id kept in its data is the link to everything else:
// UpdateCommandUI asks IsCommandEnabled with it, CreateToolBar finds the action by it, and a
// trigger passes it to OnCommand. The window owns the action, and m_Commands keeps it for those
// lookups.
QAction* CMainFrame::MakeCommand(int id, const QString& text, const QString& prompt, const QList<QKeySequence>& keys)
{
    auto* action = new QAction(text, this);
    action->setData(id);
    action->setStatusTip(prompt);
    // Several keys may lead to one command, as Strg+Z and Alt+Backspace both do for undo. An empty
    // list leaves the action without a shortcut.
    if (!keys.isEmpty())
        action->setShortcuts(keys);
    connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    m_Commands.push_back(action);
    return action;
}

QAction* CMainFrame::AddCommand(QMenu* menu, int id, const QString& text, const QString& prompt,
                                const QList<QKeySequence>& keys)
{
    QAction* action = MakeCommand(id, text, prompt, keys);
    menu->addAction(action);
    return action;
}

void CMainFrame::CreateMenuBar()
{
    using K = QKeySequence;
    QMenuBar* bar = menuBar();
    // Each menu passed through here refreshes the actions just before it opens, so it shows the
    // enabled and checked states of that moment.
    auto popup = [this](QMenu* menu) {
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
        return menu;
    };

    m_pFileMenu = popup(bar->addMenu(QStringLiteral("&Datei")));
    // The text after the tab is only what the menu displays, with the German key name. The key
    // that works is in the list at the end of the call, so the two have to be changed together
    // here and in the entries below.
    AddCommand(m_pFileMenu, MeriloCmd::FileNew, QStringLiteral("&Neu\tStrg+N"),
               QStringLiteral("Erstellt ein neues Dokument."), {K(Qt::CTRL | Qt::Key_N)});
    AddCommand(m_pFileMenu, MeriloCmd::FileOpen, QStringLiteral("Ö&ffnen...\tStrg+O"),
               QStringLiteral("Öffnet ein vorhandenes Dokument."), {K(Qt::CTRL | Qt::Key_O)});
    AddCommand(m_pFileMenu, MeriloCmd::FileSave, QStringLiteral("&Speichern\tStrg+S"),
               QStringLiteral("Speichert das aktive Dokument."), {K(Qt::CTRL | Qt::Key_S)});
    AddCommand(m_pFileMenu, MeriloCmd::FileSaveAs, QStringLiteral("Speichern &unter..."),
               QStringLiteral("Speichert das aktive Dokument unter einem neuen Namen."));
    m_pFileMenu->addSeparator();
    // Placeholder for an empty list of recent files. It has the id of the first recent file, so
    // IsCommandEnabled finds no entry for it and leaves it grey. RebuildRecentFiles also uses its
    // position as the place to insert the real items.
    m_pRecentAnchor = AddCommand(m_pFileMenu, MeriloCmd::FileMru, QStringLiteral("Letzte Datei"),
                                 QStringLiteral("Öffnet dieses Dokument."));
    m_pFileMenu->addSeparator();
    AddCommand(m_pFileMenu, MeriloCmd::AppExit, QStringLiteral("&Beenden"),
               QStringLiteral("Beendet die Anwendung."));
    // Called after the separator and the exit item are in the menu, because the new items are
    // inserted before whatever follows the placeholder.
    RebuildRecentFiles();

    QMenu* edit = popup(bar->addMenu(QStringLiteral("&Bearbeiten")));
    AddCommand(edit, MeriloCmd::EditUndo, QStringLiteral("&Rückgängig\tStrg+Z"),
               QStringLiteral("Macht die letzte Aktion rückgängig."),
               {K(Qt::CTRL | Qt::Key_Z), K(Qt::ALT | Qt::Key_Backspace)});
    edit->addSeparator();
    AddCommand(edit, MeriloCmd::EditCut, QStringLiteral("&Ausschneiden\tStrg+X"),
               QStringLiteral("Schneidet die Auswahl aus und legt sie in die Zwischenablage."),
               {K(Qt::CTRL | Qt::Key_X), K(Qt::SHIFT | Qt::Key_Delete)});
    AddCommand(edit, MeriloCmd::EditCopy, QStringLiteral("&Kopieren\tStrg+C"),
               QStringLiteral("Kopiert die Auswahl in die Zwischenablage."),
               {K(Qt::CTRL | Qt::Key_C), K(Qt::CTRL | Qt::Key_Insert)});
    AddCommand(edit, MeriloCmd::EditPaste, QStringLiteral("&Einfügen\tStrg+V"),
               QStringLiteral("Fügt den Inhalt der Zwischenablage ein."),
               {K(Qt::CTRL | Qt::Key_V), K(Qt::SHIFT | Qt::Key_Insert)});

    QMenu* view = popup(bar->addMenu(QStringLiteral("&Ansicht")));
    // The bars are created here because their show and hide actions belong to this menu;
    // CreateToolBar gives them their buttons later.
    m_pToolBar = new QToolBar(QStringLiteral("Standard"), this);
    // saveState() and restoreState() recognise a tool bar by its object name, so a changed name
    // would lose the stored position of this bar.
    m_pToolBar->setObjectName(QStringLiteral("Standard"));
    QMenu* bars = popup(view->addMenu(QStringLiteral("&Symbolleisten und Andockfenster")));
    QAction* toggleBar = m_pToolBar->toggleViewAction();
    // Qt carries out this action itself. It was not made by MakeCommand, so it does not pass
    // through OnCommand, and UpdateCommandUI leaves it alone.
    toggleBar->setData(MeriloCmd::ViewToolbars);
    toggleBar->setText(QStringLiteral("&Standard"));
    toggleBar->setStatusTip(QStringLiteral("Blendet die Symbolleiste ein oder aus."));
    bars->addAction(toggleBar);
    m_pPhoneBar = new QToolBar(QStringLiteral("Telefon"), this);
    m_pPhoneBar->setObjectName(QStringLiteral("Telefon"));
    QAction* togglePhoneBar = m_pPhoneBar->toggleViewAction();
    togglePhoneBar->setData(MeriloCmd::ViewToolbars);
    togglePhoneBar->setText(QStringLiteral("&Telefon"));
    togglePhoneBar->setStatusTip(QStringLiteral("Blendet die Symbolleiste ein oder aus."));
    bars->addAction(togglePhoneBar);
    QAction* statusBarItem = AddCommand(view, MeriloCmd::ViewStatusBar, QStringLiteral("Status&leiste"),
                                        QStringLiteral("Blendet die Statusleiste ein oder aus."));
    // The check mark is not left to the click: UpdateCommandUI sets it from the status bar's real
    // state after each change.
    statusBarItem->setCheckable(true);

    AddCommand(view, MeriloFrameCmd::History, QStringLiteral("&Verlauf..."),
               QStringLiteral("Zeigt die letzten Läufe der Synchronisation und ihre Meldungen."));

    QMenu* looks = popup(view->addMenu(QStringLiteral("&Anwendungsdarstellung")));
    m_pLooks = new QActionGroup(this);
    // ExclusiveOptional lets a click on the checked look uncheck it. OnApplicationLook ends with
    // UpdateCommandUI, which sets the marks from m_nAppLook again, so the current look gets its
    // mark back.
    m_pLooks->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    auto addLook = [this](QMenu* menu, int id, const QString& text, const QString& name) {
        QAction* action = AddCommand(menu, id, text, QStringLiteral("Aktiviert die Darstellung %1.").arg(name));
        action->setCheckable(true);
        m_pLooks->addAction(action);
    };
    addLook(looks, AppLook::Windows2000, QStringLiteral("Windows &2000"), QStringLiteral("Windows 2000"));
    addLook(looks, AppLook::OfficeXP, QStringLiteral("Office &XP"), QStringLiteral("Office XP"));
    addLook(looks, AppLook::WindowsXP, QStringLiteral("&Windows XP"), QStringLiteral("Windows XP"));
    addLook(looks, AppLook::Office2003, QStringLiteral("Office 200&3"), QStringLiteral("Office 2003"));
    addLook(looks, AppLook::VS2005, QStringLiteral("Visual Studio 200&5"), QStringLiteral("Visual Studio 2005"));
    addLook(looks, AppLook::VS2008, QStringLiteral("Visual Studio 200&8"), QStringLiteral("Visual Studio 2008"));
    QMenu* office2007 = popup(looks->addMenu(QStringLiteral("Office 200&7")));
    addLook(office2007, AppLook::Office2007Blue, QStringLiteral("Stil '&Blau'"), QStringLiteral("Office 2007 (Blau)"));
    addLook(office2007, AppLook::Office2007Black, QStringLiteral("Stil 'S&chwarz'"),
            QStringLiteral("Office 2007 (Schwarz)"));
    addLook(office2007, AppLook::Office2007Silver, QStringLiteral("Stil '&Silber'"),
            QStringLiteral("Office 2007 (Silber)"));
    addLook(office2007, AppLook::Office2007Aqua, QStringLiteral("Stil '&Aqua'"), QStringLiteral("Office 2007 (Aqua)"));

    // The phone and settings commands have no prompts. Every item has an
    // access key of its own in its menu.
    QMenu* phone = popup(bar->addMenu(QStringLiteral("&Telefon")));
    AddCommand(phone, MeriloCmd::ConnectPhone, QStringLiteral("&Verbinden\tStrg+B"), QString(),
               {K(Qt::CTRL | Qt::Key_B)});
    AddCommand(phone, MeriloCmd::DisconnectPhone, QStringLiteral("&Trennen"));
    phone->addSeparator();
    AddCommand(phone, MeriloCmd::LoadCalendar, QStringLiteral("Kalender &laden"));
    AddCommand(phone, MeriloCmd::BackupCalendar, QStringLiteral("Kalender &sichern"));
    AddCommand(phone, MeriloCmd::SyncCalendar, QStringLiteral("Kalender s&ynchronisieren\tF5"), QString(),
               {K(Qt::Key_F5)});
    AddCommand(phone, MeriloCmd::SyncPreview, QStringLiteral("Vo&rschau\tUmschalt+F5"), QString(),
               {K(Qt::SHIFT | Qt::Key_F5)});
    AddCommand(phone, MeriloCmd::DeleteCalendar, QStringLiteral("Kalender l&öschen"));
    phone->addSeparator();
    AddCommand(phone, MeriloCmd::ResetSyncState, QStringLiteral("&Zurücksetzen"));

    QMenu* extras = popup(bar->addMenu(QStringLiteral("E&xtras")));
    AddCommand(extras, MeriloCmd::PhoneSettings, QStringLiteral("&Telefoneinstellungen"));
    AddCommand(extras, MeriloCmd::SyncSettings, QStringLiteral("&Sync-Einstellungen"));
    AddCommand(extras, MeriloCmd::Test, QStringLiteral("T&est"));
    extras->addSeparator();
    AddCommand(extras, MeriloFrameCmd::SetupAssistant, QStringLiteral("Einrichtungs&assistent..."),
               QStringLiteral("Führt Schritt für Schritt durch Telefon, Kalender und Abgleich."));

    QMenu* help = popup(bar->addMenu(QStringLiteral("&Hilfe")));
    AddCommand(help, MeriloCmd::HelpFinder, QStringLiteral("Hilfe&themen"), QStringLiteral("Listet Hilfethemen auf."));
    help->addSeparator();
    AddCommand(help, MeriloCmd::AppAbout, QStringLiteral("&Info über Merilo..."),
               QStringLiteral("Zeigt Programminformationen, Versionsnummer und Copyright an."));
    AddCommand(help, MeriloCmd::Homepage, QStringLiteral("Merilo &Homepage"));

    m_pContextMenu = new QMenu(QStringLiteral("Bearbeiten"), this);
    m_pContextMenu->setObjectName(QStringLiteral("contextMenu"));
    // The context menu holds the same QAction objects as "Bearbeiten", not copies, so enabled
    // states and shortcuts cannot differ between the two.
    for (QAction* action : m_Commands) {
        const int id = action->data().toInt();
        if (id == MeriloCmd::EditCut || id == MeriloCmd::EditCopy || id == MeriloCmd::EditPaste)
            m_pContextMenu->addAction(action);
    }
}

void CMainFrame::CreateToolBar()
{
    m_pToolBar->setMovable(true);
    m_pToolBar->setIconSize(QSize(16, 16));
    // Returns null for an id no command was made with. The callers below use the result unchecked,
    // so an id named in this function must have its MakeCommand or AddCommand call before this
    // point.
    auto find = [this](int id) -> QAction* {
        for (QAction* action : m_Commands)
            if (action->data().toInt() == id)
                return action;
        return nullptr;
    };
    QStyle* st = style();
    find(MeriloCmd::FileNew)->setIcon(st->standardIcon(QStyle::SP_FileIcon));
    find(MeriloCmd::FileOpen)->setIcon(st->standardIcon(QStyle::SP_DialogOpenButton));
    find(MeriloCmd::FileSave)->setIcon(st->standardIcon(QStyle::SP_DialogSaveButton));
    for (int id : {MeriloCmd::EditCut, MeriloCmd::EditCopy, MeriloCmd::EditPaste})
        find(id)->setIcon(EditIcon(id));
    find(MeriloCmd::AppAbout)->setIcon(st->standardIcon(QStyle::SP_MessageBoxInformation));

    // Made after the menus and in no menu, yet still listed in m_Commands. IsCommandEnabled
    // answers false for this id, so the button stays grey.
    QAction* print = MakeCommand(MeriloFrameCmd::FilePrint, QStringLiteral("Drucken"),
                                 QStringLiteral("Druckt das aktive Dokument."), {});
    // The desktop theme's printer image is used if there is one; otherwise a stock image of the
    // style stands in.
    print->setIcon(QIcon::fromTheme(QStringLiteral("document-print"), st->standardIcon(QStyle::SP_FileDialogDetailedView)));
    QAction* contextHelp =
        MakeCommand(MeriloFrameCmd::ContextHelp, QStringLiteral("Hilfe"),
                    QStringLiteral("Zeigt Hilfe zu angeklickten Schaltflächen, Menüs und Fenstern an."),
                    {QKeySequence(Qt::SHIFT | Qt::Key_F1)});
    contextHelp->setIcon(st->standardIcon(QStyle::SP_DialogHelpButton));

    m_pToolBar->addAction(find(MeriloCmd::FileNew));
    m_pToolBar->addAction(find(MeriloCmd::FileOpen));
    m_pToolBar->addAction(find(MeriloCmd::FileSave));
    m_pToolBar->addSeparator();
    m_pToolBar->addAction(find(MeriloCmd::EditCut));
    m_pToolBar->addAction(find(MeriloCmd::EditCopy));
    m_pToolBar->addAction(find(MeriloCmd::EditPaste));
    m_pToolBar->addSeparator();
    m_pToolBar->addAction(print);
    m_pToolBar->addAction(find(MeriloCmd::AppAbout));
    m_pToolBar->addAction(contextHelp);

    // The phone's everyday commands, with their names beside the images.
    struct Button {
        int id;
        const char* text;
        const char* tip;
        QStyle::StandardPixmap pixmap;
    };
    // The run and its preview first: a narrow window moves the last buttons
    // into the overflow, and these are what the window is for.
    const Button buttons[] = {
        {MeriloCmd::SyncCalendar, "Synchronisieren", "Telefon und Kalender abgleichen (F5)", QStyle::SP_BrowserReload},
        {MeriloCmd::SyncPreview, "Vorschau",
         "Zeigen, was eine Synchronisation ändern würde, ohne etwas zu ändern (Umschalt+F5)",
         QStyle::SP_FileDialogContentsView},
        {MeriloCmd::ConnectPhone, "Verbinden", "Verbindung zum Telefon herstellen (Strg+B)", QStyle::SP_DriveNetIcon},
        {MeriloCmd::DisconnectPhone, "Trennen", "Verbindung zum Telefon beenden", QStyle::SP_DialogCloseButton},
        {MeriloCmd::BackupCalendar, "Sicherung", "Kalender und Aufgaben des Telefons in eine Datei sichern",
         QStyle::SP_DriveHDIcon},
    };
    m_pPhoneBar->setMovable(true);
    m_pPhoneBar->setIconSize(QSize(16, 16));
    m_pPhoneBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // These are the actions of the phone menu, so menu item and button are enabled together. The
    // icon text gives the button a short name while the menu keeps its own: "Kalender
    // synchronisieren" there is "Synchronisieren" here. fromUtf8 is needed for the umlauts in the
    // plain literals.
    for (const Button& button : buttons) {
        QAction* action = find(button.id);
        action->setIcon(st->standardIcon(button.pixmap));
        action->setIconText(QString::fromUtf8(button.text));
        action->setToolTip(QString::fromUtf8(button.tip));
        m_pPhoneBar->addAction(action);
    }
    // The order of these two calls puts the phone bar first in the top area. A layout stored in
    // the profile is applied later by the constructor and replaces it.
    addToolBar(Qt::TopToolBarArea, m_pPhoneBar);
    addToolBar(Qt::TopToolBarArea, m_pToolBar);
}

void CMainFrame::CreateStatusBar()
{
    QStatusBar* bar = statusBar();
    m_pMessage = new QLabel(QStringLiteral("Bereit"), bar);
    m_pMessage->setObjectName(QStringLiteral("message"));
    // A long result must not push the other panes out; the whole text is in
    // its tip and in the pane.
    m_pMessage->setMinimumWidth(120);
    m_pMessage->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(m_pMessage, 1);

    // While a command runs: its phase, "n von m" of the phone's entries, and
    // the way to stop it between two entries.
    m_pPhaseLabel = new QLabel(bar);
    m_pPhaseLabel->setObjectName(QStringLiteral("phase"));
    m_pProgress = new QProgressBar(bar);
    m_pProgress->setObjectName(QStringLiteral("progress"));
    m_pProgress->setMinimumWidth(140);
    m_pProgress->setMaximumWidth(180);
    m_pProgress->setTextVisible(true);
    m_pCancel = new QPushButton(QStringLiteral("Abbrechen"), bar);
    m_pCancel->setObjectName(QStringLiteral("cancel"));
    m_pCancel->setToolTip(QStringLiteral("Hält nach dem laufenden Eintrag an; der nächste Lauf holt den Rest nach."));
    // RequestCancel only asks: the command goes on until the view notices. The disabled button and
    // the text show that the click was taken, and RunViewCommand enables the button again for the
    // next command that can be stopped.
    connect(m_pCancel, &QPushButton::clicked, this, [this] {
        m_View.RequestCancel();
        m_pCancel->setEnabled(false);
        m_pPhaseLabel->setText(QStringLiteral("Wird nach dem laufenden Eintrag angehalten..."));
    });
    // Hidden here, shown by RunViewCommand when a worker command starts and hidden again by
    // OnWorkerFinished.
    for (QWidget* widget : {static_cast<QWidget*>(m_pPhaseLabel), static_cast<QWidget*>(m_pProgress),
                            static_cast<QWidget*>(m_pCancel)}) {
        bar->addPermanentWidget(widget);
        widget->hide();
    }
    m_pPhoneLabel = new QLabel(bar);
    m_pPhoneLabel->setObjectName(QStringLiteral("phoneState"));
    bar->addPermanentWidget(m_pPhoneLabel);
    UpdatePhoneLabel();
    const char* names[3] = {"CAP", "NUM", "SCRL"};
    for (int i = 0; i < 3; ++i) {
        m_pLockLabels[i] = new QLabel(bar);
        m_pLockLabels[i]->setObjectName(QString::fromLatin1(names[i]));
        m_pLockLabels[i]->setAlignment(Qt::AlignCenter);
        // All three labels get the width of "SCRL" plus 12 pixels, so the status bar does not
        // shift when a name appears or disappears.
        m_pLockLabels[i]->setMinimumWidth(m_pLockLabels[i]->fontMetrics().horizontalAdvance(QStringLiteral("SCRL")) + 12);
        bar->addPermanentWidget(m_pLockLabels[i]);
    }
    UpdateLockKeys();
    // Asks whether an LED can be read, not whether it is lit: an optional that holds false still
    // counts as true here. Only then is it worth reading the files again every 400 milliseconds.
    if (ReadLockLed(QStringLiteral("capslock")) || ReadLockLed(QStringLiteral("numlock"))) {
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, &CMainFrame::UpdateLockKeys);
        timer->start(400);
    }
}

void CMainFrame::UpdateLockKeys()
{
    const char* leds[3] = {"capslock", "numlock", "scrolllock"};
    const char* names[3] = {"CAP", "NUM", "SCRL"};
    for (int i = 0; i < 3; ++i) {
        // The index ties three things together: the LED name, the shown name and the label made in
        // CreateStatusBar. A lock without a readable LED looks the same as one that is off, an
        // empty label.
        const std::optional<bool> on = ReadLockLed(QString::fromLatin1(leds[i]));
        m_pLockLabels[i]->setText(on.value_or(false) ? QString::fromLatin1(names[i]) : QString());
    }
}

// The shortcut of a QAction works only when the action belongs to a widget, so these are added to
// the window itself.
void CMainFrame::CreateAccelerators()
{
    // Accelerators without a menu item of their own.
    addAction(MakeCommand(MeriloFrameCmd::Help, QStringLiteral("Hilfe"), QString(), {QKeySequence(Qt::Key_F1)}));
    addAction(MakeCommand(MeriloFrameCmd::NextPane, QStringLiteral("Nächster Bereich"), QString(),
                          {QKeySequence(Qt::Key_F6)}));
    addAction(MakeCommand(MeriloFrameCmd::PrevPane, QStringLiteral("Vorheriger Bereich"), QString(),
                          {QKeySequence(Qt::SHIFT | Qt::Key_F6)}));
    // Context help sits in the tool bar only, and the shortcuts of a hidden bar do not work.
    // Adding the action to the window as well keeps Umschalt+F1 alive when the bar is switched
    // off.
    for (QAction* action : m_pToolBar->actions())
        if (action->data().toInt() == MeriloFrameCmd::ContextHelp)
            addAction(action);
}

// Replaces the numbered items of the file menu with one for each entry of m_Recent, in the same
// order. The placeholder is visible only while there are no entries.
void CMainFrame::RebuildRecentFiles()
{
    for (QAction* action : m_RecentActions)
        delete action;
    m_RecentActions.clear();
    const QStringList& files = m_Recent.Files();
    m_pRecentAnchor->setVisible(files.isEmpty());
    QAction* before = nullptr;
    const QList<QAction*> items = m_pFileMenu->actions();
    const qsizetype anchor = items.indexOf(m_pRecentAnchor);
    // The old items are gone by now, so the placeholder is followed by the separator. Inserting
    // each file before that separator keeps their order; a null "before" would append at the end
    // of the menu.
    if (anchor >= 0 && anchor + 1 < items.size())
        before = items.at(anchor + 1);
    for (qsizetype i = 0; i < files.size(); ++i) {
        // Ids run on from FileMru: the third file has i = 2, the id FileMru + 2 and a text
        // starting with "3". OnCommand subtracts FileMru to get back to the index.
        const int id = MeriloCmd::FileMru + static_cast<int>(i);
        auto* action = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(QDir::toNativeSeparators(files.at(i))), this);
        action->setData(id);
        action->setStatusTip(QStringLiteral("Öffnet dieses Dokument."));
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        m_pFileMenu->insertAction(before, action);
        m_RecentActions.push_back(action);
    }
}

// The one rule for whether a command may run now. The window answers for its own commands, recent
// files and looks; every other id is passed to the view together with the busy state.
bool CMainFrame::IsCommandEnabled(int id) const
{
    switch (id) {
    case MeriloCmd::FileNew:
    case MeriloCmd::FileOpen:
    case MeriloCmd::FileSave:
    case MeriloCmd::FileSaveAs:
    case MeriloCmd::AppExit:
    case MeriloCmd::ViewToolbars:
    case MeriloCmd::ViewStatusBar:
    case MeriloCmd::HelpFinder:
    case MeriloCmd::AppAbout:
    case MeriloFrameCmd::ContextHelp:
    case MeriloFrameCmd::Help:
    case MeriloFrameCmd::DefaultHelp:
    case MeriloFrameCmd::NextPane:
    case MeriloFrameCmd::PrevPane:
        return true;
    case MeriloFrameCmd::FilePrint:
        return false; // the document has nothing to print
    // The assistant changes the settings a running command works with, and its end starts a
    // preview, so it has to wait for that command.
    case MeriloFrameCmd::SetupAssistant:
        return !IsCommandRunning();
    case MeriloFrameCmd::History:
        return true;
    default:
        break;
    }
    // The id is turned into an index and compared with the list: with three files, FileMru + 2 is
    // enabled and FileMru + 3 is not. With an empty list even the placeholder's index 0 fails.
    if (id >= MeriloCmd::FileMru && id <= MeriloFrameCmd::FileMruLast)
        return id - MeriloCmd::FileMru < m_Recent.Files().size();
    if (IsLook(id))
        return true;
    // The view's own flag is set by the worker thread a moment after the
    // command was handed over; the window's flag is set at once.
    return m_View.IsCommandEnabled(id, m_bWorkerBusy || m_View.IsBusy());
}

void CMainFrame::UpdateCommandUI()
{
    // Recorded for the pump's callback in the constructor, which calls this function again as soon
    // as the view's state differs.
    m_bShownBusy = m_View.IsBusy();
    for (QAction* action : m_Commands)
        action->setEnabled(IsCommandEnabled(action->data().toInt()));
    // Sets each mark from m_nAppLook rather than from the last click, so the menu follows a look
    // that was loaded or replaced by the default as well.
    for (QAction* action : m_pLooks->actions())
        action->setChecked(action->data().toInt() == m_nAppLook);
    // isHidden() tells whether the bar was switched off. isVisible() would also be false while the
    // window itself is not shown yet, as at the call in the constructor.
    for (QAction* action : m_Commands)
        if (action->data().toInt() == MeriloCmd::ViewStatusBar)
            action->setChecked(!statusBar()->isHidden());
}

void CMainFrame::OnCommand(int id)
{
    // Checked again although the actions are greyed out, because the states shown may be older
    // than the present one, and because the preview bar and the assistant call this function
    // directly.
    if (!IsCommandEnabled(id))
        return;
    if (IsLook(id)) {
        OnApplicationLook(id);
        return;
    }
    if (id >= MeriloCmd::FileMru && id <= MeriloFrameCmd::FileMruLast) {
        // Copied, since opening the file changes the list of recent files the path comes from.
        const QString path = m_Recent.Files().at(id - MeriloCmd::FileMru);
        // OpenDocument has already shown the error. A file that could not be opened leaves the
        // list, and the menu is rebuilt so that its ids match the shorter list.
        if (!OpenDocument(path)) {
            m_Recent.Remove(path);
            RebuildRecentFiles();
        }
        return;
    }
    switch (id) {
    case MeriloCmd::FileNew:
        m_Doc.OnNewDocument();
        UpdateTitle();
        break;
    case MeriloCmd::FileOpen:
        ChooseAndOpen();
        break;
    case MeriloCmd::FileSave:
        // A document without a path has not been saved yet, so "Speichern" behaves like "Speichern
        // unter" for it.
        if (m_Doc.PathName().isEmpty())
            ChooseAndSave();
        else
            SaveDocument(m_Doc.PathName());
        break;
    case MeriloCmd::FileSaveAs:
        ChooseAndSave();
        break;
    case MeriloCmd::AppExit:
        close();
        break;
    case MeriloCmd::ViewStatusBar:
        statusBar()->setVisible(statusBar()->isHidden());
        UpdateCommandUI();
        break;
    case MeriloCmd::HelpFinder:
    case MeriloFrameCmd::Help:
    case MeriloFrameCmd::DefaultHelp:
        ShowHelp();
        break;
    case MeriloFrameCmd::ContextHelp:
        QWhatsThis::enterWhatsThisMode();
        break;
    case MeriloFrameCmd::NextPane:
        focusNextChild();
        break;
    case MeriloFrameCmd::PrevPane:
        focusPreviousChild();
        break;
    case MeriloFrameCmd::SetupAssistant:
        OpenSetupAssistant();
        break;
    case MeriloFrameCmd::History: {
        CHistoryDlg history(StateFolder::Current() + "/" + RunHistory::kFolder, this);
        history.exec();
        break;
    }
    case MeriloCmd::AppAbout: {
        CAboutDlg about(this);
        about.exec();
        break;
    }
    // What the window does not handle itself belongs to the view; RunViewCommand chooses the
    // thread.
    default:
        RunViewCommand(id);
        break;
    }
}

// Names the commands that run on the worker thread. An id added here also needs a case in
// RunOnWorker, which otherwise returns false and has it reported as not done, and one in
// CommandName. Loading, the settings and the edit commands are not listed and run in the window's
// thread.
bool CMainFrame::IsWorkerCommand(int id)
{
    switch (id) {
    case MeriloCmd::ConnectPhone:
    case MeriloCmd::DisconnectPhone:
    case MeriloCmd::BackupCalendar:
    case MeriloCmd::SyncCalendar:
    case MeriloCmd::SyncPreview:
    case MeriloCmd::DeleteCalendar:
    case MeriloCmd::ResetSyncState:
        return true;
    default:
        return false;
    }
}

void CMainFrame::RunViewCommand(int id)
{
    if (!IsWorkerCommand(id)) {
        // A counter and not a flag: if a second command comes in while m_View.OnCommand is still
        // at work, the end of the inner one does not clear the mark of the outer one.
        ++m_iRunning;
        UpdateCommandUI();
        m_View.OnCommand(id);
        --m_iRunning;
        UpdateCommandUI();
        return;
    }
    if (m_bWorkerBusy)
        return;
    // The worker is idle: the view is this thread's to prepare.
    m_bWorkerBusy = true;
    // Both are read by ResultText after the command. A cancel request or summary left from the
    // previous command would otherwise be reported as the result of this one.
    m_View.ClearCancel();
    m_View.SetLastResult(std::string());
    m_pPreviewBar->hide();
    m_pPane->CommandStarted();
    m_pMessage->setText(QStringLiteral("%1 läuft...").arg(CommandName(id)));
    m_eMessageTone = EMessageTone::Normal;
    ShowMessageTone();
    m_pPhaseLabel->clear();
    m_pProgress->setRange(0, 0);
    // Removes the "n von m" of the previous command until the first count arrives.
    m_pProgress->setFormat(QString());
    m_pPhaseLabel->show();
    m_pProgress->show();
    const bool bCancellable =
        id == MeriloCmd::SyncCalendar || id == MeriloCmd::SyncPreview || id == MeriloCmd::DeleteCalendar ||
        id == MeriloCmd::BackupCalendar;
    // Connecting, disconnecting and resetting are not among the cancellable commands, so the
    // button stays out of sight for them.
    m_pCancel->setEnabled(bCancellable);
    m_pCancel->setVisible(bCancellable);
    UpdateCommandUI();
    // Queued to the worker object, so the lambda runs in m_Thread and this function returns at
    // once. Finished is emitted there and reaches OnWorkerFinished through the window's event
    // loop, which is where m_bWorkerBusy is cleared.
    QMetaObject::invokeMethod(
        m_pWorker,
        [this, id] {
            const bool bOk = RunOnWorker(id);
            emit m_pWorker->Finished(id, bOk);
        },
        Qt::QueuedConnection);
}

// Runs in the worker thread and therefore touches only m_View, never a widget. The returned flag
// travels with Finished and decides between the success and the other texts in ResultText.
bool CMainFrame::RunOnWorker(int id)
{
    // The phone's commands connect first, as "Verbinden" does, rather than
    // stopping at "keine Verbindung zum Telefon".
    const bool bNeedsPhone =
        id == MeriloCmd::BackupCalendar || id == MeriloCmd::SyncCalendar || id == MeriloCmd::SyncPreview;
    // OnConnectPhone is called only when there is no connection yet. If it fails, the command
    // itself is not started, and the message carries the name of the command the user chose, not
    // "Verbinden".
    if (bNeedsPhone && !m_View.IsConnected() && !m_View.OnConnectPhone())
        return false;
    switch (id) {
    case MeriloCmd::ConnectPhone: return m_View.OnConnectPhone();
    case MeriloCmd::DisconnectPhone: return m_View.OnDisconnectPhone();
    case MeriloCmd::BackupCalendar: return m_View.OnBackupCalendar();
    case MeriloCmd::SyncCalendar: return m_View.OnSyncCalendar();
    case MeriloCmd::SyncPreview: return m_View.OnSyncPreview();
    case MeriloCmd::DeleteCalendar: return m_View.OnDeleteCalendar();
    case MeriloCmd::ResetSyncState: return m_View.OnResetSyncState();
    default: return false;
    }
}

// The default stands for ResetSyncState, the only worker command without a case. A new worker
// command needs its own case, or the status bar would call it "Zurücksetzen".
QString CMainFrame::CommandName(int id)
{
    switch (id) {
    case MeriloCmd::ConnectPhone: return QStringLiteral("Verbinden");
    case MeriloCmd::DisconnectPhone: return QStringLiteral("Trennen");
    case MeriloCmd::BackupCalendar: return QStringLiteral("Sicherung");
    case MeriloCmd::SyncCalendar: return QStringLiteral("Synchronisation");
    case MeriloCmd::SyncPreview: return QStringLiteral("Vorschau");
    case MeriloCmd::DeleteCalendar: return QStringLiteral("Löschen");
    default: return QStringLiteral("Zurücksetzen");
    }
}

// Finds the one line for the status bar by testing in order: success, declined by the user,
// cancelled, ended without a failure line, failed. The order counts, because a declined or
// cancelled command also arrives with bOk false and would otherwise read as a failure.
QString CMainFrame::ResultText(int id, bool bOk) const
{
    const QString result = QString::fromStdString(m_View.GetLastResult());
    const QString name = CommandName(id);
    // The view's own summary comes first. Without one, connecting names the phone, and any other
    // command gives its name, as in "Sicherung beendet."
    if (bOk) {
        if (!result.isEmpty())
            return result;
        if (id == MeriloCmd::ConnectPhone)
            return QStringLiteral("Verbunden mit %1.").arg(QString::fromStdString(m_View.GetPhoneName()));
        return name + QStringLiteral(" beendet.");
    }
    // "Nein" to a question: the user's choice, not a failure.
    if (m_View.WasDeclined())
        return result.isEmpty() ? name + QStringLiteral(" nicht ausgeführt.") : result;
    // What was done up to the stop is kept: the view's summary, if there is one, follows after
    // "Synchronisation abgebrochen."
    if (m_View.IsCancelRequested())
        return name + QStringLiteral(" abgebrochen.") + (result.isEmpty() ? QString() : QStringLiteral(" ") + result);
    // A negative line number means the pane holds no failure, so the text must not point to red
    // lines there.
    if (m_pPane->FirstFailureLine() < 0)
        return name + QStringLiteral(" nicht ausgeführt.");
    QString text = name + QStringLiteral(" fehlgeschlagen: ") + m_pPane->FirstFailureText();
    // The summary is added in brackets only if the failure line does not contain it already, so
    // the same sentence does not appear twice.
    if (!result.isEmpty() && !m_pPane->FirstFailureText().contains(result))
        text += QStringLiteral(" (") + result + QStringLiteral(")");
    return text + QStringLiteral(" Einzelheiten rot im Statusfenster.");
}

void CMainFrame::OnWorkerFinished(int id, bool bOk)
{
    // Cleared first, because UpdateCommandUI at the end takes the enabled states from this flag.
    m_bWorkerBusy = false;
    m_pPhaseLabel->hide();
    m_pProgress->hide();
    m_pCancel->hide();
    m_pPane->CommandFinished(bOk);
    const QString text = ResultText(id, bOk);
    m_pMessage->setText(text);
    // Follows the same order as ResultText, so colour and wording agree: a "Nein" stays normal, a
    // cancel is a warning, and only what remains is a failure.
    m_eMessageTone = bOk || m_View.WasDeclined() ? EMessageTone::Normal
                     : m_View.IsCancelRequested() ? EMessageTone::Warning
                                                  : EMessageTone::Failure;
    ShowMessageTone();
    m_pMessage->setToolTip(text);
    // Done after every worker command, not just after connecting, since a backup, a run or a
    // preview may have made the connection itself.
    UpdatePhoneLabel();
    // Only a preview that succeeded offers the run. RunViewCommand hides the bar again at the next
    // worker command, so it does not outlast the state it describes.
    if (id == MeriloCmd::SyncPreview && bOk) {
        m_pPreviewText->setText(QString::fromStdString(m_View.GetLastResult()));
        m_pPreviewBar->show();
        // What the run would do, with the dates; the summary is in the bar.
        m_pPane->ShowFirstListing();
    }
    UpdateCommandUI();
    // Emitted last, when the window is ready again, so a receiver may start the next command right
    // away.
    emit CommandFinished(id, bOk);
}

CFirstRunAssistant* CMainFrame::SetupAssistant() const
{
    return m_pAssistant.data();
}

void CMainFrame::OpenSetupAssistant()
{
    // One assistant at a time: a second request brings the open one to the front and keeps what
    // was entered.
    if (m_pAssistant) {
        m_pAssistant->raise();
        m_pAssistant->activateWindow();
        return;
    }
    m_pAssistant = new CFirstRunAssistant(*m_pProfile, GammuConfigPath(m_View.GetGammuConfigPath()), DefaultGammuApi(),
                                          FindPhoneDevices(), this);
    // The dialog deletes itself when closed. m_pAssistant is a guarded pointer and becomes null
    // with it, so the next call builds a new one.
    m_pAssistant->setAttribute(Qt::WA_DeleteOnClose);
    // Only finishing leads to a preview; leaving the assistant early emits no accepted signal.
    connect(m_pAssistant, &QDialog::accepted, this, [this] { OnCommand(MeriloCmd::SyncPreview); });
    // Not blocking: the window stays usable and can show the preview after it.
    m_pAssistant->open();
}

void CMainFrame::ShowMessageTone()
{
    // An empty style sheet gives the label back its ordinary look. The other tones take their
    // colour from the current palette, which is why OnApplicationLook calls this function after
    // each change of look.
    if (m_eMessageTone == EMessageTone::Normal) {
        m_pMessage->setStyleSheet(QString());
        return;
    }
    const QPalette pal = statusBar()->palette();
    const QColor colour = m_eMessageTone == EMessageTone::Failure ? StatusColours::Failure(pal, QPalette::Window)
                                                                  : StatusColours::Warning(pal, QPalette::Window);
    m_pMessage->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(colour.name()));
}

QSize CMainFrame::FittingSize(const QSize& wanted, const QSize& available)
{
    // Limits the wish to the screen less the frame: 660 by 540 on a screen of 640 by 480 becomes
    // 624 by 432, while on 1920 by 1080 it stays as it is. The last step keeps the result at 1 by
    // 1 or more if the screen is smaller than the frame allowance.
    return wanted.boundedTo(available - kFrameExtra).expandedTo(QSize(1, 1));
}

void CMainFrame::UpdatePhoneLabel()
{
    const std::string& name = m_View.GetPhoneName();
    m_pPhoneLabel->setText(name.empty() ? QStringLiteral("Telefon: nicht verbunden")
                                        : QStringLiteral("Telefon: ") + QString::fromStdString(name));
}

void CMainFrame::OnApplicationLook(int id)
{
    // Replaced before anything else, so the default is what gets applied, marked in the menu and
    // stored.
    if (!AppLook::IsKnown(id))
        id = AppLook::Default;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_nAppLook = id;
    AppLook::Apply(id);
    ShowMessageTone();
    update();
    QApplication::restoreOverrideCursor();
    // Stored at each change and not on closing, so the choice does not depend on how the program
    // ends.
    m_pProfile->WriteProfileInt(kWorkspace, kAppLookValue, m_nAppLook);
    UpdateCommandUI();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // The view must outlive the command that runs inside it.
    if (IsCommandRunning()) {
        statusBar()->showMessage(QStringLiteral("Merilo kann erst nach dem Ende des laufenden Befehls beendet werden."),
                                 5000);
        event->ignore();
        return;
    }
    // "Beenden" in the menu calls close() and arrives here too, so both ways out ask the same
    // question.
    if (!m_Questions.Ask(CQtQuestionBox::EButtons::YesNo, QStringLiteral("Wollen Sie das Programm beenden?"))) {
        event->ignore();
        return;
    }
    // Written only once the user has agreed to leave. Both values are raw bytes and are stored as
    // Base64, since the profile takes strings; the constructor decodes them.
    m_pProfile->WriteProfileString(kWorkspace, "Geometry", saveGeometry().toBase64().toStdString());
    m_pProfile->WriteProfileString(kWorkspace, "State", saveState(kStateVersion).toBase64().toStdString());
    if (m_pHelpWindow != nullptr)
        m_pHelpWindow->close();
    event->accept();
}

void CMainFrame::UpdateTitle()
{
    setWindowTitle(m_Doc.Title() + QStringLiteral(" - Merilo"));
}

void CMainFrame::ShowError(const QString& text)
{
    // A sink, if set, receives the text in place of the message box, which would block until
    // someone closes it.
    if (m_ErrorSink)
        m_ErrorSink(text);
    else
        QMessageBox::warning(this, QStringLiteral("Merilo"), text);
}

bool CMainFrame::OpenDocument(const QString& path)
{
    QString error;
    return DocumentDone(m_Doc.OnOpenDocument(path, error), error);
}

bool CMainFrame::SaveDocument(const QString& path)
{
    QString error;
    return DocumentDone(m_Doc.OnSaveDocument(path, error), error);
}

// Common end of opening and saving. On failure it shows the error and leaves the title and recent
// files as they were. On success it takes the path from the document, not from the caller.
bool CMainFrame::DocumentDone(bool bDone, const QString& error)
{
    if (!bDone) {
        ShowError(error);
        return false;
    }
    m_Recent.Add(m_Doc.PathName());
    RebuildRecentFiles();
    UpdateTitle();
    return true;
}

void CMainFrame::ChooseAndOpen()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Öffnen"), QDir::homePath(),
                                                      QStringLiteral("Merilo Files (*.mlo);;Alle Dateien (*)"));
    if (!path.isEmpty())
        OpenDocument(path);
}

void CMainFrame::ChooseAndSave()
{
    // A dialog object rather than the static getSaveFileName, which has no way to set a default
    // suffix. With it, a name typed without an extension gets the document's.
    QFileDialog dialog(this, QStringLiteral("Speichern unter"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("Merilo Files (*.mlo)"));
    dialog.setDirectory(QDir::homePath());
    dialog.setDefaultSuffix(QString::fromLatin1(CMeriloDoc::kExtension));
    // A document that has no path yet suggests its title as the file name.
    dialog.selectFile(m_Doc.PathName().isEmpty() ? m_Doc.Title() : m_Doc.PathName());
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        SaveDocument(dialog.selectedFiles().constFirst());
}

QString CMainFrame::HelpFilePath()
{
    // Looks relative to the program's own folder: for a program in /usr/bin the help is
    // /usr/share/merilo/hilfe.html.
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../share/merilo/hilfe.html"));
}

void CMainFrame::ShowHelp()
{
    // Resolves the ".." in the path, so that the error message shows the plain location.
    const QString path = QDir::cleanPath(HelpFilePath());
    if (!QFileInfo::exists(path)) {
        ShowError(QStringLiteral("Die Hilfedatei „%1“ wurde nicht gefunden.").arg(QDir::toNativeSeparators(path)));
        return;
    }
    // Built at the first call and kept. Closing only hides the window, so it comes back with the
    // page last read.
    if (m_pHelpWindow == nullptr) {
        m_pHelpWindow = new QDialog(this, Qt::Window);
        m_pHelpWindow->setObjectName(QStringLiteral("helpWindow"));
        m_pHelpWindow->setWindowTitle(QStringLiteral("Merilo-Hilfe"));
        auto* browser = new QTextBrowser(m_pHelpWindow);
        browser->setObjectName(QStringLiteral("helpBrowser"));
        browser->setOpenExternalLinks(true);
        browser->setSource(QUrl::fromLocalFile(path));
        auto* layout = new QVBoxLayout(m_pHelpWindow);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(browser);
        m_pHelpWindow->resize(560, 600);
    }
    // show() does nothing for a window that is already visible, perhaps behind others; the next
    // two calls bring it forward.
    m_pHelpWindow->show();
    m_pHelpWindow->raise();
    m_pHelpWindow->activateWindow();
}

void CMainFrame::ShowContextMenu(const QPoint& globalPos)
{
    // Needed here because the context menu was not connected to UpdateCommandUI through
    // aboutToShow as the menus of the menu bar were.
    UpdateCommandUI();
    m_pContextMenu->popup(globalPos);
}
