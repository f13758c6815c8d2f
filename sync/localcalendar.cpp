#include "view/meriloview.h"

// Placeholder until the local calendar assembly lands.
bool CMeriloView::BuildLocalCalendar(CCalendar&) { return false; }
