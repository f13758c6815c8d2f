#pragma once

#include <string>

// What the user trusts for a server's certificate beside the system's
// certificates, for every encrypted transfer (HTTPS, CalDAV, FTPS).

// The profile section that holds, per server ("host" or "host_port"), what
// the user trusts for its certificate: a public key pin "sha256//BASE64" or
// the absolute path of a PEM file of certificates to check against instead
// of the system's.
inline constexpr const char* kTrustedCertificatesSection = "TrustedCertificates";
inline constexpr const char* kPinPrefix = "sha256//";
std::string TrustKey(const std::string& host);
// Empty when the value may be stored, else the German reason.
std::string CheckTrustValue(const std::string& value);

// The host without a port, for "Zertifikat von HOST ...".
std::string HostWithoutPort(const std::string& host);
