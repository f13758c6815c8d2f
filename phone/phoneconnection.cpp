/*
 * Makes, renews and ends the view's phone connection and reports each step in German status lines.
 * ConnectPhone clears what an earlier connection left, reads the Gammu configuration, starts the
 * log, opens the line and then asks for maker and model, from which the abilities follow. The
 * state machine pointer and m_bConnected are separate: a failed attempt can leave a machine
 * without a line, which the next ConnectPhone frees. ReportGammuError also notes when an OBEX line
 * died, which later failures to connect use for their advice.
 */
#include <libintl.h>

#include "base/profilestore.h"
#include "base/syncinfo.h"
#include "phone/gammuapi.h"
#include "phone/gammuconfig.h"
#include "phone/gammulog.h"
#include "view/meriloview.h"

bool CMeriloView::OnConnectPhone()
{
    AddStatusLine("Verbinde Telefon...");
    const bool bConnected = ConnectPhone();
    // After a failure the Gammu line is what the user must see last.
    if (!bConnected)
        return false;
    CSyncInfo info(Profile());
    info.Load();
    AddStatusLine("Synchronisations-Einstellungen:", true);
    PrintSyncOptions(info);
    return bConnected;
}

bool CMeriloView::OnDisconnectPhone()
{
    if (m_pStateMachine == nullptr) {
        AddStatusLine("Das Telefon ist nicht verbunden.");
        return true;
    }
    AddStatusLine("Trenne Telefon...");
    return DisconnectPhone();
}

void CMeriloView::PrintSyncOptions(const CSyncInfo& info)
{
    AddStatusLine(info.GetDebug() ? "Debug ist eingeschaltet." : "Debug ist ausgeschaltet.");
    if (info.GetCalToPhone())
        AddStatusLine("Der lokale Kalender wird zum Telefon übertragen.");
    if (info.GetPhoneToCal())
        AddStatusLine("Der Telefonkalender wird zum lokalen Kalender übertragen.");
    if (info.GetSyncCalendar())
        AddStatusLine("Es werden Kalendereinträge übertragen.");
    if (info.GetSyncToDoTo())
        AddStatusLine("Es werden Aufgabenlisten übertragen.");
    if (info.GetDeleteOldEntries())
        AddStatusLine("Alte Einträge im Telefon werden gelöscht.");
}

bool CMeriloView::ConnectPhone()
{
    // A second connect must not leave the first connection open and lost.
    if (m_pStateMachine != nullptr) {
        // A machine left by a failed InitConnection has no line to end, only memory to free.
        if (m_bConnected)
            Gammu().TerminateConnection(m_pStateMachine);
        Gammu().FreeStateMachine(m_pStateMachine);
        m_pStateMachine = nullptr;
        m_bConnected = false;
    }
    // Stopped only now, so the log is still open while the old connection is being ended.
    StopGammuLog();
    m_csPhoneName.clear();
    // With the abilities back at their defaults, an error during this connect is not taken for a
    // line that died in OBEX mode.
    m_PhoneAbilities = SPhoneAbilities{};
    m_bPhoneListed = false;

    m_pStateMachine = Gammu().AllocStateMachine();
    if (m_pStateMachine == nullptr)
        return false;

    INI_Section* cfg = nullptr;
    // A null path lets Gammu search its usual places. The parsed file in cfg is ours from here and
    // must be freed on every way out.
    GSM_Error error = Gammu().FindGammuRC(&cfg, m_csGammuRC.empty() ? nullptr : m_csGammuRC.c_str());
    ReportConnectError(error, {});
    if (error != ERR_NONE) {
        if (cfg != nullptr)
            Gammu().IniFree(cfg);
        return false;
    }

    error = Gammu().ReadConfig(cfg, Gammu().GetConfig(m_pStateMachine, 0), 0);
    ReportConnectError(error, {});
    if (error != ERR_NONE) {
        Gammu().IniFree(cfg);
        return false;
    }

    // The value lies inside cfg, so InitLocales has to use it before IniFree.
    const unsigned char* locales = Gammu().IniGetValue(
        cfg, reinterpret_cast<const unsigned char*>("gammu"),
        reinterpret_cast<const unsigned char*>("gammuloc"), FALSE);
    Gammu().InitLocales(reinterpret_cast<const char*>(locales));
    // Gammu's texts must arrive as UTF-8 whatever the process locale.
    bind_textdomain_codeset("libgammu", "UTF-8");
    Gammu().IniFree(cfg);

    // Tells Gammu that one configuration is filled in, the one read into slot 0 above.
    Gammu().SetConfigNum(m_pStateMachine, 1);
    // Before the connection, so that the log shows how it was made.
    StartGammuLog(Gammu().GetConfig(m_pStateMachine, 0));

    // The 1 is how many times Gammu waits for a reply, not the number of a configuration.
    error = Gammu().InitConnection(m_pStateMachine, 1);
    {
        const GSM_Config* config = Gammu().GetConfig(m_pStateMachine, 0);
        // A std::string must not be built from a null pointer, so a missing device becomes an
        // empty one.
        ReportConnectError(error, config != nullptr && config->Device != nullptr ? config->Device : "");
    }
    if (error != ERR_NONE) {
        SayRestartAfterDeadLine();
        return false;
    }
    // Set before the questions below: if one fails, the line is still open and the next
    // ConnectPhone must terminate it.
    m_bConnected = true;

    char buffer[100] = {};
    error = Gammu().GetManufacturer(m_pStateMachine, buffer);
    ReportGammuError(error);
    if (error != ERR_NONE)
        return false;
    std::string csInfo = "Hersteller: ";
    // Copied now, because GetModel writes into the same buffer; AbilitiesOf needs the maker alone.
    const std::string manufacturer = buffer;
    csInfo += buffer;
    csInfo += " Modell: ";

    error = Gammu().GetModel(m_pStateMachine, buffer);
    ReportGammuError(error);
    if (error != ERR_NONE)
        return false;
    csInfo += buffer;
    AddStatusLine(csInfo);
    m_csPhoneName = csInfo.substr(std::string("Hersteller: ").size());
    // The 9 is the length of " Modell: ": "Siemens Modell: S55" becomes "Siemens S55".
    m_csPhoneName.replace(m_csPhoneName.find(" Modell: "), 9, " ");

    m_PhoneAbilities = AbilitiesOf(m_pStateMachine, Gammu(), manufacturer);
    AddStatusLine("Das Telefon kann: " + m_PhoneAbilities.Describe());
    if (m_PhoneAbilities.bMakerUnknown)
        AddStatusLine("Das Telefon hat seinen Hersteller nicht genannt (Antwort auf AT+CGMI); ohne ihn kennt Gammu "
                      "keine Kalenderbefehle. Bitte das Telefon neu verbinden.");
    else if (!m_PhoneAbilities.calendar.Any() && !m_PhoneAbilities.todo.Any())
        AddStatusLine("Gammu kennt für dieses Telefon keine Befehle für Termine und Aufgaben.");
    return true;
}

bool CMeriloView::RenewPhoneSession()
{
    // True here means there is nothing to renew, not that a phone is connected.
    if (m_pStateMachine == nullptr || !m_bConnected)
        return true;
    // To be called before the entries are read. The first call after connecting only notes that
    // the list is now used, as a new connection still lists afresh; later calls reconnect if the
    // driver lists once per connection. Abilities and phone name are kept, as it is the same
    // phone.
    if (!m_PhoneAbilities.bListsOncePerConnection || !m_bPhoneListed) {
        m_bPhoneListed = true;
        return true;
    }
    AddStatusLine("Verbinde Telefon neu, damit es seine Einträge neu auflistet...");
    Gammu().TerminateConnection(m_pStateMachine);
    const GSM_Error error = Gammu().InitConnection(m_pStateMachine, 1);
    if (error != ERR_NONE) {
        // Cleared before the report, so this error does not set the mark for a dead OBEX line, and
        // the next ConnectPhone frees the machine without terminating it.
        m_bConnected = false;
        ReportGammuError(error);
        SayRestartAfterDeadLine();
        return false;
    }
    return true;
}

bool CMeriloView::DisconnectPhone()
{
    if (m_pStateMachine == nullptr)
        return true;
    const GSM_Error error = Gammu().TerminateConnection(m_pStateMachine);
    // Reported before the fields below are reset, since ReportGammuError looks at the abilities
    // and m_bConnected. On an error everything stays as it was, the log included.
    ReportGammuError(error);
    if (error != ERR_NONE)
        return false;
    Gammu().FreeStateMachine(m_pStateMachine);
    m_pStateMachine = nullptr;
    m_bConnected = false;
    m_csPhoneName.clear();
    m_PhoneAbilities = SPhoneAbilities{};
    StopGammuLog();
    return true;
}

void CMeriloView::StartGammuLog(const GSM_Config* config)
{
    // Merilo's own choice comes before the gammurc's "logfile"; Gammu itself
    // opens that one only for a state machine that does not use the global
    // output, which GSM_ReadConfig always asks for.
    std::string path = m_csGammuLog;
    // The first path that is not empty wins: the view's own, then the profile's, then the
    // gammurc's. With none, no log is opened.
    if (path.empty())
        path = Profile().GetProfileString(CSyncInfo::kSection, kGammuLogValue);
    if (path.empty() && config != nullptr && config->DebugFile != nullptr)
        path = config->DebugFile;
    if (path.empty())
        return;
    std::string csError;
    // A log that cannot be opened costs only a status line; connecting goes on.
    if (!OpenGammuLog(Gammu(), path, GammuLogLevel(config != nullptr ? config->DebugLevel : ""), csError)) {
        AddStatusLine(csError);
        return;
    }
    m_bGammuLogOpen = true;
    AddStatusLine("Gammu schreibt sein Protokoll nach " + path + ".");
}

void CMeriloView::StopGammuLog()
{
    // Gammu's global debug output is left alone unless StartGammuLog has taken it over.
    if (!m_bGammuLogOpen)
        return;
    CloseGammuLog(Gammu());
    m_bGammuLogOpen = false;
}

namespace {
// Gammu 1.42's AT+OBEX driver switches a table shared by the whole process to
// OBEX answers and switches it back only when the phone answers the OBEX
// disconnect: after a line that died in OBEX mode, no later connection of the
// process understands a phone.
bool g_bObexLineDied = false;
} // namespace

void CMeriloView::SayRestartAfterDeadLine()
{
    // Nothing in the program run clears the mark again, so the advice comes with each later
    // failure to open the line.
    if (g_bObexLineDied)
        AddStatusLine("Seit die Verbindung zum Telefon abbrach, erreicht Gammu in diesem Programmlauf kein Telefon "
                      "mehr. Bitte Merilo beenden und neu starten, dann neu verbinden.");
}

void CMeriloView::ReportConnectError(GSM_Error error, const std::string& device)
{
    // Success prints nothing, so callers pass each result on unchecked. The device is empty as
    // long as the configuration has not been read.
    ReportGammuError(error);
    if (error == ERR_NONE)
        return;
    const std::string hint = GammuConnectHint(error, GammuConfigPath(m_csGammuRC), device);
    if (!hint.empty())
        AddStatusLine("Hinweis: " + hint);
}

void CMeriloView::ReportGammuError(GSM_Error error)
{
    if (error == ERR_NONE)
        return;
    // All three must hold: the error means a lost line, the driver is of the OBEX kind, and the
    // connection had been made. A timeout on a plain AT phone leaves the mark alone.
    if (IsPhoneGone(error) && m_PhoneAbilities.bListsOncePerConnection && m_bConnected)
        g_bObexLineDied = true;
    const char* text = Gammu().ErrorString(error);
    std::string csError = "Gammu Fehler: ";
    csError += text != nullptr ? text : "";
    AddStatusLine(csError);
}
