// The server calendar dialog "FTP-Kalender wählen", offscreen.
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>

#include <memory>

#include "app/dialogs/setupftp.h"
#include "stores/calendaraddress.h"
#include "tests/support/ftpserver.h"
#include "tests/support/httpsserver.h"
#include "tests/support/localserver.h"
#include "tests/support/tempdir.h"

namespace {
// Drives the server calendar dialog through its widgets as a user would and compares the shown
// text, the result code and the public members afterwards. Most tests set members, show the
// dialog, type, press a button and then check whether it closed with the members updated or stayed
// open with a message. CScriptedFtp replaces the modal boxes with recorded answers, so no click
// blocks. The connection tests use small local servers and wait for a worker thread to report back
// through the event loop. Members have to be set before show(), since the edits are filled from
// them then.
const QString kLongName = QStringLiteral("ftp://127.0.0.1/") + QString(260, QLatin1Char('n')) + ".ics";
// After the prefix come 43 characters and one "=", which is the length of 32 bytes in base64, so
// the pin has the right form for a SHA-256 hash. The shorter "sha256//kurz" below is the
// counterpart that is refused.
const QString kPin = QStringLiteral("sha256//") + QString(43, QLatin1Char('A')) + QStringLiteral("=");
// Holds one VEVENT and no VTODO, so a successful connection test has to report 1 entry, 1 calendar
// entry and 0 tasks. Changing this text changes the line expected there.
const char* const kOneEvent = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:a-1\r\n"
                              "DTSTART:20990101T100000Z\r\nSUMMARY:Zahnarzt\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// Setting the index from code does not emit activated(), which Qt sends only for a choice by the
// user, so the signal is emitted by hand.
void ChooseKind(CSetupFTP& dlg, const QString& label)
{
    const int index = dlg.KindBox()->findText(label);
    // QVERIFY returns from this helper only. With an unknown label the test is marked as failed,
    // but the caller goes on with the kind unchanged.
    QVERIFY(index >= 0);
    dlg.KindBox()->setCurrentIndex(index);
    emit dlg.KindBox()->activated(index);
}

// A dialog whose questions and messages are scripted and recorded.
struct CScriptedFtp {
    CScriptedFtp()
    {
        // Both scripts capture this, so the object has to stay where it was built; tests keep it
        // as a local or behind a unique_ptr.
        m_Dialog.SetMessageShower([this](QWidget*, const QString& text) { m_Messages << text; });
        m_Dialog.SetQuestionAsker([this](QWidget*, const QString& text) {
            m_Questions << text;
            return m_bAnswerYes;
        });
    }
    // Fills the fields as a user would and presses a button.
    void Type(const QString& kind, const QString& name, const QString& user = {}, const QString& password = {},
              const QString& trust = {})
    {
        // Showing comes first because it fills the edits from the members, and typing then adds to
        // what is there. Nothing is cleared, so a test that pre-fills a field and also types into
        // it gets both texts joined.
        m_Dialog.show();
        // The kind is chosen before the address is typed, so that a scheme in the address can
        // still change it. An empty kind leaves the box as the dialog set it.
        if (!kind.isEmpty())
            ChooseKind(m_Dialog, kind);
        QTest::keyClicks(m_Dialog.NameEdit(), name);
        QTest::keyClicks(m_Dialog.UserEdit(), user);
        QTest::keyClicks(m_Dialog.PasswordEdit(), password);
        QTest::keyClicks(m_Dialog.TrustEdit(), trust);
    }
    // Presses "Verbindung testen" and waits for its line.
    QString Test()
    {
        QTest::mouseClick(m_Dialog.TestButton(), Qt::LeftButton);
        // A click need not start a test: a declined question, for example, gives its line at once.
        // Waiting is therefore done only when a test is really running.
        if (m_Dialog.IsTesting()) {
            // QVERIFY and QCOMPARE expand to a plain return, which does not compile in a function
            // returning QString. The lambda gives them a void function to leave; after a failure
            // Test() still carries on to its end.
            [&] {
                QVERIFY(!m_Dialog.TestButton()->isEnabled());
                QCOMPARE(m_Dialog.ResultLabel()->text(), QStringLiteral("Verbindung wird getestet..."));
                QVERIFY(QApplication::overrideCursor() != nullptr);
                // The macro keeps processing events while it waits, which lets the worker's result
                // reach the dialog. A blocking wait here would hold that result back. The limit is
                // 60 seconds.
                QTRY_VERIFY_WITH_TIMEOUT(!m_Dialog.IsTesting(), 60000);
            }();
        }
        // Runs in both cases, so a test that was refused also has to leave the button enabled and
        // the cursor normal.
        [&] {
            QVERIFY(m_Dialog.TestButton()->isEnabled());
            QCOMPARE(QApplication::overrideCursor(), nullptr);
            // The whole line can be read, however long.
            QLabel* label = m_Dialog.ResultLabel();
            // heightForWidth gives the height the wrapped text needs at the present width. The
            // check is repeated because the layout adapts to a new text only when later events are
            // processed.
            QTRY_VERIFY(label->height() >= label->heightForWidth(label->width()));
        }();
        return m_Dialog.ResultLabel()->text();
    }
    CSetupFTP m_Dialog;
    QStringList m_Messages;
    QStringList m_Questions;
    // Questions are answered with Nein unless a test sets this, so an unexpected question shows up
    // as a dialog that stays open.
    bool m_bAnswerYes = false;
};
} // namespace

// QtTest runs each private slot as a test. A slot with a partner ending in _data runs once per row
// of that partner, and every run builds its own dialog, so no state passes from one row to the
// next.
class TestSettingsDialogFtp : public QObject {
    Q_OBJECT

private slots:
    // The pre-filled members show in the edits, OK reads them back.
    void prefilledFieldsRoundTrip()
    {
        CSetupFTP dlg;
        dlg.m_csName = "ftp://localhost/ü.ics";
        dlg.m_csUser = "anna";
        dlg.m_csPassword = "geh eim";
        dlg.show();
        QCOMPARE(dlg.windowTitle(), QStringLiteral("FTP-Kalender wählen"));
        QCOMPARE(dlg.NameEdit()->text(), QStringLiteral("ftp://localhost/ü.ics"));
        QCOMPARE(dlg.UserEdit()->text(), QStringLiteral("anna"));
        // With the fields already filled, the focus is expected on OK, so Enter alone accepts the
        // pre-filled calendar.
        QCOMPARE(dlg.focusWidget(), dlg.OkButton());
        QVERIFY(dlg.OkButton()->isDefault());

        // Only the user name is edited. Name and password have to come back unchanged, including
        // the "ü" and the space in the password.
        dlg.UserEdit()->clear();
        QTest::keyClicks(dlg.UserEdit(), "bernd");
        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        // The members are std::string, so this compares bytes: the "ü" has to survive the way into
        // the edit and back with the same encoding as the literal.
        QCOMPARE(dlg.m_csName, std::string("ftp://localhost/ü.ics"));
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
        dlg.m_csName = "ftp://localhost/a.ics";
        dlg.show();
        QTest::keyClicks(dlg.NameEdit(), "xyz");
        QTest::keyClicks(dlg.PasswordEdit(), "pw");
        if (escape)
            QTest::keyClick(&dlg, Qt::Key_Escape);
        else
            QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
        // Rejected is also the value a QDialog starts with, so this line proves little by itself;
        // the comparison of the members below shows that the typed text was dropped.
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QCOMPARE(dlg.m_csName, std::string("ftp://localhost/a.ics"));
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
        // One mask character per letter: "geheim" has 6 letters, so 6 are displayed.
        QCOMPARE(edit->displayText().size(), 6);
        QTest::keyClicks(edit, "123");
        QVERIFY(!edit->displayText().contains("123"));
        // Screen readers get the field's content through this interface, a second way out for the
        // text besides the display.
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(edit);
        QVERIFY(access);
        QVERIFY(!access->text(QAccessible::Value).contains("geheim"));
        // Masking affects only what is displayed. text() still holds the real 6 + 3 characters,
        // which OK needs.
        QCOMPARE(edit->text(), QStringLiteral("geheim123"));

        for (QLineEdit* other : {dlg.NameEdit(), dlg.UserEdit()})
            QCOMPARE(other->echoMode(), QLineEdit::Normal);
    }

    // Each edit takes at most 256 typed characters.
    void editsTakeAtMost256TypedCharacters()
    {
        CSetupFTP dlg;
        dlg.show();
        // The name needs a usable start, or OK would refuse it at the end. These 16 characters
        // count towards the limit, so 240 of the 300 typed below fit and 60 are dropped; the other
        // two edits start empty and drop 44.
        QTest::keyClicks(dlg.NameEdit(), QStringLiteral("ftp://localhost/"));
        for (QLineEdit* edit : {dlg.NameEdit(), dlg.UserEdit(), dlg.PasswordEdit()}) {
            QTest::keyClicks(edit, QString(300, QLatin1Char('z')));
            QCOMPARE(edit->text().size(), 256);
        }
        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        // The cast gives both sides the same type, which QCOMPARE requires.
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
            // A failed comparison leaves only this lambda, before the message is recorded, so the
            // check of the list below would then fail as well.
            QCOMPARE(parent, &dlg);
            messages << text;
        });
        // The name is 16 + 260 + 4 = 280 characters long, 24 over the limit. It has to come in
        // through the member, since typing would stop at 256.
        dlg.m_csName = kLongName.toStdString();
        dlg.m_csUser = "u";
        dlg.show();
        // The pre-filled text is shown uncut, so the limit on typing must not shorten it.
        // Otherwise a damaged address would pass the check on OK unnoticed.
        QCOMPARE(dlg.NameEdit()->text(), kLongName);
        // Turns "u" into "user", which makes it visible below whether OK has taken over the user
        // name: not after the failed attempt, but after the good one.
        QTest::keyClicks(dlg.UserEdit(), "ser");
        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
        QCOMPARE(messages, QStringList({"Geben Sie höchstens 256 Zeichen ein."}));
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        QCOMPARE(dlg.focusWidget(), dlg.NameEdit());
        // The whole name is selected, so the user can replace it by typing and the single
        // Backspace below empties the field.
        QCOMPARE(dlg.NameEdit()->selectedText(), kLongName);
        // The user name after the failed field was not taken over.
        QCOMPARE(dlg.m_csUser, std::string("u"));

        QTest::keyClick(dlg.NameEdit(), Qt::Key_Backspace); // removes the selection
        QTest::keyClicks(dlg.NameEdit(), "ftp://localhost/kurz.ics");
        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
        // Still the one message from the first attempt; the second OK adds none.
        QCOMPARE(messages.size(), 1);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.m_csName, std::string("ftp://localhost/kurz.ics"));
        QCOMPARE(dlg.m_csUser, std::string("user"));
    }

    // An address with a user or password inside, or without a file, is not
    // taken: a German line, the dialog stays open; the password is never in
    // the line. A corrected address then closes the dialog.
    void unusableAddressIsRefused_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("reason");
        // The only row whose address contains "Geheim1", so the check that the password stays out
        // of the message has its effect here.
        QTest::newRow("password") << QStringLiteral("ftp://anna:Geheim1@h/k.ics")
                                  << QStringLiteral("Benutzername und Passwort verwenden");
        QTest::newRow("user") << QStringLiteral("ftp://anna@h/k.ics") << QStringLiteral("Benutzername und Passwort");
        QTest::newRow("no file") << QStringLiteral("ftp://localhost") << QStringLiteral("Kein Dateiname");
        QTest::newRow("no address") << QStringLiteral("mein kalender") << QStringLiteral("Ungültiger Servername");
        QTest::newRow("local path") << QStringLiteral("/home/anna/k.ics") << QStringLiteral("über \"hinzufügen\"");
        QTest::newRow("other scheme") << QStringLiteral("gopher://h/k.ics") << QStringLiteral("Nur lokale Dateien");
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
        // Each row gives just a part of the reason, enough to tell which rule refused the address
        // without fixing the whole sentence.
        QVERIFY2(messages[0].contains(reason), qPrintable(messages[0]));
        QVERIFY(!messages[0].contains(QStringLiteral("Geheim1")));
        // Visibility shows that the dialog stayed open; a result of Rejected would look the same
        // after Abbrechen.
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected));

        dlg.NameEdit()->clear();
        QTest::keyClicks(dlg.NameEdit(), "ftp://localhost/k.ics");
        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.m_csName, std::string("ftp://localhost/k.ics"));
    }

    // The kind and the address make the stored name; an address typed with
    // a scheme chooses the kind; the field below the password is open only
    // where the server needs it: a certificate to trust, or an SSH key
    // file. OK takes what the core takes and refuses the rest with the
    // core's line.
    void kindAndAddressMakeTheName_data()
    {
        // "kind" is chosen first and "typed" entered after it; "shownKind" and "name" are what the
        // dialog then has to show and store. An empty "field" means that the trust field has to be
        // closed.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shownKind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("field");
        const QString file = QStringLiteral("server/k.ics");
        const QString dav = QStringLiteral("dav.example.org/anna/k/");
        // Plain FTP to another machine asks first (see unencryptedAddressAsksFirst).
        QTest::newRow("FTP") << "FTP" << "localhost/k.ics" << "FTP" << "ftp://localhost/k.ics" << QString();
        QTest::newRow("FTPS") << "FTPS" << file << "FTPS" << "ftps://server/k.ics" << "Zertifikat:";
        QTest::newRow("SFTP") << "SFTP" << file << "SFTP" << "sftp://server/k.ics" << "Schlüsseldatei:";
        QTest::newRow("HTTPS-Datei") << "HTTPS-Datei" << file << "HTTPS-Datei" << "https://server/k.ics" << "Zertifikat:";
        QTest::newRow("CalDAV") << "CalDAV" << dav << "CalDAV" << "caldav+https://" + dav << "Zertifikat:";
        // The typed scheme wins over the kind chosen before: the box moves from FTP to CalDAV and
        // the address is stored as typed, without a second scheme in front.
        QTest::newRow("typed caldav") << "FTP" << "caldav+https://" + dav << "CalDAV" << "caldav+https://" + dav
                                      << "Zertifikat:";
        // Several schemes share one kind. webcal is shown as HTTPS-Datei but keeps its own scheme
        // in the stored name.
        QTest::newRow("typed webcal") << "FTP" << "webcal://server/k.ics" << "HTTPS-Datei"
                                      << "webcal://server/k.ics" << "Zertifikat:";
        // Same kind as an https address, yet the trust field is closed, because without TLS there
        // is no certificate to check. The state of the field therefore depends on the scheme and
        // not on the kind alone.
        QTest::newRow("typed http") << "CalDAV" << "http://127.0.0.1/k.ics" << "HTTPS-Datei"
                                    << "http://127.0.0.1/k.ics" << QString();
        QTest::newRow("typed caldav http") << "FTP" << "caldav+http://localhost:5232/a/k/" << "CalDAV"
                                           << "caldav+http://localhost:5232/a/k/" << QString();
        // The scheme is recognised regardless of case, and the stored name keeps the capitals.
        QTest::newRow("typed sftp") << "HTTPS-Datei" << "SFTP://server/k.ics" << "SFTP" << "SFTP://server/k.ics"
                                    << "Schlüsseldatei:";
    }
    void kindAndAddressMakeTheName()
    {
        QFETCH(QString, kind);
        QFETCH(QString, typed);
        QFETCH(QString, shownKind);
        QFETCH(QString, name);
        QFETCH(QString, field);
        CScriptedFtp s;
        s.Type(kind, typed);
        QCOMPARE(s.m_Dialog.KindBox()->currentText(), shownKind);
        QCOMPARE(QString::fromStdString(s.m_Dialog.StoredName()), name);
        QCOMPARE(s.m_Dialog.TrustEdit()->isEnabled(), !field.isEmpty());
        QCOMPARE(s.m_Dialog.TrustFileButton()->isEnabled(), !field.isEmpty());
        if (!field.isEmpty())
            QCOMPARE(s.m_Dialog.TrustLabel()->text(), field);

        QTest::mouseClick(s.m_Dialog.OkButton(), Qt::LeftButton);
        // The expected outcome comes from the same check the core uses, not from the table. A row
        // whose name the core refuses then expects that very reason in the message instead of a
        // closed dialog.
        const std::string reason = CheckCalendarName(name.toStdString());
        if (reason.empty()) {
            QCOMPARE(s.m_Dialog.result(), int(QDialog::Accepted));
            QCOMPARE(QString::fromStdString(s.m_Dialog.m_csName), name);
        } else {
            QCOMPARE(s.m_Messages,
                     QStringList({QString::fromStdString("Der Kalendername wird nicht angenommen: " + reason + ".")}));
            QVERIFY(s.m_Dialog.isVisible());
        }
        // The rows are either encrypted or point to this machine, so none may lead to the warning
        // question.
        QVERIFY(s.m_Questions.isEmpty());
    }

    // Choosing another kind puts its scheme in place of a typed one.
    void kindReplacesTypedScheme()
    {
        CScriptedFtp s;
        s.Type({}, QStringLiteral("ftp://server/k.ics"));
        ChooseKind(s.m_Dialog, QStringLiteral("CalDAV"));
        QCOMPARE(s.m_Dialog.NameEdit()->text(), QStringLiteral("caldav+https://server/k.ics"));
        ChooseKind(s.m_Dialog, QStringLiteral("HTTPS-Datei"));
        QCOMPARE(s.m_Dialog.NameEdit()->text(), QStringLiteral("https://server/k.ics"));
        QVERIFY(s.m_Dialog.TrustEdit()->isEnabled());
        ChooseKind(s.m_Dialog, QStringLiteral("FTP"));
        QCOMPARE(s.m_Dialog.NameEdit()->text(), QStringLiteral("ftp://server/k.ics"));
        // The field has to follow each change of kind, closing again on the way back to FTP.
        QVERIFY(!s.m_Dialog.TrustEdit()->isEnabled());
    }

    // The field below the password takes, for a server with a certificate,
    // a key pin or the absolute path of a readable file, for an SSH server
    // the absolute path of a readable key file; it is checked on OK and
    // kept only where it means something.
    void serverFieldCheckedAndKeptWhereUsed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("trust");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("kept");
        const QString https = QStringLiteral("https://server/k.ics");
        const QString sftp = QStringLiteral("sftp://server/k.ics");
        // The test program itself serves as a file that surely exists, with an absolute path. It
        // is neither a certificate nor a key, so the rows that accept it expect OK to judge the
        // path and not the content.
        const QString file = QCoreApplication::applicationFilePath();
        const QString cert = QStringLiteral("Das Zertifikat wird nicht angenommen: ");
        const QString key = QStringLiteral("Die Schlüsseldatei wird nicht angenommen: ");
        QTest::newRow("pin") << https << kPin << QString() << kPin;
        // The blank in front has to be trimmed: the kept value is the bare path.
        QTest::newRow("certificate file") << https << " " + file << QString() << file;
        QTest::newRow("no certificate") << https << QString() << QString() << QString();
        // The refusals are beginnings of messages. The first part names the field's meaning,
        // certificate or key file, and the second the rule that was broken.
        QTest::newRow("short pin") << https << "sha256//kurz" << cert + "Ein Fingerabdruck hat die Form" << QString();
        QTest::newRow("relative certificate") << https << "zert.pem" << cert + "Erwartet wird" << QString();
        QTest::newRow("missing certificate") << https << "/gibt/es/nicht.pem" << cert + "Die Zertifikatsdatei"
                                             << QString();
        QTest::newRow("key file") << sftp << file << QString() << file;
        QTest::newRow("no key file") << sftp << QString() << QString() << QString();
        QTest::newRow("relative key file") << sftp << "id_nas" << key + "Erwartet wird" << QString();
        QTest::newRow("missing key file") << sftp << "/gibt/es/nicht" << key + "Die Schlüsseldatei" << QString();
        // A pin that https refuses raises no message with FTP, and the stored value ends up empty
        // instead of keeping text the server cannot use.
        QTest::newRow("ftp ignores it") << "ftp://localhost/k.ics" << "sha256//kurz" << QString() << QString();
    }
    void serverFieldCheckedAndKeptWhereUsed()
    {
        QFETCH(QString, name);
        QFETCH(QString, trust);
        QFETCH(QString, refusal);
        QFETCH(QString, kept);
        CScriptedFtp s;
        // Goes in through the member because the field is closed for FTP and could not be typed
        // into there; this way one path serves all rows.
        s.m_Dialog.m_csTrust = trust.toStdString();
        s.Type({}, name);
        QTest::mouseClick(s.m_Dialog.OkButton(), Qt::LeftButton);
        if (refusal.isEmpty()) {
            QCOMPARE(s.m_Messages, QStringList());
            QCOMPARE(s.m_Dialog.result(), int(QDialog::Accepted));
            QCOMPARE(QString::fromStdString(s.m_Dialog.m_csTrust), kept);
        } else {
            QCOMPARE(s.m_Messages.size(), 1);
            QVERIFY2(s.m_Messages[0].startsWith(refusal), qPrintable(s.m_Messages[0]));
            QVERIFY(s.m_Dialog.isVisible());
            // The focus goes to the field at fault, so the user can correct it at once.
            QCOMPARE(s.m_Dialog.focusWidget(), s.m_Dialog.TrustEdit());
        }
    }

    // "Datei…" puts the chosen file into the field; a later change of the
    // address does not overwrite it.
    void fileButtonFillsTheField()
    {
        CScriptedFtp s;
        int iAsked = 0;
        s.m_Dialog.SetFileChooser([&](QWidget*) -> std::optional<QString> {
            ++iAsked;
            return QStringLiteral("/home/anna/.ssh/id_nas");
        });
        // Stands for trust data already known for an address. It answers the same for each name,
        // so a lookup that runs again would be seen in the field.
        s.m_Dialog.SetTrustLookup([](const std::string&) { return std::string("/anderer/schluessel"); });
        s.Type(QStringLiteral("SFTP"), QStringLiteral("nas:2222/~/k.ics"));
        // While the user has not chosen a file, typing the address fills the field from the
        // lookup.
        QCOMPARE(s.m_Dialog.TrustEdit()->text(), QStringLiteral("/anderer/schluessel"));
        QTest::mouseClick(s.m_Dialog.TrustFileButton(), Qt::LeftButton);
        QCOMPARE(iAsked, 1);
        // One more character changes the address and gives the dialog a reason to look up again.
        // The file chosen by hand has to stay, not "/anderer/schluessel".
        QTest::keyClicks(s.m_Dialog.NameEdit(), "x");
        QCOMPARE(s.m_Dialog.TrustEdit()->text(), QStringLiteral("/home/anna/.ssh/id_nas"));
    }

    // An unencrypted address of another machine is used only after a
    // warning question answered with Ja; Nein keeps the dialog open. A
    // confirmation given before (pre-filled) is not asked again, for that
    // address only.
    void unencryptedAddressAsksFirst_data()
    {
        // "yes" is the scripted answer and "asked" whether the question may appear at all. In rows
        // with "asked" false the answer is Nein, so a needless question would also keep the dialog
        // open.
        QTest::addColumn<QString>("prefilled");
        QTest::addColumn<bool>("prefilledConfirmed");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("accepted");
        const QString other = QStringLiteral("http://kalender.example.org/k.ics");
        const QString dav = QStringLiteral("caldav+http://dav.example.org/anna/k/");
        QTest::newRow("Nein") << QString() << false << other << false << true << false;
        QTest::newRow("Ja") << QString() << false << other << true << true << true;
        QTest::newRow("CalDAV Ja") << QString() << false << dav << true << true << true;
        QTest::newRow("this machine") << QString() << false << "http://127.0.0.1:8080/k.ics" << false << false
                                      << true;
        QTest::newRow("https") << QString() << false << "https://kalender.example.org/k.ics" << false << false
                               << true;
        QTest::newRow("confirmed before") << other << true << QString() << false << false << true;
        // The confirmation belongs to the CalDAV address. Once that is replaced by another one it
        // no longer counts, so the question comes and Nein keeps the dialog open.
        QTest::newRow("confirmed for another") << dav << true << other << false << true << false;
        const QString ftp = QStringLiteral("ftp://kalender.example.org/k.ics");
        QTest::newRow("FTP Nein") << QString() << false << ftp << false << true << false;
        QTest::newRow("FTP Ja") << QString() << false << ftp << true << true << true;
        QTest::newRow("FTP this machine") << QString() << false << "ftp://127.0.0.1:2121/k.ics" << false << false
                                          << true;
        QTest::newRow("FTPS") << QString() << false << "ftps://kalender.example.org/k.ics" << false << false << true;
        QTest::newRow("FTP confirmed before") << ftp << true << QString() << false << false << true;
    }
    void unencryptedAddressAsksFirst()
    {
        QFETCH(QString, prefilled);
        QFETCH(bool, prefilledConfirmed);
        QFETCH(QString, typed);
        QFETCH(bool, yes);
        QFETCH(bool, asked);
        QFETCH(bool, accepted);
        CScriptedFtp s;
        s.m_bAnswerYes = yes;
        s.m_Dialog.m_csName = prefilled.toStdString();
        s.m_Dialog.m_bUnencryptedConfirmed = prefilledConfirmed;
        s.m_Dialog.show();
        if (!typed.isEmpty()) {
            // Emptied first, because the new address would otherwise be added to the pre-filled
            // one.
            s.m_Dialog.NameEdit()->clear();
            QTest::keyClicks(s.m_Dialog.NameEdit(), typed);
        }
        // The address in force when OK is pressed, whichever way it came in.
        const QString name = typed.isEmpty() ? prefilled : typed;
        QTest::mouseClick(s.m_Dialog.OkButton(), Qt::LeftButton);
        QCOMPARE(s.m_Questions.size(), asked ? 1 : 0);
        if (asked) {
            QVERIFY(s.m_Questions[0].contains(name));
            QVERIFY(s.m_Questions[0].contains(QStringLiteral("unverschlüsselt")));
            QVERIFY(s.m_Questions[0].contains(QStringLiteral("Passwort")));
            QVERIFY(s.m_Questions[0].contains(QStringLiteral("Klartext")));
            // Plain FTP: what would be safer, when the server offers it.
            QCOMPARE(s.m_Questions[0].contains(QStringLiteral("ftps://")), name.startsWith(QStringLiteral("ftp://")));
        }
        QCOMPARE(s.m_Dialog.result() == QDialog::Accepted, accepted);
        QCOMPARE(s.m_Dialog.isVisible(), !accepted);
        // Nein is a decision and not an error, so no message follows it.
        QVERIFY(s.m_Messages.isEmpty());
        if (accepted)
            QCOMPARE(s.m_Dialog.m_bUnencryptedConfirmed, NeedsUnencryptedConfirmation(name.toStdString()));
    }

    // The question box itself: a warning whose default answer is Nein, so
    // that Enter does not send a password in clear.
    void unencryptedQuestionDefaultsToNein()
    {
        // A plain CSetupFTP without scripts, so that the real message box opens.
        CSetupFTP dlg;
        dlg.show();
        QTest::keyClicks(dlg.NameEdit(), "http://kalender.example.org/k.ics");
        QString text;
        bool bDefaultNo = false;
        // Armed before the click, because the click returns only after the box has closed. The
        // timer fires inside the box's own event loop, where the box is the active modal widget.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            // Text and state are copied out here, since the box is gone by the time the checks
            // after the click run.
            text = box->text();
            bDefaultNo = box->defaultButton() == box->button(QMessageBox::No) && box->icon() == QMessageBox::Warning;
            // Return goes to the box itself and triggers its default button; the dialog staying
            // open below shows that this meant Nein.
            QTest::keyClick(box, Qt::Key_Return);
        });
        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
        QVERIFY(bDefaultNo);
        QVERIFY(text.contains(QStringLiteral("unverschlüsselt")));
        QVERIFY(dlg.isVisible());
        QVERIFY(!dlg.m_bUnencryptedConfirmed);
    }

    // "Verbindung testen" reads the calendar with what is typed, on a
    // thread of its own (the button waits, the cursor is busy), and shows
    // what it found or the core's reason; never the password.
    void connectionTestSaysWhatItFound()
    {
        // Created before the servers and so destroyed after them. Its work directory is looked at
        // again at the end.
        CIsolatedEnv env;
        CFtpServer ftp;
        WriteWholeFile(ftp.Root() / "k.ics", kOneEvent);
        CHttpsServer https;
        WriteWholeFile(https.Root() / "k.ics", kOneEvent);
        const QString ftpName = QString::fromStdString("ftp://" + ftp.HostPort() + "/k.ics");
        const QString httpsName = QString::fromStdString(https.Url("k.ics"));
        const QString ok = QStringLiteral("Verbindung erfolgreich: 1 Eintrag gelesen (1 Kalendereintrag, 0 Aufgaben).");
        struct Case {
            QString kind, name, user, password, trust, line;
        };
        // In order: a good login, a wrong password, a certificate nobody vouched for, the same
        // server accepted through its pin, and no address at all. The third and fourth cases
        // differ only in the trust field.
        const Case cases[] = {
            {"FTP", ftpName, "kalender", QString::fromStdString(ftp.Password()), {}, ok},
            {"FTP", ftpName, "kalender", "falsch-123", {}, "Verbindung fehlgeschlagen: FTP: Herunterladen von " +
                                                            ftpName + " fehlgeschlagen: Anmeldung abgelehnt"},
            {"HTTPS-Datei", httpsName, "kalender", QString::fromStdString(https.Password()), {},
             "Zertifikat von 127.0.0.1 ist nicht vertrauenswürdig"},
            {"HTTPS-Datei", httpsName, "kalender", QString::fromStdString(https.Password()),
             QString::fromStdString(https.Pin()), ok},
            {"FTP", {}, {}, {}, {}, "Kein Kalendername angegeben."},
        };
        // A new dialog for each case, so no result line or typed text is left over from the one
        // before.
        for (const Case& c : cases) {
            CScriptedFtp s;
            s.Type(c.kind, c.name, c.user, c.password, c.trust);
            const QString line = s.Test();
            QVERIFY2(line.startsWith(c.line) || line.contains(c.line), qPrintable(line));
            // Both passwords are searched for in each line, so one that turned up in the wrong
            // case would be noticed too.
            for (const std::string& password : {ftp.Password(), https.Password()})
                QVERIFY(!line.contains(QString::fromStdString(password)));
            QVERIFY(s.m_Dialog.isVisible());
        }
        // Reading the calendars for a test must not leave downloaded files behind.
        QVERIFY(std::filesystem::is_empty(env.WorkDir()));
    }

    // Testing an unencrypted address of another machine asks first; Nein
    // tests nothing, Ja tests, and OK then does not ask again.
    void connectionTestOfUnencryptedAddressAsksFirst()
    {
        CHttpsServer plain(HttpsServerOptions{.bPlainHttp = true});
        WriteWholeFile(plain.Root() / "k.ics", kOneEvent);
        const QString name = QString::fromStdString(AsOtherMachine(plain.Url("k.ics")));
        if (name.isEmpty())
            QSKIP("libcurl resolves no *.localhost names");
        CScriptedFtp s;
        s.Type({}, name, "kalender", QString::fromStdString(plain.Password()));
        // The scripted answer is still Nein, so nothing is started and Test() returns the line at
        // once.
        QCOMPARE(s.Test(), QStringLiteral("Nicht getestet: die unverschlüsselte Adresse wurde nicht bestätigt."));
        QCOMPARE(s.m_Questions.size(), 1);
        s.m_bAnswerYes = true;
        QVERIFY2(s.Test().startsWith(QStringLiteral("Verbindung erfolgreich: 1 Eintrag")),
                 qPrintable(s.m_Dialog.ResultLabel()->text()));
        // The earlier Nein was not remembered, so the second attempt asks again.
        QCOMPARE(s.m_Questions.size(), 2);
        QTest::mouseClick(s.m_Dialog.OkButton(), Qt::LeftButton);
        // The count stays at 2: the Ja given for the test also holds for OK, as the address has
        // not changed since.
        QCOMPARE(s.m_Questions.size(), 2);
        QCOMPARE(s.m_Dialog.result(), int(QDialog::Accepted));
        QVERIFY(s.m_Dialog.m_bUnencryptedConfirmed);
    }

    // A dialog closed while its test runs: the test ends unseen, the cursor
    // is normal again.
    void dialogClosedDuringTest()
    {
        CIsolatedEnv env;
        CFtpServer ftp;
        WriteWholeFile(ftp.Root() / "k.ics", kOneEvent);
        // On the heap so that the dialog can be destroyed in the middle of the function, while the
        // server goes on running.
        auto s = std::make_unique<CScriptedFtp>();
        s->Type("FTP", QString::fromStdString("ftp://" + ftp.HostPort() + "/k.ics"), "kalender",
                QString::fromStdString(ftp.Password()));
        QTest::mouseClick(s->m_Dialog.TestButton(), Qt::LeftButton);
        // Makes sure the worker is still under way; otherwise the lines below would only close an
        // idle dialog.
        QVERIFY(s->m_Dialog.IsTesting());
        s.reset();
        // The cursor has to be normal as soon as the dialog is gone, without waiting for the
        // worker to finish.
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        // The worker may still be reading from the server, so it has to end before ftp and env are
        // destroyed at the end of the function. waitForDone returns false if that takes longer
        // than 60 seconds.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
        // Delivers whatever the finished worker has posted. Its result now has no dialog to go to
        // and must neither crash nor change the cursor again.
        QCoreApplication::processEvents();
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }
};

// Supplies main() with a QApplication, which widgets need. The .moc file is included below because
// the class with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_MAIN(TestSettingsDialogFtp)
#include "test_settingsdialog_ftp.moc"
