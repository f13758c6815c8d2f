/*
 * Carries out the view's service interfaces with Qt: pending events, questions, file choice, links
 * and settings dialogs. The four question methods differ only in the buttons they pass to Ask.
 * Where an answerer is set, in the question box or the conflict question, it replies in place of
 * the dialog. Dialogs run through exec, so the calling command waits until they are closed.
 */
#include "app/qtservices.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>
#include <QUrl>

#include "app/conflictdlg.h"
#include "app/dialogs/calendarsettings.h"
#include "app/dialogs/phonesettings.h"
#include "base/profilestore.h"
#include "phone/gammuapi.h"
#include "phone/gammuconfig.h"

void CQtMessagePump::Pump()
{
    // A command on the worker thread has no window events to hand on; the
    // window's own thread keeps turning by itself.
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        return;
    // Before the events, so that a click handled now meets the current state.
    if (m_OnPump)
        m_OnPump();
    // Slots and further commands can run inside this call, so a caller must expect changed state
    // when Pump returns.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool CQtQuestionBox::AskOkCancel(const std::string& question)
{
    return Ask(EButtons::OkCancel, QString::fromStdString(question));
}

bool CQtQuestionBox::AskYesNo(const std::string& question)
{
    return Ask(EButtons::YesNo, QString::fromStdString(question));
}

bool CQtQuestionBox::ConfirmDespiteWarning(const std::string& question)
{
    return Ask(EButtons::WarningYesNo, QString::fromStdString(question));
}

bool CQtQuestionBox::ConfirmDestructive(const std::string& question)
{
    return Ask(EButtons::WarningYesNo, QString::fromStdString(question));
}

// Returns true only for OK or Yes; Cancel, No, Esc and closing the box give false.
bool CQtQuestionBox::Ask(EButtons buttons, const QString& question)
{
    if (m_Answerer)
        return m_Answerer(buttons, question);
    if (buttons == EButtons::WarningYesNo) {
        // Enter must not confirm a wipe or a deletion.
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Merilo"), question,
                        QMessageBox::Yes | QMessageBox::No, m_pParent);
        box.setDefaultButton(QMessageBox::No);
        // Esc and the window's close button count as No, as Enter does at first.
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }
    const QMessageBox::StandardButtons choice = buttons == EButtons::OkCancel
        ? QMessageBox::Ok | QMessageBox::Cancel
        : QMessageBox::Yes | QMessageBox::No;
    // One value serves as default button and as the answer compared below, so here Enter confirms.
    const QMessageBox::StandardButton yes = buttons == EButtons::OkCancel ? QMessageBox::Ok : QMessageBox::Yes;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Merilo"), question, choice, m_pParent);
    box.setDefaultButton(yes);
    return box.exec() == yes;
}

std::optional<SConflictAnswer> CQtConflictQuestion::ResolveConflict(const SConflictQuestion& question)
{
    if (m_Answerer)
        return m_Answerer(question);
    CConflictDlg dialog(question, m_pParent);
    // The result of exec is dropped; what the dialog holds as its answer decides.
    dialog.exec();
    return dialog.Answer();
}

std::optional<std::string> CQtSaveFileChoice::ChooseSaveFile()
{
    const std::optional<QString> file = ChooseIcsFile(m_pParent, QStringLiteral("Speichern unter"), true);
    // No chosen file is passed on as nullopt, which is distinct from an empty name.
    if (!file)
        return std::nullopt;
    return file->toStdString();
}

void CQtUrlOpener::OpenUrl(const std::string& url)
{
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

void CQtSettingsEditor::EditSettings()
{
    CCalendarSettings dialog(*m_pProfile, m_pParent);
    dialog.exec();
}

void CQtSettingsEditor::EditPhoneSettings(const std::string& gammurc)
{
    // The device search runs at each opening, so a phone plugged in since the last time can turn
    // up. The configuration path is worked out from the caller's gammurc.
    CPhoneSettings dialog(GammuConfigPath(gammurc), DefaultGammuApi(), FindPhoneDevices(), m_pParent);
    dialog.exec();
}
