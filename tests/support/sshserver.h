#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "tests/support/localserver.h"
#include "tests/support/tempdir.h"

struct SshServerOptions {
    // This SFTP session (1: the first) starts with every "NAME.next" in the
    // served folder moved over "NAME": somebody else's change between two
    // steps of a run.
    int iChangeAtSession = 0;
    // The SFTP server process of every session stays silent, or dies at
    // once; either way the SSH connection stays open.
    enum class ESftpFault { None, Silent, Dies } eSftpFault = ESftpFault::None;
};

// OpenSSH's sshd on a free port of 127.0.0.1 with its own configuration and
// host key, made at start, serving SFTP. Only public-key logins: the one user
// is the one the tests run as, and its key (made at start, protected by
// Passphrase()) is the only one authorized. Nothing trusts the host key
// unless told. Stopped when the object goes.
class CSshServer {
public:
    explicit CSshServer(SshServerOptions options = {});
    ~CSshServer();
    CSshServer(const CSshServer&) = delete;
    CSshServer& operator=(const CSshServer&) = delete;

    std::string HostPort() const { return "127.0.0.1:" + std::to_string(m_iPort); }
    // A folder for the tests' files; an absolute path on the server too.
    const std::filesystem::path& Root() const { return m_Root.Path(); }
    // The Merilo name of a file in Root(), and the same through "~", where a
    // session of this server starts.
    std::string Url(const std::string& name) const { return "sftp://" + HostPort() + Root().string() + "/" + name; }
    std::string HomeUrl(const std::string& name) const { return "sftp://" + HostPort() + "/~/" + name; }
    const std::string& User() const { return m_User; }
    std::string Passphrase() const { return "Ssh-geheim-456"; }
    std::filesystem::path UserKey() const { return m_Config.Path() / "user_key"; }
    // The host key as a known_hosts line, and its fingerprint "SHA256:...".
    const std::string& KnownHostsLine() const { return m_KnownHostsLine; }
    const std::string& Fingerprint() const { return m_Fingerprint; }
    void Stop();

private:
    CTempDir m_Root;
    CTempDir m_Config;
    std::string m_User;
    std::string m_KnownHostsLine;
    std::string m_Fingerprint;
    int m_iPort = 0;
    pid_t m_Pid = -1;
};

// Makes a key pair at `path` (and path.pub) with ssh-keygen; an empty
// passphrase leaves the key unprotected.
void MakeSshKey(const std::filesystem::path& path, const std::string& passphrase, const std::string& type = "ed25519");
// The fingerprint "SHA256:..." of a public key file.
std::string SshKeyFingerprint(const std::filesystem::path& publicKey);
