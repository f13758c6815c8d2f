#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The few services the core asks of its surroundings. The window, the command
// line and the tests each provide their own.

// Shows the status text. `appendedFrom` is the length the text had before the
// change; a pane that keeps its own copy appends only the tail from there.
class IStatusPane {
public:
    virtual ~IStatusPane() = default;
    virtual void StatusAppended(const std::string& csStatus, std::size_t appendedFrom) = 0;
    virtual void StatusCleared() = 0;
    // Called after the line is appended: a line that opens a phase
    // ("Lade Telefon-Kalender..."), and a line that reports a failure.
    virtual void PhaseStarted(const std::string& /*line*/) {}
    virtual void FailureAppended(const std::string& /*line*/) {}
    // `done` of `total` entries of a phone transfer are through.
    virtual void Counted(int /*done*/, int /*total*/) {}
    // A progress dot, or the break after a full dot line. A pane that shows
    // progress elsewhere may leave some out; the text itself keeps them all.
    virtual void ProgressAppended(const std::string& csStatus, std::size_t appendedFrom)
    {
        StatusAppended(csStatus, appendedFrom);
    }
    // The line that ends a command the user said "Nein" to: nothing failed,
    // yet the command did not do its work.
    virtual void DeclinedAppended(const std::string& line) { FailureAppended(line); }
};

// Hands pending window events on during long loops.
class IMessagePump {
public:
    virtual ~IMessagePump() = default;
    virtual void Pump() = 0;
};

// The questions asked before the deletion and reset commands.
class IQuestionBox {
public:
    virtual ~IQuestionBox() = default;
    virtual bool AskOkCancel(const std::string& question) = 0; // true for OK
    virtual bool AskYesNo(const std::string& question) = 0;    // true for Yes
    // A warning before a run that looks like a wipe: true only when the user
    // wants to go on. The safe answer is no.
    virtual bool ConfirmDespiteWarning(const std::string& /*question*/) { return false; }
    // A question before a command that cannot be undone (deletion, reset):
    // the window shows a warning whose default is no; elsewhere it is an
    // ordinary OK/Cancel question.
    virtual bool ConfirmDestructive(const std::string& question) { return AskOkCancel(question); }
};

// An entry changed differently on the phone and in the calendar since the
// last run; each version as the lines a user reads ("Beginn: ...", the text).
struct SConflictQuestion {
    std::string csTitle;
    std::string csCalendar;
    std::string csPhone;
    std::size_t iNumber = 1; // this is conflict iNumber of iTotal
    std::size_t iTotal = 1;
};
enum class EConflictChoice { Calendar, Phone, Cancel };
struct SConflictAnswer {
    EConflictChoice choice = EConflictChoice::Calendar;
    // The same choice for the remaining conflicts of this run.
    bool bForAll = false;
};
// Asked for each conflict when the user chose to be asked. nullopt: nobody
// can answer (no window, no terminal), the default applies. Cancel ends the
// run before anything changed.
class IConflictQuestion {
public:
    virtual ~IConflictQuestion() = default;
    virtual std::optional<SConflictAnswer> ResolveConflict(const SConflictQuestion& /*question*/)
    {
        return std::nullopt;
    }
};

// The choice of the file a backup is written to; nullopt when cancelled.
class ISaveFileChoice {
public:
    virtual ~ISaveFileChoice() = default;
    virtual std::optional<std::string> ChooseSaveFile() = 0;
};

// Opens the settings dialog (only the window has one).
class ISettingsEditor {
public:
    virtual ~ISettingsEditor() = default;
    virtual void EditSettings() = 0;
    // "Telefoneinstellungen" on Gammu's configuration file (empty: the
    // user's own).
    virtual void EditPhoneSettings(const std::string& /*gammurc*/) {}
};

// Opens an address with the desktop's browser.
class IUrlOpener {
public:
    virtual ~IUrlOpener() = default;
    virtual void OpenUrl(const std::string& url) = 0;
};
