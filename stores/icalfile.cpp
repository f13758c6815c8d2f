#include "model/calendar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <ctime>
#include <memory>
#include <unordered_set>

#include "base/atomicfile.h"
#include "base/calendarlimits.h"
#include "base/clock.h"
#include "base/progresssink.h"
#include "formats/icalmapping.h"
#include "stores/calendaraddress.h"

namespace {

enum class EOpenResult { Ok, Missing, Refused };

// Reads a regular file (or a link to one) whole. Anything else is refused
// without waiting on it (a FIFO or a device would block or never end), and so
// is a file over iMax bytes, before it is read.
EOpenResult ReadRegularFile(const std::string& path, const std::string& shown, std::int64_t iMax,
                            std::string& content, std::string& problem)
{
    content.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return EOpenResult::Missing;
        problem = "Die Datei \"" + shown + "\" konnte nicht gelesen werden.";
        return EOpenResult::Refused;
    }
    const auto tooLarge = [&] {
        return "Die Datei \"" + shown + "\" ist größer als " + std::to_string(iMax / (1024 * 1024)) +
               " MB und wird nicht gelesen (Einstellung " + kMaxCalendarSizeMBValue + ").";
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        problem = "Die Datei \"" + shown + "\" konnte nicht gelesen werden.";
        return EOpenResult::Refused;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        problem = "Der Kalender \"" + shown + "\" ist " +
                  (S_ISDIR(st.st_mode) ? "ein Ordner und keine Datei." : "keine gewöhnliche Datei und wird nicht gelesen.");
        return EOpenResult::Refused;
    }
    if (st.st_size > iMax) {
        ::close(fd);
        problem = tooLarge();
        return EOpenResult::Refused;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (st.st_size > 0)
        content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    bool bOk = true;
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            bOk = n == 0;
            break;
        }
        // A file that grows while it is read stays within the limit too.
        if (static_cast<std::int64_t>(content.size()) + n > iMax) {
            ::close(fd);
            content.clear();
            content.shrink_to_fit();
            problem = tooLarge();
            return EOpenResult::Refused;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!bOk) {
        content.clear();
        problem = "Die Datei \"" + shown + "\" konnte nicht gelesen werden.";
        return EOpenResult::Refused;
    }
    return EOpenResult::Ok;
}


constexpr std::string_view kLocationProperty = "X-MERILO-LOCATION:";

// The location line of a phone file's block, taken out of it; 0 when there is none.
int TakePhoneLocation(std::string& block)
{
    const std::size_t at = block.find(kLocationProperty);
    if (at == std::string::npos || (at > 0 && block[at - 1] != '\n'))
        return 0;
    std::size_t end = block.find('\n', at);
    end = end == std::string::npos ? block.size() : end + 1;
    const int location = std::atoi(block.c_str() + at + kLocationProperty.size());
    block.erase(at, end - at);
    return location;
}

// The block with its phone location as the last line before its END.
std::string WithPhoneLocation(std::string block, int location)
{
    if (location <= 0)
        return block;
    std::size_t end = block.rfind("END:");
    if (end == std::string::npos)
        return block;
    block.insert(end, std::string(kLocationProperty) + std::to_string(location) + "\r\n");
    return block;
}

bool IsComponent(const std::string& text)
{
    return text.size() >= 6 && (text.compare(0, 6, "BEGIN:") == 0 || text.compare(0, 6, "begin:") == 0);
}

// Hands the components of a file to the calendar: entries numbered from the
// clock, everything else kept for writing back.
class CCalendarSink : public IIcalSink {
public:
    CCalendarSink(CCalendar& calendar, std::vector<std::string>& others, int occurrenceDays)
        : m_Calendar(calendar), m_Others(others), m_iOccurrenceDays(occurrenceDays), m_Counter(static_cast<std::int64_t>(Clock::Now()))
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
        entry.Location = LocationOf(block);
        auto record = std::make_unique<CCalendarEntry>(entry);
        record->SetSourceBlock(std::move(block));
        m_Calendar.SetTimeZone(*record);
        m_Calendar.AppendCalendarEntry(std::move(record));
    }

    // Each occurrence is a record of its own that shares the series' block.
    void OnOccurrence(GSM_CalendarEntry& entry, const std::string& block, bool bFirst) override
    {
        if (bFirst) {
            OnEvent(entry, block);
            m_pSeries = nullptr;
            if (m_iOccurrenceDays > 0) {
                m_pSeries = m_Calendar.CalendarEntries().back().get();
                m_pSeries->MakeOccurrenceOf(*m_pSeries);
            }
            return;
        }
        if (m_pSeries == nullptr)
            return;
        PumpMessages();
        std::string copy = block;
        entry.Location = LocationOf(copy);
        auto record = std::make_unique<CCalendarEntry>(entry);
        record->MakeOccurrenceOf(*m_pSeries);
        m_Calendar.SetTimeZone(*record);
        m_Calendar.AppendCalendarEntry(std::move(record));
    }

    void OnToDo(GSM_ToDoEntry& entry, std::string block) override
    {
        PumpMessages();
        entry.Location = LocationOf(block);
        auto record = std::make_unique<CToDoEntry>(entry);
        record->SetSourceBlock(std::move(block));
        m_Calendar.AppendToDoEntry(std::move(record));
    }

    // A phone file's entry is at its phone location; the line is Merilo's
    // own and does not stay in the block. Without the line the place is
    // unknown: a made-up number could name another entry's location.
    int LocationOf(std::string& block)
    {
        if (m_Calendar.HoldsPhoneLocations()) {
            const int location = TakePhoneLocation(block);
            return location > 0 ? location : -1;
        }
        return NextLocation();
    }

    // The same time zone or property from a second file is kept once.
    void OnOther(std::string text) override
    {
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
    const int m_iOccurrenceDays;
    CCalendarEntry* m_pSeries = nullptr;
    std::int64_t m_Counter;
    std::unordered_set<std::string> m_Seen;
    std::unordered_set<std::string> m_PropertyNames;
};

} // namespace

std::string TimeStampedCopyName(const std::string& name, std::time_t now)
{
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y_%m_%d_%H_%M_%S_", &local);
    const std::size_t slash = name.find_last_of("/\\");
    if (slash == std::string::npos)
        return stamp + name;
    return name.substr(0, slash + 1) + stamp + name.substr(slash + 1);
}

GSM_Error CCalendar::ReadFile(const std::string& name, const std::string& user, const std::string& password,
                              bool bUnencryptedConfirmed)
{
    // A calendar object read again forgets which web file it came from.
    m_WebUrl.clear();
    m_pCalDav.reset();
    m_pSftp.reset();
    // What is read, and how it is named in lines.
    std::string csPath = name;
    std::string csShown = name;
    std::string csDownload;
    if (IsRemoteCalendarName(name)) {
        CCalendarAddress parsed;
        if (std::string problem = ParseCalendarAddress(name, parsed, bUnencryptedConfirmed); !problem.empty()) {
            // Never another calendar's file in its place.
            AddMessage("Der Kalender " + CalendarDisplayName(name) + " kann nicht gelesen werden: " + problem + ".");
            return ERR_CANTOPENFILE;
        }
        m_FtpUser = user;
        m_FtpPassword = password;
        csShown = CalendarDisplayName(name);
        if (std::string notice = UnencryptedFtpNotice(name, bUnencryptedConfirmed); !notice.empty())
            AddMessage(std::move(notice));
        if (IsCalDavKind(parsed.eKind)) {
            if (!CalDavDownload(parsed, csShown, csDownload))
                return ERR_CANTOPENFILE;
        } else if (parsed.eKind == ECalendarKind::Sftp) {
            if (!SftpDownload(parsed, csShown, csDownload))
                return ERR_CANTOPENFILE;
        } else if (IsWebFileKind(parsed.eKind)) {
            if (!WebDownload(parsed, csShown, csDownload))
                return ERR_CANTOPENFILE;
        } else {
            SetFtpAddress(parsed);
            if (!FtpDownload(csDownload))
                return ERR_CANTOPENFILE;
        }
        csPath = csDownload;
    } else {
        m_FileName = name;
    }

    // The download becomes the local copy (which a backup copies and an
    // upload sends) only once it has been read.
    const auto Finish = [&](GSM_Error error) {
        if (csDownload.empty())
            return error;
        if (error == ERR_NONE && ::rename(csDownload.c_str(), m_FileName.c_str()) == 0)
            return error;
        if (error == ERR_NONE) {
            AddMessage("Die lokale Kopie \"" + m_FileName + "\" von " + csShown + " konnte nicht ersetzt werden.");
            error = ERR_CANTOPENFILE;
        }
        ::unlink(csDownload.c_str());
        return error;
    };

    std::string text;
    std::string problem;
    EOpenResult opened = EOpenResult::Ok;
    if (m_bWritesNothing && !csDownload.empty()) {
        // Fetched into memory: there is no file to read or to rename.
        text = std::move(m_Downloaded);
        m_Downloaded.clear();
        csDownload.clear();
    } else {
        opened = ReadRegularFile(csPath, csShown, MaxCalendarBytes(Profile()), text, problem);
    }
    switch (opened) {
    case EOpenResult::Missing:
        if (csDownload.empty() && !m_FileName.empty() && !m_bWritesNothing) {
            const int fd = ::open(m_FileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0)
                ::close(fd);
        }
        return Finish(ERR_CANTOPENFILE);
    case EOpenResult::Refused:
        AddMessage(problem);
        return Finish(ERR_CANTOPENFILE);
    case EOpenResult::Ok:
        break;
    }

    return Finish(ParseFileText(text, csShown));
}

GSM_Error CCalendar::ParseFileText(std::string& text, const std::string& csShown)
{
    CCalendarSink sink(*this, m_OtherComponents, m_iOccurrenceDays);
    const IcalReadResult result = ReadIcalText(text, sink, Clock::Now(), m_iOccurrenceDays);
    m_bVCalendar10 = m_bVCalendar10 || result.bVCalendar10;
    text.clear();
    text.shrink_to_fit();
    m_iSkipped += result.iSkipped;
    if (result.iSkipped == 1)
        AddMessage("1 Eintrag in \"" + csShown + "\" konnte nicht gelesen werden und wurde übersprungen.");
    else if (result.iSkipped > 1)
        AddMessage(std::to_string(result.iSkipped) + " Einträge in \"" + csShown +
                   "\" konnten nicht gelesen werden und wurden übersprungen.");
    if (!result.bCalendar) {
        AddMessage("Die Datei \"" + csShown + "\" ist keine iCalendar-Datei.");
        return ERR_FILENOTSUPPORTED;
    }
    if (!result.bComplete) {
        AddMessage("Die Datei \"" + csShown + "\" ist unvollständig oder beschädigt und wurde nicht ganz gelesen.");
        return ERR_FILENOTSUPPORTED;
    }
    return ERR_NONE;
}

GSM_Error CCalendar::ReadFileSameAs(const std::string& name, CCalendar& side)
{
    m_WebUrl.clear();
    m_pCalDav.reset();
    m_pSftp.reset();
    m_FileName = name;
    std::string text;
    std::string problem;
    switch (ReadRegularFile(name, name, MaxCalendarBytes(Profile()), text, problem)) {
    case EOpenResult::Missing:
        return ERR_CANTOPENFILE;
    case EOpenResult::Refused:
        AddMessage(problem);
        return ERR_CANTOPENFILE;
    case EOpenResult::Ok:
        break;
    }
    // Byte for byte what the side would write: reading it would give the
    // side's own entries, which are at hand. Files with phone locations are
    // always parsed; so are sides with entries that get their text only when
    // written.
    if (m_CalendarList.empty() && m_ToDoList.empty() && !m_bPhoneLocations && !side.m_bPhoneLocations &&
        side.HasAllBlocks() && text == side.FileText()) {
        for (const auto& record : side.m_CalendarList)
            AddCalendarEntry(*record);
        for (const auto& record : side.m_ToDoList)
            AddToDoEntry(*record);
        m_OtherComponents = side.m_OtherComponents;
        return ERR_NONE;
    }
    return ParseFileText(text, name);
}

GSM_Error CCalendar::ReadText(const std::string& text)
{
    CCalendarSink sink(*this, m_OtherComponents, m_iOccurrenceDays);
    const IcalReadResult result = ReadIcalText(text, sink, Clock::Now(), m_iOccurrenceDays);
    m_bVCalendar10 = m_bVCalendar10 || result.bVCalendar10;
    m_iSkipped += result.iSkipped;
    return result.bCalendar && result.bComplete ? ERR_NONE : ERR_FILENOTSUPPORTED;
}

bool CCalendar::MakeBackupCopy(std::string& csCopy)
{
    csCopy.clear();
    std::string content;
    std::string problem;
    std::string csError;
    switch (ReadRegularFile(m_FileName, m_FileName, INT64_MAX, content, problem)) {
    case EOpenResult::Missing:
        return true;
    case EOpenResult::Refused:
        AddMessage(problem);
        AddMessage("Die Datei \"" + m_FileName + "\" konnte für die Sicherungskopie nicht gelesen werden.");
        return false;
    case EOpenResult::Ok:
        break;
    }
    const std::string name = TimeStampedCopyName(m_FileName, Clock::Now());
    if (!WriteFileAtomically(name, content, csError)) {
        AddMessage(csError);
        return false;
    }
    csCopy = name;
    return true;
}

bool CCalendar::HasAllBlocks() const
{
    for (const auto& record : m_CalendarList)
        if (record->GetSourceBlock().empty())
            return false;
    for (const auto& record : m_ToDoList)
        if (record->GetSourceBlock().empty())
            return false;
    return true;
}

std::string CCalendar::FileText() const
{
    std::string text = m_bVCalendar10 ? "BEGIN:VCALENDAR\r\nVERSION:1.0\r\n" : "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    // Calendar properties must come before the components.
    for (const std::string& other : m_OtherComponents)
        if (!IsComponent(other))
            text += NormalizeLineEnds(other);
    for (const std::string& other : m_OtherComponents)
        if (IsComponent(other))
            text += NormalizeLineEnds(other);

    CIcalEncoder encoder;
    // The UIDs in use matter only to an entry that gets a new one.
    bool bEncodes = false;
    for (const auto& record : m_CalendarList)
        bEncodes = bEncodes || record->GetSourceBlock().empty();
    for (const auto& record : m_ToDoList)
        bEncodes = bEncodes || record->GetSourceBlock().empty();
    for (const auto& record : m_CalendarList)
        if (bEncodes && !record->GetSourceBlock().empty())
            encoder.AddUsedUidOf(record->GetSourceBlock());
    for (const auto& record : m_ToDoList)
        if (bEncodes && !record->GetSourceBlock().empty())
            encoder.AddUsedUidOf(record->GetSourceBlock());

    {
        auto entry = std::make_unique<GSM_CalendarEntry>();
        // A series' one-offs share its block, written once; the phone's own
        // file holds them as the single entries the phone has.
        std::unordered_set<const std::string*> seriesWritten;
        for (const auto& record : m_CalendarList) {
            PumpMessages();
            const int location = m_bPhoneLocations ? record->GetLocation() : 0;
            const bool bOccurrence = record->IsSeriesOccurrence() && !record->GetSourceBlock().empty();
            const bool bAsBlock = bOccurrence && m_bSeriesAsBlocks && !m_bPhoneLocations;
            if (bAsBlock && !seriesWritten.insert(&record->GetSourceBlock()).second)
                continue;
            if (!record->GetSourceBlock().empty() && (!bOccurrence || bAsBlock)) {
                text += WithPhoneLocation(NormalizeLineEnds(record->GetSourceBlock()), location);
                continue;
            }
            record->GetEntry(*entry);
            text += WithPhoneLocation(encoder.EncodeEvent(*entry), location);
        }
    }
    {
        auto entry = std::make_unique<GSM_ToDoEntry>();
        for (const auto& record : m_ToDoList) {
            PumpMessages();
            const int location = m_bPhoneLocations ? record->GetLocation() : 0;
            if (!record->GetSourceBlock().empty()) {
                text += WithPhoneLocation(NormalizeLineEnds(record->GetSourceBlock()), location);
                continue;
            }
            record->GetEntry(*entry);
            text += WithPhoneLocation(encoder.EncodeToDo(*entry), location);
        }
    }
    text += "\r\nEND:VCALENDAR\r\n";
    return text;
}

bool CCalendar::WriteFile(bool bBackup)
{
    std::string csError;
    std::string csCopy;
    // A file rewritten without the copy it was promised could not be taken back.
    if (bBackup && !MakeBackupCopy(csCopy))
        return false;

    const std::string text = FileText();
    if (!WriteFileAtomically(m_FileName, text, csError)) {
        AddMessage(csError);
        return false;
    }
    if (!bBackup && !m_FtpHost.empty() && !FtpTransfer(false))
        return false;
    if (!bBackup && IsWebFile() && !WebUpload())
        return false;
    if (!bBackup && m_pCalDav && !CalDavUpload(text))
        return false;
    if (!bBackup && m_pSftp && !SftpUpload())
        return false;
    return true;
}
