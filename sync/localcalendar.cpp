#include <filesystem>

#include "base/calendarlimits.h"
#include "formats/icalcomponent.h"
#include "model/calendar.h"
#include "settings/calendarinfo.h"
#include "stores/calendaraddress.h"
#include "sync/syncsteps.h"
#include "view/meriloview.h"

namespace {
// ReadFile creates a missing local file empty without a word; say so here.
std::string NotReadLine(const std::string& name)
{
    std::error_code ec;
    if (!IsRemoteCalendarName(name) && std::filesystem::is_regular_file(name, ec) && std::filesystem::file_size(name, ec) == 0)
        return "Die Datei \"" + name + "\" gab es nicht; sie wurde leer angelegt.";
    return "Der Kalender " + name + " konnte nicht gelesen werden.";
}
} // namespace

// Appends every source to `target`, in list order. True only when each source
// was read completely; the run must not act on a partial local calendar.
namespace {
// The entries keep their TZID references when local.ics and the snapshot are
// written, so the zones they name must travel with them; otherwise a zone the
// system does not know reads back as floating time and looks like a change.
void CarryTimeZones(CCalendar& source, CCalendar& target, bool bKeep = false)
{
    for (const std::string& component : source.m_OtherComponents) {
        if (!IsTimeZoneComponent(component))
            continue;
        const std::string id = TimeZoneIdOf(component);
        bool bKnown = false;
        for (const std::string& held : target.m_OtherComponents)
            if (IsTimeZoneComponent(held) && TimeZoneIdOf(held) == id)
                bKnown = true;
        if (!bKnown)
            target.m_OtherComponents.push_back(component);
    }
    if (!bKeep)
        source.m_OtherComponents.clear();
}

// Same name, same login: the master's own read serves as the source's.
bool IsTheMaster(const CMeriloView::SMasterAmongSources* pMaster, const std::string& path, const CCalendarInfo& source)
{
    if (pMaster == nullptr || pMaster->bRead || pMaster->pInfo == nullptr || path != pMaster->path)
        return false;
    const CCalendarInfo& master = *pMaster->pInfo;
    return source.m_csUser == master.m_csUser && source.m_csPassword == master.m_csPassword &&
           source.m_bUnencryptedConfirmed == master.m_bUnencryptedConfirmed && !master.m_bPasswordUnreadable;
}
} // namespace

bool CMeriloView::BuildLocalCalendar(CCalendar& target, int* pSkipped, SMasterAmongSources* pMaster)
{
    CCalendarInfoList info;
    CCalendar temporary(Profile());
    temporary.SetOccurrenceDays(SeriesHorizonDays(Profile()));
    info.Load(Profile(), kSourceCalendarSection);
    temporary.SetWritesNothing(m_bDryRun);
    AddStatusLine("Erzeuge lokalen Kalender...");
    target.SetSeriesAsBlocks(true);
    // Each run says once what an unconfirmed plain FTP address risks.
    ForgetUnencryptedFtpNotices();

    bool bComplete = true;
    for (const auto& source : info.Records()) {
        const std::string path = SyncSteps::CalendarPath(Profile(), source->m_csName);
        AddStatusLine("Lade Kalender: " + source->m_csName + "...");
        const bool bMaster = !source->m_bPasswordUnreadable && IsTheMaster(pMaster, path, *source);
        if (source->m_bPasswordUnreadable) {
            // Never try a server with a password that is not the user's.
            AddStatusLine(source->m_csPasswordProblem);
            bComplete = false;
        } else {
            CCalendar& into = bMaster ? *pMaster->pCalendar : temporary;
            const int skippedBefore = into.GetSkippedComponents();
            const GSM_Error result = into.ReadFile(path, source->m_csUser, source->m_csPassword,
                                                   source->m_bUnencryptedConfirmed);
            if (bMaster)
                pMaster->bRead = true;
            if (pSkipped != nullptr)
                *pSkipped += into.GetSkippedComponents() - skippedBefore;
            const std::vector<std::string> messages = into.TakeMessages();
            for (const std::string& line : messages)
                AddStatusLine(line);
            if (result != ERR_NONE) {
                if (messages.empty())
                    AddStatusLine(NotReadLine(path));
                bComplete = false;
            }
        }
        AddStatusLine("Füge zum lokalen-Kalender hinzu...");
        if (bMaster) {
            target.AppendFrom(*pMaster->pCalendar);
            CarryTimeZones(*pMaster->pCalendar, target, true);
            continue;
        }
        target.AppendFrom(temporary);
        CarryTimeZones(temporary, target);
        temporary.DeleteAll();
    }
    return bComplete;
}
