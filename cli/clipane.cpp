#include "cli/clipane.h"

#include "cli/cliservices.h"

void CCliStatusPane::StatusAppended(const std::string& csStatus, std::size_t appendedFrom)
{
    if (m_bQuiet)
        return;
    std::size_t i = appendedFrom;
    while (i < csStatus.size()) {
        if (csStatus.compare(i, 2, "\r\n") == 0) {
            // The status text puts the break before each line; the first one
            // after a clear only opens the first line.
            if (m_bAnyOutput)
                std::fputc('\n', m_Out);
            m_bAnyOutput = true;
            m_bLineOpen = false;
            i += 2;
        } else {
            std::fputc(csStatus[i], m_Out);
            m_bAnyOutput = true;
            m_bLineOpen = true;
            ++i;
        }
    }
    std::fflush(m_Out);
}

void CCliStatusPane::StatusCleared()
{
    Finish();
    m_bAnyOutput = false;
}

void CCliStatusPane::Finish()
{
    if (m_bAnyOutput) {
        std::fputc('\n', m_Out);
        std::fflush(m_Out);
    }
    m_bAnyOutput = false;
    m_bLineOpen = false;
}

void CCliStatusPane::FailureAppended(const std::string& line)
{
    // On a terminal (or one file for both) the line stands there already.
    if (!m_bQuiet && m_Out == stdout && StdoutIsStderr())
        return;
    std::fprintf(stderr, "merilo-cli: %s\n", line.c_str());
}
