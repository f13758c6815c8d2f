#pragma once

#include <string>
#include <vector>

// Merilo's working files (snapshots, working copies, log, lock, the phone's
// safety copies) live in one per-user folder, whatever folder the window or
// the command line was started in; another folder would mean another sync
// state and a first run that doubles every entry.
namespace StateFolder {

inline constexpr const char* kPhoneFile = "phone.ics";
inline constexpr const char* kPhoneBackupFile = "phone_backup.ics";
inline constexpr const char* kLocalFile = "local.ics";
inline constexpr const char* kLocalBackupFile = "local_backup.ics";
inline constexpr const char* kLogFile = "Merilo.log";
inline constexpr const char* kLockFile = "Merilo.lock";
// Sent and stored forms of entries the phone altered.
inline constexpr const char* kPairsFile = "phone_pairs.ics";
// The journal of the phone changes of a run: what was to go (the plan) and
// each change begun and ended; removed when the run is done.
inline constexpr const char* kJournalFile = "phone_journal.txt";
inline constexpr const char* kJournalPlanFile = "phone_journal.ics";
// Entries the phone refused or died on; not sent again until they change.
inline constexpr const char* kRefusedFile = "phone_refused.ics";
// The versions that lost a conflict, kept for the user; never removed by Merilo.
inline constexpr const char* kConflictsFile = "Konflikte.ics";

// $XDG_DATA_HOME/Vendrel/Merilo, ~/.local/share/Vendrel/Merilo when unset.
std::string DefaultPath();

// Creates the folder (mode 0700) when it is missing and makes it the working
// directory; false with a German line otherwise. Without `bCreate` (a
// command that writes nothing) a missing folder stays missing: the working
// directory stays where it is and the state reads as that of a first run.
bool Enter(const std::string& path, std::string& csError, bool bCreate = true);

// The state folder: the working directory once entered, else the path of
// the folder that is not there.
std::string Current();

// Whether the state folder was left uncreated; it then holds no file.
bool IsMissing();

// Whether a file name is one of Merilo's own files in the state folder.
bool IsOwnFile(const std::string& fileName);

// Removes the oldest time-stamped copies "<stamp>_<name>" in the folder
// until `keep` remain.
void KeepNewestCopies(const std::string& folder, const std::string& name, int keep);

} // namespace StateFolder

// One command at a time per state folder: an exclusive lock on a file in it,
// which the kernel drops if the process dies.
class CStateLock {
public:
    CStateLock() = default;
    ~CStateLock();
    CStateLock(const CStateLock&) = delete;
    CStateLock& operator=(const CStateLock&) = delete;

    // False when another command holds the lock (or it cannot be taken).
    // Without `bCreate` a folder without a lock file counts as free and
    // stays without one (for a command that writes nothing).
    bool Acquire(bool bCreate = true);
    bool IsHeld() const { return m_iFd >= 0; }

private:
    int m_iFd = -1;
};
