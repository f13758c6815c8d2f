/*
 * Answers the program's questions on the command line, from options where they settle the matter
 * and otherwise from a terminal. Yes/no questions share one path, which refuses when nobody can be
 * asked. A warning is not asked about at all, and a conflict between two versions has its own
 * dialogue that repeats until it gets a usable answer. Messages that must survive redirected
 * output go to standard error.
 */
#include "cli/cliservices.h"

#include <sys/stat.h>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <sstream>

// Two descriptors lead to the same place when device and inode agree. If either cannot be queried,
// for example because it is closed, they count as different.
bool StdoutIsStderr()
{
    struct stat out {};
    struct stat err {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 && out.st_dev == err.st_dev &&
           out.st_ino == err.st_ino;
}

bool CCliQuestionBox::Ask(const std::string& question, bool bDestructive)
{
    if (m_bYes)
        return true;
    if (isatty(STDIN_FILENO) == 0) {
        std::fprintf(stderr, "merilo-cli: %s\nmerilo-cli: Ohne Terminal kann nicht nachgefragt werden%s; mit --yes "
                             "wird die Frage mit Ja beantwortet.\n",
                     question.c_str(), bDestructive ? ", es wurde nichts geändert" : "");
        return false;
    }
    std::fprintf(stdout, "\n%s [j/N] ", question.c_str());
    std::fflush(stdout);
    std::string answer;
    // Anything but the listed words is a no, including an empty line and the end of the input.
    const bool bYes = std::getline(std::cin, answer) &&
                      (answer == "j" || answer == "J" || answer == "ja" || answer == "Ja");
    if (!bYes && bDestructive)
        std::fprintf(stdout, "Nein: es wurde nichts geändert.\n");
    return bYes;
}

bool CCliQuestionBox::ConfirmDestructive(const std::string& question)
{
    return Ask(question, true);
}

bool CCliQuestionBox::ConfirmDespiteWarning(const std::string& warning)
{
    if (m_bForce)
        return true;
    // The reason stands in the status lines; standard error gets it too
    // when it goes elsewhere (a cron mail, a log).
    if (!StdoutIsStderr()) {
        // Only the text up to the first blank line is the reason; without a blank line, find gives
        // npos and the whole warning is used.
        std::string reason = warning.substr(0, warning.find("\n\n"));
        std::string::size_type at = 0;
        // Gives each further line the program's prefix. `at` then moves past the line break just
        // inserted; without that step the loop would find the same break forever.
        while ((at = reason.find('\n', at)) != std::string::npos)
            reason.replace(at, 1, "\nmerilo-cli: "), at += 1;
        std::fprintf(stderr, "merilo-cli: %s\n", reason.c_str());
    }
    std::fprintf(stderr, "merilo-cli: Mit --force wird trotzdem synchronisiert.\n");
    return false;
}

bool CCliQuestionBox::AskOkCancel(const std::string& question)
{
    return Ask(question);
}

bool CCliQuestionBox::AskYesNo(const std::string& question)
{
    return Ask(question);
}

namespace {
void PrintVersion(std::ostream& out, const char* heading, const std::string& text)
{
    out << heading << "\n";
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        out << "  " << line << "\n";
}

std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}
} // namespace

// An empty optional means that nobody was asked, while Cancel is an answer. The flag in an answer
// says whether it holds for the remaining conflicts too.
std::optional<SConflictAnswer> CCliConflictQuestion::ResolveConflict(const SConflictQuestion& question)
{
    if (!m_bInteractive)
        return std::nullopt;
    std::ostream& out = *m_pOut;
    const bool bMore = question.iTotal > 1;
    out << "\n";
    if (bMore)
        out << "Konflikt " << question.iNumber << " von " << question.iTotal << ": ";
    else
        out << "Konflikt: ";
    out << (question.csTitle.empty() ? "(ohne Titel)" : question.csTitle) << "\n"
        << "Dieser Eintrag wurde seit dem letzten Abgleich im Kalender und im Telefon verschieden "
           "geändert.\n";
    PrintVersion(out, "Fassung im Kalender:", question.csCalendar);
    PrintVersion(out, "Fassung im Telefon:", question.csPhone);
    out << "Die andere Fassung wird in Konflikte.ics im Statusordner aufbewahrt.\n";
    for (;;) {
        out << "Welche Fassung übernehmen? [k]alender, [t]elefon, [a]bbrechen"
            << (bMore ? "; K/T für alle" : "") << ": " << std::flush;
        std::string line;
        // The end of the input is no choice of a version: nothing changes.
        if (!std::getline(*m_pIn, line)) {
            out << "\n";
            return SConflictAnswer{EConflictChoice::Cancel, false};
        }
        // Case matters here: "k" settles this conflict, "K" all of them. A line of blanks counts
        // as empty and takes the calendar's version.
        const std::string answer = Trimmed(line);
        if (answer.empty() || answer == "k")
            return SConflictAnswer{EConflictChoice::Calendar, false};
        if (answer == "t")
            return SConflictAnswer{EConflictChoice::Phone, false};
        if (answer == "a")
            return SConflictAnswer{EConflictChoice::Cancel, false};
        if (answer == "K")
            return SConflictAnswer{EConflictChoice::Calendar, true};
        if (answer == "T")
            return SConflictAnswer{EConflictChoice::Phone, true};
        out << "Bitte k, t oder a eingeben" << (bMore ? " (K oder T für alle)" : "") << ".\n";
    }
}

// Both ends are needed: with output redirected the user would not see the question, with input
// redirected nobody could type an answer.
bool CliIsInteractive()
{
    return isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0;
}
