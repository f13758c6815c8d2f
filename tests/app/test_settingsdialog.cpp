// The settings dialog "Kalender-Einstellungen", offscreen.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <deque>
#include <set>

#include "app/dialogs/calendarsettings.h"
#include "app/dialogs/setupftp.h"
#include "base/profilestore.h"
#include "settings/calendarinfo.h"
#include "settings/passwordprotect.h"
#include "settings/platform/qsettingsprofile.h"
#include "stores/httpclient.h"

namespace {

// A memory profile that records which values were written.
class CRecordingProfile : public CMemoryProfile {
public:
    // Notes the key and then hands the value to the base class, so the profile still works as a
    // normal one. Each call counts, also one that writes the value already there; a test can thus
    // tell "nothing written" from "nothing changed".
    void WriteProfileInt(const std::string& section, const std::string& name, int value) override
    {
        m_Written.push_back(section + "/" + name);
        CMemoryProfile::WriteProfileInt(section, name, value);
    }
    void WriteProfileString(const std::string& section, const std::string& name,
                            const std::string& value) override
    {
        m_Written.push_back(section + "/" + name);
        CMemoryProfile::WriteProfileString(section, name, value);
    }
    // Gives the names written in one section, in the order of writing and with repeats. The slash
    // belongs to the prefix, so a section whose name merely begins the same does not match. For
    // "SourceCalendar" (14 characters) the key "SourceCalendar/1-Name" is cut at 15 and gives
    // "1-Name".
    std::vector<std::string> WrittenIn(const std::string& section) const
    {
        std::vector<std::string> names;
        for (const std::string& key : m_Written)
            if (key.starts_with(section + "/"))
                names.push_back(key.substr(section.size() + 1));
        return names;
    }
    // Open to the tests because their own setup is recorded too: they clear it before the dialog
    // opens, so that only the dialog's writes are left.
    std::vector<std::string> m_Written;
};

// Fills the source section through the same list class that LoadSources reads with, so tests need
// not spell out the numbered keys. The order of the records decides their numbers: the first
// becomes "1-Name", the second "2-Name".
void StoreSources(IProfileStore& profile, const std::vector<CCalendarInfo>& records)
{
    CCalendarInfoList list;
    for (const CCalendarInfo& info : records)
        list.Add(info);
    list.Save(profile, kSourceCalendarSection);
}

// Reads the sources back in stored order, which is not the sorted order of the list box. The
// records are copied out, since the list that holds them ends with this function. Passwords come
// back in clear, so a test that cares about the sealed form must read the "-Pass" value itself.
std::vector<CCalendarInfo> LoadSources(IProfileStore& profile)
{
    CCalendarInfoList list;
    list.Load(profile, kSourceCalendarSection);
    std::vector<CCalendarInfo> records;
    for (const auto& record : list.Records())
        records.push_back(*record);
    return records;
}

// The texts from the top row to the bottom one, so a comparison checks the sorting as well as the
// contents.
QStringList ListTexts(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// Selects by a real click in the middle of the item, so the dialog reacts as it does to a user. Of
// several items with the same text the first is taken. Afterwards exactly one item is selected. A
// failed check returns from this helper only; the test is marked as failed, but its next lines
// still run.
void SelectItem(QListWidget* list, const QString& text)
{
    const QList<QListWidgetItem*> items = list->findItems(text, Qt::MatchExactly);
    QVERIFY(!items.isEmpty());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(items.first()).center());
    QCOMPARE(list->selectedItems().size(), 1);
    QCOMPARE(list->selectedItems().first()->text(), text);
}

// A dialog whose system dialogs are scripted: the file chooser hands out
// the queued answers, messages are collected.
struct CScriptedSettings {
    // The profile must outlive this object, as the dialog works on it. The callbacks hold "this",
    // so the object must stay where it was built. They use members declared after m_Dialog, which
    // is fine because the constructor body runs once all members exist.
    explicit CScriptedSettings(IProfileStore& profile) : m_Dialog(profile)
    {
        m_Dialog.SetFileChooser([this](QWidget*) -> std::optional<QString> {
            ++m_iFileDialogs;
            // An empty queue answers like a cancelled dialog, so a test that expects no file
            // dialog need not queue anything. The count above goes up in either case.
            if (m_Files.empty())
                return std::nullopt;
            std::optional<QString> file = m_Files.front();
            m_Files.pop_front();
            return file;
        });
        // Collecting the texts keeps a modal message box from stopping the test, and lets it check
        // that no message came.
        m_Dialog.SetMessageShower([this](QWidget*, const QString& text) { m_Messages << text; });
        m_Dialog.show();
    }
    CCalendarSettings m_Dialog;
    // Answers are taken from the front, one for each opening of the file dialog; nullopt stands
    // for a cancelled one.
    std::deque<std::optional<QString>> m_Files;
    int m_iFileDialogs = 0;
    QStringList m_Messages;
};

// 5 + 300 + 4 = 309 characters, well over the 256 that the test of the overlong master is about.
const QString kLongPath = QStringLiteral("/tmp/") + QString(300, QLatin1Char('x')) + QStringLiteral(".ics");

} // namespace

// The tests share only the home directory and the environment set in initTestCase; each builds its
// own profile and dialog. The usual path is to fill the profile, open the dialog on it, act
// through its widgets, press OK or Abbrechen and then read the profile. The one test that changes
// the environment puts it back.
class TestSettingsDialog : public QObject {
    Q_OBJECT

private:
    // A member, so the directory lasts as long as the test object and is removed with it.
    QTemporaryDir m_Home;

private slots:
    void initTestCase()
    {
        // The password key file lives below XDG_CONFIG_HOME.
        QVERIFY(m_Home.isValid());
        // QtTest runs initTestCase once before the first test, so both variables are set before
        // any dialog opens. They keep the tests out of the real user's home and configuration.
        qputenv("HOME", m_Home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_Home.path() + "/config").toUtf8());
    }

    // An empty profile opens with an empty list and master field, four boxes
    // ticked, the focus on OK.
    void emptyProfileOpeningState()
    {
        CMemoryProfile profile;
        CScriptedSettings s(profile);
        CCalendarSettings& dlg = s.m_Dialog;
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Kalender-Einstellungen"));
        QCOMPARE(dlg.ListBox()->count(), 0);
        // The data is compared and not the text, because the choice for "no master" has a visible
        // label, "(kein Master-Kalender)", while its data is empty.
        QCOMPARE(dlg.MasterList()->currentData().toString(), QString());
        QVERIFY(dlg.PhoneToCalBox()->isChecked());
        QVERIFY(dlg.CalToPhoneBox()->isChecked());
        QVERIFY(dlg.SyncCalendarBox()->isChecked());
        QVERIFY(dlg.SyncToDoToBox()->isChecked());
        QVERIFY(!dlg.DeleteOldEntriesBox()->isChecked());
        QVERIFY(!dlg.DebugBox()->isChecked());
        // focusWidget() names the widget that has or would get the focus within this window, so
        // the check does not depend on the window being the active one.
        QCOMPARE(dlg.focusWidget(), dlg.OkButton());
        QVERIFY(dlg.OkButton()->isDefault());
    }

    // Texts of the controls and the tab order of the template.
    void controlTextsAndTabOrder()
    {
        CMemoryProfile profile;
        CScriptedSettings s(profile);
        CCalendarSettings& dlg = s.m_Dialog;
        const QList<QWidget*> expected = {dlg.OkButton(),         dlg.CancelButton(),  dlg.ListBox(),
                                          dlg.AddFileButton(),    dlg.RemoveButton(),  dlg.MasterList(),
                                          dlg.TakeMasterButton(), dlg.AddFtpButton(),  dlg.PhoneToCalBox(),
                                          dlg.CalToPhoneBox(),    dlg.SyncCalendarBox(), dlg.SyncToDoToBox(),
                                          dlg.DeleteOldEntriesBox(), dlg.DebugBox(), dlg.ConflictsList(),
                                          dlg.SeriesWeeksBox()};
        QList<QWidget*> chain;
        // The focus chain is a ring through the window's widgets, including those that Tab skips,
        // such as labels. The walk starts at OK and ends when it comes round to it again; the
        // do-while is needed because the end condition already holds at the start. Only widgets
        // that accept Tab are kept.
        QWidget* w = dlg.OkButton();
        do {
            // A spin box's own line edit is part of the spin box.
            if ((w->focusPolicy() & Qt::TabFocus) && !qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
                chain << w;
            w = w->nextInFocusChain();
        } while (w != dlg.OkButton());
        QCOMPARE(chain, expected);

        const QList<QPair<QAbstractButton*, QString>> texts = {
            {dlg.OkButton(), "OK"},
            {dlg.CancelButton(), "Abbrechen"},
            {dlg.AddFileButton(), "hinzufügen"},
            {dlg.RemoveButton(), "löschen"},
            {dlg.TakeMasterButton(), "Aus Liste"},
            {dlg.AddFtpButton(), "ftp"},
            {dlg.PhoneToCalBox(), "Vom Telefon zum Kalender"},
            {dlg.CalToPhoneBox(), "Vom Kalender zum Telefon"},
            {dlg.SyncCalendarBox(), "Kalender"},
            {dlg.SyncToDoToBox(), "ToDo-Listen"},
            {dlg.DeleteOldEntriesBox(), "Alte Einträge im Telefon löschen"},
            {dlg.DebugBox(), "Debug-Information"},
        };
        for (const auto& [button, text] : texts)
            QCOMPARE(button->text(), text);

        // The order of the entries matters as well as their wording: a test below picks the third
        // one by its index 2.
        QComboBox* conflicts = dlg.ConflictsList();
        QStringList items;
        for (int i = 0; i < conflicts->count(); ++i)
            items << conflicts->itemText(i);
        QCOMPARE(items,
                 QStringList({"Kalender-Fassung gewinnt", "Telefon-Fassung gewinnt", "Jedes Mal fragen"}));
        QVERIFY(!conflicts->isEditable());
        QVERIFY(conflicts->toolTip().contains("Konflikte.ics"));
        // The dialog offers no accessor for this label, so it is found through its buddy. The
        // buddy is also what makes the "&K" in its text useful: Alt+K moves the focus to the list.
        QLabel* label = nullptr;
        for (QLabel* candidate : dlg.findChildren<QLabel*>())
            if (candidate->buddy() == conflicts)
                label = candidate;
        QVERIFY(label);
        QCOMPARE(label->text(), QStringLiteral("Bei &Konflikten:"));
    }

    // The conflict choice shows the profile's word and OK stores the chosen
    // one as a word; a word Merilo does not know shows as the default.
    void conflictChoiceFollowsTheProfile_data()
    {
        // An empty "stored" means that no value is written before the opening, and an empty
        // "choose" that the list is left as it opened. "saved" is the word expected in the profile
        // after OK.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("choose");
        QTest::addColumn<QString>("saved");
        QTest::newRow("ohne Wert") << "" << "Kalender-Fassung gewinnt" << "Jedes Mal fragen" << "Fragen";
        QTest::newRow("Telefon") << "Telefon" << "Telefon-Fassung gewinnt" << "Kalender-Fassung gewinnt"
                                 << "Kalender";
        QTest::newRow("Fragen") << "Fragen" << "Jedes Mal fragen" << "Telefon-Fassung gewinnt" << "Telefon";
        // "Immer" shows as the default, and because nothing is chosen, OK replaces the unknown
        // word by "Kalender".
        QTest::newRow("unbekannt") << "Immer" << "Kalender-Fassung gewinnt" << "" << "Kalender";
    }
    void conflictChoiceFollowsTheProfile()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QFETCH(QString, choose);
        QFETCH(QString, saved);
        CMemoryProfile profile;
        // Skipping the write leaves the key absent, which is not the same case as a key with an
        // empty value.
        if (!stored.isEmpty())
            profile.WriteProfileString("Settings", "Konflikte", stored.toStdString());
        CScriptedSettings s(profile);
        QComboBox* conflicts = s.m_Dialog.ConflictsList();
        QCOMPARE(conflicts->currentText(), shown);
        if (!choose.isEmpty()) {
            // findText gives -1 for an unknown text, and setCurrentIndex(-1) would silently clear
            // the choice; the check makes a misspelt row fail here.
            const int index = conflicts->findText(choose);
            QVERIFY(index >= 0);
            conflicts->setCurrentIndex(index);
        }
        QTest::mouseClick(s.m_Dialog.OkButton(), Qt::LeftButton);
        QCOMPARE(s.m_Dialog.result(), int(QDialog::Accepted));
        QCOMPARE(QString::fromStdString(profile.GetProfileString("Settings", "Konflikte")), saved);
    }

    // The weeks of one-offs for a series the phone cannot hold: shown from
    // the profile (8 without a value), stored on OK.
    void seriesWeeksFollowTheProfile()
    {
        CMemoryProfile profile;
        {
            CScriptedSettings s(profile);
            QCOMPARE(s.m_Dialog.SeriesWeeksBox()->value(), 8);
            QTest::mouseClick(s.m_Dialog.OkButton(), Qt::LeftButton);
        }
        // -1 is the fallback given to the call, so getting it back means that the key is absent.
        // OK with the untouched 8 stores nothing, unlike the option boxes, whose values are stored
        // even when they are the defaults.
        QCOMPARE(profile.GetProfileInt("Settings", "SeriesHorizonWeeks", -1), -1);
        profile.WriteProfileInt("Settings", "SeriesHorizonWeeks", 3);
        // The first dialog is gone by now. The new one has to read the 3 written in between, and
        // OK then stores the changed 12.
        CScriptedSettings s(profile);
        QCOMPARE(s.m_Dialog.SeriesWeeksBox()->value(), 3);
        s.m_Dialog.SeriesWeeksBox()->setValue(12);
        QTest::mouseClick(s.m_Dialog.OkButton(), Qt::LeftButton);
        QCOMPARE(profile.GetProfileInt("Settings", "SeriesHorizonWeeks", -1), 12);
    }

    // Each box carries its own option: a profile with one option flipped
    // opens with exactly that box flipped, and OK stores it back.
    void optionBoxesFollowTheProfile_data()
    {
        // "flipped" is the opposite of the option's default, so each row differs from an untouched
        // profile in exactly one value. "box" is the object name by which the check box is found.
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("flipped");
        QTest::newRow("DeleteOldEntries") << "DeleteOldEntries" << "deleteOldEntriesBox" << 1;
        QTest::newRow("Debug") << "Debug" << "debugBox" << 1;
        QTest::newRow("PhoneToCal") << "PhoneToCal" << "phoneToCalBox" << 0;
        QTest::newRow("CalToPhone") << "CalToPhone" << "calToPhoneBox" << 0;
        QTest::newRow("SyncCalendar") << "SyncCalendar" << "syncCalendarBox" << 0;
        QTest::newRow("SyncToDoTo") << "SyncToDoTo" << "syncToDoToBox" << 0;
    }
    void optionBoxesFollowTheProfile()
    {
        QFETCH(QString, option);
        QFETCH(QString, box);
        QFETCH(int, flipped);
        // A second statement of the defaults, kept apart from the program's own. A new option
        // needs an entry here, one in the map of boxes and a row above.
        const std::map<QString, int> defaults = {{"Debug", 0},      {"CalToPhone", 1},   {"PhoneToCal", 1},
                                                 {"SyncToDoTo", 1}, {"SyncCalendar", 1}, {"DeleteOldEntries", 0}};
        const std::map<QString, QString> boxes = {{"Debug", "debugBox"},
                                                  {"CalToPhone", "calToPhoneBox"},
                                                  {"PhoneToCal", "phoneToCalBox"},
                                                  {"SyncToDoTo", "syncToDoToBox"},
                                                  {"SyncCalendar", "syncCalendarBox"},
                                                  {"DeleteOldEntries", "deleteOldEntriesBox"}};
        CMemoryProfile profile;
        profile.WriteProfileInt("Settings", option.toStdString(), flipped);
        CScriptedSettings s(profile);
        // All six boxes are looked at, not just the flipped one, so two boxes wired to each
        // other's options would show. In the row CalToPhone = 0, calToPhoneBox must be clear while
        // phoneToCalBox stays ticked.
        for (const auto& [name, boxName] : boxes) {
            const int expected = name == option ? flipped : defaults.at(name);
            auto* check = s.m_Dialog.findChild<QCheckBox*>(boxName);
            QVERIFY(check);
            QCOMPARE(check->isChecked(), expected != 0);
        }
        QVERIFY(s.m_Dialog.findChild<QCheckBox*>(box));

        QTest::mouseClick(s.m_Dialog.OkButton(), Qt::LeftButton);
        QCOMPARE(s.m_Dialog.result(), int(QDialog::Accepted));
        // OK must write every one of the six options, including those left at their defaults; one
        // that was not stored would come back as -1.
        for (const auto& [name, def] : defaults)
            QCOMPARE(profile.GetProfileInt("Settings", name.toStdString(), -1), name == option ? flipped : def);
    }

    // Adding b.ics then a.ics: the list shows them sorted, the profile keeps
    // the order of adding.
    void addedFilesListedSortedStoredInAddingOrder()
    {
        CMemoryProfile profile;
        CScriptedSettings s(profile);
        const QString b = m_Home.path() + "/cal/b.ics";
        const QString a = m_Home.path() + "/cal/a.ics";
        // Two clicks take the two answers in turn, b.ics first. Adding in the reverse of the
        // sorted order is what makes the list and the profile differ.
        s.m_Files = {b, a};
        QTest::mouseClick(s.m_Dialog.AddFileButton(), Qt::LeftButton);
        QTest::mouseClick(s.m_Dialog.AddFileButton(), Qt::LeftButton);
        QCOMPARE(ListTexts(s.m_Dialog.ListBox()), QStringList({a, b}));

        QTest::mouseClick(s.m_Dialog.OkButton(), Qt::LeftButton);
        QCOMPARE(s.m_Dialog.result(), int(QDialog::Accepted));
        QCOMPARE(profile.GetProfileString("SourceCalendar", "1-Name"), b.toStdString());
        QCOMPARE(profile.GetProfileString("SourceCalendar", "2-Name"), a.toStdString());
        QCOMPARE(profile.GetProfileString("SourceCalendar", "1-User"), std::string());
        QCOMPARE(profile.GetProfileString("SourceCalendar", "1-Pass"), std::string());
        // The empty third name is the end marker behind two records. A missing key would read as
        // an empty string too, so HasValue is needed to show that the marker was really written.
        QCOMPARE(profile.GetProfileString("SourceCalendar", "3-Name"), std::string());
        QVERIFY(profile.HasValue("SourceCalendar", "3-Name"));
    }

    // The list is sorted also when the profile holds the names unsorted;
    // letter case only decides between otherwise equal names.
    void storedNamesOpenSorted()
    {
        CMemoryProfile profile;
        // The names are chosen to tell the sort orders apart. By plain character codes "B" comes
        // before "a", which would put /k/B.ics first. Without regard to case a.ics leads, and only
        // between B.ics and b.ics does the capital decide, although b.ics was stored first.
        StoreSources(profile, {{"/k/b.ics", "", ""}, {"/k/B.ics", "", ""}, {"/k/a.ics", "", ""}});
        CScriptedSettings s(profile);
        QCOMPARE(ListTexts(s.m_Dialog.ListBox()), QStringList({"/k/a.ics", "/k/B.ics", "/k/b.ics"}));
    }

    // A cancelled file dialog adds nothing.
    void cancelledFileDialogLeavesListUnchanged()
    {
        CMemoryProfile profile;
        StoreSources(profile, {{"/k/a.ics", "", ""}});
        CScriptedSettings s(profile);
        s.m_Files = {std::nullopt};
        QTest::mouseClick(s.m_Dialog.AddFileButton(), Qt::LeftButton);
        // The count shows that the button did open the file dialog; without it, a button that does
        // nothing would pass this test as well.
        QCOMPARE(s.m_iFileDialogs, 1);
        QCOMPARE(ListTexts(s.m_Dialog.ListBox()), QStringList({"/k/a.ics"}));
        QTest::mouseClick(s.m_Dialog.OkButton(), Qt::LeftButton);
        QCOMPARE(LoadSources(profile).size(), std::size_t(1));
    }

    // A selected FTP record is the template of the FTP dialog; OK without
    // changes adds a second record of the same name.
    void ftpTemplateAddsSecondRecordOfSameName()
    {
        const std::string name = "ftp://127.0.0.1/cal/termine.ics";
        CMemoryProfile profile;
        StoreSources(profile, {{"/k/a.ics", "", ""}, {name, "anna", "geheim"}});
        CScriptedSettings s(profile);
        QStringList shown;
        // The runner takes the place of the modal loop: it shows the FTP dialog, reads its fields,
        // clicks OK and returns the result, all before the click on "ftp" returns. What it returns
        // decides whether the settings dialog takes the record.
        s.m_Dialog.SetFtpDialogRunner([&](CSetupFTP& ftp) {
            ftp.show();
            shown << ftp.windowTitle() << ftp.NameEdit()->text() << ftp.UserEdit()->text()
                  << ftp.PasswordEdit()->text();
            QTest::mouseClick(ftp.OkButton(), Qt::LeftButton);
            return ftp.result();
        });
        // The selection has to be made before "ftp" is pressed, since it supplies the template.
        SelectItem(s.m_Dialog.ListBox(), QString::fromStdString(name));
        QTest::mouseClick(s.m_Dialog.AddFtpButton(), Qt::LeftButton);
        QCOMPARE(shown, QStringList({"FTP-Kalender wählen", QString::fromStdString(name), "anna", "geheim"}));
        const QString qname = QString::fromStdString(name);
        QCOMPARE(ListTexts(s.m_Dialog.ListBox()), QStringList({"/k/a.ics", qname, qname}));

        QTest::mouseClick(s.m_Dialog.OkButton(), Qt::LeftButton);
        const std::vector<CCalendarInfo> stored = LoadSources(profile);
        QCOMPARE(stored.size(), std::size_t(3));
        // LoadSources counts from 0 and the profile from 1: places 1 and 2 are the records "2-"
        // and "3-", the original and its twin. Place 0 is a.ics.
        for (std::size_t i : {1u, 2u}) {
            QCOMPARE(stored[i].m_csName, name);
            QCOMPARE(stored[i].m_csUser, std::string("anna"));
            QCOMPARE(stored[i].m_csPassword, std::string("geheim"));
        }
        // LoadSources returned "geheim" in clear, so the raw value is read here to show that the
        // added record's password is sealed in the profile.
        QVERIFY(IsProtectedPassword(profile.GetProfileString("SourceCalendar", "3-Pass")));
    }

    // Without a selection "ftp" opens empty; what the FTP dialog returns
    // decides whether a record is added.
    void ftpDialogOutcome_data()
    {
        // The rows vary only the name and the button, and just the first one may add a record.
        // User and password are typed in all three, so they alone must not be enough for a record.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("added");
        QTest::newRow("name and OK") << "ftp://localhost/x.ics" << true << true;
        QTest::newRow("empty name and OK") << "" << true << false;
        QTest::newRow("name and Abbrechen") << "ftp://localhost/x.ics" << false << false;
    }
    void ftpDialogOutcome()
    {
        QFETCH(QString, name);
        QFETCH(bool, ok);
        QFETCH(bool, added);
        CMemoryProfile profile;
        CScriptedSettings s(profile);
        bool bOpenedEmpty = false;
        s.m_Dialog.SetFtpDialogRunner([&](CSetupFTP& ftp) {
            ftp.show();
            // Looked at before anything is typed, and kept in a variable so that it is checked
            // outside the callback.
            bOpenedEmpty = ftp.NameEdit()->text().isEmpty() && ftp.UserEdit()->text().isEmpty() &&
                           ftp.PasswordEdit()->text().isEmpty();
            QTest::keyClicks(ftp.NameEdit(), name);
            QTest::keyClicks(ftp.UserEdit(), "bob");
            QTest::keyClicks(ftp.PasswordEdit(), "pw");
            QTest::mouseClick(ok ? ftp.OkButton() : ftp.CancelButton(), Qt::LeftButton);
            return ftp.result();
        });
        QTest::mouseClick(s.m_Dialog.AddFtpButton(), Qt::LeftButton);
        QVERIFY(bOpenedEmpty);
        QCOMPARE(ListTexts(s.m_Dialog.ListBox()), added ? QStringList({name}) : QStringList());
        QTest::mouseClick(s.m_Dialog.OkButton(), Qt::LeftButton);
        const std::vector<CCalendarInfo> stored = LoadSources(profile);
        QCOMPARE(stored.size(), std::size_t(added ? 1 : 0));
        if (added) {
            QCOMPARE(stored[0].m_csUser, std::string("bob"));
            QCOMPARE(stored[0].m_csPassword, std::string("pw"));
        }
    }

    // A CalDAV calendar added through "ftp": kind and address make its
    // name, the password is stored sealed, the key pin for its server in
    // the trusted certificates. Opened again from the list, the dialog
    // shows the pin; emptied there, OK removes it. Abbrechen stores none.
    void serverCalendarStoredWithSealedPasswordAndTrust()
    {
        // The pin has the usual form of a SHA-256 key pin: 43 Base64 characters and one "=" make
        // 44, the length that 32 bytes take in Base64.
        const QString pin = QStringLiteral("sha256//") + QString(43, QLatin1Char('B')) + QStringLiteral("=");
        const std::string name = "caldav+https://dav.example.org/anna/k/";
        // Each round starts with a fresh profile. The Abbrechen round comes first and ends at its
        // "continue"; the checks further down are for OK only.
        for (const bool bOk : {false, true}) {
            CRecordingProfile profile;
            CScriptedSettings s(profile);
            s.m_Dialog.SetFtpDialogRunner([&](CSetupFTP& ftp) {
                ftp.show();
                const int kind = ftp.KindBox()->findText(QStringLiteral("CalDAV"));
                ftp.KindBox()->setCurrentIndex(kind);
                // setCurrentIndex does not send activated(), which Qt keeps for a choice made by
                // the user. The test sends it itself, so that whatever the dialog ties to that
                // signal runs as well.
                emit ftp.KindBox()->activated(kind);
                QTest::keyClicks(ftp.NameEdit(), "dav.example.org/anna/k/");
                QTest::keyClicks(ftp.UserEdit(), "anna");
                QTest::keyClicks(ftp.PasswordEdit(), "Dav-geheim-1");
                QTest::keyClicks(ftp.TrustEdit(), pin);
                QTest::mouseClick(ftp.OkButton(), Qt::LeftButton);
                return ftp.result();
            });
            QTest::mouseClick(s.m_Dialog.AddFtpButton(), Qt::LeftButton);
            QCOMPARE(ListTexts(s.m_Dialog.ListBox()), QStringList({QString::fromStdString(name)}));
            QTest::mouseClick(bOk ? s.m_Dialog.OkButton() : s.m_Dialog.CancelButton(), Qt::LeftButton);
            if (!bOk) {
                // The list of writes covers all sections, so it shows in one check that neither
                // the record nor the pin was stored.
                QVERIFY(profile.m_Written.empty());
                continue;
            }
            const std::string stored = profile.GetProfileString("SourceCalendar", "1-Pass");
            QVERIFY(IsProtectedPassword(stored));
            // The mark of a sealed value alone would not rule out that the password stands
            // readable behind it.
            QVERIFY(stored.find("Dav-geheim-1") == std::string::npos);
            const std::vector<CCalendarInfo> sources = LoadSources(profile);
            QCOMPARE(sources.size(), std::size_t(1));
            QCOMPARE(sources[0].m_csName, name);
            QCOMPARE(sources[0].m_csPassword, std::string("Dav-geheim-1"));
            QCOMPARE(QString::fromStdString(profile.GetProfileString(kTrustedCertificatesSection, "dav.example.org")),
                     pin);

            // A second dialog on the same profile has to get the pin from what the first one
            // stored; nothing else is passed between them.
            CScriptedSettings again(profile);
            QString shown;
            again.m_Dialog.SetFtpDialogRunner([&](CSetupFTP& ftp) {
                ftp.show();
                shown = ftp.KindBox()->currentText() + " " + ftp.TrustEdit()->text();
                // Selecting all and pressing Delete empties the field through key events, as a
                // user would, and the dialog is told of the change as in real use.
                ftp.TrustEdit()->selectAll();
                QTest::keyClick(ftp.TrustEdit(), Qt::Key_Delete);
                QTest::mouseClick(ftp.OkButton(), Qt::LeftButton);
                return ftp.result();
            });
            SelectItem(again.m_Dialog.ListBox(), QString::fromStdString(name));
            QTest::mouseClick(again.m_Dialog.AddFtpButton(), Qt::LeftButton);
            QCOMPARE(shown, "CalDAV " + pin);
            QTest::mouseClick(again.m_Dialog.OkButton(), Qt::LeftButton);
            QCOMPARE(profile.GetProfileString(kTrustedCertificatesSection, "dav.example.org"), std::string());
        }
    }

    // An SFTP calendar: the key file typed for it is stored for its server in
    // the SSH keys, nothing among the certificates.
    void sftpKeyFileStoredForTheServer()
    {
        // The path of the running test program serves as the key file because it is a file that
        // surely exists wherever the test runs.
        const std::string key = QCoreApplication::applicationFilePath().toStdString();
        CMemoryProfile profile;
        CScriptedSettings s(profile);
        s.m_Dialog.SetFtpDialogRunner([&](CSetupFTP& ftp) {
            ftp.show();
            QTest::keyClicks(ftp.NameEdit(), "sftp://nas:2222/~/k.ics");
            QTest::keyClicks(ftp.UserEdit(), "anna");
            // For an sftp address the same field takes the path of a key file that holds a
            // certificate pin for a CalDAV address.
            QTest::keyClicks(ftp.TrustEdit(), QString::fromStdString(key));
            QTest::mouseClick(ftp.OkButton(), Qt::LeftButton);
            return ftp.result();
        });
        QTest::mouseClick(s.m_Dialog.AddFtpButton(), Qt::LeftButton);
        QTest::mouseClick(s.m_Dialog.OkButton(), Qt::LeftButton);
        QCOMPARE(s.m_Messages, QStringList());
        // The server is named by host and port joined with an underscore: nas:2222 gives
        // "nas_2222".
        QCOMPARE(profile.GetProfileString("SshKeys", "nas_2222"), key);
        // HasValue and not an empty text, since an entry with an empty value among the
        // certificates would be wrong too.
        QVERIFY(!profile.HasValue(kTrustedCertificatesSection, "nas_2222"));
    }

    // What is trusted for a server shows as soon as another calendar of the
    // same server is typed, so that OK keeps it.
    void trustOfTheServerShowsForANewCalendar()
    {
        const std::string pin = "sha256//" + std::string(43, 'C') + "=";
        CMemoryProfile profile;
        // The entry is written straight into the profile, so no source calendar exists yet and the
        // pin can only be found by the server's name. An address with a port has the port in that
        // name; the test above, without one, uses just "dav.example.org".
        profile.WriteProfileString(kTrustedCertificatesSection, "dav.example.org_8443", pin);
        CScriptedSettings s(profile);
        QString shown;
        s.m_Dialog.SetFtpDialogRunner([&](CSetupFTP& ftp) {
            ftp.show();
            QTest::keyClicks(ftp.NameEdit(), "caldav+https://dav.example.org:8443/anna/neu/");
            // Read after the address has been typed and before OK, so the pin must appear while
            // typing.
            shown = ftp.TrustEdit()->text();
            QTest::mouseClick(ftp.OkButton(), Qt::LeftButton);
            return ftp.result();
        });
        QTest::mouseClick(s.m_Dialog.AddFtpButton(), Qt::LeftButton);
        QCOMPARE(shown.toStdString(), pin);
        QTest::mouseClick(s.m_Dialog.OkButton(), Qt::LeftButton);
        QCOMPARE(s.m_Messages, QStringList());
        // OK stores what the trust field holds, and an emptied field removes the entry, as the
        // CalDAV test shows. Had the field stayed empty here, adding a second calendar would have
        // lost the server's pin.
        QCOMPARE(profile.GetProfileString(kTrustedCertificatesSection, "dav.example.org_8443"), pin);
        QCOMPARE(LoadSources(profile).size(), std::size_t(1));
    }

    // The confirmation of an unencrypted address goes with the calendar:
    // stored by OK, taken over by the master, and not asked again when the
    // record is the template.
    void unencryptedConfirmationStoredWithTheCalendar()
    {
        const std::string name = "caldav+http://dav.example.org/anna/k/";
        CMemoryProfile profile;
        CScriptedSettings s(profile);
        // Both dialogs count into this one variable, so the last check sees a question from either
        // of them.
        int iAsked = 0;
        s.m_Dialog.SetFtpDialogRunner([&](CSetupFTP& ftp) {
            // Counts the question and answers yes in one step: after the increment the value is at
            // least 1, so the comparison holds.
            ftp.SetQuestionAsker([&](QWidget*, const QString&) { return ++iAsked > 0; });
            ftp.show();
            QTest::keyClicks(ftp.NameEdit(), QString::fromStdString(name));
            QTest::mouseClick(ftp.OkButton(), Qt::LeftButton);
            return ftp.result();
        });
        QTest::mouseClick(s.m_Dialog.AddFtpButton(), Qt::LeftButton);
        QCOMPARE(iAsked, 1);
        SelectItem(s.m_Dialog.ListBox(), QString::fromStdString(name));
        // The master has to carry the confirmation along with the name, which is why the flag is
        // checked in both sections below.
        QTest::mouseClick(s.m_Dialog.TakeMasterButton(), Qt::LeftButton);
        QTest::mouseClick(s.m_Dialog.OkButton(), Qt::LeftButton);
        for (const char* section : {"SourceCalendar", "DestinationCalendar"})
            QCOMPARE(profile.GetProfileString(section, "1-Unencrypted"), std::string("1"));
        QVERIFY(LoadSources(profile).at(0).m_bUnencryptedConfirmed);

        CScriptedSettings again(profile);
        again.m_Dialog.SetFtpDialogRunner([&](CSetupFTP& ftp) {
            ftp.SetQuestionAsker([&](QWidget*, const QString&) { return ++iAsked > 0; });
            ftp.show();
            QTest::mouseClick(ftp.OkButton(), Qt::LeftButton);
            return ftp.result();
        });
        SelectItem(again.m_Dialog.ListBox(), QString::fromStdString(name));
        QTest::mouseClick(again.m_Dialog.AddFtpButton(), Qt::LeftButton);
        // Still 1: the selected record brought its confirmation into the FTP dialog, so the second
        // OK went through without a question. The two list entries below show that it did add a
        // record.
        QCOMPARE(iAsked, 1);
        QCOMPARE(ListTexts(again.m_Dialog.ListBox()).size(), 2);
    }

    // "Aus Liste" takes the selected record as master and undoes a box
    // ticked since the opening.
    void takeMasterUndoesTickedBox()
    {
        CMemoryProfile profile;
        StoreSources(profile, {{"/k/a.ics", "", ""}, {"ftp://h/m.ics", "max", "pw"}});
        CScriptedSettings s(profile);
        CCalendarSettings& dlg = s.m_Dialog;
        // Debug starts clear and PhoneToCal ticked, so the two clicks change one box in each
        // direction.
        dlg.DebugBox()->click();
        dlg.PhoneToCalBox()->click();
        QVERIFY(dlg.DebugBox()->isChecked());
        SelectItem(dlg.ListBox(), "ftp://h/m.ics");
        QTest::mouseClick(dlg.TakeMasterButton(), Qt::LeftButton);
        QCOMPARE(dlg.MasterList()->currentText(), QStringLiteral("ftp://h/m.ics"));
        // Taking the master sets the boxes back to the profile's values; with none stored these
        // are the defaults, clear for Debug and ticked for PhoneToCal. A test that wants to keep a
        // box change must therefore make it after "Aus Liste".
        QVERIFY(!dlg.DebugBox()->isChecked());
        QVERIFY(dlg.PhoneToCalBox()->isChecked());

        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
        CCalendarInfo master;
        master.Load(profile, kDestinationCalendarSection);
        QCOMPARE(master.m_csName, std::string("ftp://h/m.ics"));
        QCOMPARE(master.m_csUser, std::string("max"));
        QCOMPARE(master.m_csPassword, std::string("pw"));
        // OK stores the boxes as they stand after the reset, 0 and 1, and not the clicked values.
        QCOMPARE(profile.GetProfileInt("Settings", "Debug", -1), 0);
        QCOMPARE(profile.GetProfileInt("Settings", "PhoneToCal", -1), 1);
    }

    // Without a selection "Aus Liste" and "löschen" are disabled and change
    // nothing; selecting an item enables them.
    void buttonsWithoutSelectionDoNothing()
    {
        CMemoryProfile profile;
        StoreSources(profile, {{"/k/a.ics", "", ""}});
        CCalendarInfo("/k/old.ics", "", "").Save(profile, kDestinationCalendarSection);
        CScriptedSettings s(profile);
        CCalendarSettings& dlg = s.m_Dialog;
        // The ticked box is a tell-tale: if "Aus Liste" ran in spite of the missing selection, it
        // would set the box back and the check below would fail.
        dlg.DebugBox()->click();
        QVERIFY(dlg.ListBox()->selectedItems().isEmpty());
        QVERIFY(!dlg.TakeMasterButton()->isEnabled());
        QVERIFY(!dlg.RemoveButton()->isEnabled());
        QTest::mouseClick(dlg.TakeMasterButton(), Qt::LeftButton);
        QTest::mouseClick(dlg.RemoveButton(), Qt::LeftButton);
        // Clicks on a disabled button never reach the handlers, so these are also called directly.
        // They must do nothing themselves when no item is selected and not rely on the buttons
        // being disabled.
        dlg.OnTakeMaster();
        dlg.OnRemoveCalendar();
        QVERIFY(dlg.DebugBox()->isChecked());
        QCOMPARE(dlg.MasterList()->currentText(), QStringLiteral("/k/old.ics"));
        QCOMPARE(ListTexts(dlg.ListBox()), QStringList({"/k/a.ics"}));
        SelectItem(dlg.ListBox(), "/k/a.ics");
        QVERIFY(dlg.TakeMasterButton()->isEnabled());
        QVERIFY(dlg.RemoveButton()->isEnabled());
    }

    // The master field offers the sources and nothing to type: choosing one
    // stores that record (with its user and password) on OK; a master of the
    // profile that is no longer a source stays until another is chosen.
    void masterFieldOffersOnlySources_data()
    {
        // An empty "choice" leaves the field as it opened. "expected" is the stored master name,
        // which is empty when the entry for no master is chosen.
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("expected");
        QTest::newRow("as opened") << QString() << "/k/old.ics";
        QTest::newRow("a source") << "ftp://h/m.ics" << "ftp://h/m.ics";
        QTest::newRow("none") << "(kein Master-Kalender)" << "";
    }
    void masterFieldOffersOnlySources()
    {
        QFETCH(QString, choice);
        QFETCH(QString, expected);
        CMemoryProfile profile;
        StoreSources(profile, {{"/k/b.ics", "", ""}, {"ftp://h/m.ics", "max", "pw"}, {"/k/a.ics", "", ""}});
        // This master is deliberately missing from the sources stored above; the field must still
        // offer and show it, or OK would lose it.
        CCalendarInfo("/k/old.ics", "", "").Save(profile, kDestinationCalendarSection);
        CScriptedSettings s(profile);
        CCalendarSettings& dlg = s.m_Dialog;
        QComboBox* master = dlg.MasterList();
        QVERIFY(!master->isEditable());
        QStringList items;
        for (int i = 0; i < master->count(); ++i)
            items << master->itemText(i);
        // The fixed order is the entry for no master, then the stored master that is not a source,
        // then the sources sorted as in the list box. They were stored as b, ftp, a.
        QCOMPARE(items, (QStringList{"(kein Master-Kalender)", "/k/old.ics", "/k/a.ics", "/k/b.ics", "ftp://h/m.ics"}));
        QCOMPARE(master->currentText(), QStringLiteral("/k/old.ics"));
        if (!choice.isEmpty()) {
            const int index = master->findText(choice);
            QVERIFY(index >= 0);
            master->setCurrentIndex(index);
            emit master->activated(index);
        }
        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(profile.GetProfileString("DestinationCalendar", "1-Name"), expected.toStdString());
        // The user shows that the whole record was taken and not only its name: "max" belongs to
        // the ftp source, while the other two results have none.
        QCOMPARE(profile.GetProfileString("DestinationCalendar", "1-User"),
                 std::string(choice.startsWith("ftp") ? "max" : ""));
    }

    // Removing every record (twins go together) stores only the end marker;
    // the master stays even though its record was removed.
    void removingAllRecordsStoresOnlyEndMarker()
    {
        CRecordingProfile profile;
        StoreSources(profile, {{"/k/a.ics", "", ""}, {"/k/b.ics", "", ""}, {"/k/a.ics", "", ""}});
        CCalendarInfo("/k/a.ics", "", "").Save(profile, kDestinationCalendarSection);
        // The setup above was recorded as well. Without clearing it, WrittenIn would return its
        // names together with those written by OK.
        profile.m_Written.clear();
        CScriptedSettings s(profile);
        CCalendarSettings& dlg = s.m_Dialog;
        QCOMPARE(dlg.ListBox()->count(), 3);
        SelectItem(dlg.ListBox(), "/k/a.ics");
        QTest::mouseClick(dlg.RemoveButton(), Qt::LeftButton);
        // One click on "löschen" removed both records named a.ics, though only the first was
        // selected: three entries became one.
        QCOMPARE(ListTexts(dlg.ListBox()), QStringList({"/k/b.ics"}));
        SelectItem(dlg.ListBox(), "/k/b.ics");
        QTest::mouseClick(dlg.RemoveButton(), Qt::LeftButton);
        QCOMPARE(dlg.ListBox()->count(), 0);

        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
        // Exactly three writes, all for number 1 and with an empty name: the end marker stands
        // where the first record was.
        QCOMPARE(profile.WrittenIn("SourceCalendar"), std::vector<std::string>({"1-Name", "1-User", "1-Pass"}));
        QCOMPARE(profile.GetProfileString("SourceCalendar", "1-Name"), std::string());
        QVERIFY(LoadSources(profile).empty());
        // The removed a.ics was also the master. The master is a record of its own and does not
        // follow the list.
        QCOMPARE(profile.GetProfileString("DestinationCalendar", "1-Name"), std::string("/k/a.ics"));
    }

    // Abbrechen, Escape and the close box after changes store nothing.
    void cancelAfterChangesStoresNothing_data()
    {
        QTest::addColumn<int>("way");
        QTest::newRow("Abbrechen") << 0;
        QTest::newRow("Escape") << 1;
        QTest::newRow("close box") << 2;
    }
    void cancelAfterChangesStoresNothing()
    {
        QFETCH(int, way);
        CRecordingProfile profile;
        // Two sources and a master are stored first so that adding, removing and taking a master
        // all have something to change.
        StoreSources(profile, {{"/k/a.ics", "", ""}, {"ftp://h/b.ics", "u", "p"}});
        CCalendarInfo("/k/a.ics", "", "").Save(profile, kDestinationCalendarSection);
        profile.m_Written.clear();
        CScriptedSettings s(profile);
        CCalendarSettings& dlg = s.m_Dialog;
        s.m_Files = {QStringLiteral("/k/c.ics")};
        // The runner sets the result field directly and reports Accepted without showing the
        // dialog; how the fields are filled is not the subject here.
        dlg.SetFtpDialogRunner([](CSetupFTP& ftp) {
            ftp.m_csName = "ftp://h/neu.ics";
            return int(QDialog::Accepted);
        });
        QTest::mouseClick(dlg.AddFileButton(), Qt::LeftButton);
        QTest::mouseClick(dlg.AddFtpButton(), Qt::LeftButton);
        SelectItem(dlg.ListBox(), "ftp://h/b.ics");
        QTest::mouseClick(dlg.TakeMasterButton(), Qt::LeftButton);
        SelectItem(dlg.ListBox(), "/k/a.ics");
        QTest::mouseClick(dlg.RemoveButton(), Qt::LeftButton);
        dlg.DebugBox()->click();
        dlg.SyncToDoToBox()->click();
        dlg.ConflictsList()->setCurrentIndex(2);
        // Two stored, two added, one removed leaves 3. This makes sure that there really are
        // changes for cancelling to throw away.
        QCOMPARE(dlg.ListBox()->count(), 3);

        if (way == 0)
            QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
        else if (way == 1)
            QTest::keyClick(&dlg, Qt::Key_Escape);
        else
            dlg.close();
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
        // Each of the three ways must leave without a single write, not even one that repeats an
        // old value; the recorder would list that too.
        QVERIFY(profile.m_Written.empty());
    }

    // The same with the INI file: cancelling leaves the file as it was.
    void cancelLeavesIniFileUntouched()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/Merilo.conf";
        {
            // The braces end the profile before the file is read. QSettings may hold values back,
            // and writes them out at the latest when it is destroyed.
            CQSettingsProfile profile(path.toStdString());
            StoreSources(profile, {{"/k/a.ics", "", ""}});
            CCalendarInfo("/k/a.ics", "", "").Save(profile, kDestinationCalendarSection);
            profile.WriteProfileInt("Settings", "Debug", 1);
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The bytes are compared and not the values, so a rewrite with another order or layout of
        // the keys would be noticed.
        const QByteArray before = file.readAll();
        file.close();
        {
            // This profile must be gone as well before the second reading; otherwise a write still
            // held back would escape the comparison.
            CQSettingsProfile profile(path.toStdString());
            CScriptedSettings s(profile);
            s.m_Files = {QStringLiteral("/k/z.ics")};
            QTest::mouseClick(s.m_Dialog.AddFileButton(), Qt::LeftButton);
            s.m_Dialog.DebugBox()->click();
            QTest::mouseClick(s.m_Dialog.CancelButton(), Qt::LeftButton);
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }

    // A clear password from an older profile is stored protected by OK.
    void clearPasswordStoredProtectedAfterOk()
    {
        CMemoryProfile profile;
        // The values are written key by key because this puts the password in as it stands; going
        // through a record's Save could protect it before the dialog sees it.
        profile.WriteProfileString("SourceCalendar", "1-Name", "ftp://h/a.ics");
        profile.WriteProfileString("SourceCalendar", "1-User", "u");
        profile.WriteProfileString("SourceCalendar", "1-Pass", "klartext");
        profile.WriteProfileString("DestinationCalendar", "1-Name", "ftp://h/a.ics");
        profile.WriteProfileString("DestinationCalendar", "1-Pass", "klartext");
        CScriptedSettings s(profile);
        QTest::mouseClick(s.m_Dialog.OkButton(), Qt::LeftButton);
        for (const char* section : {"SourceCalendar", "DestinationCalendar"}) {
            const std::string stored = profile.GetProfileString(section, "1-Pass");
            QVERIFY(IsProtectedPassword(stored));
            QVERIFY(stored.find("klartext") == std::string::npos);
        }
        // Sealing must not change the password: read back, it is the same text as before.
        QCOMPARE(LoadSources(profile).at(0).m_csPassword, std::string("klartext"));
    }

    // When the password key cannot be had, OK would store the passwords
    // empty: it says so, stores nothing and keeps the dialog open.
    void unusableKeyStoresNothing()
    {
        QTemporaryDir dir;
        // An ordinary file stands where a directory would be needed, so nothing can be created
        // below "datei/config". Unlike removed access rights, this also holds for a test run as
        // root.
        QFile blocker(dir.path() + "/datei");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QByteArray oldXdg = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", (dir.path() + "/datei/config").toUtf8());

        CRecordingProfile profile;
        CScriptedSettings s(profile);
        s.m_Dialog.SetFtpDialogRunner([](CSetupFTP& ftp) {
            ftp.m_csName = "ftp://h/neu.ics";
            ftp.m_csPassword = "pw";
            return int(QDialog::Accepted);
        });
        QTest::mouseClick(s.m_Dialog.AddFtpButton(), Qt::LeftButton);
        QTest::mouseClick(s.m_Dialog.OkButton(), Qt::LeftButton);
        // Put back before the first check: a failing QVERIFY leaves the function at once, and the
        // following tests would then run without a usable key directory.
        qputenv("XDG_CONFIG_HOME", oldXdg);

        // OK must find out about the key before it writes anything; a check in the middle of
        // saving would leave half of the settings stored.
        QVERIFY(profile.m_Written.empty());
        QVERIFY(s.m_Dialog.isVisible());
        QCOMPARE(s.m_Messages.size(), 1);
        QVERIFY(s.m_Messages[0].startsWith("Die Einstellungen wurden nicht gespeichert."));
        QVERIFY(s.m_Messages[0].contains("Schlüsseldatei"));
        // The message may name the key file but must not show the password that could not be
        // sealed.
        QVERIFY(!s.m_Messages[0].contains("pw"));
    }

    // A path longer than 256 characters taken with "Aus Liste" is the
    // record itself, not typed text: OK stores it without a length message.
    void overlongMasterFromTheListIsStored()
    {
        CMemoryProfile profile;
        StoreSources(profile, {{kLongPath.toStdString(), "", ""}});
        CScriptedSettings s(profile);
        CCalendarSettings& dlg = s.m_Dialog;
        SelectItem(dlg.ListBox(), kLongPath);
        QTest::mouseClick(dlg.TakeMasterButton(), Qt::LeftButton);
        QCOMPARE(dlg.MasterList()->currentText(), kLongPath);
        // Ticked only after "Aus Liste", which would have set the box back. The 1 stored below
        // shows that OK saved the options too, not just the master.
        dlg.DebugBox()->click();
        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
        QVERIFY(s.m_Messages.isEmpty());
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(profile.GetProfileString("DestinationCalendar", "1-Name"), kLongPath.toStdString());
        QCOMPARE(profile.GetProfileInt("Settings", "Debug", -1), 1);
    }
};

// QTEST_MAIN supplies main() with the application object that widgets need and runs the slots. The
// .moc include has to come after the class because a Q_OBJECT class declared in a .cpp file needs
// its generated code in the same file.
QTEST_MAIN(TestSettingsDialog)
#include "test_settingsdialog.moc"
