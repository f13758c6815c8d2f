#pragma once

#include <sys/types.h>

#include <set>
#include <string>

#include "tests/support/tempdir.h"

// A Radicale CalDAV server on a free port of 127.0.0.1 with its own
// configuration, storage and one user, over TLS with a certificate made at
// start (or plain HTTP). Stopped when the object goes.
class CRadicaleServer {
public:
    explicit CRadicaleServer(bool bTls = true);
    ~CRadicaleServer();
    CRadicaleServer(const CRadicaleServer&) = delete;
    CRadicaleServer& operator=(const CRadicaleServer&) = delete;

    std::string HostPort() const { return "127.0.0.1:" + std::to_string(m_iPort); }
    std::string User() const { return "anna"; }
    std::string Password() const { return "CalDav-geheim-456"; }
    const std::string& Pin() const { return m_Pin; }
    // The Merilo name of a calendar of the user ("caldav+https://.../anna/NAME/").
    std::string Name(const std::string& calendar) const;
    // The plain URL of a calendar or of one resource in it.
    std::string Url(const std::string& calendar, const std::string& resource = "") const;

    // Made through the server's own protocol (MKCALENDAR, PUT, DELETE).
    void MakeCalendar(const std::string& calendar);
    // Puts one VEVENT with this UID and summary as resource UID.ics.
    void PutEvent(const std::string& calendar, const std::string& uid, const std::string& summary);
    // The summaries of every resource in the calendar, read from Radicale's storage.
    std::multiset<std::string> Summaries(const std::string& calendar) const;
    std::filesystem::path Storage() const { return m_Folder.Path() / "collections"; }
    void Stop();

private:
    CTempDir m_Folder;
    std::string m_Pin;
    bool m_bTls = true;
    int m_iPort = 0;
    pid_t m_Pid = -1;
};
