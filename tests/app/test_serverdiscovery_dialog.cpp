// The server calendar dialog with the address a CalDAV server shows its
// users: the account's calendars are found, a self-signed certificate is
// trusted through the question. Against Radicale, offscreen.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "app/dialogs/setupftp.h"
#include "stores/caldavdiscovery.h"
#include "tests/support/radicaleserver.h"
#include "tests/support/tempdir.h"

namespace {

// Answers the certificate question once it shows, as the user would, after
// looking at what it shows.
class CQuestionAnswerer {
public:
    explicit CQuestionAnswerer(std::function<void(QMessageBox*)> answer) : m_Answer(std::move(answer))
    {
        QObject::connect(&m_Timer, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget);
                    box != nullptr && box->isVisible() && box->objectName() == QStringLiteral("certificateQuestion")) {
                    ++m_iShown;
                    m_Text = box->text();
                    m_Default = box->defaultButton() != nullptr ? box->defaultButton()->text() : QString();
                    m_Answer(box);
                    return;
                }
        });
        m_Timer.start(20);
    }
    int m_iShown = 0;
    QString m_Text;
    QString m_Default;

private:
    std::function<void(QMessageBox*)> m_Answer;
    QTimer m_Timer;
};

QPushButton* TrustButton(QMessageBox* box)
{
    return box->findChild<QPushButton*>(QStringLiteral("trustCertificateButton"));
}

void Type(CSetupFTP& dialog, const QString& address, const CRadicaleServer& radicale)
{
    dialog.show();
    QTest::keyClicks(dialog.NameEdit(), address);
    QTest::keyClicks(dialog.UserEdit(), QString::fromStdString(radicale.User()));
    QTest::keyClicks(dialog.PasswordEdit(), QString::fromStdString(radicale.Password()));
}

} // namespace

class TestServerDiscoveryDialog : public QObject {
    Q_OBJECT

private slots:
    // The bare address of a Radicale behind a self-signed certificate: the
    // question shows the key with Nein as the default; Nein changes
    // nothing, "Diesem Zertifikat vertrauen" puts the key in the field, the
    // calendar is found, tested and taken by OK without another question.
    void bareAddressTrustsTheCertificateThroughTheQuestion()
    {
        CIsolatedEnv env;
        CRadicaleServer radicale;
        radicale.MakeCalendar("privat");
        radicale.PutEvent("privat", "zahnarzt-1", "Zahnarzt");
        CSetupFTP dialog;
        QStringList messages;
        dialog.SetMessageShower([&](QWidget*, const QString& text) { messages << text; });
        Type(dialog, QString::fromStdString(radicale.HostPort()), radicale);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("FTP-Kalender wählen"));

        {
            CQuestionAnswerer no([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
            QTest::mouseClick(dialog.TestButton(), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(no.m_iShown == 1 && !dialog.IsTesting(), 60000);
            QVERIFY2(no.m_Text.contains(QString::fromStdString(radicale.Pin())), qPrintable(no.m_Text));
            QCOMPARE(no.m_Default, QStringLiteral("Nicht vertrauen"));
            QTRY_VERIFY(dialog.ResultLabel()->text().startsWith(QStringLiteral("Dem Zertifikat wird nicht vertraut")));
            QCOMPARE(dialog.TrustEdit()->text(), QString());
            QCOMPARE(dialog.NameEdit()->text(), QString::fromStdString(radicale.HostPort()));
        }

        CQuestionAnswerer yes([](QMessageBox* box) {
            QCOMPARE(TrustButton(box)->text(), QStringLiteral("Diesem Zertifikat vertrauen"));
            QTest::mouseClick(TrustButton(box), Qt::LeftButton);
        });
        QTest::mouseClick(dialog.TestButton(), Qt::LeftButton);
        QTRY_VERIFY2_WITH_TIMEOUT(
            dialog.ResultLabel()->text().startsWith(QStringLiteral("Verbindung erfolgreich: 1 Eintrag")),
            qPrintable(dialog.ResultLabel()->text()), 60000);
        QCOMPARE(yes.m_iShown, 1);
        QCOMPARE(dialog.NameEdit()->text(), QString::fromStdString(radicale.Name("privat")));
        QCOMPARE(dialog.KindBox()->currentText(), QStringLiteral("CalDAV"));
        QCOMPARE(dialog.TrustEdit()->text(), QString::fromStdString(radicale.Pin()));

        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(yes.m_iShown, 1);
        QCOMPARE(dialog.m_csName, radicale.Name("privat"));
        QCOMPARE(dialog.m_csTrust, radicale.Pin());
        QVERIFY(messages.isEmpty());
    }

    // Several calendars: the user picks one by its name and sees its
    // address; cancelling the choice keeps the dialog open with the address
    // as typed. A key the profile already trusts asks nothing.
    void severalCalendarsArePicked()
    {
        CIsolatedEnv env;
        CRadicaleServer radicale;
        radicale.MakeCalendar("privat");
        radicale.MakeCalendar("arbeit");
        CSetupFTP dialog;
        QStringList offered;
        bool bCancel = true;
        dialog.SetCalendarPicker([&](QWidget*, const std::vector<SCalDavCalendar>& calendars)
                                     -> std::optional<std::size_t> {
            offered.clear();
            for (const SCalDavCalendar& calendar : calendars)
                offered << QString::fromStdString(calendar.csName);
            if (bCancel)
                return std::nullopt;
            return static_cast<std::size_t>(offered.indexOf(QString::fromStdString(radicale.Name("arbeit"))));
        });
        const QString typed = QString::fromStdString("https://" + radicale.HostPort() + "/");
        // The key the profile trusts for the server is taken without a question.
        dialog.SetTrustLookup([&](const std::string& name) {
            return name.find(radicale.HostPort()) != std::string::npos ? radicale.Pin() : std::string();
        });
        int questions = 0;
        dialog.SetCertificateAsker([&](QWidget*, const QString&, const QString&) { return ++questions, false; });
        Type(dialog, typed, radicale);

        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.IsTesting(), 60000);
        offered.sort();
        QCOMPARE(offered, QStringList({QString::fromStdString(radicale.Name("arbeit")),
                                       QString::fromStdString(radicale.Name("privat"))}));
        QCOMPARE(dialog.ResultLabel()->text(), QStringLiteral("Kein Kalender gewählt."));
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.NameEdit()->text(), typed);

        bCancel = false;
        QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(dialog.result() == int(QDialog::Accepted), 60000);
        QCOMPARE(dialog.m_csName, radicale.Name("arbeit"));
        QCOMPARE(dialog.m_csTrust, radicale.Pin());
        QCOMPARE(questions, 0);
    }
};

QTEST_MAIN(TestServerDiscoveryDialog)
#include "test_serverdiscovery_dialog.moc"
