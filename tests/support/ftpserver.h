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
    bool bTls = false;          // FTPS: AUTH TLS required before login, data only over TLS
    int iChangeAfterRetr = 0;   // this RETR (1: the first) is followed by a change of the file on the server
    std::string csWithout = ""; // commands the server does not know, e.g. "MDTM,SIZE"
    std::string csCertName = ""; // with TLS: the certificate is for this DNS name only, not for 127.0.0.1
};

// A real FTP server (pyftpdlib) on a free port of 127.0.0.1, serving a
// temporary folder with one user who may write (unless the options say
// otherwise). A failed login is answered at once, without pyftpdlib's usual
// delay. With TLS its certificate is made at start; nothing trusts it unless
// told. Stopped when the object goes.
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
    // "ftp://" or "ftps://" + HostPort() + "/" + remote.
    std::string Url(const std::string& remote) const
    {
        return std::string(m_bTls ? "ftps://" : "ftp://") + HostPort() + "/" + remote;
    }
    // With TLS: the certificate's key as "sha256//BASE64", and the certificate as a PEM file.
    const std::string& Pin() const { return m_Pin; }
    std::string CaFile() const { return (m_Certs.Path() / "cert.pem").string(); }
    const std::filesystem::path& Root() const { return m_Root.Path(); }
    const std::string& User() const { return m_User; }
    const std::string& Password() const { return m_Password; }
    void Stop();

private:
    CTempDir m_Root;
    CTempDir m_Certs;
    std::string m_Pin;
    bool m_bTls = false;
    std::string m_User;
    std::string m_Password;
    int m_iPort = 0;
    pid_t m_Pid = -1;
};
