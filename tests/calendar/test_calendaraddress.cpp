#include <gtest/gtest.h>

#include <string>

#include "stores/calendaraddress.h"

namespace {
struct NameCase {
    const char* pName;
    ECalendarKind eKind;
    const char* pShown;    // the display form
    const char* pProblem;  // part of the reason it is refused, or "" when usable
};

std::string KindText(ECalendarKind kind)
{
    switch (kind) {
    case ECalendarKind::Local:
        return "Local";
    case ECalendarKind::Ftp:
        return "Ftp";
    case ECalendarKind::Ftps:
        return "Ftps";
    case ECalendarKind::Https:
        return "Https";
    case ECalendarKind::Webcal:
        return "Webcal";
    case ECalendarKind::Http:
        return "Http";
    case ECalendarKind::CalDav:
        return "CalDav";
    case ECalendarKind::CalDavHttp:
        return "CalDavHttp";
    case ECalendarKind::Sftp:
        return "Sftp";
    case ECalendarKind::Unsupported:
        return "Unsupported";
    }
    return "?";
}
} // namespace

// Every kind of name: what it is, how it is shown and whether it may be used.
// No form shows a user part or password typed into an address.
TEST(CalendarName, KindDisplayAndCheck)
{
    const std::string credentials = "keinen Benutzernamen und kein Passwort";
    const NameCase cases[] = {
        {"/home/anna/termine.ics", ECalendarKind::Local, "/home/anna/termine.ics", ""},
        {"kalender/termine.ics", ECalendarKind::Local, "kalender/termine.ics", ""},
        {"/daten/a@b.ics", ECalendarKind::Local, "/daten/a@b.ics", ""},
        {"", ECalendarKind::Local, "", "Kein Kalendername"},
        {"ftp://server/termine.ics", ECalendarKind::Ftp, "ftp://server/termine.ics", ""},
        {"FTP://Server:2121/a/b.ics", ECalendarKind::Ftp, "FTP://Server:2121/a/b.ics", ""},
        {"ftp://server/ordner/a@b.ics", ECalendarKind::Ftp, "ftp://server/ordner/a@b.ics", ""},
        {"ftp://server", ECalendarKind::Ftp, "ftp://server", "Kein Dateiname"},
        {"ftp://server/", ECalendarKind::Ftp, "ftp://server/", "Kein Dateiname"},
        {"ftp://server/ordner/", ECalendarKind::Ftp, "ftp://server/ordner/", "Kein Dateiname"},
        {"ftp://", ECalendarKind::Ftp, "ftp://", "Kein Servername"},
        {"ftp://ser ver/x.ics", ECalendarKind::Ftp, "ftp://ser ver/x.ics", "Ungültiger Servername"},
        {"ftp://server:99999/x.ics", ECalendarKind::Ftp, "ftp://server:99999/x.ics", "Ungültiger Servername"},
        {"ftp://server/../x.ics", ECalendarKind::Ftp, "ftp://server/../x.ics", "\"..\""},
        {"ftp://server//etc/x.ics", ECalendarKind::Ftp, "ftp://server//etc/x.ics", "nicht mit \"/\""},
        {"ftp://server/a\r\nDELE b.ics", ECalendarKind::Ftp, "ftp://server/a\r\nDELE b.ics", "Steuerzeichen"},
        {"ftp://anna:Geheim1@server/x.ics", ECalendarKind::Ftp, "ftp://server/x.ics", credentials.c_str()},
        {"ftp://anna@server/x.ics", ECalendarKind::Ftp, "ftp://server/x.ics", credentials.c_str()},
        {"ftp://anna:Geh/eim1@server/x.ics", ECalendarKind::Ftp, "ftp://server/x.ics", credentials.c_str()},
        {"ftp://anna:a@b@server/x.ics", ECalendarKind::Ftp, "ftp://server/x.ics", credentials.c_str()},
        {"ftps://server/termine.ics", ECalendarKind::Ftps, "ftps://server/termine.ics", ""},
        {"FTPS://Server:990/a/b.ics", ECalendarKind::Ftps, "FTPS://Server:990/a/b.ics", ""},
        {"ftps://server/", ECalendarKind::Ftps, "ftps://server/", "Kein Dateiname"},
        {"ftps://server/../x.ics", ECalendarKind::Ftps, "ftps://server/../x.ics", "\"..\""},
        {"ftps://anna:Geheim1@server/x.ics", ECalendarKind::Ftps, "ftps://server/x.ics", credentials.c_str()},
        {"sftp://server/x.ics", ECalendarKind::Sftp, "sftp://server/x.ics", ""},
        {"SFTP://Server:2222/home/anna/x.ics", ECalendarKind::Sftp, "SFTP://Server:2222/home/anna/x.ics", ""},
        {"sftp://server/~/kalender/x.ics", ECalendarKind::Sftp, "sftp://server/~/kalender/x.ics", ""},
        {"sftp://server", ECalendarKind::Sftp, "sftp://server", "Kein Dateiname"},
        {"sftp://server/home/../x.ics", ECalendarKind::Sftp, "sftp://server/home/../x.ics", "\"..\""},
        {"sftp://anna:Geheim1@server/x.ics", ECalendarKind::Sftp, "sftp://server/x.ics", credentials.c_str()},
        {"scp://server/x.ics", ECalendarKind::Unsupported, "scp://server/x.ics", "Nur lokale Dateien"},
        {"https://anna:Geheim1@server/x.ics", ECalendarKind::Https, "https://server/x.ics", credentials.c_str()},
        {"https://Server:8443/Kalender/Anna.ics", ECalendarKind::Https, "https://Server:8443/Kalender/Anna.ics", ""},
        {"https://server/export?k=1&f=ics", ECalendarKind::Https, "https://server/export?k=1&f=ics", ""},
        {"https://server/x.ics?a b", ECalendarKind::Https, "https://server/x.ics?a b", "Abfrageteil"},
        {"https://server/x.ics#teil", ECalendarKind::Https, "https://server/x.ics#teil", "\"#\""},
        {"https://server", ECalendarKind::Https, "https://server", "Kein Dateiname"},
        {"https://server/../x.ics", ECalendarKind::Https, "https://server/../x.ics", "\"..\""},
        {"webcal://server/x.ics", ECalendarKind::Webcal, "webcal://server/x.ics", ""},
        {"http://127.0.0.1:8080/x.ics", ECalendarKind::Http, "http://127.0.0.1:8080/x.ics", ""},
        {"http://localhost/x.ics", ECalendarKind::Http, "http://localhost/x.ics", ""},
        {"http://[::1]:80/x.ics", ECalendarKind::Http, "http://[::1]:80/x.ics", ""},
        {"http://kalender.example.org/x.ics", ECalendarKind::Http, "http://kalender.example.org/x.ics",
         "nur für einen Server auf diesem Rechner"},
        {"caldav+https://dav.example.org/anna/kalender/", ECalendarKind::CalDav,
         "caldav+https://dav.example.org/anna/kalender/", ""},
        {"caldav+https://dav.example.org/", ECalendarKind::CalDav, "caldav+https://dav.example.org/", "Kein Pfad"},
        {"caldav+https://dav.example.org/k/?x=1", ECalendarKind::CalDav, "caldav+https://dav.example.org/k/?x=1",
         "Abfrageteil"},
        {"caldav+https://anna:Geheim1@dav.example.org/k/", ECalendarKind::CalDav, "caldav+https://dav.example.org/k/",
         credentials.c_str()},
        {"caldav+http://localhost:5232/anna/k/", ECalendarKind::CalDavHttp, "caldav+http://localhost:5232/anna/k/", ""},
        {"caldav+http://dav.example.org/anna/k/", ECalendarKind::CalDavHttp, "caldav+http://dav.example.org/anna/k/",
         "nur für einen Server auf diesem Rechner"},
        {"http://127.0.0.1.example.org/x.ics", ECalendarKind::Http, "http://127.0.0.1.example.org/x.ics",
         "nur für einen Server auf diesem Rechner"},
        {"/home/ftp://server/x.ics", ECalendarKind::Unsupported, "/home/ftp://server/x.ics", "Nur lokale Dateien"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.pName);
        EXPECT_EQ(KindText(CalendarNameKind(c.pName)), KindText(c.eKind));
        EXPECT_EQ(IsRemoteCalendarName(c.pName), c.eKind != ECalendarKind::Local);
        EXPECT_EQ(CalendarDisplayName(c.pName), c.pShown);
        const std::string problem = CheckCalendarName(c.pName);
        if (*c.pProblem == '\0') {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.pProblem), std::string::npos) << problem;
            EXPECT_EQ(problem.find("Geheim1"), std::string::npos) << problem;
        }
    }
}

// One value from what was typed: the host in lower case and apart from its
// port, the path with its case kept (case-sensitive servers need it), the
// query apart, a collection's closing "/" dropped.
TEST(CalendarName, AddressIsTakenApartOnce)
{
    struct Case {
        const char* pName;
        const char* pKind;
        const char* pHost;
        int iPort;
        const char* pPath;
        const char* pQuery;
        const char* pHostPort;
    };
    const Case cases[] = {
        {"FTP://Server:2121/Kalender/Termine.ics", "Ftp", "server", 2121, "Kalender/Termine.ics", "", "server:2121"},
        {"FTPS://Server/Kalender/Termine.ics", "Ftps", "server", 0, "Kalender/Termine.ics", "", "server"},
        {"SFTP://Server:2222/home/Anna/Termine.ics", "Sftp", "server", 2222, "home/Anna/Termine.ics", "",
         "server:2222"},
        {"https://Example.ORG/Pub/Plan.ics?Key=A", "Https", "example.org", 0, "Pub/Plan.ics", "Key=A",
         "example.org"},
        {"caldav+https://[::1]:5232/Anna/Kalender/", "CalDav", "[::1]", 5232, "Anna/Kalender", "", "[::1]:5232"},
        {"ftp://[::1]/x.ics", "Ftp", "[::1]", 0, "x.ics", "", "[::1]"},
        {"/home/anna/termine.ics", "Local", "", 0, "", "", ""},
    };
    for (const Case& c : cases) {
        CCalendarAddress parsed;
        EXPECT_EQ(ParseCalendarAddress(c.pName, parsed), "") << c.pName;
        EXPECT_EQ(KindText(parsed.eKind), c.pKind) << c.pName;
        EXPECT_EQ(parsed.csHost, c.pHost) << c.pName;
        EXPECT_EQ(parsed.iPort, c.iPort) << c.pName;
        EXPECT_EQ(parsed.csPath, c.pPath) << c.pName;
        EXPECT_EQ(parsed.csQuery, c.pQuery) << c.pName;
        EXPECT_EQ(parsed.HostPort(), c.pHostPort) << c.pName;
    }
}

// An unencrypted address of another machine is usable only once the user
// confirmed it; the confirmation makes no other name usable.
TEST(CalendarName, UnencryptedAddressNeedsConfirmation)
{
    struct Case {
        const char* pName;
        bool bNeedsConfirmation;
        const char* pProblemConfirmed; // part of the reason despite the confirmation, or ""
    };
    const Case cases[] = {
        {"http://kalender.example.org/x.ics", true, ""},
        {"caldav+http://dav.example.org/anna/k/", true, ""},
        {"HTTP://Kalender.example.org:8080/x.ics", true, ""},
        {"http://127.0.0.1:8080/x.ics", false, ""},
        {"caldav+http://localhost:5232/anna/k/", false, ""},
        {"https://kalender.example.org/x.ics", false, ""},
        {"ftp://server/x.ics", true, ""},
        {"FTP://Server:2121/x.ics", true, ""},
        {"ftp://127.0.0.1:2121/x.ics", false, ""},
        {"ftp://localhost/x.ics", false, ""},
        {"ftps://server/x.ics", false, ""},
        {"ftp://server/", false, "Kein Dateiname"},
        {"/home/anna/k.ics", false, ""},
        {"http://kalender.example.org/", false, "Kein Dateiname"},
        {"http://anna:Geheim1@kalender.example.org/x.ics", false, "keinen Benutzernamen"},
        {"caldav+http://dav.example.org/", false, "Kein Pfad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pName);
        EXPECT_EQ(NeedsUnencryptedConfirmation(c.pName), c.bNeedsConfirmation);
        const std::string confirmed = CheckCalendarName(c.pName, true);
        if (*c.pProblemConfirmed == '\0') {
            EXPECT_EQ(confirmed, "");
        } else {
            EXPECT_NE(confirmed.find(c.pProblemConfirmed), std::string::npos) << confirmed;
        }
        // Plain FTP stays readable unconfirmed: profiles from before the
        // question hold it so (a run then says what it risks).
        if (c.bNeedsConfirmation && CalendarNameKind(c.pName) != ECalendarKind::Ftp) {
            EXPECT_NE(CheckCalendarName(c.pName).find("nach der Bestätigung"), std::string::npos);
        }
        if (CalendarNameKind(c.pName) == ECalendarKind::Ftp && *c.pProblemConfirmed == '\0') {
            EXPECT_EQ(CheckCalendarName(c.pName), "");
        }
    }
}

// Each run says once per address, for plain FTP to another machine stored
// without the confirmation, that the password goes in clear.
TEST(CalendarName, UnencryptedFtpNoticeOncePerAddress)
{
    ForgetUnencryptedFtpNotices();
    const std::string first = UnencryptedFtpNotice("ftp://server/a.ics", false);
    EXPECT_NE(first.find("ftp://server/a.ics"), std::string::npos) << first;
    EXPECT_NE(first.find("Passwort"), std::string::npos) << first;
    EXPECT_NE(first.find("ftps://"), std::string::npos) << first;
    EXPECT_EQ(UnencryptedFtpNotice("ftp://server/a.ics", false), "");
    EXPECT_NE(UnencryptedFtpNotice("ftp://server/b.ics", false), "");
    for (const char* quiet : {"ftp://127.0.0.1/a.ics", "ftps://server/c.ics", "http://server/c.ics", "/k/a.ics"})
        EXPECT_EQ(UnencryptedFtpNotice(quiet, false), "") << quiet;
    EXPECT_EQ(UnencryptedFtpNotice("ftp://server/c.ics", true), "");
    ForgetUnencryptedFtpNotices();
    EXPECT_NE(UnencryptedFtpNotice("ftp://server/a.ics", false), "");
}

// Whatever "@", ":", "/", "?", "#" or escapes a password holds, the address
// is refused and neither the reason nor the display name shows the password
// or any part of it after the user's name. The display name is the address
// without everything from "//" up to the last "@".
TEST(CalendarName, NoPasswordShownWhateverItHolds)
{
    struct Shape {
        const char* pUserInfo; // what stands between "//" and the host
        const char* pSecret;   // a part of the password that must show nowhere
    };
    const Shape shapes[] = {
        {"me:Geh31m", "Geh31m"},
        {"me@corp.de:ab/Geh31m", "Geh31m"},
        {"me@corp.de:Geh/31m", "Geh"},
        {"me:12/Geh31m", "Geh31m"},
        {"me:8443/Geh31m", "Geh31m"},
        {"me:Geh31m/x", "Geh31m"},
        {"me:Ge?h31m", "h31m"},
        {"me:Ge#h31m", "h31m"},
        {"me:Ge:h31m", "h31m"},
        {"me:Ge@h31m", "Ge@h"},
        {"me%40corp.de:Geh31m", "Geh31m"},
        {"me:Geh%2F31m", "Geh%2F"},
        {"me%3AGeh31m", "Geh31m"},
        {"me@corp.de:Ge/h3:1m?x#y", "h3:1m"},
        {"me/x:Geh31m", "Geh31m"},
        {"me", ""},
        {"me@corp.de", ""},
    };
    struct Scheme {
        const char* pScheme;
        const char* pPath;
    };
    const Scheme schemes[] = {
        {"ftp://", "/kal/k.ics"},          {"ftps://", "/kal/k.ics"},      {"sftp://", "/~/k.ics"},
        {"https://", "/kal/k.ics"},        {"webcal://", "/kal/k.ics?a=1"}, {"http://", "/kal/k.ics"},
        {"caldav+https://", "/dav/anna/"}, {"gopher://", "/k.ics"},
    };
    for (const Scheme& scheme : schemes) {
        for (const Shape& shape : shapes) {
            const std::string name = std::string(scheme.pScheme) + shape.pUserInfo + "@cloud.example.org" + scheme.pPath;
            SCOPED_TRACE(name);
            const std::string shown = CalendarDisplayName(name);
            EXPECT_EQ(shown, std::string(scheme.pScheme) + "cloud.example.org" + scheme.pPath);
            EXPECT_TRUE(HasCredentials(name));
            CCalendarAddress parsed;
            const std::string reason = ParseCalendarAddress(name, parsed, true);
            EXPECT_NE(reason, "");
            EXPECT_EQ(CheckCalendarName(name, true), reason);
            EXPECT_FALSE(NeedsUnencryptedConfirmation(name));
            // Stored: without the password, and still refused where the host is a guess.
            const std::string stored = StoredCalendarName(name);
            EXPECT_EQ(CalendarDisplayName(stored), shown);
            if (std::string(shape.pUserInfo).find_first_of("/?#") != std::string::npos) {
                EXPECT_NE(CheckCalendarName(stored, true), "") << stored;
            }
            if (*shape.pSecret != '\0') {
                for (const std::string& text : {shown, reason, stored})
                    EXPECT_EQ(text.find(shape.pSecret), std::string::npos) << text;
            }
        }
    }
}

// Found by fuzzing: an "ftp://" inside the user part is what made the name a
// server name; its stored form stays one, refused, rather than a local path.
TEST(CalendarName, StoredFormOfAnOddNameStaysRefused)
{
    const std::string odd = "a$b://me:ftp://Geh31m@host/k.ics";
    const std::string stored = StoredCalendarName(odd);
    EXPECT_EQ(stored.find("Geh31m"), std::string::npos) << stored;
    EXPECT_NE(CheckCalendarName(stored), "") << stored;
    EXPECT_EQ(CalendarDisplayName(stored), CalendarDisplayName(odd));
}

// An "@" with no ":" before it cannot end a password: a path that names a
// user, as CalDAV servers' paths do, is usable and shown as it is.
TEST(CalendarName, AtInAPathWithoutPassword)
{
    for (const char* name : {"caldav+https://cloud.example.org/dav/calendars/anna@firma.de/privat/",
                             "https://cloud.example.org/k.ics?user=anna@firma.de", "ftp://server/anna@firma/k.ics",
                             "sftp://server/~/a@b/k.ics"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(HasCredentials(name));
        EXPECT_EQ(CalendarDisplayName(name), name);
        EXPECT_EQ(StoredCalendarName(name), name);
        EXPECT_EQ(CheckCalendarName(name), "");
    }
}

// Behind a port an "@" in the path may end a password and is refused; written
// as %40 it is taken as the "@" it is.
TEST(CalendarName, AtBehindAPortIsWrittenEscaped)
{
    const std::string typed = "caldav+https://cloud.example.org:8443/dav/calendars/anna@firma.de/privat/";
    EXPECT_NE(CheckCalendarName(typed).find("%40"), std::string::npos) << CheckCalendarName(typed);
    for (const char* name : {"caldav+https://cloud.example.org:8443/dav/calendars/anna%40firma.de/privat/",
                             "sftp://server:2222/home/anna%40firma.de/k.ics",
                             "https://server:8443/dav/anna%40firma.de/k.ics"}) {
        SCOPED_TRACE(name);
        CCalendarAddress parsed;
        EXPECT_EQ(ParseCalendarAddress(name, parsed), "");
        EXPECT_NE(parsed.csPath.find("anna@firma.de"), std::string::npos) << parsed.csPath;
        EXPECT_EQ(StoredCalendarName(name), name);
    }
}

// Every path names what the address shows: no "." or ".." segment, typed or
// escaped, and no control byte behind an escape.
TEST(CalendarName, PathStaysWhereTheAddressPoints)
{
    for (const char* name : {"https://server/a/./k.ics", "https://server/a/%2e%2E/k.ics", "ftp://server/%2e/k.ics",
                             "caldav+https://server/dav/anna/./", "caldav+https://server/dav/anna/%2E%2e/",
                             "caldav+https://server/dav/anna/../", "sftp://server/~/%2e%2e/k.ics",
                             "https://server/a/%0a/k.ics", "ftp://server/a%0d%0aDELE%20x/k.ics"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(CheckCalendarName(name), "");
    }
    EXPECT_EQ(CheckCalendarName("https://server/a/.hidden/k.ics"), "");
    EXPECT_EQ(CheckCalendarName("https://server/a/%2e.x/k.ics"), "");
}
