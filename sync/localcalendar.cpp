#include <algorithm>
#include <cctype>
#include <filesystem>

#include "calendar/calendar.h"
#include "settings/calendarinfo.h"
#include "view/meriloview.h"

namespace {
bool IsFtpName(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name.find("ftp://") != std::string::npos;
}

// ReadFile creates a missing local file empty without a word; say so here.
std::string NotReadLine(const std::string& name)
{
    std::error_code ec;
    if (!IsFtpName(name) && std::filesystem::is_regular_file(name, ec) && std::filesystem::file_size(name, ec) == 0)
        return "Die Datei \"" + name + "\" gab es nicht; sie wurde leer angelegt.";
    return "Der Kalender " + name + " konnte nicht gelesen werden.";
}
} // namespace

// Appends every source to `target`, in list order. True only when each source
// was read completely; the run must not act on a partial local calendar.
bool CMeriloView::BuildLocalCalendar(CCalendar& target)
{
    CCalendarInfoList info;
    CCalendar temporary(Profile());
    info.Load(Profile(), kSourceCalendarSection);
    AddStatusLine("Erzeuge lokalen Kalender...");

    bool bComplete = true;
    for (const auto& source : info.Records()) {
        AddStatusLine("Lade Kalender: " + source->m_csName + "...");
        if (source->m_bPasswordUnreadable) {
            // Never try a server with a password that is not the user's.
            AddStatusLine(source->m_csPasswordProblem);
            bComplete = false;
        } else {
            const GSM_Error result = temporary.ReadFile(source->m_csName, source->m_csUser, source->m_csPassword);
            const std::vector<std::string> messages = temporary.TakeMessages();
            for (const std::string& line : messages)
                AddStatusLine(line);
            if (result != ERR_NONE) {
                if (messages.empty())
                    AddStatusLine(NotReadLine(source->m_csName));
                bComplete = false;
            }
        }
        AddStatusLine("Füge zum lokalen-Kalender hinzu...");
        target.AppendFrom(temporary);
        temporary.DeleteAll();
    }
    return bComplete;
}
