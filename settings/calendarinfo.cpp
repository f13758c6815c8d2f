#include "settings/calendarinfo.h"

#include "settings/passwordprotect.h"
#include "settings/profilestore.h"

namespace {
std::string ValueName(int n, const char* field)
{
    return std::to_string(n) + "-" + field;
}

// Never the clear password: when it cannot be sealed the value stays empty
// (callers that save make sure of the key first with EnsurePasswordKey).
std::string StoredPassword(const CCalendarInfo& info)
{
    if (info.m_csPassword.empty())
        return info.m_bPasswordUnreadable ? info.m_csStoredPassword : std::string();
    std::string stored;
    std::string problem;
    ProtectPassword(info.m_csPassword, stored, problem);
    return stored;
}

void WriteRecord(IProfileStore& profile, const std::string& section, int n, const CCalendarInfo& info)
{
    profile.WriteProfileString(section, ValueName(n, "Name"), info.m_csName);
    profile.WriteProfileString(section, ValueName(n, "User"), info.m_csUser);
    profile.WriteProfileString(section, ValueName(n, "Pass"), StoredPassword(info));
}

CCalendarInfo ReadRecord(const IProfileStore& profile, const std::string& section, int n)
{
    CCalendarInfo info(profile.GetProfileString(section, ValueName(n, "Name")),
                       profile.GetProfileString(section, ValueName(n, "User")), std::string());
    const std::string stored = profile.GetProfileString(section, ValueName(n, "Pass"));
    std::string problem;
    if (!OpenPassword(stored, info.m_csPassword, problem)) {
        info.m_bPasswordUnreadable = true;
        info.m_csPasswordProblem = "Das Passwort des Kalenders " + info.m_csName + " kann nicht gelesen werden: " + problem;
        info.m_csStoredPassword = stored;
    }
    return info;
}
} // namespace

void CCalendarInfo::Load(IProfileStore& profile, const std::string& section)
{
    *this = ReadRecord(profile, section, 1);
}

void CCalendarInfo::Save(IProfileStore& profile, const std::string& section) const
{
    WriteRecord(profile, section, 1, *this);
}

void CCalendarInfoList::Load(IProfileStore& profile, const std::string& section)
{
    for (int n = 1; !profile.GetProfileString(section, ValueName(n, "Name")).empty(); ++n)
        m_List.push_back(std::make_unique<CCalendarInfo>(ReadRecord(profile, section, n)));
}

void CCalendarInfoList::Save(IProfileStore& profile, const std::string& section) const
{
    int n = 1;
    for (const auto& info : m_List)
        WriteRecord(profile, section, n++, *info);
    WriteRecord(profile, section, n, CCalendarInfo());
}

void CCalendarInfoList::Add(const CCalendarInfo& info)
{
    m_List.push_back(std::make_unique<CCalendarInfo>(info));
}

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
