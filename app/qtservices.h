#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "view/services.h"

class IProfileStore;
class QWidget;

// Hands pending window events on; `m_OnPump` lets the window catch up with the
// view's busy flag while a command runs.
class CQtMessagePump : public IMessagePump {
public:
    void Pump() override;
    std::function<void()> m_OnPump;
};

// Questions as message boxes titled "Merilo". A test sets an answerer and no
// box is shown.
class CQtQuestionBox : public IQuestionBox {
public:
    enum class EButtons { OkCancel, YesNo, WarningYesNo };
    // Gets the buttons and the text; answers true for OK or Yes.
    using Answerer = std::function<bool(EButtons, const QString&)>;

    explicit CQtQuestionBox(QWidget* parent) : m_pParent(parent) {}
    void SetAnswerer(Answerer answerer) { m_Answerer = std::move(answerer); }

    bool AskOkCancel(const std::string& question) override;
    bool AskYesNo(const std::string& question) override;
    bool ConfirmDespiteWarning(const std::string& question) override;
    bool ConfirmDestructive(const std::string& question) override;
    bool Ask(EButtons buttons, const QString& question);

private:
    QWidget* m_pParent;
    Answerer m_Answerer;
};

// Conflicts of a run in the dialog "Konflikt"; the window can always answer.
// A test sets an answerer and no dialog is shown.
class CQtConflictQuestion : public IConflictQuestion {
public:
    using Answerer = std::function<SConflictAnswer(const SConflictQuestion&)>;

    explicit CQtConflictQuestion(QWidget* parent) : m_pParent(parent) {}
    void SetAnswerer(Answerer answerer) { m_Answerer = std::move(answerer); }
    std::optional<SConflictAnswer> ResolveConflict(const SConflictQuestion& question) override;

private:
    QWidget* m_pParent;
    Answerer m_Answerer;
};

// The save dialog of the backup: default extension "ics", the filter
// "*.ics", with the question before an existing file is replaced.
class CQtSaveFileChoice : public ISaveFileChoice {
public:
    explicit CQtSaveFileChoice(QWidget* parent) : m_pParent(parent) {}
    std::optional<std::string> ChooseSaveFile() override;

private:
    QWidget* m_pParent;
};

class CQtUrlOpener : public IUrlOpener {
public:
    void OpenUrl(const std::string& url) override;
};

// Opens the settings dialog on the view's profile.
class CQtSettingsEditor : public ISettingsEditor {
public:
    CQtSettingsEditor(IProfileStore& profile, QWidget* parent) : m_pProfile(&profile), m_pParent(parent) {}
    void EditSettings() override;
    void EditPhoneSettings(const std::string& gammurc) override;

private:
    IProfileStore* m_pProfile;
    QWidget* m_pParent;
};
