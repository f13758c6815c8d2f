#pragma once

#include <cstdio>
#include <string>

#include "view/services.h"

// Status text on standard output: each line as it is appended, LF line ends,
// progress dots on the current line.
class CCliStatusPane : public IStatusPane {
public:
    explicit CCliStatusPane(std::FILE* out = stdout, bool bQuiet = false) : m_Out(out), m_bQuiet(bQuiet) {}
    void StatusAppended(const std::string& csStatus, std::size_t appendedFrom) override;
    void StatusCleared() override;
    // A failure line goes to standard error as well; quiet, only there.
    void FailureAppended(const std::string& line) override;
    // Ends the last line.
    void Finish();

private:
    std::FILE* m_Out;
    // --quiet: no status lines, only failures (and the caller's summary).
    bool m_bQuiet;
    bool m_bLineOpen = false;  // something stands on the current output line
    bool m_bAnyOutput = false; // since the last clear
};
