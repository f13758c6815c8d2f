#pragma once

#include <gammu.h>

#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "model/calendarentry.h"

class CGammuApi;
struct SPhoneAbilities;
struct SPhoneLocations;
class IProfileStore;
struct FtpRequest;
struct FtpVersion;
struct CCalendarAddress;

using CalendarEntryList = std::list<std::unique_ptr<CCalendarEntry>>;
using ToDoEntryList = std::list<std::unique_ptr<CToDoEntry>>;
using CalendarPosition = CalendarEntryList::iterator;
using ToDoPosition = ToDoEntryList::iterator;

// One calendar in memory: owned calendar and to-do records in insertion order,
// the file it is read from and written to, and its FTP coordinates.
class CCalendar {
public:
    explicit CCalendar(IProfileStore& profile, const std::string& fileName = std::string());
    ~CCalendar();
    CCalendar(const CCalendar&) = delete;
    CCalendar& operator=(const CCalendar&) = delete;

    void DeleteAll();
    // Moves the records of one kind to the end of `target`; with no target
    // they are dropped.
    void MoveKindTo(bool bToDo, CCalendar* target);
    std::string SetFileName(const std::string& name);
    const std::string& GetFileName() const { return m_FileName; }

    // Walking: a find leaves the cursor just after the record it returns.
    CCalendarEntry* GetFirstCalendarEntry();
    CCalendarEntry* GetNextCalendarEntry();
    CalendarPosition GetCalendarPosition() const { return m_CalendarCurrent; }
    CToDoEntry* GetFirstToDoEntry();
    CToDoEntry* GetNextToDoEntry();
    ToDoPosition GetToDoPosition() const { return m_ToDoCurrent; }

    CCalendarEntry* FindCalendarEntry(const CCalendarEntry& entry, bool bLocation);
    CToDoEntry* FindToDoEntry(const CToDoEntry& entry, bool bLocation);
    void AddCalendarEntry(const CCalendarEntry& entry);
    void AddToDoEntry(const CToDoEntry& entry);
    // Takes a freshly built record (phone reader).
    void AppendCalendarEntry(std::unique_ptr<CCalendarEntry> entry);
    void AppendToDoEntry(std::unique_ptr<CToDoEntry> entry);
    void SetTimeZone(CCalendarEntry& entry);
    // Puts `with` in the place of the first record that `match` takes;
    // false when none does.
    bool ReplaceCalendarEntry(const std::function<bool(const CCalendarEntry&)>& match, const CCalendarEntry& with);
    bool ReplaceToDoEntry(const std::function<bool(const CToDoEntry&)>& match, const CToDoEntry& with);

    std::size_t GetCalendarCount() const { return m_CalendarList.size(); }
    std::size_t GetToDoCount() const { return m_ToDoList.size(); }
    const CalendarEntryList& CalendarEntries() const { return m_CalendarList; }
    const ToDoEntryList& ToDoEntries() const { return m_ToDoList; }

    // Set operations; each loads the options from the profile.
    void CollectMissing(CCalendar& source, CCalendar& target);
    void CollectMissing(CCalendar& source, CCalendar& target, bool bCalendar, bool bToDo);
    void AppendFrom(CCalendar& source);
    void RemoveMatching(CCalendar& source);
    void CollectPast(CCalendar& target);
    // Removes each record that `present` holds too, equal under Compare in
    // both directions; a record of `present` stands for one record only.
    void RemovePaired(CCalendar& present);
    // Keeps only the records that `present` still holds.
    void KeepFoundIn(CCalendar& present);

    // iCalendar files (calendar/icalfile.cpp). `bUnencryptedConfirmed`: the
    // user confirmed that this unencrypted address of another machine may
    // be used.
    GSM_Error ReadFile(const std::string& name, const std::string& user, const std::string& password,
                       bool bUnencryptedConfirmed = false);
    // Reads a file that is expected to hold what `side` would write (its
    // snapshot): when it does, byte for byte, the side's entries are copied
    // instead of parsed again; otherwise it is read like any file. Local
    // files only; the calendar must be empty.
    GSM_Error ReadFileSameAs(const std::string& name, CCalendar& side);
    // The file's text as WriteFile writes it.
    std::string FileText() const;
    bool HasAllBlocks() const;
    // The components of an iCalendar text, added to this calendar.
    GSM_Error ReadText(const std::string& text);
    // With bBackup the file's present content is copied first; a copy that
    // cannot be made leaves the file untouched and fails the write.
    bool WriteFile(bool bBackup);
    // Copies the file as it is now to "%Y_%m_%d_%H_%M_%S_" + its name in its
    // folder; csCopy names the copy (empty when there was no file to copy).
    bool MakeBackupCopy(std::string& csCopy);
    int GetSkippedComponents() const { return m_iSkipped; }
    // A file of the phone's own entries (its snapshot): each entry's phone
    // location is written with it and read back, never into a user's file.
    void SetHoldsPhoneLocations(bool bHolds) { m_bPhoneLocations = bHolds; }
    bool HoldsPhoneLocations() const { return m_bPhoneLocations; }
    // A series the phone cannot hold is read as its occurrences of this many
    // days ahead, the one-offs the phone gets (SeriesHorizonDays); by default
    // 0: one record with the next occurrence, as every state file reads it.
    void SetOccurrenceDays(int days) { m_iOccurrenceDays = days; }
    // A user's calendar or its snapshot writes such a series as its block,
    // once; any other file (lists of entries in the state folder) holds each
    // one-off as the single entry it is.
    void SetSeriesAsBlocks(bool bBlocks) { m_bSeriesAsBlocks = bBlocks; }

    // Where the local copies of remote calendars go, instead of below the
    // working folder (a test read that must leave the run's copies alone).
    void SetRemoteCopyFolder(const std::string& folder) { m_RemoteCopyFolder = folder; }
    // A read that leaves no trace (a preview): a remote calendar is fetched
    // into memory, never into a local copy, and a missing file is not
    // created.
    void SetWritesNothing(bool bNothing) { m_bWritesNothing = bNothing; }

    // FTP and FTPS (calendar/ftptransfer.cpp).
    bool ParseFtpName(const std::string& name);
    void SetFtpAddress(const CCalendarAddress& address);
    bool FtpTransfer(bool bDownload);
    void SetFtpLogin(const std::string& user, const std::string& password)
    {
        m_FtpUser = user;
        m_FtpPassword = password;
    }
    const std::string& GetFtpHost() const { return m_FtpHost; }
    const std::string& GetFtpFile() const { return m_FtpFile; }
    // Downloads into a temporary file of its own beside the local copy.
    bool FtpDownload(std::string& tempPath);

    // An iCalendar file over HTTP(S) (calendar/httptransfer.cpp): downloaded
    // like FTP, written back only over the version that was read.
    bool WebDownload(const CCalendarAddress& name, const std::string& shown, std::string& tempPath);
    bool WebUpload();
    bool IsWebFile() const { return !m_WebUrl.empty(); }
    // A CalDAV collection (calendar/caldavtransfer.cpp): read whole, written
    // back per resource.
    bool CalDavDownload(const CCalendarAddress& name, const std::string& shown, std::string& tempPath);
    bool CalDavUpload(const std::string& text);
    // A file on an SSH server (calendar/sftptransfer.cpp): downloaded like
    // FTP, written back only over the version that was read.
    bool SftpDownload(const CCalendarAddress& name, const std::string& shown, std::string& tempPath);
    bool SftpUpload();

    // The phone (phone/phonetransfer.cpp).
    GSM_Error ReadFromPhone(GSM_StateMachine* s);
    // With abilities, a function the phone does not have is learnt into
    // them and the read goes on without it; times come in the driver's
    // basis. A phone that went silent ends the read at once.
    GSM_Error ReadFromPhone(GSM_StateMachine* s, CGammuApi& gammu, SPhoneAbilities* pAbilities = nullptr);
    // The phone after a command changed it at `touched`: the entries of
    // `before` elsewhere, and what the phone holds now at those locations.
    GSM_Error ReadTouched(const CCalendar& before, const SPhoneLocations& touched, GSM_StateMachine* s,
                          CGammuApi& gammu, const SPhoneAbilities& abilities);
    // What the last phone read could not read: the locations whose entry
    // failed, whether a failure could not be tied to a location, and whether
    // a status query failed (then nothing after it was read).
    struct SPhoneGaps {
        std::vector<int> calendar;
        std::vector<int> todo;
        bool bUnplaced = false;
        bool bStatusFailed = false;
        bool Any() const { return bUnplaced || bStatusFailed || !calendar.empty() || !todo.empty(); }
    };
    const SPhoneGaps& PhoneGaps() const { return m_PhoneGaps; }

    // The resources of a CalDAV collection that the server listed but did
    // not hand over (by their names on the server): neither read nor ever
    // written. Carried along by AppendFrom, emptied by DeleteAll; empty
    // for files.
    const std::vector<std::string>& UnreadParts() const { return m_UnreadParts; }

    // German lines about failures of the last file or FTP operations, for the
    // caller to put into the status text.
    std::vector<std::string> TakeMessages();
    void AddMessage(std::string line) { m_Messages.push_back(std::move(line)); }

    IProfileStore& Profile() { return *m_pProfile; }

    // Components other than VEVENT and VTODO (VTIMEZONE, ...) of the files read,
    // written back after the calendar's header.
    std::vector<std::string> m_OtherComponents;

    // A text read said VERSION:1.0: its kept blocks mean what vCalendar 1.0
    // says, so the file is written back saying so.
    bool m_bVCalendar10 = false;

private:
    // A remote calendar's local copy: `relative` below the remote copy folder.
    std::string RemoteCopyPath(const std::string& relative) const;
    GSM_Error ParseFileText(std::string& text, const std::string& csShown);
    // A download into a temporary file beside `local`, or into memory
    // (m_Downloaded) for a read that writes nothing.
    std::string Download(const std::function<std::string(int fd)>& fetch, const std::string& local,
                         std::string& tempPath);
    std::string FtpAddress() const;
    std::string FtpPrefix() const;
    std::string FtpCheck(FtpRequest& request) const;
    CCalendar* SnapshotIfChanged(CCalendar& source, const CCalendar* pChanged, std::unique_ptr<CCalendar>& snapshot);

    IProfileStore* m_pProfile;
    CalendarEntryList m_CalendarList;
    ToDoEntryList m_ToDoList;
    CalendarPosition m_CalendarNext;
    CalendarPosition m_CalendarCurrent;
    ToDoPosition m_ToDoNext;
    ToDoPosition m_ToDoCurrent;
    std::string m_FileName;
    std::string m_FtpHost;
    std::string m_FtpFile;
    std::string m_FtpUser;
    std::string m_FtpPassword;
    bool m_bFtps = false;
    // What the last download found, for the upload's check.
    std::shared_ptr<FtpVersion> m_pFtpVersion;
    std::vector<std::string> m_Messages;
    int m_iSkipped = 0;
    std::string m_WebUrl;
    std::string m_WebHost;
    std::string m_WebShown;
    bool m_bWebHttps = true;
    std::string m_WebEtag;
    std::string m_WebLastModified;
    std::shared_ptr<struct CalDavState> m_pCalDav;
    std::string m_CalDavUrl;
    std::shared_ptr<struct SftpState> m_pSftp;
    SPhoneGaps m_PhoneGaps;
    std::vector<std::string> m_UnreadParts;
    std::string m_RemoteCopyFolder;
    bool m_bPhoneLocations = false;
    int m_iOccurrenceDays = 0;
    bool m_bSeriesAsBlocks = false;
    bool m_bWritesNothing = false;
    std::string m_Downloaded;
};

// The name of a time-stamped copy: "%Y_%m_%d_%H_%M_%S_" put before the
// file's own name, in the file's folder.
std::string TimeStampedCopyName(const std::string& name, std::time_t now);
