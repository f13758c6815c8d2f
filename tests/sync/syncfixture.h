#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "settings/calendarinfo.h"
#include "tests/support/dummyphone.h"
#include "tests/support/viewfixture.h"

// Entries in these tests are named by their text: "Alt ..." lies in 2001,
// everything else in 2099; "ToDo ..." is a to-do entry.
using Texts = std::multiset<std::string>;

// A view connected to a fresh dummy phone, a working folder with a local
// calendar "kalender.ics" that is source and master, and no pause.
class SyncTest : public MeriloViewTest {
public:
    SyncTest();

    void Connect();
    void SetOption(const std::string& name, int value);
    void UseCalendars(const std::vector<std::string>& sources, const std::string& master);

    // The phone.
    void AddToPhone(const std::string& text);
    void DeleteFromPhoneByText(const std::string& text);
    Texts PhoneTexts();

    // iCalendar files.
    static std::string EventBlock(const std::string& text);
    static void WriteCalendarFile(const std::filesystem::path& path, const std::vector<std::string>& texts);
    static void AddToFile(const std::filesystem::path& path, const std::string& text);
    static void RemoveFromFile(const std::filesystem::path& path, const std::string& text);
    Texts FileTexts(const std::filesystem::path& path);
    // A file outside the working folder, such as a test server's, read
    // through a copy so that reading leaves nothing beside it.
    Texts CopiedFileTexts(const std::filesystem::path& path);

    // A server calendar as the only source and the master at once, its
    // password sealed.
    void UseServerCalendar(const CCalendarInfo& info);
    // The secret nowhere in the status, the log or any file under the working
    // folder and the home.
    void ExpectSecretNowhere(const std::string& secret);
    // A run that stops before any change: it fails, names `reason`, says
    // that nothing was changed and leaves the phone and the working folder
    // as they were.
    void ExpectRunStopsChangingNothing(const std::string& reason);
    // A run facing a server file changed since it was read: it leaves the
    // file as the other writer made it (`changed`) and says so; the next run
    // brings phone and server to `together`, and the one after changes
    // nothing on either side.
    void ExpectLostUpdateSettles(const std::filesystem::path& serverFile, const Texts& changed, const Texts& together);

    bool Run();

    // Every file of the working folder and the phone with its content; the
    // log and the master's time-stamped copies left out.
    std::map<std::string, std::string> State() const;
    static bool IsTimeStampedCopy(const std::string& name);
    // True when each of the four result lists of the last run was empty.
    bool ResultListsEmpty() const;
    int CountLines(const std::string& line) const;

    std::filesystem::path Work(const std::string& name) const { return m_Env.WorkDir() / name; }

    CDummyPhone m_Phone;
};
