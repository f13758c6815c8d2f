#include "tests/support/ftpserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

int FreeLocalPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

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

bool Accepts(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}
} // namespace

CFtpServer::CFtpServer(std::string user, std::string password, FtpServerOptions options)
    : m_User(std::move(user)), m_Password(std::move(password))
{
    std::string perm = "elr";
    if (!options.bReadOnly)
        perm += options.bNoRename ? "admwMT" : "adfmwMT";
    const std::string rate = std::to_string(options.iBytesPerSecond);
    const std::string claim = options.bClaimLargerSize ? "1" : "0";
    for (int attempt = 0; attempt < 5 && m_Pid < 0; ++attempt) {
        m_iPort = FreeLocalPort();
        const std::string port = std::to_string(m_iPort);
        const pid_t pid = fork();
        if (pid == 0) {
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
            execl("/usr/bin/python3", "python3", "-c", kServerScript, port.c_str(), m_Root.Path().c_str(),
                  m_User.c_str(), m_Password.c_str(), perm.c_str(), rate.c_str(), claim.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200; ++i) {
            if (Accepts(m_iPort)) {
                m_Pid = pid;
                break;
            }
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
                break; // died, perhaps the port was taken meanwhile
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (m_Pid < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    if (m_Pid < 0)
        throw std::runtime_error("pyftpdlib did not start");
}

void CFtpServer::Stop()
{
    if (m_Pid > 0) {
        kill(m_Pid, SIGTERM);
        waitpid(m_Pid, nullptr, 0);
        m_Pid = -1;
    }
}

CFtpServer::~CFtpServer()
{
    Stop();
}
