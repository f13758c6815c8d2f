/*
 * Derives from a server address the bare host for messages and the key its trust setting is stored
 * under, and checks such a setting, answering with an empty string or the German reason.
 */
#include "stores/tlstrust.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

std::string HostWithoutPort(const std::string& host)
{
    if (!host.empty() && host.front() == '[')
        return host.substr(0, host.find(']') + 1);
    return host.substr(0, host.find(':'));
}

std::string TrustKey(const std::string& host)
{
    std::string key;
    // "[::1]:8443" gives "__1_8443"; lower case makes "Host" and "host" share one key.
    for (const char c : host)
        if (c != '[' && c != ']')
            key += c == ':' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

std::string CheckTrustValue(const std::string& value)
{
    if (value.starts_with(kPinPrefix)) {
        const std::string key = value.substr(8);
        // The 32 bytes of a SHA-256 hash make 43 base64 characters and one "=" of padding.
        if (key.size() != 44 || key.back() != '=' ||
            !std::all_of(key.begin(), key.end() - 1, [](unsigned char c) {
                return std::isalnum(c) || c == '+' || c == '/';
            }))
            return "Ein Fingerabdruck hat die Form sha256//, gefolgt von 44 Zeichen Base64";
        return {};
    }
    if (value.empty() || value.front() != '/')
        return "Erwartet wird ein Fingerabdruck sha256//... oder der absolute Pfad einer Zertifikatsdatei (PEM)";
    if (::access(value.c_str(), R_OK) != 0)
        return "Die Zertifikatsdatei " + value + " kann nicht gelesen werden";
    return {};
}
