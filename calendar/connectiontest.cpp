/*
 * Tries out a remote calendar by really reading it and reports the outcome as one German sentence.
 * The name, certificate value and key file are checked first, so bad input ends the test before
 * any read. The settings then go into an in-memory profile and the download into a temporary
 * folder, and a CCalendar reads with both. Its messages explain a failure or are appended to the
 * success line with the counts.
 */
#include "calendar/connectiontest.h"

#include <stdlib.h>

#include <filesystem>
#include <vector>

#include "calendar/calendar.h"
#include "calendar/calendarname.h"
#include "calendar/httpclient.h"
#include "calendar/sftpclient.h"
#include "settings/profilestore.h"
#include "settings/syncinfo.h"

namespace fs = std::filesystem;

namespace {
std::string Counted(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : " ") + line;
    return text;
}

// Removes the folder with whatever the read left in it.
class CTestFolder {
public:
    // mkdtemp replaces the X characters in place, which is why it gets the string's own buffer. If
    // anything fails, m_Path stays empty, and the caller tests for that.
    CTestFolder()
    {
        std::error_code ec;
        std::string pattern = (fs::temp_directory_path(ec) / "merilo-test-XXXXXX").string();
        if (!ec && ::mkdtemp(pattern.data()) != nullptr)
            m_Path = pattern;
    }
    ~CTestFolder()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!m_Path.empty())
            fs::remove_all(m_Path, ec);
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    CTestFolder(const CTestFolder&) = delete;
    CTestFolder& operator=(const CTestFolder&) = delete;
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};
} // namespace

SRemoteCalendarTestResult TestRemoteCalendar(const SRemoteCalendarTest& test)
{
    if (!IsRemoteCalendarName(test.csName))
        return {false, "Verbindung fehlgeschlagen: " +
                           (test.csName.empty() ? std::string("Kein Kalendername angegeben.")
                                                : "Der Kalender " + test.csName + " liegt auf keinem Server.")};
    if (!test.csTrust.empty())
        if (const std::string reason = CheckTrustValue(test.csTrust); !reason.empty())
            return {false, "Verbindung fehlgeschlagen: Das Zertifikat wird nicht angenommen: " + reason + "."};
    if (!test.csKeyFile.empty())
        if (const std::string reason = CheckKeyFile(test.csKeyFile); !reason.empty())
            return {false, "Verbindung fehlgeschlagen: Die Schlüsseldatei wird nicht angenommen: " + reason + "."};

    // The values a run would take from the profile, nothing stored.
    CMemoryProfile profile;
    profile.WriteProfileInt(CSyncInfo::kSection, kTransferDeadlineValue, test.iTransferDeadlineSeconds);
    profile.WriteProfileInt(CSyncInfo::kSection, kTransferStallValue, test.iTransferStallSeconds);
    profile.WriteProfileInt(CSyncInfo::kSection, kMaxCalendarSizeMBValue, test.iMaxCalendarSizeMB);
    CRemoteCalendarName parsed;
    ParseRemoteCalendarName(test.csName, parsed, test.bUnencryptedConfirmed);
    // The certificate and key file entries are filed under a key made from the host, so without a
    // parsed host there is no place to put them.
    if (!test.csTrust.empty() && !parsed.csHost.empty())
        profile.WriteProfileString(kTrustedCertificatesSection, TrustKey(parsed.csHost), test.csTrust);
    if (!test.csKeyFile.empty() && !parsed.csHost.empty())
        profile.WriteProfileString(kSshKeysSection, TrustKey(parsed.csHost), test.csKeyFile);

    // Declared before the calendar and so destroyed after it: the folder outlives the object that
    // works in it. The same order keeps the profile alive, to which the calendar holds a pointer.
    CTestFolder folder;
    if (folder.Path().empty())
        return {false, "Verbindung fehlgeschlagen: Für den Test konnte kein temporärer Ordner angelegt werden."};
    CCalendar calendar(profile);
    calendar.SetRemoteCopyFolder(folder.Path());
    const GSM_Error error =
        calendar.ReadFile(test.csName, test.csUser, test.csPassword, test.bUnencryptedConfirmed);
    // Fetched before the error is examined because both outcomes use the text.
    const std::string notes = Joined(calendar.TakeMessages());
    if (error != ERR_NONE)
        return {false, "Verbindung fehlgeschlagen: " +
                           (notes.empty() ? "Der Kalender " + CalendarDisplayName(test.csName) +
                                                " konnte nicht gelesen werden."
                                          : notes)};
    const std::size_t events = calendar.GetCalendarCount();
    const std::size_t todos = calendar.GetToDoCount();
    // Three events and one to-do give "Verbindung erfolgreich: 4 Einträge gelesen (3
    // Kalendereinträge, 1 Aufgabe)."
    std::string line = "Verbindung erfolgreich: " + Counted(events + todos, "Eintrag", "Einträge") + " gelesen (" +
                       Counted(events, "Kalendereintrag", "Kalendereinträge") + ", " +
                       Counted(todos, "Aufgabe", "Aufgaben") + ").";
    if (!notes.empty())
        line += " " + notes;
    return {true, line};
}
