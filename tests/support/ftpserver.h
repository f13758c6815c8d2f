#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/tempdir.h"

// A real FTP server (pyftpdlib) on a free port of 127.0.0.1, serving a
// temporary folder with one user who may write. Stopped when the object goes.
class CFtpServer {
public:
    CFtpServer(std::string user = "kalender", std::string password = "geheim-123");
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

// A port on 127.0.0.1 that nothing listens on at the moment.
int FreeLocalPort();
