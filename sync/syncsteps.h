#pragma once

#include <new>
#include <stdexcept>
#include <string>

#include "sync/statefolder.h"

class CCalendar;
class IProfileStore;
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

// The line that refuses a command when a calendar of the profile is one of
// Merilo's working files in the state folder, which a run overwrites and
// the deletion and the reset remove; empty when none is.
std::string WorkingFileClash(IProfileStore& profile);

// Writes what the phone holds as a time-stamped copy "<stamp>_phone.ics" in
// the state folder for the user (without Merilo's location lines), keeps the
// newest copies and names the copy in the status text; false when it could
// not be written.
bool WritePhoneSafetyCopy(CMeriloView& view, CCalendar& phone);

// A calendar name of the profile as a path: a relative local name means the
// same file from any start folder, in the profile's own folder.
std::string CalendarPath(IProfileStore& profile, const std::string& name);

// Holds the view's busy flag for one command, however the command ends, and
// the state folder's lock once taken.
class CCommandGuard {
public:
    explicit CCommandGuard(CMeriloView& view);
    ~CCommandGuard();
    CCommandGuard(const CCommandGuard&) = delete;
    CCommandGuard& operator=(const CCommandGuard&) = delete;

    // False, with the German line, when another command of any Merilo
    // process works on the same state folder.
    bool TakeStateLock(bool bCreate = true);

private:
    CMeriloView& m_View;
    CStateLock m_Lock;
};

void AddStatusLineOf(CMeriloView& view, const std::string& line);

// Errors that leave a command unfinished get a line instead of escaping.
template <typename Command> bool Guarded(CMeriloView& view, const char* aborted, Command command)
{
    try {
        return command();
    } catch (const std::bad_alloc&) {
        AddStatusLineOf(view, "Nicht genügend Arbeitsspeicher.");
    } catch (const std::exception& e) {
        AddStatusLineOf(view, std::string("Unerwarteter Fehler: ") + e.what());
    }
    AddStatusLineOf(view, aborted);
    return false;
}

} // namespace SyncSteps
