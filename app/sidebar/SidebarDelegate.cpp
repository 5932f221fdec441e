/*
 * Paints the sidebar's rows according to each row's kindRole. Section and note rows go through the
 * base delegate with a caption font or the secondary colour. Folder, rating and tag rows are drawn
 * by hand over an emptied base item. Folder geometry comes from folderLayout, which painting and
 * tooltips share; the index-only overloads rebuild the option from the view for callers outside
 * painting. One Ring per folder row in the thumbnails or vectors state is kept, keyed by
 * persistent index and fed from dataChanged and rowsInserted; a 16 ms timer redraws visible
 * animating rows and stops once none move. The editor is a bare line edit that never exchanges
 * data with the model.
 */
#include "app/sidebar/SidebarDelegate.h"

#include "app/sidebar/ProgressRing.h"
#include "app/sidebar/SidebarModel.h"
#include "app/sidebar/SidebarStyle.h"
#include "viewer/ViewerStyle.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>

namespace {

using RowKind = SidebarModel::RowKind;

// The gap in pixels between a row's icon, name, badge and star.
constexpr int spacing = 6;

RowKind kindOf(const QModelIndex& index)
{
    return RowKind(index.data(SidebarModel::kindRole).toInt());
}

bool isSelected(const QStyleOptionViewItem& option)
{
    return option.state.testFlag(QStyle::State_Selected);
}

QPalette::ColorGroup colorGroup(const QStyleOptionViewItem& option)
{
    // A disabled state takes precedence over the active or inactive window state.
    if (!option.state.testFlag(QStyle::State_Enabled))
        return QPalette::Disabled;
    return option.state.testFlag(QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
}

// Text and symbols that follow the selection.
QColor foreground(const QStyleOptionViewItem& option)
{
    return option.palette.color(colorGroup(option),
                                isSelected(option) ? QPalette::HighlightedText : QPalette::Text);
}

// The row's symbols are drawn in the accent colour until the row is selected.
QColor symbolColor(const QStyleOptionViewItem& option)
{
    // Unselected rows use the palette's highlight colour, so symbols stand out from the text.
    return isSelected(option) ? foreground(option)
                              : option.palette.color(colorGroup(option), QPalette::Highlight);
}

qreal pixelRatio(const QStyleOptionViewItem& option)
{
    // Falls back to the application's ratio when the option carries no widget.
    return option.widget ? option.widget->devicePixelRatioF() : qApp->devicePixelRatio();
}

int labelHeight(const QFont& font, const QString& text)
{
    return SidebarStyle::textSize(font, text).height();
}

QRect symbolRect(int left, const QRect& row)
{
    const int size = SidebarStyle::symbolSize;
    // The symbol is centred vertically. For example, a 16-pixel symbol in a 24-pixel row starts 4
    // pixels below the top.
    return {left, row.top() + (row.height() - size) / 2, size, size};
}

const int textFlags = Qt::AlignVCenter | Qt::TextSingleLine;

// Draws a one-line text as a label of the text's own height, centred in the row, would.
void drawLabel(QPainter* painter, const QRect& area, int alignment, const QFont& font,
               const QString& text)
{
    const int height = labelHeight(font, text);
    // The label rectangle is as tall as the text and centred in `area`. Alignment inside it is
    // horizontal only.
    const QRect label(area.left(), area.top() + (area.height() - height) / 2, area.width(), height);
    painter->drawText(label, alignment | textFlags, text);
}

} // namespace

SidebarDelegate::SidebarDelegate(QTreeView* view)
    : QStyledItemDelegate(view), m_view(view), m_animation(new QTimer(this))
{
    // Ring start times and animation phases are measured on this clock.
    m_clock.start();
    // A 16 ms interval gives roughly 60 redraws per second.
    m_animation->setInterval(16);
    connect(m_animation, &QTimer::timeout, this, &SidebarDelegate::animate);
    connect(view->model(), &QAbstractItemModel::dataChanged, this,
            &SidebarDelegate::modelDataChanged);
    connect(view->model(), &QAbstractItemModel::rowsInserted, this,
            &SidebarDelegate::followNewRows);
    // Seeds rings for rows that already exist, which is why the view must have its model. An empty
    // model gives last = -1, so nothing runs.
    followNewRows({}, 0, view->model()->rowCount() - 1);
}

SidebarDelegate::~SidebarDelegate() = default;

void SidebarDelegate::followNewRows(const QModelIndex& parent, int first, int last)
{
    const QAbstractItemModel* model = m_view->model();
    // Recurses into every inserted row's children, so nested folders are followed too.
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (kindOf(index) == RowKind::folder)
            followProgress(index);
        followNewRows(index, 0, model->rowCount(index) - 1);
    }
}

// ---- Painting -----------------------------------------------------------------------------

void SidebarDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    // The base fills in text, icon and state first; the cases below then override parts of it.
    QStyledItemDelegate::initStyleOption(option, index);
    switch (kindOf(index)) {
    case RowKind::section: {
        QFont font = SidebarStyle::captionFont(option->font);
        font.setBold(true);
        option->font = font;
        option->fontMetrics = QFontMetrics(font);
        // Section titles use a bold caption font in the secondary colour. fontMetrics is updated
        // so sizes match the new font.
        option->palette.setColor(QPalette::Text, ViewerStyle::secondary(option->palette));
        break;
    }
    case RowKind::note:
        option->palette.setColor(QPalette::Text, ViewerStyle::secondary(option->palette));
        break;
    default:
        // The row's own contents are painted by this delegate over an empty item.
        option->text.clear();
        option->features &= ~QStyleOptionViewItem::HasDisplay;
        break;
    }
}

void SidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const
{
    const RowKind kind = kindOf(index);
    // The base draws the background and selection before the hand-drawn contents go on top.
    QStyledItemDelegate::paint(painter, option, index);
    if (kind == RowKind::section || kind == RowKind::note)
        return;
    // Save and restore keep the font and pen changes made by the row painters from leaking out.
    painter->save();
    painter->setFont(option.font);
    switch (kind) {
    case RowKind::folder:
        paintFolder(painter, option, index);
        break;
    case RowKind::rating:
        paintRating(painter, option, index);
        break;
    case RowKind::tag:
        paintTag(painter, option, index);
        break;
    default:
        break;
    }
    painter->restore();
}

SidebarDelegate::FolderLayout SidebarDelegate::folderLayout(const QStyleOptionViewItem& option,
                                                            const QModelIndex& index) const
{
    FolderLayout layout;
    // The row is inset 2 pixels on the left and 4 on the right.
    const QRect row = option.rect.adjusted(2, 0, -4, 0);
    layout.icon = symbolRect(row.left(), row);
    // QRect::right() is left + width - 1, so one is added to get an exclusive edge.
    int right = row.right() + 1;
    if (index.data(SidebarModel::favoriteRole).toBool()) {
        // The favourite star takes the far right, and the badge and name are laid out to its left.
        layout.star = symbolRect(right - SidebarStyle::symbolSize, row);
        right = layout.star.left() - spacing;
    }
    layout.badge = ProcessingBadge::look(
        FolderProcessingState(index.data(SidebarModel::processingStateRole).toInt()),
        index.data(SidebarModel::progressRole).toDouble(),
        index.data(SidebarModel::detailsRole).toString(),
        index.data(SidebarModel::vectorFailuresRole).value<FolderVectorFailures>());
    if (layout.badge.isShown()) {
        const int width = ProcessingBadge::width(layout.badge, option.font);
        // The badge is right-aligned against what is left of the row.
        layout.badgeGeometry =
            ProcessingBadge::geometry(layout.badge, option.font, right - width, option.rect);
        right -= width + spacing;
    }
    const int nameLeft = layout.icon.right() + 1 + spacing;
    // The name takes the remaining width, clamped to 0 when the badge and star fill the row.
    layout.name = QRect(nameLeft, row.top(), std::max(0, right - nameLeft), row.height());
    return layout;
}

SidebarDelegate::FolderLayout SidebarDelegate::folderLayout(const QModelIndex& index) const
{
    QStyleOptionViewItem option;
    // The option is built from the viewport's state and the index's visual rectangle, as painting
    // would receive it.
    option.initFrom(m_view->viewport());
    option.font = m_view->font();
    option.rect = m_view->visualRect(index);
    return folderLayout(option, index);
}

void SidebarDelegate::paintFolder(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    const FolderLayout layout = folderLayout(option, index);
    const qreal ratio = pixelRatio(option);
    painter->drawPixmap(layout.icon.topLeft(),
                        SidebarStyle::symbol(QStringLiteral("folder"), symbolColor(option), ratio));
    painter->setPen(foreground(option));
    const QString name = index.data(Qt::DisplayRole).toString();
    // The name is elided on the right to fit the width left beside the badge and star.
    drawLabel(painter, layout.name, Qt::AlignLeft, option.font,
              QFontMetrics(option.font).elidedText(name, Qt::ElideRight, layout.name.width()));
    // The badge gets the ring's current animated share rather than the raw progress.
    ProcessingBadge::paint(painter, layout.badge, layout.badgeGeometry, option.font,
                           shownArc(index), ratio);
    if (!layout.star.isEmpty())
        painter->drawPixmap(
            layout.star.topLeft(),
            SidebarStyle::symbol(QStringLiteral("star.fill"), SidebarStyle::yellow(), ratio));
}

void SidebarDelegate::paintRating(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    // Rating rows are inset 2 pixels on the left and 8 on the right. The label goes left and the
    // count right, in the same rectangle.
    const QRect row = option.rect.adjusted(2, 0, -8, 0);
    painter->setPen(foreground(option));
    drawLabel(painter, row, Qt::AlignLeft, option.font, index.data(Qt::DisplayRole).toString());
    // The count keeps its lesser colour, also on the selected row. None is drawn until the
    // store has answered.
    const QVariant count = index.data(SidebarModel::countRole);
    // An invalid count means the store has not answered yet.
    if (!count.isValid())
        return;
    painter->setPen(ViewerStyle::secondary(option.palette));
    drawLabel(painter, row, Qt::AlignRight, option.font, QString::number(count.toInt()));
}

namespace {

QRect tagTitleRect(const QStyleOptionViewItem& option, QRect* icon = nullptr)
{
    // Uses the same insets as rating rows, so tag and rating texts line up.
    const QRect row = option.rect.adjusted(2, 0, -8, 0);
    const QRect symbol = symbolRect(row.left(), row);
    if (icon)
        *icon = symbol;
    // The title starts one spacing after the symbol and runs to the inset row's right edge.
    return QRect(symbol.right() + 1 + spacing, row.top(),
                 std::max(0, row.right() - symbol.right() - spacing), row.height());
}

} // namespace

QString SidebarDelegate::tagText(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QString title = index.data(Qt::DisplayRole).toString();
    const QFontMetrics metrics(option.font);
    const int width = tagTitleRect(option).width();
    // A title that fits is shown as is, with no elision.
    if (metrics.horizontalAdvance(title) <= width)
        return title;
    // A long tag is cut, never its count: "(1)" tells which rows hold anything.
    const QString tag = index.data(SidebarModel::entryRole).value<SidebarEntry>().tag;
    const int count = index.data(SidebarModel::countRole).toInt();
    // Only the count part is measured, using an empty tag. For example, 100 pixels with a 20-pixel
    // count leaves 80 pixels for the elided tag.
    const int countWidth = metrics.horizontalAdvance(SidebarModel::tagTitle(QString(), count));
    return SidebarModel::tagTitle(metrics.elidedText(tag, Qt::ElideRight, width - countWidth),
                                  count);
}

QString SidebarDelegate::tagText(const QModelIndex& index) const
{
    // Built the same way as folderLayout's index-only overload.
    QStyleOptionViewItem option;
    option.initFrom(m_view->viewport());
    option.font = m_view->font();
    option.rect = m_view->visualRect(index);
    return tagText(option, index);
}

void SidebarDelegate::paintTag(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const
{
    QRect icon;
    const QRect title = tagTitleRect(option, &icon);
    painter->drawPixmap(
        icon.topLeft(),
        SidebarStyle::symbol(QStringLiteral("tag"), symbolColor(option), pixelRatio(option)));
    painter->setPen(foreground(option));
    drawLabel(painter, title, Qt::AlignLeft, option.font, tagText(option, index));
}

int SidebarDelegate::contentHeight(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    const QString text = index.data(Qt::DisplayRole).toString();
    switch (kindOf(index)) {
    case RowKind::folder: {
        // The row is as high as its rename field, so it keeps its height while renaming.
        if (!m_fieldProbe)
            m_fieldProbe = std::make_unique<QLineEdit>();
        // The font is set only when it differs, so the size hint is not recomputed needlessly.
        if (m_fieldProbe->font() != option.font)
            m_fieldProbe->setFont(option.font);
        return std::max({m_fieldProbe->sizeHint().height(), int(SidebarStyle::symbolSize),
                         labelHeight(option.font, text)});
    }
    case RowKind::rating:
        // A digit stands for a count not read yet, so the row keeps its height when it comes.
        return std::max(labelHeight(option.font, text),
                        labelHeight(option.font, QStringLiteral("0")));
    case RowKind::tag:
        return std::max(int(SidebarStyle::symbolSize), labelHeight(option.font, text));
    default:
        // Section and note rows return 0, so the base size hint stands.
        return 0;
    }
}

QSize SidebarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The base height can only grow here, never shrink.
    size.setHeight(std::max(size.height(), contentHeight(option, index)));
    return size;
}

// ---- Rename field ----------------------------------------------------------------------------

QWidget* SidebarDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                       const QModelIndex&) const
{
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(tr("New Name"));
    field->setObjectName(QStringLiteral("renameField"));
    return field;
}

// Left empty, so model changes during renaming never overwrite what was typed.
void SidebarDelegate::setEditorData(QWidget*, const QModelIndex&) const {}

// Left empty, so nothing is written back to the model when the editor closes.
void SidebarDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const {}

void SidebarDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                           const QModelIndex&) const
{
    editor->setGeometry(option.rect);
}

bool SidebarDelegate::eventFilter(QObject* object, QEvent* event)
{
    // Returning false skips the base filter, which would close or commit the editor on Tab, Escape
    // or loss of focus.
    if (qobject_cast<QLineEdit*>(object))
        return false;
    return QStyledItemDelegate::eventFilter(object, event);
}

bool SidebarDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                const QStyleOptionViewItem& option, const QModelIndex& index)
{
    // Other events and non-folder rows keep the base behaviour.
    if (event->type() != QEvent::ToolTip || kindOf(index) != RowKind::folder)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const FolderLayout layout = folderLayout(option, index);
    const QRect badge = layout.badgeGeometry.bounds;
    // Passing the badge rectangle to showText hides the tooltip once the pointer leaves the badge.
    if (layout.badge.isShown() && !layout.badge.toolTip.isEmpty() && badge.contains(event->pos())) {
        QToolTip::showText(event->globalPos(), layout.badge.toolTip, view->viewport(), badge);
        return true;
    }
    // Elsewhere on a folder row any tooltip is hidden, and returning true keeps the base from
    // showing the row's own.
    QToolTip::hideText();
    event->ignore();
    return true;
}

// ---- Ring animation ------------------------------------------------------------------------

void SidebarDelegate::modelDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                       const QList<int>& roles)
{
    // An empty roles list means every role may have changed.
    if (!roles.isEmpty() && !roles.contains(SidebarModel::progressRole) &&
        !roles.contains(SidebarModel::processingStateRole))
        return;
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        // siblingAtRow keeps topLeft's column and parent, so only rows of that one range are
        // visited.
        const QModelIndex index = topLeft.siblingAtRow(row);
        if (kindOf(index) == RowKind::folder)
            followProgress(index);
    }
}

void SidebarDelegate::followProgress(const QModelIndex& index)
{
    const auto state = FolderProcessingState(index.data(SidebarModel::processingStateRole).toInt());
    const QPersistentModelIndex key(index);
    // Rows in other states lose their ring, and shownArc then falls back to the row's current
    // progress.
    if (state != FolderProcessingState::thumbnails && state != FolderProcessingState::vectors) {
        m_rings.remove(key);
        return;
    }
    const double to = ProgressRing::arcFraction(index.data(SidebarModel::progressRole).toDouble());
    const auto it = m_rings.constFind(key);
    // Repeating the same target leaves a running animation undisturbed.
    if (it != m_rings.constEnd() && it->to == to)
        return;
    // A ring that appears starts from the smallest arc.
    const double from = it != m_rings.constEnd() ? shownArc(*it) : ProgressRing::minimumArc;
    m_rings.insert(key, Ring{from, to, m_clock.elapsed()});
    // The timer starts only for a moving ring; animate stops it once none move.
    if (from != to && !m_animation->isActive())
        m_animation->start();
}

double SidebarDelegate::shownArc(const Ring& ring) const
{
    if (ring.from == ring.to)
        return ring.to;
    // The phase wraps every animationDuration. Example: from 0.2 to 0.6 at 1250 ms gives phase 250
    // and 0.2 + 0.4 * 0.25 = 0.3.
    const qint64 phase = (m_clock.elapsed() - ring.start) % ProgressRing::animationDuration;
    return ring.from + (ring.to - ring.from) * double(phase) / ProgressRing::animationDuration;
}

double SidebarDelegate::shownArc(const QModelIndex& index) const
{
    const auto it = m_rings.constFind(QPersistentModelIndex(index));
    if (it != m_rings.constEnd())
        return shownArc(*it);
    // Rows without a ring show their progress's settled share directly.
    return ProgressRing::arcFraction(index.data(SidebarModel::progressRole).toDouble());
}

bool SidebarDelegate::isRingAnimating(const QModelIndex& index) const
{
    const auto it = m_rings.constFind(QPersistentModelIndex(index));
    return it != m_rings.constEnd() && it->from != it->to;
}

void SidebarDelegate::animate()
{
    // Every ring is checked, on screen or not, so the timer keeps running while any ring moves.
    const bool moving = std::any_of(m_rings.cbegin(), m_rings.cend(),
                                    [](const Ring& ring) { return ring.from != ring.to; });
    if (!moving) {
        m_animation->stop();
        return;
    }
    // Only the rows on screen are drawn again.
    const int bottom = m_view->viewport()->height();
    // Walks the visible rows downward from the top. An empty view gives an invalid index and no
    // loop.
    for (QModelIndex index = m_view->indexAt(QPoint(0, 0)); index.isValid();
         index = m_view->indexBelow(index)) {
        const QRect rect = m_view->visualRect(index);
        // Rows start at or below the viewport's bottom from here on, so the walk ends.
        if (rect.top() >= bottom)
            break;
        if (isRingAnimating(index))
            m_view->viewport()->update(rect);
    }
}
