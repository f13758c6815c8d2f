/*
 * Moves the synchronisation switches and the conflict policy between the profile and the record's
 * fields, and translates the policy to and from its stored word. SetByName changes a field only:
 * nothing reaches the profile until Save, and Load overwrites unsaved changes.
 */
#include "base/syncinfo.h"

#include "base/profilestore.h"

const char* ConflictPolicyName(EConflictPolicy policy)
{
    switch (policy) {
    case EConflictPolicy::Phone:
        return "Telefon";
    case EConflictPolicy::Ask:
        return "Fragen";
    case EConflictPolicy::Calendar:
        // Falls to the return below, so that a value outside the enum also yields a word.
        break;
    }
    return "Kalender";
}

bool ParseConflictPolicy(const std::string& name, EConflictPolicy& policy)
{
    // Compares with ConflictPolicyName, so both directions share one set of words. The match is
    // exact: "telefon" returns false and leaves policy untouched. A new policy must join this list
    // to be readable.
    for (EConflictPolicy p : {EConflictPolicy::Calendar, EConflictPolicy::Phone, EConflictPolicy::Ask})
        if (name == ConflictPolicyName(p)) {
            policy = p;
            return true;
        }
    return false;
}

void CSyncInfo::Load()
{
    m_bDebug = m_Profile->GetProfileInt(kSection, "Debug", 0);
    m_bCalToPhone = m_Profile->GetProfileInt(kSection, "CalToPhone", 1);
    m_bPhoneToCal = m_Profile->GetProfileInt(kSection, "PhoneToCal", 1);
    m_bSyncToDoTo = m_Profile->GetProfileInt(kSection, "SyncToDoTo", 1);
    m_bSyncCalendar = m_Profile->GetProfileInt(kSection, "SyncCalendar", 1);
    m_bDeleteOldEntries = m_Profile->GetProfileInt(kSection, "DeleteOldEntries", 0);
    // Set first because an absent or unknown word leaves the field alone; otherwise a second Load
    // would keep the previous policy.
    m_Conflicts = EConflictPolicy::Calendar;
    ParseConflictPolicy(m_Profile->GetProfileString(kSection, kConflictsValue), m_Conflicts);
}

void CSyncInfo::Save() const
{
    m_Profile->WriteProfileInt(kSection, "Debug", m_bDebug);
    m_Profile->WriteProfileInt(kSection, "CalToPhone", m_bCalToPhone);
    m_Profile->WriteProfileInt(kSection, "PhoneToCal", m_bPhoneToCal);
    m_Profile->WriteProfileInt(kSection, "SyncToDoTo", m_bSyncToDoTo);
    m_Profile->WriteProfileInt(kSection, "SyncCalendar", m_bSyncCalendar);
    m_Profile->WriteProfileInt(kSection, "DeleteOldEntries", m_bDeleteOldEntries);
    m_Profile->WriteProfileString(kSection, kConflictsValue, ConflictPolicyName(m_Conflicts));
}

bool CSyncInfo::SetByName(const std::string& name, int value)
{
    if (name == "Debug") m_bDebug = value;
    else if (name == "CalToPhone") m_bCalToPhone = value;
    else if (name == "PhoneToCal") m_bPhoneToCal = value;
    else if (name == "SyncToDoTo") m_bSyncToDoTo = value;
    else if (name == "SyncCalendar") m_bSyncCalendar = value;
    else if (name == "DeleteOldEntries") m_bDeleteOldEntries = value;
    else return false;
    return true;
}
