/*
 * Builds and updates the inspector column: a scroll area holds the empty-state card, a count
 * label, and Info and Tags sections, and the selection size decides which of them show. Selections
 * and camera data come in through setSelection and setSelectionAndMetadata, which pass through
 * takeSelection to restart the MetadataReader. Manager announcements go through scheduleRedraw
 * into redraw. redraw fills the Info rows from the held metadata and passes tags and rating to
 * readStore, which keeps at most one store read running on m_work, with one waiting request behind
 * it. Answers return on the GUI thread, are filtered by the LatestAnswer ticket, and then rebuild
 * the tag bubbles, which are reused by tag text.
 */
#include "viewer/InspectorView.h"

#include "library/LibraryPaths.h"
#include "library/MediaListing.h"
#include "library/OrvManage.h"
#include "library/TagsAndRatings.h"
#include "platform/FutureWatch.h"
#include "viewer/AddTagBubble.h"
#include "viewer/Alert.h"
#include "viewer/BusyIndicator.h"
#include "viewer/FlowLayout.h"
#include "viewer/InspectorEmptyStateView.h"
#include "viewer/StarRatingRow.h"
#include "viewer/TagBubble.h"
#include "viewer/ViewerStyle.h"

#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>
#include <utility>

namespace {

// A grouped-form section: a small header over a rounded panel holding the rows.
class InspectorSection : public QWidget {
public:
    // Two layouts are nested: the outer column stacks the header over the panel, and rows()
    // exposes the panel's own layout, so callers add their rows inside the painted rounded area.
    InspectorSection(const QString& title, QWidget* parent) : QWidget(parent)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        auto* header = new QLabel(title, this);
        header->setFont(ViewerStyle::font(11, QFont::DemiBold));
        QPalette headerPalette = header->palette();
        // The header takes the palette's secondary colour, so it reads as a caption above the
        // content.
        headerPalette.setColor(QPalette::WindowText, ViewerStyle::secondary(headerPalette));
        header->setPalette(headerPalette);
        header->setContentsMargins(4, 0, 0, 0);
        column->addWidget(header);
        m_panel = new Panel(this);
        m_rows = new QVBoxLayout(m_panel);
        m_rows->setContentsMargins(12, 10, 12, 10);
        m_rows->setSpacing(6);
        column->addWidget(m_panel);
    }

    QVBoxLayout* rows() const { return m_rows; }

private:
    class Panel : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        // Paints the rounded background itself, with radius 8 and a 0.5 wide separator-coloured
        // outline, because a plain QWidget paints no panel.
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            ViewerStyle::paintPanel(painter, rect(), 8, ViewerStyle::controlBackground(palette()),
                                    ViewerStyle::separator(palette()), 0.5);
        }
    };

    Panel* m_panel = nullptr;
    QVBoxLayout* m_rows = nullptr;
};

// A plain-text row of the Info section; long texts wrap instead of widening the column.
QLabel* infoLabel(QWidget* parent, bool headline = false)
{
    // Plain text keeps file names or camera strings that contain markup characters from being read
    // as rich text, and mouse selection lets the user copy them.
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (headline)
        label->setFont(ViewerStyle::font(13, QFont::Bold));
    return label;
}

} // namespace

// Every widget is built once here. Later state changes only show, hide or refill them, so the
// widget pointers kept in members stay valid for the view's lifetime.
InspectorView::InspectorView(OrvManage& orvManager, ChineseClipService& clipService,
                             QWidget* parent)
    : QWidget(parent), m_orvManager(orvManager), m_clipService(clipService)
{
    setMinimumWidth(minimumFormWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // With resizable content and no horizontal bar, the form follows the column width, so
    // word-wrapping labels wrap instead of scrolling sideways.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll);

    auto* content = new QWidget(m_scroll);
    auto* form = new QVBoxLayout(content);
    form->setContentsMargins(14, 12, 14, 12);
    form->setSpacing(16);

    m_emptyCard = new InspectorEmptyStateView(content);
    form->addWidget(m_emptyCard);
    // Top alignment keeps the card at the top of the form.
    form->setAlignment(m_emptyCard, Qt::AlignTop);

    m_countLabel = new QLabel(content);
    m_countLabel->setTextFormat(Qt::PlainText);
    form->addWidget(m_countLabel);

    auto* info = new InspectorSection(tr("Info"), content);
    m_infoSection = info;
    // The busy indicator stands in the Info section until metadata or an unreadable verdict
    // arrives; showImageInfo and showVideoInfo toggle it.
    m_infoProgress = new BusyIndicator(16, info);
    info->rows()->addWidget(m_infoProgress, 0, Qt::AlignLeft);
    m_unreadableLabel = infoLabel(info);
    m_unreadableLabel->hide();
    info->rows()->addWidget(m_unreadableLabel);

    m_imageInfo = new QWidget(info);
    auto* imageRows = new QVBoxLayout(m_imageInfo);
    imageRows->setContentsMargins(0, 0, 0, 0);
    imageRows->setSpacing(6);
    m_imageName = infoLabel(m_imageInfo, true);
    m_cameraModel = infoLabel(m_imageInfo);
    m_creationDate = infoLabel(m_imageInfo);
    m_isoLine = infoLabel(m_imageInfo);
    for (QLabel* label : {m_imageName, m_cameraModel, m_creationDate, m_isoLine})
        imageRows->addWidget(label);
    m_ratingRow = new StarRatingRow(m_imageInfo);
    imageRows->addWidget(m_ratingRow);
    info->rows()->addWidget(m_imageInfo);
    // Rating edits act only on a single selection. The manager's change announcement then
    // schedules the redraw that shows the new rating, so nothing is set on the row here.
    connect(m_ratingRow, &StarRatingRow::starClicked, this, [this](int star) {
        if (m_selection.size() == 1)
            alertIfNotSaved(m_orvManager.setRating(star, *m_selection.constBegin()), this);
    });
    connect(m_ratingRow, &StarRatingRow::clearClicked, this, [this] {
        if (m_selection.size() == 1)
            alertIfNotSaved(m_orvManager.clearRating(*m_selection.constBegin()), this);
    });

    m_videoInfo = new QWidget(info);
    auto* videoRows = new QVBoxLayout(m_videoInfo);
    videoRows->setContentsMargins(0, 0, 0, 0);
    videoRows->setSpacing(6);
    // Seven rows, the first in headline style, match the seven strings that showVideoInfo writes
    // by index. Changing one count needs the other to change too.
    for (int row = 0; row < 7; ++row) {
        m_videoLabels.append(infoLabel(m_videoInfo, row == 0));
        videoRows->addWidget(m_videoLabels.last());
    }
    info->rows()->addWidget(m_videoInfo);
    form->addWidget(info);

    auto* tags = new InspectorSection(tr("Tags"), content);
    m_tagsSection = tags;
    m_tagsContainer = new QWidget(tags);
    tags->rows()->addWidget(m_tagsContainer);
    m_addBubble = new AddTagBubble(m_orvManager.tags(), &m_clipService, m_tagsContainer);
    // The add bubble has no URL until a redraw hands it one, so a request made while no single
    // file is shown is ignored.
    connect(m_addBubble, &AddTagBubble::addRequested, this, [this](const QString& tag) {
        if (const auto url = m_addBubble->imageURL())
            alertIfNotSaved(m_orvManager.addTag(tag, *url), this);
    });
    // Starts in the plain row layout so the add bubble has a place before any store answer
    // arrives.
    useTagsLayout(false);
    form->addWidget(tags);
    // The stretch takes the leftover height, which keeps the sections packed at the top.
    form->addStretch(1);
    m_scroll->setWidget(content);

    // Every change the manager announces may touch what is shown; several announcements
    // in a row make one redraw.
    connect(&m_orvManager, &OrvManage::changed, this, &InspectorView::scheduleRedraw);
    connect(&m_orvManager, &OrvManage::allTagsChanged, this, &InspectorView::scheduleRedraw);
    connect(&m_orvManager, &OrvManage::filterChanged, this, &InspectorView::scheduleRedraw);
    connect(&m_orvManager, &OrvManage::imageURLsChanged, this, &InspectorView::scheduleRedraw);

    // Camera data reads land in takePhotoMetadata. Video reads are stored and redrawn directly,
    // because they carry no unreadable reason.
    connect(&m_metadataReader, &MetadataReader::photoRead, this, &InspectorView::takePhotoMetadata);
    connect(&m_metadataReader, &MetadataReader::videoRead, this,
            [this](const VideoMetadata& metadata) {
                m_videoMetadata = metadata;
                redraw();
            });

    // The selection starts empty, so this first redraw shows the placeholder card.
    redraw();
}

InspectorView::~InspectorView() = default;

bool InspectorView::isVideo(const QUrl& url) const
{
    // Decides by the extension of the URL's path against the manager's set, without opening the
    // file.
    return m_orvManager.supportedVideoExtensions.contains(pathExtension(urlPath(url)));
}

void InspectorView::setSelection(const QSet<QUrl>& selection)
{
    // Redraws only when the selection really changed; by then takeSelection has already started
    // the matching metadata read.
    if (takeSelection(selection))
        redraw();
}

void InspectorView::setImageMetadata(const std::optional<ImageMetadata>& metadata)
{
    // Both setters keep the current selection, so takeSelection sees no change and only the
    // metadata comparison can cause a redraw.
    setSelectionAndMetadata(m_selection, metadata, m_imageMetadataUnreadable);
}

void InspectorView::setImageMetadataUnreadable(bool unreadable)
{
    setSelectionAndMetadata(m_selection, m_imageMetadata, unreadable);
}

void InspectorView::setSelectionAndMetadata(const QSet<QUrl>& selection,
                                            const std::optional<ImageMetadata>& metadata,
                                            bool metadataUnreadable)
{
    // changed starts from the selection, so a new selection handed in with equal metadata still
    // redraws.
    bool changed = takeSelection(selection);
    // Camera data the caller knows already is not read again.
    const bool singleVideo = m_selection.size() == 1 && isVideo(*m_selection.constBegin());
    // For a photo whose data or unreadable verdict is handed in, this drops the read that
    // takeSelection just started. For a single video, the video read keeps running.
    if ((metadata || metadataUnreadable) && !singleVideo)
        m_metadataReader.drop();
    if (m_imageMetadata != metadata || m_imageMetadataUnreadable != metadataUnreadable) {
        m_imageMetadata = metadata;
        m_imageMetadataUnreadable = metadataUnreadable;
        // A handed-in verdict carries no reason, so the reason is reset and the generic text is
        // shown.
        m_unreadableWhy = MetadataReader::Unreadable::unknown;
        changed = true;
    }
    if (changed)
        redraw();
}

bool InspectorView::takeSelection(const QSet<QUrl>& selection)
{
    // For an equal set nothing is dropped, so a read under way keeps running.
    if (m_selection == selection)
        return false;
    m_selection = selection;
    // Whatever is read for the previous selection is of no use any more.
    m_metadataReader.drop();
    m_imageMetadata.reset();
    m_imageMetadataUnreadable = false;
    m_unreadableWhy = MetadataReader::Unreadable::unknown;
    const bool single = selection.size() == 1;
    // A single video's details are read only while the column is visible; otherwise showEvent
    // starts the read later. m_videoMetadata is kept, so the previous video's rows stay until the
    // new ones arrive.
    if (single && isVideo(*selection.constBegin())) {
        if (isVisible())
            startVideoMetadataLoad();
        return true;
    }
    // Anything other than a single video clears the video data. Only a single photo starts a
    // camera data read; an empty or multiple selection reads nothing.
    m_videoMetadata.reset();
    if (single)
        m_metadataReader.readPhoto(*selection.constBegin());
    return true;
}

void InspectorView::startVideoMetadataLoad()
{
    // Checked again because showEvent also calls this, whatever the selection is.
    if (m_selection.size() == 1 && isVideo(*m_selection.constBegin()))
        m_metadataReader.readVideo(*m_selection.constBegin());
}

void InspectorView::takePhotoMetadata(const std::optional<ImageMetadata>& metadata,
                                      MetadataReader::Unreadable why)
{
    // No record at all: the file cannot be read, and the inspector must say so, and why,
    // rather than wait for ever.
    if (m_imageMetadata != metadata || m_imageMetadataUnreadable != !metadata ||
        m_unreadableWhy != why) {
        // An absent record counts as unreadable and carries its reason. A record with a reason
        // other than unknown marks a refused picture, which showImageInfo reports above the data.
        m_imageMetadata = metadata;
        m_imageMetadataUnreadable = !metadata;
        m_unreadableWhy = why;
        redraw();
    }
    // Emitted even when nothing changed, so a listener still learns that the read has ended.
    emit imageMetadataChanged();
}

QString InspectorView::exposureLine(const ImageMetadata& metadata)
{
    // The format string is translatable, so a locale may reorder or respace the three values.
    return tr("%1  %2  %3").arg(metadata.iso, metadata.aperture, metadata.shutterSpeed);
}

QString InspectorView::unreadableText(MetadataReader::Unreadable why)
{
    using Unreadable = MetadataReader::Unreadable;
    // Each listed reason returns its own sentence. unknown breaks out to the generic text, which
    // is also returned for any value the switch does not list.
    switch (why) {
    case Unreadable::gone:
        return tr("This file cannot be read: it is no longer there.");
    case Unreadable::notAFile:
        return tr("This file cannot be read: it is not an ordinary file.");
    case Unreadable::notPermitted:
        return tr("This file cannot be read: you may not read it.");
    case Unreadable::empty:
        return tr("This file cannot be read: it is empty.");
    case Unreadable::notAPicture:
        return tr("This file cannot be read: its content is not a picture.");
    case Unreadable::damaged:
        return tr("This file cannot be read: its picture data is cut short or corrupt.");
    case Unreadable::tooManyPixels:
        return tr("This picture cannot be shown: it has more pixels than Orvanta decodes at "
                  "once.");
    case Unreadable::wholeCodingTooLarge:
        return tr("This picture cannot be shown: it is a progressive JPEG too large to be "
                  "decoded within the memory Orvanta allows.");
    case Unreadable::unknown:
        break;
    }
    return tr("This file cannot be read.");
}

void InspectorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system. Only shows caused by the application
    // itself, such as expanding the column, start a read.
    if (!event->spontaneous())
        startVideoMetadataLoad();
}

void InspectorView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A collapsed column starts afresh when it is shown again.
    if (!event->spontaneous() && m_selection.size() == 1 && isVideo(*m_selection.constBegin())) {
        // Dropping the read and clearing the data lets the next showEvent start afresh. In the
        // meantime, redraw shows the progress indicator in place of stale rows.
        m_metadataReader.drop();
        if (m_videoMetadata) {
            m_videoMetadata.reset();
            redraw();
        }
    }
}

void InspectorView::scheduleRedraw()
{
    // Several announcements before the sent call runs are folded into one redraw.
    if (m_redrawPending)
        return;
    m_redrawPending = true;
    // If a direct redraw runs before this call arrives, it clears m_redrawPending, so the call
    // then does nothing and no second redraw follows.
    orv::OwnerChannel(this).send([this] {
        if (m_redrawPending)
            redraw();
    });
}

void InspectorView::redraw()
{
    // Cleared first, so a scheduled call that arrives after this redraw is skipped.
    m_redrawPending = false;
    const qsizetype count = m_selection.size();
    // Visibility follows the count: 0 shows the card, 2 or more show the count label, and exactly
    // 1 shows both sections.
    m_emptyCard->setVisible(count == 0);
    m_countLabel->setVisible(count >= 2);
    m_infoSection->setVisible(count == 1);
    m_tagsSection->setVisible(count == 1);
    if (count >= 2)
        m_countLabel->setText(tr("items_selected", "Items selected count", int(count)));
    if (count != 1) {
        // Nothing is read, and an open field closes.
        m_storeAnswers.dropAll();
        m_nextStoreRead.reset();
        m_readingStore = false;
        m_storeURL.reset();
        m_addBubble->setImageURL(std::nullopt);
        return;
    }
    const QUrl url = *m_selection.constBegin();
    // When the file differs from the one the shown answer belongs to, its tags and rating are
    // cleared first, so the previous file's never remain during the new read.
    if (m_storeURL != url)
        forgetStoreAnswer(url);
    const bool video = isVideo(url);
    if (video)
        showVideoInfo();
    else
        showImageInfo();
    // The rating only for a photo whose camera data is shown.
    readStore(url, !video && m_imageMetadata);
}

void InspectorView::showImageInfo()
{
    m_videoInfo->hide();
    // Unreadable only when no record is held; a record with a reason is the refused case handled
    // next.
    const bool unreadable = !m_imageMetadata && m_imageMetadataUnreadable;
    // A picture refused for its size or coding says so above the camera data it has.
    const bool refused = m_imageMetadata && m_unreadableWhy != MetadataReader::Unreadable::unknown;
    // The text is set even while the label is hidden, so it is ready when the label becomes
    // visible.
    m_unreadableLabel->setText(unreadableText(m_unreadableWhy));
    m_unreadableLabel->setVisible(unreadable || refused);
    // The indicator shows while waiting, that is, while there is neither a record nor an
    // unreadable verdict.
    m_infoProgress->setVisible(!m_imageMetadata && !unreadable);
    m_imageInfo->setVisible(m_imageMetadata.has_value());
    if (!m_imageMetadata)
        return;
    const ImageMetadata& metadata = *m_imageMetadata;
    m_imageName->setText(metadata.fileName);
    m_cameraModel->setText(metadata.cameraModel);
    m_creationDate->setText(metadata.creationDate);
    m_isoLine->setText(exposureLine(metadata));
    // The rating row shows only after a store answer with a rating has arrived for this file;
    // forgetStoreAnswer clears m_hasRating on a file change.
    m_ratingRow->setVisible(m_hasRating);
}

void InspectorView::showVideoInfo()
{
    m_imageInfo->hide();
    m_unreadableLabel->hide();
    // Videos have no unreadable state: without metadata the indicator stays shown.
    m_infoProgress->setVisible(!m_videoMetadata);
    m_videoInfo->setVisible(m_videoMetadata.has_value());
    if (!m_videoMetadata)
        return;
    const VideoMetadata& metadata = *m_videoMetadata;
    // The order must match m_videoLabels. Each caption and value are joined by one space, for
    // example "Duration:" and the duration string.
    const QString rows[] = {
        metadata.fileName,
        tr("Duration:") + QLatin1Char(' ') + metadata.duration,
        tr("Resolution:") + QLatin1Char(' ') + metadata.resolution,
        tr("Frame Rate:") + QLatin1Char(' ') + metadata.frameRate,
        tr("Codec:") + QLatin1Char(' ') + metadata.codec,
        tr("File Size:") + QLatin1Char(' ') + metadata.fileSize,
        metadata.creationDate,
    };
    for (int row = 0; row < 7; ++row)
        m_videoLabels[row]->setText(rows[row]);
}

void InspectorView::readStore(const QUrl& url, bool withRating)
{
    // Counts the reads that this request implies: tags and existing tags, plus the rating when
    // asked. A redraw of a photo with camera data adds 3 and one of a video adds 2, even if a
    // later request replaces it before it runs.
    m_storeReads += withRating ? 3 : 2;
    m_readingStore = true;
    // Only the newest request is kept; an earlier one still waiting here is overwritten.
    m_nextStoreRead = StoreRead{url, withRating};
    // One read at a time: while the store is busy (a recovery can take minutes), redraws
    // must not tie up a pool thread each. The newest request waits for the running read.
    if (!m_storeReadRunning)
        startStoreRead();
}

void InspectorView::startStoreRead()
{
    // Precondition: a request is waiting, because both callers set or check m_nextStoreRead first.
    // The exchange empties the slot, so later requests queue behind this read.
    const StoreRead next = *std::exchange(m_nextStoreRead, std::nullopt);
    // forgetStoreAnswer and the non-single redraw call dropAll, so a ticket taken before they run
    // should not show its answer.
    const orv::LatestAnswer::Ticket ticket = m_storeAnswers.ask();
    m_storeReadRunning = true;
    // The pool thread gets the store pointer and a copy of the request. It touches no member of
    // the view.
    const TagsAndRatings* store = &m_orvManager.tags();
    // Beside the library's other store reads, not the camera data reads: a busy store must
    // not hold those up.
    auto read = m_work.run(orv::Qos::Utility, [store, next](orv::OwnedWork::Stopping) {
        const QString path = urlPath(next.url);
        StoreAnswer answer{next.url, store->tagsOf(path), store->tagsOf(path), std::nullopt};
        if (next.withRating)
            answer.rating = store->ratingOf(path);
        return answer;
    });
    // Back on the GUI thread, the running flag clears whether or not the answer is still wanted. A
    // waiting request then starts, so reads never overlap and the newest request is never lost.
    orv::continueOn(read, this, [this, ticket](const StoreAnswer& answer) {
        m_storeReadRunning = false;
        if (m_storeAnswers.take(ticket)) {
            // Stays true while a newer request waits, so isReadingStore reports true until the
            // newest answer is shown.
            m_readingStore = m_nextStoreRead.has_value();
            showStoreAnswer(answer);
        }
        if (m_nextStoreRead)
            startStoreRead();
    });
}

void InspectorView::forgetStoreAnswer(const QUrl& url)
{
    // A read under way is for another file.
    m_storeAnswers.dropAll();
    m_storeURL = url;
    m_hasRating = false;
    m_ratingRow->hide();
    // The bubbles stay for the tags the next file shares, with their edits dropped.
    for (TagBubble* bubble : std::as_const(m_bubbles)) {
        bubble->hide();
        bubble->setImageURL(url);
    }
    m_shownTags.clear();
    m_addBubble->setImageURL(url);
    m_addBubble->setExistingTags({});
    useTagsLayout(false);
    m_addBubble->show();
}

void InspectorView::showStoreAnswer(const StoreAnswer& answer)
{
    // Ignores an answer for a file that is no longer the single selection.
    if (m_selection.size() != 1 || *m_selection.constBegin() != answer.url)
        return;
    if (answer.rating) {
        // An empty inner rating means no rating is stored, which shows zero stars. When the rating
        // was not requested, the outer optional is empty and the row stays as forgetStoreAnswer
        // left it.
        m_ratingRow->setRating(answer.rating->value_or(0));
        m_hasRating = true;
        m_ratingRow->show();
    }
    showTags(answer.url, answer.tags, answer.existingTags);
}

void InspectorView::showTags(const QUrl& url, const QStringList& tags,
                             const QStringList& existingTags)
{
    // Bubbles are known by their tag text, so one that stays keeps an open rename.
    for (auto it = m_bubbles.begin(); it != m_bubbles.end();) {
        // Removes the bubbles of tags the file no longer has. erase returns the next iterator, so
        // the loop advances by itself only on kept entries.
        if (tags.contains(it.key())) {
            ++it;
            continue;
        }
        TagBubble* gone = it.value();
        if (QLayout* layout = m_tagsContainer->layout())
            layout->removeWidget(gone);
        gone->hide();
        // Later: the redraw can run from inside one of its own signals.
        gone->deleteLater();
        it = m_bubbles.erase(it);
    }
    // A bubble is marked selected when its tag is the library's current tag filter.
    const std::optional<QString>& filter = m_orvManager.selectedTag();
    for (const QString& tag : tags) {
        TagBubble* bubble = m_bubbles.value(tag);
        if (!bubble) {
            bubble = makeTagBubble(tag);
            m_bubbles.insert(tag, bubble);
        }
        bubble->setSelected(filter && *filter == tag);
        bubble->setImageURL(url);
    }

    m_addBubble->setImageURL(url);
    m_addBubble->setExistingTags(existingTags);

    // With no tags, the plain row holds only the add bubble; with tags, a flow layout places the
    // bubbles.
    useTagsLayout(!tags.isEmpty());
    if (m_tagsInFlow) {
        auto* flow = static_cast<FlowLayout*>(m_tagsContainer->layout());
        int index = 0;
        for (const QString& tag : tags) {
            TagBubble* bubble = m_bubbles.value(tag);
            // Inserting by running index places the bubbles in the answer's order, with the add
            // bubble after them.
            flow->insertWidget(index++, bubble);
            bubble->show();
        }
        flow->insertWidget(index, m_addBubble);
    }
    m_shownTags = tags;
    m_addBubble->show();
}

void InspectorView::useTagsLayout(bool flow)
{
    // The layout is kept when its kind already matches, so placed bubbles are not laid out again.
    if (m_tagsContainer->layout() && flow == m_tagsInFlow)
        return;
    // The widgets stay children of the container; only the layout that places them changes.
    delete m_tagsContainer->layout();
    m_tagsInFlow = flow;
    if (flow) {
        // Built with the container as parent, it becomes the container's layout; showTags fills
        // it.
        new FlowLayout(8, 8, m_tagsContainer);
        return;
    }
    auto* row = new QHBoxLayout(m_tagsContainer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The plain row holds only the add bubble, and the stretch keeps it at the left.
    row->addWidget(m_addBubble, 0, Qt::AlignVCenter);
    row->addStretch(1);
}

TagBubble* InspectorView::makeTagBubble(const QString& tag)
{
    // The bubble is a child of the container, not of a layout, so it survives the layout swaps in
    // useTagsLayout.
    auto* bubble = new TagBubble(tag, m_tagsContainer);
    // Every click lists the tag afresh, also when it is the filter already.
    connect(bubble, &TagBubble::clicked, this,
            [this, tag] { m_orvManager.listing().setFilter(LibraryFilter::tag(tag)); });
    // The tag and URL are read from the bubble when the request fires, because showTags updates
    // the bubble's URL as the shown file changes.
    connect(bubble, &TagBubble::renameRequested, this, [this, bubble](const QString& name) {
        alertIfNotSaved(m_orvManager.renameTag(bubble->tag(), name, bubble->imageURL()), this);
    });
    connect(bubble, &TagBubble::deleteRequested, this, [this, bubble] {
        alertIfNotSaved(m_orvManager.removeTag(bubble->tag(), bubble->imageURL()), this);
    });
    return bubble;
}

QList<QLabel*> InspectorView::imageInfoLabels() const
{
    return {m_imageName, m_cameraModel, m_creationDate, m_isoLine};
}

QList<TagBubble*> InspectorView::tagBubbles() const
{
    QList<TagBubble*> bubbles;
    // Follows m_shownTags for display order and skips tags that have no bubble.
    for (const QString& tag : m_shownTags)
        if (TagBubble* bubble = m_bubbles.value(tag))
            bubbles.append(bubble);
    return bubbles;
}

FlowLayout* InspectorView::tagsFlowLayout() const
{
    // Null while the plain row layout is installed.
    return m_tagsInFlow ? static_cast<FlowLayout*>(m_tagsContainer->layout()) : nullptr;
}
