/*
 * A wrapping list view that lays tiles out in equal-width columns and keeps its selection in
 * MainWindowState rather than in the list. Clicks, arrow keys and Return change that shared
 * selection and the view's current URL. Columns are recomputed from the viewport width on each
 * resize, and arrow navigation steps by that same column count. Context menus are handed on
 * through a signal and the inline viewer through the state. Beyond the list's own painting, the
 * view draws the keyboard focus ring and starts or stops the spinner timer.
 */
#include "app/grid/MediaGridView.h"

#include "app/MainWindowState.h"
#include "app/grid/MediaGridModel.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

namespace {
// columnCountForWidth counts columns as if each needed this width plus kColumnSpacing; the cells
// themselves are then stretched to fill the row.
constexpr int kMinimumItemWidth = 200;
constexpr int kColumnSpacing = 16;
// Applied as a viewport margin, so the gap stays fixed above the tiles instead of scrolling with
// them.
constexpr int kTopPadding = 8;
} // namespace

MediaGridView::MediaGridView(MainWindowState& state, QSize tileSize, int extraRowHeight,
                             int rowSpacing, QWidget* parent)
    : QListView(parent), m_state(state), m_tileSize(tileSize), m_extraRowHeight(extraRowHeight),
      m_rowSpacing(rowSpacing), m_spinnerTimer(new QTimer(this)),
      m_scrollAnimation(new QPropertyAnimation(verticalScrollBar(), "value", this))
{
    setViewMode(QListView::ListMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    // Every cell has the size relayoutGrid sets with setGridSize, so the list need not measure
    // items one by one.
    setUniformItemSizes(true);
    setLayoutMode(QListView::SinglePass);
    // The list keeps no selection of its own; MainWindowState's selection is the only one.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    // Per-pixel scrolling lets scrollToCentre animate the scroll bar's value in pixels.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll bar that comes and goes would change the width the columns are fitted to
    // (and the list lays out as if it were there anyway), so it is always shown.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setViewportMargins(0, kTopPadding, 0, 0);
    verticalScrollBar()->setSingleStep(40);
    viewport()->setBackgroundRole(QPalette::Window);
    setBackgroundRole(QPalette::Window);

    m_scrollAnimation->setDuration(250);
    m_scrollAnimation->setEasingCurve(QEasingCurve::InOutQuad);

    m_spinnerTimer->setInterval(50);
    // The timer only repaints the viewport; paintEvent starts or stops it according to whether a
    // spinner was drawn.
    connect(m_spinnerTimer, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));

    // A single item chosen elsewhere (the viewer pages through the listing) is where the
    // keyboard goes on from in the grid.
    connect(&m_state, &MainWindowState::selectionChanged, this, [this] {
        const QSet<QUrl>& selection = m_state.selection();
        // The rowOf test leaves the current URL unchanged when the chosen item is not in this
        // grid, for instance a hit chosen in the other grid.
        if (selection.size() == 1 && m_model && m_model->rowOf(*selection.constBegin()) >= 0)
            setCurrentUrl(*selection.constBegin());
    });
    // The focus target `detail` belongs to the grid while it is shown.
    connect(&m_state.focusedField(), &FocusState::valueChanged, this,
            [this](std::optional<FocusableField> field) {
                // A hidden grid does not take the focus, so the other grid or the viewer can have
                // it.
                if (field == FocusableField::detail && isVisible() && !hasFocus())
                    setFocus(Qt::OtherFocusReason);
            });
    // Gives the grid a size before the first resize, so updateColumnCount's isValid test has a
    // layout to compare against.
    relayoutGrid();
}

void MediaGridView::setGridModel(MediaGridModel* model)
{
    m_model = model;
    setModel(model);
}

int MediaGridView::columnCountForWidth(int width)
{
    // A width of 648 gives (648 + 16) / 216 = 3 columns and 431 gives 2; anything under 200 still
    // gives 1.
    return std::max(1, (width + kColumnSpacing) / (kMinimumItemWidth + kColumnSpacing));
}

void MediaGridView::updateColumnCount(int width)
{
    const int columns = columnCountForWidth(width);
    // Returns early only when both the count is unchanged and a grid size exists, so the first
    // call always lays out.
    if (columns == m_columns && gridSize().isValid())
        return;
    m_columns = columns;
    relayoutGrid();
}

void MediaGridView::relayoutGrid()
{
    // Each column takes an equal share of the width, so the count the arrow keys use is
    // the count on screen; the tile sits centred in its column.
    const int width = std::max(viewport()->width(), kMinimumItemWidth);
    // The list wraps a row when its last cell would touch the right edge, so the cells
    // leave a pixel or two free.
    const int columnWidth = std::max(1, (width - 2) / m_columns);
    // The row height is the tile, plus the space below it, plus the gap to the next row.
    const QSize cell(columnWidth, m_tileSize.height() + m_extraRowHeight + m_rowSpacing);
    if (cell != gridSize())
        setGridSize(cell);
}

QRect MediaGridView::tileRect(const QRect& cellRect) const
{
    const int x = cellRect.left() + (cellRect.width() - m_tileSize.width()) / 2;
    return QRect(QPoint(x, cellRect.top()), m_tileSize);
}

QRect MediaGridView::hitRect(const QRect& cellRect) const
{
    const QRect tile = tileRect(cellRect);
    // Only the tile and the extra height below it respond to the mouse; the centring margins and
    // the row gap hit nothing.
    return tile.adjusted(0, 0, 0, m_extraRowHeight);
}

std::optional<QUrl> MediaGridView::urlAt(const QPoint& viewportPoint) const
{
    const QModelIndex index = indexAt(viewportPoint);
    // indexAt finds the whole cell; the hit rectangle then drops points in the cell's margins.
    if (!index.isValid() || !hitRect(visualRect(index)).contains(viewportPoint))
        return std::nullopt;
    return index.data(MediaGridModel::UrlRole).toUrl();
}

bool MediaGridView::isRowVisible(int row) const
{
    if (!m_model || row < 0 || row >= m_model->rowCount())
        return false;
    return visualRect(m_model->index(row)).intersects(viewport()->rect());
}

bool MediaGridView::isSpinning() const
{
    return m_spinnerTimer->isActive();
}

bool MediaGridView::isScrollAnimating() const
{
    return m_scrollAnimation->state() == QAbstractAnimation::Running;
}

void MediaGridView::toggleOrSelect(const QUrl& url, Qt::KeyboardModifiers modifiers)
{
    // Qt reports Command as ControlModifier on macOS by default, so there this is a Command-click.
    if (modifiers.testFlag(Qt::ControlModifier)) {
        QSet<QUrl> selection = m_state.selection();
        // QSet::remove returns whether the URL was present, so a selected URL is removed and an
        // unselected one added.
        if (!selection.remove(url))
            selection.insert(url);
        m_state.setSelection(selection);
    } else {
        m_state.setSelection({url});
    }
    setCurrentUrl(url);
    m_state.focusedField().setValue(FocusableField::detail);
}

void MediaGridView::openInlineViewer(const QUrl& url)
{
    setCurrentUrl(url);
    m_state.setSelection({url});
    // The selection is narrowed to the opened URL before the detail view turns on.
    m_state.setDetailViewActive(true);
}

void MediaGridView::setCurrentUrl(const QUrl& url)
{
    // Only repaints for the focus ring; it neither scrolls nor changes the selection.
    if (m_currentUrl == url)
        return;
    m_currentUrl = url;
    viewport()->update();
}

std::optional<QUrl> MediaGridView::currentItem() const
{
    if (!m_model)
        return std::nullopt;
    const QSet<QUrl>& selection = m_state.selection();
    // The current URL counts only while it is still selected and in this grid; otherwise the first
    // selected URL in list order is used.
    if (m_currentUrl && selection.contains(*m_currentUrl) && m_model->rowOf(*m_currentUrl) >= 0)
        return m_currentUrl;
    for (const QUrl& url : m_model->urls())
        if (selection.contains(url))
            return url;
    return std::nullopt;
}

std::optional<QUrl> MediaGridView::focusTile() const
{
    if (!m_model || m_model->rowCount() == 0)
        return std::nullopt;
    if (const auto current = currentItem())
        return current;
    // With nothing of the grid selected the arrow keys start from the first tile.
    return m_model->urls().first();
}

std::optional<int> MediaGridView::navigationTarget(const QList<QUrl>& list,
                                                   const QSet<QUrl>& selection, ArrowKey key,
                                                   int columns)
{
    if (list.isEmpty())
        return std::nullopt;
    QList<int> selected;
    for (const QUrl& url : selection) {
        // indexOf walks the list for each selected URL; selected URLs not in this grid are
        // skipped.
        const qsizetype row = list.indexOf(url);
        if (row >= 0)
            selected.append(int(row));
    }
    std::sort(selected.begin(), selected.end());
    int anchor = 0;
    if (!selected.isEmpty())
        anchor = key == ArrowKey::right ? selected.last() : selected.first();
    const int last = int(list.size()) - 1;
    const int step = std::max(columns, 1);
    switch (key) {
    case ArrowKey::left:
        return std::max(anchor - 1, 0);
    case ArrowKey::right:
        return std::min(anchor + 1, last);
    case ArrowKey::up:
        return std::max(anchor - step, 0);
    case ArrowKey::down:
        // Down from a row above a short last row lands on the last item: with 10 items and 3
        // columns, Down from row 8 gives 9.
        return std::min(anchor + step, last);
    }
    return std::nullopt;
}

bool MediaGridView::navigateSelection(ArrowKey key)
{
    if (!m_model)
        return false;
    const auto row = navigationTarget(m_model->urls(), m_state.selection(), key, m_columns);
    if (!row)
        return false;
    setCurrentUrl(m_model->urls().at(*row));
    // A multiple selection collapses to the one target row.
    m_state.setSelection({m_model->urls().at(*row)});
    scrollToCentre(*row);
    return true;
}

void MediaGridView::scrollToCentre(int row)
{
    QScrollBar* bar = verticalScrollBar();
    const QRect cell = visualRect(m_model->index(row));
    // The cell's centre is moved to the viewport's middle: with the bar at 1000, the cell's centre
    // at y 500 and a 600-pixel viewport the target is 1200, clamped to the bar's range.
    const int target = std::clamp(bar->value() + cell.center().y() - viewport()->height() / 2,
                                  bar->minimum(), bar->maximum());
    // Stopping first keeps an earlier animation from going on after a new target is chosen or when
    // no scroll is needed.
    m_scrollAnimation->stop();
    if (target == bar->value())
        return;
    m_scrollAnimation->setStartValue(bar->value());
    m_scrollAnimation->setEndValue(target);
    m_scrollAnimation->start();
}

void MediaGridView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    updateColumnCount(viewport()->width());
    // Also runs when the column count has not changed, since the column width still follows the
    // new width; relayoutGrid sets the grid size only when it differs.
    relayoutGrid();
}

bool MediaGridView::viewportEvent(QEvent* event)
{
    // The viewport narrows when the scroll bar appears, without the view being resized.
    if (event->type() == QEvent::Resize) {
        updateColumnCount(viewport()->width());
        relayoutGrid();
    }
    return QListView::viewportEvent(event);
}

void MediaGridView::mousePressEvent(QMouseEvent* event)
{
    // Selection is the window's, so the list's own press handling (current item, rubber
    // band, drag) stays off.
    if (event->button() == Qt::LeftButton) {
        // A press outside every tile's hit area changes no selection and only takes the focus.
        if (const auto url = urlAt(event->position().toPoint()))
            toggleOrSelect(*url, event->modifiers());
        setFocus(Qt::MouseFocusReason);
    }
    event->accept();
}

void MediaGridView::mouseReleaseEvent(QMouseEvent* event)
{
    // Swallowed so the list starts no drag or rubber band of its own.
    event->accept();
}

void MediaGridView::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
}

void MediaGridView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        if (const auto url = urlAt(event->position().toPoint()))
            openInlineViewer(*url);
    }
    event->accept();
}

void MediaGridView::keyPressEvent(QKeyEvent* event)
{
    // The Menu key arrives as a context-menu event of its own; Shift+F10 does not.
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        if (openKeyboardContextMenu())
            event->accept();
        else
            event->ignore();
        return;
    }
    std::optional<ArrowKey> key;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Any modifier other than the keypad flag, which Enter on the number pad carries, lets the
        // key go on to the parent.
        if (event->modifiers() & ~Qt::KeypadModifier) {
            event->ignore();
            return;
        }
        if (const auto url = currentItem()) {
            openInlineViewer(*url);
            event->accept();
        } else {
            event->ignore();
        }
        return;
    case Qt::Key_Left:
        key = ArrowKey::left;
        break;
    case Qt::Key_Right:
        key = ArrowKey::right;
        break;
    case Qt::Key_Up:
        key = ArrowKey::up;
        break;
    case Qt::Key_Down:
        key = ArrowKey::down;
        break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        // These keys get the list's own handling; this view's code leaves MainWindowState's
        // selection and m_currentUrl alone for them.
        QListView::keyPressEvent(event);
        return;
    default:
        // Ignored keys propagate to the parent widget, where window shortcuts can act on them.
        event->ignore();
        return;
    }
    if (navigateSelection(*key))
        event->accept();
    else
        event->ignore();
}

void MediaGridView::focusInEvent(QFocusEvent* event)
{
    // The list's own handling would make the first item current and scroll to it.
    QWidget::focusInEvent(event);
    // Keeps the shared focus state in step when the grid takes the focus by click or Tab.
    m_state.focusedField().setValue(FocusableField::detail);
    viewport()->update();
}

void MediaGridView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    viewport()->update();
}

void MediaGridView::contextMenuEvent(QContextMenuEvent* event)
{
    // A menu asked for from the keyboard belongs to the current item, wherever the
    // pointer or the middle of the view may be.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // A keyboard request with no current item opens nothing.
        openKeyboardContextMenu();
    } else if (const auto url = urlAt(event->pos())) {
        emit contextMenuRequested(*url, event->globalPos());
    }
    event->accept();
}

bool MediaGridView::openKeyboardContextMenu()
{
    const auto url = currentItem();
    if (!url)
        return false;
    const QModelIndex index = m_model->index(m_model->rowOf(*url));
    // Scrolls only when the tile is off screen, stopping any animation first so that it does not
    // pull the view away again.
    if (!isRowVisible(index.row())) {
        m_scrollAnimation->stop();
        scrollTo(index, QAbstractItemView::PositionAtCenter);
    }
    // Clipping to the viewport keeps the menu's point on screen when the tile is only partly
    // shown.
    const QRect tile = tileRect(visualRect(index)).intersected(viewport()->rect());
    emit contextMenuRequested(*url, viewport()->mapToGlobal(tile.center()));
    return true;
}

void MediaGridView::paintEvent(QPaintEvent* event)
{
    // The flag is cleared here and must be set by whatever draws a spinner during
    // QListView::paintEvent, so the timer runs only while the last paint drew a spinner.
    m_spinnerPainted = false;
    QListView::paintEvent(event);
    paintFocusMark();
    if (m_spinnerPainted && !m_spinnerTimer->isActive())
        m_spinnerTimer->start();
    else if (!m_spinnerPainted && m_spinnerTimer->isActive())
        m_spinnerTimer->stop();
}

void MediaGridView::paintFocusMark()
{
    // The ring is drawn only while the grid has the keyboard focus.
    if (!hasFocus())
        return;
    const auto url = focusTile();
    if (!url)
        return;
    // focusTile returns only URLs of this model, so rowOf finds a row here.
    const QRectF tile = tileRect(visualRect(m_model->index(m_model->rowOf(*url))));
    if (!tile.intersects(viewport()->rect()))
        return;
    // A dashed ring just inside the selection border, light over dark so that it shows on
    // any picture.
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath ring;
    // Inset by 5 pixels with 5-pixel corners, inside the tile's edge.
    ring.addRoundedRect(tile.adjusted(5, 5, -5, -5), 5, 5);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0, 0, 0, 140), 3));
    painter.drawPath(ring);
    QPen dashes(Qt::white, 1.5, Qt::DashLine);
    painter.setPen(dashes);
    painter.drawPath(ring);
}
