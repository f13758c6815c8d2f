// The view's command table. Its handlers are defined in phone/ and sync/,
// which build on the view's status text; the table stands beside them so
// that the view calls none of the commands itself.

#include "view/commandids.h"
#include "view/meriloview.h"

bool CMeriloView::OnCommand(int id)
{
    if (!IsCommandEnabled(id))
        return false;
    switch (id) {
    case MeriloCmd::ConnectPhone: OnConnectPhone(); return true;
    case MeriloCmd::DisconnectPhone: OnDisconnectPhone(); return true;
    case MeriloCmd::BackupCalendar: OnBackupCalendar(); return true;
    case MeriloCmd::SyncCalendar: OnSyncCalendar(); return true;
    case MeriloCmd::SyncPreview: OnSyncPreview(); return true;
    case MeriloCmd::DeleteCalendar: OnDeleteCalendar(); return true;
    case MeriloCmd::ResetSyncState: OnResetSyncState(); return true;
    case MeriloCmd::PhoneSettings: OnPhoneSettings(); return true;
    case MeriloCmd::SyncSettings: OnSyncSettings(); return true;
    case MeriloCmd::Homepage: OnHomepage(); return true;
    default: return false;
    }
}
