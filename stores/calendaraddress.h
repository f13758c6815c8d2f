#pragma once

#include <string>

// What a calendar name stands for; any other "scheme://" is a remote name
// Merilo cannot read.
enum class ECalendarKind {
    Local,       // a file path
    Ftp,         // "ftp://" host "/" path, in any case
    Ftps,        // "ftps://": the same over TLS
    Https,       // "https://" host "/" path: one iCalendar file over HTTPS
    Webcal,      // "webcal://": the same as https, as calendar links write it
    Http,        // "http://": unencrypted; another machine only when the user confirmed it
    CalDav,      // "caldav+https://" host "/" path "/": a CalDAV calendar collection
    CalDavHttp,  // "caldav+http://": unencrypted; another machine only when the user confirmed it
    Sftp,        // "sftp://" host "/" path: a file on an SSH server, the path absolute or "~/..."
    Unsupported, // another "scheme://", or "ftp://" not at the start
};

inline bool IsFtpKind(ECalendarKind kind)
{
    return kind == ECalendarKind::Ftp || kind == ECalendarKind::Ftps;
}

inline bool IsCalDavKind(ECalendarKind kind)
{
    return kind == ECalendarKind::CalDav || kind == ECalendarKind::CalDavHttp;
}

// The kinds that are one iCalendar file behind an HTTP(S) address.
inline bool IsWebFileKind(ECalendarKind kind)
{
    return kind == ECalendarKind::Https || kind == ECalendarKind::Webcal || kind == ECalendarKind::Http;
}

ECalendarKind CalendarNameKind(const std::string& name);

inline bool IsRemoteCalendarName(const std::string& name)
{
    return CalendarNameKind(name) != ECalendarKind::Local;
}

// What the user typed, taken apart once; every reader, writer and check
// takes this value. Only the host is lower case: paths keep their case, as
// case-sensitive servers need it. For FTP, FTPS and SFTP the path is relative
// to the server's start folder (SFTP: absolute or "~/..." as typed); for the
// web kinds the query (without "?") is kept apart, and a CalDAV collection's
// path is kept without its closing "/". The user comes from the profile,
// never from the address, which may not hold one.
struct CCalendarAddress {
    ECalendarKind eKind = ECalendarKind::Local;
    std::string csHost; // name or address, "[...]" for IPv6
    int iPort = 0;      // 0: the kind's own port
    std::string csPath;
    std::string csQuery;
    std::string csUser;

    // "host" or "host:port", as URLs and the trust settings name a server.
    std::string HostPort() const { return iPort == 0 ? csHost : csHost + ":" + std::to_string(iPort); }
};

// True for 127.0.0.1, localhost and [::1], with or without a port.
bool IsLoopbackHost(const std::string& host);

// Takes a typed name apart and checks it. Empty when it may be used, else the
// German reason (never quoting a user part or password found in it). Local
// names give an empty result and leave `parsed` with the kind Local. An
// "http://" or "caldav+http://" address of another machine is refused unless
// the user has confirmed that the password may cross the network in clear.
std::string ParseCalendarAddress(const std::string& name, CCalendarAddress& parsed,
                                    bool bUnencryptedConfirmed = false);

// The reason a name must not be stored or read, or empty. For a local name
// only the empty name is refused.
std::string CheckCalendarName(const std::string& name, bool bUnencryptedConfirmed = false);

// True for an otherwise usable "http://", "caldav+http://" or "ftp://" name
// of another machine: it may be added only after the user confirmed it.
// Unlike the web kinds, an unconfirmed "ftp://" name is still read.
bool NeedsUnencryptedConfirmation(const std::string& name);

// The line a run says for an "ftp://" name of another machine stored without
// the confirmation (a profile from before it was asked for): the password
// goes in clear, ftps:// may help. Empty otherwise, and for every later call
// with the same address until ForgetUnencryptedFtpNotices, so that each run
// says it once per address. Thread-safe.
std::string UnencryptedFtpNotice(const std::string& name, bool bUnencryptedConfirmed);
// Called where a new run starts in a process that makes several (the window).
void ForgetUnencryptedFtpNotices();

// True when a remote name holds or may hold a user name or password: an "@"
// in its address part, or an "@" further on with a ":" before it.
bool HasCredentials(const std::string& name);

// The name for status lines, logs and lists: a remote name without any user
// part or password typed into it (everything from "//" up to the last "@"
// left out); a local name as it is.
std::string CalendarDisplayName(const std::string& name);

// The form a name is written to the profile in: never with a user part or
// password. Where the host after the last "@" is certain, the name without
// them; where it is a guess (the part before held "/", "?" or "#"), with an
// empty user part ("https://@host/..."), so that it stays refused and no
// password goes to a host the user may not have meant.
std::string StoredCalendarName(const std::string& name);

// Host names and schemes compare in ASCII lower case.
std::string AsciiLower(std::string text);
// "%XX" as the byte it stands for; anything else, a lone "%" too, as it stands.
std::string UnescapedUrlText(const std::string& text);

// The checks of the parts, also used by the transfer itself.
std::string CheckRemoteHost(const std::string& host);
std::string CheckRemotePath(const std::string& path);
