#include "view/meriloview.h"

// Placeholder until the deletion and reset commands land.
bool CMeriloView::OnDeleteCalendar() { return false; }
bool CMeriloView::OnResetSyncState() { return false; }
