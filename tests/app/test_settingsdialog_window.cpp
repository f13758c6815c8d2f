// "Sync-Einstellungen" in the main window opens the settings dialog, offscreen.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "app/dialogs/calendarsettings.h"
#include "app/mainfrm.h"
#include "base/profilestore.h"

class TestSettingsDialogWindow : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_Home;

    // Answers the next modal dialog with `answer`, which gets the dialog (or
    // null) and must close it.
    void OnNextModal(std::function<void(CCalendarSettings*)> answer)
    {
        QTimer::singleShot(0, this, [answer] {
            QWidget* modal = QApplication::activeModalWidget();
            auto* dialog = qobject_cast<CCalendarSettings*>(modal);
            answer(dialog);
            if (dialog == nullptr && modal != nullptr)
                modal->close();
        });
    }

    static QAction* SettingsAction(CMainFrame& frame)
    {
        for (QAction* action : frame.findChildren<QAction*>())
            if (action->data().toInt() == 32780)
                return action;
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_Home.isValid());
        qputenv("HOME", m_Home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_Home.path() + "/config").toUtf8());
    }

    // The menu command opens "Kalender-Einstellungen" over the main window;
    // its OK stores the options and the view prints nothing.
    void menuCommandOpensDialogAndOkStores()
    {
        CMemoryProfile profile;
        CMainFrame frame(profile);
        frame.show();
        const std::string statusBefore = frame.View().GetStatus();
        QAction* action = SettingsAction(frame);
        QVERIFY(action);
        QVERIFY(action->isEnabled());

        bool bFound = false;
        OnNextModal([&](CCalendarSettings* dialog) {
            if (dialog == nullptr)
                return;
            bFound = dialog->windowTitle() == QStringLiteral("Kalender-Einstellungen") &&
                     dialog->parentWidget() == &frame;
            dialog->DebugBox()->click();
            QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
        });
        action->trigger();
        QVERIFY(bFound);
        QCOMPARE(profile.GetProfileInt("Settings", "Debug", -1), 1);
        QCOMPARE(frame.View().GetStatus(), statusBefore);
    }

    // Cancelling the dialog opened from the window stores nothing.
    void menuCommandCancelStoresNothing()
    {
        CMemoryProfile profile;
        CMainFrame frame(profile);
        frame.show();
        bool bFound = false;
        OnNextModal([&](CCalendarSettings* dialog) {
            if (dialog == nullptr)
                return;
            bFound = true;
            dialog->DebugBox()->click();
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        frame.OnCommand(32780);
        QVERIFY(bFound);
        QVERIFY(!profile.HasValue("Settings", "Debug"));
    }
};

QTEST_MAIN(TestSettingsDialogWindow)
#include "test_settingsdialog_window.moc"
