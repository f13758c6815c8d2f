/*
 * Builds the status text and passes each append to the pane together with the offset where the new
 * part begins. Lines are also sorted by their wording, which decides whether a failure is counted
 * and which extra call the pane gets. Progress ticks turn into dots in the same text, through
 * counters that live outside the view. The remaining members answer which commands can be chosen
 * and forward to services, where a null service simply means nothing happens.
 */
#include "view/meriloview.h"

#include "phone/gammuapi.h"
#include "view/commandids.h"
#include "view/progress.h"

CMeriloView::CMeriloView(IProfileStore& profile) : m_pProfile(&profile), m_pGammu(&DefaultGammuApi()) {}

CMeriloView::~CMeriloView()
{
    // An open connection must not outlive its owner.
    if (m_pStateMachine != nullptr) {
        // A state machine can exist without an open connection, so only the termination depends on
        // the flag; the memory is released either way.
        if (m_bConnected)
            m_pGammu->TerminateConnection(m_pStateMachine);
        m_pGammu->FreeStateMachine(m_pStateMachine);
        m_pStateMachine = nullptr;
    }
    StopGammuLog();
    // Another view may have registered itself since; its registration must stay.
    if (GetProgressWindow() == this)
        SetProgressWindow(nullptr);
}

void CMeriloView::OnInitialUpdate()
{
    SetProgressWindow(this);
}

// The first match wins, so the order of the tests matters: a line with "konnte nicht" that ends in
// "übersprungen." is Normal, and one that also contains "Abbruch" is a Consequence and not
// counted.
EStatusLine ClassifyStatusLine(const std::string& line)
{
    auto has = [&line](const char* part) { return line.find(part) != std::string::npos; };
    // What could not be read stays untouched in its file: nothing failed.
    if (line.ends_with("übersprungen."))
        return EStatusLine::Normal;
    if (has("abgebrochen") || has("Abbruch") || has("Nicht alle ") || has("nicht alles") ||
        line.rfind("Hinweis: ", 0) == 0)
        return EStatusLine::Consequence;
    if (line.rfind("Gammu Fehler", 0) == 0 || line == "keine Verbindung zum Telefon")
        return EStatusLine::Failure;
    for (const char* part : {"konnte nicht", "konnten nicht", "kann nicht", "nicht lesbar", "fehlgeschlagen",
                             "Unerwarteter Fehler", "Nicht genügend Arbeitsspeicher", "läuft bereits",
                             "Kein Quellkalender", "Kein Master-Kalender", "ist kein Ordner", "unvollständig",
                             "keine iCalendar-Datei", "Arbeitsdatei von Merilo"})
        if (has(part))
            return EStatusLine::Failure;
    return EStatusLine::Normal;
}

bool CMeriloView::HasStatusLine(const std::string& line) const
{
    const std::string wanted = "\r\n" + line;
    // A hit that is only the beginning of a longer line is passed over. With "\r\nZeile
    // 10\r\nZeile 1" and "Zeile 1" wanted, the hit at 0 is followed by "0", and the one at 10 ends
    // the text and counts.
    for (std::size_t at = m_csStatus.find(wanted); at != std::string::npos; at = m_csStatus.find(wanted, at + 1)) {
        const std::size_t end = at + wanted.size();
        if (end == m_csStatus.size() || m_csStatus.compare(end, 2, "\r\n") == 0)
            return true;
    }
    return false;
}

void CMeriloView::AddStatusLine(const std::string& text, bool bBlankLineBefore)
{
    // Taken before the line breaks, so that the pane receives them with the text.
    const std::size_t from = m_csStatus.size();
    if (bBlankLineBefore)
        m_csStatus += "\r\n";
    m_csStatus += "\r\n";
    m_csStatus += text;
    const EStatusLine kind = ClassifyStatusLine(text);
    // Counted before the pane check, so the number is right without a pane too.
    if (kind == EStatusLine::Failure)
        ++m_iFailures;
    if (m_pPane == nullptr)
        return;
    m_pPane->StatusAppended(m_csStatus, from);
    // An earlier "Nein" recasts consequences only; a real failure after it is still reported as
    // one.
    if (kind == EStatusLine::Consequence && m_bDeclined)
        m_pPane->DeclinedAppended(text);
    else if (kind != EStatusLine::Normal)
        m_pPane->FailureAppended(text);
    else if (text.size() > 3 && text.ends_with("..."))
        m_pPane->PhaseStarted(text);
}

void CMeriloView::OnProgressCount(int done, int total)
{
    if (m_pPane != nullptr)
        m_pPane->Counted(done, total);
}

bool CMeriloView::StopRequested()
{
    if (!m_bCancel)
        return false;
    // The wording makes this a Consequence, so a requested stop doesn't raise the failure count.
    if (!m_bCancelReported)
        AddStatusLine("Abbruch auf Wunsch: die übrigen Änderungen holt der nächste Lauf nach.");
    m_bCancelReported = true;
    return true;
}

void CMeriloView::AddStatusText(const std::string& text)
{
    const std::size_t from = m_csStatus.size();
    m_csStatus += text;
    if (m_pPane != nullptr)
        m_pPane->StatusAppended(m_csStatus, from);
}

// The failure count and the dot counter keep their values.
void CMeriloView::ClearStatus()
{
    m_csStatus.clear();
    if (m_pPane != nullptr)
        m_pPane->StatusCleared();
}

void CMeriloView::SendMessage(int message)
{
    if (message == WM_PROGRESS_DOT)
        OnProgressDot();
}

void CMeriloView::OnProgressDot()
{
    const std::size_t from = m_csStatus.size();
    m_csStatus += '.';
    int& dots = ProgressDotCounter();
    // The 61st dot completes the line, and its break goes to the pane in the same call.
    if (++dots > 60) {
        m_csStatus += "\r\n";
        dots = 0;
    }
    if (m_pPane != nullptr)
        m_pPane->ProgressAppended(m_csStatus, from);
}

void CMeriloView::OnProgressTick()
{
    int& ticks = ProgressTickCounter();
    // Fires on the 11th tick: 21 ticks give one dot, 22 give two.
    if (++ticks > 10) {
        SendMessage(WM_PROGRESS_DOT);
        ticks = 0;
    }
}

void CMeriloView::PumpPendingMessages()
{
    if (m_pPump != nullptr)
        m_pPump->Pump();
}

bool CMeriloView::IsCommandEnabled(int id, bool bBusy) const
{
    switch (id) {
    // A running command holds the phone connection and the working files;
    // nothing may start beside it or release the connection under it.
    case MeriloCmd::BackupCalendar:
    case MeriloCmd::SyncCalendar:
    case MeriloCmd::SyncPreview:
    case MeriloCmd::DeleteCalendar:
    case MeriloCmd::SyncSettings:
    case MeriloCmd::ConnectPhone:
    case MeriloCmd::ResetSyncState:
        return !bBusy;
    // Nothing to close without a connection.
    case MeriloCmd::DisconnectPhone:
        return !bBusy && m_pStateMachine != nullptr;
    // Items without a handler.
    case MeriloCmd::LoadCalendar:
    case MeriloCmd::Test:
    case MeriloCmd::EditUndo:
    case MeriloCmd::EditCut:
    case MeriloCmd::EditCopy:
    case MeriloCmd::EditPaste:
        return false;
    // Ids not listed, unknown ones included, count as enabled even while busy.
    default:
        return true;
    }
}

void CMeriloView::OnSyncSettings()
{
    if (m_pSettingsEditor != nullptr)
        m_pSettingsEditor->EditSettings();
}

void CMeriloView::OnHomepage()
{
    if (m_pUrlOpener != nullptr)
        m_pUrlOpener->OpenUrl(kMeriloHomepage);
}
