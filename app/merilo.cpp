/*
 * Sets up the Qt application, creates the main window and runs the event loop. MeriloMain makes
 * file arguments absolute, changes to the state folder, checks the profile and passes it to
 * CMeriloApp, whose InitInstance opens the document and shows the window. That order counts: names
 * and translation come before the first message box, and the paths before the working directory
 * changes. MeriloMain owns the profile; CMeriloApp only points to it.
 */
#include "app/merilo.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include "app/firstrunassistant.h"
#include "app/mainfrm.h"
#include "phone/gammuconfig.h"
#include "settings/platform/qsettingsprofile.h"
#include "sync/statefolder.h"

void CMeriloApp::SetNames()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Vendrel"));
    QCoreApplication::setApplicationName(QStringLiteral("Merilo"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1"));
    QGuiApplication::setDesktopFileName(QStringLiteral("merilo"));
}

bool CMeriloApp::InstallGermanTranslation()
{
    // Stays in force when the texts below fail to load: a default QLocale is German either way.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // installTranslator takes no ownership, so the application object is the parent and deletes it
    // at exit.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

CMeriloApp::CMeriloApp(IProfileStore& profile) : m_pProfile(&profile) {}

CMeriloApp::~CMeriloApp() = default;

bool CMeriloApp::InitInstance(const QStringList& args)
{
    m_pMainFrame = std::make_unique<CMainFrame>(*m_pProfile);
    for (const QString& arg : args) {
        // For "-x a.mlo b.mlo" the option is passed over, a.mlo is opened and the break leaves
        // b.mlo unread.
        if (arg.startsWith(QLatin1Char('-')))
            continue;
        if (!m_pMainFrame->OpenDocument(arg))
            return false;
        break;
    }
    m_pMainFrame->show();
    return true;
}

int MeriloMain(int argc, char** argv)
{
    // Takes argc by reference and removes the options Qt itself knows, so the loop below sees only
    // the rest.
    QApplication app(argc, argv);
    CMeriloApp::SetNames();
    CMeriloApp::InstallGermanTranslation();

    // A file named on the command line means the folder it was started in,
    // which the state folder below replaces as the working directory.
    const QDir startFolder = QDir::current();
    QStringList args;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        args << (arg.startsWith(QLatin1Char('-')) ? arg : startFolder.absoluteFilePath(arg));
    }
    // A launcher starts the window anywhere; the sync state must not depend
    // on where.
    std::string csError;
    if (!StateFolder::Enter(StateFolder::DefaultPath(), csError)) {
        QMessageBox::critical(nullptr, QStringLiteral("Merilo"), QString::fromStdString(csError));
        return 1;
    }
    CQSettingsProfile profile;
    std::string csProblem;
    if (!profile.Check(false, csProblem))
        QMessageBox::warning(nullptr, QStringLiteral("Merilo"),
                             QString::fromStdString(csProblem + "\nBitte die Datei prüfen oder entfernen; "
                                                                "bis dahin wird nicht synchronisiert."));
    // Declared after the profile and so destroyed before it: the window goes while its profile
    // still exists.
    CMeriloApp merilo(profile);
    if (!merilo.InitInstance(args))
        return 1;
    // A first start: no phone or no calendar yet.
    if (CFirstRunAssistant::IsNeeded(profile, GammuConfigPath(std::string())))
        merilo.MainFrame()->OpenSetupAssistant();
    return app.exec();
}
