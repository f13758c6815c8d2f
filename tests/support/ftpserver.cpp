/*
 * Runs pyftpdlib in a child process from a Python script kept as a string, and steers it by eleven
 * command-line arguments. The constructor turns the options into those arguments by position, so
 * its list and the unpacking at the top of the script must keep the same order. In the script they
 * choose the TLS or the plain handler, thin out its command table and may put in a throttled data
 * channel. The child runs from the constructor until Stop(), which the destructor calls as well.
 */
#include "tests/support/ftpserver.h"

#include <string>
#include <vector>

#include "tests/support/httpsserver.h"

namespace {
// pyftpdlib configured through its classes; its command line has no way to
// drop the failed-login delay or to limit a user's rights.
constexpr const char* kServerScript = R"PY(
import os, sys
from pyftpdlib import handlers
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.servers import FTPServer

port, root, user, password, perm, rate, claim, cert, key, change, without = sys.argv[1:12]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm=perm)
retrs = {}

if cert:
    # libcurl starts the data connection's TLS handshake before it sends
    # RETR or STOR; pyftpdlib takes a data connection that is readable that
    # early for a closed one and drops it. The handshake is let through, and
    # the connection then waits for its command.
    class DataHandler(handlers.TLS_DTPHandler):
        def readable(self):
            if self._ssl_requested and not self._ssl_established:
                return True
            if not self.receive and not self._initialized:
                return False
            return handlers.TLS_DTPHandler.readable(self)

    class Base(handlers.TLS_FTPHandler):
        certfile = cert
        keyfile = key
        tls_control_required = True
        tls_data_required = True
        dtp_handler = DataHandler
else:
    Base = handlers.FTPHandler

class Handler(Base):
    auth_failed_timeout = 0
    proto_cmds = {name: entry for name, entry in Base.proto_cmds.items() if name not in without.split(",")}

    # Runs before the server takes the next command, which so sees the change.
    def on_file_sent(self, file):
        retrs[file] = retrs.get(file, 0) + 1
        if retrs[file] != int(change):
            return
        with open(file, "rb") as f:
            data = f.read()
        event = (b"BEGIN:VEVENT\r\nUID:anderswo-1\r\nDTSTART:20990303T100000Z\r\n"
                 b"DTEND:20990303T110000Z\r\nSUMMARY:Von anderswo\r\nEND:VEVENT\r\n")
        at = data.rfind(b"END:VCALENDAR")
        mtime = os.stat(file).st_mtime
        with open(file, "wb") as f:
            f.write(data[:at] + event + data[at:])
        os.utime(file, (mtime + 2, mtime + 2))

    def ftp_SIZE(self, path):
        if claim != "1":
            return handlers.FTPHandler.ftp_SIZE(self, path)
        try:
            size = self.run_as_current_user(self.fs.getsize, path)
        except OSError:
            return handlers.FTPHandler.ftp_SIZE(self, path)
        self.respond("213 %d" % (size + 100))

Handler.authorizer = authorizer
if int(rate) > 0:
    class Throttled(handlers.ThrottledDTPHandler):
        read_limit = int(rate)
        write_limit = int(rate)
    handlers.FileProducer.buffer_size = max(1, int(rate) // 4)
    Handler.dtp_handler = Throttled
FTPServer(("127.0.0.1", int(port)), Handler).serve_forever()
)PY";

} // namespace

// The body reads m_User and m_Password, because the parameters have been moved from by then.
CFtpServer::CFtpServer(std::string user, std::string password, FtpServerOptions options)
    : m_bTls(options.bTls), m_User(std::move(user)), m_Password(std::move(password))
{
    // Without TLS both stay empty, and the script takes an empty certificate path as the sign for
    // plain FTP.
    std::string cert;
    std::string key;
    if (m_bTls) {
        m_Pin = MakeTestCertificate(m_Certs.Path(), options.csCertName);
        cert = (m_Certs.Path() / "cert.pem").string();
        key = (m_Certs.Path() / "key.pem").string();
    }
    // The script counts a download before it compares, so 0 never matches; 2 changes a file after
    // its second RETR. Each file has its own count.
    const std::string change = std::to_string(options.iChangeAfterRetr);
    // pyftpdlib's rights, one letter each. bNoRename gives "elradmwMT", which lacks only the "f"
    // for renaming; bReadOnly wins if both are set.
    std::string perm = "elr";
    if (!options.bReadOnly)
        perm += options.bNoRename ? "admwMT" : "adfmwMT";
    // The script also cuts its file chunks to a quarter of the rate: 1000 bytes per second are
    // sent in pieces of 250.
    const std::string rate = std::to_string(options.iBytesPerSecond);
    const std::string claim = options.bClaimLargerSize ? "1" : "0";
    m_Pid = StartLocalServer("pyftpdlib", m_iPort, [&](int port) {
        return std::vector<std::string>{"/usr/bin/python3", "-c", kServerScript, std::to_string(port),
                                        m_Root.Path().string(), m_User, m_Password, perm, rate, claim, cert, key, change,
                                        options.csWithout};
    });
}

// The pid is -1 afterwards, so a second call, such as the destructor's, does nothing.
void CFtpServer::Stop()
{
    StopLocalServer(m_Pid);
}

CFtpServer::~CFtpServer()
{
    Stop();
}
