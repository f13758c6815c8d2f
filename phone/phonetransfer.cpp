#include "calendar/calendar.h"
#include "phone/gammuapi.h"
#include "view/meriloview.h"

// Placeholder until the phone transfer lands.
bool CMeriloView::CheckConnection()
{
    if (m_pStateMachine != nullptr)
        return true;
    AddStatusLine("keine Verbindung zum Telefon");
    return false;
}

bool CMeriloView::WriteToPhone(CCalendar&) { return false; }
bool CMeriloView::DeleteFromPhone(CCalendar&, CCalendar&, bool) { return false; }
void CMeriloView::DumpCalendarEntries(CCalendar&) {}
void CMeriloView::DumpToDoEntries(CCalendar&) {}
