#pragma once

#include <gammu.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

// An emulated phone (tests/support/phoneemu) on a pseudo-terminal, in a
// folder of its own, reached through Gammu's AT drivers (`connection = at`).
// The process starts with the object and is ended by its process id.
class CEmulatedPhone {
public:
    enum class EPersona { Siemens, Samsung, SonyEricsson };

    // `contents` seeds phone.json before the phone starts (see store.py).
    explicit CEmulatedPhone(EPersona persona, const std::string& contents = {});
    ~CEmulatedPhone();
    CEmulatedPhone(const CEmulatedPhone&) = delete;
    CEmulatedPhone& operator=(const CEmulatedPhone&) = delete;

    const std::string& GammuRC() const { return m_GammuRC; }
    const std::filesystem::path& Dir() const { return m_Dir.Path(); }
    const std::string& Device() const { return m_Device; }
    // Appends a line to the gammurc ("model = atobex", "logfile = ...").
    void AddGammuLine(const std::string& line);

    std::string Contents() const;
    void SetContents(const std::string& json);
    // A list of fault rules (faults.py); "[]" clears them.
    void SetFaults(const std::string& json);
    std::string Log() const;
    // Commands the phone has seen: AT lines and OBEX requests.
    int Commands() const;
    // The titles of the stored entries of "calendar" or "todo", by location.
    std::vector<std::string> Summaries(const std::string& kind) const;

    // False once the process is gone (after a "close" fault).
    bool Running();
    // A new process on a new line, with the same contents; the gammurc follows.
    void Restart();

private:
    void Start();
    void Stop();
    void WriteGammuRC() const;

    CTempDir m_Dir;
    std::string m_Persona;
    std::string m_GammuRC;
    std::string m_Device;
    std::vector<std::string> m_ExtraLines;
    pid_t m_Pid = -1;
};

// A libGammu connection opened from a gammurc, closed when the object goes.
class CGammuLink {
public:
    explicit CGammuLink(const std::string& gammuRC);
    ~CGammuLink();
    CGammuLink(const CGammuLink&) = delete;
    CGammuLink& operator=(const CGammuLink&) = delete;

    // The result of GSM_InitConnection.
    GSM_Error Error() const { return m_Error; }
    GSM_StateMachine* State() const { return m_pState; }

private:
    GSM_StateMachine* m_pState = nullptr;
    GSM_Error m_Error = ERR_UNKNOWN;
};
