/*
 * Tests OrvantaApp by driving real windows through their menus, shortcuts and sidebars, then
 * checking the resulting widgets, log lines and update state. Qt Test calls initTestCase once,
 * then init, the test and cleanup around each test, so every test gets a fresh OrvantaApp. That
 * app starts with no manager start-up work, runs no launch checks and uses an update address where
 * a check fails at once. cleanup destroys the app, clears the stored folders and deletes leftover
 * update notification windows so the next test starts from nothing.
 */
#include "AppFixtures.h"
#include "EngineFixtures.h"
#include "LibraryFixtures.h"
#include "LogCapture.h"
#include "SidebarFixtures.h"
#include "app/ContentView.h"
#include "app/OrvantaApp.h"
#include "app/Translations.h"
#include "platform/Paths.h"
#include "update/UpdateAlertDialog.h"
#include "update/UpdateNotificationWindow.h"
#include "update/UpdateService.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

class tst_OrvantaApp : public QObject {
    Q_OBJECT

private slots:
    // Runs once: the private home and the resource sandbox last for every test, because m_noModels
    // is only released with the test object.
    void initTestCase();
    void init();
    void cleanup();

    void launchLogLines();
    void menuCommands_data();
    void menuCommands();
    void checkForUpdatesIsDisabledWhileChecking();
    void newWindowAndLastWindowClosing();
    void newWindowShowsTheChosenFilter_data();
    void newWindowShowsTheChosenFilter();
    void settingsOpensOneWindow();
    void updateWindowOpensOnceAndLowersTheFlag();
    void failedCheckIsShownOnce();

private:
    QAction* action(ContentView* window, const QString& menu, const QString& text) const;

    std::unique_ptr<ResourceSandbox> m_noModels;
    std::unique_ptr<OrvantaApp> m_app;
};

void tst_OrvantaApp::initTestCase()
{
    ensurePrivateHome();
    m_noModels = std::make_unique<ResourceSandbox>();
}

void tst_OrvantaApp::init()
{
    OrvantaApp::Options options;
    // Each test opens the windows it needs itself, so the app starts with no manager start-up
    // work.
    options.manager.startUp = OrvManage::StartUp::None;
    options.runLaunchChecks = false;
    // Nothing listens there: a check fails at once.
    options.updateServerURL = QStringLiteral("http://127.0.0.1:9");
    m_app = std::make_unique<OrvantaApp>(options);
}

void tst_OrvantaApp::cleanup()
{
    // The app goes first, taking its windows with it, and only then are the stored folders
    // cleared.
    m_app.reset();
    clearStoredFolders();
    // Update notification windows are top-level widgets deleted here, so that one left by a test
    // is not counted by the next.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<UpdateNotificationWindow*>(widget))
            delete widget;
}

// Looks for an item by its exact visible text under the top-level menu with that exact title, so
// texts must be in the language the app shows. Menu entries without a submenu are skipped, the
// first match wins, and null means no such item.
QAction* tst_OrvantaApp::action(ContentView* window, const QString& menu, const QString& text) const
{
    for (QAction* top : window->menuBar()->actions()) {
        if (top->text() != menu || !top->menu())
            continue;
        for (QAction* item : top->menu()->actions())
            if (item->text() == text)
                return item;
    }
    return nullptr;
}

void tst_OrvantaApp::launchLogLines()
{
    LogCapture log;
    ContentView* window = m_app->openMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QStringList launch;
    // Only the four launch lines are kept, so other log output cannot upset the comparison, which
    // checks both their order and the exact paths.
    for (const QString& line : log.lines())
        if (line.startsWith(QStringLiteral("🚀 Orvanta")) || line.startsWith(QStringLiteral("📁 ")) ||
            line.startsWith(QStringLiteral("🗄️ 数据库文件")) ||
            line.startsWith(QStringLiteral("🖼️ 缩略图目录")))
            launch << line;
    const QString support = orv::appSupportDirectory();
    QCOMPARE(launch,
             (QStringList{
                 QStringLiteral("🚀 Orvanta 应用启动"), QStringLiteral("📁 应用支持目录: ") + support,
                 QStringLiteral("🗄️ 数据库文件: ") + support +
                     QStringLiteral("/embeddings.sqlite3"),
                 QStringLiteral("🖼️ 缩略图目录: ") + orv::thumbnailCacheRoot()}));

    // A second window prints the lines again.
    log.clear();
    // The launch lines belong to each opened window, not only to the first.
    ContentView* second = m_app->openMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(second));
    QVERIFY(log.contains(QStringLiteral("🚀 Orvanta 应用启动")));
}

void tst_OrvantaApp::menuCommands_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("text");
    // An empty QKeySequence in a row means the item must have no shortcut at all.
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::newRow("check for updates") << "Orvanta"
                                       << "检查更新..." << QKeySequence(Qt::CTRL | Qt::Key_U);
    QTest::newRow("settings") << "Orvanta"
                              << "Settings..." << QKeySequence(Qt::CTRL | Qt::Key_Comma);
    QTest::newRow("quit") << "Orvanta"
                          << "Quit Orvanta" << QKeySequence(Qt::CTRL | Qt::Key_Q);
    QTest::newRow("about") << "Orvanta"
                           << "About Orvanta" << QKeySequence();
    QTest::newRow("new window") << "File"
                                << "New Window" << QKeySequence(Qt::CTRL | Qt::Key_N);
    QTest::newRow("help") << "Help"
                          << "帮助" << QKeySequence(Qt::CTRL | Qt::Key_Question);
}

void tst_OrvantaApp::menuCommands()
{
    QFETCH(QString, menu);
    QFETCH(QString, text);
    QFETCH(QKeySequence, shortcut);
    // init gives a fresh app, so the window opened here is the only main window.
    ContentView* window = m_app->openMainWindow();
    QAction* item = action(window, menu, text);
    QVERIFY2(item, qPrintable(menu + " > " + text));
    QCOMPARE(item->shortcut(), shortcut);

    // The first menu is the application's, with About first.
    QCOMPARE(window->menuBar()->actions().first()->text(), QStringLiteral("Orvanta"));

    // Only the help row is triggered; the other rows check only that the item exists and what its
    // shortcut is.
    if (text == QStringLiteral("帮助")) {
        // The help command does nothing: no window opens.
        const int windows = QApplication::topLevelWidgets().size();
        item->trigger();
        QCOMPARE(QApplication::topLevelWidgets().size(), windows);
        QCOMPARE(m_app->mainWindows().size(), 1);
    }
}

void tst_OrvantaApp::checkForUpdatesIsDisabledWhileChecking()
{
    ContentView* window = m_app->openMainWindow();
    QAction* check = OrvantaApp::checkForUpdatesAction(window);
    QVERIFY(check);
    QVERIFY(check->isEnabled());

    // The spy counts changes of the checking flag: one when it turns on and one when it turns off.
    QSignalSpy checking(&m_app->updateService(), &UpdateService::isCheckingForUpdatesChanged);
    check->trigger();
    QVERIFY(m_app->updateService().isCheckingForUpdates());
    QVERIFY(!check->isEnabled());
    // Triggered again while disabled, it starts nothing more.
    check->trigger();
    // The check against the unanswered address ends by itself; the test waits up to 10 seconds for
    // that.
    QTRY_VERIFY_WITH_TIMEOUT(!m_app->updateService().isCheckingForUpdates(), 10000);
    QVERIFY(check->isEnabled());
    // Exactly two changes show that the second trigger, made while disabled, started no check.
    QCOMPARE(checking.count(), 2);
}

void tst_OrvantaApp::newWindowAndLastWindowClosing()
{
    QSignalSpy ended(m_app.get(), &OrvantaApp::lastMainWindowClosed);
    ContentView* first = m_app->openMainWindow();
    // The Ctrl+N shortcut reaches the window only once it is active, hence the wait.
    first->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(first));
    QTest::keyClick(first, Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(m_app->mainWindows().size(), 2);
    ContentView* second = m_app->mainWindows().last();
    QVERIFY(second != first);
    // Each window has an engine of its own.
    QVERIFY(&first->clipService() != &second->clipService());

    // The settings window does not keep the program alive.
    m_app->openSettings();
    first->close();
    // Closing removes the window from mainWindows later, not at once, hence the retrying compare.
    QTRY_COMPARE(m_app->mainWindows().size(), 1);
    QCOMPARE(ended.count(), 0);
    second->close();
    // The signal fires once the last main window closes, even though the settings window opened
    // above is still there.
    QTRY_COMPARE(ended.count(), 1);
}

void tst_OrvantaApp::newWindowShowsTheChosenFilter_data()
{
    QTest::addColumn<bool>("chinese");
    // rowText is the expected sidebar label: a tag row shows its count, as in party(1) for the one
    // photo tagged below.
    QTest::addColumn<QString>("tag"); // empty: the folder is chosen
    QTest::addColumn<QString>("rowText");
    QTest::newRow("folder, English") << false << QString() << "trip";
    QTest::newRow("folder, Chinese") << true << QString() << "trip";
    QTest::newRow("tag, English") << false << "party"
                                  << "party(1)";
    QTest::newRow("tag, Chinese") << true << "聚会"
                                  << "聚会(1)";
}

void tst_OrvantaApp::newWindowShowsTheChosenFilter()
{
    QFETCH(bool, chinese);
    QFETCH(QString, tag);
    QFETCH(QString, rowText);
    orv::setResourceDirectory(QStringLiteral(ORVANTA_RESOURCE_DIR));
    // The language object lives for the whole test, so both windows are built in the chosen
    // language.
    const Translations language(chinese);
    QTemporaryDir dir;
    const QString trip = dir.filePath(QStringLiteral("trip"));
    const QList<QUrl> photos = writeSampleJpegs(trip, 2);
    OrvManage& manager = m_app->orvManager();

    ContentView* first = m_app->openMainWindow();
    first->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(first));
    auto* firstSidebar = first->findChild<SidebarView*>();
    // The first folder added is chosen.
    manager.addLibraryFolder(QUrl::fromLocalFile(trip));
    SidebarEntry chosen = folderEntry(SidebarEntry::FolderType::library, trip);
    if (!tag.isEmpty()) {
        // Only the first of the two photos is tagged, which gives the count of 1 in the row text.
        EmbeddingStore::shared().addTag(photos[0].toLocalFile(), tag);
        manager.refreshAllTags();
        QTRY_VERIFY(tagRow(*firstSidebar, tag).isValid());
        clickRow(*firstSidebar, tagRow(*firstSidebar, tag));
        chosen = SidebarEntry::forTag(tag);
    }
    // Both waits come before the filter and the reload counter are recorded, so only reloads
    // caused by opening the second window are counted.
    QTRY_VERIFY(isRowSelected(*firstSidebar, firstSidebar->indexForEntry(chosen)));
    QTRY_VERIFY(!manager.isLoading());
    const LibraryFilter filter = manager.filter();
    ReloadCounter reloads(manager);

    QTest::keyClick(first, Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(m_app->mainWindows().size(), 2);
    ContentView* second = m_app->mainWindows().last();
    auto* sidebar = second->findChild<SidebarView*>();
    QVERIFY(sidebar);
    // The entry is shown as chosen only when three things agree: the row is selected, it is the
    // current row, and it is the sidebar's selection.
    const auto highlighted = [&] {
        const QModelIndex row = sidebar->indexForEntry(chosen);
        return isRowSelected(*sidebar, row) && sidebar->list()->currentIndex() == row &&
               sidebar->selection() == std::optional<SidebarEntry>(chosen);
    };
    // A folder row is there from the start; a tag row comes once its count is read.
    if (tag.isEmpty())
        QVERIFY(highlighted());
    QTRY_VERIFY(highlighted());
    QCOMPARE(::rowText(sidebar->indexForEntry(chosen)), rowText);
    // Shown, not chosen again: the listing every window shows stays as it was.
    settle(100);
    QVERIFY(manager.filter() == filter);
    QCOMPARE(reloads.count(), 0);
    QVERIFY(highlighted());
    // Opening the second window must not clear the first window's selection either.
    QVERIFY(isRowSelected(*firstSidebar, firstSidebar->indexForEntry(chosen)));
}

void tst_OrvantaApp::settingsOpensOneWindow()
{
    ContentView* window = m_app->openMainWindow();
    QAction* settings = action(window, QStringLiteral("Orvanta"), QStringLiteral("Settings..."));
    settings->trigger();
    QWidget* opened = m_app->settingsWindow();
    QVERIFY(opened && opened->isVisible());
    settings->trigger();
    // Triggering Settings again returns the window already open instead of making another.
    QCOMPARE(m_app->settingsWindow(), opened);
    // Escape closes it, as it does any settings window on the desktop.
    QVERIFY(QTest::qWaitForWindowActive(opened));
    QTest::keyClick(opened, Qt::Key_Escape);
    // After Escape the window closes later, not at once, and settingsWindow turns null.
    QTRY_VERIFY(!m_app->settingsWindow());
}

void tst_OrvantaApp::updateWindowOpensOnceAndLowersTheFlag()
{
    m_app->openMainWindow();
    auto updateWindows = [] {
        int count = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<UpdateNotificationWindow*>(widget) && widget->isVisible())
                ++count;
        return count;
    };
    // Raising the flag opens one notification window and the flag is lowered again, so a second
    // raise can be seen.
    m_app->updateService().setShowUpdateWindow(true);
    QCOMPARE(updateWindows(), 1);
    QVERIFY(!m_app->updateService().showUpdateWindow());
    m_app->updateService().setShowUpdateWindow(true);
    // Raising the flag again while that window is open still leaves exactly one.
    QCOMPARE(updateWindows(), 1);
    QVERIFY(!m_app->updateService().showUpdateWindow());
}

void tst_OrvantaApp::failedCheckIsShownOnce()
{
    // Nothing listens at the app's update address: every check fails.
    ContentView* first = m_app->openMainWindow();
    ContentView* second = m_app->openMainWindow();
    const auto openAlerts = [] {
        QList<UpdateAlertDialog*> open;
        // allWidgets is used because an alert is a child of a main window, not a top-level widget.
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* alert = qobject_cast<UpdateAlertDialog*>(widget); alert && alert->isVisible())
                open << alert;
        return open;
    };
    UpdateService& service = m_app->updateService();

    // From the settings window: its error line, and no alert in any window.
    QWidget* settings = m_app->openSettings();
    auto* button = settings->findChild<QPushButton*>(QStringLiteral("checkForUpdatesButton"));
    auto* errorLine = settings->findChild<QLabel*>(QStringLiteral("errorLabel"));
    QVERIFY(button && errorLine);
    button->click();
    QTRY_VERIFY_WITH_TIMEOUT(!service.isCheckingForUpdates(), 10000);
    QTRY_VERIFY(errorLine->isVisibleTo(settings));
    // A check started from settings reports its failure only in its own error line, with the
    // service's message.
    QCOMPARE(errorLine->text(), service.errorMessage());
    QVERIFY(!service.errorMessage().isEmpty());
    settle(100);
    // The settle gives a late alert time to appear before the test confirms there is none.
    QVERIFY(openAlerts().isEmpty());

    // From the second window's menu: one alert, over that window.
    OrvantaApp::checkForUpdatesAction(second)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!openAlerts().isEmpty(), 10000);
    settle(100);
    // After another settle, exactly one alert must remain, so the failure is shown once and not
    // once per window.
    QCOMPARE(openAlerts().size(), 1);
    UpdateAlertDialog* alert = openAlerts().first();
    // The alert sits over the window whose menu started the check, and the other window has none.
    QCOMPARE(alert->parentWidget(), second);
    QCOMPARE(alert->message(), service.errorMessage());
    QVERIFY(first->findChildren<UpdateAlertDialog*>().isEmpty());
}

QTEST_MAIN(tst_OrvantaApp)
#include "tst_orvantaapp.moc"
