#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

// A CalDAV server on 127.0.0.1 with one collection /anna/kalender/ of one
// file per resource, which can leave out ETags and answer resources with a
// status instead of their data (see Configure).
class CHandMadeCalDav {
public:
    CHandMadeCalDav();
    ~CHandMadeCalDav();
    CHandMadeCalDav(const CHandMadeCalDav&) = delete;
    CHandMadeCalDav& operator=(const CHandMadeCalDav&) = delete;

    std::string Name() const { return "caldav+http://127.0.0.1:" + std::to_string(m_iPort) + "/anna/kalender/"; }
    std::filesystem::path Store() const { return m_Root.Path() / "kalender"; }
    // JSON read at every request: "listing_etags", "propfind_etags": false
    // leave out ETags; "status": {file name: "403" | "response404" |
    // "nodata"} answers a resource without its data.
    void Configure(const std::string& json) const;
    // What another client does: the resource's file changed behind Merilo's back.
    void Put(const std::string& uid, const std::string& summary) const;
    std::string Content(const std::string& uid) const;
    // The PUT and DELETE requests, one line each.
    std::vector<std::string> Writes() const;

private:
    CTempDir m_Root;
    int m_iPort = 0;
    pid_t m_Pid = -1;
};

// One VEVENT in a calendar of its own.
std::string OneEvent(const std::string& uid, const std::string& summary);
