/*
 * Shared helpers for transfers with libcurl: one-time initialisation, path escaping, German error
 * texts, a size-limited download sink, and names for temporary uploads. The error texts work in
 * two stages: CommonCurlReason returns an empty string for codes it does not cover, and
 * FallbackCurlReason can word any code. RandomTag and StaleUploads belong together through the tag
 * length of six.
 */
#include "calendar/curlsupport.h"

#include <unistd.h>

#include <mutex>
#include <random>

void CurlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Escapes segment by segment, because escaping the whole path would turn its slashes into %2F.
// Each segment gets a slash in front: "a b/c" becomes "/a%20b/c", an empty path "/", and "/x"
// becomes "//x".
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

// Whole minutes are shown as such, the rest in seconds: 60 gives "1 Minute", 120 "2 Minuten", 90
// "90 Sekunden".
std::string DurationText(long seconds)
{
    if (seconds % 60 == 0)
        return std::to_string(seconds / 60) + (seconds == 60 ? " Minute" : " Minuten");
    return std::to_string(seconds) + (seconds == 1 ? " Sekunde" : " Sekunden");
}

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
    line += detail != nullptr && *detail != '\0' ? detail : curl_easy_strerror(code);
    return line + ")";
}

size_t WriteToSink(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<CDownloadSink*>(user);
    const size_t total = size * count;
    // Compares with the room left instead of adding first. With iMax 100 and iWritten 90, a block
    // of 10 passes and one of 11 is refused whole. Returning 0 makes libcurl stop with
    // CURLE_WRITE_ERROR, and bTooLarge tells this case from a failed write.
    if (static_cast<std::int64_t>(total) > sink->iMax - sink->iWritten) {
        sink->bTooLarge = true;
        return 0;
    }
    if (sink->pText != nullptr) {
        sink->pText->append(data, total);
    } else {
        size_t done = 0;
        while (done < total) {
            // write() may take fewer bytes than offered, so the loop continues from where it
            // stopped.
            const ssize_t written = ::write(sink->fd, data + done, total - done);
            if (written <= 0)
                return 0;
            done += static_cast<size_t>(written);
        }
    }
    sink->iWritten += static_cast<std::int64_t>(total);
    return total;
}

std::string RandomTag()
{
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    // The bounds are inclusive and sizeof counts the terminating null: 37 - 2 = 35 is the index of
    // the last character.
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
        // The last line may lack a newline; start then lands beyond the end and the loop finishes.
        if (end == std::string::npos)
            end = listing.size();
        std::string name = listing.substr(start, end - start);
        start = end + 1;
        if (!name.empty() && name.back() == '\r')
            name.pop_back();
        // A listing may name entries with their folder, but the prefix is compared with the bare
        // name.
        const auto slash = name.rfind('/');
        if (slash != std::string::npos)
            name.erase(0, slash + 1);
        // The 6 must match the length RandomTag produces. Only the length of the tail is checked,
        // so any six characters after the prefix count, apart from line breaks.
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
            name.find_first_of("\r\n") == std::string::npos)
            names.push_back(name);
    }
    return names;
}
