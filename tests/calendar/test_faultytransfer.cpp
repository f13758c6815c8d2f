#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/calendarlimits.h"
#include "base/profilestore.h"
#include "base/syncinfo.h"
#include "model/calendar.h"
#include "stores/ftpclient.h"
#include "stores/httpclient.h"
#include "tests/support/ftpserver.h"
#include "tests/support/httpsserver.h"
#include "tests/support/localserver.h"
#include "tests/support/radicaleserver.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

// A server on 127.0.0.1 that misbehaves in one way (argv: port, mode, and for
// TLS the certificate and key files):
//   silent      accepts, greets an FTP client, then never answers
//   trickle     answers an HTTP request with 10 of 100000 bytes, then nothing
//   cut-upload  reads the request head and a little of the body, then resets
const char* const kFaultyServer = R"PY(
import socket, ssl, struct, sys, threading, time
port, mode = int(sys.argv[1]), sys.argv[2]
context = None
if len(sys.argv) > 4:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", port))
listener.listen(8)

def head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    return data

def serve(conn):
    try:
        if context:
            conn = context.wrap_socket(conn, server_side=True)
        if mode == "silent":
            conn.sendall(b"220 bereit\r\n")
        elif mode == "trickle":
            head(conn)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n0123456789")
        elif mode == "cut-upload":
            head(conn)
            conn.recv(100)
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
            return
        time.sleep(120)
    except Exception:
        pass

while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
)PY";

class CFaultyServer {
public:
    CFaultyServer(const std::string& mode, bool bTls)
    {
        std::vector<std::string> tls;
        if (bTls) {
            m_Pin = MakeTestCertificate(m_Certs.Path());
            tls = {(m_Certs.Path() / "cert.pem").string(), (m_Certs.Path() / "key.pem").string()};
        }
        m_Pid = StartLocalServer("the faulty test server", m_iPort, [&](int port) {
            std::vector<std::string> argv{"/usr/bin/python3", "-c", kFaultyServer, std::to_string(port), mode};
            argv.insert(argv.end(), tls.begin(), tls.end());
            return argv;
        });
    }
    ~CFaultyServer() { StopLocalServer(m_Pid); }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(m_iPort); }
    const std::string& Pin() const { return m_Pin; }

private:
    CTempDir m_Certs;
    std::string m_Pin;
    int m_iPort = 0;
    pid_t m_Pid = -1;
};

// Processor time of this thread, in seconds.
double ThreadCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

constexpr long kStall = 2;

} // namespace

// A server that stops answering ends the transfer after the stall time, long
// before the deadline, with a line that says so, and the wait costs next to
// no processor time.
TEST(StalledTransfer, EndsAfterTheStallTimeQuietly)
{
    CIsolatedEnv env;
    const std::string stalled = " antwortet seit 2 Sekunden nicht mehr; die Übertragung wurde abgebrochen";
    struct Case {
        const char* pScenario;
        const char* pMode;
        bool bFtp;
    };
    for (const Case& c : {Case{"FTP server silent after its greeting", "silent", true},
                          Case{"HTTP answer stops after 10 bytes", "trickle", false}}) {
        SCOPED_TRACE(c.pScenario);
        CFaultyServer server(c.pMode, false);
        const auto started = std::chrono::steady_clock::now();
        const double cpu = ThreadCpuSeconds();
        std::string reason;
        if (c.bFtp) {
            FtpRequest request{server.HostPort(), "termine.ics", "kalender", "geheim"};
            request.lStallSeconds = kStall;
            reason = FtpGet(request, -1).csReason;
        } else {
            HttpRequest request{"http://" + server.HostPort() + "/termine.ics", server.HostPort(), false};
            request.lStallSeconds = kStall;
            HttpValidators validators;
            const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            reason = HttpGet(request, fd, validators).csReason;
            ::close(fd);
        }
        const auto elapsed = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(reason, "Der Server 127.0.0.1" + stalled);
        EXPECT_GE(elapsed, std::chrono::seconds(kStall));
        EXPECT_LT(elapsed, std::chrono::seconds(kStall + 8));
        EXPECT_LT(ThreadCpuSeconds() - cpu, 1.0);
    }
}

// The stall time is a setting beside the deadline; nothing or nonsense in
// the profile gives the default.
TEST(StalledTransfer, StallTimeIsASetting)
{
    CMemoryProfile profile;
    EXPECT_EQ(TransferStallSeconds(profile), 30);
    profile.WriteProfileInt(CSyncInfo::kSection, kTransferStallValue, 5);
    EXPECT_EQ(TransferStallSeconds(profile), 5);
    profile.WriteProfileInt(CSyncInfo::kSection, kTransferStallValue, 0);
    EXPECT_EQ(TransferStallSeconds(profile), 30);
}

// A server that drops the connection in the middle of an upload lost the
// connection; the TLS handshake had worked, so it is no TLS failure.
TEST(BrokenTransfer, ServerGoneMidUploadIsALostConnection)
{
    CIsolatedEnv env;
    CFaultyServer server("cut-upload", true);
    WriteWholeFile("termine.ics", std::string(4 * 1024 * 1024, 'x'));
    HttpRequest request{"https://" + server.HostPort() + "/termine.ics", server.HostPort(), true, "", "",
                        server.Pin()};
    request.lStallSeconds = 10;
    const HttpResult result = HttpPut(request, "termine.ics", HttpValidators{"\"1\"", ""});
    EXPECT_FALSE(result.bOk);
    EXPECT_EQ(result.csReason, "Die Verbindung zu 127.0.0.1 brach ab, bevor die Übertragung fertig war");
}

// A certificate the user trusts, but issued for another name, is refused
// over HTTPS and FTPS alike; the same server with a certificate for
// 127.0.0.1 is read, so only the name decides.
TEST(TlsHostName, CertificateForAnotherNameIsRefused)
{
    CIsolatedEnv env;
    for (const bool bFtps : {false, true}) {
        for (const std::string name : {"", "kalender.example.org"}) {
            SCOPED_TRACE(std::string(bFtps ? "FTPS" : "HTTPS") + " certificate for " +
                         (name.empty() ? "127.0.0.1" : name));
            const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            std::string reason;
            if (bFtps) {
                CFtpServer server("kalender", "geheim-123", FtpServerOptions{.bTls = true, .csCertName = name});
                WriteWholeFile(server.Root() / "termine.ics", "INHALT");
                FtpRequest request{server.HostPort(), "termine.ics", server.User(), server.Password()};
                request.bTls = true;
                request.csTrust = server.CaFile();
                reason = FtpGet(request, fd).csReason;
            } else {
                CHttpsServer server(HttpsServerOptions{.csCertName = name});
                WriteWholeFile(server.Root() / "termine.ics", "INHALT");
                HttpRequest request{server.Url("termine.ics"), server.HostPort(), true, server.User(),
                                    server.Password(), server.CaFile()};
                HttpValidators validators;
                reason = HttpGet(request, fd, validators).csReason;
            }
            ::close(fd);
            if (name.empty())
                EXPECT_EQ(reason, "");
            else
                EXPECT_TRUE(reason.starts_with("Zertifikat von 127.0.0.1 ist nicht vertrauenswürdig")) << reason;
        }
    }
}

// A CalDAV calendar over the size limit is refused with the limit that is
// set and the setting's name, whether the calendar alone or the whole answer
// (the XML around it allows for more) is too large.
TEST(CalDavSizeLimit, LineNamesTheLimitThatIsSet)
{
    CIsolatedEnv env;
    CRadicaleServer server;
    CMemoryProfile profile;
    profile.WriteProfileInt(CSyncInfo::kSection, kMaxCalendarSizeMBValue, 1);
    profile.WriteProfileString(kTrustedCertificatesSection, TrustKey(server.HostPort()), server.Pin());
    for (const std::size_t size : {std::size_t{1536} * 1024, std::size_t{4} * 1024 * 1024}) {
        SCOPED_TRACE(size);
        const std::string calendar = "gross" + std::to_string(size);
        server.MakeCalendar(calendar);
        server.PutEvent(calendar, "gross-1", std::string(size, 'x'));
        CCalendar read(profile);

        EXPECT_NE(read.ReadFile(server.Name(calendar), server.User(), server.Password()), ERR_NONE);

        const auto lines = read.TakeMessages();
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_NE(lines[0].find(": Der Kalender ist größer als 1 MB und wird nicht gelesen (Einstellung "
                                "MaxCalendarSizeMB)"),
                  std::string::npos)
            << lines[0];
    }
}
