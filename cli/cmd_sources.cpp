/*
 * Maintains the calendar entries in the profile: adds local files or server calendars, removes
 * sources and copies one source into the master section. The handlers check their arguments, load
 * the source list and look up or change records in memory; a changed list goes through
 * SaveSources, which writes it only once a needed password key is usable. For a server calendar
 * the password is read from standard input after the arguments have been checked, and a
 * certificate or key-file setting is stored only after the calendar itself was saved. The
 * CliRegistrar objects at the end tie command names to handlers.
 */
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "base/calendarlimits.h"
#include "base/profilestore.h"
#include "cli/cli.h"
#include "settings/calendarinfo.h"
#include "settings/passwordprotect.h"
#include "stores/caldavdiscovery.h"
#include "stores/calendaraddress.h"
#include "stores/sftpclient.h"
#include "stores/tlstrust.h"
#include "view/meriloview.h"

namespace {
void Fail(const std::string& line)
{
    std::fprintf(stderr, "merilo-cli: %s\n", line.c_str());
}

bool IsFtpName(const std::string& name)
{
    return IsRemoteCalendarName(name);
}

// Lets SaveSources skip the key check for a list without passwords, so a list of local files can
// be saved even when no key is usable.
bool AnyPassword(const CCalendarInfoList& list)
{
    return std::any_of(list.Records().begin(), list.Records().end(),
                       [](const auto& record) { return !record->m_csPassword.empty(); });
}

// A command that writes the profile also seals what an older profile (or a
// hand edit) holds in clear, the master's password included.
void SealSecrets(CliContext& ctx)
{
    // A failure is only reported: the callers have already written their section by now and still
    // return success.
    std::string problem;
    if (!SealProfileSecrets(ctx.profile, problem))
        Fail(problem + " Gespeicherte Passwörter bleiben unverschlüsselt.");
}

// Saving seals every password again, so the key must be usable first; a
// record whose password cannot be sealed must not be saved without it.
bool SaveSources(CliContext& ctx, const CCalendarInfoList& list)
{
    std::string problem;
    // Checked before Save, so an unusable key leaves the stored list as it was. The test covers
    // the whole list: adding a local file also fails when another record has a password and the
    // key is unusable.
    if (AnyPassword(list) && !EnsurePasswordKey(problem)) {
        Fail(problem + " Die Liste wurde nicht geändert.");
        return false;
    }
    list.Save(ctx.profile, kSourceCalendarSection);
    SealSecrets(ctx);
    return true;
}

// Global because a signal handler takes no context. ReadPassword fills it before it installs the
// handler, which would otherwise write back zeroed settings.
termios g_SavedTerminal {};

// Ctrl-C at the prompt must not leave the terminal without echo.
void RestoreTerminalAndDie(int signal)
{
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_SavedTerminal);
    ::signal(signal, SIG_DFL);
    // With the default action back in place, the raised signal ends the process, and the parent
    // sees a death by that signal rather than a normal exit.
    raise(signal);
}

// One line from standard input; on a terminal asked for without echo.
bool ReadPassword(std::string& password)
{
    const bool bTerminal = isatty(STDIN_FILENO) != 0;
    bool bEchoOff = false;
    if (bTerminal) {
        std::fprintf(stderr, "Passwort: ");
        std::fflush(stderr);
        // The order matters: save the settings, install the handlers, then switch echo off. If the
        // settings can't be read, the password is still read, but with echo on.
        if (tcgetattr(STDIN_FILENO, &g_SavedTerminal) == 0) {
            termios quiet = g_SavedTerminal;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            signal(SIGINT, RestoreTerminalAndDie);
            signal(SIGTERM, RestoreTerminalAndDie);
            signal(SIGHUP, RestoreTerminalAndDie);
            // TCSAFLUSH also drops input typed but not yet read, so keys pressed before the prompt
            // don't end up in the password.
            bEchoOff = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    // Fails at end of input with nothing read; an empty line counts as read and gives an empty
    // password.
    const bool bRead = static_cast<bool>(std::getline(std::cin, password));
    if (bEchoOff)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_SavedTerminal);
    if (bTerminal)
        std::fprintf(stderr, "\n");
    // getline removes only the LF, so piped input with CRLF endings leaves a CR behind: "abc\r\n"
    // must give "abc".
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return bRead;
}

int RunAddSource(CliContext& ctx)
{
    if (ctx.args.size() != 1 || ctx.args[0].empty())
        return CliUsage("add-source erwartet einen Dateinamen.");
    if (IsFtpName(ctx.args[0]))
        return CliUsage("add-source nimmt nur lokale Dateien; für FTP-Kalender gibt es add-ftp.");
    std::error_code ec;
    // Stored as an absolute path, so the entry means the same file whatever folder a later command
    // is called from. From /home/a, "k.ics" becomes /home/a/k.ics.
    const std::string path = CliPath(ctx, ctx.args[0]);
    if (ec) {
        Fail("Der Pfad " + ctx.args[0] + " kann nicht bestimmt werden.");
        return kExitFailed;
    }
    CCalendarInfoList list;
    list.Load(ctx.profile, kSourceCalendarSection);
    list.Add(CCalendarInfo(path, "", ""));
    if (!SaveSources(ctx, list))
        return kExitFailed;
    std::printf("Quellkalender hinzugefügt: %s\n", path.c_str());
    return kExitOk;
}

// Appends a server calendar with ctx.args[1] as user and the password read
// from standard input; false, with a line, when nothing was stored.
bool AddSource(CliContext& ctx, const std::string& address, std::string& password, bool bUnencryptedConfirmed)
{
    CCalendarInfoList list;
    list.Load(ctx.profile, kSourceCalendarSection);
    CCalendarInfo info(address, ctx.args[1], password);
    info.m_bUnencryptedConfirmed = bUnencryptedConfirmed;
    list.Add(info);
    const bool bSaved = SaveSources(ctx, list);
    // Runs whether or not the save worked, and overwrites the caller's string, which is why
    // password comes in by reference.
    std::fill(password.begin(), password.end(), '\0');
    return bSaved;
}

bool AddSourceWithPassword(CliContext& ctx, const std::string& address, bool bUnencryptedConfirmed = false)
{
    std::string password;
    if (!ReadPassword(password)) {
        Fail("Kein Passwort gelesen; der Kalender wurde nicht hinzugefügt.");
        return false;
    }
    return AddSource(ctx, address, password, bUnencryptedConfirmed);
}

// The password would cross the network in clear: only when asked for.
int RefuseUnconfirmed(const CliContext& ctx, const std::string& address)
{
    // kExitOk stands for two cases: the address needs no confirmation, or --unencrypted was given.
    // Otherwise the usage error becomes the command's exit status.
    if (!NeedsUnencryptedConfirmation(address) || ctx.options.bUnencrypted)
        return kExitOk;
    const bool bFtp = CalendarNameKind(address) == ECalendarKind::Ftp;
    return CliUsage("Die Adresse " + CalendarDisplayName(address) + " ist unverschlüsselt: Benutzername, Passwort "
                    "und Kalender gingen im Klartext über das Netz. Nur mit --unencrypted wird sie angenommen; "
                    "besser ist " + (bFtp ? "ftps://, wenn der Server es anbietet." : "https://."));
}

void SayUnencrypted(const std::string& address)
{
    if (NeedsUnencryptedConfirmation(address))
        std::printf("Unverschlüsselt: Benutzername, Passwort und Kalender gehen im Klartext über das Netz.\n");
}

// An "https://" address or a bare server name as a CalDAV account: its one
// calendar is added; of several none, they are listed. A certificate
// nothing trusts is trusted only when --trust repeats the key it shows.
int AddDiscovered(CliContext& ctx, const std::string& address)
{
    const std::string& key = ctx.options.trustKey;
    // Checked before the password prompt. Only a fingerprint is allowed here; a certificate file,
    // which add-remote takes, is refused.
    if (!key.empty() && (!key.starts_with(kPinPrefix) || !CheckTrustValue(key).empty()))
        return CliUsage("--trust erwartet den Fingerabdruck, den add-ftp gezeigt hat (sha256//...).");
    const std::string host = CalDavDiscoveryHost(address);
    std::string password;
    if (!ReadPassword(password)) {
        Fail("Kein Passwort gelesen; der Kalender wurde nicht hinzugefügt.");
        return kExitFailed;
    }
    // A key from --trust wins over the one stored for this host; without --trust the stored one is
    // passed along, so a server trusted earlier needn't be confirmed again.
    SCalDavDiscoveryRequest request{address, ctx.args[1], password,
                                    key.empty() ? ctx.profile.GetProfileString(kTrustedCertificatesSection,
                                                                               TrustKey(host))
                                                : key};
    request.lDeadlineSeconds = TransferDeadlineSeconds(ctx.profile);
    request.lStallSeconds = TransferStallSeconds(ctx.profile);
    const SCalDavDiscovery found = DiscoverCalDav(request);
    std::string name;
    // Only IcsFile and a Calendars result with a single entry set name and leave the switch; the
    // other outcomes return before anything is written.
    switch (found.eResult) {
    case ECalDavDiscovery::Untrusted:
        Fail(found.csLine + ". Nur wenn dies der Fingerabdruck des eigenen Servers ist, mit merilo-cli add-ftp "
             "--trust " + found.csKey + " " + address + " " + ctx.args[1] + " vertrauen; der Kalender wurde "
             "nicht hinzugefügt.");
        return kExitFailed;
    case ECalDavDiscovery::Failed:
        Fail(found.csLine + "; der Kalender wurde nicht hinzugefügt.");
        return kExitFailed;
    case ECalDavDiscovery::IcsFile:
        name = found.csName;
        break;
    case ECalDavDiscovery::Calendars:
        // With several calendars the choice is left to the user, who can pass one of the printed
        // csName values back as the address.
        if (found.calendars.size() > 1) {
            Fail("Das Konto hat mehrere Kalender; nichts wurde geändert. Bitte den gewünschten mit merilo-cli "
                 "add-ftp ADRESSE " + ctx.args[1] + " eintragen:");
            for (const SCalDavCalendar& calendar : found.calendars)
                std::fprintf(stderr, "  %s  %s\n",
                             calendar.csDisplayName.empty() ? "(ohne Namen)" : calendar.csDisplayName.c_str(),
                             calendar.csName.c_str());
            return kExitFailed;
        }
        name = found.calendars.front().csName;
        break;
    }
    // Stores the name that discovery returned, not the address as typed.
    if (!AddSource(ctx, name, password, false))
        return kExitFailed;
    // Only a key given in this call is stored, and only after the calendar was saved. An account
    // with several calendars returns earlier, so --trust must be repeated in the call that names
    // one.
    if (!key.empty())
        ctx.profile.WriteProfileString(kTrustedCertificatesSection, TrustKey(host), key);
    std::printf("%s hinzugefügt: %s (Benutzer: %s)\n",
                found.eResult == ECalDavDiscovery::IcsFile ? "HTTPS-Kalenderdatei" : "CalDAV-Kalender", name.c_str(),
                ctx.args[1].c_str());
    if (!key.empty())
        std::printf("Zertifikat von %s: vertraut wird %s\n", HostWithoutPort(host).c_str(), key.c_str());
    return kExitOk;
}

int RunAddFtp(CliContext& ctx)
{
    if (ctx.args.size() != 2)
        return CliUsage("add-ftp erwartet eine FTP-Adresse und einen Benutzernamen; das Passwort kommt von der "
                        "Standardeingabe.");
    const std::string& address = ctx.args[0];
    if (WantsCalDavDiscovery(address))
        return AddDiscovered(ctx, address);
    // A calendar of a listed account is checked the same way.
    if (CalendarNameKind(address) == ECalendarKind::CalDav && CheckCalendarName(address).empty() &&
        WantsCalDavDiscovery("https://" + address.substr(15)))
        return AddDiscovered(ctx, "https://" + address.substr(15));
    // Addresses that go to discovery have returned by now, so a key would have no effect here and
    // is refused rather than dropped.
    if (!ctx.options.trustKey.empty())
        return CliUsage("--trust gibt es bei add-ftp nur für https://-Adressen und Servernamen.");
    if (CalendarNameKind(address) != ECalendarKind::Ftp)
        return CliUsage("add-ftp erwartet eine Adresse der Form ftp://rechner/pfad/datei.ics.");
    if (const std::string reason = CheckCalendarName(address); !reason.empty())
        return CliUsage("Die Adresse " + CalendarDisplayName(address) + " wird nicht angenommen: " + reason + ".");
    if (const int refused = RefuseUnconfirmed(ctx, address); refused != kExitOk)
        return refused;
    if (!AddSourceWithPassword(ctx, address, NeedsUnencryptedConfirmation(address)))
        return kExitFailed;
    std::printf("FTP-Kalender hinzugefügt: %s (Benutzer: %s)\n", CalendarDisplayName(address).c_str(),
                ctx.args[1].c_str());
    SayUnencrypted(address);
    return kExitOk;
}

// A calendar on a server of any kind; a third argument says what to trust
// for the server's certificate besides the system's certificates, or, for
// SFTP, which private key to log in with.
int RunAddRemote(CliContext& ctx)
{
    if (ctx.args.size() != 2 && ctx.args.size() != 3)
        return CliUsage("add-remote erwartet eine Adresse, einen Benutzernamen und wahlweise einen Fingerabdruck "
                        "(sha256//...) oder eine Zertifikatsdatei, bei sftp:// eine Schlüsseldatei; das Passwort "
                        "(bei sftp:// auch die Passphrase des Schlüssels) kommt von der Standardeingabe.");
    const std::string& address = ctx.args[0];
    if (!IsRemoteCalendarName(address))
        return CliUsage("add-remote erwartet eine Adresse wie https://server/pfad/datei.ics; für lokale Dateien gibt "
                        "es add-source.");
    // RefuseUnconfirmed has to pass before this value may serve as permission for the check, the
    // parser and the stored record.
    const bool bUnencrypted = NeedsUnencryptedConfirmation(address);
    if (const int refused = RefuseUnconfirmed(ctx, address); refused != kExitOk)
        return refused;
    if (const std::string reason = CheckCalendarName(address, bUnencrypted); !reason.empty())
        return CliUsage("Die Adresse " + CalendarDisplayName(address) + " wird nicht angenommen: " + reason + ".");
    CCalendarAddress parsed;
    ParseCalendarAddress(address, parsed, bUnencrypted);
    std::string trust;
    std::string keyFile;
    if (ctx.args.size() == 3 && parsed.eKind == ECalendarKind::Sftp) {
        keyFile = CliPath(ctx, ctx.args[2]);
        if (const std::string reason = CheckKeyFile(keyFile); !reason.empty())
            return CliUsage(reason + ".");
    } else if (ctx.args.size() == 3) {
        // These three kinds are unencrypted, so there is no server certificate that a fingerprint
        // or file could apply to.
        if (parsed.eKind == ECalendarKind::Ftp || parsed.eKind == ECalendarKind::Http ||
            parsed.eKind == ECalendarKind::CalDavHttp)
            return CliUsage("Ein Zertifikat gibt es nur bei verschlüsselten Adressen.");
        trust = ctx.args[2];
        // A fingerprint stays as given; anything else is a file name and becomes absolute, so
        // "ca.pem" from /home/a is stored as /home/a/ca.pem.
        if (!trust.starts_with("sha256//") && !trust.empty())
            trust = CliPath(ctx, trust);
        if (const std::string reason = CheckTrustValue(trust); !reason.empty())
            return CliUsage(reason + ".");
    }
    if (!AddSourceWithPassword(ctx, address, bUnencrypted))
        return kExitFailed;
    // Keyed by server rather than by calendar, so two calendars on the same host and port share
    // the entry.
    if (!trust.empty())
        ctx.profile.WriteProfileString(kTrustedCertificatesSection, TrustKey(parsed.HostPort()), trust);
    if (!keyFile.empty())
        ctx.profile.WriteProfileString(kSshKeysSection, TrustKey(parsed.HostPort()), keyFile);
    std::printf("Kalender hinzugefügt: %s (Benutzer: %s)\n", CalendarDisplayName(address).c_str(),
                ctx.args[1].c_str());
    SayUnencrypted(address);
    if (!trust.empty())
        std::printf("Zertifikat von %s: vertraut wird %s\n", HostWithoutPort(parsed.HostPort()).c_str(), trust.c_str());
    if (!keyFile.empty())
        std::printf("Schlüssel für %s: %s\n", parsed.HostPort().c_str(), keyFile.c_str());
    return kExitOk;
}

// A listed name as given, or, for a local file, as add-source stored it.
std::string ListedName(CliContext& ctx, CCalendarInfoList& list, const std::string& name)
{
    // The name as typed is tried first. Server names stop here even if unlisted, as CliPath would
    // turn them into a folder path.
    if (list.Find(CCalendarInfo(name, "", "")) != nullptr || IsFtpName(name))
        return name;
    // When the resolved path isn't listed either, the name comes back unchanged and the caller's
    // own Find reports the miss.
    const std::string path = CliPath(ctx, name);
    return list.Find(CCalendarInfo(path, "", "")) != nullptr ? path : name;
}

int RunRemoveSource(CliContext& ctx)
{
    if (ctx.args.size() != 1)
        return CliUsage("remove-source erwartet den Namen eines Quellkalenders.");
    CCalendarInfoList list;
    list.Load(ctx.profile, kSourceCalendarSection);
    const CCalendarInfo wanted(ListedName(ctx, list, ctx.args[0]), "", "");
    if (list.Find(wanted) == nullptr) {
        Fail("Kein Quellkalender mit dem Namen " + CalendarDisplayName(ctx.args[0]) + ".");
        return kExitFailed;
    }
    list.Remove(wanted);
    if (!SaveSources(ctx, list))
        return kExitFailed;
    std::printf("Quellkalender entfernt: %s\n", wanted.m_csName.c_str());
    return kExitOk;
}

int RunSetMaster(CliContext& ctx)
{
    if (ctx.args.size() != 1)
        return CliUsage("set-master erwartet den Namen eines Quellkalenders.");
    CCalendarInfoList list;
    list.Load(ctx.profile, kSourceCalendarSection);
    const CCalendarInfo* record = list.Find(CCalendarInfo(ListedName(ctx, list, ctx.args[0]), "", ""));
    if (record == nullptr) {
        Fail("Kein Quellkalender mit dem Namen " + CalendarDisplayName(ctx.args[0]) + "; der Master-Kalender muss einer der "
             "Quellkalender sein.");
        return kExitFailed;
    }
    std::string problem;
    // The same rule as in SaveSources, for one record: a password needs a usable key before the
    // section is written.
    if (!record->m_csPassword.empty() && !EnsurePasswordKey(problem)) {
        Fail(problem + " Der Master-Kalender wurde nicht geändert.");
        return kExitFailed;
    }
    // A full copy, user and password included, goes into the master section; the source list isn't
    // rewritten.
    CCalendarInfo master(*record);
    master.Save(ctx.profile, kDestinationCalendarSection);
    SealSecrets(ctx);
    std::printf("Master-Kalender: %s\n", master.m_csName.c_str());
    return kExitOk;
}

// These objects are built during static initialisation, before main looks a command up. The fields
// are the word typed, the line shown by --help and the handler.
CliRegistrar addSourceCommand(
    {"add-source", "add-source DATEI   eine lokale Kalenderdatei als Quellkalender eintragen", RunAddSource});
CliRegistrar addFtpCommand({"add-ftp", "add-ftp [--unencrypted] [--trust SCHLÜSSEL] ADRESSE BENUTZER  einen "
                                       "Kalender auf einem Server eintragen: ftp://...; https://server/ oder nur der "
                                       "Servername suchen die Kalender des CalDAV-Kontos (Passwort von der "
                                       "Standardeingabe; ein anderer Rechner über ftp:// nur mit --unencrypted)",
                            RunAddFtp});
CliRegistrar addRemoteCommand({"add-remote",
                               "add-remote [--unencrypted] ADRESSE BENUTZER [FINGERABDRUCK|ZERTIFIKATSDATEI|"
                               "SCHLÜSSELDATEI]  einen Kalender auf einem Server eintragen (https://, webcal://, "
                               "caldav+https://, sftp://, ftps://, ftp://; Passwort von der Standardeingabe; http://, "
                               "caldav+http:// und ftp:// eines anderen Rechners nur mit --unencrypted)",
                               RunAddRemote});
CliRegistrar removeSourceCommand(
    {"remove-source", "remove-source NAME jeden Quellkalender dieses Namens austragen", RunRemoveSource});
CliRegistrar setMasterCommand(
    {"set-master", "set-master NAME    einen Quellkalender zum Master-Kalender machen", RunSetMaster});
} // namespace
