#pragma once

#include "library/OrvManage.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <memory>

class ContentView;
class QAction;
class UpdateService;

// The application: the library manager and the update checker that live for the whole run
// (built in that order), the main windows with their menu commands, the settings window
// and the update window, and the launch work each new main window starts.
class OrvantaApp : public QObject {
    Q_OBJECT

public:
    struct Options {
        OrvManage::Options manager;
        // The update server's base URL; empty = the build's setting.
        QString updateServerURL;
        // Tests start no update check and load no models at launch.
        bool runLaunchChecks = true;
    };

    OrvantaApp();
    explicit OrvantaApp(Options options, QObject* parent = nullptr);
    ~OrvantaApp() override;

    // Runs the program in the application's event loop until its last main window has
    // closed, then ends it: from then on, what the windows and the library still wait for
    // is waited for in bounded time (orv::programEnding). Returns the event loop's status.
    static int runUntilLastWindowCloses(Options options);

    OrvManage& orvManager() { return *m_orvManager; }
    UpdateService& updateService() { return *m_updateService; }

    // A new main window with the menu commands, shown. Ctrl+N runs it.
    ContentView* openMainWindow();
    QList<ContentView*> mainWindows() const;

    // The settings window, created on first use and raised afterwards. Ctrl+, runs it.
    QWidget* openSettings();
    QWidget* settingsWindow() const { return m_settingsWindow; }

    // Run when a main window's content is first shown.
    void performLaunchTasks(ContentView* window);
    // The paths of the program's data on standard output.
    static void logStartupInfo();
    // Opens the update window when the update checker asks for it, then lowers the flag.
    void openUpdateWindowIfRequested(bool show);

    // The "检查更新..." command of a window's menu, for tests.
    static QAction* checkForUpdatesAction(ContentView* window);

signals:
    // The last main window has closed; the program ends then.
    void lastMainWindowClosed();

private:
    void installMenus(ContentView* window);
    void showAbout(QWidget* parent);
    void mainWindowDestroyed(QObject* window);

    Options m_options;
    std::unique_ptr<OrvManage> m_orvManager;
    std::unique_ptr<UpdateService> m_updateService;
    // Held as QObject: a window that is being destroyed is no longer a ContentView.
    QList<QPointer<QObject>> m_mainWindows;
    QPointer<QWidget> m_settingsWindow;
};
