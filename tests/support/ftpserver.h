#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/localserver.h"
#include "tests/support/tempdir.h"

// How the test server misbehaves, if at all.
struct FtpServerOptions {
    bool bReadOnly = false;     // the user may list and fetch, never store
    bool bNoRename = false;     // the user may store but not rename
    int iBytesPerSecond = 0;    // data connections throttled to this (0: not)
    bool bClaimLargerSize = false; // SIZE answers more bytes than RETR sends
};

// A real FTP server (pyftpdlib) on a free port of 127.0.0.1, serving a
// temporary folder with one user who may write (unless the options say
// otherwise). A failed login is answered at once, without pyftpdlib's usual
// delay. Stopped when the object goes.
class CFtpServer {
public:
    explicit CFtpServer(std::string user = "kalender", std::string password = "geheim-123",
                        FtpServerOptions options = {});
    explicit CFtpServer(FtpServerOptions options) : CFtpServer("kalender", "geheim-123", options) {}
    ~CFtpServer();
    CFtpServer(const CFtpServer&) = delete;
    CFtpServer& operator=(const CFtpServer&) = delete;

    int Port() const { return m_iPort; }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(m_iPort); }
    const std::filesystem::path& Root() const { return m_Root.Path(); }
    const std::string& User() const { return m_User; }
    const std::string& Password() const { return m_Password; }
    void Stop();

private:
    CTempDir m_Root;
    std::string m_User;
    std::string m_Password;
    int m_iPort = 0;
    pid_t m_Pid = -1;
};
