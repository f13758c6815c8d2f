// Takes the README's pictures of the window: a run with its progress bar, a
// preview and the question for a conflict. Needs a display (Xvfb); see
// scripts/screenshots.sh. With --fenster, the window as a user starts it (own
// profile, ~/.gammurc, default size) after "Verbinden" and "Vorschau", with
// the whole screen around it; see scripts/fenster.sh. With --assistent, the
// first-run assistant as a fresh home opens it, its phone page showing the
// devices of DEV-FOLDER; see scripts/assistent.sh. With --server, the server
// calendar dialog with the address a CalDAV server shows its users.
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/conflictdlg.h"
#include "app/dialogs/setupftp.h"
#include "app/firstrunassistant.h"
#include "app/mainfrm.h"
#include "app/merilo.h"
#include "app/statuspane.h"
#include "phone/gammuapi.h"
#include "phone/gammuconfig.h"
#include "settings/platform/qsettingsprofile.h"
#include "sync/statefolder.h"
#include "view/commandids.h"

namespace {
// A phone as slow as one on a cable, so that the progress bar can be seen.
class CSlowGammu : public CGammuApi {
public:
    GSM_Error AddCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return CGammuApi::AddCalendar(s, note);
    }
};

// An appointment moved in the calendar and, differently, on the phone.
SConflictQuestion ExampleConflict()
{
    SConflictQuestion question;
    question.csTitle = "Zahnarzt Dr. Weber";
    question.csCalendar = "Zahnarzt Dr. Weber\n"
                          "Beginn: 14.01.2027 09:30\n"
                          "Ende: 14.01.2027 10:15\n"
                          "Ort: Praxis am Markt 3\n"
                          "Erinnerung: 14.01.2027 09:00\n"
                          "Notiz: Bitte die Versichertenkarte mitbringen und zehn Minuten früher da sein.";
    question.csPhone = "Zahnarzt Dr. Weber\n"
                       "Beginn: 14.01.2027 10:00\n"
                       "Ende: 14.01.2027 10:45\n"
                       "Ort: Praxis am Markt 3\n"
                       "Erinnerung: 14.01.2027 09:00";
    question.iNumber = 2;
    question.iTotal = 3;
    return question;
}

bool Grab(QWidget& window, const QString& path)
{
    QApplication::processEvents();
    const QPixmap pixmap = window.screen()->grabWindow(window.winId());
    return pixmap.save(path);
}
} // namespace

namespace {
int WindowAsStarted(QApplication& app, const QString& out)
{
    std::string csError;
    if (!StateFolder::Enter(StateFolder::DefaultPath(), csError)) {
        std::fprintf(stderr, "%s\n", csError.c_str());
        return 1;
    }
    CQSettingsProfile profile;
    CMainFrame frame(profile);
    frame.show();
    bool bOk = false;
    QObject::connect(&frame, &CMainFrame::CommandFinished, [&](int id, bool bDone) {
        if (id == MeriloCmd::ConnectPhone && bDone) {
            frame.OnCommand(MeriloCmd::SyncPreview);
            return;
        }
        // After the window's layout has settled.
        QTimer::singleShot(500, [&, id, bDone] {
            if (id == MeriloCmd::SyncPreview)
                bOk = bDone && frame.screen()->grabWindow(0).save(out);
            frame.Questions().SetAnswerer([](CQtQuestionBox::EButtons, const QString&) { return true; });
            QApplication::quit();
        });
    });
    QTimer::singleShot(300, [&] { frame.OnCommand(MeriloCmd::ConnectPhone); });
    app.exec();
    return bOk ? 0 : 1;
}
} // namespace

int AssistantAsStarted(const QString& devFolder, const QString& out)
{
    // The stand-in folder is shown as the /dev it stands for.
    std::vector<std::string> devices = FindPhoneDevices(devFolder.toStdString());
    for (std::string& device : devices)
        device = "/dev" + device.substr(devFolder.toStdString().size());
    CQSettingsProfile profile;
    CFirstRunAssistant assistant(profile, GammuConfigPath(std::string()), DefaultGammuApi(), devices);
    assistant.show();
    assistant.DeviceBox()->setCurrentIndex(0);
    bool bOk = false;
    // Before quitting, which closes the window.
    QTimer::singleShot(300, [&] {
        bOk = assistant.grab().save(out);
        QApplication::quit();
    });
    QApplication::exec();
    return bOk ? 0 : 1;
}

int ServerDialog(const QString& out)
{
    CSetupFTP dialog;
    dialog.m_csName = "https://kalender.example.org/";
    dialog.m_csUser = "anna";
    dialog.show();
    dialog.PasswordEdit()->setText(QStringLiteral("geheim-123"));
    dialog.NameEdit()->setFocus();
    bool bOk = false;
    QTimer::singleShot(300, [&] {
        bOk = dialog.grab().save(out);
        QApplication::quit();
    });
    QApplication::exec();
    return bOk ? 0 : 1;
}

// screenshots DEMO-FOLDER OUT-FOLDER
// screenshots --fenster OUT-FILE
// screenshots --assistent DEV-FOLDER OUT-FILE
// screenshots --server OUT-FILE
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == QStringLiteral("--fenster")) {
        CMeriloApp::SetNames();
        CMeriloApp::InstallGermanTranslation();
        return WindowAsStarted(app, QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == QStringLiteral("--server")) {
        CMeriloApp::SetNames();
        CMeriloApp::InstallGermanTranslation();
        return ServerDialog(QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 4 && QString::fromLocal8Bit(argv[1]) == QStringLiteral("--assistent")) {
        CMeriloApp::SetNames();
        CMeriloApp::InstallGermanTranslation();
        return AssistantAsStarted(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc != 3) {
        std::fprintf(stderr, "Aufruf: screenshots DEMO-ORDNER ZIEL-ORDNER\n");
        return 2;
    }
    const QString demo = QString::fromLocal8Bit(argv[1]);
    const QString out = QString::fromLocal8Bit(argv[2]);
    CMeriloApp::SetNames();
    CMeriloApp::InstallGermanTranslation();
    std::string csError;
    if (!StateFolder::Enter((demo + QStringLiteral("/state")).toStdString(), csError))
        return 1;
    CQSettingsProfile profile((demo + QStringLiteral("/Merilo.conf")).toStdString());
    CSlowGammu gammu;
    CMainFrame frame(profile);
    frame.View().SetGammuApi(&gammu);
    frame.View().SetGammuConfigPath((demo + QStringLiteral("/gammurc")).toStdString());
    frame.View().SetSyncPause(0);
    frame.resize(900, 560);
    frame.show();

    bool bOk = true;
    {
        CConflictDlg dialog(ExampleConflict(), &frame);
        dialog.show();
        QApplication::processEvents();
        bOk = dialog.grab().save(out + QStringLiteral("/konflikt.png"));
    }

    int step = 0;
    QObject::connect(&frame, &CMainFrame::CommandFinished, [&](int id, bool) {
        if (id == MeriloCmd::ConnectPhone) {
            frame.OnCommand(MeriloCmd::SyncPreview);
        } else if (id == MeriloCmd::SyncPreview) {
            // The list of what goes to the phone, with dates and times.
            CStatusPane& pane = frame.StatusPane();
            const QTextBlock block = pane.document()->find(QStringLiteral("Im Telefon fehlende Einträge:")).block();
            QApplication::processEvents();
            pane.verticalScrollBar()->setValue(std::max(0, block.blockNumber() - 1));
            bOk = Grab(frame, out + QStringLiteral("/fenster-vorschau.png")) && bOk;
            frame.SyncNowButton()->click();
            step = 1;
        } else if (id == MeriloCmd::SyncCalendar) {
            std::fprintf(stderr, "fertig\n");
            // Quitting closes the window, which would ask whether to end Merilo.
            frame.Questions().SetAnswerer([](CQtQuestionBox::EButtons, const QString&) { return true; });
            QTimer::singleShot(0, &app, &QApplication::quit);
        }
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (step == 1 && frame.ProgressBar()->isVisible() && frame.ProgressBar()->text() == QStringLiteral("9 von 24")) {
            bOk = Grab(frame, out + QStringLiteral("/fenster-lauf.png")) && bOk;
            step = 2;
        }
    });
    poll.start(20);
    QTimer::singleShot(300, [&] { frame.OnCommand(MeriloCmd::ConnectPhone); });
    app.exec();
    return bOk && step == 2 ? 0 : 1;
}
