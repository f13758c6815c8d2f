#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

class IProfileStore;

// One calendar: a local path or an "ftp://" address, with user name and password.
class CCalendarInfo {
public:
    CCalendarInfo() = default;
    CCalendarInfo(std::string name, std::string user, std::string password)
        : m_csName(std::move(name)), m_csUser(std::move(user)), m_csPassword(std::move(password))
    {
    }
    CCalendarInfo(const CCalendarInfo&) = default;
    CCalendarInfo& operator=(const CCalendarInfo&) = default;
    virtual ~CCalendarInfo() = default;

    // Values 1-Name, 1-User, 1-Pass (and 1-Unencrypted) of the section.
    void Load(IProfileStore& profile, const std::string& section);
    void Save(IProfileStore& profile, const std::string& section) const;

    std::string m_csName;
    std::string m_csUser;
    std::string m_csPassword;
    // The user confirmed that this unencrypted address of another machine
    // may be used (value n-Unencrypted = 1); without it such an address is
    // not read.
    bool m_bUnencryptedConfirmed = false;
    // Set when the calendar must not be read: its stored password is
    // protected but could not be opened (wrong or missing key, damaged text),
    // or its stored name is refused (a user or password inside the address,
    // no file path).
    bool m_bPasswordUnreadable = false;
    // The German line that says why, naming the calendar (never the password).
    std::string m_csPasswordProblem;
    // Set when the profile holds this password in clear (an older profile).
    bool m_bPasswordInClear = false;
    // The sealed value as loaded while it could not be opened; Save writes it
    // back unchanged so that a key put right later still opens it.
    std::string m_csStoredPassword;
};

// The ordered list of calendars of a profile section ("SourceCalendar").
class CCalendarInfoList {
public:
    CCalendarInfoList() = default;
    CCalendarInfoList(const CCalendarInfoList&) = delete;
    CCalendarInfoList& operator=(const CCalendarInfoList&) = delete;

    // Appends the records n-Name/n-User/n-Pass, n = 1, 2, ... up to the first empty name.
    void Load(IProfileStore& profile, const std::string& section);
    // Writes every record and the end marker.
    void Save(IProfileStore& profile, const std::string& section) const;
    void Add(const CCalendarInfo& info);
    // First record of that name (exact, case-sensitive), or nullptr.
    CCalendarInfo* Find(const CCalendarInfo& info);
    // Removes every record of that name.
    void Remove(const CCalendarInfo& info);
    // The names in list order, for a list box.
    std::vector<std::string> FillListBox() const;

    const std::list<std::unique_ptr<CCalendarInfo>>& Records() const { return m_List; }
    std::size_t GetCount() const { return m_List.size(); }

private:
    std::list<std::unique_ptr<CCalendarInfo>> m_List;
};

inline constexpr const char* kSourceCalendarSection = "SourceCalendar";
inline constexpr const char* kDestinationCalendarSection = "DestinationCalendar";

// The master calendar a run uses: the one chosen, or, with none chosen and
// exactly one source, that source (a single calendar needs no choice).
CCalendarInfo LoadMasterCalendar(IProfileStore& profile);

// Seals every password the two calendar sections hold in clear and takes out
// any user or password typed into a stored address. Meant for commands that
// may write the profile. True when nothing needed it or all went well; false
// with a German line when the key cannot be had (the profile is then left
// as it was).
bool SealProfileSecrets(IProfileStore& profile, std::string& problem);
