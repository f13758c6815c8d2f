/*
 * Reads and writes calendar records in a profile section as numbered values such as 1-Name and
 * 1-User, and seals passwords on the way out. Single records and lists both go through ReadRecord
 * and WriteRecord, so the two handle addresses, passwords and confirmations alike. A list has no
 * stored count: the first empty name ends it. Reading does not fail outright; a record that must
 * not be used comes back flagged, with a German line saying why. Commands that may write can call
 * SealProfileSecrets to bring records stored in clear up to the form saving would give them.
 */
#include "settings/calendarinfo.h"

#include "stores/calendaraddress.h"

#include "base/profilestore.h"
#include "settings/passwordprotect.h"

namespace {
// Record numbers start at 1: ValueName(2, "User") gives "2-User".
std::string ValueName(int n, const char* field)
{
    return std::to_string(n) + "-" + field;
}

// Never the clear password: when it cannot be sealed the value stays empty
// (callers that save make sure of the key first with EnsurePasswordKey).
std::string StoredPassword(const CCalendarInfo& info)
{
    // An empty password has two meanings here: the calendar has none, or the sealed text could not
    // be opened. In the second case the loaded text goes back, or saving an unrelated change would
    // wipe it.
    if (info.m_csPassword.empty())
        return info.m_bPasswordUnreadable ? info.m_csStoredPassword : std::string();
    std::string stored;
    std::string problem;
    ProtectPassword(info.m_csPassword, stored, problem);
    return stored;
}

void WriteRecord(IProfileStore& profile, const std::string& section, int n, const CCalendarInfo& info)
{
    // Whatever reached the record, a password typed into the address is never stored.
    profile.WriteProfileString(section, ValueName(n, "Name"), StoredCalendarName(info.m_csName));
    profile.WriteProfileString(section, ValueName(n, "User"), info.m_csUser);
    profile.WriteProfileString(section, ValueName(n, "Pass"), StoredPassword(info));
    // Written only where it is or was set, so that a record taking another's
    // place never inherits its confirmation.
    const bool bConfirmed = info.m_bUnencryptedConfirmed && NeedsUnencryptedConfirmation(info.m_csName);
    // A leftover flag is overwritten with an empty text. Example: record 1 was confirmed and is
    // removed, so the former record 2 is now written as record 1; without this it would find
    // 1-Unencrypted = 1 and count as confirmed.
    if (bConfirmed || profile.HasValue(section, ValueName(n, "Unencrypted")))
        profile.WriteProfileString(section, ValueName(n, "Unencrypted"), bConfirmed ? "1" : "");
}

// The password is opened only when the record has one; reading the key file
// for every record would make long lists slow.
CCalendarInfo ReadRecord(const IProfileStore& profile, const std::string& section, int n, const std::string& name)
{
    // A user or password typed into the address never leaves the profile.
    CCalendarInfo info(StoredCalendarName(name), profile.GetProfileString(section, ValueName(n, "User")),
                       std::string());
    const std::string stored = profile.GetProfileString(section, ValueName(n, "Pass"));
    std::string problem;
    // An empty value skips the opening, so a calendar without a password is not flagged here.
    if (!stored.empty() && !OpenPassword(stored, info.m_csPassword, problem)) {
        info.m_bPasswordUnreadable = true;
        info.m_csPasswordProblem = "Das Passwort des Kalenders " + CalendarDisplayName(info.m_csName) + " kann nicht gelesen werden: " + problem;
        info.m_csStoredPassword = stored;
    }
    info.m_bPasswordInClear = !stored.empty() && !IsProtectedPassword(stored);
    // Has to be read before the name check below, which takes the confirmation into account.
    info.m_bUnencryptedConfirmed = profile.GetProfileString(section, ValueName(n, "Unencrypted")) == "1";
    // The check gets the raw name, since the one in `info` has already lost a user or password
    // typed into it. A password problem found above keeps its message. After a refusal here
    // m_csStoredPassword stays empty: an opened password is in m_csPassword and gets sealed again
    // on saving.
    if (!name.empty() && !info.m_bPasswordUnreadable) {
        if (std::string reason = CheckCalendarName(name, info.m_bUnencryptedConfirmed); !reason.empty()) {
            info.m_bPasswordUnreadable = true;
            info.m_csPasswordProblem = "Der Kalender " + CalendarDisplayName(info.m_csName) + " wird nicht gelesen: " + reason + ".";
        }
    }
    return info;
}

// For callers that have not read the name yet; the list loader has, to find its end, and passes it
// in.
CCalendarInfo ReadRecord(const IProfileStore& profile, const std::string& section, int n)
{
    return ReadRecord(profile, section, n, profile.GetProfileString(section, ValueName(n, "Name")));
}
} // namespace

// Replaces the whole object, flags and problem text included, so nothing of an earlier calendar
// survives.
void CCalendarInfo::Load(IProfileStore& profile, const std::string& section)
{
    *this = ReadRecord(profile, section, 1);
}

// Writes record 1 and no end marker, so it suits a section that holds a single calendar.
void CCalendarInfo::Save(IProfileStore& profile, const std::string& section) const
{
    WriteRecord(profile, section, 1, *this);
}

void CCalendarInfoList::Load(IProfileStore& profile, const std::string& section)
{
    // A gap ends the list: with 1-Name and 3-Name set but 2-Name empty, one record is loaded. The
    // existing records stay, so loading twice into the same object doubles them.
    for (int n = 1;; ++n) {
        const std::string name = profile.GetProfileString(section, ValueName(n, "Name"));
        if (name.empty())
            break;
        m_List.push_back(std::make_unique<CCalendarInfo>(ReadRecord(profile, section, n, name)));
    }
}

void CCalendarInfoList::Save(IProfileStore& profile, const std::string& section) const
{
    // Lives until the function returns and so spans the end marker as well as the records.
    const CProfileBatch batch(profile);
    int n = 1;
    for (const auto& info : m_List)
        WriteRecord(profile, section, n++, *info);
    // With two records in the list this blanks record 3, where the next Load stops even if a
    // longer list was stored before.
    WriteRecord(profile, section, n, CCalendarInfo());
}

void CCalendarInfoList::Add(const CCalendarInfo& info)
{
    m_List.push_back(std::make_unique<CCalendarInfo>(info));
}

// User and password of `info` play no part in the match. The list keeps ownership; the pointer
// holds until that record is removed, and adding others does not move it.
CCalendarInfo* CCalendarInfoList::Find(const CCalendarInfo& info)
{
    for (const auto& record : m_List)
        if (record->m_csName == info.m_csName)
            return record.get();
    return nullptr;
}

void CCalendarInfoList::Remove(const CCalendarInfo& info)
{
    // Copy the name first: `info` may be one of the records being removed.
    const std::string name = info.m_csName;
    m_List.remove_if([&name](const std::unique_ptr<CCalendarInfo>& record) { return record->m_csName == name; });
}

std::vector<std::string> CCalendarInfoList::FillListBox() const
{
    std::vector<std::string> names;
    names.reserve(m_List.size());
    for (const auto& record : m_List)
        names.push_back(record->m_csName);
    return names;
}

CCalendarInfo LoadMasterCalendar(IProfileStore& profile)
{
    CCalendarInfo master;
    master.Load(profile, kDestinationCalendarSection);
    // A chosen calendar is returned even when flagged unreadable; falling back to a source would
    // silently use a different one.
    if (!master.m_csName.empty())
        return master;
    CCalendarInfoList sources;
    sources.Load(profile, kSourceCalendarSection);
    // With no source, or with two or more, the choice stays open and the caller gets a record with
    // an empty name.
    if (sources.GetCount() == 1)
        return *sources.Records().front();
    return master;
}

bool SealProfileSecrets(IProfileStore& profile, std::string& problem)
{
    // One record with at least one change due. Collecting these first lets the key be obtained
    // before the profile is touched.
    struct Value {
        std::string csSection;
        int n;
        bool bSeal;
        std::string csName; // the name to write back, or empty
    };
    std::vector<Value> work;
    for (const char* section : {kSourceCalendarSection, kDestinationCalendarSection}) {
        for (int n = 1;; ++n) {
            const std::string name = profile.GetProfileString(section, ValueName(n, "Name"));
            if (name.empty())
                break;
            const std::string stored = profile.GetProfileString(section, ValueName(n, "Pass"));
            const bool bSeal = !stored.empty() && !IsProtectedPassword(stored);
            const bool bName = HasCredentials(name);
            if (bSeal || bName)
                work.push_back({section, n, bSeal, bName ? StoredCalendarName(name) : std::string()});
            // The destination section holds a single calendar, so its record 2 is not looked at.
            if (std::string(section) == kDestinationCalendarSection)
                break;
        }
    }
    bool bNeedKey = false;
    for (const Value& value : work)
        bNeedKey = bNeedKey || value.bSeal;
    // A profile that needs just its addresses tidied does not ask for a key at all.
    if (bNeedKey && !EnsurePasswordKey(problem))
        return false;
    for (const Value& value : work) {
        if (value.bSeal) {
            std::string sealed;
            if (!ProtectPassword(profile.GetProfileString(value.csSection, ValueName(value.n, "Pass")), sealed, problem))
                return false;
            profile.WriteProfileString(value.csSection, ValueName(value.n, "Pass"), sealed);
        }
        if (!value.csName.empty())
            profile.WriteProfileString(value.csSection, ValueName(value.n, "Name"), value.csName);
    }
    return true;
}
