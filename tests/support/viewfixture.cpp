/*
 * Cuts a status text at each CR LF and keeps empty pieces, so blank lines count and "A\r\n" gives
 * "A" and a final "".
 */
#include "tests/support/viewfixture.h"

std::vector<std::string> SplitStatus(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t pos = text.find("\r\n", start);
        if (pos == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, pos - start));
        start = pos + 2;
    }
}

std::vector<std::string> MeriloViewTest::StatusLines() const
{
    return SplitStatus(m_View.GetStatus());
}
