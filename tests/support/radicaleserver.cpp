/*
 * Runs a Radicale process for tests and looks at it from two sides: requests over CalDAV and a
 * direct read of its storage folder. The constructor prepares the user file and, for TLS, the
 * certificate, then leaves port and start to StartLocalServer. MakeCalendar and PutEvent go
 * through Call, which throws when a request fails, while Summaries reads the stored files without
 * asking the server.
 */
#include "tests/support/radicaleserver.h"

#include <regex>
#include <string>
#include <vector>

#include "stores/httpclient.h"
#include "tests/support/httpsserver.h"
#include "tests/support/localserver.h"

namespace fs = std::filesystem;

CRadicaleServer::CRadicaleServer(bool bTls) : m_bTls(bTls)
{
    const fs::path folder = m_Folder.Path();
    if (m_bTls)
        m_Pin = MakeTestCertificate(folder);
    WriteWholeFile(folder / "users", User() + ":" + Password() + "\n");
    const std::string configPath = (folder / "config").string();
    // The configuration is written in the second callback because it names the port, so a retry on
    // another port needs it written anew. The first callback ignores its port: the program reads
    // it from the file.
    m_Pid = StartLocalServer(
        "Radicale", m_iPort,
        [&](int) { return std::vector<std::string>{"/usr/bin/radicale", "--config", configPath}; },
        [&](int port) {
            std::string config = "[server]\nhosts = 127.0.0.1:" + std::to_string(port) + "\n";
            if (m_bTls)
                config += "ssl = True\ncertificate = " + (folder / "cert.pem").string() +
                          "\nkey = " + (folder / "key.pem").string() + "\n";
            config += "[auth]\ntype = htpasswd\nhtpasswd_filename = " + (folder / "users").string() +
                      "\nhtpasswd_encryption = plain\ndelay = 0\n"
                      "[storage]\nfilesystem_folder = " + Storage().string() + "\n"
                      "[rights]\ntype = owner_only\n[web]\ntype = none\n[logging]\nlevel = critical\n";
            WriteWholeFile(folder / "config", config);
        });
}

std::string CRadicaleServer::Name(const std::string& calendar) const
{
    return std::string(m_bTls ? "caldav+https://" : "caldav+http://") + HostPort() + "/" + User() + "/" + calendar +
           "/";
}

std::string CRadicaleServer::Url(const std::string& calendar, const std::string& resource) const
{
    // Without a resource the URL ends in the slash after the calendar ("/anna/work/"), so the same
    // code addresses the collection and, with "a.ics", one entry in it.
    return std::string(m_bTls ? "https://" : "http://") + HostPort() + "/" + User() + "/" + calendar + "/" +
           resource;
}

namespace {
// TLS is judged from the URL's scheme, and the pin stays empty for a server on plain HTTP. The
// answer's body is dropped.
void Call(const CRadicaleServer& server, const std::string& url, const char* method, const std::string& body)
{
    HttpRequest request{url, server.HostPort(), url.starts_with("https"), server.User(), server.Password(),
                        server.Pin()};
    std::string answer;
    const HttpResult result =
        HttpCall(request, method, body, {"Content-Type: text/calendar; charset=utf-8"}, answer);
    if (!result.bOk)
        throw std::runtime_error(std::string(method) + " " + url + ": " + result.csReason);
}
} // namespace

void CRadicaleServer::MakeCalendar(const std::string& calendar)
{
    Call(*this, Url(calendar), "MKCALENDAR", "");
}

void CRadicaleServer::PutEvent(const std::string& calendar, const std::string& uid, const std::string& summary)
{
    // UID and summary go in verbatim, so they must already be valid iCalendar text.
    Call(*this, Url(calendar, uid + ".ics"), "PUT",
         "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//DE\r\nBEGIN:VEVENT\r\nUID:" + uid +
             "\r\nDTSTAMP:20200101T000000Z\r\nDTSTART:20990110T100000\r\nSUMMARY:" + summary +
             "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
}

// A multiset keeps duplicates: two events with equal summaries count twice. A calendar without a
// folder makes directory_iterator throw.
std::multiset<std::string> CRadicaleServer::Summaries(const std::string& calendar) const
{
    std::multiset<std::string> summaries;
    const fs::path folder = Storage() / "collection-root" / User() / calendar;
    // The line break in front ties the match to the start of a line, and parameters before the
    // colon are skipped: "SUMMARY;LANGUAGE=de:Zahnarzt" gives "Zahnarzt".
    static const std::regex summary("\r?\nSUMMARY[^:\r\n]*:([^\r\n]*)");
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().filename().string().starts_with("."))
            continue;
        const std::string text = ReadWholeFile(entry.path());
        for (std::sregex_iterator it(text.begin(), text.end(), summary), end; it != end; ++it)
            summaries.insert((*it)[1].str());
    }
    return summaries;
}

void CRadicaleServer::Stop()
{
    StopLocalServer(m_Pid);
}

CRadicaleServer::~CRadicaleServer()
{
    // The body runs before the members are destroyed, so the server stops ahead of m_Folder.
    Stop();
}
