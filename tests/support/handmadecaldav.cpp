/*
 * Answers CalDAV requests from a Python child process whose state lies in a folder: the resources
 * in Store(), its behaviour in config.json, and the requests it got in requests.log. The tests and
 * the server meet in these files, so Configure() and Put() work on a running server without a
 * restart. An ETag is a hash of the file's bytes, so a changed file gets a new one without further
 * bookkeeping. Writes() reads the log back to show what a client tried to change.
 */
#include "tests/support/handmadecaldav.h"

#include <fstream>

#include "tests/support/localserver.h"

namespace fs = std::filesystem;

namespace {
// Each request goes to root/requests.log with its conditions.
constexpr const char* kServerScript = R"PY(
import hashlib, json, os, sys, threading
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler
from urllib.parse import unquote
from xml.sax.saxutils import escape

port, root = sys.argv[1:3]
collection = "/anna/kalender/"
store = os.path.join(root, "kalender")
lock = threading.Lock()
OK = "<d:status>HTTP/1.1 200 OK</d:status>"

def config():
    try:
        with open(os.path.join(root, "config.json")) as f:
            return json.load(f)
    except FileNotFoundError:
        return {}

def etag(data):
    return '"' + hashlib.sha256(data).hexdigest()[:16] + '"'

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, code, body=b"", headers=None):
        self.send_response(code)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def start(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(os.path.join(root, "requests.log"), "a") as f:
            f.write("%s %s If-Match=%s If-None-Match=%s\n" % (self.command, self.path,
                    self.headers.get("If-Match"), self.headers.get("If-None-Match")))
        path = unquote(self.path)
        if path.rstrip("/") == collection.rstrip("/"):
            return body, ""
        rest = path[len(collection):]
        if path.startswith(collection) and rest and "/" not in rest:
            return body, rest
        return body, None

    def content(self, name):
        full = os.path.join(store, name)
        if not os.path.isfile(full):
            return None
        with open(full, "rb") as f:
            return f.read()

    def multistatus(self, parts):
        xml = ('<?xml version="1.0" encoding="utf-8"?><d:multistatus xmlns:d="DAV:" '
               'xmlns:c="urn:ietf:params:xml:ns:caldav">' + "".join(parts) + "</d:multistatus>")
        self.answer(207, xml.encode(), {"Content-Type": "application/xml; charset=utf-8"})

    def do_PROPFIND(self):
        _, name = self.start()
        with lock:
            if name == "":
                return self.multistatus(["<d:response><d:href>" + collection + "</d:href><d:propstat><d:prop>"
                                         "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype></d:prop>"
                                         + OK + "</d:propstat></d:response>"])
            data = self.content(name) if name else None
            if data is None:
                return self.answer(404)
            if config().get("propfind_etags", True):
                prop = "<d:propstat><d:prop><d:getetag>" + escape(etag(data)) + "</d:getetag></d:prop>" + OK
            else:
                prop = "<d:propstat><d:prop><d:getetag/></d:prop><d:status>HTTP/1.1 404 Not Found</d:status>"
            self.multistatus(["<d:response><d:href>" + collection + name + "</d:href>" + prop +
                              "</d:propstat></d:response>"])

    def do_REPORT(self):
        self.start()
        cfg = config()
        parts = []
        with lock:
            for name in sorted(os.listdir(store)):
                data = self.content(name)
                href = "<d:href>" + collection + name + "</d:href>"
                status = cfg.get("status", {}).get(name)
                if status == "nodata":
                    parts.append("<d:response>" + href + "<d:propstat><d:prop><d:getetag>" + escape(etag(data)) +
                                 "</d:getetag></d:prop>" + OK + "</d:propstat></d:response>")
                elif status == "response404":
                    parts.append("<d:response>" + href + "<d:status>HTTP/1.1 404 Not Found</d:status></d:response>")
                elif status:
                    parts.append("<d:response>" + href + "<d:propstat><d:prop><d:getetag/><c:calendar-data/>"
                                 "</d:prop><d:status>HTTP/1.1 " + status + " Forbidden</d:status></d:propstat>"
                                 "</d:response>")
                elif cfg.get("listing_etags", True):
                    parts.append("<d:response>" + href + "<d:propstat><d:prop><d:getetag>" + escape(etag(data)) +
                                 "</d:getetag><c:calendar-data>" + escape(data.decode()) +
                                 "</c:calendar-data></d:prop>" + OK + "</d:propstat></d:response>")
                else:
                    parts.append("<d:response>" + href + "<d:propstat><d:prop><c:calendar-data>" +
                                 escape(data.decode()) + "</c:calendar-data></d:prop>" + OK + "</d:propstat>"
                                 "<d:propstat><d:prop><d:getetag/></d:prop><d:status>HTTP/1.1 404 Not Found"
                                 "</d:status></d:propstat></d:response>")
        self.multistatus(parts)

    def do_GET(self):
        _, name = self.start()
        with lock:
            data = self.content(name) if name else None
            if data is None:
                return self.answer(404)
            headers = {"Content-Type": "text/calendar; charset=utf-8"}
            if config().get("propfind_etags", True):
                headers["ETag"] = etag(data)
            self.answer(200, data, headers)

    def do_PUT(self):
        body, name = self.start()
        if not name:
            return self.answer(403)
        with lock:
            data = self.content(name)
            match = self.headers.get("If-Match")
            if match is not None and (data is None or match != etag(data)):
                return self.answer(412)
            if self.headers.get("If-None-Match") == "*" and data is not None:
                return self.answer(412)
            with open(os.path.join(store, name), "wb") as f:
                f.write(body)
            self.answer(201 if data is None else 204)

    def do_DELETE(self):
        _, name = self.start()
        with lock:
            data = self.content(name) if name else None
            if data is None:
                return self.answer(404)
            match = self.headers.get("If-Match")
            if match is not None and match != etag(data):
                return self.answer(412)
            os.remove(os.path.join(store, name))
            self.answer(204)

ThreadingHTTPServer(("127.0.0.1", int(port)), Handler).serve_forever()
)PY";
} // namespace

// The texts go in as they are, so a comma, semicolon, backslash or line break must already be
// escaped for iCalendar. The dates are fixed: the same uid and summary give the same bytes, and so
// the same ETag from the server.
std::string OneEvent(const std::string& uid, const std::string& summary)
{
    // DTSTART has neither a Z nor a TZID, which makes it a floating local time: 10:00 on 10
    // January 2099 wherever it is read.
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:" + uid +
           "\r\nDTSTAMP:20200101T000000Z\r\nDTSTART:20990110T100000\r\nSUMMARY:" + summary +
           "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Returns once the server accepts connections, or throws if it does not start. The collection is
// empty then, and as long as there is no config.json the script sends all ETags and answers no
// resource with a special status.
CHandMadeCalDav::CHandMadeCalDav()
{
    // The script lists this folder for a REPORT and does not create it, so it has to be there
    // before the first request. requests.log needs no such step, as the first request creates it.
    fs::create_directories(Store());
    // The script handles requests in threads, but checks the conditions and writes under one lock.
    // Of two PUTs with the same If-Match and new content, the first gets 204 and changes the ETag,
    // and the second then gets 412. A PUT is answered without an ETag, so a client has to ask for
    // the new one.
    m_Pid = StartLocalServer("the hand-made CalDAV server", m_iPort, [&](int port) {
        return std::vector<std::string>{"/usr/bin/python3", "-c", kServerScript, std::to_string(port),
                                        m_Root.Path().string()};
    });
}

// The child is ended and waited for here, before the members are destroyed, so it no longer works
// in m_Root when that goes.
CHandMadeCalDav::~CHandMadeCalDav()
{
    StopLocalServer(m_Pid);
}

// A key left out means its default. "status" acts on REPORT alone: with {"status": {"a.ics":
// "403"}} the listing refuses a.ics while a GET still delivers it. It also comes before
// "listing_etags", so a "nodata" resource shows its ETag even when that is false. "propfind_etags"
// governs the ETag header of a GET too.
void CHandMadeCalDav::Configure(const std::string& json) const
{
    WriteWholeFile(m_Root.Path() / "config.json", json);
}

// Goes straight to the disk, past the server, and so leaves no line for Writes(). With a new
// summary the ETag changes, and a client that still sends the old one in If-Match gets 412. The
// uid becomes the file name, "a" giving a.ics, so it must not contain a slash.
void CHandMadeCalDav::Put(const std::string& uid, const std::string& summary) const
{
    WriteWholeFile(Store() / (uid + ".ics"), OneEvent(uid, summary));
}

// Empty if there is no such resource, for instance after a DELETE. It looks for the uid plus
// ".ics", so a resource that a client stored under a different name is not found by its uid.
std::string CHandMadeCalDav::Content(const std::string& uid) const
{
    return fs::exists(Store() / (uid + ".ics")) ? ReadWholeFile(Store() / (uid + ".ics")) : std::string();
}

// These are attempts, not successes: the script logs a request before it checks the conditions, so
// a PUT answered with 412 is listed too. The path is as the client sent it, still percent-encoded,
// and a missing header reads None, as in "PUT /anna/kalender/a.ics If-Match=None If-None-Match=*".
std::vector<std::string> CHandMadeCalDav::Writes() const
{
    std::vector<std::string> lines;
    // Before the first request there is no log; the stream then fails to open, the loop does not
    // run and the result is empty.
    std::ifstream log(m_Root.Path() / "requests.log");
    for (std::string line; std::getline(log, line);)
        if (line.starts_with("PUT ") || line.starts_with("DELETE "))
            lines.push_back(line);
    return lines;
}
