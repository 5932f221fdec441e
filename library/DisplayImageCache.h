#pragma once

#include "platform/OwnedWork.h"

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QUrl>
#include <memory>
#include <optional>

// The viewer's memory cache of full-resolution upright images: loads on demand, preloads
// the neighbours of the item shown and trims everything else away.
//
// Threading: called on the GUI thread, where the cache itself lives. Decoding runs on the
// pools and reports back to the GUI thread; the load modes (original or fallback
// thumbnail) live on the "memory.cache" queue. Owned by the library manager; the cache
// owns its decodes, so none outlives it and no result reaches it once it is gone.
class DisplayImageCache : public QObject {
    Q_OBJECT

public:
    explicit DisplayImageCache(QObject* parent = nullptr);
    ~DisplayImageCache() override;

    // A full-resolution upright image; nothing is cached by this call.
    QFuture<std::optional<QImage>> loadFullResolutionImage(const QUrl& fileUrl);
    // From the memory cache or loaded and cached.
    QFuture<std::optional<QImage>> imageForDisplay(const QUrl& fileUrl);
    // True when imageForDisplay() would answer from memory.
    bool holds(const QUrl& fileUrl) const { return m_images.contains(fileUrl); }
    // The upright picture decoded at reduced size, just large enough for `fitInto`
    // device pixels at fit, to show while the full-resolution load runs; none when the
    // file offers no cheaper decode (see ImageIO::decodeForScreen). Not cached, no log.
    QFuture<std::optional<QImage>> screenImage(const QUrl& fileUrl, QSize fitInto);
    // The viewer now shows `fileUrl` of `listing`: trims the cache and preloads its
    // neighbours. Ignored when the file is not in the listing.
    void setCurrentImage(const QUrl& fileUrl, const QList<QUrl>& listing);
    // Keeps only the item at `keepingAround` of `listing` and its two neighbours.
    void trim(int keepingAround, const QList<QUrl>& listing);
    void clearAll();
    void evict(const QList<QUrl>& urls);

    std::optional<int> currentImageIndex() const { return m_currentImageIndex; }
    QList<QUrl> cachedURLs() const { return m_images.keys(); }

private:
    struct State;
    using SharedState = std::shared_ptr<State>;

    static std::optional<QImage> loadFullResolution(const SharedState& state, const QUrl& url);
    void preloadImage(const QUrl& url, const QString& prefix);

    int m_preloadDistance = 1;
    QHash<QUrl, QImage> m_images;
    std::optional<int> m_currentImageIndex;
    SharedState m_state; // owns the "memory.cache" queue
    // Every decode, also those handed out; last: they end before anything they report to goes.
    orv::OwnedWork m_work;
};
