/*
 * Drives the real main window through its commands, actions, dialogs and events and compares what
 * it shows with fixed expectations. Each test starts with a temporary home, working folder and
 * profile. MakeFrame builds the window on that profile and turns reported errors into test
 * failures. The end of a worker command is awaited through the signal CommandFinished, and modal
 * dialogs are answered by a timer with no delay that must be set before the call that opens them.
 * Menu items are identified by the command id kept in the action's data.
 */
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QtTest>

#include <functional>
#include <memory>

#include "app/applook.h"
#include "app/mainfrm.h"
#include "app/merilo.h"
#include "app/statuspane.h"
#include "settings/platform/qsettingsprofile.h"
#include "tests/support/dummyphone.h"
#include "tests/support/services.h"
#include "view/commandids.h"

// Receives the addresses that the desktop would open in a browser.
class CUrlCatcher : public QObject {
    Q_OBJECT
public slots:
    void Open(const QUrl& url) { m_Urls << url; }

public:
    QList<QUrl> m_Urls;
};

namespace {
// One row per menu entry: the popup path, then the id, the text and whether
// the item is enabled; "-" for a separator, ">" opens a popup.
QStringList MenuRows(QMenu* menu, const QString& path)
{
    // The rows are built depth first, so the contents of a popup follow directly after its ">" row
    // and before the next item of the outer menu.
    QStringList rows;
    for (QAction* action : menu->actions()) {
        // Hidden items are left out, because the expected table lists what the user can see.
        if (!action->isVisible())
            continue;
        if (action->isSeparator()) {
            rows << path + QStringLiteral("|-");
        } else if (action->menu() != nullptr) {
            rows << path + QStringLiteral("|>") + action->text();
            // The popup's own text extends the path, so "Stil '&Blau'" is listed under
            // "&Ansicht/&Anwendungsdarstellung/Office 200&7".
            rows << MenuRows(action->menu(), path + QStringLiteral("/") + action->text());
        } else {
            rows << QStringLiteral("%1|%2|%3|%4")
                        .arg(path)
                        .arg(action->data().toInt())
                        .arg(action->text())
                        .arg(action->isEnabled() ? QStringLiteral("on") : QStringLiteral("off"));
        }
    }
    return rows;
}

QStringList MenuBarRows(QMenuBar* bar)
{
    QStringList rows;
    // Needs a menu behind each entry of the bar, since the pointer is passed on unchecked.
    for (QAction* top : bar->actions())
        rows << MenuRows(top->menu(), top->text());
    return rows;
}

QAction* FindAction(QWidget* root, int id)
{
    // Separators and popups are skipped, because an action without data reads as id 0. Where two
    // actions share an id, as 59392 does for the two tool bars, the first one found is returned.
    for (QAction* action : root->findChildren<QAction*>())
        if (action->data().toInt() == id && !action->isSeparator() && action->menu() == nullptr)
            return action;
    return nullptr;
}

QString FileText(const QString& path)
{
    // A file that cannot be read gives the same empty text as an empty one, so two snapshots of a
    // missing file compare equal.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
} // namespace

// The three members depend on one another: the frame refers to the profile, and the profile's file
// lies in the home folder. They are declared in that order, so their destruction runs from the
// frame back to the folder.
class TestMainFrame : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_pHome;
    std::unique_ptr<CQSettingsProfile> m_pProfile;
    std::unique_ptr<CMainFrame> m_pFrame;

    QString ProfilePath() const { return QString::fromStdString(m_pProfile->Path()); }
    // Runs a command of the worker thread and waits for its end.
    static bool RunAndWait(CMainFrame& frame, int id, bool* pOk = nullptr)
    {
        // The spy is connected before the command starts, so an early end is recorded too.
        QSignalSpy finished(&frame, &CMainFrame::CommandFinished);
        frame.OnCommand(id);
        // A command that finished inside OnCommand has already been counted. Waiting for another
        // signal in that case would run into the 60 second limit.
        if (finished.isEmpty() && !finished.wait(60000))
            return false;
        // True from this function means only that the command ended. Whether it succeeded is in
        // the second argument of the signal and reaches the caller through pOk.
        if (pOk != nullptr)
            *pOk = finished.constFirst().at(1).toBool();
        return true;
    }
    CMainFrame& MakeFrame()
    {
        // The new frame is built before the old one is released, so a test that must not have two
        // windows at once resets m_pFrame first. The returned reference ends with the next call or
        // with cleanup.
        m_pFrame = std::make_unique<CMainFrame>(*m_pProfile);
        // Without this an error would open a message box and hold up the test. A test that expects
        // an error installs a sink of its own.
        m_pFrame->SetErrorSink([](const QString& text) { QFAIL(qPrintable(text)); });
        return *m_pFrame;
    }
    void CheckPaneEqualsStatus()
    {
        // The status text uses CR LF and can hold long runs of dots, so it is converted to the
        // pane's form before the comparison.
        QCOMPARE(m_pFrame->StatusPane().toPlainText(), CStatusPane::PaneForm(m_pFrame->View().GetStatus()));
    }

private slots:
    void initTestCase()
    {
        // Done once before any profile or window exists, as the names decide where settings are
        // stored and the translation supplies the German button texts.
        CMeriloApp::SetNames();
        QVERIFY(CMeriloApp::InstallGermanTranslation());
    }

    // Every test gets its own home, profile and working folder.
    void init()
    {
        m_pHome = std::make_unique<QTemporaryDir>();
        QVERIFY(m_pHome->isValid());
        // The variables have to be set before the profile is created, because it looks up its path
        // from them.
        qputenv("HOME", m_pHome->path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (m_pHome->path() + QStringLiteral("/config")).toLocal8Bit());
        QVERIFY(QDir::setCurrent(m_pHome->path()));
        m_pProfile = std::make_unique<CQSettingsProfile>();
        // Stops the test if the profile would lie outside the temporary home, where the tests
        // would write into the user's own settings.
        QVERIFY(ProfilePath().startsWith(m_pHome->path()));
    }

    void cleanup()
    {
        // The reverse of the set-up: the frame goes before the profile it uses, and the working
        // directory is left before its folder is deleted.
        m_pFrame.reset();
        m_pProfile.reset();
        QDir::setCurrent(QDir::tempPath());
        m_pHome.reset();
    }

    // Menu 128 as the command table lists it: popups, texts, ids, order,
    // separators, and what is enabled on a fresh start.
    void menuMatchesCommandTable()
    {
        CMainFrame& frame = MakeFrame();
        // One row holds path, id, text and state, so a changed text, a moved item or a different
        // start state each show up as a differing row. Without a connection "Verbinden" is on and
        // "Trennen" off. The disabled 57616 is the place holder for the recent files.
        const QStringList expected = {
            "&Datei|57600|&Neu\tStrg+N|on",
            "&Datei|57601|Ö&ffnen...\tStrg+O|on",
            "&Datei|57603|&Speichern\tStrg+S|on",
            "&Datei|57604|Speichern &unter...|on",
            "&Datei|-",
            "&Datei|57616|Letzte Datei|off",
            "&Datei|-",
            "&Datei|57665|&Beenden|on",
            "&Bearbeiten|57643|&Rückgängig\tStrg+Z|off",
            "&Bearbeiten|-",
            "&Bearbeiten|57635|&Ausschneiden\tStrg+X|off",
            "&Bearbeiten|57634|&Kopieren\tStrg+C|off",
            "&Bearbeiten|57637|&Einfügen\tStrg+V|off",
            "&Ansicht|>&Symbolleisten und Andockfenster",
            "&Ansicht/&Symbolleisten und Andockfenster|59392|&Standard|on",
            "&Ansicht/&Symbolleisten und Andockfenster|59392|&Telefon|on",
            "&Ansicht|59393|Status&leiste|on",
            "&Ansicht|32801|&Verlauf...|on",
            "&Ansicht|>&Anwendungsdarstellung",
            "&Ansicht/&Anwendungsdarstellung|205|Windows &2000|on",
            "&Ansicht/&Anwendungsdarstellung|206|Office &XP|on",
            "&Ansicht/&Anwendungsdarstellung|207|&Windows XP|on",
            "&Ansicht/&Anwendungsdarstellung|208|Office 200&3|on",
            "&Ansicht/&Anwendungsdarstellung|209|Visual Studio 200&5|on",
            "&Ansicht/&Anwendungsdarstellung|210|Visual Studio 200&8|on",
            "&Ansicht/&Anwendungsdarstellung|>Office 200&7",
            "&Ansicht/&Anwendungsdarstellung/Office 200&7|215|Stil '&Blau'|on",
            "&Ansicht/&Anwendungsdarstellung/Office 200&7|216|Stil 'S&chwarz'|on",
            "&Ansicht/&Anwendungsdarstellung/Office 200&7|217|Stil '&Silber'|on",
            "&Ansicht/&Anwendungsdarstellung/Office 200&7|218|Stil '&Aqua'|on",
            "&Telefon|32771|&Verbinden\tStrg+B|on",
            "&Telefon|32772|&Trennen|off",
            "&Telefon|-",
            "&Telefon|32775|Kalender &laden|off",
            "&Telefon|32774|Kalender &sichern|on",
            "&Telefon|32777|Kalender s&ynchronisieren\tF5|on",
            "&Telefon|32786|Vo&rschau\tUmschalt+F5|on",
            "&Telefon|32782|Kalender l&öschen|on",
            "&Telefon|-",
            "&Telefon|32784|&Zurücksetzen|on",
            "E&xtras|32778|&Telefoneinstellungen|on",
            "E&xtras|32780|&Sync-Einstellungen|on",
            "E&xtras|32783|T&est|off",
            "E&xtras|-",
            "E&xtras|32800|Einrichtungs&assistent...|on",
            "&Hilfe|57667|Hilfe&themen|on",
            "&Hilfe|-",
            "&Hilfe|57664|&Info über Merilo...|on",
            "&Hilfe|32785|Merilo &Homepage|on",
        };
        QCOMPARE(MenuBarRows(frame.menuBar()), expected);
    }

    // The accelerators of resource 128, each on the command it names.
    void acceleratorsReachTheirCommands_data()
    {
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<int>("id");
        QTest::newRow("Ctrl+N") << QKeySequence(Qt::CTRL | Qt::Key_N) << 57600;
        QTest::newRow("Ctrl+O") << QKeySequence(Qt::CTRL | Qt::Key_O) << 57601;
        QTest::newRow("Ctrl+S") << QKeySequence(Qt::CTRL | Qt::Key_S) << 57603;
        // Several commands appear twice in this table, here 57643 with Ctrl+Z and further down
        // with Alt+Backspace. An action therefore has to carry a list of shortcuts, not just one.
        QTest::newRow("Ctrl+Z") << QKeySequence(Qt::CTRL | Qt::Key_Z) << 57643;
        QTest::newRow("Ctrl+X") << QKeySequence(Qt::CTRL | Qt::Key_X) << 57635;
        QTest::newRow("Ctrl+C") << QKeySequence(Qt::CTRL | Qt::Key_C) << 57634;
        QTest::newRow("Ctrl+V") << QKeySequence(Qt::CTRL | Qt::Key_V) << 57637;
        QTest::newRow("Alt+Backspace") << QKeySequence(Qt::ALT | Qt::Key_Backspace) << 57643;
        QTest::newRow("Shift+Delete") << QKeySequence(Qt::SHIFT | Qt::Key_Delete) << 57635;
        QTest::newRow("Ctrl+Insert") << QKeySequence(Qt::CTRL | Qt::Key_Insert) << 57634;
        QTest::newRow("Shift+Insert") << QKeySequence(Qt::SHIFT | Qt::Key_Insert) << 57637;
        QTest::newRow("F6") << QKeySequence(Qt::Key_F6) << 57680;
        QTest::newRow("Shift+F6") << QKeySequence(Qt::SHIFT | Qt::Key_F6) << 57681;
        QTest::newRow("Shift+F1") << QKeySequence(Qt::SHIFT | Qt::Key_F1) << 57669;
        QTest::newRow("F1") << QKeySequence(Qt::Key_F1) << 57670;
        QTest::newRow("Ctrl+B") << QKeySequence(Qt::CTRL | Qt::Key_B) << 32771;
        QTest::newRow("F5") << QKeySequence(Qt::Key_F5) << 32777;
        QTest::newRow("Shift+F5") << QKeySequence(Qt::SHIFT | Qt::Key_F5) << 32786;
    }
    void acceleratorsReachTheirCommands()
    {
        QFETCH(QKeySequence, keys);
        QFETCH(int, id);
        CMainFrame& frame = MakeFrame();
        // The owners are collected instead of stopping at the first. Qt treats a key held by two
        // active actions as ambiguous and triggers neither, so the list must contain exactly the
        // one id; a key that nobody owns gives an empty list.
        QList<int> owners;
        for (QAction* action : frame.findChildren<QAction*>())
            if (action->shortcuts().contains(keys))
                owners << action->data().toInt();
        QCOMPARE(owners, QList<int>{id});
    }

    // The tool bar "Standard" with its buttons in order.
    void toolBarHoldsTheStandardButtons()
    {
        CMainFrame& frame = MakeFrame();
        QCOMPARE(frame.ToolBar()->windowTitle(), QStringLiteral("Standard"));
        QList<int> ids;
        // Separators are recorded as 0, so the grouping of the buttons is checked along with their
        // order.
        for (QAction* action : frame.ToolBar()->actions())
            ids << (action->isSeparator() ? 0 : action->data().toInt());
        QCOMPARE(ids, (QList<int>{57600, 57601, 57603, 0, 57635, 57634, 57637, 0, 57607, 57664, 57669}));

        // The phone's tool bar: the everyday commands with German tips.
        QCOMPARE(frame.PhoneToolBar()->windowTitle(), QStringLiteral("Telefon"));
        QStringList buttons;
        for (QAction* action : frame.PhoneToolBar()->actions()) {
            buttons << QStringLiteral("%1 %2").arg(action->data().toInt()).arg(action->iconText());
            // The icon and the tip are required for each button, and the message names the button
            // that lacks one.
            QVERIFY2(!action->toolTip().isEmpty() && !action->icon().isNull(), qPrintable(action->iconText()));
        }
        QCOMPARE(buttons, (QStringList{"32777 Synchronisieren", "32786 Vorschau", "32771 Verbinden", "32772 Trennen",
                                       "32774 Sicherung"}));
    }

    // Access keys: every menu and item has one, none twice in one menu (the
    // greyed "Letzte Datei" stands for the recent files, which have theirs).
    void accessKeysUniquePerMenu()
    {
        CMainFrame& frame = MakeFrame();
        // A std::function, because the check calls itself for each popup. A failing QVERIFY leaves
        // only the current call, but the failure stays recorded for the test.
        std::function<void(QWidget*, const QString&)> check = [&](QWidget* menu, const QString& path) {
            // A new set for each menu: a key may return in another menu, such as "&S" in several
            // popups, but not within the same one.
            QSet<QChar> keys;
            for (QAction* action : menu->actions()) {
                if (action->isSeparator() || !action->isVisible() || action->text() == QStringLiteral("Letzte Datei"))
                    continue;
                // The part after the tab is the shortcut shown at the right and must not be
                // searched for an access key.
                const QString text = action->text().section(QLatin1Char('\t'), 0, 0);
                const qsizetype at = text.indexOf(QLatin1Char('&'));
                QVERIFY2(at >= 0 && at + 1 < text.size(), qPrintable(path + QStringLiteral("|") + text));
                // Upper and lower case count as the same key. "Ö&ffnen..." gives "f", and a second
                // item with "&F" in that menu would fail.
                const QChar key = text.at(at + 1).toLower();
                QVERIFY2(!keys.contains(key), qPrintable(path + QStringLiteral("|") + text));
                keys.insert(key);
                if (action->menu() != nullptr)
                    check(action->menu(), path + QStringLiteral("/") + text);
            }
        };
        check(frame.menuBar(), QStringLiteral("Menüleiste"));
    }

    // The message pane shows prompts for the framework commands only; the
    // lock-key panes follow it.
    void statusBarHasPromptsAndLockPanes()
    {
        CMainFrame& frame = MakeFrame();
        QCOMPARE(FindAction(&frame, 57600)->statusTip(), QStringLiteral("Erstellt ein neues Dokument."));
        // The phone and settings commands must have no prompt, in contrast to the one for 57600
        // above.
        for (int id : {32771, 32772, 32774, 32777, 32782, 32784, 32778, 32780})
            QVERIFY2(FindAction(&frame, id)->statusTip().isEmpty(), qPrintable(QString::number(id)));
        // The panes are found by their object names, so renaming those breaks the test even if the
        // window looks the same.
        for (const char* name : {"CAP", "NUM", "SCRL"})
            QVERIFY(frame.statusBar()->findChild<QLabel*>(QString::fromLatin1(name)) != nullptr);
        QVERIFY(frame.StatusForm()->findChild<QLabel*>() != nullptr);
        QCOMPARE(frame.StatusForm()->findChild<QLabel*>()->text(), QStringLiteral("Status:"));
    }

    // While the view is busy the long commands and those that would touch
    // their connection are disabled; they come back when it ends.
    void busyDisablesLongCommandsAndReenables()
    {
        CMainFrame& frame = MakeFrame();
        // "Trennen", 32772, is not in this list, because it is disabled without a connection
        // anyway and would not come back at the end.
        const QList<int> blocked = {32774, 32777, 32786, 32782, 32780, 32771, 32784};
        const QList<int> free = {32778, 32785, 57600, 57665, 57664, 208};

        frame.View().SetBusy(true);
        // The state of the actions is refreshed while messages are processed. Checking straight
        // after SetBusy could still see the old state.
        frame.View().PumpPendingMessages(); // a running command pumps
        for (int id : blocked)
            QVERIFY2(!FindAction(&frame, id)->isEnabled(), qPrintable(QString::number(id)));
        for (int id : free)
            QVERIFY2(FindAction(&frame, id)->isEnabled(), qPrintable(QString::number(id)));

        // Choosing a blocked command meanwhile starts nothing.
        const std::string status = frame.View().GetStatus();
        // Triggering a disabled action does nothing in Qt. The next line therefore calls the
        // handler directly, which must refuse by itself and not rely on the greyed menu item.
        FindAction(&frame, 32777)->trigger();
        frame.OnCommand(32771);
        QCOMPARE(frame.View().GetStatus(), status);

        // The same two steps in reverse. The list is then checked again, so a command that stayed
        // blocked is found.
        frame.View().SetBusy(false);
        frame.View().PumpPendingMessages();
        for (int id : blocked)
            QVERIFY2(FindAction(&frame, id)->isEnabled(), qPrintable(QString::number(id)));
        // Nothing to close without a connection.
        QVERIFY(!FindAction(&frame, 32772)->isEnabled());
    }

    // A real backup runs on the worker thread: meanwhile the long commands
    // are disabled and closing is refused; afterwards all is back, and the
    // connection shows in the status bar.
    void runningBackupBlocksCommandsAndClosing()
    {
        CDummyPhone phone;
        // Three entries, on 1 to 3 May 2099, so the backup has something to read and write.
        for (int day = 1; day <= 3; ++day)
            phone.AddCalendar(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 5, day, 10), "Termin"));
        CMainFrame& frame = MakeFrame();
        frame.show();
        int questions = 0;
        // The answer would be yes, so a question asked by mistake would let the window close. A
        // count of 0 at the end shows that closing was refused without asking.
        frame.Questions().SetAnswerer([&](CQtQuestionBox::EButtons, const QString&) {
            ++questions;
            return true;
        });
        const std::string target = (m_pHome->path() + QStringLiteral("/sicherung.ics")).toStdString();
        // Supplies the target name in place of the save dialog. The view is given its address, so
        // it has to exist until the backup has ended.
        CFixedSaveFile saveFile(target);
        frame.View().SetSaveFileChoice(&saveFile);
        frame.View().SetGammuConfigPath(phone.GammuRC());
        QCOMPARE(frame.PhoneLabel()->text(), QStringLiteral("Telefon: nicht verbunden"));
        // RunAndWait proves only that the command ended, so the connection itself is checked in
        // the next line.
        QVERIFY(RunAndWait(frame, MeriloCmd::ConnectPhone));
        QVERIFY(frame.View().IsConnected());
        QCOMPARE(frame.PhoneLabel()->text(), QStringLiteral("Telefon: Gammu Dummy"));
        QVERIFY(FindAction(&frame, MeriloCmd::DisconnectPhone)->isEnabled());

        // A spy of its own instead of RunAndWait, because the checks have to happen between the
        // start and the end of the backup.
        QSignalSpy finished(&frame, &CMainFrame::CommandFinished);
        frame.OnCommand(MeriloCmd::BackupCalendar);
        // Checked with no event processing in between: the commands must be blocked by the time
        // OnCommand returns, or a quick second choice could start another command.
        QVERIFY(!FindAction(&frame, MeriloCmd::SyncCalendar)->isEnabled());
        // close() returns false when the window refuses. The worker is still using the view, so
        // the window must stay.
        QVERIFY(!frame.close());
        // Processes events while it waits, which lets the worker's end reach the window. Only
        // after that are the busy flag, the actions and the target file checked.
        QVERIFY(finished.wait(20000));

        QCOMPARE(questions, 0);
        QVERIFY(frame.isVisible());
        QVERIFY(!frame.View().IsBusy());
        QVERIFY(FindAction(&frame, MeriloCmd::SyncCalendar)->isEnabled());
        QVERIFY(QFileInfo::exists(QString::fromStdString(target)));
        CheckPaneEqualsStatus();
        // Disconnecting must bring back the same label text that was shown before connecting.
        QVERIFY(RunAndWait(frame, MeriloCmd::DisconnectPhone));
        QCOMPARE(frame.PhoneLabel()->text(), QStringLiteral("Telefon: nicht verbunden"));
    }

    // Without a scripted answer the questions are message boxes with German
    // buttons.
    void questionBoxesHaveGermanButtons_data()
    {
        QTest::addColumn<bool>("okCancel");
        QTest::addColumn<QStringList>("buttons");
        // The expected texts are listed in sorted order to match the sorted result.
        QTest::newRow("OK/Abbrechen") << true << QStringList{"Abbrechen", "OK"};
        QTest::newRow("Ja/Nein") << false << QStringList{"&Ja", "&Nein"};
    }
    void questionBoxesHaveGermanButtons()
    {
        QFETCH(bool, okCancel);
        QFETCH(QStringList, buttons);
        CMainFrame& frame = MakeFrame();
        QStringList texts;
        QString title;
        // Set before the question is asked, since that call blocks. The timer then fires in the
        // event loop of the message box.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            title = box->windowTitle();
            for (QAbstractButton* button : box->buttons())
                texts << button->text();
            // Closing the box without choosing a button must count as No or Abbrechen, so both
            // rows expect false.
            box->reject();
        });
        const bool answer = okCancel ? frame.Questions().AskOkCancel("Sollen alle Einträge gelöscht werden?")
                                     : frame.Questions().AskYesNo("Wollen Sie das Programm beenden?");
        QVERIFY(!answer);
        // The order of the buttons depends on the style and the platform, so only the set of texts
        // is compared.
        texts.sort();
        QCOMPARE(texts, buttons);
        QCOMPARE(title, QStringLiteral("Merilo"));
    }

    // The close box, Alt+F4 and "&Beenden" ask before closing; only Yes closes.
    void closeAsksFirst_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("viaExit");
        QTest::newRow("close box, No") << false << false;
        QTest::newRow("close box, Yes") << true << false;
        QTest::newRow("Beenden, No") << false << true;
        QTest::newRow("Beenden, Yes") << true << true;
    }
    void closeAsksFirst()
    {
        QFETCH(bool, yes);
        QFETCH(bool, viaExit);
        CMainFrame& frame = MakeFrame();
        frame.show();
        // Puts some text into the status first, so that the later comparison would notice closing
        // or asking having cleared it.
        frame.View().AddStatusLine("Verbinde Telefon...");
        const std::string status = frame.View().GetStatus();
        QStringList asked;
        frame.Questions().SetAnswerer([&](CQtQuestionBox::EButtons buttons, const QString& text) {
            asked << text;
            // Agrees only to a question with Ja and Nein. With another set of buttons the window
            // would stay open and the two rows for Yes would fail.
            return buttons == CQtQuestionBox::EButtons::YesNo && yes;
        });

        if (viaExit)
            FindAction(&frame, MeriloCmd::AppExit)->trigger();
        else
            frame.close();

        // The list must hold the question exactly once. Asking twice, for example from the menu
        // command and again on closing, would fail here.
        QCOMPARE(asked, QStringList{QStringLiteral("Wollen Sie das Programm beenden?")});
        // With No the window must still be there, with Yes it must be gone.
        QCOMPARE(frame.isVisible(), !yes);
        QCOMPARE(frame.View().GetStatus(), status);
        CheckPaneEqualsStatus();
    }

    // Closing while a command runs is refused without a question.
    void closeRefusedWhileBusy()
    {
        CMainFrame& frame = MakeFrame();
        frame.show();
        int questions = 0;
        frame.Questions().SetAnswerer([&](CQtQuestionBox::EButtons, const QString&) {
            ++questions;
            return true;
        });
        // Sets only the flag, without a running command, which shows that the refusal depends on
        // the busy state itself.
        frame.View().SetBusy(true);
        QVERIFY(!frame.close());
        QVERIFY(frame.isVisible());
        QCOMPARE(questions, 0);

        frame.View().SetBusy(false);
        QVERIFY(frame.close());
        // The count is still that of the second attempt alone: the refused one asked nothing, the
        // permitted one asked once.
        QCOMPARE(questions, 1);
    }

    // First start: the default look 219, no radio mark, and 219 stored.
    // A chosen look is marked, stored and used at the next start.
    void lookIsStoredAndRestored()
    {
        {
            CMainFrame& frame = MakeFrame();
            QCOMPARE(frame.GetAppLook(), 219);
            // Look 219 has no menu item, so no item may be marked while it is active.
            for (int id : AppLook::MenuLooks())
                QVERIFY(!FindAction(&frame, id)->isChecked());
            // The fallback passed here is 0, so reading 219 proves that the value was really
            // stored and not merely assumed.
            QCOMPARE(m_pProfile->GetProfileInt("Workspace", "ApplicationLook", 0), 219);

            FindAction(&frame, 208)->trigger();
            QCOMPARE(frame.GetAppLook(), 208);
            for (int id : AppLook::MenuLooks())
                QCOMPARE(FindAction(&frame, id)->isChecked(), id == 208);
            QCOMPARE(m_pProfile->GetProfileInt("Workspace", "ApplicationLook", 0), 208);
        }
        // The look belongs to the application and outlives the window. Without going back to the
        // default here, the colour check at the end could pass although the restarted window
        // applied nothing.
        AppLook::Apply(AppLook::Default);
        const QColor defaultWindow = QApplication::palette().color(QPalette::Window);
        m_pFrame.reset();

        // A second profile object on the same file stands for the next start, so the look has to
        // come from storage and not from the memory of the first object.
        CQSettingsProfile reread;
        CMainFrame restarted(reread);
        QCOMPARE(restarted.GetAppLook(), 208);
        QVERIFY(FindAction(&restarted, 208)->isChecked());
        QVERIFY(QApplication::palette().color(QPalette::Window) != defaultWindow);
    }

    // Every look has its own style and colours.
    void looksAreDistinct()
    {
        QSet<QString> seen;
        // The looks of the menu plus the default, which the menu does not offer, so the default
        // must differ from each of them too.
        QList<int> looks(AppLook::MenuLooks().begin(), AppLook::MenuLooks().end());
        looks << AppLook::Default;
        for (int id : looks) {
            AppLook::Apply(id);
            const QPalette pal = QApplication::palette();
            // Style name, window colour and highlight colour together form the key. Two looks may
            // share a style as long as one of the colours differs.
            const QString key = QApplication::style()->name() + pal.color(QPalette::Window).name() +
                                pal.color(QPalette::Highlight).name();
            QVERIFY2(!seen.contains(key), qPrintable(QString::number(id)));
            seen.insert(key);
        }
        // Style and palette hold for the whole process, so the default is restored for the tests
        // that follow.
        AppLook::Apply(AppLook::Default);
    }

    // Under every look, and under a dark desktop palette, failure lines in
    // the pane and the failed result in the status bar read well; the pane
    // takes the look's own background ("Schwarz" is dark), and a line made
    // red before a change of look is recoloured.
    void failureColoursReadUnderEveryLook()
    {
        CMainFrame& frame = MakeFrame();
        frame.show();
        CStatusPane& pane = frame.StatusPane();
        frame.View().AddStatusLine("Verbinde Telefon...");
        frame.View().AddStatusLine("Gammu Fehler: Keine Berechtigung");
        // The failure line was added last, so it has the highest number. No line is added
        // afterwards and the number stays valid for each look.
        const int failure = pane.blockCount() - 1;
        QVERIFY(pane.IsFailureLine(failure));

        QPalette dark(QColor("#353535"), QColor("#202020"));
        dark.setColor(QPalette::Base, QColor("#1e1e1e"));
        dark.setColor(QPalette::Text, QColor("#e0e0e0"));
        dark.setColor(QPalette::WindowText, QColor("#e0e0e0"));
        QList<int> looks(AppLook::MenuLooks().begin(), AppLook::MenuLooks().end());
        // 0 is not a look but marks the round with the dark palette, which comes last. The menu
        // looks and the default are applied through the frame.
        looks << AppLook::Default << 0;
        for (int id : looks) {
            if (id == 0)
                QApplication::setPalette(dark);
            else
                frame.OnApplicationLook(id);
            // The change of palette reaches the pane as an event. Without processing it, the
            // colours of the previous round would be measured.
            QCoreApplication::processEvents();
            const QPalette pal = pane.palette();
            QCOMPARE(pal.color(QPalette::Base), QApplication::palette().color(QPalette::Base));
            // The colour is read from the text of the old line itself. A line that kept the red of
            // an earlier look would show here, while the palette alone would not reveal it.
            const QColor shown = pane.document()
                                     ->findBlockByNumber(failure)
                                     .begin()
                                     .fragment()
                                     .charFormat()
                                     .foreground()
                                     .color();
            const double contrast = StatusColours::Contrast(shown, pal.color(QPalette::Base));
            // The least accepted contrast is 4.5, and the message lists the look, both colours and
            // the ratio found.
            QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("%1: %2 on %3, %4").arg(id).arg(shown.name(),
                                                 pal.color(QPalette::Base).name()).arg(contrast)));
            const QPalette bar = frame.statusBar()->palette();
            // The status bar has its own background, so the colours are worked out against its
            // window colour and not against the base colour of the pane.
            for (const QColor& colour : {StatusColours::Failure(bar, QPalette::Window),
                                         StatusColours::Warning(bar, QPalette::Window)})
                QVERIFY2(StatusColours::Contrast(colour, bar.color(QPalette::Window)) >= 4.5, qPrintable(QString::number(id)));
            // Lightness runs from 0 to 255, so below 128 is the darker half.
            if (id == AppLook::Office2007Black)
                QVERIFY(pal.color(QPalette::Base).lightness() < 128);
        }
        AppLook::Apply(AppLook::Default);
    }

    // Long lines wrap at the pane's width at the default size: the cause at
    // the end of a failure line is in sight, and a path without spaces breaks
    // as well; nothing scrolls sideways.
    void longLinesWrap()
    {
        CMainFrame& frame = MakeFrame();
        frame.show();
        // Wrapping depends on the real width of the pane, which is settled only once the window is
        // on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        CStatusPane& pane = frame.StatusPane();
        frame.View().AddStatusLine("Der Master-Kalender /home/nutzer/Dokumente/Kalender/privat.ics konnte nicht "
                                   "geschrieben werden: Ursache am Ende der Zeile, Keine Berechtigung");
        // Four names of 40 letters joined by slashes, with no space among them, so a break at
        // spaces alone would not be enough.
        frame.View().AddStatusLine("Statusordner: /" + std::string(40, 'a') + "/" + std::string(40, 'b') + "/" +
                                   std::string(40, 'c') + "/" + std::string(40, 'd'));
        QCoreApplication::processEvents();
        QCOMPARE(pane.horizontalScrollBar()->maximum(), 0);
        // The two lines just added are the last two blocks. Each remains one block, however many
        // rows it takes on screen.
        for (int line : {pane.blockCount() - 2, pane.blockCount() - 1}) {
            const QTextBlock block = pane.document()->findBlockByNumber(line);
            // The layout counts the rows within the block, so more than one means that the line
            // was really wrapped.
            QVERIFY(block.layout()->lineCount() > 1);
            QVERIFY(block.layout()->boundingRect().width() <= pane.viewport()->width());
            // The last line must be in sight as well as the one before it, so scrolling to the end
            // must not push the first of the two out.
            QVERIFY(pane.IsLineVisible(line));
        }
    }

    // Synchronisieren and Vorschau lead the tool bars: in a narrow window
    // they stay in sight while the file and edit buttons go into the
    // overflow first.
    void runAndPreviewLeadTheToolBar_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("Standard") << 660;
        // The smaller widths are the real test, as they leave too little room for the buttons of
        // both bars.
        QTest::newRow("schmal") << 420;
        QTest::newRow("sehr schmal") << 330;
    }
    void runAndPreviewLeadTheToolBar()
    {
        QFETCH(int, width);
        CMainFrame& frame = MakeFrame();
        frame.resize(width, 500);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QCoreApplication::processEvents();
        for (int id : {MeriloCmd::SyncCalendar, MeriloCmd::SyncPreview}) {
            // The button belongs to the tool bar. When it moves into the overflow it is hidden,
            // which the visibility check below detects.
            QWidget* button = frame.PhoneToolBar()->widgetForAction(FindAction(&frame, id));
            QVERIFY(button != nullptr);
            QVERIFY2(button->isVisible(), qPrintable(QString::number(id)));
            // The position is converted to window coordinates, and the whole button has to lie
            // inside, not just a corner of it.
            const QRect inWindow(button->mapTo(&frame, QPoint(0, 0)), button->size());
            QVERIFY(frame.rect().contains(inWindow));
        }
        // Leading means further left in the same row or, when the bars are broken into rows, in a
        // higher one.
        QVERIFY(frame.PhoneToolBar()->geometry().left() < frame.ToolBar()->geometry().left() ||
                frame.PhoneToolBar()->geometry().top() < frame.ToolBar()->geometry().top());
    }

    // The window fits the screen: 660 x 540 on 1366 x 768; on a screen 1000
    // pixels high at scale 2 (500 logical) it is made lower, and all of it,
    // the status bar included, fits that height.
    void windowFitsTheScreen()
    {
        // The free height is 768 - 40 = 728, which leaves room for 540, so the size comes back
        // unchanged.
        QCOMPARE(CMainFrame::FittingSize(QSize(660, 540), QSize(1366, 768 - 40)), QSize(660, 540));
        // Scale 2 halves the screen to 960 x 500. The width of 660 still fits, while the height
        // must shrink.
        const QSize scaled = CMainFrame::FittingSize(QSize(660, 540), QSize(1920 / 2, 1000 / 2));
        QCOMPARE(scaled.width(), 660);
        // 48 pixels are kept for what the window system adds around the window, so the height may
        // be at most 452.
        QVERIFY(scaled.height() + 48 <= 500);

        CMainFrame& frame = MakeFrame();
        frame.resize(scaled);
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QCOMPARE(frame.size(), scaled);
        // If the contents needed more than this, the window could not be made as low as the
        // calculation says and its lower edge would leave the screen.
        QVERIFY(frame.minimumSizeHint().height() <= scaled.height());
        const QRect bar = frame.statusBar()->geometry();
        QVERIFY(bar.bottom() < frame.height());
        QVERIFY(frame.StatusPane().height() >= frame.StatusPane().minimumHeight());
        // The cancel button of a running command is in the bar, in sight.
        frame.CancelButton()->show();
        // A widget just shown has no final position until the layout has run.
        QCoreApplication::processEvents();
        const QRect cancel(frame.CancelButton()->mapTo(&frame, QPoint(0, 0)), frame.CancelButton()->size());
        QVERIFY(frame.rect().contains(cancel));
        frame.CancelButton()->hide();

        // A fresh window on this screen fits its free area.
        m_pFrame.reset();
        CMainFrame& fresh = MakeFrame();
        const QSize available = fresh.screen()->availableGeometry().size();
        // The same allowance as above for the height, and 16 pixels for the sides.
        QVERIFY(fresh.width() + 16 <= available.width() && fresh.height() + 48 <= available.height());
    }

    // The pane holds exactly the status text after lines, dots, broken line
    // ends and ClearStatus; CR LF shows as one line break.
    void paneEqualsStatusText()
    {
        CMainFrame& frame = MakeFrame();
        frame.show();
        CMeriloView& view = frame.View();

        view.AddStatusLine("Verbinde Telefon...");
        CheckPaneEqualsStatus();
        // Each status line starts with its line break instead of ending with one, so the pane
        // begins with an empty line.
        QCOMPARE(frame.StatusPane().toPlainText(), QStringLiteral("\nVerbinde Telefon..."));

        view.AddStatusLine("Synchronisations-Einstellungen:", true);
        CheckPaneEqualsStatus();
        // The flag adds an empty line in front: empty start, "Verbinde Telefon...", the empty line
        // and the heading make 4 blocks.
        QCOMPARE(frame.StatusPane().blockCount(), 4);

        view.AddStatusLine("Kalender löschen: Einträge ÄÖÜß", false);
        // CR and LF arrive in two separate calls. The pane has to treat them as one break, so "a"
        // and "b" end up on neighbouring lines with none between them.
        view.AddStatusText("a\r");
        view.AddStatusText("\nb");
        // An empty status line adds just a break, which is the last line end in the text expected
        // below.
        view.AddStatusLine("");
        CheckPaneEqualsStatus();
        QVERIFY(frame.StatusPane().toPlainText().contains(QStringLiteral("ÄÖÜßa\nb\n")));

        // After clearing, the pane must be as at the start: the next line again begins with one
        // break and nothing left over before it.
        view.ClearStatus();
        QCOMPARE(frame.StatusPane().toPlainText(), QString());
        view.AddStatusLine("Trenne Telefon...");
        CheckPaneEqualsStatus();
        QCOMPARE(frame.StatusPane().toPlainText(), QStringLiteral("\nTrenne Telefon..."));
    }

    // Progress dots fill one line after the text they follow, however many
    // come; the view's text keeps them all, with its dot-line breaks. The
    // next text starts a fresh count.
    void progressDotsFillOneLine()
    {
        CMainFrame& frame = MakeFrame();
        frame.show();
        CMeriloView& view = frame.View();
        const QString line(CStatusPane::kMaxDots, QLatin1Char('.'));
        view.AddStatusLine("Sende 1500 Einträge zum Telefon...");
        // Far more dots than kMaxDots, so the limit of the pane is reached and then tested many
        // times over.
        for (int i = 0; i < 1500; ++i)
            view.SendMessage(WM_PROGRESS_DOT);
        // The three dots at the end of the text are not counted: exactly kMaxDots follow them in
        // the pane.
        QCOMPARE(frame.StatusPane().toPlainText(), QStringLiteral("\nSende 1500 Einträge zum Telefon...") + line);
        // The view's text keeps each one: 1500 progress dots and the 3 of "Telefon...".
        QCOMPARE(std::count(view.GetStatus().begin(), view.GetStatus().end(), '.'), 1503);
        // The view breaks its dots into rows, and a full row has 61. The pane does not take over
        // these breaks.
        QVERIFY(view.GetStatus().find("\r\n" + std::string(61, '.') + "\r\n") != std::string::npos);

        // Ordinary text ends the run of dots. The five that follow are shown in full, although the
        // line before had reached its limit.
        view.AddStatusLine("1500 neu, 0 geändert, 0 gelöscht, 0 Fehler");
        for (int i = 0; i < 5; ++i)
            view.SendMessage(WM_PROGRESS_DOT);
        view.AddStatusLine("Erstelle Logdatei...", true);
        QCOMPARE(frame.StatusPane().toPlainText(),
                 QStringLiteral("\nSende 1500 Einträge zum Telefon...") + line +
                     QStringLiteral("\n1500 neu, 0 geändert, 0 gelöscht, 0 Fehler.....\n\nErstelle Logdatei..."));
        // The empty start, the line with the dots, the result, the empty line and "Erstelle
        // Logdatei..." make 5 blocks.
        QCOMPARE(frame.StatusPane().blockCount(), 5);

        view.ClearStatus();
        // Directly after clearing, a dot comes without a line break before it, so the pane holds
        // just that one character.
        view.SendMessage(WM_PROGRESS_DOT);
        QCOMPARE(frame.StatusPane().toPlainText(), QStringLiteral("."));
    }

    // After each append the newest line is in sight with the lines before it
    // above (not alone at the top of an empty pane); the caret sits at the
    // end without a selection.
    void lastLineIsVisibleAfterAppend()
    {
        CMainFrame& frame = MakeFrame();
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        CStatusPane& pane = frame.StatusPane();
        // Checked after each of the 200 lines and not only at the end, so a moment where the pane
        // lags behind is found as well.
        for (int i = 0; i < 200; ++i) {
            frame.View().AddStatusLine("Zeile " + std::to_string(i));
            QVERIFY(pane.IsLineVisible(pane.blockCount() - 1));
        }
        // A dot lengthens the last line without adding one, which is a different way of appending
        // and must keep the end in sight too.
        frame.View().SendMessage(WM_PROGRESS_DOT);
        QVERIFY(pane.IsLineVisible(pane.blockCount() - 1));
        QVERIFY(pane.FirstVisibleLine() > 0);
        // The first visible line plus the number of visible lines reaches the end, so no later
        // line is hidden below. The next check demands that the line before the last is visible as
        // well.
        QVERIFY(pane.FirstVisibleLine() + pane.VisibleLineCount() >= pane.blockCount());
        QVERIFY(pane.IsLineVisible(pane.blockCount() - 2));
        QVERIFY(!pane.textCursor().hasSelection());
        QVERIFY(pane.textCursor().atEnd());
        // Shows that the text really was longer than the pane. Otherwise the checks above would
        // hold without any scrolling.
        QVERIFY(pane.verticalScrollBar()->maximum() > 0);
    }

    // "Kalender laden" and "Test" change nothing: not the status text, the
    // profile, or the working folder.
    void commandsWithoutWorkChangeNothing_data()
    {
        QTest::addColumn<int>("id");
        QTest::newRow("Kalender laden") << 32775;
        QTest::newRow("Test") << 32783;
    }
    void commandsWithoutWorkChangeNothing()
    {
        QFETCH(int, id);
        CMainFrame& frame = MakeFrame();
        frame.View().AddStatusLine("Verbinde Telefon...");
        // Three snapshots are taken before the command: status text, profile file and names in the
        // working folder.
        const std::string status = frame.View().GetStatus();
        const QString profile = FileText(ProfilePath());
        const QStringList files = QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        // The command is sent in three ways: through the disabled menu item, which Qt ignores,
        // then to the window and to the view directly, where nothing but their own handling keeps
        // it from having an effect.
        FindAction(&frame, id)->trigger();
        frame.OnCommand(id);
        frame.View().OnCommand(id);

        QCOMPARE(frame.View().GetStatus(), status);
        CheckPaneEqualsStatus();
        QCOMPARE(FileText(ProfilePath()), profile);
        QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), files);
        // The other commands must still be available, so the command did not leave the window
        // busy.
        QCOMPARE(FindAction(&frame, 32778)->isEnabled(), true);
    }

    // A right click or the context-menu key on the form opens "Bearbeiten"
    // with its three items at the given point.
    void contextMenuOpensOnTheForm_data()
    {
        QTest::addColumn<int>("reason");
        // The reason is carried as a number, since that needs no declared type for the data
        // column, and is turned back into the enum for the event.
        QTest::newRow("mouse") << int(QContextMenuEvent::Mouse);
        QTest::newRow("keyboard") << int(QContextMenuEvent::Keyboard);
    }
    void contextMenuOpensOnTheForm()
    {
        QFETCH(int, reason);
        CMainFrame& frame = MakeFrame();
        frame.show();
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QWidget* form = frame.StatusForm();
        const QPoint local(4, 4);
        // The event holds the point twice, relative to the form and on the screen, and a menu is
        // placed by the second.
        QContextMenuEvent event(QContextMenuEvent::Reason(reason), local, form->mapToGlobal(local));
        QApplication::sendEvent(form, &event);

        QMenu* menu = frame.ContextMenu();
        // Sending the event returns while the menu is open, so it can be examined here and has to
        // be hidden at the end.
        QVERIFY(menu->isVisible());
        QCOMPARE(menu->title(), QStringLiteral("Bearbeiten"));
        QCOMPARE(MenuRows(menu, QStringLiteral("Bearbeiten")),
                 (QStringList{"Bearbeiten|57635|&Ausschneiden\tStrg+X|off", "Bearbeiten|57634|&Kopieren\tStrg+C|off",
                              "Bearbeiten|57637|&Einfügen\tStrg+V|off"}));
        menu->hide();
    }

    // The empty document: title, saving an empty file, the recent-file list
    // of four, a file that cannot be opened.
    void documentTitleSaveOpenAndRecentFiles()
    {
        CMainFrame& frame = MakeFrame();
        QCOMPARE(frame.windowTitle(), QStringLiteral("Unbenannt - Merilo"));

        QStringList saved;
        // Five documents, one more than the list holds, so the oldest must drop out.
        for (int i = 1; i <= 5; ++i) {
            const QString path = m_pHome->filePath(QStringLiteral("dok%1.mlo").arg(i));
            QVERIFY(frame.SaveDocument(path));
            QVERIFY(QFileInfo::exists(path));
            QCOMPARE(QFileInfo(path).size(), 0);
            // Put in front, so the list is in the order expected of the recent files: dok5, dok4,
            // dok3, dok2, dok1.
            saved.prepend(path);
        }
        QCOMPARE(frame.windowTitle(), QStringLiteral("dok5.mlo - Merilo"));
        // The first four of the five remain, which leaves out dok1.
        QCOMPARE(frame.RecentFiles().Files(), saved.mid(0, 4));
        QCOMPARE(QString::fromStdString(m_pProfile->GetProfileString("Recent File List", "File1")), saved.at(0));
        // The disabled place holder must have given way to real entries.
        QVERIFY(!FindAction(&frame, 57616)->isVisible() || FindAction(&frame, 57616)->text() != "Letzte Datei");

        frame.OnCommand(MeriloCmd::FileNew);
        QCOMPARE(frame.windowTitle(), QStringLiteral("Unbenannt - Merilo"));

        // Index 2 is dok3. Opening it moves it from the third place to the front instead of
        // entering it a second time.
        QVERIFY(frame.OpenDocument(saved.at(2)));
        QCOMPARE(frame.windowTitle(), QStringLiteral("dok3.mlo - Merilo"));
        QCOMPARE(frame.RecentFiles().Files().constFirst(), saved.at(2));

        QStringList errors;
        // Replaces the sink of MakeFrame, which would fail the test, because an error is expected
        // from here on.
        frame.SetErrorSink([&](const QString& text) { errors << text; });
        QVERIFY(!frame.OpenDocument(m_pHome->filePath(QStringLiteral("fehlt.mlo"))));
        QCOMPARE(errors.size(), 1);
        QVERIFY(errors.constFirst().contains(QStringLiteral("kann nicht geöffnet werden")));
        // A failed opening must leave the current document and its title as they were.
        QCOMPARE(frame.windowTitle(), QStringLiteral("dok3.mlo - Merilo"));

        // The list comes back from the profile.
        CRecentFileList reread(*m_pProfile);
        QCOMPARE(reread.Files(), frame.RecentFiles().Files());
    }

    // A file dropped onto the window becomes the document.
    void droppedFileIsOpened()
    {
        CMainFrame& frame = MakeFrame();
        const QString path = m_pHome->filePath(QStringLiteral("gezogen.mlo"));
        // The file is created empty, which is enough for opening, as a document has no contents.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        // A window system delivers the drop only after the entering drag was accepted, so both
        // events are sent in that order and the first is checked.
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&frame, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&frame, &drop);
        QCOMPARE(frame.windowTitle(), QStringLiteral("gezogen.mlo - Merilo"));
    }

    // A file name on the command line is opened as the document; the status
    // view is that of a plain start. A missing file ends the start.
    void commandLineFileIsOpened()
    {
        const QString path = m_pHome->filePath(QStringLiteral("termine.mlo"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        CMeriloApp app(*m_pProfile);
        // Receives the arguments without the program name, so the file is the first of them.
        QVERIFY(app.InitInstance({path}));
        QCOMPARE(app.MainFrame()->windowTitle(), QStringLiteral("termine.mlo - Merilo"));
        QCOMPARE(app.MainFrame()->View().GetStatus(), std::string());
        QCOMPARE(app.MainFrame()->StatusPane().toPlainText(), QString());
        // Hidden and not closed, because closing would ask a question that nobody answers here.
        app.MainFrame()->hide();

        CMeriloApp failing(*m_pProfile);
        // The missing file is reported in a modal box. This timer closes it, otherwise
        // InitInstance would not return.
        QTimer::singleShot(0, [] {
            if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                box->reject();
        });
        QVERIFY(!failing.InitInstance({m_pHome->filePath(QStringLiteral("fehlt.mlo"))}));
    }

    // "Telefoneinstellungen" opens the phone set-up; Abbrechen leaves the
    // status text and writes no Gammu configuration.
    void phoneSettingsOpensTheSetUp()
    {
        CMainFrame& frame = MakeFrame();
        const std::string status = frame.View().GetStatus();
        QString title;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            title = dialog->windowTitle();
            // Rejecting stands for Abbrechen. It also ends the modal loop, so trigger() below
            // returns only after the title has been noted.
            dialog->reject();
        });
        FindAction(&frame, 32778)->trigger();
        QCOMPARE(title, QStringLiteral("Telefoneinstellungen"));
        QCOMPARE(frame.View().GetStatus(), status);
        // The home directory is the temporary one from init, so a file found here could come only
        // from this test.
        QVERIFY(!QFile::exists(QDir::home().filePath(QStringLiteral(".gammurc"))));
    }

    // The about box names the program, its version, the rights holder and
    // the homepage, and closes with OK.
    void aboutBoxShowsVersionAndHomepage()
    {
        CMainFrame& frame = MakeFrame();
        QString title;
        QStringList texts;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            title = dialog->windowTitle();
            // The texts are gathered from each label, so the checks do not depend on which label
            // holds which part.
            for (QLabel* label : dialog->findChildren<QLabel*>())
                texts << label->text();
            QPushButton* ok = dialog->findChild<QPushButton*>();
            QCOMPARE(ok->text(), QStringLiteral("OK"));
            // Closes the box through its button, which shows that OK really ends it.
            ok->click();
        });
        frame.OnCommand(MeriloCmd::AppAbout);
        QCOMPARE(title, QStringLiteral("Info über Merilo"));
        QVERIFY(texts.contains(QStringLiteral("Merilo, Version 0.1")));
        QVERIFY(texts.join('\n').contains(QString::fromLatin1(kMeriloHomepage)));
        QVERIFY(texts.join('\n').contains(QStringLiteral("Vendrel")));
    }

    // "Merilo Homepage" hands the product homepage to the desktop's browser.
    void homepageGoesToTheBrowser()
    {
        CMainFrame& frame = MakeFrame();
        CUrlCatcher catcher;
        // Qt calls the receiver's slot by its name, so "Open" has to match the slot in
        // CUrlCatcher. Without the handler the real browser would start.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "Open");
        FindAction(&frame, MeriloCmd::Homepage)->trigger();
        // Removed before the catcher goes out of scope, since the registration is global and would
        // outlast it.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(catcher.m_Urls, QList<QUrl>{QUrl(QString::fromLatin1(kMeriloHomepage))});
        QCOMPARE(frame.View().GetStatus(), std::string());
    }

    // "Sync-Einstellungen" opens the settings dialog modally on the profile.
    void syncSettingsOpensTheDialog()
    {
        CMainFrame& frame = MakeFrame();
        QString title;
        // The dialog is modal, so trigger() below blocks until this timer has rejected it.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog != nullptr);
            title = dialog->windowTitle();
            dialog->reject();
        });
        FindAction(&frame, MeriloCmd::SyncSettings)->trigger();
        QVERIFY(!title.isEmpty());
        // Available again afterwards, so cancelling the dialog did not leave the window busy.
        QVERIFY(FindAction(&frame, MeriloCmd::SyncSettings)->isEnabled());
    }

    // "Hilfethemen" and F1 open the German help page shipped with the program.
    void helpOpensTheShippedPage_data()
    {
        QTest::addColumn<int>("id");
        QTest::newRow("Hilfethemen") << 57667;
        QTest::newRow("F1") << 57670;
    }
    void helpOpensTheShippedPage()
    {
        QFETCH(int, id);
        CMainFrame& frame = MakeFrame();
        // Checked first, so a page missing from the build is told apart from a help window that
        // does not open.
        QVERIFY(QFileInfo::exists(CMainFrame::HelpFilePath()));
        frame.OnCommand(id);
        // Found by its object name below the frame, so the help window has to be a descendant of
        // the main window.
        auto* browser = frame.findChild<QTextBrowser*>(QStringLiteral("helpBrowser"));
        QVERIFY(browser != nullptr);
        QVERIFY(browser->window()->isVisible());
        QVERIFY(browser->toPlainText().contains(QStringLiteral("Kalender synchronisieren")));
        browser->window()->close();
    }
};

QTEST_MAIN(TestMainFrame)
#include "test_mainframe.moc"
