#include "view/meriloview.h"

// Placeholder until the backup command lands.
bool CMeriloView::OnBackupCalendar() { return false; }
