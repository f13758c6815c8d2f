/*
 * Makes short-lived certificates with the openssl tool and runs a small Python web server on the
 * files of a temporary folder. The constructor passes the options as nine arguments that the
 * script unpacks by position, so both lists must change together. The certificate has to be made
 * before the start, because the script loads it before it serves. MakeTestCertificate() is a free
 * function, as the FTP test server uses it too.
 */
#include "tests/support/httpsserver.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/localserver.h"

namespace {
// The root is resolved with realpath like each requested path; otherwise a temporary folder behind
// a symbolic link would match no path. A PUT's body is read before the login is checked, since
// bytes left over on a kept-alive connection would be taken for the next request. An upload is
// written beside the file and then moved over it, so the file changes in one step.
constexpr const char* kServerScript = R"PY(
import base64, hashlib, os, ssl, sys, threading
from email.utils import formatdate, parsedate_to_datetime
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler
from urllib.parse import unquote

port, root, user, password, cert, key, etags, readonly, change = sys.argv[1:10]
root = os.path.realpath(root)
expected = "Basic " + base64.b64encode((user + ":" + password).encode()).decode()
lock = threading.Lock()
gets = {}

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def target(self):
        path = unquote(self.path.split("?")[0]).lstrip("/")
        full = os.path.realpath(os.path.join(root, path))
        return full if full.startswith(root + os.sep) else None

    def answer(self, code, body=b"", headers=None):
        self.send_response(code)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def allowed(self):
        if self.headers.get("Authorization") == expected:
            return True
        self.answer(401, b"", {"WWW-Authenticate": 'Basic realm="Kalender"'})
        return False

    def version(self, full):
        with open(full, "rb") as f:
            data = f.read()
        headers = {"Last-Modified": formatdate(int(os.stat(full).st_mtime), usegmt=True)}
        if etags == "1":
            headers["ETag"] = '"' + hashlib.sha256(data).hexdigest()[:20] + '"'
        return data, headers

    def do_GET(self):
        if not self.allowed():
            return
        full = self.target()
        with lock:
            if full is None or not os.path.isfile(full):
                return self.answer(404)
            data, headers = self.version(full)
            headers["Content-Type"] = "text/calendar; charset=utf-8"
            self.answer(200, data, headers)
            self.wfile.flush()
            gets[full] = gets.get(full, 0) + 1
            if gets[full] == int(change):
                event = (b"BEGIN:VEVENT\r\nUID:anderswo-1\r\nDTSTART:20990303T100000Z\r\n"
                         b"DTEND:20990303T110000Z\r\nSUMMARY:Von anderswo\r\nEND:VEVENT\r\n")
                at = data.rfind(b"END:VCALENDAR")
                mtime = os.stat(full).st_mtime
                with open(full, "wb") as f:
                    f.write(data[:at] + event + data[at:])
                os.utime(full, (mtime + 2, mtime + 2))

    def do_PUT(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if not self.allowed():
            return
        if readonly == "1":
            return self.answer(405, b"", {"Allow": "GET, HEAD"})
        full = self.target()
        if full is None:
            return self.answer(403)
        with lock:
            match = self.headers.get("If-Match")
            unmodified = self.headers.get("If-Unmodified-Since")
            if os.path.isfile(full):
                _, headers = self.version(full)
                if match is not None and match != headers.get("ETag"):
                    return self.answer(412)
                if unmodified is not None and \
                        int(os.stat(full).st_mtime) > parsedate_to_datetime(unmodified).timestamp():
                    return self.answer(412)
                code = 204
            else:
                if match is not None:
                    return self.answer(412)
                code = 201
            temp = full + ".upload"
            with open(temp, "wb") as f:
                f.write(body)
            os.replace(temp, full)
            self.answer(code)

server = ThreadingHTTPServer(("127.0.0.1", int(port)), Handler)
if cert:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
)PY";
} // namespace

// Both arguments become part of a shell command. The folder must exist and must not contain a
// single quote; the name stands unquoted and has to be a plain DNS name.
std::string MakeTestCertificate(const std::filesystem::path& folder, const std::string& name)
{
    const std::string dir = folder.string();
    const std::string subject = name.empty() ? "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost "
                                             : "-subj /CN=" + name + " -addext subjectAltName=DNS:" + name + " ";
    // The pin is the SHA-256 of the public key in DER form, as libcurl expects it for a pinned
    // key. It goes through pin.txt because std::system returns only a status. -nodes leaves the
    // key without a passphrase, which nobody could type in for the server.
    const std::string command =
        "cd '" + dir +
        "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout key.pem "
        "-out cert.pem -days 2 " + subject +
        ">/dev/null 2>&1 && openssl x509 -pubkey -noout -in cert.pem | openssl pkey -pubin -outform der | "
        "openssl dgst -sha256 -binary | base64 > pin.txt";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl could not make a certificate");
    // base64 ends its output with a line break, which would spoil the pin. The 32 bytes of the
    // hash make 44 characters, too few to be wrapped.
    std::string pin = ReadWholeFile(folder / "pin.txt");
    while (!pin.empty() && (pin.back() == '\n' || pin.back() == '\r'))
        pin.pop_back();
    return "sha256//" + pin;
}

// With bPlainHttp no certificate is made: Pin() is empty and the file named by CaFile() does not
// exist.
CHttpsServer::CHttpsServer(HttpsServerOptions options) : m_bPlain(options.bPlainHttp)
{
    std::string cert;
    std::string key;
    if (!m_bPlain) {
        m_Pin = MakeTestCertificate(m_Certs.Path(), options.csCertName);
        cert = (m_Certs.Path() / "cert.pem").string();
        key = (m_Certs.Path() / "key.pem").string();
    }
    // Without ETags the script has nothing to compare with, so a PUT with any If-Match gets 412.
    const char* etags = options.bEtags ? "1" : "0";
    const char* readOnly = options.bReadOnly ? "1" : "0";
    // Counted per file and only after a successful login; 0 never matches. The old content is sent
    // first, then the file gets one more event and a time 2 seconds later, so that the change
    // shows in Last-Modified, which has whole seconds.
    const std::string change = std::to_string(options.iChangeAfterGet);
    m_Pid = StartLocalServer("the HTTPS test server", m_iPort, [&](int port) {
        return std::vector<std::string>{"/usr/bin/python3", "-c", kServerScript, std::to_string(port),
                                        m_Root.Path().string(), User(), Password(), cert, key, etags, readOnly,
                                        change};
    });
}

// May be called early to test a server that is gone; the files in Root() stay until the object
// goes.
void CHttpsServer::Stop()
{
    StopLocalServer(m_Pid);
}

CHttpsServer::~CHttpsServer()
{
    Stop();
}
