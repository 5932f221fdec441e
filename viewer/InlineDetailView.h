#pragma once

#include "platform/OwnedWork.h"
#include "viewer/Binding.h"
#include "viewer/ViewerZoom.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <optional>

class BusyIndicator;
class MetadataReader;
class MouseScrollView;
class OrvManage;
class QAction;
class QKeyEvent;
class QLabel;
class QStackedLayout;
class QWheelEvent;
class VideoPlayerControlView;
class ZoomableImageView;

// One media item of the listing in place of the grid: a photo to zoom and pan, or a video
// in its player. The number keys 1-5 rate the item, the arrow keys and the scroll wheel page
// through the list, Space plays and pauses a video, and "Back to Grid" (or Escape) closes the
// viewer. The Menu key and Shift+F10 open the context menu over the item.
//
// The main window owns the selection and the flag that shows the viewer; it hands them over
// as bindings and calls selectedImageURLChanged() after the selection changed, and
// setImageURLs() when its listing has settled on a new state. A new viewer is made each time
// the main window switches to it, so all its own state starts afresh. GUI thread only.
//
// A change of the listing alone (a reload, a re-sort, a deletion elsewhere, a tag or rating
// that no longer matches the filter) leaves the item shown as it is; while that item is not
// in the list, the keys and the wheel do not page.
class InlineDetailView : public QWidget {
    Q_OBJECT

public:
    // `broken`: a photo whose picture could not be read, shown as the grid shows it.
    enum class Content { waiting, video, photo, broken };

    // Paging by the scroll wheel.
    static constexpr double preciseThreshold = 15;
    static constexpr double wheelThreshold = 3;
    static constexpr double minimumSwitchInterval = 0.15;

    InlineDetailView(OrvManage& orvManager, const QList<QUrl>& imageURLs,
                     Binding<std::optional<QUrl>> selectedImageURL,
                     Binding<bool> isDetailViewActive, QWidget* parent = nullptr);
    ~InlineDetailView() override;

    // ---- From the main window ----
    // The listing as it is now, not one a reload has emptied for the while it runs.
    void setImageURLs(const QList<QUrl>& imageURLs);
    void selectedImageURLChanged();

    // ---- State ----
    const QList<QUrl>& imageURLs() const { return m_imageURLs; }
    std::optional<QUrl> selectedImageURL() const { return m_selectedImageURL(); }
    // The full picture of the selected photo; none while it is loading, even though the
    // previous photo may still be on screen until then.
    std::optional<QImage> originalImage() const;
    const ViewerZoom& zoom() const;
    double scrollAccumulatedY() const { return m_scrollAccumulatedY; }
    double lastSwitchTimestamp() const { return m_lastSwitchTimestamp; }
    Content content() const;

    // ---- Operations the viewer's menus use ----
    void resetZoom();
    // Loads the selected photo again; `done` runs when the load has ended.
    void loadCurrentImage(std::function<void()> done = {});

    // ---- Paging ----
    void handleScroll(QWheelEvent* event);
    void switchImage(double accumulated, double threshold);
    bool handleRatingKey(QKeyEvent* event);
    bool handleArrowKey(QKeyEvent* event);

    // The toolbar items the window shows while the viewer is open, in order; they change
    // when a video's player comes and goes (toolbarActionsChanged).
    QList<QAction*> toolbarActions() const;
    QAction* backToGridAction() const { return m_backToGridAction; }

    ZoomableImageView* photoView() const { return m_photoView; }
    // Under a photo that cannot be read: why, once a read has found out.
    QLabel* brokenReasonLabel() const { return m_brokenReason; }
    VideoPlayerControlView* videoPane() const { return m_videoPane; }

    // Tests give their own clock, in seconds of monotonic uptime.
    void setUptimeForTesting(std::function<double()> uptime) { m_uptime = std::move(uptime); }

signals:
    // A secondary click anywhere on the viewer, at this global position.
    void contextMenuRequested(const QPoint& globalPosition);
    void toolbarActionsChanged();
    // The viewer took the keyboard focus by itself (a click); the window's focus target
    // follows.
    void focusGained();
    void originalImageChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void runSelectionTask();
    void handleImageTransformed(const QUrl& url);
    void setOriginalImage(const std::optional<QUrl>& url, const std::optional<QImage>& image);
    void showScreenImage(orv::LatestAnswer::Ticket load, const QImage& image);
    void moveTo(const QUrl& url);
    void handleImagesDeleted(const QStringList& paths);
    void showMediaContent();
    void releaseVideoPane();
    bool isPhoto(const QUrl& url) const;
    bool isVideo(const QUrl& url) const;
    double uptime() const;

    OrvManage& m_orvManager;
    Binding<bool> m_isDetailViewActive;
    QList<QUrl> m_imageURLs;
    Binding<std::optional<QUrl>> m_selectedImageURL;
    // The picture loaded last, shown until the next one comes, and the item it belongs to.
    std::optional<QImage> m_originalImage;
    std::optional<QUrl> m_originalImageURL;
    // The load whose reduced first look the photo view shows until its full picture comes.
    std::optional<orv::LatestAnswer::Ticket> m_screenImageLoad;
    // The selected photo's load ended without a picture.
    bool m_loadFailed = false;
    double m_scrollAccumulatedY = 0;
    double m_lastSwitchTimestamp = 0;

    // Only the newest selection task and the newest load take effect; a load's full picture
    // (or failure), once taken, makes its reduced first look too late.
    orv::LatestAnswer m_selectionTasks;
    orv::LatestAnswer m_loads;
    bool m_started = false;
    // Set between momentum events and the end that follows them.
    bool m_inMomentum = false;
    std::function<double()> m_uptime;

    QStackedLayout* m_stack = nullptr;
    QWidget* m_waitingPage = nullptr;
    QWidget* m_brokenPage = nullptr;
    QLabel* m_brokenName = nullptr;
    QLabel* m_brokenReason = nullptr;
    // Finds out why the selected photo cannot be read, for the item it was asked for.
    MetadataReader* m_reasonReader = nullptr;
    std::optional<QUrl> m_brokenReasonURL;
    ZoomableImageView* m_photoView = nullptr;
    VideoPlayerControlView* m_videoPane = nullptr;
    MouseScrollView* m_scrollView = nullptr;
    QAction* m_backToGridAction = nullptr;
};
