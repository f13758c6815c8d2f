#pragma once

#include <string>

class CCalendar;
class CMeriloView;

// Pieces shared by the synchronisation run, the deletion and the reset.
namespace SyncSteps {

enum class EFileState { Present, Missing, Unknown };

// Whether a calendar name is an FTP address ("ftp://" in any case).
bool IsFtpName(const std::string& name);
// The name for a status line: an FTP address without a user part.
std::string DisplayName(const std::string& name);
EFileState FileState(const std::string& name);

// False, with a line per calendar, when a local source file of the profile is
// missing or cannot be looked at.
bool CheckLocalSourcesExist(CMeriloView& view);

// Puts the calendar's German failure lines into the status text.
void TakeCalendarMessages(CMeriloView& view, CCalendar& calendar);

// Writes the calendar to its file; a failure gets its lines and one of its
// own. With the backup flag, a copy that could not be made is a failure.
bool WriteCalendar(CMeriloView& view, CCalendar& calendar, bool bBackup);

// Holds the view's busy flag for one command, however the command ends.
class CBusyGuard {
public:
    explicit CBusyGuard(CMeriloView& view);
    ~CBusyGuard();
    CBusyGuard(const CBusyGuard&) = delete;
    CBusyGuard& operator=(const CBusyGuard&) = delete;

private:
    CMeriloView& m_View;
};

} // namespace SyncSteps
