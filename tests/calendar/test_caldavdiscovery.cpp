// Finding an account's calendars from the address a server shows its users:
// against Radicale, and against a scripted server for the answers Radicale
// does not give.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "stores/caldavdiscovery.h"
#include "tests/support/httpsserver.h"
#include "tests/support/localserver.h"
#include "tests/support/radicaleserver.h"
#include "tests/support/tempdir.h"

namespace {

// An HTTPS server that answers each "METHOD /path" (PROPFIND with its Depth
// after it) from routes.json: [status, {header: value}, body]; 404 else.
constexpr const char* kScriptedServer = R"PY(
import json, os, ssl, sys
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler

port, root = sys.argv[1:3]

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_one(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        key = self.command + " " + self.path
        if self.command == "PROPFIND":
            key += " " + self.headers.get("Depth", "")
        with open(os.path.join(root, "routes.json")) as f:
            routes = json.load(f)
        status, headers, body = routes.get(key, [404, {}, ""])
        data = body.replace("ORIGIN", "https://127.0.0.1:" + port).encode()
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value.replace("ORIGIN", "https://127.0.0.1:" + port))
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_PROPFIND = handle_one

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(root, "cert.pem"), os.path.join(root, "key.pem"))
server = ThreadingHTTPServer(("127.0.0.1", int(port)), Handler)
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
)PY";

// Runs the script above on a local port for as long as the object lives. The script opens
// routes.json anew for each request, so Routes can change the answers while it runs. m_Root is
// declared first and so removed last, after the destructor has stopped the server that reads from
// it.
class CScriptedDav {
public:
    CScriptedDav()
    {
        // The certificate and a routes file have to be in place before the start: the script loads
        // cert.pem and key.pem once, and an empty table answers every request with 404.
        m_Pin = MakeTestCertificate(m_Root.Path());
        Routes("{}");
        // The lambda turns a port into the command line. Python started with -c puts "-c" into
        // sys.argv[0], so the port and the directory arrive as sys.argv[1:3], in this order.
        m_Pid = StartLocalServer("the scripted CalDAV server", m_iPort, [&](int port) {
            return std::vector<std::string>{"/usr/bin/python3", "-c", kScriptedServer, std::to_string(port),
                                            m_Root.Path().string()};
        });
    }
    ~CScriptedDav() { StopLocalServer(m_Pid); }
    // Replaces the whole table. The text must be a complete JSON object, braces included.
    void Routes(const std::string& json) const { WriteWholeFile(m_Root.Path() / "routes.json", json); }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(m_iPort); }
    const std::string& Pin() const { return m_Pin; }

private:
    CTempDir m_Root;
    std::string m_Pin;
    int m_iPort = 0;
    pid_t m_Pid = -1;
};

// A multistatus of responses, each an href and its properties.
std::string Multistatus(const std::vector<std::pair<std::string, std::string>>& responses)
{
    // The href and the properties go in as they are, so they must already be valid XML. Each
    // response reports status 200.
    std::string xml = R"(<?xml version="1.0"?><d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">)";
    for (const auto& [href, props] : responses)
        xml += "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props +
               "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    return xml + "</d:multistatus>";
}

// Quotes text as a JSON string. Quote and backslash get a backslash before them, so a"b becomes
// "a\"b"; CR and LF become \r and \n, since JSON allows no raw line breaks in a string. Other
// bytes pass through, which leaves UTF-8 such as Büro as it is.
std::string Json(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        if (c == '\r' || c == '\n')
            quoted += c == '\r' ? "\\r" : "\\n";
        else
            quoted += c;
    }
    return quoted + "\"";
}

// One member of the routes object; callers join several with ", " and add the braces. The key must
// be spelt as the script builds it: PROPFIND keys end in the Depth, as in "PROPFIND /dav/ 0", GET
// keys do not. headers is raw JSON, key and body are quoted here. Route("GET /a", 200, "", "x")
// gives "GET /a": [200, {}, "x"].
std::string Route(const std::string& key, int status, const std::string& headers, const std::string& body)
{
    return Json(key) + ": [" + std::to_string(status) + ", {" + headers + "}, " + Json(body) + "]";
}

const std::string kCalendarType = "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype>";
const std::string kCollectionType = "<d:resourcetype><d:collection/></d:resourcetype>";

} // namespace

// From the bare host, the well-known address and the principal lead to the
// account's calendars; an address that is one calendar gives that one; a
// certificate nothing trusts stops with its key, which Radicale's is.
TEST(CalDavDiscovery, RadicaleFromTheBareAddress)
{
    CRadicaleServer radicale;
    radicale.MakeCalendar("privat");
    radicale.MakeCalendar("arbeit");
    SCalDavDiscoveryRequest request{radicale.HostPort(), radicale.User(), radicale.Password(), ""};

    // The request starts without a trusted key, so the first call has to stop at the certificate
    // and hand back the key and host it met. That key is what the later calls pass in csTrust.
    const SCalDavDiscovery untrusted = DiscoverCalDav(request);
    ASSERT_EQ(untrusted.eResult, ECalDavDiscovery::Untrusted) << untrusted.csLine;
    EXPECT_EQ(untrusted.csKey, radicale.Pin());
    EXPECT_EQ(untrusted.csHost, radicale.HostPort());

    request.csTrust = radicale.Pin();
    for (const std::string& typed : {radicale.HostPort(), "https://" + radicale.HostPort() + "/",
                                     "https://" + radicale.HostPort() + "/anna/"}) {
        SCOPED_TRACE(typed);
        request.csAddress = typed;
        const SCalDavDiscovery found = DiscoverCalDav(request);
        ASSERT_EQ(found.eResult, ECalDavDiscovery::Calendars) << found.csLine;
        std::vector<std::string> names;
        for (const SCalDavCalendar& calendar : found.calendars)
            names.push_back(calendar.csName);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{radicale.Name("arbeit"), radicale.Name("privat")}));
    }

    // The address of one calendar is not widened to the account: arbeit must not turn up beside
    // privat.
    request.csAddress = radicale.Url("privat");
    const SCalDavDiscovery one = DiscoverCalDav(request);
    ASSERT_EQ(one.eResult, ECalDavDiscovery::Calendars) << one.csLine;
    ASSERT_EQ(one.calendars.size(), 1u);
    EXPECT_EQ(one.calendars[0].csName, radicale.Name("privat"));

    // Trust and address stay as they were, so the login alone can be what fails.
    request.csPassword = "falsch";
    const SCalDavDiscovery refused = DiscoverCalDav(request);
    EXPECT_EQ(refused.eResult, ECalDavDiscovery::Failed);
    EXPECT_NE(refused.csLine.find("Anmeldung abgelehnt"), std::string::npos) << refused.csLine;
}

// The answers of other servers: a well-known redirect to a principal and a
// home elsewhere, several calendars (one only for journals), a calendar
// file, a redirect to another server, nothing at all.
TEST(CalDavDiscovery, ServersAnswers)
{
    CScriptedDav server;
    const std::string host = server.HostPort();
    const std::string principal =
        "<d:current-user-principal><d:href>/dav/principals/anna/</d:href></d:current-user-principal>";
    // The principal above is given as a path, the home as a full address; the script puts its own
    // https address in place of ORIGIN. Both forms have to be followed.
    const std::string home = "<c:calendar-home-set><d:href>ORIGIN/dav/calendars/anna/</d:href></c:calendar-home-set>";
    // Four responses, two results. The first is the home itself. privat names no component set and
    // still counts; the second calendar takes only VTODO, which is enough; notizen takes only
    // VJOURNAL and is left out.
    const std::string homeListing = Multistatus(
        {{"/dav/calendars/anna/", kCollectionType},
         {"/dav/calendars/anna/privat/", kCalendarType + "<d:displayname>Privat</d:displayname>"},
         {"/dav/calendars/anna/anna%40firma.de/",
          kCalendarType + "<d:displayname>Büro</d:displayname><c:supported-calendar-component-set>"
                          "<c:comp name=\"VTODO\"/></c:supported-calendar-component-set>"},
         {"/dav/calendars/anna/notizen/",
          kCalendarType + "<c:supported-calendar-component-set><c:comp name=\"VJOURNAL\"/>"
                          "</c:supported-calendar-component-set>"}});
    // The chain to walk: /dav/ names the principal, the principal names the home, the home is
    // listed with Depth 1. A request with another Depth has no route and gets 404.
    const std::string account =
        Route("PROPFIND /dav/ 0", 207, "", Multistatus({{"/dav/", kCollectionType + principal}})) + ", " +
        Route("PROPFIND /dav/principals/anna/ 0", 207, "",
              Multistatus({{"/dav/principals/anna/", kCollectionType + home.substr(0)}})) +
        ", " + Route("PROPFIND /dav/calendars/anna/ 1", 207, "", homeListing);
    const std::string pathHome = "caldav+https://" + host + "/dav/calendars/anna/";
    const std::vector<SCalDavCalendar> both = {{pathHome + "privat/", "Privat"},
                                               {pathHome + "anna%40firma.de/", "Büro"}};
    struct Case {
        const char* pScenario;
        std::string csTyped;
        std::string csRoutes;
        ECalDavDiscovery eResult;
        std::vector<SCalDavCalendar> calendars;
        std::string csText; // in the line, or the file's name
    };
    // The first case needs the well-known route because only the host is typed; the second starts
    // at /dav/ and has none. The calendar file is served without a Content-Type and answers GET
    // only, so PROPFIND gets 404 and the body has to show what it is. In the home without
    // calendars /dav/ names the home directly, without a principal. An empty table, as in the last
    // case, is 404 throughout.
    const Case cases[] = {
        {"well-known redirect, principal, home", host,
         Route("PROPFIND /.well-known/caldav 0", 301, "\"Location\": \"/dav/\"", "") + ", " + account,
         ECalDavDiscovery::Calendars, both, ""},
        {"typed path with the principal", "https://" + host + "/dav/", account, ECalDavDiscovery::Calendars, both,
         ""},
        {"a calendar file", "https://" + host + "/export/kalender",
         Route("GET /export/kalender", 200, "", "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n"),
         ECalDavDiscovery::IcsFile, {}, "https://" + host + "/export/kalender"},
        {"redirect to another server", host,
         Route("PROPFIND /.well-known/caldav 0", 301, "\"Location\": \"https://dav.example.org/dav/\"", ""),
         ECalDavDiscovery::Failed, {}, "leitet auf eine andere Adresse um (https://dav.example.org/dav/)"},
        {"home without calendars", "https://" + host + "/dav/",
         Route("PROPFIND /dav/ 0", 207, "", Multistatus({{"/dav/", kCollectionType + home}})) + ", " +
             Route("PROPFIND /dav/calendars/anna/ 1", 207, "",
                   Multistatus({{"/dav/calendars/anna/", kCollectionType}})),
         ECalDavDiscovery::Failed, {}, "hat keinen Kalender für Termine oder Aufgaben"},
        {"nothing there", "https://" + host + "/kalender/", "", ECalDavDiscovery::Failed, {},
         "Unter https://" + host + "/kalender/ wurde kein CalDAV-Kalender gefunden (Datei auf dem Server nicht "
                                   "gefunden)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pScenario);
        server.Routes("{" + c.csRoutes + "}");
        const SCalDavDiscovery found = DiscoverCalDav({c.csTyped, "anna", "geheim", server.Pin()});
        ASSERT_EQ(found.eResult, c.eResult) << found.csLine;
        // libcurl names a redirect's target with the login of the request.
        EXPECT_EQ(found.csLine.find("geheim"), std::string::npos) << found.csLine;
        ASSERT_EQ(found.calendars.size(), c.calendars.size());
        for (std::size_t i = 0; i < c.calendars.size(); ++i) {
            EXPECT_EQ(found.calendars[i].csName, c.calendars[i].csName);
            EXPECT_EQ(found.calendars[i].csDisplayName, c.calendars[i].csDisplayName);
        }
        // For a file the result is its own https address, without the caldav+ in front that
        // calendars get; for a failure csText is a part of the message.
        if (c.eResult == ECalDavDiscovery::IcsFile) {
            EXPECT_EQ(found.csName, c.csText);
        } else if (c.eResult == ECalDavDiscovery::Failed) {
            EXPECT_NE(found.csLine.find(c.csText), std::string::npos) << found.csLine;
        }
    }
}

// Which typed addresses are looked at as an account first; the rest is
// taken as today.
TEST(CalDavDiscovery, WhichAddressesAreLookedAt)
{
    EXPECT_TRUE(WantsCalDavDiscovery("dav.example.org"));
    EXPECT_TRUE(WantsCalDavDiscovery(" dav.example.org:8443/ "));
    EXPECT_TRUE(WantsCalDavDiscovery("https://cloud.example.org/remote.php/dav"));
    EXPECT_TRUE(WantsCalDavDiscovery("HTTPS://dav.example.org/"));
    // These begin with https like accepted ones but name a file, by an .ics ending in either
    // letter case or by format=ics in the query.
    EXPECT_FALSE(WantsCalDavDiscovery("https://server/k.ics"));
    EXPECT_FALSE(WantsCalDavDiscovery("https://server/k.ICS"));
    EXPECT_FALSE(WantsCalDavDiscovery("https://server/export?format=ics"));
    EXPECT_FALSE(WantsCalDavDiscovery("server/k.ics"));
    // Another scheme in front settles the matter, even caldav+https, the form discovery itself
    // returns.
    EXPECT_FALSE(WantsCalDavDiscovery("webcal://server/k"));
    EXPECT_FALSE(WantsCalDavDiscovery("caldav+https://server/k/"));
    EXPECT_FALSE(WantsCalDavDiscovery("ftp://server"));
    EXPECT_FALSE(WantsCalDavDiscovery("mein kalender"));
    EXPECT_FALSE(WantsCalDavDiscovery(""));
}
