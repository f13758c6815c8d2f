// "Ansicht > Verlauf", offscreen: the kept runs newest first, the selected
// run's whole text beside them.
#include <QListWidget>
#include <QPlainTextEdit>
#include <QtTest>

#include "app/historydlg.h"
#include "sync/runhistory.h"
#include "tests/support/tempdir.h"

// Builds the dialog on a temporary folder, once with two kept runs and once with none.
class TestHistoryDialog : public QObject {
    Q_OBJECT

private slots:
    void runsNewestFirstWithTheirText()
    {
        CTempDir dir;
        const std::string folder = dir / "Verlauf";
        std::string csError;
        // The two times are 3600 seconds apart. The older run is kept first, so a list in the
        // order of keeping would fail the check for newest first.
        QVERIFY(RunHistory::Keep(folder, 1780315200, "1 neu, 0 geändert, 0 gelöscht, 0 Fehler",
                                 "\r\nLade Telefon...\r\nErster Lauf", csError));
        QVERIFY(RunHistory::Keep(folder, 1780318800, "0 neu, 0 geändert, 0 gelöscht, 0 Fehler",
                                 "\r\nLade Telefon...\r\nZweiter Lauf", csError));

        CHistoryDlg dlg(folder);
        dlg.show();
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Verlauf"));
        QCOMPARE(dlg.RunList()->count(), 2);
        // Only the end is compared, as the item has more in front of the summary.
        QVERIFY(dlg.RunList()->item(0)->text().endsWith(QStringLiteral("0 neu, 0 geändert, 0 gelöscht, 0 Fehler")));
        QVERIFY(dlg.RunText()->toPlainText().contains(QStringLiteral("Zweiter Lauf")));
        // The runs were kept with CR LF, and the pane must show no stray CR.
        QVERIFY(!dlg.RunText()->toPlainText().contains(QLatin1Char('\r')));

        // Row 1 is the older run. Selecting it must replace the text, which until now was that of
        // row 0.
        dlg.RunList()->setCurrentRow(1);
        QVERIFY(dlg.RunText()->toPlainText().startsWith(QStringLiteral("Lauf vom ")));
        QVERIFY(dlg.RunText()->toPlainText().contains(QStringLiteral("Erster Lauf")));
    }

    void noRunsSaySo()
    {
        // The folder "Verlauf" is not created. The list then holds one row with the notice, so a
        // count of 1 does not mean one run.
        CTempDir dir;
        CHistoryDlg dlg(dir / "Verlauf");
        QCOMPARE(dlg.RunList()->count(), 1);
        QCOMPARE(dlg.RunList()->item(0)->text(), QStringLiteral("Noch keine Läufe im Verlauf."));
        QVERIFY(dlg.RunText()->toPlainText().isEmpty());
    }
};

QTEST_MAIN(TestHistoryDialog)
#include "test_historydialog.moc"
