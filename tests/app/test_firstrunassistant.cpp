// The first-run assistant, offscreen, from a fresh set-up to a preview on the
// Gammu dummy phone and a calendar file.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <map>
#include <sstream>

#include "app/dialogs/calendarsettings.h"
#include "app/dialogs/phonesettings.h"
#include "app/firstrunassistant.h"
#include "app/mainfrm.h"
#include "app/merilo.h"
#include "base/profilestore.h"
#include "phone/gammuapi.h"
#include "tests/support/dummyphone.h"
#include "view/commandids.h"

namespace {
// A memory profile that keeps every value written, to compare two set-ups.
class CWrittenProfile : public CMemoryProfile {
public:
    // The value is recorded as text and then passed on, so reading it back works as in the base
    // class. A second write to the same name replaces the first, which leaves the final state for
    // the comparison.
    void WriteProfileInt(const std::string& section, const std::string& name, int value) override
    {
        m_Written[{section, name}] = std::to_string(value);
        CMemoryProfile::WriteProfileInt(section, name, value);
    }
    void WriteProfileString(const std::string& section, const std::string& name, const std::string& value) override
    {
        m_Written[{section, name}] = value;
        CMemoryProfile::WriteProfileString(section, name, value);
    }
    // Keyed by section and name, with numbers and texts in one form: a 1 written as a number
    // equals the text "1".
    std::map<std::pair<std::string, std::string>, std::string> m_Written;
};

// A file that cannot be opened gives an empty text, the same as an empty file.
std::string ReadAll(const QString& path)
{
    std::ifstream in(path.toStdString());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const QString& path, const std::string& text)
{
    // The stream is a temporary, so the file is written out and closed by the end of this
    // statement, before the code under test reads it.
    std::ofstream(path.toStdString()) << text;
}
} // namespace

// Covers the assistant's tool tips, the condition that opens it, and one complete walk whose
// results are compared with those of the two settings dialogs.
class TestFirstRunAssistant : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_pHome;

    QString Path(const char* name) const { return m_pHome->filePath(QString::fromLatin1(name)); }

private slots:
    void initTestCase() { CMeriloApp::SetNames(); }

    void init()
    {
        // Each test, and each data row, starts in an empty folder that serves as home,
        // configuration and working directory. No file written by an earlier row can answer for a
        // later one.
        m_pHome = std::make_unique<QTemporaryDir>();
        qputenv("HOME", m_pHome->path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (m_pHome->path() + QStringLiteral("/config")).toLocal8Bit());
        QVERIFY(QDir::setCurrent(m_pHome->path()));
    }

    void cleanup()
    {
        // The working directory is moved away before the folder is removed, since the process
        // would otherwise stand in a deleted directory and some systems refuse to delete it.
        QDir::setCurrent(QDir::tempPath());
        m_pHome.reset();
    }

    // Every option of the assistant and of the two settings dialogs explains
    // itself in a tool tip.
    void everyOptionHasAToolTip()
    {
        CMemoryProfile profile;
        const std::string rc = Path("gammurc").toStdString();
        CFirstRunAssistant assistant(profile, rc, DefaultGammuApi(), {});
        CPhoneSettings phoneDialog(rc, DefaultGammuApi(), {});
        CCalendarSettings calendarDialog(profile);
        // The three windows share one loop. They are never shown, because the tool tips are set on
        // the widgets whether or not they are visible.
        for (QWidget* window : {static_cast<QWidget*>(&assistant), static_cast<QWidget*>(&phoneDialog),
                                static_cast<QWidget*>(&calendarDialog)}) {
            int options = 0;
            for (QWidget* widget : window->findChildren<QWidget*>()) {
                // Spin boxes and editable combo boxes contain a line edit of their own. It is not
                // an option by itself, and the box around it is checked instead.
                const bool bInner = qobject_cast<QComboBox*>(widget->parentWidget()) != nullptr ||
                                    qobject_cast<QAbstractSpinBox*>(widget->parentWidget()) != nullptr;
                const bool bOption = qobject_cast<QCheckBox*>(widget) || qobject_cast<QRadioButton*>(widget) ||
                                     qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget) ||
                                     qobject_cast<QListWidget*>(widget) ||
                                     (qobject_cast<QLineEdit*>(widget) && !bInner);
                if (!bOption)
                    continue;
                ++options;
                QVERIFY2(!widget->toolTip().isEmpty(),
                         qPrintable(window->objectName() + QStringLiteral(": ") + widget->objectName()));
            }
            // Guards against an empty pass: without it, a window whose options were not recognised
            // would succeed with nothing checked.
            QVERIFY(options >= 3);
        }
    }

    // It opens at start without a phone in the Gammu configuration or
    // without a calendar.
    void isNeededWithoutPhoneOrCalendar_data()
    {
        QTest::addColumn<QString>("gammurc");
        QTest::addColumn<bool>("bCalendar");
        QTest::addColumn<bool>("bNeeded");
        // An empty text stands for a configuration file that is not there, since the test writes
        // the file only for a text that is not empty.
        QTest::newRow("nothing") << QString() << false << true;
        QTest::newRow("no file") << QString() << true << true;
        QTest::newRow("no phone in the file") << "[gammu]\nlogformat = text\n" << true << true;
        QTest::newRow("no calendar") << "[gammu]\ndevice = /dev/ttyACM0\n" << false << true;
        // A connection without a device is enough to count as a phone. This is the only row that
        // expects the assistant to stay closed.
        QTest::newRow("both") << "[gammu]\nconnection = at\n" << true << false;
    }
    void isNeededWithoutPhoneOrCalendar()
    {
        QFETCH(QString, gammurc);
        QFETCH(bool, bCalendar);
        QFETCH(bool, bNeeded);
        if (!gammurc.isEmpty())
            WriteAll(Path("gammurc"), gammurc.toStdString());
        CMemoryProfile profile;
        if (bCalendar) {
            CCalendarInfoList sources;
            // The path does not exist, and the row "both" still expects no assistant: a calendar
            // entered in the profile counts, whether or not its file can be found.
            sources.Add(CCalendarInfo("/k/kalender.ics", "", ""));
            sources.Save(profile, kSourceCalendarSection);
        }
        QCOMPARE(CFirstRunAssistant::IsNeeded(profile, Path("gammurc").toStdString()), bNeeded);
    }

    // From the menu item through the three pages to the preview; the profile
    // and the Gammu configuration then hold what the two settings dialogs
    // write for the same choices.
    void walksToAPreviewWritingWhatTheDialogsWrite()
    {
        CDummyPhone phone;
        // The phone and the calendar file hold different entries. "Vom Telefon" is missing in the
        // file, so the preview has something to announce, and the text is searched for at the end.
        phone.AddCalendar(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 1, 10, 10, 0), "Vom Telefon"));
        const QString device = QString::fromStdString(phone.PhoneDir().string());
        const QString calendar = Path("kalender.ics");
        WriteAll(calendar, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//DE\r\nBEGIN:VEVENT\r\nUID:a@test\r\n"
                           "DTSTART:20990105T090000\r\nSUMMARY:Im Kalender\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
        // Replaces the file dialog, which would wait for a user. The assistant and the settings
        // dialog get the same one, so both end up with the same path.
        const auto chooser = [&](QWidget*) { return std::optional<QString>(calendar); };

        CWrittenProfile profile;
        QVERIFY(CFirstRunAssistant::IsNeeded(profile, Path("gammurc").toStdString()));
        CMainFrame frame(profile);
        // An error report fails the test with its text instead of opening a box that nobody
        // closes.
        frame.SetErrorSink([](const QString& text) { QFAIL(qPrintable(text)); });
        // Set before the assistant opens, so that it reads and writes the file which this test
        // inspects.
        frame.View().SetGammuConfigPath(Path("gammurc").toStdString());
        frame.View().SetSyncPause(0);
        frame.show();
        frame.OnCommand(MeriloFrameCmd::SetupAssistant);
        // The command returns with the assistant open, so the test can go on driving it page by
        // page.
        CFirstRunAssistant* wizard = frame.SetupAssistant();
        QVERIFY(wizard != nullptr && wizard->isVisible());
        QCOMPARE(wizard->windowTitle(), QStringLiteral("Einrichtungsassistent"));
        wizard->SetFileChooser(chooser);

        // The phone: a model Gammu does not know keeps the page.
        QCOMPARE(wizard->currentId(), int(CFirstRunAssistant::PhonePage));
        // Chosen by the stored value, because the visible text carries a description after it, as
        // the next check shows.
        wizard->ConnectionBox()->setCurrentIndex(wizard->ConnectionBox()->findData(QStringLiteral("none")));
        QVERIFY(wizard->ConnectionBox()->currentText().startsWith(QStringLiteral("none – Kein Telefon")));
        wizard->DeviceBox()->setCurrentText(device);
        // Misspelt on purpose. The page must stay and name the unknown model, which also shows
        // that the entry is checked when leaving the page.
        wizard->ModelEdit()->setText(QStringLiteral("dumy"));
        wizard->next();
        QCOMPARE(wizard->currentId(), int(CFirstRunAssistant::PhonePage));
        QVERIFY2(wizard->ResultLabel()->text().contains(QStringLiteral("Gammu kennt das Modell \"dumy\" nicht")),
                 qPrintable(wizard->ResultLabel()->text()));
        wizard->ModelEdit()->setText(QStringLiteral("dummy"));
        QTest::mouseClick(wizard->TestButton(), Qt::LeftButton);
        QVERIFY2(wizard->ResultLabel()->text().startsWith(QStringLiteral("Hersteller: ")),
                 qPrintable(wizard->ResultLabel()->text()));
        // Trying the connection must not write the configuration. The file is still absent
        // although the test has already reached the phone.
        QVERIFY(!QFile::exists(Path("gammurc")));
        wizard->next();

        // The calendar: none chosen keeps the page.
        QCOMPARE(wizard->currentId(), int(CFirstRunAssistant::CalendarPage));
        // The file field is still empty, so this step must be refused with a text on the page.
        wizard->next();
        QCOMPARE(wizard->currentId(), int(CFirstRunAssistant::CalendarPage));
        QVERIFY(!wizard->CalendarProblem()->text().isEmpty());
        QTest::mouseClick(wizard->BrowseButton(), Qt::LeftButton);
        QCOMPARE(wizard->FileEdit()->text(), calendar);
        wizard->next();

        // One calendar: it is the master.
        QCOMPARE(wizard->currentId(), int(CFirstRunAssistant::SyncPage));
        QCOMPARE(wizard->MasterList()->currentData().toString(), calendar);
        QVERIFY(wizard->PhoneToCalBox()->isChecked() && wizard->CalToPhoneBox()->isChecked());
        // Turned off so that the comparison includes a setting that was changed here. The same box
        // is cleared in the settings dialog below, and the two steps have to stay in line.
        wizard->SyncToDoToBox()->setChecked(false);

        // Connected before the click, so that a quick end of the command cannot be missed. The
        // first argument of the signal is the command, the second whether it succeeded.
        QSignalSpy finished(&frame, &CMainFrame::CommandFinished);
        wizard->button(QWizard::FinishButton)->click();
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.constFirst().at(0).toInt(), MeriloCmd::SyncPreview);
        QVERIFY2(finished.constFirst().at(1).toBool(), frame.View().GetStatus().c_str());
        QVERIFY(frame.PreviewBar()->isVisible());
        QVERIFY(frame.View().GetStatus().find("Vom Telefon") != std::string::npos);
        // The same question that was true at the start is now false, because both the phone and
        // the calendar have been stored.
        QVERIFY(!CFirstRunAssistant::IsNeeded(profile, Path("gammurc").toStdString()));

        // The same choices in "Telefoneinstellungen" and "Kalender-Einstellungen".
        CWrittenProfile byDialogs;
        // A file of its own, so that the assistant's result stays untouched for the comparison.
        const QString dialogsRc = Path("dialoge.gammurc");
        CPhoneSettings phoneDialog(dialogsRc.toStdString(), DefaultGammuApi(), {});
        phoneDialog.ConnectionBox()->setCurrentText(QStringLiteral("none"));
        phoneDialog.DeviceBox()->setCurrentText(device);
        phoneDialog.ModelEdit()->setText(QStringLiteral("dummy"));
        phoneDialog.accept();
        QCOMPARE(phoneDialog.result(), int(QDialog::Accepted));
        CCalendarSettings calendarDialog(byDialogs);
        calendarDialog.SetFileChooser(chooser);
        calendarDialog.show();
        QTest::mouseClick(calendarDialog.AddFileButton(), Qt::LeftButton);
        // The button acts on the selected row, so the calendar must be selected before it can
        // become the master.
        calendarDialog.ListBox()->setCurrentRow(0);
        QTest::mouseClick(calendarDialog.TakeMasterButton(), Qt::LeftButton);
        calendarDialog.SyncToDoToBox()->setChecked(false);
        QTest::mouseClick(calendarDialog.OkButton(), Qt::LeftButton);
        QCOMPARE(calendarDialog.result(), int(QDialog::Accepted));

        // Compared as whole texts, so order and spacing of the lines count as well as the values.
        QCOMPARE(ReadAll(Path("gammurc")), ReadAll(dialogsRc));
        // The window keeps its look in "Workspace"; the rest came from the assistant.
        std::erase_if(profile.m_Written, [](const auto& item) { return item.first.first == "Workspace"; });
        // Comparing the whole maps also finds a value that only one of the two ways wrote.
        QCOMPARE(profile.m_Written, byDialogs.m_Written);
    }
};

QTEST_MAIN(TestFirstRunAssistant)
#include "test_firstrunassistant.moc"
