/*
 * Runs libcurl transfers and turns their failures into German lines. A caller prepares an easy
 * handle with SetCommonLimits and SetTlsTrust and gives it to CCurlRunner::Perform, which pumps a
 * multi handle until the transfer ends or stalls. The code it returns goes through the reason
 * functions, the specific ones first and FallbackCurlReason last; an empty string means that the
 * next one is to be asked. After a refused certificate, UntrustedKey opens a second connection to
 * learn the server's key. Shared by the whole process are the timeouts and the one-time start of
 * libcurl.
 */
#include "stores/curlsupport.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "stores/tlstrust.h"

namespace {
// Read and written without a lock, so a change belongs before the first thread starts a transfer.
TransferTimeouts g_Timeouts;
} // namespace

// Gives a reference to the live values: a later SetTransferTimeouts shows through it, while
// handles already set up keep the numbers they got.
const TransferTimeouts& GetTransferTimeouts()
{
    return g_Timeouts;
}

void SetTransferTimeouts(const TransferTimeouts& timeouts)
{
    g_Timeouts = timeouts;
}

void CurlGlobalInit()
{
    // Threads can arrive here together; call_once lets one initialise libcurl and holds the others
    // until that is finished.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CCurlRunner::CCurlRunner()
{
    CurlGlobalInit();
    // May be null when memory is short; Perform and the destructor both check for it.
    m_pMulti = curl_multi_init();
}

CCurlRunner::~CCurlRunner()
{
    if (m_pMulti != nullptr)
        curl_multi_cleanup(m_pMulti);
}

namespace {
// Every byte libcurl counts, both ways, headers included.
curl_off_t BytesMoved(CURL* curl)
{
    // The variable types must match what libcurl writes: curl_off_t for the _T values, long for
    // the header and request sizes. The zeros stand for a value that cannot be read.
    curl_off_t down = 0;
    curl_off_t up = 0;
    long header = 0;
    long request = 0;
    curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(curl, CURLINFO_HEADER_SIZE, &header);
    curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &request);
    return down + up + header + request;
}
} // namespace

CURLcode CCurlRunner::Perform(CURL* curl, long lStallSeconds)
{
    using Clock = std::chrono::steady_clock;
    // The flag describes one Perform. Left set, a stall in an earlier step on this runner would
    // give a later failure the wrong message.
    m_bStalled = false;
    // A failure of the multi interface has no CURLcode of its own; here and in the loop it comes
    // back as CURLE_OUT_OF_MEMORY, for which CommonCurlReason has a line.
    if (m_pMulti == nullptr || curl_multi_add_handle(m_pMulti, curl) != CURLM_OK)
        return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_OK;
    bool bDone = false;
    int running = 1;
    // No byte count is negative, so the first pass counts as movement and starts the stall clock.
    curl_off_t moved = -1;
    Clock::time_point lastMove = Clock::now();
    int idleWakeups = 0;
    while (!bDone) {
        if (curl_multi_perform(m_pMulti, &running) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        int queued = 0;
        // The transfer's own result arrives as a message; CURLM_OK from curl_multi_perform says
        // nothing about it.
        while (CURLMsg* message = curl_multi_info_read(m_pMulti, &queued))
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
                result = message->data.result;
                bDone = true;
            }
        if (bDone)
            break;
        // Nothing runs any more and no final message came: without this exit the loop would go on
        // for ever.
        if (running == 0) {
            result = CURLE_GOT_NOTHING;
            break;
        }
        const curl_off_t now = BytesMoved(curl);
        // Asks for a difference, not for growth, so a counter that libcurl starts afresh counts as
        // movement too.
        const bool bMoved = now != moved;
        if (bMoved) {
            moved = now;
            lastMove = Clock::now();
        } else if (lStallSeconds > 0 && Clock::now() - lastMove >= std::chrono::seconds(lStallSeconds)) {
            // The code is the same as for libcurl's own timeouts; this flag is what lets the
            // caller tell a stall from them.
            m_bStalled = true;
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        const Clock::time_point before = Clock::now();
        if (curl_multi_poll(m_pMulti, nullptr, 0, 20, nullptr) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        // A connection that wakes the loop at once, again and again, without
        // moving anything must not keep the processor busy.
        if (!bMoved && Clock::now() - before < std::chrono::milliseconds(1)) {
            // The first 50 quick wakeups in a row cost nothing; from the 51st on, each pass sleeps
            // 10 ms. Movement or a wait of at least 1 ms sets the count back to zero.
            if (++idleWakeups > 50)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else {
            idleWakeups = 0;
        }
    }
    // Each way out of the loop passes here, because the handle must be detached before the caller
    // resets, reuses or frees it. Its connection stays with the multi handle, so the next Perform
    // can go on without a new login.
    curl_multi_remove_handle(m_pMulti, curl);
    return result;
}

std::string StalledLine(const std::string& host, long seconds)
{
    return "Der Server " + host + " antwortet seit " + DurationText(seconds) +
           " nicht mehr; die Übertragung wurde abgebrochen";
}

std::string LostConnectionLine(const std::string& host)
{
    return "Die Verbindung zu " + host + " brach ab, bevor die Übertragung fertig war";
}

// Reads the handle's byte counters, so ask before the handle is reset for another step.
bool IsLostConnection(CURL* curl, CURLcode code)
{
    switch (code) {
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return true;
    case CURLE_SSL_CONNECT_ERROR:
        // With no byte moved the handshake itself failed, which is left to TlsReason. Without a
        // handle the answer is no.
        return curl != nullptr && BytesMoved(curl) > 0;
    default:
        return false;
    }
}

// Splits before escaping, since curl_easy_escape would also turn the slashes into %2F. "a b/c.ics"
// becomes "/a%20b/c.ics", "dir/" becomes "/dir/" with its last slash kept, and an empty path
// becomes "/".
std::string EscapedUrlPath(const std::string& path)
{
    CurlGlobalInit();
    std::string url;
    std::string::size_type start = 0;
    while (true) {
        const std::string::size_type slash = path.find('/', start);
        const std::string segment = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        char* escaped = curl_easy_escape(nullptr, segment.c_str(), static_cast<int>(segment.size()));
        url += '/';
        if (escaped != nullptr) {
            url += escaped;
            curl_free(escaped);
        }
        if (slash == std::string::npos)
            return url;
        start = slash + 1;
    }
}

std::string DurationText(long seconds)
{
    // Whole minutes are shown as minutes, the rest in seconds: 60 gives "1 Minute", 120 "2
    // Minuten", 90 "90 Sekunden".
    if (seconds % 60 == 0)
        return std::to_string(seconds / 60) + (seconds == 60 ? " Minute" : " Minuten");
    return std::to_string(seconds) + (seconds == 1 ? " Sekunde" : " Sekunden");
}

// The lines for a partial file and a broken connection serve callers that do not ask
// IsLostConnection first.
std::string CommonCurlReason(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return "Server nicht erreichbar (Verbindung abgelehnt)";
    case CURLE_COULDNT_RESOLVE_HOST:
        return "Servername nicht gefunden";
    case CURLE_OPERATION_TIMEDOUT:
        return "Zeitüberschreitung, der Server antwortet nicht";
    case CURLE_PARTIAL_FILE:
        return "Übertragung unvollständig";
    case CURLE_WRITE_ERROR:
        return "Die lokale Datei konnte nicht geschrieben werden";
    case CURLE_READ_ERROR:
        return "Die lokale Datei konnte nicht gelesen werden";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
        return "Verbindung zum Server abgebrochen";
    case CURLE_WEIRD_SERVER_REPLY:
        return "Unerwartete Antwort des Servers";
    case CURLE_OUT_OF_MEMORY:
        return "Nicht genügend Arbeitsspeicher";
    default:
        return std::string();
    }
}

std::string FallbackCurlReason(CURLcode code, const char* detail)
{
    std::string line = "Übertragungsfehler (libcurl: ";
    // The error buffer stays empty when libcurl had nothing to add; then its general text for the
    // code is used.
    line += detail != nullptr && *detail != '\0' ? detail : curl_easy_strerror(code);
    return line + ")";
}

size_t WriteToSink(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<CDownloadSink*>(user);
    const size_t total = size * count;
    // Subtracting keeps the sum from overflowing when iMax is INT64_MAX. With iMax 100 and 90
    // bytes written, a chunk of 20 exceeds the 10 left and is refused whole; a chunk of 10 still
    // fits.
    if (static_cast<std::int64_t>(total) > sink->iMax - sink->iWritten) {
        sink->bTooLarge = true;
        return 0;
    }
    if (sink->pText != nullptr) {
        sink->pText->append(data, total);
    } else {
        size_t done = 0;
        while (done < total) {
            // write may take less than it was offered, so the loop goes on from the first byte not
            // yet written.
            const ssize_t written = ::write(sink->fd, data + done, total - done);
            if (written <= 0)
                return 0;
            done += static_cast<size_t>(written);
        }
    }
    // Counted after the whole chunk is stored; FtpGet later reports this number as the size of the
    // file it read.
    sink->iWritten += static_cast<std::int64_t>(total);
    return total;
}

std::string RandomTag()
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    // The array holds 36 characters and the closing zero, 37 bytes in all; minus 2 gives 35, the
    // last valid index.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kChars) - 2);
    std::string tag;
    for (int i = 0; i < 6; ++i)
        tag += kChars[pick(device)];
    return tag;
}

std::vector<std::string> StaleUploads(const std::string& listing, const std::string& prefix)
{
    std::vector<std::string> names;
    std::string::size_type start = 0;
    while (start < listing.size()) {
        auto end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        std::string name = listing.substr(start, end - start);
        start = end + 1;
        if (!name.empty() && name.back() == '\r')
            name.pop_back();
        // Some servers list names with their folder; what follows the last slash is the name
        // itself.
        const auto slash = name.rfind('/');
        if (slash != std::string::npos)
            name.erase(0, slash + 1);
        // The exact length keeps other files that merely share the prefix: with a prefix of 10
        // characters, a name must have 16. A name with a carriage return inside is passed over, as
        // it would cut the DELE command that FtpPut builds from it.
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
            name.find_first_of("\r\n") == std::string::npos)
            names.push_back(name);
    }
    return names;
}

void SetCommonLimits(CURL* h)
{
    const TransferTimeouts& timeouts = GetTransferTimeouts();
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Options travel as variable arguments and libcurl reads a long here, hence the cast from the
    // enum.
    curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeouts.lConnectSeconds);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeouts.lResponseSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeouts.lLowSpeedSeconds);
}

void SetTlsTrust(CURL* h, const std::string& trust)
{
    // Full checking is set first, and the pin branch below takes it back. An empty trust value
    // therefore ends with the chain and the host name both checked.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (trust.starts_with(kPinPrefix)) {
        // The user trusts exactly this key, whoever signed it: the pin is
        // checked on every connection instead of the chain.
        curl_easy_setopt(h, CURLOPT_PINNEDPUBLICKEY, trust.c_str());
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    } else if (!trust.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, trust.c_str());
    }
}

std::string TlsReason(CURLcode code, const std::string& host)
{
    switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
        return "Zertifikat von " + host + " ist nicht vertrauenswürdig";
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return "Zertifikat von " + host +
               " ist nicht vertrauenswürdig (sein Schlüssel ist nicht der hinterlegte Fingerabdruck)";
    case CURLE_SSL_CACERT_BADFILE:
        return "Die Zertifikatsdatei für " + host + " kann nicht gelesen werden";
    case CURLE_SSL_CONNECT_ERROR:
        return "Keine sichere Verbindung (TLS) zu " + host + " möglich";
    default:
        return {};
    }
}

namespace {
// Debug callback that picks the server's key out of libcurl's text messages; the other kinds of
// data are ignored. It returns 0, as libcurl requires.
int CollectPin(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    if (type != CURLINFO_TEXT)
        return 0;
    std::string line(data, size);
    const auto at = line.find("public key hash: sha256//");
    if (at != std::string::npos) {
        // "public key hash: " is 17 characters long, so the line now begins with "sha256//", the
        // form a pin has in the settings. The line break at its end goes next.
        line.erase(0, at + 17);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        *static_cast<std::string*>(user) = line;
    }
    return 0;
}
} // namespace

std::string UntrustedKeyHint(CURLcode code, const std::function<void(CURL*)>& prepare)
{
    return UntrustedKeyHint(UntrustedKey(code, prepare));
}

// Connects once more and reads the key from libcurl's messages. Other failures return at once,
// without a second connection.
std::string UntrustedKey(CURLcode code, const std::function<void(CURL*)>& prepare)
{
    if (code != CURLE_PEER_FAILED_VERIFICATION && code != CURLE_SSL_PINNEDPUBKEYNOTMATCH)
        return {};
    CurlPtr curl(curl_easy_init());
    if (!curl)
        return {};
    std::string pin;
    CURL* h = curl.get();
    // Runs before the settings below so that they win, above all over a trust value that `prepare`
    // has set.
    prepare(h);
    // libcurl names the key when a pin does not match; this one never does,
    // so the handshake ends before any login.
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, GetTransferTimeouts().lConnectSeconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, GetTransferTimeouts().lConnectSeconds);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(h, CURLOPT_PINNEDPUBLICKEY, "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    // Without VERBOSE libcurl never calls the debug function; with the function set, the messages
    // go to CollectPin instead of standard error.
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, CollectPin);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &pin);
    // The result is not looked at: this handshake is expected to fail, and what counts is whether
    // CollectPin filled `pin`.
    curl_easy_perform(h);
    // CheckTrustValue returns an empty text for a value it accepts, so the hint never offers a key
    // that this check would turn down.
    if (!pin.starts_with(kPinPrefix) || !CheckTrustValue(pin).empty())
        return {};
    return pin;
}

std::string UntrustedKeyHint(const std::string& pin)
{
    if (pin.empty())
        return {};
    return "; der Server zeigt den Schlüssel " + pin +
           " (nur wenn er stimmt, als vertrauenswürdig eintragen: im Feld \"Zertifikat:\" des Server-Kalenders in den "
           "Sync-Einstellungen oder mit merilo-cli add-remote ADRESSE BENUTZER " + pin + ")";
}
