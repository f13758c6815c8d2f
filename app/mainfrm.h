#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QThread>

#include <functional>
#include <vector>

#include "app/commandthread.h"
#include "app/merilodoc.h"
#include "app/qtservices.h"
#include "view/meriloview.h"

class CFirstRunAssistant;
class CStatusPane;
class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolBar;

// Ids of the framework commands that the window handles besides menu 128.
namespace MeriloFrameCmd {
constexpr int FilePrint = 57607;
constexpr int ContextHelp = 57669;
constexpr int Help = 57670;
constexpr int DefaultHelp = 57671;
constexpr int NextPane = 57680;
constexpr int PrevPane = 57681;
constexpr int FileMruLast = 57616 + CRecentFileList::kSize - 1;
constexpr int SetupAssistant = 32800;
constexpr int History = 32801;
} // namespace MeriloFrameCmd

// The main window: menu 128, the tool bars "Standard" and "Telefon", the
// status bar, the status form with its pane, and the services the view asks
// for. The phone commands run one at a time on a worker thread; the window
// stays responsive meanwhile.
class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(IProfileStore& profile, QWidget* parent = nullptr);
    ~CMainFrame() override;

    CMeriloView& View() { return m_View; }
    CMeriloDoc& Document() { return m_Doc; }
    CStatusPane& StatusPane() { return *m_pPane; }
    CQtQuestionBox& Questions() { return m_Questions; }
    CQtConflictQuestion& Conflicts() { return m_Conflicts; }
    QMenu* ContextMenu() const { return m_pContextMenu; }
    QToolBar* ToolBar() const { return m_pToolBar; }
    QToolBar* PhoneToolBar() const { return m_pPhoneBar; }
    QProgressBar* ProgressBar() const { return m_pProgress; }
    QPushButton* CancelButton() const { return m_pCancel; }
    QLabel* PhaseLabel() const { return m_pPhaseLabel; }
    QLabel* MessageLabel() const { return m_pMessage; }
    QLabel* PhoneLabel() const { return m_pPhoneLabel; }
    QWidget* PreviewBar() const { return m_pPreviewBar; }
    QPushButton* SyncNowButton() const { return m_pSyncNow; }
    QWidget* StatusForm() const { return m_pForm; }
    int GetAppLook() const { return m_nAppLook; }
    const CRecentFileList& RecentFiles() const { return m_Recent; }

    // Runs a command as the menu, the tool bar or an accelerator does.
    void OnCommand(int id);
    bool IsCommandEnabled(int id) const;
    // True while a command of the view runs.
    bool IsCommandRunning() const { return m_iRunning > 0 || m_bWorkerBusy || m_View.IsBusy(); }
    // Whether the command runs on the worker thread.
    static bool IsWorkerCommand(int id);
    void OnApplicationLook(int id);
    void UpdateCommandUI();

    // Document steps; a failure is shown to the user and answered false.
    bool OpenDocument(const QString& path);
    bool SaveDocument(const QString& path);
    // After an open or a save: the error, or the recent list and the title.
    bool DocumentDone(bool bDone, const QString& error);
    // Where failures are shown; a message box unless a test sets its own.
    void SetErrorSink(std::function<void(const QString&)> sink) { m_ErrorSink = std::move(sink); }

    static QString HelpFilePath();
    // The window's size: `wanted`, made smaller where the screen's free area
    // (with room for the title bar) is smaller.
    static QSize FittingSize(const QSize& wanted, const QSize& available);
    enum class EMessageTone { Normal, Warning, Failure };
    EMessageTone MessageTone() const { return m_eMessageTone; }
    void ShowContextMenu(const QPoint& globalPos);
    // Opens the first-run assistant beside the window (or brings the open
    // one forward); when it is finished, the preview runs.
    void OpenSetupAssistant();
    CFirstRunAssistant* SetupAssistant() const;

signals:
    // A command of the worker thread has ended; its lines are in the pane.
    void CommandFinished(int id, bool bOk);

protected:
    void closeEvent(QCloseEvent* event) override;
    // A file dropped onto the window is opened as the document.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QAction* AddCommand(QMenu* menu, int id, const QString& text, const QString& prompt = QString(),
                        const QList<QKeySequence>& keys = {});
    QAction* MakeCommand(int id, const QString& text, const QString& prompt, const QList<QKeySequence>& keys);
    void CreateMenuBar();
    void CreateToolBar();
    void CreateStatusBar();
    void CreateAccelerators();
    void CreateForm();
    void RebuildRecentFiles();
    void UpdateTitle();
    void UpdateLockKeys();
    void RunViewCommand(int id);
    void OnWorkerFinished(int id, bool bOk);
    bool RunOnWorker(int id);
    QString ResultText(int id, bool bOk) const;
    static QString CommandName(int id);
    void UpdatePhoneLabel();
    void ShowMessageTone();
    void ShowError(const QString& text);
    void ShowHelp();
    void ChooseAndOpen();
    void ChooseAndSave();

    IProfileStore* m_pProfile;
    CMeriloView m_View;
    CMeriloDoc m_Doc;
    CRecentFileList m_Recent;
    CQtMessagePump m_Pump;
    CQtQuestionBox m_Questions;
    CQtConflictQuestion m_Conflicts;
    CQtSaveFileChoice m_SaveFile;
    CQtUrlOpener m_UrlOpener;
    CQtSettingsEditor m_SettingsEditor;
    CGuiThreadQuestions m_ThreadQuestions;
    CGuiThreadConflicts m_ThreadConflicts;
    CGuiThreadSaveFile m_ThreadSaveFile;
    CGuiThreadSettings m_ThreadSettings;
    CQueuedStatusPane m_QueuedPane;
    QThread m_Thread;
    CCommandWorker* m_pWorker = nullptr;
    bool m_bWorkerBusy = false;
    std::function<void(const QString&)> m_ErrorSink;

    int m_nAppLook;
    int m_iRunning = 0;
    bool m_bShownBusy = false;
    EMessageTone m_eMessageTone = EMessageTone::Normal;

    std::vector<QAction*> m_Commands;
    QActionGroup* m_pLooks = nullptr;
    QMenu* m_pFileMenu = nullptr;
    QAction* m_pRecentAnchor = nullptr;
    std::vector<QAction*> m_RecentActions;
    QMenu* m_pContextMenu = nullptr;
    QToolBar* m_pToolBar = nullptr;
    QToolBar* m_pPhoneBar = nullptr;
    QWidget* m_pForm = nullptr;
    QLabel* m_pMessage = nullptr;
    QLabel* m_pPhaseLabel = nullptr;
    QProgressBar* m_pProgress = nullptr;
    QPushButton* m_pCancel = nullptr;
    QLabel* m_pPhoneLabel = nullptr;
    QWidget* m_pPreviewBar = nullptr;
    QLabel* m_pPreviewText = nullptr;
    QPushButton* m_pSyncNow = nullptr;
    CStatusPane* m_pPane = nullptr;
    QLabel* m_pLockLabels[3] = {};
    QWidget* m_pHelpWindow = nullptr;
    QPointer<CFirstRunAssistant> m_pAssistant;
};
