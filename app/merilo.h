#pragma once

#include <QStringList>

#include <memory>

class CMainFrame;
class IProfileStore;
class QTranslator;

// The application object: names, German standard texts, the profile and the
// main window.
class CMeriloApp {
public:
    // Organisation and application name (the profile's keys).
    static void SetNames();
    // Loads Qt's German texts (buttons of message boxes and file dialogs).
    static bool InstallGermanTranslation();

    explicit CMeriloApp(IProfileStore& profile);
    ~CMeriloApp();

    // Makes and shows the main window; `args` are the command-line arguments
    // after the program name. A file name among them is opened as the
    // document; false when that fails.
    bool InitInstance(const QStringList& args);
    CMainFrame* MainFrame() const { return m_pMainFrame.get(); }

private:
    IProfileStore* m_pProfile;
    std::unique_ptr<CMainFrame> m_pMainFrame;
};

// The whole program: returns the process's exit status.
int MeriloMain(int argc, char** argv);
