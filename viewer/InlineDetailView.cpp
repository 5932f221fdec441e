#include "viewer/InlineDetailView.h"

#include "library/DisplayImageCache.h"
#include "library/LibraryPaths.h"
#include "library/OrvManage.h"
#include "platform/FutureWatch.h"
#include "platform/Icons.h"
#include "viewer/Alert.h"
#include "viewer/BusyIndicator.h"
#include "viewer/InspectorView.h"
#include "viewer/MetadataReader.h"
#include "viewer/MouseScrollView.h"
#include "viewer/VideoPlayerControlView.h"
#include "viewer/ZoomableImageView.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSet>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

QUrl folderOf(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash);
}

} // namespace

InlineDetailView::InlineDetailView(OrvManage& orvManager, const QList<QUrl>& imageURLs,
                                   Binding<std::optional<QUrl>> selectedImageURL,
                                   Binding<bool> isDetailViewActive, QWidget* parent)
    : QWidget(parent), m_orvManager(orvManager),
      m_isDetailViewActive(std::move(isDetailViewActive)), m_imageURLs(imageURLs),
      m_selectedImageURL(std::move(selectedImageURL))
{
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MacShowFocusRect, false);

    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_waitingPage = new QWidget(this);
    auto* centre = new QGridLayout(m_waitingPage);
    centre->addWidget(new BusyIndicator(32, m_waitingPage), 0, 0, Qt::AlignCenter);
    m_photoView = new ZoomableImageView(this);
    m_brokenPage = new QWidget(this);
    auto* broken = new QVBoxLayout(m_brokenPage);
    broken->addStretch();
    auto* symbol = new QLabel(m_brokenPage);
    symbol->setPixmap(Icons::symbol(QStringLiteral("exclamationmark.triangle"), 48,
                                    palette().color(QPalette::PlaceholderText),
                                    devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    broken->addWidget(symbol);
    m_brokenName = new QLabel(m_brokenPage);
    m_brokenName->setTextFormat(Qt::PlainText);
    m_brokenName->setAlignment(Qt::AlignCenter);
    m_brokenName->setForegroundRole(QPalette::PlaceholderText);
    broken->addWidget(m_brokenName);
    m_brokenReason = new QLabel(m_brokenPage);
    m_brokenReason->setTextFormat(Qt::PlainText);
    m_brokenReason->setAlignment(Qt::AlignCenter);
    m_brokenReason->setWordWrap(true);
    m_brokenReason->setForegroundRole(QPalette::PlaceholderText);
    broken->addWidget(m_brokenReason);
    broken->addStretch();
    m_reasonReader = new MetadataReader(this);
    connect(m_reasonReader, &MetadataReader::whyUnreadableRead, this,
            [this](const QUrl& url, MetadataReader::Unreadable why) {
                if (url == m_brokenReasonURL)
                    m_brokenReason->setText(InspectorView::unreadableText(why));
            });
    m_stack->addWidget(m_waitingPage);
    m_stack->addWidget(m_brokenPage);
    m_stack->addWidget(m_photoView);

    m_scrollView = new MouseScrollView(this, [this](QWheelEvent* event) { handleScroll(event); });

    m_backToGridAction =
        new QAction(Icons::icon(QStringLiteral("arrow.left")), tr("Back to Grid"), this);
    connect(m_backToGridAction, &QAction::triggered, this, [this] {
        if (m_isDetailViewActive.set)
            m_isDetailViewActive.set(false);
    });

    connect(&m_orvManager, &OrvManage::imageTransformed, this,
            &InlineDetailView::handleImageTransformed);
    connect(&m_orvManager, &OrvManage::imagesDeleted, this, &InlineDetailView::handleImagesDeleted);
    showMediaContent();
}

InlineDetailView::~InlineDetailView()
{
    releaseVideoPane();
}

const ViewerZoom& InlineDetailView::zoom() const
{
    return m_photoView->zoom();
}

void InlineDetailView::setImageURLs(const QList<QUrl>& imageURLs)
{
    // The item shown stays, also when it is no longer listed; paging then waits until it is.
    m_imageURLs = imageURLs;
}

void InlineDetailView::handleImagesDeleted(const QStringList& paths)
{
    // Paging skips what is gone at once, before the reload of the listing has settled.
    const QSet<QString> deleted(paths.cbegin(), paths.cend());
    m_imageURLs.removeIf([&](const QUrl& url) { return deleted.contains(urlPath(url)); });
}

void InlineDetailView::selectedImageURLChanged()
{
    if (m_started)
        runSelectionTask();
}

void InlineDetailView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_started) {
        m_started = true;
        runSelectionTask();
    }
}

bool InlineDetailView::isPhoto(const QUrl& url) const
{
    return m_orvManager.supportedImageExtensions.contains(pathExtension(urlPath(url)));
}

bool InlineDetailView::isVideo(const QUrl& url) const
{
    return m_orvManager.supportedVideoExtensions.contains(pathExtension(urlPath(url)));
}

std::optional<QImage> InlineDetailView::originalImage() const
{
    // The picture still on screen after the selection moved on is not the selected photo's:
    // an edit of the selected file must never be made on it.
    if (!m_originalImage || m_originalImageURL != selectedImageURL())
        return std::nullopt;
    return m_originalImage;
}

InlineDetailView::Content InlineDetailView::content() const
{
    const auto url = selectedImageURL();
    if (!url)
        return Content::waiting;
    if (isVideo(*url))
        return Content::video;
    if (m_originalImage || m_screenImageLoad)
        return Content::photo;
    return m_loadFailed ? Content::broken : Content::waiting;
}

// ---- Selection and loading ----

void InlineDetailView::runSelectionTask()
{
    const orv::LatestAnswer::Ticket task = m_selectionTasks.ask();
    m_loadFailed = false;
    resetZoom();
    showMediaContent();
    // The previous item's picture stops being the one handed out.
    emit originalImageChanged();
    loadCurrentImage([this, task] {
        // A newer selection has its own task, which tells the manager itself.
        if (!m_selectionTasks.isLatest(task))
            return;
        if (const auto url = selectedImageURL())
            m_orvManager.setCurrentImage(*url);
    });
}

void InlineDetailView::loadCurrentImage(std::function<void()> done)
{
    const orv::LatestAnswer::Ticket load = m_loads.ask();
    const auto url = selectedImageURL();
    if (!url || !isPhoto(*url)) {
        m_loads.take(load);
        setOriginalImage(url, std::nullopt);
        if (done)
            done();
        return;
    }
    // A photo not in memory yet is first decoded at the size the screen shows it, which
    // costs a fraction of the full decode; the full picture follows for zooming.
    const QSize screen = (QSizeF(size()) * devicePixelRatioF()).toSize();
    whenFinished<std::optional<QImage>>(
        m_orvManager.getScreenImage(*url, screen), this,
        [this, load, url](const QFuture<std::optional<QImage>>& future) {
            if (m_loads.isLatest(load) && selectedImageURL() == url && future.resultCount() > 0 &&
                future.result())
                showScreenImage(load, *future.result());
        });
    whenFinished<std::optional<QImage>>(
        m_orvManager.displayCache().imageForDisplay(*url), this,
        [this, load, url, done](const QFuture<std::optional<QImage>>& future) {
            // Only the newest load for the item selected now may show its picture.
            if (selectedImageURL() == url && m_loads.take(load)) {
                const std::optional<QImage> image =
                    future.resultCount() > 0 ? future.result() : std::nullopt;
                m_loadFailed = !image;
                setOriginalImage(url, image);
            }
            if (done)
                done();
        });
}

void InlineDetailView::showScreenImage(orv::LatestAnswer::Ticket load, const QImage& image)
{
    // Too late once the full picture of this load is shown.
    if (m_loads.lastTaken() == load)
        return;
    m_screenImageLoad = load;
    m_photoView->setImage(image);
    showMediaContent();
}

void InlineDetailView::setOriginalImage(const std::optional<QUrl>& url,
                                        const std::optional<QImage>& image)
{
    const bool replacesScreenImage = m_screenImageLoad == m_loads.lastAsked();
    m_screenImageLoad.reset();
    m_originalImage = image;
    m_originalImageURL = url;
    if (image) {
        if (replacesScreenImage)
            m_photoView->setLargerImage(*image);
        else
            m_photoView->setImage(*image);
    }
    showMediaContent();
    emit originalImageChanged();
}

void InlineDetailView::handleImageTransformed(const QUrl& url)
{
    const auto selected = selectedImageURL();
    if (!selected || url != *selected)
        return;
    // The zoom stays as it is, and the manager already knows the current item.
    loadCurrentImage();
}

void InlineDetailView::resetZoom()
{
    m_photoView->resetZoom();
}

void InlineDetailView::showMediaContent()
{
    const Content shown = content();
    if (shown == Content::video) {
        const QUrl url = *selectedImageURL();
        if (!m_videoPane || m_videoPane->url() != url) {
            // Every video gets a fresh pane in its preview state.
            releaseVideoPane();
            m_videoPane = new VideoPlayerControlView(url, m_orvManager, this);
            m_stack->addWidget(m_videoPane);
            emit toolbarActionsChanged();
        }
        m_stack->setCurrentWidget(m_videoPane);
    } else {
        releaseVideoPane();
        if (shown == Content::broken) {
            const QUrl url = *selectedImageURL();
            m_brokenName->setText(url.fileName());
            if (m_brokenReasonURL != url) {
                m_brokenReasonURL = url;
                m_brokenReason->clear();
                m_reasonReader->readWhyUnreadable(url);
            }
        } else {
            m_brokenReasonURL.reset();
        }
        m_stack->setCurrentWidget(shown == Content::photo    ? static_cast<QWidget*>(m_photoView)
                                  : shown == Content::broken ? m_brokenPage
                                                             : m_waitingPage);
    }
}

void InlineDetailView::releaseVideoPane()
{
    if (!m_videoPane)
        return;
    VideoPlayerControlView* pane = m_videoPane;
    m_videoPane = nullptr;
    pane->releasePlayer();
    if (m_stack)
        m_stack->removeWidget(pane);
    pane->hide();
    // A wheel or key event inside the pane may be what moved the selection.
    pane->deleteLater();
    emit toolbarActionsChanged();
}

QList<QAction*> InlineDetailView::toolbarActions() const
{
    QList<QAction*> actions{m_backToGridAction};
    if (m_videoPane)
        actions.append(m_videoPane->backToThumbnailAction());
    return actions;
}

// ---- Keys ----

void InlineDetailView::keyPressEvent(QKeyEvent* event)
{
    if (handleRatingKey(event) || handleArrowKey(event)) {
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        m_backToGridAction->trigger();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && m_videoPane) {
        m_videoPane->togglePlayback();
        event->accept();
        return;
    }
    // The Menu key arrives as a context-menu event of its own; Shift+F10 does not.
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        emit contextMenuRequested(mapToGlobal(rect().center()));
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool InlineDetailView::handleRatingKey(QKeyEvent* event)
{
    const QString text = event->text();
    if (text.size() != 1 || text.at(0) < QLatin1Char('1') || text.at(0) > QLatin1Char('5'))
        return false;
    const auto url = selectedImageURL();
    if (!url)
        return false;
    alertIfNotSaved(m_orvManager.setRating(text.at(0).digitValue(), *url), this);
    return true;
}

bool InlineDetailView::handleArrowKey(QKeyEvent* event)
{
    const int key = event->key();
    if (key != Qt::Key_Left && key != Qt::Key_Right && key != Qt::Key_Up && key != Qt::Key_Down)
        return false;
    const auto url = selectedImageURL();
    if (!url)
        return true;
    const qsizetype i = m_imageURLs.indexOf(*url);
    if (i < 0)
        return true;
    if (key == Qt::Key_Left) {
        if (i > 0)
            moveTo(m_imageURLs.at(i - 1));
        return true;
    }
    if (key == Qt::Key_Right) {
        if (i < m_imageURLs.size() - 1)
            moveTo(m_imageURLs.at(i + 1));
        return true;
    }
    // Up and down stay inside the folder of the shown item.
    const QUrl folder = folderOf(*url);
    QList<QUrl> folderList;
    for (const QUrl& candidate : m_imageURLs)
        if (folderOf(candidate) == folder)
            folderList.append(candidate);
    const qsizetype j = folderList.indexOf(*url);
    if (j < 0)
        return true;
    if (key == Qt::Key_Up && j >= 1)
        moveTo(folderList.at(j - 1));
    else if (key == Qt::Key_Down && j < folderList.size() - 1)
        moveTo(folderList.at(j + 1));
    return true;
}

void InlineDetailView::moveTo(const QUrl& url)
{
    if (m_selectedImageURL.set)
        m_selectedImageURL.set(url);
}

// ---- Scroll wheel ----

double InlineDetailView::uptime() const
{
    if (m_uptime)
        return m_uptime();
    // Milliseconds of the monotonic clock, which counts from boot on Linux.
    QElapsedTimer clock;
    clock.start();
    return double(clock.msecsSinceReference()) / 1000.0;
}

void InlineDetailView::handleScroll(QWheelEvent* event)
{
    // A touchpad's events carry gesture phases; its last one, at the lift, has no delta
    // but still counts as precise.
    const bool precise = !event->pixelDelta().isNull() || event->phase() != Qt::NoScrollPhase ||
                         (event->pointingDevice() &&
                          event->pointingDevice()->type() == QInputDevice::DeviceType::TouchPad);
    const QPointF delta =
        precise ? QPointF(event->pixelDelta())
                : QPointF(event->angleDelta()) / 120.0 * QApplication::wheelScrollLines();
    if (m_photoView->zoom().totalZoom > 1) {
        // Zoomed: the wheel pans and never pages.
        m_photoView->scrollPan(delta);
        return;
    }
    const double now = uptime();
    const double threshold = precise ? preciseThreshold : wheelThreshold;

    switch (event->phase()) {
    case Qt::ScrollMomentum:
        m_inMomentum = true;
        return;
    case Qt::ScrollEnd:
        if (m_inMomentum) {
            // The end of the momentum that followed a swipe: the swipe already paged when
            // the fingers lifted, and nothing is left collected.
            m_inMomentum = false;
            switchImage(m_scrollAccumulatedY, threshold);
            m_scrollAccumulatedY = 0;
            return;
        }
        switchImage(m_scrollAccumulatedY, threshold);
        m_lastSwitchTimestamp = now;
        m_scrollAccumulatedY = 0;
        return;
    case Qt::ScrollBegin:
        m_inMomentum = false;
        m_scrollAccumulatedY = 0;
        m_scrollAccumulatedY += delta.y();
        return;
    case Qt::ScrollUpdate:
        m_scrollAccumulatedY += delta.y();
        return;
    case Qt::NoScrollPhase:
        m_scrollAccumulatedY += delta.y();
        // A wheel without gesture phases pages while it turns, at most once per interval.
        // A collected distance equal to the threshold counts, here and in switchImage().
        if (std::abs(m_scrollAccumulatedY) >= threshold &&
            now - m_lastSwitchTimestamp > minimumSwitchInterval) {
            switchImage(m_scrollAccumulatedY, threshold);
            m_lastSwitchTimestamp = now;
            m_scrollAccumulatedY = 0;
        }
        return;
    }
}

void InlineDetailView::switchImage(double accumulated, double threshold)
{
    const auto url = selectedImageURL();
    if (!url)
        return;
    const qsizetype i = m_imageURLs.indexOf(*url);
    if (i < 0)
        return;
    if (accumulated >= threshold) {
        if (i >= 1)
            moveTo(m_imageURLs.at(i - 1));
    } else if (accumulated <= -threshold) {
        if (i < m_imageURLs.size() - 1)
            moveTo(m_imageURLs.at(i + 1));
    }
}

// ---- Focus and context menu ----

void InlineDetailView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    emit focusGained();
}

void InlineDetailView::contextMenuEvent(QContextMenuEvent* event)
{
    // From the keyboard the menu opens over the shown item, not where the pointer is.
    emit contextMenuRequested(event->reason() == QContextMenuEvent::Keyboard
                                  ? mapToGlobal(rect().center())
                                  : event->globalPos());
    event->accept();
}
