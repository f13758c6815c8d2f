// The phone set-up "Telefoneinstellungen", offscreen, on a real dummy phone.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <fstream>
#include <sstream>

#include "app/dialogs/phonesettings.h"
#include "phone/gammuapi.h"
#include "tests/support/dummyphone.h"
#include "tests/support/tempdir.h"

namespace {
// Reads the file whole, line ends and a last newline included, so tests can compare it byte for
// byte. A file that cannot be opened gives an empty string and no error.
std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace

// The slots share no members. Each one that opens a dialog gives it a gammurc path in its own
// temporary directory, so they can run alone or in any order.
class TestPhoneSettings : public QObject {
    Q_OBJECT

private slots:
    // The file's values show; the lists hold Gammu's connections and the
    // devices found.
    void fieldsShowTheFile()
    {
        CTempDir dir;
        const std::string rc = (dir.Path() / "gammurc").string();
        // The unnamed stream closes at the end of the statement, so the dialog finds the complete
        // file. The device stands under "port" here and under "device" in other tests; both fill
        // the device box.
        std::ofstream(rc) << "[gammu]\nport = /dev/ttyACM0\nconnection = at115200\nmodel = \n";
        CPhoneSettings dlg(rc, DefaultGammuApi(), {"/dev/serial/by-id/usb-Phone", "/dev/rfcomm0"});
        dlg.show();
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Telefoneinstellungen"));
        QCOMPARE(dlg.ConnectionBox()->currentText(), QStringLiteral("at115200"));
        QCOMPARE(dlg.DeviceBox()->currentText(), QStringLiteral("/dev/ttyACM0"));
        QCOMPARE(dlg.ModelEdit()->text(), QString());
        QVERIFY(dlg.ConnectionBox()->findText(QStringLiteral("bluerfat")) >= 0);
        QVERIFY(dlg.ConnectionBox()->findText(QStringLiteral("none")) >= 0);
        // rfcomm0 is second in the list passed in. Index 1 thus also shows that the file's own
        // ttyACM0 was not put in front of it as an item.
        QCOMPARE(dlg.DeviceBox()->findText(QStringLiteral("/dev/rfcomm0")), 1);
        QCOMPARE(dlg.TestButton()->text(), QStringLiteral("Verbindung testen"));
    }

    // OK writes the three keys into [gammu]; comments, other keys and other
    // sections stay.
    void okWritesTheFileKeepingTheRest()
    {
        CTempDir dir;
        const std::string rc = (dir.Path() / "gammurc").string();
        std::ofstream(rc) << "; meine Einstellungen\n[gammu]\ndevice = /dev/ttyS0\nlogformat = textall\n"
                             "connection = at\n\n[gammu1]\ndevice = /dev/rfcomm0\nconnection = bluerfat\n";
        CPhoneSettings dlg(rc, DefaultGammuApi(), {});
        dlg.show();
        // No devices are passed in, so the path goes in as free text. setCurrentText does that on
        // an editable box; on a fixed list it would only select a matching item.
        dlg.DeviceBox()->setCurrentText(QStringLiteral("/dev/ttyACM1"));
        dlg.ConnectionBox()->setCurrentText(QStringLiteral("blueat"));
        QTest::keyClicks(dlg.ModelEdit(), "at");
        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        // The three keys come first under [gammu], as connection, device, model, and replace the
        // old lines; logformat moves behind them. [gammu1] uses the same key names and must keep
        // its own values.
        QCOMPARE(ReadAll(rc), std::string("; meine Einstellungen\n[gammu]\nconnection = blueat\ndevice = "
                                          "/dev/ttyACM1\nmodel = at\nlogformat = textall\n\n[gammu1]\ndevice = "
                                          "/dev/rfcomm0\nconnection = bluerfat\n"));
        SGammuSettings read;
        std::string error;
        QVERIFY(ReadGammuSettings(rc, read, error));
        QCOMPARE(read.device, std::string("/dev/ttyACM1"));
    }

    // Without a file, OK creates it with its [gammu] section.
    void okCreatesAMissingFile()
    {
        CTempDir dir;
        const std::string rc = (dir.Path() / "neu.gammurc").string();
        CPhoneSettings dlg(rc, DefaultGammuApi(), {});
        dlg.DeviceBox()->setCurrentText(QStringLiteral("/dev/ttyUSB0"));
        dlg.accept();
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        // "at" is what the connection box holds when there is no file to read. The empty model
        // gives no "model" line at all.
        QCOMPARE(ReadAll(rc), std::string("[gammu]\nconnection = at\ndevice = /dev/ttyUSB0\n"));
    }

    // "Verbindung testen" with the values shown: the dummy phone answers with
    // maker and model; a missing device gives the German reason and Gammu's
    // text. The file is not written by the test.
    void testConnectionShowsPhoneOrReason()
    {
        // Declared first and so destroyed last, after the dialog that is pointed at its directory.
        CDummyPhone phone;
        CTempDir dir;
        const std::string rc = (dir.Path() / "gammurc").string();
        std::ofstream(rc) << "[gammu]\nconnection = none\nmodel = dummy\ndevice = /nicht/da\n";
        const std::string before = ReadAll(rc);
        CPhoneSettings dlg(rc, DefaultGammuApi(), {});
        dlg.show();
        QTest::mouseClick(dlg.TestButton(), Qt::LeftButton);
        // The label is read right after the click without waiting, so the connection test must
        // have finished inside the click.
        QVERIFY2(dlg.ResultLabel()->text().startsWith(QStringLiteral("Verbindung fehlgeschlagen: ")),
                 qPrintable(dlg.ResultLabel()->text()));
        QVERIFY(dlg.ResultLabel()->text().contains(QStringLiteral("(Gammu: ")));

        // Only the field changes; the file still names /nicht/da. Success therefore shows that the
        // test uses the values shown and not the stored ones.
        dlg.DeviceBox()->setCurrentText(QString::fromStdString(phone.PhoneDir().string()));
        QTest::mouseClick(dlg.TestButton(), Qt::LeftButton);
        QVERIFY2(dlg.ResultLabel()->text().startsWith(QStringLiteral("Hersteller: ")),
                 qPrintable(dlg.ResultLabel()->text()));
        QVERIFY(dlg.ResultLabel()->text().contains(QStringLiteral(" Modell: ")));
        QCOMPARE(ReadAll(rc), before);

        QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QCOMPARE(ReadAll(rc), before);
    }

    // OK takes an empty model (automatic) or one Gammu knows; a typo is
    // named in German and the dialog stays open without writing the file.
    void okChecksTheModel()
    {
        CTempDir dir;
        const std::string rc = (dir.Path() / "gammurc").string();
        CPhoneSettings dlg(rc, DefaultGammuApi(), {});
        dlg.show();
        dlg.DeviceBox()->setCurrentText(QStringLiteral("/dev/ttyACM0"));
        dlg.ModelEdit()->setText(QStringLiteral("Nokia 6310i"));
        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
        QVERIFY(dlg.isVisible());
        // result() is also Rejected for a dialog that has not been closed yet, so only together
        // with isVisible() does this show that OK was refused.
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QVERIFY2(dlg.ResultLabel()->text().startsWith(QStringLiteral("Gammu kennt das Modell \"Nokia 6310i\" nicht.")),
                 qPrintable(dlg.ResultLabel()->text()));
        QVERIFY(!std::filesystem::exists(rc));

        dlg.ModelEdit()->setText(QStringLiteral("6310i"));
        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(ReadAll(rc), std::string("[gammu]\nconnection = at\ndevice = /dev/ttyACM0\nmodel = 6310i\n"));
    }

    // A result of several lines makes the dialog taller; the fields keep
    // the height they need.
    void resultGrowsTheDialog()
    {
        CTempDir dir;
        const std::string rc = (dir.Path() / "gammurc").string();
        std::ofstream(rc) << "[gammu]\nconnection = none\nmodel = dummy\ndevice = /nicht/da/ein/langer/pfad\n";
        CPhoneSettings dlg(rc, DefaultGammuApi(), {});
        // The narrow width makes the message with the long path wrap.
        dlg.resize(420, dlg.height());
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        const int before = dlg.height();
        QTest::mouseClick(dlg.TestButton(), Qt::LeftButton);
        // A turn of the event loop lets layout requests posted for the new text take effect before
        // the heights are measured.
        QTest::qWait(0);
        QLabel* result = dlg.ResultLabel();
        // The text has to need more than two lines; with a short one the checks below would prove
        // nothing.
        QVERIFY(result->heightForWidth(result->width()) > 2 * result->fontMetrics().lineSpacing());
        QVERIFY(dlg.height() > before);
        QVERIFY(result->height() >= result->heightForWidth(result->width()));
        for (QWidget* field : {static_cast<QWidget*>(dlg.ConnectionBox()), static_cast<QWidget*>(dlg.DeviceBox()),
                               static_cast<QWidget*>(dlg.ModelEdit())})
            QVERIFY(field->height() >= field->sizeHint().height());
    }

    // The common failures get a German line with what to do.
    void commonErrorsInGerman()
    {
        // Only key words are looked for, so the sentences around them may change.
        QVERIFY(GammuErrorHint(ERR_DEVICENOPERMISSION, "Permission denied", "", "/dev/null").find("dialout") !=
                std::string::npos);
        QVERIFY(GammuErrorHint(ERR_CANTOPENFILE, "Can not open specified file.")
                    .find("Keine Gammu-Konfiguration gefunden") == 0);
        QVERIFY(GammuErrorHint(ERR_TIMEOUT, "No response in specified timeout.").find("antwortet nicht") !=
                std::string::npos);
        QVERIFY(GammuErrorHint(ERR_DEVICENOTEXIST, "x").find("(Gammu: x)") != std::string::npos);
    }
};

QTEST_MAIN(TestPhoneSettings)
#include "test_phonesettings.moc"
