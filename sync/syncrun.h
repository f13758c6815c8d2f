#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/syncinfo.h"
#include "model/calendar.h"
#include "phone/phonewrite.h"
#include "settings/calendarinfo.h"
#include "sync/phonejournal.h"
#include "sync/phonepairs.h"
#include "sync/statefolder.h"
#include "sync/syncplan.h"

// What one synchronisation run holds from its reading to its saving.
struct SSyncRun {
    SSyncRun(IProfileStore& store, bool bPreview, int iFailures, bool bStableLocations)
        : profile(store), bDryRun(bPreview), iFailuresBefore(iFailures), info(store),
          pPhone(std::make_unique<CCalendar>(store, StateFolder::kPhoneFile)),
          PhoneBackup(store, StateFolder::kPhoneBackupFile), Local(store, StateFolder::kLocalFile),
          LocalBackup(store, StateFolder::kLocalBackupFile), Master(store), Unreadable(store), pairs(store),
          journal(store), plan(store), NotDeletedOnPhone(store), Past(store), PhoneChanges(store), FailedNew(store),
          ChangedOld(store), bStableLocations(bStableLocations)
    {
        // The phone's files know each entry's location, its identity on the
        // phone, where the location outlives the connection.
        pPhone->SetHoldsPhoneLocations(bStableLocations);
        PhoneBackup.SetHoldsPhoneLocations(bStableLocations);
    }

    IProfileStore& profile;
    const bool bDryRun;
    const int iFailuresBefore;
    CSyncInfo info;
    SPlanOptions options;

    // The phone's entries as it gives them (pRaw) and in the forms that
    // were sent (pPhone), the calendars and both snapshots.
    std::unique_ptr<CCalendar> pPhone;
    std::unique_ptr<CCalendar> pRaw;
    CCalendar PhoneBackup;
    CCalendar Local;
    CCalendar LocalBackup;
    CCalendar Master;
    CCalendar Unreadable;
    CCalendarInfo MasterInfo;
    std::string masterPath;
    bool bMaster = false;
    bool bMasterIsSource = false;
    CPhonePairs pairs;
    CPhoneJournal journal;
    SPhoneLocations occupied;

    SSyncPlan plan;
    CCalendar NotDeletedOnPhone;
    CCalendar Past;
    CCalendar PhoneChanges;
    std::size_t changesToPhone = 0;
    bool bPhoneChanged = false;
    bool bMasterChanges = false;

    // How the changes went.
    bool bOk = true;
    bool bPhoneChangeFailed = false;
    std::vector<SPhoneAdd> calendarChanges;
    std::vector<SPhoneAdd> toDoChanges;
    CCalendar FailedNew;
    CCalendar ChangedOld;
    std::size_t conflicts = 0;
    // Components that could not be read and stay untouched in their files.
    int skipped = 0;
    std::size_t changedOnPhone = 0;
    std::size_t changedInCalendar = 0;
    std::size_t masterRemoved = 0;
    const bool bStableLocations;
};
