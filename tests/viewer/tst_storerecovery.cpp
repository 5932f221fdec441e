// While the store recovers a damaged database, the window stays usable: typing in the tag
// field, rating a photo, adding or removing tags and asking for a tag's vector return at once on
// the GUI thread, and what was asked for is stored, in the order it was asked for, and shown once
// the recovery has ended.

#include "common/FolderFixtures.h"
#include "common/LibraryFixtures.h"
#include "engine/ChineseClipService.h"
#include "engine/predefined/PredefinedTags.h"
#include "viewer/AddTagBubble.h"
#include "viewer/CenteredTextField.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Holds the store's recovery at its first step until the test opens it, or until a watchdog
// does after `patience`: code that waits for the recovery then fails its check instead of
// hanging the test.
class RecoveryGate {
public:
    explicit RecoveryGate(std::chrono::seconds patience)
    {
        EmbeddingStore::setRecoveryStepHookForTesting([this](const char*) { hold(); });
        m_watchdog = std::thread([this, patience] {
            std::unique_lock lock(m_mutex);
            if (!m_wake.wait_for(lock, patience, [this] { return m_open; })) {
                m_openedByWatchdog = true;
                m_open = true;
                m_wake.notify_all();
            }
        });
    }
    ~RecoveryGate()
    {
        open();
        m_watchdog.join();
        EmbeddingStore::setRecoveryStepHookForTesting({});
    }

    bool reached() const { return m_reached; }
    bool isOpen()
    {
        const std::lock_guard lock(m_mutex);
        return m_open;
    }
    bool openedByWatchdog()
    {
        const std::lock_guard lock(m_mutex);
        return m_openedByWatchdog;
    }
    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_wake.notify_all();
    }

private:
    void hold()
    {
        m_reached = true;
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_open; });
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_open = false;
    bool m_openedByWatchdog = false;
    std::atomic<bool> m_reached = false;
    std::thread m_watchdog;
};

// A database file of random bytes: the store's open finds it damaged and recovers.
void writeDamagedDatabase(const QString& directory)
{
    QFile file(directory + QLatin1Char('/') + EmbeddingStore::databaseFileName());
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray bytes(64 * 1024, Qt::Uninitialized);
    QRandomGenerator random(20261215);
    for (char& byte : bytes)
        byte = static_cast<char>(random.bounded(256));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class tst_StoreRecovery : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void windowStaysUsableWhileTheStoreRecovers();
};

void tst_StoreRecovery::initTestCase()
{
    ensurePrivateHome();
    // The predefined tags the completions mix in are the English ones.
    setLanguageSourcesForTesting(
        LanguageSources{QStringLiteral("en"), QStringLiteral("en"), QStringLiteral("en")});
}

void tst_StoreRecovery::cleanupTestCase()
{
    setLanguageSourcesForTesting(std::nullopt);
}

void tst_StoreRecovery::windowStaysUsableWhileTheStoreRecovers()
{
    FolderSandbox box;
    const QUrl photo = QUrl::fromLocalFile(box.touch(QStringLiteral("photo.jpg")));
    const QString path = photo.toLocalFile();
    QTemporaryDir databaseDir;
    writeDamagedDatabase(databaseDir.path());

    RecoveryGate gate(std::chrono::seconds(10));
    EmbeddingStore store(databaseDir.path());
    QTRY_VERIFY(gate.reached());
    auto manager = bareManager(&store);
    QSignalSpy changed(manager.get(), &OrvManage::changed);

    // The GUI thread's own timers keep firing throughout.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start(5);

    AddTagBubble bubble(manager->tags(), nullptr);
    bubble.setImageURL(photo);
    bubble.show();
    bubble.beginAdding();
    QTest::keyClicks(bubble.field(), QStringLiteral("Portr"));
    QCOMPARE(bubble.newTag(), QStringLiteral("Portr"));
    QVERIFY2(!gate.openedByWatchdog(), "typing waited for the recovery");

    // Changes to one file, each undoing the one before: only their order gives the result.
    const QFuture<ChangeOutcome> firstRating = manager->setRating(2, photo);
    const QFuture<ChangeOutcome> rating = manager->setRating(4, photo);
    const QFuture<ChangeOutcome> added = manager->addTag(QStringLiteral("Harbour"), photo);
    const QFuture<ChangeOutcome> removed = manager->removeTag(QStringLiteral("Harbour"), photo);
    const QFuture<ChangeOutcome> kept = manager->addTag(QStringLiteral("Quay"), photo);
    QVERIFY2(!gate.openedByWatchdog(), "a write waited for the recovery");
    // A tag recommendation asks the engine for a tag's vector, which may be stored.
    ChineseClipService engine(store);
    const auto tagVector = engine.tagVector(QStringLiteral("Quay"));
    QVERIFY2(!gate.openedByWatchdog(), "a tag vector waited for the recovery");

    const int ticksBefore = ticks;
    QTRY_VERIFY(ticks >= ticksBefore + 5);
    QVERIFY2(!gate.isOpen(), "the recovery ended before the test let it");
    for (const QFuture<ChangeOutcome>& write : {firstRating, rating, added, removed, kept})
        QVERIFY(!write.isFinished());
    QVERIFY(!tagVector.isFinished());
    QCOMPARE(changed.count(), 0);

    gate.open();
    for (const QFuture<ChangeOutcome>& write : {firstRating, rating, added, removed, kept})
        QVERIFY(wasStored(write));
    QCOMPARE(store.getRating(path), std::optional<int>(4));
    QCOMPARE(store.getTags(path), QStringList{QStringLiteral("Quay")});
    // Shown: the views hear of the rating, the tag list follows, the field lists completions.
    QCOMPARE(changed.count(), 2);
    QTRY_COMPARE(manager->allTags(), QStringList{QStringLiteral("Quay")});
    QTRY_VERIFY(bubble.completionBlock()->isVisible());
    QCOMPARE(bubble.filteredSuggestions(), manager->tags().completions(QStringLiteral("Portr"), 5));
    QVERIFY(bubble.filteredSuggestions().contains(QStringLiteral("Portrait")));
    QTRY_VERIFY(tagVector.isFinished());
}

QTEST_MAIN(tst_StoreRecovery)
#include "tst_storerecovery.moc"
