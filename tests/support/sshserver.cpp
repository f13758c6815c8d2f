/*
 * Builds a private sshd for tests out of fresh keys, a generated configuration and a choice of
 * SFTP command. In the constructor the key pairs come first, because the authorized keys and the
 * fingerprint are taken from them; the subsystem is settled next, since the configuration names
 * it; the known_hosts line comes last, as it needs the final port. The key helpers work through
 * shell commands, which is why paths and passphrases pass through Quoted.
 */
#include "tests/support/sshserver.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace {
std::string Output(const std::string& command)
{
    // pclose runs as the deleter and its status is dropped, so a caller has to judge success by
    // the text.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        throw std::runtime_error("could not run " + command);
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr)
        text += buffer;
    return text;
}

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    // Within single quotes the shell takes everything literally except the quote itself, which has
    // to close, add an escaped quote and open again: it's becomes 'it'\''s'.
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string FirstLine(std::string text)
{
    return text.substr(0, text.find('\n'));
}
} // namespace

void MakeSshKey(const fs::path& path, const std::string& passphrase, const std::string& type)
{
    // One round of the passphrase's key derivation: the same format, but each
    // connection of a test opens the key in milliseconds.
    // RSA as small as ssh-keygen makes it, for speed.
    const std::string bits = type == "rsa" ? " -b 1024" : "";
    // With no input to read, ssh-keygen cannot get a yes for overwriting, so an existing key at
    // the path ends in the exception below.
    const std::string command = "ssh-keygen -q -t " + type + bits + " -a 1 -C merilo-test -N " + Quoted(passphrase) +
                                " -f " + Quoted(path.string()) + " </dev/null >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("ssh-keygen could not make a key");
}

std::string SshKeyFingerprint(const fs::path& publicKey)
{
    // "256 SHA256:... comment (ED25519)"
    const std::string line = Output("ssh-keygen -l -f " + Quoted(publicKey.string()) + " 2>/dev/null");
    const auto start = line.find("SHA256:");
    if (start == std::string::npos)
        throw std::runtime_error("ssh-keygen could not read " + publicKey.string());
    // In "256 SHA256:abc comment" start is 4 and the next blank is at 14, which leaves the 10
    // characters "SHA256:abc".
    return line.substr(start, line.find(' ', start) - start);
}

CSshServer::CSshServer(SshServerOptions options)
{
    const passwd* user = getpwuid(geteuid());
    if (user == nullptr)
        throw std::runtime_error("the tests' user has no name");
    m_User = user->pw_name;
    // sshd started by root separates privileges into this folder.
    if (geteuid() == 0 && !fs::is_directory("/run/sshd")) {
        fs::create_directories("/run/sshd");
        // Set explicitly because the umask affects the mode at creation, and sshd refuses this
        // folder when group or others can write to it.
        chmod("/run/sshd", 0755);
    }
    const fs::path config = m_Config.Path();
    MakeSshKey(config / "host_key", "");
    MakeSshKey(UserKey(), Passphrase());
    fs::copy_file(config / "user_key.pub", config / "authorized_keys");
    m_Fingerprint = SshKeyFingerprint(config / "host_key.pub");

    // The served folder is where an SFTP session starts, the "~" of an address.
    std::string subsystem = "internal-sftp -d " + Root().string();
    // Each session starts a new shell, so the count is kept in a file; a missing file counts as 0,
    // which makes the first session 1. The -e test skips the bare pattern when nothing matches.
    if (options.iChangeAtSession > 0) {
        // internal-sftp has no hook; the stand-alone server behind a counter has.
        WriteWholeFile(config / "sftp.sh",
                       "n=$(( $(cat " + Quoted((config / "sessions").string()) + " 2>/dev/null || echo 0) + 1 ))\n"
                       "echo $n > " + Quoted((config / "sessions").string()) + "\n"
                       "if [ $n -eq " + std::to_string(options.iChangeAtSession) + " ]; then\n"
                       "  for f in " + Quoted(Root().string()) + "/*.next; do\n"
                       "    [ -e \"$f\" ] && mv \"$f\" \"${f%.next}\"\n"
                       "  done\n"
                       "fi\n"
                       "exec /usr/lib/openssh/sftp-server -d " + Quoted(Root().string()) + "\n");
        subsystem = "/bin/sh " + (config / "sftp.sh").string();
    }
    // A fault overwrites the same script, so it wins over a planned change. In the dying case
    // descriptor 3 saves the session's input, because a shell gives background jobs an empty one.
    if (options.eSftpFault != SshServerOptions::ESftpFault::None) {
        // The shell keeps the session's channel open after the server is gone.
        WriteWholeFile(config / "sftp.sh",
                       options.eSftpFault == SshServerOptions::ESftpFault::Silent
                           ? std::string("exec sleep 30\n")
                           : "exec 3<&0\n/usr/lib/openssh/sftp-server <&3 &\nkill -9 $!\nexec sleep 30\n");
        subsystem = "/bin/sh " + (config / "sftp.sh").string();
    }
    m_Pid = StartLocalServer(
        "sshd", m_iPort,
        [&](int) {
            // -D keeps sshd in the foreground, so the started process stays the server itself.
            return std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", (config / "sshd_config").string()};
        },
        [&](int port) {
            // With StrictModes on, sshd could reject the authorized keys because of the modes of
            // the folders above them.
            WriteWholeFile(config / "sshd_config",
                           "Port " + std::to_string(port) + "\n"
                           "ListenAddress 127.0.0.1\n"
                           "HostKey " + (config / "host_key").string() + "\n"
                           "AuthorizedKeysFile " + (config / "authorized_keys").string() + "\n"
                           "PidFile " + (config / "sshd.pid").string() + "\n"
                           "UsePAM no\n"
                           "StrictModes no\n"
                           "PasswordAuthentication no\n"
                           "KbdInteractiveAuthentication no\n"
                           "PermitRootLogin prohibit-password\n"
                           "AllowUsers " + m_User + "\n"
                           "Subsystem sftp " + subsystem + "\n");
        });
    const std::string hostKey = ReadWholeFile(config / "host_key.pub");
    // "ssh-ed25519 AAAA... comment"
    const auto end = hostKey.find(' ', hostKey.find(' ') + 1);
    m_KnownHostsLine = "[127.0.0.1]:" + std::to_string(m_iPort) + " " + FirstLine(hostKey.substr(0, end));
}

void CSshServer::Stop()
{
    StopLocalServer(m_Pid);
}

CSshServer::~CSshServer()
{
    Stop();
}
