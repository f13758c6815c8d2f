// The FTP dialog "FTP-Kalender wählen", offscreen.
#include <QAccessible>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "settings/dialogs/setupftp.h"

namespace {
const QString kLongName = QStringLiteral("ftp://127.0.0.1/") + QString(260, QLatin1Char('n')) + ".ics";
}

class TestSettingsDialogFtp : public QObject {
    Q_OBJECT

private slots:
    // The pre-filled members show in the edits, OK reads them back.
    void prefilledFieldsRoundTrip()
    {
        CSetupFTP dlg;
        dlg.m_csName = "ftp://h/ü.ics";
        dlg.m_csUser = "anna";
        dlg.m_csPassword = "geh eim";
        dlg.show();
        QCOMPARE(dlg.windowTitle(), QStringLiteral("FTP-Kalender wählen"));
        QCOMPARE(dlg.NameEdit()->text(), QStringLiteral("ftp://h/ü.ics"));
        QCOMPARE(dlg.UserEdit()->text(), QStringLiteral("anna"));
        QCOMPARE(dlg.focusWidget(), dlg.OkButton());
        QVERIFY(dlg.OkButton()->isDefault());

        dlg.UserEdit()->clear();
        QTest::keyClicks(dlg.UserEdit(), "bernd");
        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.m_csName, std::string("ftp://h/ü.ics"));
        QCOMPARE(dlg.m_csUser, std::string("bernd"));
        QCOMPARE(dlg.m_csPassword, std::string("geh eim"));
    }

    // Abbrechen and Escape leave the members as they were.
    void cancelKeepsMembers_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Abbrechen") << false;
        QTest::newRow("Escape") << true;
    }
    void cancelKeepsMembers()
    {
        QFETCH(bool, escape);
        CSetupFTP dlg;
        dlg.m_csName = "ftp://h/a.ics";
        dlg.show();
        QTest::keyClicks(dlg.NameEdit(), "xyz");
        QTest::keyClicks(dlg.PasswordEdit(), "pw");
        if (escape)
            QTest::keyClick(&dlg, Qt::Key_Escape);
        else
            QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QCOMPARE(dlg.m_csName, std::string("ftp://h/a.ics"));
        QCOMPARE(dlg.m_csPassword, std::string());
    }

    // The password is masked on screen, pre-filled or typed, and cannot be
    // copied out of the field.
    void passwordNeverShownInClear()
    {
        CSetupFTP dlg;
        dlg.m_csPassword = "geheim";
        dlg.show();
        QLineEdit* edit = dlg.PasswordEdit();
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
        QVERIFY(!edit->displayText().contains("geheim"));
        QCOMPARE(edit->displayText().size(), 6);
        QTest::keyClicks(edit, "123");
        QVERIFY(!edit->displayText().contains("123"));
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(edit);
        QVERIFY(access);
        QVERIFY(!access->text(QAccessible::Value).contains("geheim"));
        QCOMPARE(edit->text(), QStringLiteral("geheim123"));

        for (QLineEdit* other : {dlg.NameEdit(), dlg.UserEdit()})
            QCOMPARE(other->echoMode(), QLineEdit::Normal);
    }

    // Each edit takes at most 256 typed characters.
    void editsTakeAtMost256TypedCharacters()
    {
        CSetupFTP dlg;
        dlg.show();
        QTest::keyClicks(dlg.NameEdit(), QStringLiteral("ftp://h/"));
        for (QLineEdit* edit : {dlg.NameEdit(), dlg.UserEdit(), dlg.PasswordEdit()}) {
            QTest::keyClicks(edit, QString(300, QLatin1Char('z')));
            QCOMPARE(edit->text().size(), 256);
        }
        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.m_csName.size(), std::size_t(256));
    }

    // An over-long name from the template fails the check on OK: the line
    // shows once, the dialog stays open with the focus on the name, and
    // after shortening it OK closes.
    void overlongTemplateNameFailsCheck()
    {
        CSetupFTP dlg;
        QStringList messages;
        dlg.SetMessageShower([&](QWidget* parent, const QString& text) {
            QCOMPARE(parent, &dlg);
            messages << text;
        });
        dlg.m_csName = kLongName.toStdString();
        dlg.m_csUser = "u";
        dlg.show();
        QCOMPARE(dlg.NameEdit()->text(), kLongName);
        QTest::keyClicks(dlg.UserEdit(), "ser");
        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
        QCOMPARE(messages, QStringList({"Geben Sie höchstens 256 Zeichen ein."}));
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QCOMPARE(dlg.focusWidget(), dlg.NameEdit());
        QCOMPARE(dlg.NameEdit()->selectedText(), kLongName);
        // The user name after the failed field was not taken over.
        QCOMPARE(dlg.m_csUser, std::string("u"));

        QTest::keyClick(dlg.NameEdit(), Qt::Key_Backspace); // removes the selection
        QTest::keyClicks(dlg.NameEdit(), "ftp://h/kurz.ics");
        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.m_csName, std::string("ftp://h/kurz.ics"));
        QCOMPARE(dlg.m_csUser, std::string("user"));
    }

    // An address with a user or password inside, or without a file, is not
    // taken: a German line, the dialog stays open; the password is never in
    // the line. A corrected address then closes the dialog.
    void unusableAddressIsRefused_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("reason");
        QTest::newRow("password") << QStringLiteral("ftp://anna:Geheim1@h/k.ics")
                                  << QStringLiteral("Benutzername und Passwort verwenden");
        QTest::newRow("user") << QStringLiteral("ftp://anna@h/k.ics") << QStringLiteral("Benutzername und Passwort");
        QTest::newRow("no file") << QStringLiteral("ftp://h") << QStringLiteral("Kein Dateiname");
        QTest::newRow("no address") << QStringLiteral("mein kalender") << QStringLiteral("Server-Adresse beginnt mit");
        QTest::newRow("local path") << QStringLiteral("/home/anna/k.ics") << QStringLiteral("ftp://rechner/pfad");
    }
    void unusableAddressIsRefused()
    {
        QFETCH(QString, address);
        QFETCH(QString, reason);
        CSetupFTP dlg;
        QStringList messages;
        dlg.SetMessageShower([&](QWidget*, const QString& text) { messages << text; });
        dlg.show();
        QTest::keyClicks(dlg.NameEdit(), address);
        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].startsWith(QStringLiteral("Der Kalendername wird nicht angenommen")), qPrintable(messages[0]));
        QVERIFY2(messages[0].contains(reason), qPrintable(messages[0]));
        QVERIFY(!messages[0].contains(QStringLiteral("Geheim1")));
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected));

        dlg.NameEdit()->clear();
        QTest::keyClicks(dlg.NameEdit(), "ftp://h/k.ics");
        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.m_csName, std::string("ftp://h/k.ics"));
    }
};

QTEST_MAIN(TestSettingsDialogFtp)
#include "test_settingsdialog_ftp.moc"
