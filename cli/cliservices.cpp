#include "cli/cliservices.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

bool CCliQuestionBox::Ask(const std::string& question)
{
    if (m_bYes)
        return true;
    if (isatty(STDIN_FILENO) == 0) {
        std::fprintf(stderr, "merilo-cli: %s\nmerilo-cli: Ohne Terminal kann nicht nachgefragt werden; mit --yes "
                             "wird die Frage mit Ja beantwortet.\n",
                     question.c_str());
        return false;
    }
    std::fprintf(stdout, "\n%s [j/N] ", question.c_str());
    std::fflush(stdout);
    std::string answer;
    if (!std::getline(std::cin, answer))
        return false;
    return answer == "j" || answer == "J" || answer == "ja" || answer == "Ja";
}

bool CCliQuestionBox::ConfirmDespiteWarning(const std::string&)
{
    if (!m_bForce)
        std::fprintf(stderr, "merilo-cli: Mit --force wird trotzdem synchronisiert.\n");
    return m_bForce;
}

bool CCliQuestionBox::AskOkCancel(const std::string& question)
{
    return Ask(question);
}

bool CCliQuestionBox::AskYesNo(const std::string& question)
{
    return Ask(question);
}
