#include "common/FolderFixtures.h"
#include "common/LibraryFixtures.h"
#include "library/FolderSync.h"
#include "library/MediaTypes.h"
#include "platform/Dispatch.h"
#include "store/EmbeddingStore.h"

#include <QtTest>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

namespace {

QUrl urlOf(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

} // namespace

// The sync check alone: what it finds and drops, which processing it cancels, and that its
// findings never reach a caller that is gone.
class tst_FolderSync : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void findingsOfACheck();
    void findingsNeverReachACallerThatIsGone();
    void goneSubfoldersCancelTheirProcessing();
    void checkDoesNotWaitForARecovery();

private:
    QStringList m_cancelled;
    std::unique_ptr<FolderSync> m_sync;
};

void tst_FolderSync::initTestCase()
{
    ensurePrivateHome();
}

void tst_FolderSync::init()
{
    m_cancelled.clear();
    m_sync = std::make_unique<FolderSync>(
        []() -> EmbeddingStore& { return EmbeddingStore::shared(); },
        MediaTypes::supportedImageExtensions() | MediaTypes::supportedVideoExtensions(),
        [this](const QString& folderPath) {
            QVERIFY(orv::isMainThread());
            m_cancelled << folderPath;
        });
}

void tst_FolderSync::findingsOfACheck()
{
    FolderSandbox box;
    const QString kept = box.touch(QStringLiteral("keep/a.jpg"));
    const QString vanished = box.touch(QStringLiteral("keep/b.jpg"));
    const QString inGoneRoot = box.touch(QStringLiteral("doomed/c.jpg"));
    const Folder keep{urlOf(box.path(QStringLiteral("keep"))), std::nullopt};
    const Folder doomed{urlOf(box.path(QStringLiteral("doomed"))), std::nullopt};
    for (const QString& path : {kept, vanished, inGoneRoot})
        seedStoredFile(path, {QStringLiteral("t")}, 2);
    QVERIFY(QFile::remove(vanished));
    QVERIFY(QDir(doomed.path()).removeRecursively());

    QObject context;
    std::optional<FolderSync::Findings> findings;
    QFuture<void> check = m_sync->check(
        {keep, doomed}, &context, [&](const FolderSync::Findings& found) { findings = found; });
    QTRY_VERIFY(check.isFinished());
    QVERIFY(findings);
    QCOMPARE(findings->missingRoots, QList<Folder>{doomed});
    QCOMPARE(findings->foundFiles, QList<QUrl>{urlOf(kept)});
    QTRY_COMPARE(m_cancelled, QStringList{doomed.path()});
    QCOMPARE(storedFile(kept), (StoredFile{true, {QStringLiteral("t")}, 2}));
    QCOMPARE(storedFile(vanished), StoredFile{});
    QCOMPARE(storedFile(inGoneRoot), StoredFile{});
}

void tst_FolderSync::findingsNeverReachACallerThatIsGone()
{
    FolderSandbox box;
    const Folder root{urlOf(box.mkdir(QStringLiteral("root"))), std::nullopt};
    auto context = std::make_unique<QObject>();
    bool finished = false;
    QFuture<void> check =
        m_sync->check({root}, context.get(), [&](const FolderSync::Findings&) { finished = true; });
    context.reset();
    QTRY_VERIFY(check.isFinished());
    settle(50);
    QVERIFY(!finished);
}

void tst_FolderSync::goneSubfoldersCancelTheirProcessing()
{
    FolderSandbox box;
    const QString root = box.path(QStringLiteral("root"));
    box.mkdir(QStringLiteral("root/old/deeper"));
    box.mkdir(QStringLiteral("root/kept"));
    const Folder before = FolderTree::build(urlOf(root));
    QVERIFY(QDir(box.path(QStringLiteral("root/old"))).removeRecursively());

    const Folder synced = m_sync->syncFolderStructure(before);
    QCOMPARE(childPaths(synced), QStringList{box.path(QStringLiteral("root/kept"))});
    QCOMPARE(m_cancelled, QStringList{box.path(QStringLiteral("root/old"))});

    // A folder that is not there is left as it was.
    QVERIFY(QDir(root).removeRecursively());
    m_cancelled.clear();
    QCOMPARE(m_sync->syncFolderStructure(synced), synced);
    QVERIFY(m_cancelled.isEmpty());
}

void tst_FolderSync::checkDoesNotWaitForARecovery()
{
    // A store whose file is not a database, opened on its first use like the shared one:
    // the open starts a recovery, which is held here until the test lets it go (or for
    // at most 10 s, so that a GUI thread stuck in it does not hang the test).
    QTemporaryDir storeFolder;
    {
        QFile file(storeFolder.filePath(QStringLiteral("embeddings.sqlite3")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("not a database\n").repeated(400));
    }
    auto release = std::make_shared<std::promise<void>>();
    const std::shared_future<void> released = release->get_future().share();
    auto held = std::make_shared<std::atomic<bool>>(false);
    auto heldOnGuiThread = std::make_shared<std::atomic<bool>>(false);
    EmbeddingStore::setRecoveryStepHookForTesting([=](const char* step) {
        if (qstrcmp(step, "tags salvaged") != 0)
            return;
        heldOnGuiThread->store(orv::isMainThread());
        held->store(true);
        released.wait_for(std::chrono::seconds(10));
    });
    // Reset only once the store is gone: its queue calls the hook.
    const auto unhook = qScopeGuard([] { EmbeddingStore::setRecoveryStepHookForTesting({}); });
    std::once_flag opened;
    std::unique_ptr<EmbeddingStore> store;
    FolderSync sync(
        [&]() -> EmbeddingStore& {
            std::call_once(opened,
                           [&] { store = std::make_unique<EmbeddingStore>(storeFolder.path()); });
            return *store;
        },
        MediaTypes::supportedImageExtensions(), [](const QString&) {});
    // A failed check lets the recovery go before the check and the store are waited for.
    bool letGo = false;
    const auto letGoAtTheEnd = qScopeGuard([&] {
        if (!letGo)
            release->set_value();
    });

    FolderSandbox box;
    const QString photo = box.touch(QStringLiteral("root/a.jpg"));
    const Folder root{urlOf(box.path(QStringLiteral("root"))), std::nullopt};
    QObject context;
    std::optional<FolderSync::Findings> findings;
    QFuture<void> check =
        sync.check({root}, &context, [&](const FolderSync::Findings& found) { findings = found; });

    // The check returned while the recovery runs on the store's queue, and the GUI
    // thread's event loop goes on meanwhile.
    QTRY_VERIFY(held->load());
    QVERIFY2(!heldOnGuiThread->load(), "the GUI thread waited for the recovery");
    int ticks = 0;
    QTimer timer;
    timer.setInterval(5);
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    QTRY_VERIFY(ticks >= 5);
    QVERIFY(!check.isFinished());

    // Once the recovery is done the check goes on with the recovered store.
    letGo = true;
    release->set_value();
    QTRY_VERIFY_WITH_TIMEOUT(check.isFinished(), 20000);
    QVERIFY(findings);
    QCOMPARE(findings->foundFiles, QList<QUrl>{urlOf(photo)});
}

QTEST_GUILESS_MAIN(tst_FolderSync)
#include "tst_foldersync.moc"
