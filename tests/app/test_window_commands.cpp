/*
 * Drives the main window with real commands against a scripted dummy phone and checks what the
 * user sees as well as what ends up on the phone and in the calendar file. Each test starts from a
 * fresh home directory, writes a calendar or fills the phone, builds the window, starts commands
 * by id or by button and waits for CommandFinished. Timers on the GUI thread watch the progress or
 * answer dialogs while a command is under way. Profile, phone and phone library must exist before
 * the window is built and outlive it, because the window works on references and pointers to them.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "app/mainfrm.h"
#include "app/merilo.h"
#include "app/statuspane.h"
#include "model/calendarentry.h"
#include "settings/calendarinfo.h"
#include "settings/platform/qsettingsprofile.h"
#include "tests/support/dummyphone.h"
#include "tests/support/services.h"
#include "view/commandids.h"

namespace {
// A phone that takes its time for every entry written to it, as a real one
// does over a cable: 1,500 entries took 100 s.
class CSlowGammu : public CScriptedGammu {
public:
    // Only adding calendar entries is slowed. The sleep blocks the thread that calls this, so the
    // window can react meanwhile only if that is not the GUI thread.
    GSM_Error AddCalendar(GSM_StateMachine* s, GSM_CalendarEntry* note) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_iDelayMs));
        return CScriptedGammu::AddCalendar(s, note);
    }
    // Tests that do not depend on timing set this to 0. Set it before a command starts, since the
    // value is read during the run without a lock.
    int m_iDelayMs = 40;
};

// A multiset keeps duplicates but ignores order, so an entry sent twice makes a comparison fail
// while a different storage order on the phone does not.
std::multiset<std::string> PhoneTexts(CDummyPhone& phone)
{
    std::multiset<std::string> texts;
    for (const auto& entry : phone.Calendar()) {
        std::string text;
        CCalendarEntry(*entry).GetText(text);
        texts.insert(text);
    }
    return texts;
}

// Takes a snapshot of the files below the roots, hidden ones included, keyed by path. Two
// snapshots are equal only if no file appeared, vanished or changed; a new empty file counts too,
// as its path becomes a key. A file that cannot be opened is left out.
std::map<QString, QByteArray> Bytes(const QStringList& roots)
{
    std::map<QString, QByteArray> bytes;
    for (const QString& root : roots) {
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                bytes[path] = file.readAll();
        }
    }
    return bytes;
}
} // namespace

// The window with a dummy phone and a calendar "kalender.ics" as source and
// master; the commands run on the worker thread as for a user.
class TestWindowCommands : public QObject {
    Q_OBJECT

private:
    // The members are declared in the order they depend on each other. C++ destroys them in
    // reverse, so the window would go first even without cleanup().
    std::unique_ptr<QTemporaryDir> m_pHome;
    std::unique_ptr<CQSettingsProfile> m_pProfile;
    std::unique_ptr<CDummyPhone> m_pPhone;
    std::unique_ptr<CSlowGammu> m_pGammu;
    std::unique_ptr<CMainFrame> m_pFrame;

    // This one path serves as source and as master, so a test that rewrites the file changes both
    // roles at once.
    QString Calendar() const { return m_pHome->filePath(QStringLiteral("kalender.ics")); }

    // Writes events "Termin 1" to "Termin n", one a day in May 2099 at 10:00. The number becomes
    // the day, padded to two digits: 3 gives 20990503T100000. So entries must not exceed 31. An
    // existing file is replaced as a whole, which lets a test add events by calling this again
    // with a larger number.
    void WriteCalendar(int entries)
    {
        QByteArray text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
        for (int i = 1; i <= entries; ++i)
            text += QStringLiteral("BEGIN:VEVENT\r\nDTSTART:209905%1T100000\r\nSUMMARY:Termin %2\r\nEND:VEVENT\r\n")
                        .arg(i, 2, 10, QLatin1Char('0'))
                        .arg(i)
                        .toUtf8();
        text += "END:VCALENDAR\r\n";
        QFile file(Calendar());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // A window on the dummy phone, not connected yet.
    CMainFrame& MakeFrame()
    {
        m_pFrame = std::make_unique<CMainFrame>(*m_pProfile);
        // A message that reaches the error sink fails the running test instead of waiting for
        // somebody to confirm it.
        m_pFrame->SetErrorSink([](const QString& text) { QFAIL(qPrintable(text)); });
        CMeriloView& view = m_pFrame->View();
        // The view gets a plain pointer and no ownership; m_pGammu has to stay alive as long as
        // the window does.
        view.SetGammuApi(m_pGammu.get());
        view.SetGammuConfigPath(m_pPhone->GammuRC());
        view.SetSyncPause(0);
        m_pFrame->resize(700, 420);
        m_pFrame->show();
        return *m_pFrame;
    }

    // Connects through the same command a user would give. The phone should be filled before this
    // call if a test needs entries that are there from the start.
    CMainFrame& MakeConnectedFrame()
    {
        MakeFrame();
        bool bOk = false;
        RunAndWait(MeriloCmd::ConnectPhone, &bOk);
        return *m_pFrame;
    }

    // Runs a command on the worker thread and waits for its end.
    bool RunAndWait(int id, bool* pOk)
    {
        // The spy is set up before the command starts, so a command that ends within OnCommand()
        // is caught too. In that case wait() must be skipped: it would wait for a second signal
        // and run into the 60 s limit. The return value tells whether the command ended at all;
        // its own success is the signal's second argument and goes to pOk.
        QSignalSpy finished(m_pFrame.get(), &CMainFrame::CommandFinished);
        m_pFrame->OnCommand(id);
        if (finished.isEmpty() && !finished.wait(60000))
            return false;
        *pOk = finished.constFirst().at(1).toBool();
        return true;
    }

    // Builds the texts that WriteCalendar() gives its events, both ends included: 1 to 3 yields
    // "Termin 1", "Termin 2" and "Termin 3".
    std::multiset<std::string> Termine(int from, int to)
    {
        std::multiset<std::string> texts;
        for (int i = from; i <= to; ++i)
            texts.insert("Termin " + std::to_string(i));
        return texts;
    }

private slots:
    void initTestCase()
    {
        // The tests compare German texts down to the button "&Nein", so the translation has to be
        // in place before the first window is built.
        CMeriloApp::SetNames();
        QVERIFY(CMeriloApp::InstallGermanTranslation());
    }

    // Runs before each test, so no settings, calendar or phone contents carry over from one test
    // to the next.
    void init()
    {
        m_pHome = std::make_unique<QTemporaryDir>();
        // The environment is changed before the profile is created, so that settings are looked up
        // below the temporary directory and not in the home of whoever runs the tests.
        qputenv("HOME", m_pHome->path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (m_pHome->path() + QStringLiteral("/config")).toLocal8Bit());
        QVERIFY(QDir::setCurrent(m_pHome->path()));
        m_pProfile = std::make_unique<CQSettingsProfile>();
        m_pPhone = std::make_unique<CDummyPhone>();
        m_pGammu = std::make_unique<CSlowGammu>();
        // Source and master are stored in the profile before a window exists, as the window is
        // given nothing but this profile to learn them from.
        CCalendarInfoList sources;
        sources.Add(CCalendarInfo(Calendar().toStdString(), "", ""));
        sources.Save(*m_pProfile, kSourceCalendarSection);
        CCalendarInfo(Calendar().toStdString(), "", "").Save(*m_pProfile, kDestinationCalendarSection);
    }

    void cleanup()
    {
        // The window goes first because it still refers to the profile and the phone library.
        m_pFrame.reset();
        m_pGammu.reset();
        m_pPhone.reset();
        m_pProfile.reset();
        // The process leaves the temporary directory before it is removed, so that its working
        // directory stays valid.
        QDir::setCurrent(QDir::tempPath());
        m_pHome.reset();
    }

    // While entries are written to a slow phone the event loop keeps
    // turning: a timer fires again and again, the progress bar shows the
    // phase and "n von m", closing is refused, and the run completes.
    void eventLoopTurnsDuringPhoneWrites()
    {
        WriteCalendar(12);
        CMainFrame& frame = MakeConnectedFrame();
        QVERIFY(frame.View().IsConnected());
        int ticks = 0;
        QStringList seen;
        QTimer timer;
        // Samples what the user would see at this moment. Nothing is recorded while the bar is
        // hidden, so the list holds only phase and count pairs from the run.
        connect(&timer, &QTimer::timeout, [&] {
            ++ticks;
            if (frame.ProgressBar()->isVisible())
                seen << frame.PhaseLabel()->text() + QStringLiteral(" | ") + frame.ProgressBar()->text();
        });
        timer.start(10);
        // RunAndWait() is not used here, because the checks below have to happen while the command
        // is still running.
        QSignalSpy finished(&frame, &CMainFrame::CommandFinished);
        frame.OnCommand(MeriloCmd::SyncCalendar);
        // OnCommand() has returned and the command is still under way, so the work is not done
        // inside the call.
        QVERIFY(frame.IsCommandRunning());
        QVERIFY(!frame.close());
        QVERIFY(frame.isVisible());
        QVERIFY(finished.wait(60000));
        timer.stop();

        QVERIFY(finished.constFirst().at(1).toBool());
        // 12 writes of 40 ms: the timer fired throughout.
        QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));
        // Each write lasts at least 40 ms and the timer samples every 10 ms, so the step "6 von
        // 12" stays up long enough to be caught.
        QVERIFY2(seen.contains(QStringLiteral("Aktualisiere Telefon... | 6 von 12")), qPrintable(seen.join('\n')));
        QVERIFY(!frame.ProgressBar()->isVisible());
        QCOMPARE(frame.MessageLabel()->text(),
                 QStringLiteral("12 neu, 0 geändert, 0 gelöscht, 0 Fehler"));
        // The status text separates lines with CR LF and has no line break after the last one; the
        // summary must be the very last line.
        QVERIFY(frame.View().GetStatus().ends_with("\r\n12 neu, 0 geändert, 0 gelöscht, 0 Fehler"));
        QCOMPARE(frame.StatusPane().toPlainText(), CStatusPane::PaneForm(frame.View().GetStatus()));
        QCOMPARE(PhoneTexts(*m_pPhone), Termine(1, 12));
    }

    // A conflict asked in the window: the answer decides both sides, the
    // other version is kept, and the next run asks nothing.
    void conflictIsAskedAndTheOtherVersionKept()
    {
        {
            QFile file(Calendar());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:chor@merilo\r\n"
                       "DTSTART:20990601T190000\r\nSUMMARY:Chorprobe\r\nURL:https://chor.example.org/\r\n"
                       "END:VEVENT\r\nEND:VCALENDAR\r\n");
        }
        // Set before the window is built, so that the run asks instead of deciding by itself.
        m_pProfile->WriteProfileString("Settings", "Konflikte", "Fragen");
        CMainFrame& frame = MakeConnectedFrame();
        bool bOk = false;
        // The first run brings the event to the phone and gives both sides a common state. Only
        // against that can the two edits below count as a conflict.
        QVERIFY(RunAndWait(MeriloCmd::SyncCalendar, &bOk));
        QVERIFY(bOk);
        for (auto& entry : m_pPhone->Calendar())
            for (int i = 0; i < entry->EntriesNum; ++i)
                if (entry->Entries[i].EntryType == CAL_TEXT) {
                    // Changes the text part of the entry and hands the whole entry back to the
                    // phone, as if the user had edited it there.
                    SetUnicodeText(entry->Entries[i].Text, sizeof entry->Entries[i].Text, "Chorprobe fällt aus");
                    QVERIFY(m_pPhone->SetCalendar(*entry));
                }
        {
            // The other half of the conflict: only the SUMMARY line changes, UID and URL stay. The
            // file is closed in between because an open QFile cannot be opened again.
            QFile file(Calendar());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QByteArray text = file.readAll();
            file.close();
            text.replace("SUMMARY:Chorprobe\r\n", "SUMMARY:Chorprobe im Saal\r\n");
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text);
        }
        std::vector<SConflictQuestion> asked;
        // Answers in place of the user and keeps each question. The function refers to the local
        // list, so it must not be called after this test has ended.
        frame.Conflicts().SetAnswerer([&](const SConflictQuestion& question) {
            asked.push_back(question);
            return SConflictAnswer{EConflictChoice::Phone, false};
        });
        QVERIFY(RunAndWait(MeriloCmd::SyncCalendar, &bOk));
        QVERIFY(bOk);
        QCOMPARE(asked.size(), std::size_t(1));
        QVERIFY(asked[0].csCalendar.find("Chorprobe im Saal") != std::string::npos);
        QVERIFY(asked[0].csPhone.find("Chorprobe fällt aus") != std::string::npos);
        QCOMPARE(PhoneTexts(*m_pPhone), std::multiset<std::string>{"Chorprobe fällt aus"});
        QVERIFY2(frame.MessageLabel()->text().startsWith(
                     QStringLiteral("0 neu, 1 geändert, 0 gelöscht, 0 Fehler, 1 Konflikt, die andere Fassung steht in ")),
                 qPrintable(frame.MessageLabel()->text()));
        // The phone wins the text, but its version must not replace the whole event: UID and URL
        // have to survive in the calendar.
        QFile master(Calendar());
        QVERIFY(master.open(QIODevice::ReadOnly));
        const QByteArray text = master.readAll();
        QVERIFY(text.contains("UID:chor@merilo\r\n"));
        QVERIFY(text.contains("URL:https://chor.example.org/\r\n"));
        QVERIFY(text.contains("SUMMARY:Chorprobe fällt aus\r\n"));

        // The answer has settled both sides, so a further run finds no difference. The number of
        // questions stays at 1 and the summary shows zeros.
        QVERIFY(RunAndWait(MeriloCmd::SyncCalendar, &bOk));
        QVERIFY(bOk);
        QCOMPARE(asked.size(), std::size_t(1));
        QCOMPARE(frame.MessageLabel()->text(), QStringLiteral("0 neu, 0 geändert, 0 gelöscht, 0 Fehler"));
    }

    // "Abbrechen" stops between two entries; the next run sends the rest and
    // doubles nothing.
    void cancelStopsBetweenEntriesNextRunCompletes()
    {
        WriteCalendar(12);
        CMainFrame& frame = MakeConnectedFrame();
        QTimer timer;
        // Looks every 2 ms for the third of twelve steps. At 40 ms per write there are many
        // chances to see it, and the button is clicked only while it is enabled.
        connect(&timer, &QTimer::timeout, [&] {
            if (frame.ProgressBar()->isVisible() && frame.ProgressBar()->text() == QStringLiteral("3 von 12") &&
                frame.CancelButton()->isEnabled())
                frame.CancelButton()->click();
        });
        timer.start(2);
        bool bOk = true;
        QVERIFY(RunAndWait(MeriloCmd::SyncCalendar, &bOk));
        timer.stop();
        QVERIFY(!bOk);
        const std::size_t sent = PhoneTexts(*m_pPhone).size();
        // The exact number depends on when the click lands, since another write may already be
        // under way. At least 3 and fewer than 12 shows that the run began and stopped early.
        QVERIFY2(sent >= 3 && sent < 12, qPrintable(QString::number(sent)));
        QVERIFY2(frame.MessageLabel()->text().startsWith(QStringLiteral("Synchronisation abgebrochen.")),
                 qPrintable(frame.MessageLabel()->text()));
        QVERIFY(frame.View().GetStatus().find("Abbruch auf Wunsch") != std::string::npos);

        // The second run has to know which entries arrived before the stop. Comparing multisets
        // would reveal one sent twice, and the third run shows that nothing is left over.
        QVERIFY(RunAndWait(MeriloCmd::SyncCalendar, &bOk));
        QVERIFY(bOk);
        QCOMPARE(PhoneTexts(*m_pPhone), Termine(1, 12));
        QVERIFY(RunAndWait(MeriloCmd::SyncCalendar, &bOk));
        QVERIFY(bOk);
        QCOMPARE(PhoneTexts(*m_pPhone), Termine(1, 12));
        QCOMPARE(frame.MessageLabel()->text(),
                 QStringLiteral("0 neu, 0 geändert, 0 gelöscht, 0 Fehler"));
    }

    // The preview changes no byte of the calendar, the state files or the
    // phone; it offers "Jetzt synchronisieren", which runs the sync.
    void previewChangesNothingAndOffersTheRun()
    {
        WriteCalendar(3);
        // This entry exists only on the phone, so the preview has something to report in both
        // directions: 3 to the phone and 1 to the calendar.
        m_pPhone->AddCalendar(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 6, 1, 9, 0), "Im Telefon"));
        m_pGammu->m_iDelayMs = 0;
        CMainFrame& frame = MakeConnectedFrame();
        // The home directory covers calendar, settings and state files, the other root the data of
        // the dummy phone.
        const QStringList roots = {m_pHome->path(), QString::fromStdString(m_pPhone->PhoneDir().string())};
        // Taken after connecting, so that anything written while connecting is not blamed on the
        // preview.
        const auto before = Bytes(roots);
        bool bOk = false;
        QVERIFY(RunAndWait(MeriloCmd::SyncPreview, &bOk));
        QVERIFY(bOk);
        QVERIFY(Bytes(roots) == before);
        QVERIFY(frame.PreviewBar()->isVisible());
        const QString counts = QStringLiteral(
            "Vorschau: zum Telefon 3 neu, 0 geändert, 0 gelöscht; zum Kalender 1 neu, 0 geändert, 0 gelöscht.");
        QCOMPARE(frame.MessageLabel()->text(), counts);
        QVERIFY(frame.PreviewBar()->findChild<QLabel*>(QStringLiteral("previewText"))->text() == counts);
        QVERIFY(frame.StatusPane().toPlainText().contains(QStringLiteral("\n01.06.2099 09:00  Im Telefon\n")));

        // The button starts the command here, so the spy is set up by hand. The first signal
        // argument is the command id and proves that a sync ran, not a second preview.
        QSignalSpy finished(&frame, &CMainFrame::CommandFinished);
        frame.SyncNowButton()->click();
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.constFirst().at(0).toInt(), MeriloCmd::SyncCalendar);
        QVERIFY(!frame.PreviewBar()->isVisible());
        // Three events from the calendar plus the one the phone already had: four texts, none
        // doubled.
        auto expected = Termine(1, 3);
        expected.insert("Im Telefon");
        QCOMPARE(PhoneTexts(*m_pPhone), expected);
    }

    // The preview lists all-day entries as "ganztägig", and its long lines
    // wrap: the dates at their start are in sight, nothing to scroll sideways.
    // Vorschau and Synchronisieren without "Verbinden" first connect by themselves.
    void phoneCommandsConnectByThemselves()
    {
        {
            QFile file(Calendar());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nDTSTART:20990610T100000\r\n"
                       "SUMMARY:Zahnarzt\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
        }
        m_pGammu->m_iDelayMs = 0;
        // MakeFrame() is used on purpose instead of MakeConnectedFrame(), so no connection exists
        // when the loop begins.
        CMeriloView& view = MakeFrame().View();
        QVERIFY(!view.IsConnected());
        for (const int id : {int(MeriloCmd::SyncPreview), int(MeriloCmd::SyncCalendar)}) {
            bool bOk = false;
            QVERIFY(RunAndWait(id, &bOk));
            QVERIFY2(bOk, qPrintable(QString::fromStdString(view.GetStatus())));
            QVERIFY(view.IsConnected());
        }
        QVERIFY(view.GetStatus().find("keine Verbindung zum Telefon") == std::string::npos);
        // The preview sends nothing and the sync sends the event once, so two commands leave
        // exactly one entry.
        QCOMPARE(int(m_pPhone->Calendar().size()), 1);
    }

    // Puts the look-alike cases side by side: an all-day event and one that really starts at
    // midnight, a task with a due day, and from the phone a birthday and a meeting at midnight.
    // The expected lines include the line breaks around them, so each must match as a whole.
    void previewShowsDatesAtOnce()
    {
        {
            QFile file(Calendar());
            QVERIFY(file.open(QIODevice::WriteOnly));
            // 23 characters repeated 12 times make 276, more than fits on one line of the pane at
            // this window width.
            const QByteArray longText = QByteArray("Sehr lange Besprechung ").repeated(12);
            file.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
                       "BEGIN:VEVENT\r\nDTSTART;VALUE=DATE:20990610\r\nDTEND;VALUE=DATE:20990611\r\n"
                       "SUMMARY:Ferienbeginn\r\nEND:VEVENT\r\n"
                       "BEGIN:VEVENT\r\nDTSTART:20990611T000000\r\nDTEND:20990611T010000\r\n"
                       "SUMMARY:Mitternacht\r\nEND:VEVENT\r\n"
                       "BEGIN:VEVENT\r\nDTSTART:20990612T100000\r\nSUMMARY:" + longText + "\r\nEND:VEVENT\r\n"
                       "BEGIN:VTODO\r\nDUE;VALUE=DATE:20990615\r\nSUMMARY:Steuer\r\nEND:VTODO\r\n"
                       "END:VCALENDAR\r\n");
        }
        // From the phone: a birthday has a day, a meeting at midnight a time.
        m_pPhone->AddCalendar(*MakeCalendarEntry(GSM_CAL_BIRTHDAY, MakeDate(2099, 6, 20, 0, 0), "Geburtstag"));
        m_pPhone->AddCalendar(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 6, 21, 0, 0), "Nachtschicht"));
        m_pGammu->m_iDelayMs = 0;
        CMainFrame& frame = MakeConnectedFrame();
        frame.resize(660, 540);
        bool bOk = false;
        QVERIFY(RunAndWait(MeriloCmd::SyncPreview, &bOk));
        QVERIFY(bOk);
        const QString text = frame.StatusPane().toPlainText();
        QVERIFY2(text.contains(QStringLiteral("\n10.06.2099 ganztägig  Ferienbeginn\n")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("\n11.06.2099 00:00  Mitternacht\n")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("\nfällig 15.06.2099 ganztägig  Steuer\n")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("\n20.06.2099 ganztägig  Geburtstag\n")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("\n21.06.2099 00:00  Nachtschicht\n")), qPrintable(text));
        // Guards against the all-day event also being listed with midnight as its time.
        QVERIFY(!text.contains(QStringLiteral("10.06.2099 00:00")));
        CStatusPane& pane = frame.StatusPane();
        QCOMPARE(pane.horizontalScrollBar()->maximum(), 0);
        // The pane opens at the first list, its heading and dates in sight.
        QCoreApplication::processEvents();
        // If the heading is not found, the cursor is null and its block number is 0, so the check
        // for more than 0 also catches a missing heading.
        const int heading = pane.document()->find(QStringLiteral("Im Telefon fehlende Einträge:")).blockNumber();
        QVERIFY(heading > 0);
        QVERIFY(pane.IsLineVisible(heading));
        // The dates begin two lines below the heading; the check after this one makes sure that
        // line really holds a date.
        QVERIFY(pane.IsLineVisible(heading + 2));
        QVERIFY(pane.document()->findBlockByNumber(heading + 2).text().contains(QStringLiteral("2099")));
        const QTextBlock longLine = pane.document()->find(QStringLiteral("12.06.2099 10:00  Sehr lange")).block();
        QVERIFY(longLine.isValid());
        // One block laid out on several lines shows that the text is wrapped on screen only. The
        // document gets no extra line breaks, which the comparison with PaneForm() confirms.
        QVERIFY(longLine.layout()->lineCount() > 1);
        QCOMPARE(frame.StatusPane().document()->toPlainText(), CStatusPane::PaneForm(frame.View().GetStatus()));
    }

    // "Nein" to the warning before a wipe: the run stops, nothing changed,
    // and the window shows the user's choice, not a failure. The next run,
    // answered "Ja", goes on.
    void declinedWarningIsNoFailure()
    {
        WriteCalendar(2);
        m_pGammu->m_iDelayMs = 0;
        CMainFrame& frame = MakeConnectedFrame();
        bool bOk = false;
        QVERIFY(RunAndWait(MeriloCmd::SyncCalendar, &bOk));
        QVERIFY(bOk);
        // Empties the phone behind the back of the sync. Both entries are known from the first
        // run, so their absence now looks like a deletion to be carried over to the calendar.
        for (const auto& entry : m_pPhone->Calendar())
            QVERIFY(m_pPhone->DeleteCalendar(entry->Location));
        const QByteArray master = [&] {
            QFile file(Calendar());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        QStringList asked;
        bool bAnswer = false;
        // Only questions with the warning buttons are counted, but each question gets the same
        // answer. bAnswer is captured by reference, so changing it later changes the reply without
        // a new answerer.
        frame.Questions().SetAnswerer([&](CQtQuestionBox::EButtons buttons, const QString& question) {
            if (buttons == CQtQuestionBox::EButtons::WarningYesNo)
                asked << question;
            return bAnswer;
        });
        // Kept as a starting value, because only the change caused by the refused run matters.
        const int failuresBefore = frame.View().GetFailureCount();
        QVERIFY(RunAndWait(MeriloCmd::SyncCalendar, &bOk));
        // The command reports no success although nothing failed. The checks that follow make sure
        // the window tells these two cases apart.
        QVERIFY(!bOk);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(frame.MessageLabel()->text(), QStringLiteral("Synchronisation abgebrochen, es wurde nichts geändert."));
        QCOMPARE(frame.MessageTone(), CMainFrame::EMessageTone::Normal);
        CStatusPane& pane = frame.StatusPane();
        QCOMPARE(pane.FirstFailureLine(), -1);
        for (int line = 0; line < pane.blockCount(); ++line)
            QVERIFY2(!pane.IsFailureLine(line), qPrintable(pane.document()->findBlockByNumber(line).text()));
        QCOMPARE(frame.View().GetFailureCount(), failuresBefore);
        QVERIFY(frame.View().HasStatusLine("Synchronisation abgebrochen, es wurde nichts geändert."));
        QFile file(Calendar());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), master);
        file.close();

        // "Ja" runs; a later failure is red again: the "Nein" belonged to
        // its own command.
        bAnswer = true;
        QVERIFY(RunAndWait(MeriloCmd::SyncCalendar, &bOk));
        QVERIFY(bOk);
        // The refused run left everything as it was, so the same warning comes up again and the
        // count goes from 1 to 2.
        QCOMPARE(asked.size(), 2);
        QCOMPARE(frame.MessageTone(), CMainFrame::EMessageTone::Normal);
        WriteCalendar(3);
        // Calls are counted over the whole test, so the failing one is given relative to the calls
        // so far: after 2 calls it would be the third.
        m_pGammu->Fail("AddCalendar", m_pGammu->Count("AddCalendar") + 1, ERR_PERMISSION);
        QVERIFY(RunAndWait(MeriloCmd::SyncCalendar, &bOk));
        QVERIFY(!bOk);
        QVERIFY2(frame.MessageLabel()->text().startsWith(QStringLiteral("Synchronisation fehlgeschlagen: ")),
                 qPrintable(frame.MessageLabel()->text()));
        QCOMPARE(frame.MessageTone(), CMainFrame::EMessageTone::Failure);
        QVERIFY(pane.FirstFailureLine() >= 0);
    }

    // The deletion question names the phone and the count, shows a warning
    // and defaults to No: Enter deletes nothing.
    void deletionQuestionDefaultsToNo()
    {
        m_pPhone->AddCalendar(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 6, 1, 9, 0), "Eins"));
        m_pPhone->AddCalendar(*MakeCalendarEntry(GSM_CAL_MEETING, MakeDate(2099, 6, 2, 9, 0), "Zwei"));
        m_pPhone->AddToDo(*MakeToDoEntry("Drei"));
        CMainFrame& frame = MakeConnectedFrame();
        QString text;
        QString defaultText;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QTimer poll;
        // RunAndWait() below does not return until the box is answered, so a timer has to do it.
        // It polls because the box appears only some time after the command has started.
        connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            // Stopped before the key press, so that no later tick acts on another box. Text, icon
            // and default button are copied first, as the box may be gone once it is closed.
            poll.stop();
            text = box->text();
            icon = box->icon();
            defaultText = box->defaultButton() != nullptr ? box->defaultButton()->text() : QString();
            // Return presses the default button, so the result below shows what a hasty Enter
            // does.
            QTest::keyClick(box, Qt::Key_Return);
        });
        poll.start(5);
        bool bOk = true;
        QVERIFY(RunAndWait(MeriloCmd::DeleteCalendar, &bOk));
        QVERIFY(!bOk);
        QCOMPARE(icon, QMessageBox::Warning);
        QCOMPARE(defaultText, QStringLiteral("&Nein"));
        QVERIFY(text.startsWith(QStringLiteral("Sollen alle Kalender- und ToDo-Einträge gelöscht werden?")));
        // Two calendar entries and one task make the 3 in the question; tasks are counted as well.
        QVERIFY2(text.contains(QStringLiteral("\"Gammu Dummy\" werden 3 Einträge gelöscht")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Vorher wird eine Sicherungskopie des Telefons")), qPrintable(text));
        QCOMPARE(m_pPhone->Calendar().size(), std::size_t(2));
        QCOMPARE(m_pPhone->ToDos().size(), std::size_t(1));
        QCOMPARE(frame.MessageLabel()->text(), QStringLiteral("Löschen nicht ausgeführt."));
    }

    // A failed run says so in the status bar, its failure line is red and in
    // sight although more lines follow it.
    void failureIsSaidAndShown()
    {
        WriteCalendar(4);
        m_pGammu->m_iDelayMs = 0;
        // No entry has been added before in this test, so the second of the four writes is
        // refused. The expected "1 neu" and "1 Fehler" show that the run stops there and does not
        // try the other two.
        m_pGammu->Fail("AddCalendar", 2, ERR_PERMISSION);
        CMainFrame& frame = MakeConnectedFrame();
        // A low window keeps the pane small enough for the lines after the failure to overflow it.
        frame.resize(700, 250);
        bool bOk = true;
        QVERIFY(RunAndWait(MeriloCmd::SyncCalendar, &bOk));
        QVERIFY(!bOk);
        const QString message = frame.MessageLabel()->text();
        QVERIFY2(message.startsWith(QStringLiteral("Synchronisation fehlgeschlagen: Gammu Fehler: ")),
                 qPrintable(message));
        QVERIFY(message.contains(QStringLiteral("1 neu, 0 geändert, 0 gelöscht, 1 Fehler")));
        CStatusPane& pane = frame.StatusPane();
        const int failure = pane.FirstFailureLine();
        // FirstFailureLine() gives -1 if there is none, so this demands a failure line that is
        // also not the first line of the pane.
        QVERIFY(failure > 0);
        QVERIFY(pane.IsFailureLine(failure));
        QVERIFY(pane.document()->findBlockByNumber(failure).text().startsWith(QStringLiteral("Gammu Fehler")));
        // More lines follow the failure than the pane can show. If it were scrolled to the end,
        // the failure would be out of sight, so only this makes the next check meaningful.
        QVERIFY(pane.blockCount() - failure > pane.VisibleLineCount());
        QVERIFY(pane.IsLineVisible(failure));
        QVERIFY(!pane.IsFailureLine(failure + 1));
    }
};

// Creates the application object and runs the private slots: initTestCase() once, init() and
// cleanup() around each test. The moc file is included below because the Q_OBJECT class is defined
// in a .cpp file.
QTEST_MAIN(TestWindowCommands)
#include "test_window_commands.moc"
