/*
 * Holds one grid's URLs with a table from each URL to its first row, and serves each tile's URL,
 * picture, selection, video and broken state through custom roles. requestThumbnail asks the
 * loader only for URLs neither cached nor marked missing. The loader's loaded signal lands in
 * storeThumbnail, which fills the KiB-costed cache or the missing set and announces the row. For a
 * missing local photo a background read finds why it cannot be read, which data returns as the
 * tile's tooltip.
 */
#include "app/grid/MediaGridModel.h"

#include "library/LibraryPaths.h"
#include "platform/FutureWatch.h"
#include "viewer/InspectorView.h"

namespace {
// About 1,600 listing tiles at 200 x 200 pixels.
constexpr int kThumbnailBudgetKiB = 256 * 1024;
} // namespace

MediaGridModel::MediaGridModel(GridThumbnailLoader* loader, MissingThumbnail missing,
                               QObject* parent)
    : QAbstractListModel(parent), m_loader(loader), m_missingBehaviour(missing),
      m_thumbnails(kThumbnailBudgetKiB)
{
    // Every loader result goes through storeThumbnail, including results for URLs no longer in the
    // list.
    connect(m_loader, &GridThumbnailLoader::loaded, this, &MediaGridModel::storeThumbnail);
}

void MediaGridModel::setUrls(const QList<QUrl>& urls)
{
    beginResetModel();
    // Thumbnails and missing marks are keyed by URL and kept, so a URL that is still listed shows
    // its picture at once after the reset.
    m_urls = urls;
    m_rows.clear();
    m_rows.reserve(urls.size());
    // Walking backwards leaves the first row of a repeated URL in the table.
    for (int row = urls.size() - 1; row >= 0; --row)
        m_rows.insert(urls[row], row);
    endResetModel();
}

void MediaGridModel::setSelectionTest(std::function<bool(const QUrl&)> test)
{
    m_isSelected = std::move(test);
    selectionDidChange();
}

void MediaGridModel::selectionDidChange()
{
    // An empty list has no row 0, so nothing is emitted; otherwise every row is announced with
    // only the selection role.
    if (!m_urls.isEmpty())
        emit dataChanged(index(0), index(m_urls.size() - 1), {IsSelectedRole});
}

void MediaGridModel::rebuildTiles()
{
    beginResetModel();
    // Running loads are not stopped: their results still arrive through storeThumbnail after the
    // reset.
    m_thumbnails.clear();
    m_missing.clear();
    m_missingWhy.clear();
    m_loader->dropQueued();
    endResetModel();
}

void MediaGridModel::reloadThumbnail(const QUrl& url)
{
    m_loader->reload(url);
}

void MediaGridModel::forgetThumbnail(const QUrl& url)
{
    m_thumbnails.remove(url);
    m_missing.remove(url);
    m_missingWhy.remove(url);
}

void MediaGridModel::requestThumbnail(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= m_urls.size())
        return;
    const QUrl& url = m_urls[index.row()];
    // A URL marked missing is not asked for again until rebuildTiles, forgetThumbnail or a
    // successful reload clears the mark.
    if (m_thumbnails.contains(url) || m_missing.contains(url))
        return;
    m_loader->request(url);
}

bool MediaGridModel::isVideo(const QUrl& url, const QSet<QString>& videoExtensions)
{
    // A URL without an extension is never a video, even if the set holds an empty string.
    const QString extension = pathExtension(urlPath(url));
    return !extension.isEmpty() && videoExtensions.contains(extension);
}

int MediaGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_urls.size());
}

QVariant MediaGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_urls.size())
        return {};
    const QUrl& url = m_urls[index.row()];
    switch (role) {
    case UrlRole:
        return url;
    case Qt::DisplayRole:
        return url.fileName();
    case ThumbnailRole:
        // QCache::object also marks the entry as recently used, so the tiles drawn most recently
        // are the last to be evicted.
        if (const QImage* image = m_thumbnails.object(url))
            return *image;
        return QImage();
    case IsSelectedRole:
        return m_isSelected && m_isSelected(url);
    case IsVideoRole:
        return isVideo(url, m_videoExtensions);
    case IsBrokenRole:
        // With keepTile a failed reload leaves the old picture cached, so a tile still showing a
        // picture is not called broken.
        return m_missing.contains(url) && !m_thumbnails.contains(url);
    case Qt::ToolTipRole:
        if (m_missing.contains(url) && !m_thumbnails.contains(url) && m_missingWhy.contains(url))
            return InspectorView::unreadableText(m_missingWhy.value(url));
        return {};
    default:
        return {};
    }
}

void MediaGridModel::storeThumbnail(const QUrl& url, const QImage& image)
{
    if (image.isNull()) {
        m_missing.insert(url);
        // A video's own tile tells nothing more; a photo's says why it cannot be read.
        if (url.isLocalFile() && !isVideo(url, m_videoExtensions)) {
            const QString path = url.toLocalFile();
            orv::continueOn(m_work.run(orv::Qos::Utility,
                                       [path](orv::OwnedWork::Stopping) {
                                           return MetadataReader::whyUnreadable(path);
                                       }),
                            this, [this, url](MetadataReader::Unreadable why) {
                                // The read ends later: if a good thumbnail arrived meanwhile, or
                                // the mark was cleared, the reason is dropped.
                                if (!m_missing.contains(url))
                                    return;
                                m_missingWhy.insert(url, why);
                                announceRow(url, {Qt::ToolTipRole});
                            });
        }
        // keepTile leaves the cached picture in place, so the search tile goes on showing it.
        if (m_missingBehaviour == MissingThumbnail::clearTile)
            m_thumbnails.remove(url);
    } else {
        m_missing.remove(url);
        m_missingWhy.remove(url);
        // The cost is the image size in KiB, at least 1: a 200 x 200 ARGB32 image costs 156, so
        // the 262,144 KiB budget holds about 1,680 such tiles.
        m_thumbnails.insert(url, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes() / 1024));
    }
    announceRow(url, {ThumbnailRole, IsBrokenRole});
}

void MediaGridModel::announceRow(const QUrl& url, const QList<int>& roles)
{
    // A URL that is not in this grid's list gives -1, and then no signal is emitted.
    const int row = rowOf(url);
    if (row >= 0)
        emit dataChanged(index(row), index(row), roles);
}
