/*
 * Loads an iCalendar file into the calendar's lists and writes the lists back as one file. Reading
 * fetches the file by FTP where the name asks for it, then lets ReadIcalText feed a sink that
 * turns components into records and stores the rest. A record keeps the text it came from; writing
 * copies that text while it is there and encodes from the fields otherwise. Time zones, properties
 * and unreadable components are carried in m_OtherComponents, which grows over several reads and
 * is put out ahead of the entries.
 */
#include "calendar/calendar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <unordered_set>

#include "calendar/atomicfile.h"
#include "calendar/icalmapping.h"
#include "view/progress.h"

namespace {

bool ReadWhole(const std::string& path, std::string& content)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool bOk = ::fstat(fd, &st) == 0;
    content.clear();
    // The size is just a hint for the buffer. The loop reads up to the real end, so a file that
    // grows meanwhile is still read in full.
    if (bOk && st.st_size > 0)
        content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    while (bOk) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt read before any data arrived; the call is then repeated. Zero
        // bytes mean the end of the file, a negative count an error.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            bOk = n == 0;
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bOk;
}

// "%Y_%m_%d_%H_%M_%S_" put before the file's own name, in the file's folder.
std::string BackupName(const std::string& name, std::time_t now)
{
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y_%m_%d_%H_%M_%S_", &local);
    // "cal/a.ics" becomes "cal/2024_05_01_10_00_00_a.ics". The stamp starts with the year, so
    // backups of one file sort by time.
    const std::size_t slash = name.find_last_of("/\\");
    if (slash == std::string::npos)
        return stamp + name;
    return name.substr(0, slash + 1) + stamp + name.substr(slash + 1);
}

bool IsComponent(const std::string& text)
{
    return text.size() >= 6 && (text.compare(0, 6, "BEGIN:") == 0 || text.compare(0, 6, "begin:") == 0);
}

// Hands the components of a file to the calendar: entries numbered from the
// clock, everything else kept for writing back.
class CCalendarSink : public IIcalSink {
public:
    // The sets start with what earlier reads left in the list, so the duplicate checks in OnOther
    // also work from one file to the next.
    CCalendarSink(CCalendar& calendar, std::vector<std::string>& others)
        : m_Calendar(calendar), m_Others(others), m_Counter(static_cast<std::int64_t>(std::time(nullptr)))
    {
        for (const std::string& text : m_Others) {
            m_Seen.insert(text);
            if (!IsComponent(text))
                m_PropertyNames.insert(PropertyName(text));
        }
    }

    void OnEvent(GSM_CalendarEntry& entry, std::string block) override
    {
        PumpMessages();
        entry.Location = NextLocation();
        auto record = std::make_unique<CCalendarEntry>(entry);
        // WriteFile puts this text back as it was read, apart from line ends, for as long as it is
        // not empty.
        record->SetSourceBlock(std::move(block));
        m_Calendar.SetTimeZone(*record);
        m_Calendar.AppendCalendarEntry(std::move(record));
    }

    void OnToDo(GSM_ToDoEntry& entry, std::string block) override
    {
        PumpMessages();
        entry.Location = NextLocation();
        auto record = std::make_unique<CToDoEntry>(entry);
        record->SetSourceBlock(std::move(block));
        m_Calendar.AppendToDoEntry(std::move(record));
    }

    // The same time zone or property from a second file is kept once.
    void OnOther(std::string text) override
    {
        // Among properties the first of a name wins, whatever its value: a second X-WR-CALNAME is
        // dropped. Components are compared by their whole text instead, so two different time
        // zones both stay.
        if (!IsComponent(text)) {
            const std::string name = PropertyName(text);
            if (m_PropertyNames.count(name))
                return;
            m_PropertyNames.insert(name);
        }
        if (m_Seen.insert(text).second)
            m_Others.push_back(std::move(text));
    }

    // Kept so that writing the file back loses nothing.
    void OnSkipped(std::string block) override { m_Others.push_back(std::move(block)); }

private:
    // Cuts the name off before parameters, value or line break and puts it in upper case, since
    // property names are compared without regard to case.
    static std::string PropertyName(const std::string& text)
    {
        std::string name = text.substr(0, text.find_first_of(":;\r\n"));
        for (char& c : name)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return name;
    }

    int NextLocation()
    {
        // The low 32 bits of the 64-bit count.
        return static_cast<int>(static_cast<std::uint32_t>(m_Counter++ & 0xffffffffU));
    }

    CCalendar& m_Calendar;
    std::vector<std::string>& m_Others;
    std::int64_t m_Counter;
    std::unordered_set<std::string> m_Seen;
    std::unordered_set<std::string> m_PropertyNames;
};

} // namespace

// Entries go into the lists while the text is being read, so ERR_FILENOTSUPPORTED can leave
// entries from the readable part in the calendar. Several calls add up: the lists,
// m_OtherComponents and m_iSkipped are not cleared here.
GSM_Error CCalendar::ReadFile(const std::string& name, const std::string& user, const std::string& password)
{
    if (ParseFtpName(name)) {
        m_FtpUser = user;
        m_FtpPassword = password;
        if (!FtpTransfer(true))
            return ERR_CANTOPENFILE;
    }

    struct stat st {};
    if (::stat(m_FileName.c_str(), &st) != 0) {
        // A name that does not exist yet is created as an empty file, and the result is still
        // ERR_CANTOPENFILE. O_EXCL leaves a file alone that has appeared since the stat call.
        if (errno == ENOENT && !m_FileName.empty()) {
            const int fd = ::open(m_FileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0)
                ::close(fd);
        }
        return ERR_CANTOPENFILE;
    }
    std::string text;
    if (S_ISDIR(st.st_mode) || !ReadWhole(m_FileName, text)) {
        AddMessage("Die Datei \"" + m_FileName + "\" konnte nicht gelesen werden.");
        return ERR_CANTOPENFILE;
    }

    CCalendarSink sink(*this, m_OtherComponents);
    const IcalReadResult result = ReadIcalText(text, sink);
    m_iSkipped += result.iSkipped;
    if (result.iSkipped == 1)
        AddMessage("1 Eintrag in \"" + m_FileName + "\" konnte nicht gelesen werden und wurde übersprungen.");
    else if (result.iSkipped > 1)
        AddMessage(std::to_string(result.iSkipped) + " Einträge in \"" + m_FileName +
                   "\" konnten nicht gelesen werden und wurden übersprungen.");
    if (!result.bCalendar) {
        AddMessage("Die Datei \"" + m_FileName + "\" ist keine iCalendar-Datei.");
        return ERR_FILENOTSUPPORTED;
    }
    if (!result.bComplete) {
        AddMessage("Die Datei \"" + m_FileName + "\" ist unvollständig oder beschädigt und wurde nicht ganz gelesen.");
        return ERR_FILENOTSUPPORTED;
    }
    return ERR_NONE;
}

// A failed backup is reported but does not stop the write. The upload comes last, after the local
// file has been replaced, and only when bBackup is false; if it fails, the result is false
// although the local file is already the new one.
bool CCalendar::WriteFile(bool bBackup)
{
    const std::time_t now = std::time(nullptr);
    std::string csError;
    if (bBackup) {
        struct stat st {};
        if (::stat(m_FileName.c_str(), &st) == 0) {
            const std::string csBackupPathName = BackupName(m_FileName, now);
            std::string content;
            if (!ReadWhole(m_FileName, content))
                AddMessage("Die Datei \"" + m_FileName + "\" konnte für die Sicherungskopie nicht gelesen werden.");
            else if (!WriteFileAtomically(csBackupPathName, content, csError))
                AddMessage(csError);
        }
    }

    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    // Calendar properties must come before the components.
    for (const std::string& other : m_OtherComponents)
        if (!IsComponent(other))
            text += NormalizeLineEnds(other);
    for (const std::string& other : m_OtherComponents)
        if (IsComponent(other))
            text += NormalizeLineEnds(other);

    // The UIDs in the kept texts of both lists are registered before the first entry is encoded.
    // Otherwise a generated UID could equal one that appears further down in the file.
    CIcalEncoder encoder;
    for (const auto& record : m_CalendarList)
        if (!record->GetSourceBlock().empty())
            encoder.AddUsedUidOf(record->GetSourceBlock());
    for (const auto& record : m_ToDoList)
        if (!record->GetSourceBlock().empty())
            encoder.AddUsedUidOf(record->GetSourceBlock());

    {
        auto entry = std::make_unique<GSM_CalendarEntry>();
        for (const auto& record : m_CalendarList) {
            PumpMessages();
            if (!record->GetSourceBlock().empty()) {
                text += NormalizeLineEnds(record->GetSourceBlock());
                continue;
            }
            record->GetEntry(*entry);
            text += encoder.EncodeEvent(*entry);
        }
    }
    {
        auto entry = std::make_unique<GSM_ToDoEntry>();
        for (const auto& record : m_ToDoList) {
            PumpMessages();
            if (!record->GetSourceBlock().empty()) {
                text += NormalizeLineEnds(record->GetSourceBlock());
                continue;
            }
            record->GetEntry(*entry);
            text += encoder.EncodeToDo(*entry);
        }
    }
    text += "\r\nEND:VCALENDAR\r\n";

    if (!WriteFileAtomically(m_FileName, text, csError)) {
        AddMessage(csError);
        return false;
    }
    if (!bBackup && !m_FtpHost.empty() && !FtpTransfer(false))
        return false;
    return true;
}
