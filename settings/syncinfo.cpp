/*
 * Moves six integer switches between members and the profile section; Load, Save and SetByName use
 * the same six names, so a new switch belongs in all three.
 */
#include "settings/syncinfo.h"

#include "settings/profilestore.h"

// A profile without these values gets both directions and both kinds of entry switched on,
// debugging and deletion off.
void CSyncInfo::Load()
{
    m_bDebug = m_Profile->GetProfileInt(kSection, "Debug", 0);
    m_bCalToPhone = m_Profile->GetProfileInt(kSection, "CalToPhone", 1);
    m_bPhoneToCal = m_Profile->GetProfileInt(kSection, "PhoneToCal", 1);
    m_bSyncToDoTo = m_Profile->GetProfileInt(kSection, "SyncToDoTo", 1);
    m_bSyncCalendar = m_Profile->GetProfileInt(kSection, "SyncCalendar", 1);
    m_bDeleteOldEntries = m_Profile->GetProfileInt(kSection, "DeleteOldEntries", 0);
}

// Writes all six, so after one Save the defaults in Load no longer apply.
void CSyncInfo::Save() const
{
    m_Profile->WriteProfileInt(kSection, "Debug", m_bDebug);
    m_Profile->WriteProfileInt(kSection, "CalToPhone", m_bCalToPhone);
    m_Profile->WriteProfileInt(kSection, "PhoneToCal", m_bPhoneToCal);
    m_Profile->WriteProfileInt(kSection, "SyncToDoTo", m_bSyncToDoTo);
    m_Profile->WriteProfileInt(kSection, "SyncCalendar", m_bSyncCalendar);
    m_Profile->WriteProfileInt(kSection, "DeleteOldEntries", m_bDeleteOldEntries);
}

// Changes only the member; Save stores it. Names match exactly, and an unknown one changes
// nothing.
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
