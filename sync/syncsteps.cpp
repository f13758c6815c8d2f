// The pieces that the run, the backup, the deletion and the reset share.

#include "sync/syncsteps.h"

#include <filesystem>

#include "calendar/calendar.h"
#include "calendar/calendarname.h"
#include "settings/calendarinfo.h"
#include "settings/profilestore.h"
#include "view/meriloview.h"

namespace fs = std::filesystem;

namespace SyncSteps {

CCommandGuard::CCommandGuard(CMeriloView& view) : m_View(view)
{
    m_View.SetBusy(true);
}

CCommandGuard::~CCommandGuard()
{
    m_View.SetBusy(false);
}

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
    if (name.empty() || IsRemoteCalendarName(name))
        return name;
    const fs::path path(name);
    if (path.is_absolute() || profile.Folder().empty())
        return name;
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
    if (status.type() == fs::file_type::not_found)
        return EFileState::Missing;
    if (ec)
        return EFileState::Unknown;
    return EFileState::Present;
}

bool CheckLocalSourcesExist(CMeriloView& view)
{
    CCalendarInfoList sources;
    sources.Load(view.Profile(), kSourceCalendarSection);
    bool bAll = true;
    for (const auto& pInfo : sources.Records()) {
        const std::string path = CalendarPath(view.Profile(), pInfo->m_csName);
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
    for (const std::string& line : calendar.TakeMessages())
        view.AddStatusLine(line);
    if (!bWritten)
        view.AddStatusLine("Die Datei " + calendar.GetFileName() + " konnte nicht geschrieben werden.");
    return bWritten;
}

} // namespace SyncSteps
