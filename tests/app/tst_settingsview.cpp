/*
 * Exercises the settings window against a fake or real cache and an update service that points
 * either at a local test server or at a closed port. Each test builds a SettingsView from a
 * CacheController and an UpdateService. It then drives the view through the service or through the
 * view's named child widgets, and reads those children back by object name. init empties the
 * stored user settings before each test, so a last-check date written by one test never shows in
 * or changes the next. cleanup puts the default locale back to C after the tests that change it.
 */
#include "UpdateTestServer.h"
#include "app/settings/CacheController.h"
#include "app/settings/SettingsView.h"
#include "library/OrvManage.h"
#include "library/ThumbnailCache.h"
#include "platform/DateFormats.h"
#include "update/BuildInfo.h"
#include "update/UpdateService.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTest>

using Initiator = UpdateService::Initiator;

namespace {

// Opens the settings store that the tests seed and clear. A value written here before the service
// and view are built, such as the last-check date, is what they find when they start.
QSettings userDefaults()
{
    return QSettings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta"));
}

// Stands in for the real cache so a test can count how often the view asks for a recount or a
// clear, and can push a size with publish. The size starts at 0, which is why a fresh view shows
// "0.00 MB".
class FakeCache : public CacheController {
public:
    double cacheSizeInMB() const override { return size; }
    void updateCacheSize() override { ++recounts; }
    void clearCache() override { ++clears; }
    // Stores the size before emitting the change signal, so the view reads the new value through
    // cacheSizeInMB when it handles the signal.
    void publish(double megabytes)
    {
        size = megabytes;
        emit cacheSizeInMBChanged();
    }

    double size = 0;
    int recounts = 0;
    int clears = 0;
};

// Finds a descendant widget by object name. When none matches, it logs the name and returns null.
template <typename T> T* child(const QWidget& view, const char* name)
{
    T* found = view.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qWarning("no child %s", name);
    return found;
}

// isVisibleTo(&view) asks whether the widget would be visible once the view is shown, so it also
// answers for views that were never shown. It is false for a missing child.
bool shown(const QWidget& view, const char* name)
{
    const QWidget* widget = child<QWidget>(view, name);
    return widget && widget->isVisibleTo(&view);
}

QString text(const QWidget& view, const char* name)
{
    return child<QLabel>(view, name)->text();
}

// Runs the event loop until the future finishes, for up to 10000 ms. It returns false on timeout,
// which the callers' QVERIFY turns into a failure.
bool waitFor(const QFuture<void>& future)
{
    return QTest::qWaitFor([&] { return future.isFinished(); }, 10000);
}

} // namespace

class TestSettingsView : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void cacheSizeText_data();
    void cacheSizeText();
    void cacheButtons();
    void clearCacheEmptiesRealCache();
    void versionRow();
    void checkingState();
    void lastCheckRow();
    void lastCheckDateStyle_data();
    void lastCheckDateStyle();
    void errorLine();
};

void TestSettingsView::init()
{
    // Without this, a last-check date left by an earlier test would show the last-check row, or
    // make an automatic check not due.
    userDefaults().clear();
}

void TestSettingsView::cleanup()
{
    // Setting it back keeps the German or other locale of a data row from leaking into later
    // tests.
    QLocale::setDefault(QLocale::c());
}

void TestSettingsView::cacheSizeText_data()
{
    QTest::addColumn<double>("megabytes");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("expected");

    // The fake starts at 0 too, so this row also checks the two-decimal form of zero.
    QTest::newRow("empty cache") << 0.0 << QLocale::c() << "0.00 MB";
    // 12.345678 rounded to two decimals gives 12.35.
    QTest::newRow("rounded to two decimals") << 12.345678 << QLocale::c() << "12.35 MB";
    // 1536.5 shows without a thousands separator.
    QTest::newRow("large, no grouping") << 1536.5 << QLocale::c() << "1536.50 MB";
    // German would write the decimal comma, so "3.50 MB" shows that the size ignores the default
    // locale.
    QTest::newRow("not localised") << 3.5 << QLocale(QLocale::German) << "3.50 MB";
}

void TestSettingsView::cacheSizeText()
{
    QFETCH(double, megabytes);
    QFETCH(QLocale, locale);
    QFETCH(QString, expected);

    // Set before the view is built, so anything the view reads from the locale at construction
    // already sees it.
    QLocale::setDefault(locale);
    FakeCache cache;
    UpdateService service(UpdateTestServer::closedPortURL());
    SettingsView view(&cache, &service);
    QCOMPARE(text(view, "cacheSizeLabel"), QString("0.00 MB"));
    // The label is compared right after the emit without waiting, so the view updates it within
    // the signal's handling.
    cache.publish(megabytes);
    QCOMPARE(text(view, "cacheSizeLabel"), expected);
    QCOMPARE(text(view, "cacheSizeTitle"), QString("Cache Size:"));
}

void TestSettingsView::cacheButtons()
{
    FakeCache cache;
    UpdateService service(UpdateTestServer::closedPortURL());
    SettingsView view(&cache, &service);
    // The view has a width of 400 before it is ever shown.
    QCOMPARE(view.width(), 400);
    // Building the view alone does not ask for a recount.
    QCOMPARE(cache.recounts, 0);
    view.show();
    QCOMPARE(cache.recounts, 1); // Showing the window counts the cache.

    child<QPushButton>(view, "recalculateButton")->click();
    QCOMPARE(cache.recounts, 2);
    QCOMPARE(child<QPushButton>(view, "recalculateButton")->text(), QString("Recalculate"));

    auto* clear = child<QPushButton>(view, "clearCacheButton");
    QCOMPARE(clear->text(), QString("Clear Cache"));
    clear->click();
    QCOMPARE(cache.clears, 1);
    // The clear goes straight to the cache: after the click no modal dialog is active.
    QVERIFY2(!QApplication::activeModalWidget(), "clearing the cache must not ask");
}

void TestSettingsView::clearCacheEmptiesRealCache()
{
    // Uses the real thumbnail directory, and writes one file of 1048576 + 524288 = 1572864 bytes
    // into a subfolder. The real manager must report that as "1.50 MB".
    const QString root = ThumbnailCache::thumbnailsDirectory();
    QVERIFY(QDir().mkpath(root + "/folder"));
    QFile thumbnail(root + "/folder/a.jpg");
    QVERIFY(thumbnail.open(QIODevice::WriteOnly));
    thumbnail.write(QByteArray(1048576 + 1048576 / 2, 'x'));
    thumbnail.close();

    // The real manager serves as the CacheController here, with no startup work.
    OrvManage manager(OrvManage::Options{OrvManage::StartUp::None, nullptr});
    UpdateService service(UpdateTestServer::closedPortURL());
    SettingsView view(&manager, &service);
    view.show();
    // Polled, because the count of the real cache may arrive after show returns.
    QTRY_COMPARE(text(view, "cacheSizeLabel"), QString("1.50 MB"));

    child<QPushButton>(view, "clearCacheButton")->click();
    // Clearing deletes the files but keeps the thumbnails root itself.
    QVERIFY(!QFile::exists(root + "/folder/a.jpg"));
    QVERIFY(QDir(root).exists());
    QTRY_COMPARE(text(view, "cacheSizeLabel"), QString("0.00 MB"));
}

void TestSettingsView::versionRow()
{
    FakeCache cache;
    UpdateService service(UpdateTestServer::closedPortURL());
    SettingsView view(&cache, &service);
    // The label must read "v<version> (Build <build>)" from the app's version and build.
    const auto [version, build] = appVersionAndBuild();
    // The section, row and button texts of this window are checked in their localised form.
    QCOMPARE(child<QGroupBox>(view, "cacheSection")->title(), QString("缓存"));
    QCOMPARE(child<QGroupBox>(view, "updateSection")->title(), QString("软件更新"));
    QCOMPARE(text(view, "currentVersionTitle"), QString("当前版本"));
    QCOMPARE(text(view, "versionLabel"), QString("v%1 (Build %2)").arg(version, build));
    QCOMPARE(child<QPushButton>(view, "checkForUpdatesButton")->text(), QString("检查更新"));
}

void TestSettingsView::checkingState()
{
    // The server is silent, and the check has a 300 ms deadline. So the check stays running long
    // enough to inspect the checking state, and it ends by the deadline.
    UpdateTestServer server;
    server.respond(UpdateTestServer::validAnswer());
    server.setSilent(true);
    FakeCache cache;
    UpdateService service(server.baseURL());
    service.setCheckDeadline(std::chrono::milliseconds(300));
    SettingsView view(&cache, &service);
    view.show();
    auto* button = child<QPushButton>(view, "checkForUpdatesButton");
    QVERIFY(!shown(view, "checkingRow"));

    // The click starts the check synchronously: right after it, the service is checking, the
    // button is disabled and the checking row is visible.
    button->click();
    QVERIFY(service.isCheckingForUpdates());
    QVERIFY(!button->isEnabled());
    QVERIFY(shown(view, "checkingRow"));
    QCOMPARE(text(view, "checkingLabel"), QString("正在检查更新..."));
    QTRY_VERIFY(!service.isCheckingForUpdates());
    QVERIFY(button->isEnabled());
    QVERIFY(!shown(view, "checkingRow"));
    // One click made exactly one request.
    QCOMPARE(server.requestLines().size(), 1);

    // A check started elsewhere shows here too, and the button's check is user-initiated.
    server.setSilent(false);
    // A check started on the service directly, and not by the button, still disables the button
    // until it finishes.
    const QFuture<void> automatic = service.checkForUpdates(Initiator::Automatic);
    QVERIFY(!button->isEnabled());
    QVERIFY(waitFor(automatic));
    QVERIFY(button->isEnabled());
    // With the server answering again, the automatic check raises only the alert. The button's own
    // check then leads to the update window.
    QVERIFY(service.showUpdateAlert());
    button->click();
    QTRY_VERIFY(service.showUpdateWindow());
}

void TestSettingsView::lastCheckRow()
{
    UpdateTestServer server;
    server.respond(UpdateTestServer::validAnswer());
    // The cache outlives both views. The inner scope destroys the first service and view before
    // the second run is built, so the second run finds the date only in the stored settings.
    FakeCache cache;
    {
        UpdateService service(server.baseURL());
        SettingsView view(&cache, &service);
        QVERIFY(!shown(view, "lastCheckRow"));
        QVERIFY(waitFor(service.checkForUpdates(Initiator::User)));
        QVERIFY(shown(view, "lastCheckRow"));
        QCOMPARE(text(view, "lastCheckTitle"), QString("上次检查"));
        // The label uses the shared abbreviated-date, short-time formatter on the service's
        // last-check date.
        QCOMPARE(text(view, "lastCheckDateLabel"),
                 orv::abbreviatedDateShortTime(service.lastCheckDate()));
    }
    // The date of an earlier run is restored.
    UpdateService nextRun(server.baseURL());
    SettingsView view(&cache, &nextRun);
    QVERIFY(shown(view, "lastCheckRow"));
}

void TestSettingsView::lastCheckDateStyle_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QDateTime>("checked");
    QTest::addColumn<QString>("expected");
    // Two local times, one before noon and one in the evening. They show the 24-hour clock of
    // en_GB and zh_CN against the 12-hour clock of en_US, where 21:04 becomes 9:04 PM.
    const QDateTime morning(QDate(2026, 12, 16), QTime(9, 24, 5), Qt::LocalTime);
    const QDateTime evening(QDate(2026, 3, 2), QTime(21, 4, 7), Qt::LocalTime);
    QTest::newRow("en_GB") << QLocale(QLocale::English, QLocale::UnitedKingdom) << morning
                           << "16 Dec 2026, 09:24";
    QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates) << evening
                           << "Mar 2, 2026, 9:04 PM";
    QTest::newRow("zh_CN") << QLocale(QLocale::Chinese, QLocale::China) << morning
                           << "2026年12月16日 09:24";
}

// The abbreviated date and the short time of the user's locale, in the local time zone.
void TestSettingsView::lastCheckDateStyle()
{
    QFETCH(QLocale, locale);
    QFETCH(QDateTime, checked);
    QFETCH(QString, expected);
    QLocale::setDefault(locale);
    // Stored in UTC. The label must convert it back to local time, so the expected strings use the
    // local clock values above.
    userDefaults().setValue(UpdateService::lastCheckDateKey, checked.toUTC());
    FakeCache cache;
    UpdateService service(UpdateTestServer::closedPortURL());
    SettingsView view(&cache, &service);
    // A stored date alone shows the row, before any check runs in this process.
    QVERIFY(shown(view, "lastCheckRow"));
    QCOMPARE(text(view, "lastCheckDateLabel"), expected);
}

void TestSettingsView::errorLine()
{
    // A check succeeded a minute ago, so the automatic check below is not due.
    userDefaults().setValue(UpdateService::lastCheckDateKey,
                            QDateTime::currentDateTimeUtc().addSecs(-60));
    UpdateTestServer server;
    // A 500 answer with an empty body makes the user's check fail.
    server.respond(500, "");
    FakeCache cache;
    UpdateService service(server.baseURL());
    SettingsView view(&cache, &service);
    view.show();
    QVERIFY(!shown(view, "errorLabel"));

    child<QPushButton>(view, "checkForUpdatesButton")->click();
    QTRY_VERIFY(shown(view, "errorLabel"));
    // The failure shows as the localised network-error text.
    QCOMPARE(text(view, "errorLabel"), QString("网络连接失败"));
    // The error label must render its text as plain text.
    QCOMPARE(child<QLabel>(view, "errorLabel")->textFormat(), Qt::PlainText);

    // This check is not due, so it finishes without a request: the server still saw only the one
    // request, and the error line stays.
    QVERIFY(waitFor(service.checkForUpdates(Initiator::Automatic)));
    QCOMPARE(server.requestLines().size(), 1);
    QVERIFY(shown(view, "errorLabel"));

    // The next check that runs clears it.
    server.respond(UpdateTestServer::validAnswer());
    // A user check that succeeds clears the error line.
    QVERIFY(waitFor(service.checkForUpdates(Initiator::User)));
    QVERIFY(!shown(view, "errorLabel"));
}

// Creates the QApplication that the widgets need, then runs every private slot as a test.
QTEST_MAIN(TestSettingsView)
#include "tst_settingsview.moc"
