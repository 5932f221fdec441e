// The main window while the library database is being recovered, which can take long: what
// the user does in the window never waits for the store, nothing of an earlier answer shows
// meanwhile, and what the store holds shows once the recovery has ended.

#include "AlertRecorder.h"
#include "AppFixtures.h"
#include "LibraryFixtures.h"
#include "LogCapture.h"
#include "Watchdog.h"
#include "app/ContentView.h"
#include "library/FolderBookmarks.h"
#include "library/OrvManage.h"
#include "store/EmbeddingStore.h"
#include "update/UpdateService.h"
#include "viewer/InspectorView.h"
#include "viewer/StarRatingRow.h"
#include "viewer/TagBubble.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPromise>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <sys/stat.h>

namespace {

QStringList bubbleTags(const InspectorView& inspector)
{
    QStringList tags;
    for (const TagBubble* bubble : inspector.tagBubbles())
        tags.append(bubble->tag());
    return tags;
}

} // namespace

class tst_WindowDuringRecovery : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { ensurePrivateHome(); }
    void inspectorAndTagSearchDoNotWaitForTheStore();
    void pipeForAJournalIsToldAsTheCause();
    void settingsFileThatIsNoFileIsLeftAlone_data();
    void settingsFileThatIsNoFileIsLeftAlone();
};

void tst_WindowDuringRecovery::inspectorAndTagSearchDoNotWaitForTheStore()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QList<QUrl> photos = writeSampleJpegs(dir.filePath(QStringLiteral("library")), 2);
    QCOMPARE(photos.size(), 2);
    const QString photo = photos[0].toLocalFile();
    const QString storeFolder = dir.filePath(QStringLiteral("store"));
    {
        EmbeddingStore store(storeFolder);
        QVERIFY(store.addTag(photo, QStringLiteral("Beach")));
        QVERIFY(store.setRating(photo, 4));
    }
    // The first page destroyed: the next open finds the file damaged and salvages the rows
    // from the other pages.
    {
        QFile file(QDir(storeFolder).filePath(EmbeddingStore::databaseFileName()));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(QByteArray(4096, '\x5a')), qint64(4096));
    }

    // The recovery is held once the tags are salvaged, until the test lets it go (or for at
    // most 10 s, so that a GUI thread stuck in it does not hang the test).
    auto release = std::make_shared<std::promise<void>>();
    const std::shared_future<void> released = release->get_future().share();
    auto held = std::make_shared<std::atomic<bool>>(false);
    auto heldTooLong = std::make_shared<std::atomic<bool>>(false);
    EmbeddingStore::setRecoveryStepHookForTesting([=](const char* step) {
        if (qstrcmp(step, "tags salvaged") != 0)
            return;
        held->store(true);
        if (released.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            heldTooLong->store(true);
    });
    bool letGo = false;
    // Declared first, so that the hook is reset only once the store and its queue are gone.
    const auto unhook = qScopeGuard([&] {
        if (!letGo)
            release->set_value();
        EmbeddingStore::setRecoveryStepHookForTesting({});
    });

    auto store = std::make_unique<EmbeddingStore>(storeFolder);
    auto manager = bareManager(store.get());
    UpdateService updates(QStringLiteral("http://127.0.0.1:9"));
    auto window = std::make_unique<ContentView>(*manager, updates);
    const auto closeFirst = qScopeGuard([&] {
        window.reset();
        manager.reset();
        store.reset();
    });
    QList<std::optional<QStringList>> scopes;
    // The search finds the selected photo, which therefore stays selected.
    window->setSearchFunctionForTesting(
        [&scopes, &photos](const QString&, const std::optional<QStringList>& scope, int) {
            scopes.append(scope);
            return QtFuture::makeReadyFuture(
                QList<SearchResult>{SearchResult{photos[0], 0.5f, std::nullopt}});
        });
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto* inspector = window->findChild<InspectorView*>();
    QVERIFY(inspector);
    QTRY_VERIFY(held->load());

    // Two photos selected in turn and a search in a tag's files, while the recovery is held.
    LogCapture log;
    window->state().setSelection({photos[1]});
    QTest::qWait(20);
    window->state().setSelection({photos[0]});
    manager->listing().setFilter(LibraryFilter::tag(QStringLiteral("Beach")));
    window->searchField()->setText(QStringLiteral("sea"));

    // The GUI thread's event loop goes on meanwhile.
    int ticks = 0;
    QTimer timer;
    timer.setInterval(5);
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    QTRY_VERIFY(ticks >= 10);
    QVERIFY2(!heldTooLong->load(), "the GUI thread waited for the recovery");
    // The photo's camera data is read, but nothing is shown for its tags and rating yet.
    QTRY_VERIFY(inspector->imageMetadata().has_value());
    QVERIFY(inspector->tagBubbles().isEmpty());
    QVERIFY(!inspector->ratingRow()->isVisible());
    QVERIFY(scopes.isEmpty());
    QVERIFY(window->state().isSearching());

    // Once the recovery has ended, the salvaged tags and rating show, and the search runs in
    // the tag's files.
    letGo = true;
    release->set_value();
    QTRY_COMPARE_WITH_TIMEOUT(bubbleTags(*inspector), QStringList{QStringLiteral("Beach")}, 20000);
    QTRY_VERIFY(inspector->ratingRow()->isVisible());
    QCOMPARE(inspector->ratingRow()->rating(), 4);
    QTRY_COMPARE(scopes.size(), 1);
    QCOMPARE(scopes[0], std::optional<QStringList>(QStringList{photo}));
    QVERIFY(log.contains(QStringLiteral("🔍 在tag 'Beach' 下的 1 张照片中搜索")));
    QTRY_VERIFY(!window->state().isSearching());
    QVERIFY(!heldTooLong->load());
}

void tst_WindowDuringRecovery::pipeForAJournalIsToldAsTheCause()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString storeFolder = dir.filePath(QStringLiteral("store"));
    {
        EmbeddingStore store(storeFolder);
        QVERIFY(store.setRating(dir.filePath(QStringLiteral("a.jpg")), 4));
    }
    const QString journal =
        QDir(storeFolder).filePath(EmbeddingStore::databaseFileName()) + QStringLiteral("-journal");
    QVERIFY(::mkfifo(QFile::encodeName(journal).constData(), 0600) == 0);

    // A store that waited in the open of the pipe would never answer, nor let the test end.
    const Watchdog watchdog(std::chrono::seconds(60), "the store opened a pipe");
    EmbeddingStore store(storeFolder);
    const std::unique_ptr<OrvManage> manager = bareManager(&store);
    UpdateService updates(QStringLiteral("http://127.0.0.1:9"));
    AlertRecorder alerts;
    ContentView window(*manager, updates);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(alerts.alerts().size(), 1);
    const AlertRecorder::Alert notice = alerts.alerts().first();
    QCOMPARE(notice.text, QStringLiteral("Tags and Ratings Are Not Available"));
    QVERIFY2(notice.informativeText.contains(journal + QStringLiteral(" is not a regular file")),
             qPrintable(notice.informativeText));
}

void tst_WindowDuringRecovery::settingsFileThatIsNoFileIsLeftAlone_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("explanation");
    QTest::newRow("English") << "en"
                             << "Settings Are Not Saved"
                             << " is not a regular file (a pipe, a device or a folder), so Orvanta "
                                "does not open it.";
    QTest::newRow("Chinese")
        << "zh_CN"
        << "设置不会被保存"
        << " 不是普通文件（而是管道、设备或文件夹），因此 Orvanta 不会打开它。";
}

void tst_WindowDuringRecovery::settingsFileThatIsNoFileIsLeftAlone()
{
    // A pipe where the settings file belongs would hold the program in its open for ever,
    // before any window: it starts with default settings instead, says why, and leaves the
    // pipe as it is.
    QFETCH(QString, language);
    QFETCH(QString, title);
    QFETCH(QString, explanation);
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(ORVANTA_RESOURCE_DIR "/translations/orvanta_") +
                            language + QStringLiteral(".qm")));
    QCoreApplication::installTranslator(&translator);
    const auto uninstall = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Orvanta";
    QVERIFY(QDir().mkpath(folder));
    const QString settings = folder + QStringLiteral("/Orvanta.conf");
    QFile::remove(settings);
    QVERIFY(::mkfifo(QFile::encodeName(settings).constData(), 0600) == 0);
    const auto removePipe = qScopeGuard([&] { QFile::remove(settings); });
    const QList<QUrl> photos = writeSampleJpegs(dir.filePath(QStringLiteral("library")), 1);
    QCOMPARE(photos.size(), 1);

    const Watchdog watchdog(std::chrono::seconds(60), "the settings file was opened");
    EmbeddingStore store(dir.filePath(QStringLiteral("store")));
    OrvManage::Options options;
    options.store = &store;
    const auto manager = std::make_unique<OrvManage>(options);
    UpdateService updates(QStringLiteral("http://127.0.0.1:9"));
    AlertRecorder alerts;
    ContentView window(*manager, updates);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(alerts.alerts().size(), 1);
    const AlertRecorder::Alert notice = alerts.alerts().first();
    QCOMPARE(notice.text, title);
    QVERIFY2(notice.informativeText.startsWith(settings + explanation),
             qPrintable(notice.informativeText));
    struct stat info {};
    QVERIFY(::lstat(QFile::encodeName(settings).constData(), &info) == 0);
    QVERIFY(S_ISFIFO(info.st_mode));
    // The settings of the run start as defaults once per run, in the first row.
    if (language != QLatin1String("en"))
        return;
    QVERIFY(manager->libraryFolders().isEmpty());

    // Settings changed meanwhile are kept for the run, never in the pipe.
    manager->addLibraryFolder(QUrl::fromLocalFile(dir.filePath(QStringLiteral("library"))));
    QTRY_COMPARE(
        FolderBookmarks::stored(FolderBookmarks::rootsKey).value_or(QList<QByteArray>()).size(), 1);
    QVERIFY(::lstat(QFile::encodeName(settings).constData(), &info) == 0);
    QVERIFY(S_ISFIFO(info.st_mode));
}

QTEST_MAIN(tst_WindowDuringRecovery)
#include "tst_windowduringrecovery.moc"
