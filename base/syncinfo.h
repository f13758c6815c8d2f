#pragma once

#include <string>

class IProfileStore;

// Profile value of the section "Settings": the file Gammu writes its own log
// to while Merilo is connected; empty or missing: no log (unless the gammurc
// names a "logfile").
inline constexpr const char* kGammuLogValue = "GammuLog";

// Which version wins when an entry changed differently on the phone and in
// the calendar since the last run; the other one is kept, never dropped.
enum class EConflictPolicy { Calendar, Phone, Ask };
// The profile's words ("Kalender", "Telefon", "Fragen"); anything else
// reads as the default, the calendar.
const char* ConflictPolicyName(EConflictPolicy policy);
bool ParseConflictPolicy(const std::string& name, EConflictPolicy& policy);
inline constexpr const char* kConflictsValue = "Konflikte";

// The six synchronisation switches of the profile section "Settings".
// Every user makes its own record and loads it; nothing is cached.
class CSyncInfo {
public:
    explicit CSyncInfo(IProfileStore& profile) : m_Profile(&profile) {}

    void Load();
    void Save() const;

    int GetDebug() const { return m_bDebug; }
    int GetCalToPhone() const { return m_bCalToPhone; }
    int GetPhoneToCal() const { return m_bPhoneToCal; }
    int GetSyncToDoTo() const { return m_bSyncToDoTo; }
    int GetSyncCalendar() const { return m_bSyncCalendar; }
    int GetDeleteOldEntries() const { return m_bDeleteOldEntries; }
    EConflictPolicy GetConflicts() const { return m_Conflicts; }

    void SetDebug(int value) { m_bDebug = value; }
    void SetCalToPhone(int value) { m_bCalToPhone = value; }
    void SetPhoneToCal(int value) { m_bPhoneToCal = value; }
    void SetSyncToDoTo(int value) { m_bSyncToDoTo = value; }
    void SetSyncCalendar(int value) { m_bSyncCalendar = value; }
    void SetDeleteOldEntries(int value) { m_bDeleteOldEntries = value; }
    void SetConflicts(EConflictPolicy policy) { m_Conflicts = policy; }

    // Profile value name to field, for the command line's "set NAME 0|1".
    // False for an unknown name.
    bool SetByName(const std::string& name, int value);

    static constexpr const char* kSection = "Settings";

private:
    IProfileStore* m_Profile;
    int m_bDebug = 0;
    int m_bCalToPhone = 1;
    int m_bPhoneToCal = 1;
    int m_bSyncToDoTo = 1;
    int m_bSyncCalendar = 1;
    int m_bDeleteOldEntries = 0;
    EConflictPolicy m_Conflicts = EConflictPolicy::Calendar;
};
