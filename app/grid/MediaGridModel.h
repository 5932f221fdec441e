#pragma once

#include "app/grid/GridThumbnailLoader.h"
#include "platform/OwnedWork.h"
#include "viewer/MetadataReader.h"

#include <QAbstractListModel>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QUrl>
#include <functional>

// The items of one grid (the library listing or the search hits) as a list model: their
// URLs in the order given, whether each is selected, whether it is a video, and the tile
// thumbnails loaded so far. Thumbnails are kept for the most recently drawn tiles only;
// a tile whose thumbnail was dropped loads it again when it is drawn.
class MediaGridModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        UrlRole = Qt::UserRole + 1,
        ThumbnailRole,  // QImage; null while none is loaded
        IsSelectedRole, // bool
        IsVideoRole,    // bool
        IsBrokenRole,   // bool: no thumbnail could be made and none is shown
    };
    // Qt::ToolTipRole: why a photo whose tile is broken cannot be read, once found out.

    // What a tile does when a reload finds no thumbnail: the listing cell shows its
    // placeholder again, the search tile keeps the picture it has.
    enum class MissingThumbnail { clearTile, keepTile };

    MediaGridModel(GridThumbnailLoader* loader, MissingThumbnail missing,
                   QObject* parent = nullptr);

    void setUrls(const QList<QUrl>& urls);
    const QList<QUrl>& urls() const { return m_urls; }
    // The first row showing the URL, or -1.
    int rowOf(const QUrl& url) const { return m_rows.value(url, -1); }

    // How a tile learns whether it is selected and whether it shows a video.
    void setSelectionTest(std::function<bool(const QUrl&)> test);
    void setVideoExtensions(const QSet<QString>& extensions) { m_videoExtensions = extensions; }
    // Redraws every tile's selection mark.
    void selectionDidChange();

    // Every tile is built anew: all thumbnails load again.
    void rebuildTiles();
    // Loads the URL's thumbnail again; the old one stays shown until the new one arrives.
    void reloadThumbnail(const QUrl& url);

    // Drops the URL's thumbnail, so that its tile loads it again when drawn.
    void forgetThumbnail(const QUrl& url);

    // Asks for the tile's thumbnail unless it is loaded or known to be missing.
    void requestThumbnail(const QModelIndex& index) const;

    static bool isVideo(const QUrl& url, const QSet<QString>& videoExtensions);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    void storeThumbnail(const QUrl& url, const QImage& image);
    void announceRow(const QUrl& url, const QList<int>& roles);

    GridThumbnailLoader* m_loader;
    MissingThumbnail m_missingBehaviour;
    QList<QUrl> m_urls;
    QHash<QUrl, int> m_rows;
    std::function<bool(const QUrl&)> m_isSelected;
    QSet<QString> m_videoExtensions;
    QCache<QUrl, QImage> m_thumbnails; // cost in KiB
    QSet<QUrl> m_missing;
    QHash<QUrl, MetadataReader::Unreadable> m_missingWhy;
    // The reads of why a photo has no thumbnail; last, so they end before the rest goes.
    orv::OwnedWork m_work;
};
