// The pieces that the run, the backup, the deletion and the reset share.

#include "sync/syncsteps.h"

#include <ctime>
#include <filesystem>
#include <vector>

#include "base/clock.h"
#include "base/profilestore.h"
#include "model/calendar.h"
#include "settings/calendarinfo.h"
#include "stores/calendaraddress.h"
#include "view/meriloview.h"

namespace fs = std::filesystem;

namespace SyncSteps {

// The flag goes up before any lock is tried, so a command counts as busy even while TakeStateLock
// is still deciding.
CCommandGuard::CCommandGuard(CMeriloView& view) : m_View(view)
{
    m_View.SetBusy(true);
}

// The body runs before the members are destroyed, so the busy flag is cleared first and m_Lock
// goes after it.
CCommandGuard::~CCommandGuard()
{
    m_View.SetBusy(false);
}

// A refusal only writes the line. The guard keeps the busy flag until it is destroyed, so the
// caller has to leave the command itself.
bool CCommandGuard::TakeStateLock(bool bCreate)
{
    if (m_Lock.Acquire(bCreate))
        return true;
    m_View.AddStatusLine("Eine andere Synchronisation läuft bereits.");
    return false;
}

void AddStatusLineOf(CMeriloView& view, const std::string& line)
{
    view.AddStatusLine(line);
}

std::string CalendarPath(IProfileStore& profile, const std::string& name)
{
    // An empty or remote name must pass unchanged, because joining it to the folder would turn it
    // into a local path.
    if (name.empty() || IsRemoteCalendarName(name))
        return name;
    const fs::path path(name);
    if (path.is_absolute() || profile.Folder().empty())
        return name;
    // The joining works on the text alone and needs no existing file: "../a.ics" in the folder
    // "/home/k" becomes "/home/a.ics".
    return (fs::path(profile.Folder()) / path).lexically_normal().string();
}

bool IsFtpName(const std::string& name)
{
    return IsRemoteCalendarName(name);
}

std::string DisplayName(const std::string& name)
{
    return CalendarDisplayName(name);
}

EFileState FileState(const std::string& name)
{
    std::error_code ec;
    const fs::file_status status = fs::status(name, ec);
    // This test has to come before the one on ec, since a missing file can set ec as well and
    // would then be reported as Unknown.
    if (status.type() == fs::file_type::not_found)
        return EFileState::Missing;
    if (ec)
        return EFileState::Unknown;
    return EFileState::Present;
}

namespace {
constexpr int kKeptPhoneCopies = 10;

// Whether a calendar name is one of Merilo's working files in the state
// folder, which is the working directory.
bool IsWorkingFile(const std::string& name)
{
    // An FTP calendar's local copy has the bare remote name in the state folder.
    if (IsFtpKind(CalendarNameKind(name))) {
        CCalendarAddress parsed;
        // An empty result of the parser means success. An address that does not parse is therefore
        // no clash, and of a parsed one only the path is compared.
        return ParseCalendarAddress(name, parsed).empty() && StateFolder::IsOwnFile(parsed.csPath);
    }
    if (IsRemoteCalendarName(name))
        return false;
    std::error_code ec;
    // Both sides are made canonical so that links and ".." in a name cannot hide that it lies in
    // the state folder.
    const fs::path file = fs::weakly_canonical(fs::absolute(name, ec), ec);
    const fs::path state = fs::weakly_canonical(fs::current_path(ec), ec);
    return file.parent_path() == state && StateFolder::IsOwnFile(file.filename().string());
}
} // namespace

std::string WorkingFileClash(IProfileStore& profile)
{
    CCalendarInfoList sources;
    sources.Load(profile, kSourceCalendarSection);
    std::vector<std::string> names;
    for (const auto& pSource : sources.Records())
        names.push_back(pSource->m_csName);
    const CCalendarInfo master = LoadMasterCalendar(profile);
    if (!master.m_csName.empty())
        names.push_back(master.m_csName);
    for (const std::string& name : names) {
        // The name is resolved against the profile's folder first. IsWorkingFile would otherwise
        // complete a relative name from the working directory and test a different file.
        const std::string path = CalendarPath(profile, name);
        if (IsWorkingFile(path))
            return "Der Kalender " + DisplayName(path) + " ist eine Arbeitsdatei von Merilo im Statusordner und würde "
                   "überschrieben. Bitte den Kalender an einen anderen Ort legen.";
    }
    return {};
}

bool WritePhoneSafetyCopy(CMeriloView& view, CCalendar& phone)
{
    // The calendar object is borrowed for the copy: its file name and location flag are changed
    // for one write and put back before the result is looked at, so a failed write restores them
    // too.
    const std::string name = phone.GetFileName();
    const bool bLocations = phone.HoldsPhoneLocations();
    const std::string copy = TimeStampedCopyName(StateFolder::kPhoneFile, Clock::Now());
    phone.SetFileName(copy);
    phone.SetHoldsPhoneLocations(false);
    const bool bCopied = WriteCalendar(view, phone, false);
    phone.SetHoldsPhoneLocations(bLocations);
    phone.SetFileName(name);
    if (!bCopied)
        return false;
    view.AddStatusLine("Sicherungskopie des Telefons: " + copy);
    // Old copies are thinned out only after a successful write, so a failed copy never costs an
    // older one.
    StateFolder::KeepNewestCopies(".", StateFolder::kPhoneFile, kKeptPhoneCopies);
    return true;
}

bool CheckLocalSourcesExist(CMeriloView& view)
{
    CCalendarInfoList sources;
    sources.Load(view.Profile(), kSourceCalendarSection);
    bool bAll = true;
    for (const auto& pInfo : sources.Records()) {
        const std::string path = CalendarPath(view.Profile(), pInfo->m_csName);
        // FTP sources are passed over because FileState looks at the local file system only. The
        // loop goes on after a bad file, so the user sees each one in a single attempt.
        if (IsFtpName(path) || FileState(path) == EFileState::Present)
            continue;
        // A missing file would be created empty by the read and count as
        // "every entry deleted" from then on.
        view.AddStatusLine("Der Quellkalender " + DisplayName(pInfo->m_csName) + " ist nicht lesbar oder fehlt.");
        bAll = false;
    }
    return bAll;
}

void TakeCalendarMessages(CMeriloView& view, CCalendar& calendar)
{
    for (const std::string& line : calendar.TakeMessages())
        view.AddStatusLine(line);
}

bool WriteCalendar(CMeriloView& view, CCalendar& calendar, bool bBackup)
{
    const bool bWritten = calendar.WriteFile(bBackup);
    // The messages are taken whatever the result, so a successful write can still report
    // something.
    for (const std::string& line : calendar.TakeMessages())
        view.AddStatusLine(line);
    if (!bWritten)
        view.AddStatusLine("Die Datei " + calendar.GetFileName() + " konnte nicht geschrieben werden.");
    return bWritten;
}

} // namespace SyncSteps
