/*
 * Builds the application around one OrvManage and one UpdateService, which every main window
 * shares. Each window is tracked by a QPointer in m_mainWindows. Its destroyed signal removes it,
 * and when the list empties, lastMainWindowClosed makes runUntilLastWindowCloses quit the event
 * loop. Menus are built per window, so each window has its own actions wired to the shared
 * service. The settings window is a single instance held in a QPointer and built again once it has
 * deleted itself on close.
 */
#include "app/OrvantaApp.h"

#include "app/AppStyle.h"
#include "app/ContentView.h"
#include "app/settings/SettingsView.h"
#include "platform/Console.h"
#include "platform/Dispatch.h"
#include "platform/Paths.h"
#include "update/BuildInfo.h"
#include "update/UpdateAlertModifier.h"
#include "update/UpdateNotificationWindow.h"
#include "update/UpdateService.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

OrvantaApp::OrvantaApp() : OrvantaApp(Options{}) {}

// Members are built in declaration order, so the manager exists before the update service; an
// empty updateServerURL falls back to updateServerBaseURL().
OrvantaApp::OrvantaApp(Options options, QObject* parent)
    : QObject(parent), m_options(options),
      m_orvManager(std::make_unique<OrvManage>(options.manager)),
      m_updateService(std::make_unique<UpdateService>(
          options.updateServerURL.isEmpty() ? updateServerBaseURL() : options.updateServerURL))
{
    AppStyle::install();
    // Every request from the service to show the update window, whoever raised it, goes through
    // openUpdateWindowIfRequested, which lowers the flag again.
    connect(m_updateService.get(), &UpdateService::showUpdateWindowChanged, this,
            &OrvantaApp::openUpdateWindowIfRequested);
}

OrvantaApp::~OrvantaApp()
{
    // Each deletion takes the window out of the list, so the loop goes through a copy.
    const QList<QPointer<QObject>> windows = m_mainWindows;
    for (const QPointer<QObject>& window : windows)
        delete window.data();
    delete m_settingsWindow.data();
}

int OrvantaApp::runUntilLastWindowCloses(Options options)
{
    int status = 0;
    {
        // Scoped so the app and all its members are destroyed at the closing brace, before the
        // pool work is finished below.
        OrvantaApp orvanta(std::move(options));
        // The loop quits only when m_mainWindows empties; the settings window is never in that
        // list.
        connect(&orvanta, &OrvantaApp::lastMainWindowClosed, QCoreApplication::instance(),
                &QCoreApplication::quit);
        orvanta.openMainWindow();
        status = QCoreApplication::exec();
        // A store that never answers must not keep the program from ending.
        orv::programEnding();
    }
    // The windows and the library are gone and have ended their own work; what else is still
    // on the pools ends now, while the application object is there to take what it posts.
    orv::finishPoolWork();
    return status;
}

ContentView* OrvantaApp::openMainWindow()
{
    // The window holds references to the shared manager and service, which outlive it because the
    // destructor body deletes windows before the members are destroyed.
    auto* window = new ContentView(*m_orvManager, *m_updateService);
    installMenus(window);
    m_mainWindows.append(window);
    // Removal waits for destroyed, so a window that is only hidden stays in the list.
    connect(window, &QObject::destroyed, this, &OrvantaApp::mainWindowDestroyed);
    // Every new window, not only the first, runs the launch tasks, so each one logs startup info
    // and, with checks on, starts its own automatic update check.
    connect(window, &ContentView::contentShown, this,
            [this, window] { performLaunchTasks(window); });
    window->show();
    return window;
}

QList<ContentView*> OrvantaApp::mainWindows() const
{
    QList<ContentView*> windows;
    // A window that is gone, or is past its ContentView part during destruction, fails the cast
    // and is skipped.
    for (const QPointer<QObject>& window : m_mainWindows)
        if (auto* view = qobject_cast<ContentView*>(window.data()))
            windows.append(view);
    return windows;
}

void OrvantaApp::mainWindowDestroyed(QObject* window)
{
    // A widget reports its destruction once its own class is gone: it is compared as a
    // QObject and never cast to ContentView.
    m_mainWindows.removeIf(
        [window](const QPointer<QObject>& entry) { return !entry || entry.data() == window; });
    if (m_mainWindows.isEmpty())
        emit lastMainWindowClosed();
}

QWidget* OrvantaApp::openSettings()
{
    // Null before first use and again after a closed window has deleted itself through
    // WA_DeleteOnClose.
    if (!m_settingsWindow) {
        auto* window = new QWidget(nullptr, Qt::Window);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(tr("Settings"));
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SettingsView(m_orvManager.get(), m_updateService.get(), window));
        // SetFixedSize sizes the window to the layout's size hint and keeps it from being resized.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), window);
        connect(close, &QShortcut::activated, window, &QWidget::close);
        m_settingsWindow = window;
    }
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
    return m_settingsWindow;
}

void OrvantaApp::performLaunchTasks(ContentView* window)
{
    logStartupInfo();
    // Logging runs even when runLaunchChecks is false; only the update check is skipped.
    if (!m_options.runLaunchChecks)
        return;
    // The check answers later, from the event loop, so the window finishes showing first.
    // Closing the window cancels it.
    m_updateService->checkForUpdates(UpdateService::Initiator::Automatic, window);
}

void OrvantaApp::logStartupInfo()
{
    const QString support = orv::appSupportDirectory();
    // An empty support directory skips both the launch line and the database path.
    if (!support.isEmpty()) {
        orv::logLine(QStringLiteral("🚀 Orvanta 应用启动"));
        orv::logLine(QStringLiteral("📁 应用支持目录: ") + support);
        orv::logLine(QStringLiteral("🗄️ 数据库文件: ") +
                     QDir(support).filePath(QStringLiteral("embeddings.sqlite3")));
    }
    const QString thumbnails = orv::thumbnailCacheRoot();
    if (!thumbnails.isEmpty())
        orv::logLine(QStringLiteral("🖼️ 缩略图目录: ") + thumbnails);
}

void OrvantaApp::openUpdateWindowIfRequested(bool show)
{
    if (!show)
        return;
    UpdateNotificationWindow::openSingle(m_updateService.get());
    // Lowering the flag lets a later request emit showUpdateWindowChanged(true) again.
    m_updateService->setShowUpdateWindow(false);
}

QAction* OrvantaApp::checkForUpdatesAction(ContentView* window)
{
    // Searches all of the window's descendants for the object name that installMenus gives the
    // action.
    return window->findChild<QAction*>(QStringLiteral("checkForUpdatesAction"));
}

void OrvantaApp::installMenus(ContentView* window)
{
    QMenuBar* bar = window->menuBar();

    QMenu* appMenu = bar->addMenu(QStringLiteral("Orvanta"));
    QAction* about = appMenu->addAction(tr("About Orvanta"));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, window, [this, window] { showAbout(window); });

    QAction* check = appMenu->addAction(tr("检查更新..."));
    check->setObjectName(QStringLiteral("checkForUpdatesAction"));
    check->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
    check->setMenuRole(QAction::NoRole);
    // Disabled while any check runs, whether this window, another window or an automatic check
    // started it, since all windows share one service.
    check->setEnabled(!m_updateService->isCheckingForUpdates());
    connect(m_updateService.get(), &UpdateService::isCheckingForUpdatesChanged, check,
            [check](bool checking) { check->setEnabled(!checking); });
    // A failure is answered over the window whose menu asked.
    connect(check, &QAction::triggered, window, [window] {
        // Only a direct-child UpdateAlertModifier is used; without one, the command does nothing.
        if (auto* alerts =
                window->findChild<UpdateAlertModifier*>(QString(), Qt::FindDirectChildrenOnly))
            alerts->checkOnRequest();
    });

    appMenu->addSeparator();
    QAction* settings = appMenu->addAction(tr("Settings..."));
    settings->setObjectName(QStringLiteral("settingsAction"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setMenuRole(QAction::PreferencesRole);
    connect(settings, &QAction::triggered, this, &OrvantaApp::openSettings);

    appMenu->addSeparator();
    QAction* quit = appMenu->addAction(tr("Quit Orvanta"));
    quit->setObjectName(QStringLiteral("quitAction"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    // Closes each main window instead of quitting the loop, so the program ends through
    // lastMainWindowClosed once they are destroyed.
    connect(quit, &QAction::triggered, this, [this] {
        for (ContentView* open : mainWindows())
            open->close();
    });

    QMenu* fileMenu = bar->addMenu(tr("File"));
    QAction* newWindow = fileMenu->addAction(tr("New Window"));
    newWindow->setObjectName(QStringLiteral("newWindowAction"));
    newWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(newWindow, &QAction::triggered, this, &OrvantaApp::openMainWindow);
    QAction* closeWindow = fileMenu->addAction(tr("Close Window"));
    closeWindow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    // Closes only the window whose menu holds this action.
    connect(closeWindow, &QAction::triggered, window, &QWidget::close);

    // The help command is offered and does nothing.
    QMenu* helpMenu = bar->addMenu(tr("Help"));
    QAction* help = helpMenu->addAction(tr("帮助"));
    help->setObjectName(QStringLiteral("helpAction"));
    help->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Question));
}

void OrvantaApp::showAbout(QWidget* parent)
{
    const auto [version, build] = appVersionAndBuild();
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(tr("About Orvanta"));
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Orvanta %1 (%2)").arg(version, build));
    // Window-modal and shown with open(), so only the parent window is blocked, the call returns
    // at once, and the box deletes itself when closed.
    box->setWindowModality(Qt::WindowModal);
    box->open();
}
