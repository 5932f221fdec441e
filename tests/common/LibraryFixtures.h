#pragma once

#include "AwaitResult.h"
#include "library/DisplayImageCache.h"
#include "library/EmbeddingRequester.h"
#include "library/FolderLibrary.h"
#include "library/FolderPipeline.h"
#include "library/MediaEdits.h"
#include "library/MediaListing.h"
#include "library/OrvManage.h"
#include "library/TagsAndRatings.h"
#include "library/ThumbnailCache.h"
#include "store/EmbeddingStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFuture>
#include <QFutureWatcher>
#include <QImage>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>

// Points the user folders at a fresh temporary home for this run, so that the settings,
// database and cache of an earlier run (or of the real user) are never seen or touched.
// Call before the first use of QSettings or the store.
inline void ensurePrivateHome()
{
    static QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
}

// Forgets the stored library and favourites.
inline void clearStoredFolders()
{
    QSettings settings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta"));
    settings.remove(QStringLiteral("libraryFolders"));
    settings.remove(QStringLiteral("favoriteFolders"));
    settings.sync();
}

// The paths named by the stored bookmarks under `key`.
inline QStringList storedBookmarkPaths(const char* key)
{
    QSettings settings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta"));
    QStringList paths;
    for (const QVariant& item : settings.value(QLatin1String(key)).toList())
        paths << QString::fromUtf8(
            item.toByteArray().mid(QByteArrayLiteral("orvanta-bookmark:1\n").size()));
    return paths;
}

inline bool hasStoredKey(const char* key)
{
    QSettings settings(QStringLiteral("Orvanta"), QStringLiteral("Orvanta"));
    return settings.contains(QLatin1String(key));
}

// A manager without the start-up restore; calls for vectors give up at once. It uses the
// shared store unless given one.
inline std::unique_ptr<OrvManage> bareManager(EmbeddingStore* store = nullptr)
{
    OrvManage::Options options;
    options.startUp = OrvManage::StartUp::None;
    options.store = store;
    auto manager = std::make_unique<OrvManage>(options);
    manager->embeddings().setTimeout(0.01);
    return manager;
}

// Makes the manager list exactly `tags` the way the library does: the store is given each tag
// it lacks, on a file that is not on disk (so that no listing shows it), loses those not
// asked for, and the tag list is read again.
inline void storeTagsAndRefresh(OrvManage& manager, const QStringList& tags)
{
    EmbeddingStore& store = manager.store();
    const QStringList stored = store.listAllTags();
    for (const QString& tag : stored)
        if (!tags.contains(tag))
            store.deleteTagGlobally(tag);
    const QString holder = QDir::tempPath() + QStringLiteral("/orv-tag-holder-not-on-disk.jpg");
    for (const QString& tag : tags)
        if (!stored.contains(tag))
            store.addTag(holder, tag);
    manager.refreshAllTags();
    QTRY_VERIFY(QSet<QString>(manager.allTags().begin(), manager.allTags().end()) ==
                QSet<QString>(tags.begin(), tags.end()));
}

// What the store holds for one file: a vector row, its tags and its rating.
struct StoredFile {
    bool hasVector = false;
    QStringList tags;
    std::optional<int> rating;
    bool operator==(const StoredFile&) const = default;
};

inline void seedStoredFile(const QString& path, const QStringList& tags, std::optional<int> rating)
{
    EmbeddingStore& store = EmbeddingStore::shared();
    store.upsert(path, std::nullopt, {1.0f, 0.0f}, 2, 1.0);
    for (const QString& tag : tags)
        store.addTag(path, tag);
    if (rating)
        store.setRating(path, rating);
}

inline StoredFile storedFile(const QString& path)
{
    EmbeddingStore& store = EmbeddingStore::shared();
    return {!store.fetch({path}).isEmpty(), store.getTags(path), store.getRating(path)};
}

// Writes a small valid thumbnail for the file, newer than the file, as processing
// would; returns its path.
inline QString seedThumbnail(const QString& mediaPath)
{
    const QString thumbnail = ThumbnailCache::thumbnailPathFor(mediaPath, true);
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.save(thumbnail, "JPEG");
    return thumbnail;
}

// Counts the listing's reloads: every reload raises isLoading.
class ReloadCounter {
public:
    explicit ReloadCounter(OrvManage& manager) : m_manager(manager)
    {
        m_connection = QObject::connect(&manager, &OrvManage::isLoadingChanged, [this] {
            if (m_manager.isLoading())
                ++m_count;
        });
    }
    ~ReloadCounter() { QObject::disconnect(m_connection); }
    int count() const { return m_count; }
    void reset() { m_count = 0; }

private:
    OrvManage& m_manager;
    QMetaObject::Connection m_connection;
    int m_count = 0;
};

// Lets queued GUI-thread work and short background jobs finish.
inline void settle(int milliseconds = 200)
{
    QTest::qWait(milliseconds);
}

// Runs the event loop until `future` (a write or a rename the library queued) has ended, with
// its follow-ups on the GUI thread; its answer, or none when it was cancelled or took longer
// than `timeoutMs`.
template <typename T> std::optional<T> answerOf(const QFuture<T>& future, int timeoutMs = 30000)
{
    return awaitResult(future, timeoutMs);
}

// Whether a tag or rating write the manager queued was stored, once it and its follow-ups ran.
inline bool wasStored(const QFuture<ChangeOutcome>& write)
{
    const std::optional<ChangeOutcome> outcome = answerOf(write);
    return outcome && outcome->saved;
}
