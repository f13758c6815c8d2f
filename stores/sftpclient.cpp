#include "stores/sftpclient.h"

#include <curl/curl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "base/atomicfile.h"
#include "base/calendarlimits.h"
#include "stores/curlsupport.h"
#include "stores/tlstrust.h"

namespace {

const char* KeyTypeName(int type)
{
    switch (type) {
    case CURLKHTYPE_RSA1:
    case CURLKHTYPE_RSA:
        return "RSA";
    case CURLKHTYPE_DSS:
        return "DSA";
    case CURLKHTYPE_ECDSA:
        return "ECDSA";
    case CURLKHTYPE_ED25519:
        return "ED25519";
    default:
        return "";
    }
}

// What the host key check learnt, for the line that refuses the server.
struct CHostKeyCheck {
    std::string csHost;
    std::string csKnownHosts;
    std::string csLine;
};

// Only a key that known_hosts holds for this host and port goes on; nothing
// is ever added to the file.
int CheckHostKey(CURL*, const curl_khkey*, const curl_khkey* found, curl_khmatch match, void* user)
{
    if (match == CURLKHMATCH_OK)
        return CURLKHSTAT_FINE;
    auto* check = static_cast<CHostKeyCheck*>(user);
    std::string blob;
    if (found != nullptr && found->len > 0) {
        blob.assign(found->key, found->len);
    } else if (found != nullptr && found->key != nullptr) {
        const std::string text = found->key;
        blob.resize(text.size());
        std::size_t size = 0;
        if (sodium_base642bin(reinterpret_cast<unsigned char*>(blob.data()), blob.size(), text.data(), text.size(),
                              nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0)
            blob.resize(size);
        else
            blob.clear();
    }
    std::string shown = blob.empty() ? std::string("unbekannter Art")
                                     : SshFingerprint(reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
    if (const char* type = KeyTypeName(found != nullptr ? found->keytype : CURLKHTYPE_UNKNOWN); *type != '\0')
        shown = std::string(type) + " " + shown;
    if (match == CURLKHMATCH_MISMATCH)
        check->csLine = "Der Schlüssel des Servers " + check->csHost + " hat sich geändert (jetzt " + shown +
                        ") und passt nicht zu " + check->csKnownHosts +
                        "; die Verbindung wurde abgelehnt. Das kann ein Angriff sein: erst beim Betreiber des "
                        "Servers nachfragen, dann den alten Eintrag ersetzen";
    else
        check->csLine = "Der Schlüssel des Servers " + check->csHost + " ist unbekannt (" + shown +
                        "), er steht nicht in " + check->csKnownHosts +
                        "; die Verbindung wurde abgelehnt. Nur wenn der Fingerabdruck stimmt, den Schlüssel dort "
                        "eintragen (z. B. einmal mit ssh anmelden und den Fingerabdruck bestätigen)";
    return CURLKHSTAT_REJECT;
}

// libssh2 1.10 signs with an RSA key only as "ssh-rsa" (SHA-1). Told by the
// public key beside it or the old PEM form; a guess only for the line.
bool IsRsaKey(const std::string& path)
{
    const auto Starts = [](const std::string& file, const char* text) {
        std::unique_ptr<FILE, FileCloser> stream(std::fopen(file.c_str(), "rb"));
        char head[40] = {};
        return stream && std::fread(head, 1, sizeof head - 1, stream.get()) > 0 && std::string(head).starts_with(text);
    };
    return Starts(path + ".pub", "ssh-rsa ") || Starts(path, "-----BEGIN RSA PRIVATE KEY-----");
}

// The path as SFTP commands take it: "~/" is the login's home, where the
// server starts; anything else is absolute. Quoted for libcurl.
std::string CommandPath(const std::string& path)
{
    const std::string server = path.starts_with("~/") ? path.substr(2) : "/" + path;
    std::string quoted = "\"";
    for (const char c : server) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// One connection for every step of a transfer: libcurl keeps it between
// the steps as long as the options stay alike.
class CSftpSession {
public:
    explicit CSftpSession(const SftpRequest& request)
        : m_Request(request), m_Started(std::chrono::steady_clock::now())
    {
        CurlGlobalInit();
        m_Curl.reset(curl_easy_init());
        m_Check.csHost = request.csHost;
        m_Check.csKnownHosts = request.csKnownHosts;
    }

    bool Valid() const { return m_Curl != nullptr; }

    // The handle, set for the file or folder `path` and the rest of the deadline.
    CURL* Prepare(const std::string& path)
    {
        CURL* h = m_Curl.get();
        curl_easy_reset(h);
        m_ErrorBuffer[0] = '\0';
        m_Url = SftpUrl(m_Request.csHost, path);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_ErrorBuffer);
        curl_easy_setopt(h, CURLOPT_URL, m_Url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "sftp");
        curl_easy_setopt(h, CURLOPT_USERNAME, m_Request.csUser.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, m_Request.csPassword.c_str());
        long auth = CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD;
        if (!m_Request.csKeyFile.empty()) {
            auth |= CURLSSH_AUTH_PUBLICKEY;
            curl_easy_setopt(h, CURLOPT_SSH_PRIVATE_KEYFILE, m_Request.csKeyFile.c_str());
            // Empty: libssh2 takes the public key from the private one.
            curl_easy_setopt(h, CURLOPT_SSH_PUBLIC_KEYFILE, "");
            curl_easy_setopt(h, CURLOPT_KEYPASSWD, m_Request.csPassword.c_str());
        }
        curl_easy_setopt(h, CURLOPT_SSH_AUTH_TYPES, auth);
        curl_easy_setopt(h, CURLOPT_SSH_KNOWNHOSTS, m_Request.csKnownHosts.c_str());
        curl_easy_setopt(h, CURLOPT_SSH_KEYFUNCTION, CheckHostKey);
        curl_easy_setopt(h, CURLOPT_SSH_KEYDATA, &m_Check);
        // The replaced file's mode is not known; a calendar is nobody else's.
        curl_easy_setopt(h, CURLOPT_NEW_FILE_PERMS, 0600L);
        SetCommonLimits(h);
        if (m_Request.lDeadlineSeconds > 0)
            curl_easy_setopt(h, CURLOPT_TIMEOUT, std::max(1L, m_Request.lDeadlineSeconds - Spent()));
        return h;
    }

    CURLcode Perform()
    {
        m_Code = m_Runner.Perform(m_Curl.get(), m_Request.lStallSeconds);
        return m_Code;
    }

    bool Stalled() const { return m_Runner.Stalled(); }

    // Runs SFTP commands alone, without a transfer; an "*" before a command
    // lets its failure pass.
    CURLcode Commands(const std::string& folder, const std::vector<std::string>& commands)
    {
        CURL* h = Prepare(folder);
        SlistPtr list;
        for (const std::string& command : commands)
            list.reset(curl_slist_append(list.release(), command.c_str()));
        curl_easy_setopt(h, CURLOPT_QUOTE, list.get());
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        return Perform();
    }

    // The German line for the last failure.
    std::string Reason() const
    {
        if (m_Runner.Stalled())
            return StalledLine(HostWithoutPort(m_Request.csHost), m_Request.lStallSeconds);
        if (IsLostConnection(m_Curl.get(), m_Code))
            return LostConnectionLine(HostWithoutPort(m_Request.csHost));
        switch (m_Code) {
        case CURLE_PEER_FAILED_VERIFICATION:
            if (!m_Check.csLine.empty())
                return m_Check.csLine;
            return "Der Schlüssel des Servers " + m_Request.csHost + " wurde nicht angenommen";
        case CURLE_LOGIN_DENIED:
            if (m_Request.csKeyFile.empty())
                return "Anmeldung abgelehnt (Benutzername oder Passwort falsch; einen Schlüssel gibt es weder in "
                       "~/.ssh noch für diesen Server im Profil)";
            return "Anmeldung abgelehnt (der Schlüssel " + m_Request.csKeyFile +
                   " ist für diesen Benutzer nicht eingetragen, oder Passphrase bzw. Passwort ist falsch" +
                   (IsRsaKey(m_Request.csKeyFile)
                        ? "; ein RSA-Schlüssel unterschreibt hier nur mit SHA-1, das SSH-Server seit OpenSSH 8.8 "
                          "ablehnen: dann hilft ein ed25519-Schlüssel)"
                        : ")");
        case CURLE_REMOTE_FILE_NOT_FOUND:
            return "Datei auf dem Server nicht gefunden";
        case CURLE_REMOTE_ACCESS_DENIED:
            return "Zugriff verweigert (keine Berechtigung auf dem Server)";
        case CURLE_UPLOAD_FAILED:
            return "Der Server hat die Datei nicht angenommen";
        case CURLE_REMOTE_DISK_FULL:
            return "Kein Platz mehr auf dem Server";
        case CURLE_URL_MALFORMAT:
            return "Ungültige SFTP-Adresse";
        case CURLE_OPERATION_TIMEDOUT:
            if (m_Request.lDeadlineSeconds > 0 && Spent() + 1 >= m_Request.lDeadlineSeconds)
                return "Die Übertragung dauerte länger als " + DurationText(m_Request.lDeadlineSeconds) +
                       " und wurde abgebrochen";
            break;
        default:
            break;
        }
        if (std::string line = CommonCurlReason(m_Code); !line.empty())
            return line;
        return FallbackCurlReason(m_Code, m_ErrorBuffer);
    }

private:
    long Spent() const
    {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_Started).count());
    }

    const SftpRequest& m_Request;
    std::chrono::steady_clock::time_point m_Started;
    CCurlRunner m_Runner;
    CurlPtr m_Curl;
    CHostKeyCheck m_Check;
    std::string m_Url;
    char m_ErrorBuffer[CURL_ERROR_SIZE] = {};
    CURLcode m_Code = CURLE_OK;
};

SftpResult Failed(std::string reason)
{
    return {false, false, std::move(reason)};
}

} // namespace

std::string SftpUrl(const std::string& host, const std::string& path)
{
    return "sftp://" + host + EscapedUrlPath(path);
}

std::string CheckKeyFile(const std::string& path)
{
    struct stat st {};
    if (path.empty() || path.front() != '/')
        return "Erwartet wird der absolute Pfad einer Schlüsseldatei";
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), R_OK) != 0)
        return "Die Schlüsseldatei " + path + " kann nicht gelesen werden";
    return {};
}

std::string SshFingerprint(const unsigned char* blob, std::size_t size)
{
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, blob, size);
    char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL_NO_PADDING)];
    sodium_bin2base64(text, sizeof text, hash, sizeof hash, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
    return std::string("SHA256:") + text;
}

SftpResult SftpGet(const SftpRequest& request, int fd, SftpVersion& version)
{
    version = SftpVersion();
    CSftpSession session(request);
    if (!session.Valid())
        return Failed("libcurl konnte nicht gestartet werden");
    CURL* h = session.Prepare(request.csPath);
    CDownloadSink sink;
    sink.fd = fd;
    sink.iMax = request.iMaxBytes;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteToSink);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_FILETIME, 1L);
    if (request.iMaxBytes != INT64_MAX)
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.iMaxBytes));
    const CURLcode code = session.Perform();
    if (code != CURLE_OK) {
        if (sink.bTooLarge || code == CURLE_FILESIZE_EXCEEDED)
            return Failed(TooLargeLine("Die Datei", request.iMaxBytes));
        return Failed(session.Reason());
    }
    curl_off_t time = -1;
    curl_easy_getinfo(h, CURLINFO_FILETIME_T, &time);
    version = {true, sink.iWritten, static_cast<std::int64_t>(time)};
    return {true, false, {}};
}

SftpResult SftpPut(const SftpRequest& request, const std::filesystem::path& local, const SftpVersion& read)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(local.c_str(), "rb"));
    if (!file)
        return Failed("Die lokale Datei " + local.string() + " konnte nicht geöffnet werden");
    std::error_code ec;
    const auto size = std::filesystem::file_size(local, ec);

    const auto slash = request.csPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : request.csPath.substr(0, slash + 1);
    const std::string base = request.csPath.substr(folder.size());
    const std::string prefix = "." + base + kMeriloTempInfix;
    const std::string temp = folder + prefix + RandomTag();

    CSftpSession session(request);
    if (!session.Valid())
        return Failed("libcurl konnte nicht gestartet werden");

    // The folder's listing first, for what killed uploads left behind.
    CURL* h = session.Prepare(folder);
    std::string listing;
    CDownloadSink sink;
    sink.pText = &listing;
    sink.iMax = 16 * 1024 * 1024;
    curl_easy_setopt(h, CURLOPT_DIRLISTONLY, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteToSink);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    CURLcode code = session.Perform();
    // A folder that is not there yet is made by the upload.
    if (code != CURLE_OK && code != CURLE_REMOTE_FILE_NOT_FOUND && code != CURLE_REMOTE_ACCESS_DENIED &&
        code != CURLE_WRITE_ERROR)
        return Failed(session.Reason());
    std::vector<std::string> commands;
    for (const std::string& name : StaleUploads(code == CURLE_OK ? listing : std::string(), prefix))
        commands.push_back("*rm " + CommandPath(folder + name));
    // After a stall the next run removes it: another wait would double the time.
    const auto Discard = [&] {
        if (!session.Stalled())
            session.Commands(folder, {"*rm " + CommandPath(temp)});
    };

    h = session.Prepare(temp);
    SlistPtr stale;
    for (const std::string& command : commands)
        stale.reset(curl_slist_append(stale.release(), command.c_str()));
    if (stale)
        curl_easy_setopt(h, CURLOPT_QUOTE, stale.get());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READDATA, file.get());
    if (!ec)
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(h, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
    if (session.Perform() != CURLE_OK) {
        const std::string reason = session.Reason();
        Discard();
        return Failed(reason);
    }

    // As late as possible: whoever changed the file since it was read keeps
    // the change, and the next run reads it.
    h = session.Prepare(request.csPath);
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_FILETIME, 1L);
    code = session.Perform();
    SftpVersion now;
    if (code == CURLE_OK) {
        curl_off_t length = -1;
        curl_off_t time = -1;
        curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        curl_easy_getinfo(h, CURLINFO_FILETIME_T, &time);
        now = {true, static_cast<std::int64_t>(length), static_cast<std::int64_t>(time)};
    } else if (code != CURLE_REMOTE_FILE_NOT_FOUND) {
        const std::string reason = session.Reason();
        Discard();
        return Failed(reason);
    }
    if (!(now == read)) {
        Discard();
        return {false, true, kChangedSinceReadLine};
    }

    // SFTP's rename does not replace a file (OpenSSH refuses it), so the old
    // one goes first; the new one is whole on the server by then.
    if (now.bExists && session.Commands(folder, {"rm " + CommandPath(request.csPath)}) != CURLE_OK) {
        Discard();
        return Failed("Die Datei auf dem Server wurde nicht ersetzt (die alte Fassung ließ sich nicht löschen); sie "
                      "ist unverändert");
    }
    if (session.Commands(folder, {"rename " + CommandPath(temp) + " " + CommandPath(request.csPath)}) != CURLE_OK)
        return Failed("Die neue Fassung liegt auf dem Server unter " + temp +
                      ", ließ sich aber nicht umbenennen; bitte dort von Hand in " + base + " umbenennen");
    return {true, false, {}};
}
