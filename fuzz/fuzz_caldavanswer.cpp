// Any bytes as a server's REPORT answer for a collection: every resource the
// parser accepts must be a name libcurl sends unchanged, inside the
// collection, without a dot segment or a control byte.
#include <curl/curl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "stores/caldavanswer.h"

namespace {

constexpr const char* kOrigin = "https://127.0.0.1:8443";
constexpr const char* kCollection = "/dav/calendars/user/home/";

std::string Unescaped(const std::string& text)
{
    int length = 0;
    char* plain = curl_easy_unescape(nullptr, text.c_str(), static_cast<int>(text.size()), &length);
    std::string result = plain != nullptr ? std::string(plain, static_cast<std::size_t>(length)) : std::string();
    curl_free(plain);
    return result;
}

bool HasControl(const std::string& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    return false;
}

bool HasDotSegment(const std::string& path)
{
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
        const std::string segment = path.substr(start, end - start);
        if (segment == "." || segment == "..")
            return true;
        start = end + 1;
    }
    return false;
}

void Check(bool bHolds)
{
    if (!bHolds)
        std::abort();
}

// The path libcurl puts on the request line for this URL.
std::string PathCurlSends(const std::string& url)
{
    CURLU* parsed = curl_url();
    std::string path;
    char* part = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PATH, &part, 0) == CURLUE_OK)
        path = part;
    char* query = nullptr;
    if (curl_url_get(parsed, CURLUPART_QUERY, &query, 0) == CURLUE_OK)
        path += "?";
    curl_free(query);
    curl_free(part);
    curl_url_cleanup(parsed);
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    CalDavState state;
    state.csOrigin = kOrigin;
    state.csCollection = kCollection;
    std::string text;
    if (!CalDavParseAnswer(body, state, text).empty())
        return 0;
    std::vector<std::string> paths;
    for (const CalDavResource& resource : state.resources) {
        paths.push_back(resource.csHref);
        Check(!HasControl(resource.csEtag));
        // Where an entry of the same UID would go as a new resource.
        for (const auto& [uid, component] : resource.byUid)
            paths.push_back(CalDavNewResourcePath(uid, state));
    }
    for (const std::string& path : paths) {
        Check(Unescaped(path).starts_with(kCollection));
        Check(!HasControl(path) && !HasControl(Unescaped(path)));
        Check(!HasDotSegment(Unescaped(path)));
        Check(path.find_first_of("?#") == std::string::npos);
        Check(Unescaped(path).size() > std::string(kCollection).size());
        // libcurl takes it as it is: no dot segment removed, no query.
        Check(PathCurlSends(kOrigin + path) == path);
    }
    for (const CalDavUnread& unread : state.unread) {
        Check(!HasControl(unread.csShown));
        Check(!HasControl(unread.csLine));
    }
    return 0;
}
