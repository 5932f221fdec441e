/*
 * Drives one video pane through three states, derived in state() from m_showPlayer and the two
 * readiness flags: preview, loading and playing. Every change of those flags goes through apply(),
 * which creates the VideoPlayerContainer when playback is asked for and frees it when it is not.
 * apply() also decides which of the container, play button, failure label, toolbar action and
 * spinner are shown. The container reads and writes the playing and readiness flags through
 * Binding lambdas over this view's members, so releasePlayer() in the destructor silences it
 * first. The preview still is requested once, on first show, and painted until the pane reaches
 * the playing state.
 */
#include "viewer/VideoPlayerControlView.h"

#include "library/OrvManage.h"
#include "platform/Console.h"
#include "platform/FutureWatch.h"
#include "platform/Icons.h"
#include "viewer/BusyIndicator.h"
#include "viewer/PhotoGeometry.h"
#include "viewer/VideoPlayback.h"
#include "viewer/VideoPlayerContainer.h"

#include <QAction>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

namespace {

// The play symbol in white on a half-transparent black disc.
QIcon playDiscIcon(int size, qreal devicePixelRatio)
{
    // The pixmap is sized in device pixels and then tagged with the ratio, so painting below is in
    // logical units: at size 60 and ratio 2 the pixmap is 120x120 and the 60x60 disc fills it.
    QPixmap disc(qRound(size * devicePixelRatio), qRound(size * devicePixelRatio));
    disc.setDevicePixelRatio(devicePixelRatio);
    disc.fill(Qt::transparent);
    QPainter painter(&disc);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 128));
    painter.drawEllipse(QRectF(0, 0, size, size));
    // The symbol is drawn at the same origin and logical size as the disc, so the two share a
    // centre.
    painter.drawPixmap(QPointF(0, 0), Icons::symbol(QStringLiteral("play.circle.fill"), size,
                                                    Qt::white, devicePixelRatio));
    painter.end();
    return QIcon(disc);
}

} // namespace

VideoPlayerControlView::VideoPlayerControlView(const QUrl& url, OrvManage& orvManager,
                                               QWidget* parent)
    : QWidget(parent), m_url(url), m_orvManager(orvManager)
{
    // paintEvent fills the whole rect before anything else, so Qt need not clear the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_playButton = new QPushButton(this);
    m_playButton->setFlat(true);
    m_playButton->setFocusPolicy(Qt::TabFocus);
    m_playButton->setCursor(Qt::PointingHandCursor);
    m_playButton->setIcon(playDiscIcon(playSymbolSize, devicePixelRatioF()));
    m_playButton->setIconSize(QSize(playSymbolSize, playSymbolSize));
    m_playButton->setFixedSize(playSymbolSize, playSymbolSize);
    // A radius of half the button's size makes the focus ring a circle around the disc; the border
    // stays transparent until the button has keyboard focus.
    m_playButton->setStyleSheet(
        QStringLiteral(
            "QPushButton { border: 2px solid transparent; border-radius: %1px; padding: 0; } "
            "QPushButton:focus { border-color: palette(highlight); }")
            .arg(playSymbolSize / 2));
    m_playButton->setToolTip(tr("Play"));
    m_playButton->setAccessibleName(tr("Play"));
    connect(m_playButton, &QPushButton::clicked, this, &VideoPlayerControlView::startPlayback);

    // Created hidden; apply() shows it only while the player is wanted and this playback has
    // failed.
    m_failureLabel = new QLabel(tr("This video cannot be played."), this);
    m_failureLabel->setTextFormat(Qt::PlainText);
    m_failureLabel->setAlignment(Qt::AlignCenter);
    m_failureLabel->setWordWrap(true);
    m_failureLabel->setStyleSheet(
        QStringLiteral("QLabel { background: rgba(0, 0, 0, 160); color: white; border-radius: 8px; "
                       "padding: 10px 14px; }"));
    m_failureLabel->hide();

    m_backToThumbnailAction =
        new QAction(Icons::icon(QStringLiteral("xmark")), tr("Back to Thumbnail"), this);
    connect(m_backToThumbnailAction, &QAction::triggered, this,
            &VideoPlayerControlView::backToThumbnail);

    // Each 50 ms tick repaints the view so the spinner drawn in paintEvent moves; apply() runs the
    // timer only while no still is there and the pane is not playing.
    m_spinnerTimer.setInterval(50);
    connect(&m_spinnerTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // With m_showPlayer still false this shows the play button and hides the failure label and the
    // toolbar action.
    apply();
}

VideoPlayerControlView::~VideoPlayerControlView()
{
    // The container is a child and would go with this widget anyway; releasing it here deletes the
    // player's widget at once and clears m_container before this view's members go.
    releasePlayer();
}

VideoPlayerControlView::State VideoPlayerControlView::state() const
{
    if (!m_showPlayer)
        return State::preview;
    // After startPlayback the pane stays loading until the player reports its first frame through
    // setPlayerReady and the size probe reports through setSizeReady; either one alone keeps it
    // loading.
    return m_isPlayerReady && m_isSizeReady ? State::playing : State::loading;
}

void VideoPlayerControlView::startPlayback()
{
    // Both readiness flags are reset so a new container must report again; m_isPlaying is set
    // before apply() so the playing binding already reads true when the player is built.
    m_playbackFailed = false;
    m_showPlayer = true;
    m_isPlayerReady = false;
    m_isSizeReady = false;
    m_isPlaying = true;
    apply();
}

void VideoPlayerControlView::togglePlayback()
{
    if (!m_showPlayer) {
        startPlayback();
        return;
    }
    // Once the player is wanted a toggle only flips playing; the layout does not change, so
    // apply() is not needed.
    setPlaying(!m_isPlaying);
}

void VideoPlayerControlView::backToThumbnail()
{
    // Clearing m_showPlayer makes apply() release the container; the failure flag is cleared so
    // the next playback tries again.
    m_playbackFailed = false;
    m_showPlayer = false;
    m_isPlaying = false;
    m_isPlayerReady = false;
    m_isSizeReady = false;
    apply();
}

void VideoPlayerControlView::releasePlayer()
{
    // Called from apply() and from the destructor; a null container makes a second call do
    // nothing.
    if (!m_container)
        return;
    // Destroying the player view silences it before the container goes on the next turn of
    // the event loop (this may run inside one of its own handlers).
    VideoPlayerContainer* container = m_container;
    // Cleared first so apply() treats the player as gone although the container widget lives until
    // the event loop deletes it.
    m_container = nullptr;
    container->hide();
    // The container holds this widget in a QPointer, so afterwards its playerView() returns none.
    delete container->playerWidget();
    container->deleteLater();
}

void VideoPlayerControlView::setPlaying(bool playing)
{
    // Equal values return early, so a write through the binding that matches the current value
    // causes no sync.
    if (m_isPlaying == playing)
        return;
    m_isPlaying = playing;
    // Without a container the value is only kept, for the next player to read through its binding.
    if (m_container && m_container->playerView())
        m_container->playerView()->syncPlayback();
}

void VideoPlayerControlView::setPlayerReady(bool ready)
{
    if (m_isPlayerReady == ready)
        return;
    m_isPlayerReady = ready;
    // A readiness change can move the state between loading and playing, so visibility is
    // reapplied.
    apply();
}

void VideoPlayerControlView::setSizeReady(bool ready)
{
    if (m_isSizeReady == ready)
        return;
    m_isSizeReady = ready;
    apply();
}

void VideoPlayerControlView::apply()
{
    // A container is made only on the step into showing the player; later calls reuse it.
    if (m_showPlayer && !m_container) {
        // Each binding pairs a getter over this view's member with a setter through this view's
        // own setter, so changes made by the player reach syncPlayback() or apply().
        m_container = new VideoPlayerContainer(
            m_url, {[this] { return m_isPlaying; }, [this](const bool& v) { setPlaying(v); }},
            {[this] { return m_isPlayerReady; }, [this](const bool& v) { setPlayerReady(v); }},
            {[this] { return m_isSizeReady; }, [this](const bool& v) { setSizeReady(v); }}, this);
        m_container->setGeometry(rect());
        // A missing video track and a playback failure both end in the same failure label.
        connect(m_container, &VideoPlayerContainer::videoUnavailable, this,
                &VideoPlayerControlView::reportUnplayable);
        connect(m_container, &VideoPlayerContainer::playbackFailed, this,
                &VideoPlayerControlView::reportUnplayable);
    } else if (!m_showPlayer) {
        releasePlayer();
    }
    // The player is kept out of sight until it has a frame and its shape; it lies in a
    // native window, which no sibling could cover.
    if (m_container)
        m_container->setVisible(state() == State::playing);
    m_playButton->setVisible(!m_showPlayer);
    m_failureLabel->setVisible(m_showPlayer && m_playbackFailed);
    // isVisibleTo(this) holds even while this view itself is hidden, so the label is placed before
    // it first shows.
    if (m_failureLabel->isVisibleTo(this))
        placeFailureLabel();
    m_backToThumbnailAction->setVisible(m_showPlayer);
    // The keyboard stays in the viewer when the play button it was on goes away.
    if (m_showPlayer && m_playButton->hasFocus()) {
        // Without a parent the view keeps the focus itself.
        QWidget* keeper = parentWidget() ? parentWidget() : this;
        keeper->setFocus(Qt::OtherFocusReason);
    }
    // A hidden view stops its timer so it does not repaint for nothing; showEvent calls apply() to
    // start it again.
    const bool waitingForPreview = state() != State::playing && !m_thumbnailImage;
    if (waitingForPreview && isVisible())
        m_spinnerTimer.start();
    else
        m_spinnerTimer.stop();
    update();
}

void VideoPlayerControlView::reportUnplayable(const QString& reason)
{
    // Said once per playback: the preview and "Back to Thumbnail" stay usable.
    if (m_playbackFailed || !m_showPlayer)
        return;
    // Set before apply(), so later reports from the same container are dropped until startPlayback
    // or backToThumbnail clears it.
    m_playbackFailed = true;
    orv::logLine(QStringLiteral("Error playing video: ") + reason);
    apply();
}

void VideoPlayerControlView::placeFailureLabel()
{
    // The label takes at most its natural width and leaves 20 pixels on either side: in a
    // 300-pixel view a label wanting 400 gets 260, and its wrapped height for that width.
    const int width = qMin(qMax(0, this->width() - 40), m_failureLabel->sizeHint().width());
    const int height = m_failureLabel->heightForWidth(width);
    m_failureLabel->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width,
                                qMax(height, m_failureLabel->minimumSizeHint().height()));
}

void VideoPlayerControlView::loadPreview()
{
    // Set before the request, so a second show while the decode is pending asks no more.
    m_previewAsked = true;
    // The manager owns the decode; its answer reaches this view only while the view exists.
    orv::continueOn(m_orvManager.getPreviewImage(m_url), this,
                    [this](const std::optional<QImage>& preview) {
                        // No preview leaves the spinner running; this view does not ask again.
                        if (!preview)
                            return;
                        m_thumbnailImage = preview;
                        apply();
                    });
}

void VideoPlayerControlView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_previewAsked)
        loadPreview();
    apply();
}

void VideoPlayerControlView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_container)
        m_container->setGeometry(rect());
    m_playButton->move((width() - m_playButton->width()) / 2,
                       (height() - m_playButton->height()) / 2);
    placeFailureLabel();
}

void VideoPlayerControlView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The window colour is filled first on every paint, as the opaque-paint attribute requires;
    // while playing the container covers the view, so nothing more is drawn.
    painter.fillRect(rect(), palette().color(QPalette::Window));
    if (state() == State::playing)
        return;
    if (m_thumbnailImage) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(PhotoGeometry::fittedRect(m_thumbnailImage->size(), QRectF(rect())),
                          *m_thumbnailImage);
        return;
    }
    // With no still yet, a translucent grey wash and the spinner are drawn; the spinner timer
    // repaints this.
    painter.fillRect(rect(), QColor(128, 128, 128, 77));
    BusyIndicator::paintSpinner(painter, QRectF(rect()).center(), 10,
                                palette().color(QPalette::PlaceholderText));
}

void VideoPlayerControlView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Other buttons are ignored so the event goes on to the parent.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    togglePlayback();
}
