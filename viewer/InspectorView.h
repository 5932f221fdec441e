#pragma once

#include "library/ImageMetadata.h"
#include "library/VideoMetadata.h"
#include "platform/OwnedWork.h"
#include "viewer/MetadataReader.h"

#include <QHash>
#include <QSet>
#include <QUrl>
#include <QWidget>
#include <optional>

class AddTagBubble;
class ChineseClipService;
class FlowLayout;
class InspectorEmptyStateView;
class OrvManage;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class StarRatingRow;
class TagBubble;

// The main window's right-hand column. It follows the window's selection: a placeholder
// card for none, the number of items for several, and for one file an Info section
// (camera data and the star rating for a photo, technical data for a video) above its
// tags with the add-tag bubble.
//
// It keeps no copy of tags or ratings: every redraw reads them from the store, off the GUI
// thread (the store may be busy for long, recovering a damaged database), and shows them
// once read; every change goes through the library manager, whose announcements redraw it.
// Only the newest redraw's answer is shown, and nothing of a previous file stays while the
// next file's is read. The details of the file (a photo's camera data, a video's technical
// data) come from a MetadataReader; the previous video's rows stay until the next one's
// arrive. GUI thread only.
class InspectorView : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumFormWidth = 250;
    static constexpr int idealFormWidth = 300;

    InspectorView(OrvManage& orvManager, ChineseClipService& clipService,
                  QWidget* parent = nullptr);
    ~InspectorView() override;

    // The window's selection. A single photo's camera data is read for it.
    const QSet<QUrl>& selection() const { return m_selection; }
    void setSelection(const QSet<QUrl>& selection);
    // The single selected photo's camera data: read, or handed in, which replaces a read
    // under way. Announced through imageMetadataChanged() when a read brings it.
    const std::optional<ImageMetadata>& imageMetadata() const { return m_imageMetadata; }
    void setImageMetadata(const std::optional<ImageMetadata>& metadata);
    // Whether the single selected photo's camera data could not be read (the file cannot be
    // read): the Info section says so instead of waiting.
    bool isImageMetadataUnreadable() const { return m_imageMetadataUnreadable; }
    void setImageMetadataUnreadable(bool unreadable);
    // All at once, drawn once. Camera data or its absence handed in here is not read.
    void setSelectionAndMetadata(const QSet<QUrl>& selection,
                                 const std::optional<ImageMetadata>& metadata,
                                 bool metadataUnreadable = false);

    const std::optional<VideoMetadata>& videoMetadata() const { return m_videoMetadata; }
    // Whether the single selected file is shown as a video (by its extension, any case).
    bool isVideo(const QUrl& url) const;

    // Updates every piece for the current state and reads the store for the tags and the
    // rating, which are shown once read.
    void redraw();
    // Store reads the redraws have asked for so far (tags and ratings). Requests made while a
    // read runs are served together by the next read.
    int storeReadCount() const { return m_storeReads; }
    // Whether the newest redraw's store read is still under way.
    bool isReadingStore() const { return m_readingStore; }

    // The words for a photo that gives no record or no picture, in the Info section, the
    // viewer and the grid.
    static QString unreadableText(MetadataReader::Unreadable why);

    // The pieces, for the window and tests.
    InspectorEmptyStateView* emptyStateView() const { return m_emptyCard; }
    QLabel* countLabel() const { return m_countLabel; }
    QWidget* infoSection() const { return m_infoSection; }
    QWidget* tagsSection() const { return m_tagsSection; }
    QWidget* infoProgress() const { return m_infoProgress; }
    QLabel* unreadableLabel() const { return m_unreadableLabel; }
    QList<QLabel*> imageInfoLabels() const;
    QList<QLabel*> videoInfoLabels() const { return m_videoLabels; }
    StarRatingRow* ratingRow() const { return m_ratingRow; }
    // The tag bubbles in display order.
    QList<TagBubble*> tagBubbles() const;
    AddTagBubble* addTagBubble() const { return m_addBubble; }
    // The layout of the bubbles when the file has tags; none while they sit in a plain row.
    FlowLayout* tagsFlowLayout() const;

signals:
    // The camera data (or that it cannot be read) came from a read.
    void imageMetadataChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // A store read asked for, and what it found; the rating only when it was asked for.
    struct StoreRead {
        QUrl url;
        bool withRating = false;
    };
    struct StoreAnswer {
        QUrl url;
        QStringList tags;
        QStringList existingTags;
        std::optional<std::optional<int>> rating;
    };

    void scheduleRedraw();
    // Takes a new selection; true when it differs.
    bool takeSelection(const QSet<QUrl>& selection);
    void startVideoMetadataLoad();
    void takePhotoMetadata(const std::optional<ImageMetadata>& metadata,
                           MetadataReader::Unreadable why);
    // The ISO, aperture and shutter line of the Info section.
    static QString exposureLine(const ImageMetadata& metadata);
    void showImageInfo();
    void showVideoInfo();
    void readStore(const QUrl& url, bool withRating);
    void startStoreRead();
    // Nothing of the previous file's tags and rating is shown while `url`'s are read.
    void forgetStoreAnswer(const QUrl& url);
    void showStoreAnswer(const StoreAnswer& answer);
    void showTags(const QUrl& url, const QStringList& tags, const QStringList& existingTags);
    void useTagsLayout(bool flow);
    TagBubble* makeTagBubble(const QString& tag);

    OrvManage& m_orvManager;
    ChineseClipService& m_clipService;
    QSet<QUrl> m_selection;
    std::optional<ImageMetadata> m_imageMetadata;
    bool m_imageMetadataUnreadable = false;
    // Why, when the read found out; with a record, why its picture is refused.
    MetadataReader::Unreadable m_unreadableWhy = MetadataReader::Unreadable::unknown;
    std::optional<VideoMetadata> m_videoMetadata;
    bool m_redrawPending = false;
    int m_storeReads = 0;
    bool m_readingStore = false;
    bool m_storeReadRunning = false;
    std::optional<StoreRead> m_nextStoreRead;
    // The file whose tags (and rating, once read) are shown.
    std::optional<QUrl> m_storeURL;
    bool m_hasRating = false;
    // Any answer newer than the one shown, for the file shown: during a stream of
    // announcements an answer that a later read will replace is still worth showing.
    orv::LatestAnswer m_storeAnswers{orv::LatestAnswer::Policy::NewerThanTaken};

    QScrollArea* m_scroll = nullptr;
    InspectorEmptyStateView* m_emptyCard = nullptr;
    QLabel* m_countLabel = nullptr;
    QWidget* m_infoSection = nullptr;
    QWidget* m_tagsSection = nullptr;
    QWidget* m_infoProgress = nullptr;
    QLabel* m_unreadableLabel = nullptr;
    QWidget* m_imageInfo = nullptr;
    QLabel* m_imageName = nullptr;
    QLabel* m_cameraModel = nullptr;
    QLabel* m_creationDate = nullptr;
    QLabel* m_isoLine = nullptr;
    StarRatingRow* m_ratingRow = nullptr;
    QWidget* m_videoInfo = nullptr;
    QList<QLabel*> m_videoLabels;
    QWidget* m_tagsContainer = nullptr;
    bool m_tagsInFlow = false;
    QHash<QString, TagBubble*> m_bubbles;
    QStringList m_shownTags;
    AddTagBubble* m_addBubble = nullptr;
    MetadataReader m_metadataReader;
    // The store reads; last, so they end before the rest goes.
    orv::OwnedWork m_work;
};
