#pragma once

#include <iosfwd>
#include <string>

#include "view/services.h"

// Whether standard output and standard error are one terminal or file.
bool StdoutIsStderr();

// Questions on the command line: --yes answers them; otherwise a terminal is
// asked, and without one the answer is no.
class CCliQuestionBox : public IQuestionBox {
public:
    explicit CCliQuestionBox(bool bYes, bool bForce = false) : m_bYes(bYes), m_bForce(bForce) {}
    bool AskOkCancel(const std::string& question) override;
    bool AskYesNo(const std::string& question) override;
    // A no leaves phone and files as they were, and the user is told so.
    bool ConfirmDestructive(const std::string& question) override;
    // Only --force goes on; --yes is for the questions a user expects.
    bool ConfirmDespiteWarning(const std::string& question) override;

private:
    bool Ask(const std::string& question, bool bDestructive = false);
    bool m_bYes;
    bool m_bForce;
};

// The backup's file comes from the command's argument.
class CCliSaveFileChoice : public ISaveFileChoice {
public:
    explicit CCliSaveFileChoice(std::string path) : m_Path(std::move(path)) {}
    std::optional<std::string> ChooseSaveFile() override { return m_Path; }

private:
    std::string m_Path;
};

// Conflicts asked on a terminal: both versions, then one line of answer.
// Without a terminal nobody answers and the profile's default applies; --yes
// does not answer them either.
class CCliConflictQuestion : public IConflictQuestion {
public:
    // `bInteractive`: `in` and `out` are a user's terminal.
    CCliConflictQuestion(std::istream& in, std::ostream& out, bool bInteractive)
        : m_pIn(&in), m_pOut(&out), m_bInteractive(bInteractive)
    {
    }
    std::optional<SConflictAnswer> ResolveConflict(const SConflictQuestion& question) override;

private:
    std::istream* m_pIn;
    std::ostream* m_pOut;
    bool m_bInteractive;
};

// Standard input and standard output are both a terminal.
bool CliIsInteractive();
