#pragma once

#include "library/ImageMetadata.h"
#include "library/VideoMetadata.h"
#include "platform/OwnedWork.h"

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
// It keeps no copy of tags or ratings: every redraw reads them from the store, and every
// change goes through the library manager, whose announcements redraw it. A video's
// details are read off the GUI thread; only the newest selection's answer is shown, and
// the previous video's rows stay until it arrives. GUI thread only.
class InspectorView : public QWidget {
    Q_OBJECT

public:
    static constexpr int minimumFormWidth = 250;
    static constexpr int idealFormWidth = 300;

    InspectorView(OrvManage& orvManager, ChineseClipService& clipService,
                  QWidget* parent = nullptr);
    ~InspectorView() override;

    // The window's selection and the single selected photo's camera data.
    const QSet<QUrl>& selection() const { return m_selection; }
    void setSelection(const QSet<QUrl>& selection);
    const std::optional<ImageMetadata>& imageMetadata() const { return m_imageMetadata; }
    void setImageMetadata(const std::optional<ImageMetadata>& metadata);
    // Whether the single selected photo's camera data could not be read (the file cannot be
    // read): the Info section says so instead of waiting.
    bool isImageMetadataUnreadable() const { return m_imageMetadataUnreadable; }
    void setImageMetadataUnreadable(bool unreadable);
    // All at once, drawn once.
    void setSelectionAndMetadata(const QSet<QUrl>& selection,
                                 const std::optional<ImageMetadata>& metadata,
                                 bool metadataUnreadable = false);

    const std::optional<VideoMetadata>& videoMetadata() const { return m_videoMetadata; }
    // Whether the single selected file is shown as a video (by its extension, any case).
    bool isVideo(const QUrl& url) const;

    // Reads the store and updates every piece for the current state.
    void redraw();
    // Store reads made by redraws so far (tags and ratings).
    int storeReadCount() const { return m_storeReads; }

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
    // The widget that holds the bubbles: laid out by a FlowLayout with tags, by a plain row
    // without.
    QWidget* tagsContainer() const { return m_tagsContainer; }
    FlowLayout* tagsFlowLayout() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void scheduleRedraw();
    // Takes a new selection; true when it differs.
    bool takeSelection(const QSet<QUrl>& selection);
    void startVideoMetadataLoad();
    void showImageInfo(const QUrl& url);
    void showVideoInfo();
    void showTags(const QUrl& url);
    void useTagsLayout(bool flow);
    TagBubble* makeTagBubble(const QString& tag);

    OrvManage& m_orvManager;
    ChineseClipService& m_clipService;
    QSet<QUrl> m_selection;
    std::optional<ImageMetadata> m_imageMetadata;
    bool m_imageMetadataUnreadable = false;
    std::optional<VideoMetadata> m_videoMetadata;
    quint64 m_videoGeneration = 0;
    bool m_redrawPending = false;
    int m_storeReads = 0;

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
    // The video metadata reads; last, so they end before the rest goes.
    orv::OwnedWork m_work;
};
