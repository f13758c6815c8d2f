#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/tempdir.h"

struct HttpsServerOptions {
    bool bEtags = true;          // answer with an ETag (else only Last-Modified)
    bool bReadOnly = false;      // PUT is refused with 405
    int iChangeAfterGet = 0;     // this GET of a file (1: the first) is followed by a change of it on the server
    bool bPlainHttp = false;     // no TLS
    std::string csCertName;      // the certificate is for this DNS name only, not for 127.0.0.1
};

// A small HTTPS server (Python's http.server with ssl) on a free port of
// 127.0.0.1, serving a temporary folder: GET and PUT with Basic
// authentication, ETag or Last-Modified, and If-Match / If-Unmodified-Since
// answered with 412 when the file changed. Its certificate is made at start;
// nothing trusts it unless told. Stopped when the object goes.
class CHttpsServer {
public:
    explicit CHttpsServer(HttpsServerOptions options = {});
    ~CHttpsServer();
    CHttpsServer(const CHttpsServer&) = delete;
    CHttpsServer& operator=(const CHttpsServer&) = delete;

    std::string HostPort() const { return "127.0.0.1:" + std::to_string(m_iPort); }
    std::string Url(const std::string& path) const
    {
        return std::string(m_bPlain ? "http://" : "https://") + HostPort() + "/" + path;
    }
    const std::filesystem::path& Root() const { return m_Root.Path(); }
    std::string User() const { return "kalender"; }
    std::string Password() const { return "Web-geheim-789"; }
    // The certificate's key as "sha256//BASE64", and the certificate as a PEM file.
    const std::string& Pin() const { return m_Pin; }
    std::string CaFile() const { return (m_Certs.Path() / "cert.pem").string(); }
    void Stop();

private:
    CTempDir m_Root;
    CTempDir m_Certs;
    std::string m_Pin;
    bool m_bPlain = false;
    int m_iPort = 0;
    pid_t m_Pid = -1;
};

// Makes a self-signed certificate for 127.0.0.1 (cert.pem, key.pem) in
// `folder` and returns its key pin "sha256//BASE64"; with a name, for that
// DNS name only.
std::string MakeTestCertificate(const std::filesystem::path& folder, const std::string& name = "");

