// The question "Konflikt" that a run asks for an entry changed on both sides,
// offscreen.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

#include "app/commandthread.h"
#include "app/conflictdlg.h"
#include "app/qtservices.h"

// QTest stores column values as QVariant, which needs this declaration for the enum. It has to
// stand outside any namespace.
Q_DECLARE_METATYPE(EConflictChoice)

namespace {
// The two versions share their first line and differ in the other two, which the check for bold
// lines relies on.
SConflictQuestion Question(std::size_t number, std::size_t total)
{
    SConflictQuestion question;
    question.csTitle = "Zahnarzt";
    question.csCalendar = "Zahnarzt\nBeginn: 2099-01-14 09:30\nOrt: Praxis am Markt";
    question.csPhone = "Zahnarzt\nBeginn: 2099-01-14 10:00\nOrt: Praxis";
    question.iNumber = number;
    question.iTotal = total;
    return question;
}

// Acts on the conflict dialog as soon as it is the modal window; the action
// must close it.
void OnConflictDialog(QObject* context, std::function<void(CConflictDlg&)> act)
{
    // The call that asks the question blocks until the dialog closes, so this has to be set up
    // beforehand. The timer then fires inside the dialog's own event loop.
    auto* poll = new QTimer(context);
    QObject::connect(poll, &QTimer::timeout, context, [poll, act] {
        // Until the dialog is open this gives null or another window, and the next tick, 5 ms
        // later, tries again.
        auto* dialog = qobject_cast<CConflictDlg*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        // Stopped before the action, because the action can process events and another tick would
        // then act on the same dialog again. The timer is deleted later since its own signal is
        // still being handled.
        poll->stop();
        poll->deleteLater();
        act(*dialog);
    });
    poll->start(5);
}
} // namespace

// Checks the dialog in three ways: built directly to inspect its widgets, opened through the
// service as a modal question, and requested from a second thread through the bridge.
class TestConflictDialog : public QObject {
    Q_OBJECT

private slots:
    // What the user reads, with one conflict and with several: the counter
    // and "für alle" only when more follow; texts are shown as they are.
    void showsTheQuestion_data()
    {
        QTest::addColumn<int>("total");
        QTest::newRow("einer") << 1;
        QTest::newRow("mehrere") << 5;
    }
    void showsTheQuestion()
    {
        QFETCH(int, total);
        // The number is 2 in both rows. With a total of 1 no counter may appear, so "2 von 1" is
        // never shown.
        SConflictQuestion question = Question(2, std::size_t(total));
        // Markup and an ampersand show whether the text is taken literally. Read as rich text, the
        // tags would vanish from the plain text compared below.
        question.csPhone = "Zahnarzt\n<b>Praxis</b> & Co";
        CConflictDlg dialog(question);
        dialog.show();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Konflikt"));
        QCOMPARE(dialog.TitleLabel()->text(), QStringLiteral("Zahnarzt"));
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("introLabel"))->text(),
                 QStringLiteral("Dieser Eintrag wurde seit dem letzten Abgleich im Kalender und im Telefon "
                                "verschieden geändert."));
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("noteLabel"))->text(),
                 QStringLiteral("Die andere Fassung wird in Konflikte.ics im Statusordner aufbewahrt."));
        // The accessors return null when the widget was not created, so the total of 1 must give
        // null and 5 must not. The block below may use them only in the second case.
        QCOMPARE(dialog.CountLabel() != nullptr, total > 1);
        QCOMPARE(dialog.ForAllBox() != nullptr, total > 1);
        if (total > 1) {
            QCOMPARE(dialog.CountLabel()->text(), QStringLiteral("Konflikt 2 von 5"));
            QCOMPARE(dialog.ForAllBox()->text(), QStringLiteral("für &alle übernehmen"));
            QVERIFY(!dialog.ForAllBox()->isChecked());
        }

        QCOMPARE(dialog.CalendarText()->toPlainText(),
                 QStringLiteral("Zahnarzt\nBeginn: 2099-01-14 09:30\nOrt: Praxis am Markt"));
        QCOMPARE(dialog.PhoneText()->toPlainText(), QStringLiteral("Zahnarzt\n<b>Praxis</b> & Co"));
        // The lines that differ are bold, the shared one is not.
        const auto boldLines = [](QPlainTextEdit* text) {
            // One entry per line, judged by the first fragment of the line; a line that was bold
            // only further on would count as not bold.
            QList<bool> bold;
            for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next())
                bold << (block.begin().fragment().charFormat().fontWeight() == QFont::Bold);
            return bold;
        };
        // Only "Zahnarzt" occurs on both sides. The start and the place of the calendar have no
        // equal in the phone's text, which here has just two lines, hence three entries against
        // two.
        QCOMPARE(boldLines(dialog.CalendarText()), QList<bool>({false, true, true}));
        QCOMPARE(boldLines(dialog.PhoneText()), QList<bool>({false, true}));
        for (QPlainTextEdit* text : {dialog.CalendarText(), dialog.PhoneText()})
            QVERIFY(text->isReadOnly());
        // Calendar left, phone right, each in its box.
        auto* calendarBox = qobject_cast<QGroupBox*>(dialog.CalendarText()->parentWidget());
        auto* phoneBox = qobject_cast<QGroupBox*>(dialog.PhoneText()->parentWidget());
        QVERIFY(calendarBox && phoneBox);
        QCOMPARE(calendarBox->title(), QStringLiteral("Fassung im Kalender"));
        QCOMPARE(phoneBox->title(), QStringLiteral("Fassung im Telefon"));
        // Positions are valid only because the dialog was shown above. The strict comparison also
        // rules out boxes that overlap or stand one above the other.
        QVERIFY(calendarBox->geometry().right() < phoneBox->geometry().left());

        QCOMPARE(dialog.CalendarButton()->text(), QStringLiteral("&Kalender-Fassung übernehmen"));
        QCOMPARE(dialog.PhoneButton()->text(), QStringLiteral("&Telefon-Fassung übernehmen"));
        QCOMPARE(dialog.CancelButton()->text(), QStringLiteral("Abbrechen"));
        QVERIFY(dialog.CalendarButton()->isDefault());
        // The default button and the focus are checked separately: one decides what Enter does
        // from elsewhere in the dialog, the other where the keys go first.
        QCOMPARE(dialog.focusWidget(), dialog.CalendarButton());
    }

    // Each way out of the dialog, asked through the window's service as a
    // run asks: the two versions, "für alle" only with a version, and every
    // other way out cancels.
    void answers_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<bool>("tickForAll");
        QTest::addColumn<QString>("action");
        QTest::addColumn<EConflictChoice>("choice");
        QTest::addColumn<bool>("forAll");
        const auto calendar = EConflictChoice::Calendar;
        const auto phone = EConflictChoice::Phone;
        const auto cancel = EConflictChoice::Cancel;
        // Rows with a total of 1 must leave tickForAll false, because that dialog has no box to
        // click.
        QTest::newRow("Kalender") << 1 << false << "calendar" << calendar << false;
        QTest::newRow("Telefon") << 1 << false << "phone" << phone << false;
        QTest::newRow("Abbrechen") << 1 << false << "cancel" << cancel << false;
        QTest::newRow("Enter nimmt den Kalender") << 1 << false << "return" << calendar << false;
        QTest::newRow("Escape bricht ab") << 1 << false << "escape" << cancel << false;
        QTest::newRow("Fenster geschlossen") << 1 << false << "close" << cancel << false;
        QTest::newRow("Telefon ohne Haken") << 3 << false << "phone" << phone << false;
        QTest::newRow("Telefon für alle") << 3 << true << "phone" << phone << true;
        QTest::newRow("Kalender für alle mit Enter") << 3 << true << "return" << calendar << true;
        // The tick is set and then the question is cancelled, so the answer must not carry "für
        // alle" along with Cancel.
        QTest::newRow("Abbrechen trotz Haken") << 3 << true << "cancel" << cancel << false;
    }
    void answers()
    {
        QFETCH(int, total);
        QFETCH(bool, tickForAll);
        QFETCH(QString, action);
        QFETCH(EConflictChoice, choice);
        QFETCH(bool, forAll);
        QWidget window;
        window.show();
        CQtConflictQuestion service(&window);
        // Noted while the dialog is open and compared after the call, to show that the service
        // made the given window its parent.
        QWidget* parent = nullptr;
        // The locals are captured by reference, which holds because ResolveConflict below returns
        // only after this action has closed the dialog.
        OnConflictDialog(this, [&](CConflictDlg& dialog) {
            parent = dialog.parentWidget();
            if (tickForAll)
                QTest::mouseClick(dialog.ForAllBox(), Qt::LeftButton);
            if (action == QLatin1String("calendar"))
                QTest::mouseClick(dialog.CalendarButton(), Qt::LeftButton);
            else if (action == QLatin1String("phone"))
                QTest::mouseClick(dialog.PhoneButton(), Qt::LeftButton);
            else if (action == QLatin1String("cancel"))
                QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
            else if (action == QLatin1String("return"))
                QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
            else if (action == QLatin1String("escape"))
                QTest::keyClick(dialog.focusWidget(), Qt::Key_Escape);
            else
                dialog.close();
        });
        const std::optional<SConflictAnswer> answer =
            service.ResolveConflict(Question(1, std::size_t(total)));
        QCOMPARE(parent, &window);
        // Checked before the answer is read, since an empty optional must not be dereferenced.
        QVERIFY(answer);
        QCOMPARE(answer->choice, choice);
        QCOMPARE(answer->bForAll, forAll);
    }

    // Long texts wrap instead of hiding the other version; the dialog has a
    // sensible least size and grows with both versions sharing the width.
    void wrapsAndResizes()
    {
        SConflictQuestion question = Question(1, 2);
        // The run of 300 letters has no space to break at, so wrapping at words alone would leave
        // it wider than the pane.
        question.csCalendar =
            "Beschreibung: " + std::string(40, 'x') + " https://example.org/" + std::string(300, 'y');
        question.csPhone = std::string(60, 'w') + " " + std::string(20, 'z');
        CConflictDlg dialog(question);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QSize least = dialog.minimumSizeHint();
        // The bounds are a range, not an exact size, because fonts and styles change the hint. The
        // message prints the width that was found.
        QVERIFY2(least.width() >= 400 && least.width() <= 760, qPrintable(QString::number(least.width())));
        QVERIFY2(least.height() >= 200 && least.height() <= 420, qPrintable(QString::number(least.height())));
        QVERIFY(dialog.width() <= 800 && dialog.height() <= 500);
        // A maximum of 0 means there is nothing to scroll sideways, so no text is cut off at the
        // right.
        for (QPlainTextEdit* text : {dialog.CalendarText(), dialog.PhoneText()})
            QCOMPARE(text->horizontalScrollBar()->maximum(), 0);

        const QSize before = dialog.CalendarText()->size();
        dialog.resize(1100, 760);
        // The layout follows the resize through events, so the check is repeated until the height
        // has grown by more than 200 pixels.
        QTRY_VERIFY(dialog.CalendarText()->height() > before.height() + 200);
        QVERIFY(dialog.CalendarText()->width() > before.width() + 150);
        // A few pixels of difference are allowed for how the width is divided. The heights below
        // must match exactly, as the panes stand side by side.
        QVERIFY(qAbs(dialog.CalendarText()->width() - dialog.PhoneText()->width()) < 10);
        QCOMPARE(dialog.CalendarText()->height(), dialog.PhoneText()->height());
    }

    // A run on the worker thread asks through the bridge: the dialog appears
    // on the window's thread and the worker gets its answer.
    void askedFromTheWorkerThread()
    {
        QWidget window;
        window.show();
        CQtConflictQuestion service(&window);
        // Given the window so that it can tell the window's thread from the caller's. Both objects
        // must outlive the worker, which uses them by reference.
        CGuiThreadConflicts bridge(service, &window);
        QThread* dialogThread = nullptr;
        OnConflictDialog(this, [&](CConflictDlg& dialog) {
            dialogThread = dialog.thread();
            QTest::mouseClick(dialog.ForAllBox(), Qt::LeftButton);
            QTest::mouseClick(dialog.PhoneButton(), Qt::LeftButton);
        });
        std::optional<SConflictAnswer> answer;
        std::unique_ptr<QThread> worker(
            QThread::create([&] { answer = bridge.ResolveConflict(Question(1, 4)); }));
        worker->start();
        // The waiting has to process events here, because the dialog runs on this thread while the
        // worker waits for its answer. A plain wait() on the thread would block both. The answer
        // is read only once the worker has finished.
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 20000);
        QCOMPARE(dialogThread, QApplication::instance()->thread());
        QVERIFY(answer);
        QCOMPARE(answer->choice, EConflictChoice::Phone);
        QVERIFY(answer->bForAll);

        // On the window's own thread the bridge is a plain call.
        service.SetAnswerer([](const SConflictQuestion& q) {
            return SConflictAnswer{q.iNumber == 3 ? EConflictChoice::Calendar : EConflictChoice::Cancel,
                                   true};
        });
        // Called from the window's own thread, where handing the question over and waiting for it
        // would block the thread on itself.
        answer = bridge.ResolveConflict(Question(3, 4));
        QVERIFY(answer);
        QCOMPARE(answer->choice, EConflictChoice::Calendar);
    }
};

QTEST_MAIN(TestConflictDialog)
#include "test_conflictdialog.moc"
