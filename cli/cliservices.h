#pragma once

#include <string>

#include "view/services.h"

// Questions on the command line: --yes answers them; otherwise a terminal is
// asked, and without one the answer is no.
class CCliQuestionBox : public IQuestionBox {
public:
    explicit CCliQuestionBox(bool bYes, bool bForce = false) : m_bYes(bYes), m_bForce(bForce) {}
    bool AskOkCancel(const std::string& question) override;
    bool AskYesNo(const std::string& question) override;
    // Only --force goes on; --yes is for the questions a user expects.
    bool ConfirmDespiteWarning(const std::string& question) override;

private:
    bool Ask(const std::string& question);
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
