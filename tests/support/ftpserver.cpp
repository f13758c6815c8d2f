#include "tests/support/ftpserver.h"

#include <string>
#include <vector>

namespace {
// pyftpdlib configured through its classes; its command line has no way to
// drop the failed-login delay or to limit a user's rights.
constexpr const char* kServerScript = R"PY(
import sys
from pyftpdlib import handlers
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.servers import FTPServer

port, root, user, password, perm, rate, claim = sys.argv[1:8]
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm=perm)

class Handler(handlers.FTPHandler):
    auth_failed_timeout = 0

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

CFtpServer::CFtpServer(std::string user, std::string password, FtpServerOptions options)
    : m_User(std::move(user)), m_Password(std::move(password))
{
    std::string perm = "elr";
    if (!options.bReadOnly)
        perm += options.bNoRename ? "admwMT" : "adfmwMT";
    const std::string rate = std::to_string(options.iBytesPerSecond);
    const std::string claim = options.bClaimLargerSize ? "1" : "0";
    m_Pid = StartLocalServer("pyftpdlib", m_iPort, [&](int port) {
        return std::vector<std::string>{"/usr/bin/python3", "-c", kServerScript, std::to_string(port),
                                        m_Root.Path().string(), m_User, m_Password, perm, rate, claim};
    });
}

void CFtpServer::Stop()
{
    StopLocalServer(m_Pid);
}

CFtpServer::~CFtpServer()
{
    Stop();
}
