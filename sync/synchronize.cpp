#include "view/meriloview.h"

// Placeholder until the synchronisation run lands.
bool CMeriloView::OnSyncCalendar() { return Synchronize(); }
bool CMeriloView::Synchronize() { return false; }
