// The main window's layout: its three columns and their widths, the toolbar with the sort
// menu and the search field, and the window's fit on its screen. The window's behaviour is
// in ContentView.cpp.

#include "app/ContentView.h"
#include "app/grid/SearchResultsView.h"
#include "app/sidebar/SidebarView.h"
#include "library/MediaListing.h"
#include "library/OrvManage.h"
#include "platform/Dispatch.h"
#include "platform/Icons.h"
#include "viewer/InlineDetailView.h"
#include "viewer/InspectorView.h"

#include <QAction>
#include <QActionGroup>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>
#include <algorithm>

namespace {

// The sort menu shows the sort options' display texts, translated when the menu is built.
[[maybe_unused]] constexpr const char* kSortTexts[] = {
    QT_TRANSLATE_NOOP("ContentView", "File Name"),
    QT_TRANSLATE_NOOP("ContentView", "Creation Date"),
    QT_TRANSLATE_NOOP("ContentView", "Modification Date"),
    QT_TRANSLATE_NOOP("ContentView", "Rating"),
    QT_TRANSLATE_NOOP("ContentView", "Ascending"),
    QT_TRANSLATE_NOOP("ContentView", "Descending"),
};

// Applies only the minimum and maximum widths; a maximum of 0 becomes QWIDGETSIZE_MAX, which means
// no limit. The ideal width goes to the splitter's sizes instead.
void applyWidths(QWidget* column, const ContentView::ColumnWidths& widths)
{
    column->setMinimumWidth(widths.minimum);
    column->setMaximumWidth(widths.maximum > 0 ? widths.maximum : QWIDGETSIZE_MAX);
}

} // namespace

// The columns go in the order sidebar, content, inspector. The index-based stretch factors and the
// three-entry size lists below rely on this order. Only index 1, the grid, stretches, so extra
// window width goes to it.
void ContentView::arrangeColumns()
{
    m_splitter->addWidget(m_sidebarColumn);
    m_splitter->addWidget(m_contentStack);
    m_splitter->addWidget(m_inspectorColumn);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setStretchFactor(2, 0);
    applyWidths(m_sidebarColumn, sidebarWidths);
    applyContentColumnState();
    // The constructor calls this before buildToolbar, while the inspector action is still null.
    // This call therefore returns early, and buildToolbar applies the inspector state again at its
    // end.
    applyInspectorState();
    // Starting sizes 230, 690 and 300; resetInitialLayout computes them again once the window is
    // shown.
    m_splitter->setSizes({sidebarWidths.ideal, contentWidths.ideal, inspectorWidths.ideal});
}

QWidget* ContentView::contentColumn() const
{
    return m_contentStack;
}

QWidget* ContentView::inspectorColumn() const
{
    return m_inspectorColumn;
}

QWidget* ContentView::buildSidebarColumn()
{
    auto* sidebar = new SidebarView(&m_orvManager, m_splitter);
    sidebar->bindFocus(m_state.focusedField());
    return sidebar;
}

InspectorView* ContentView::createInspectorView()
{
    // Made without a parent; buildInspectorColumn adds it to the stacked column, which reparents
    // it.
    auto* inspector = new InspectorView(m_orvManager, *m_clipService);
    inspector->setSelection(m_state.selection());
    return inspector;
}

QWidget* ContentView::buildInspectorColumn()
{
    auto* column = new QStackedWidget(m_splitter);
    m_inspectorView = createInspectorView();
    // An empty page shown while the inspector is collapsed; applyInspectorState switches between
    // the two pages.
    m_collapsedInspector = new QWidget;
    column->addWidget(m_inspectorView);
    column->addWidget(m_collapsedInspector);
    return column;
}

void ContentView::removeViewerToolbarActions()
{
    // An action deleted since it was added reads as null through its QPointer and is skipped.
    for (const QPointer<QAction>& action : std::as_const(m_viewerToolbarActions))
        if (action)
            m_toolbar->removeAction(action);
    m_viewerToolbarActions.clear();
}

void ContentView::showViewerToolbarActions()
{
    // Clearing first keeps repeated calls, such as on toolbarActionsChanged, from adding the
    // viewer's actions twice.
    removeViewerToolbarActions();
    if (!m_detailView)
        return;
    // The viewer's items lead the toolbar, where navigation belongs.
    QAction* first = m_toolbar->actions().value(0);
    for (QAction* action : m_detailView->toolbarActions()) {
        m_toolbar->insertAction(first, action);
        m_viewerToolbarActions.append(action);
        // Tool bar buttons take no focus by default; these are the keyboard's way back.
        if (QWidget* button = m_toolbar->widgetForAction(action))
            button->setFocusPolicy(Qt::TabFocus);
    }
}

void ContentView::buildToolbar()
{
    auto* toolbar = addToolBar(tr("Toolbar"));
    m_toolbar = toolbar;
    toolbar->setObjectName(QStringLiteral("mainToolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);

    buildSortMenu();
    // The sort button is the first item, so the viewer's actions are later inserted ahead of it.
    toolbar->addWidget(m_sortButton);

    // The expanding spacer pushes refresh, the inspector toggle and the search field to the right
    // edge.
    auto* spacer = new QWidget(toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);

    m_refreshAction =
        toolbar->addAction(Icons::icon(QStringLiteral("arrow.clockwise")), tr("Refresh"));
    connect(m_refreshAction, &QAction::triggered, this,
            [this] { m_orvManager.checkFolderSyncStatus(); });

    m_inspectorAction =
        toolbar->addAction(Icons::icon(QStringLiteral("sidebar.right")), tr("Hide Info Panel"));
    m_inspectorAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    m_inspectorAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_inspectorAction, &QAction::triggered, this, &ContentView::toggleInspector);

    m_searchField = new QLineEdit(toolbar);
    m_searchField->setPlaceholderText(tr("Search Photos"));
    m_searchField->setAccessibleName(tr("Search Photos"));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setFixedWidth(220);
    QAction* magnifier = m_searchField->addAction(Icons::icon(QStringLiteral("magnifyingglass")),
                                                  QLineEdit::LeadingPosition);
    // The field's own buttons (the magnifier and the clear button) are named on the buttons
    // themselves: renaming their actions would draw their icons now, and a window must come
    // up without reading any picture.
    for (QToolButton* button : m_searchField->findChildren<QToolButton*>()) {
        const QString name =
            button->defaultAction() == magnifier ? tr("Search Photos") : tr("Clear");
        button->setToolTip(name);
        button->setAccessibleName(name);
    }
    // eventFilter handles Escape in this field.
    m_searchField->installEventFilter(this);
    toolbar->addWidget(m_searchField);
    m_findAction = new QAction(tr("Find"), this);
    m_findAction->setShortcut(QKeySequence::Find);
    m_findAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_findAction, &QAction::triggered, this, [this] {
        m_searchField->setFocus(Qt::ShortcutFocusReason);
        m_searchField->selectAll();
    });
    // Added to the window and not to the toolbar: it shows no button, but its shortcut still
    // works.
    addAction(m_findAction);
    // The button that shows the tool bar's items that do not fit a narrow window.
    if (auto* more = toolbar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"))) {
        more->setToolTip(tr("More"));
        more->setAccessibleName(tr("More"));
    }
    // Two-way binding with the window state. The guard below stops the loop, because setText would
    // emit textChanged and set the same text again.
    connect(m_searchField, &QLineEdit::textChanged, &m_state, &MainWindowState::setSearchText);
    connect(&m_state, &MainWindowState::searchTextChanged, m_searchField,
            [this](const QString& text) {
                if (m_searchField->text() != text)
                    m_searchField->setText(text);
            });
    // The inspector action exists now, so its text and the columns match the state.
    applyInspectorState();
}

void ContentView::buildSortMenu()
{
    m_sortMenu = new QMenu(tr("Sort"), this);
    m_sortMenu->addSection(tr("Sort by"));
    m_criterionGroup = new QActionGroup(this);
    for (SortCriterion criterion : allSortCriteria()) {
        // The raw value is the source text, translated in the ContentView context where kSortTexts
        // lists the texts.
        QAction* action = m_sortMenu->addAction(tr(rawValue(criterion).toUtf8().constData()));
        action->setCheckable(true);
        action->setData(QVariant::fromValue(criterion));
        m_criterionGroup->addAction(action);
        // The checks follow through the sortCriterionChanged connection to updateSortChecks, not
        // here.
        connect(action, &QAction::triggered, this,
                [this, criterion] { m_orvManager.listing().setSortCriterion(criterion); });
    }
    m_sortMenu->addSection(tr("Order"));
    m_orderGroup = new QActionGroup(this);
    for (SortOrder order : allSortOrders()) {
        QAction* action = m_sortMenu->addAction(tr(rawValue(order).toUtf8().constData()));
        action->setCheckable(true);
        action->setData(QVariant::fromValue(order));
        m_orderGroup->addAction(action);
        connect(action, &QAction::triggered, this,
                [this, order] { m_orvManager.listing().setSortOrder(order); });
    }

    // InstantPopup: a click opens the menu at once, with no separate arrow.
    m_sortButton = new QToolButton(this);
    m_sortButton->setText(tr("Sort"));
    m_sortButton->setToolTip(tr("Sort"));
    m_sortButton->setIcon(Icons::icon(QStringLiteral("arrow.up.arrow.down.circle")));
    m_sortButton->setPopupMode(QToolButton::InstantPopup);
    m_sortButton->setMenu(m_sortMenu);
    // Sets the first checks from the manager's current sort.
    updateSortChecks();
}

void ContentView::updateSortChecks()
{
    for (QAction* action : m_criterionGroup->actions())
        action->setChecked(action->data().value<SortCriterion>() == m_orvManager.sortCriterion());
    for (QAction* action : m_orderGroup->actions())
        action->setChecked(action->data().value<SortOrder>() == m_orvManager.sortOrder());
}

void ContentView::applyContentColumnState()
{
    // While the viewer is shown the content column has no width limits. The grid's limits are
    // applied again when the grid comes back.
    if (m_state.isDetailViewActive() && m_detailView) {
        m_contentStack->setCurrentWidget(m_detailView);
        m_contentStack->setMinimumWidth(0);
        m_contentStack->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        m_contentStack->setCurrentWidget(m_grid);
        // The grid's minimum follows the window width, and it has no maximum.
        applyWidths(m_contentStack,
                    {contentMinimumWidth(), contentWidths.ideal, contentWidths.maximum});
    }
}

int ContentView::contentMinimumWidth() const
{
    // A window narrower than the three columns' minimums together (on a small screen) takes
    // what is missing from the grid, which works at any width; the columns would otherwise
    // be laid over one another and cover the inspector's left edge.
    if (!m_splitter->isVisible())
        return contentWidths.minimum;
    // Example: splitter width 820, handle width 4, inspector shown. That gives 8 for handles and
    // 820-200-240-8 = 372 as the minimum. At width 1000 the room is 552, clamped to 400. If the
    // window is too narrow for the other columns' minimums, the result is 0.
    const int handles = m_splitter->handleWidth() * (m_splitter->count() - 1);
    const int inspector = m_state.isInspectorCollapsed() ? 0 : inspectorWidths.minimum;
    const int room = m_splitter->width() - sidebarWidths.minimum - inspector - handles;
    return std::clamp(room, 0, contentWidths.minimum);
}

void ContentView::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // With the viewer open the column is unconstrained, so only the grid's minimum has to be
    // recomputed on each resize.
    if (!m_state.isDetailViewActive() || !m_detailView)
        applyContentColumnState();
}

void ContentView::applyInspectorState()
{
    // Guards the calls that come before the inspector column or the toolbar exist.
    if (!m_inspectorColumn || !m_inspectorAction)
        return;
    // The grid's minimum depends on whether the inspector takes room.
    applyContentColumnState();
    const bool collapsed = m_state.isInspectorCollapsed();
    const QString title = collapsed ? tr("Show Info Panel") : tr("Hide Info Panel");
    m_inspectorAction->setText(title);
    m_inspectorAction->setToolTip(title);
    if (collapsed) {
        m_inspectorColumn->setCurrentWidget(m_collapsedInspector);
        m_inspectorColumn->setMinimumWidth(0);
        m_inspectorColumn->setMaximumWidth(0);
        // The inspector's width goes to the grid: {230, 690, 300} becomes {230, 990, 0}.
        QList<int> sizes = m_splitter->sizes();
        if (sizes.size() == 3 && sizes[2] > 0) {
            sizes[1] += sizes[2];
            sizes[2] = 0;
            m_splitter->setSizes(sizes);
        }
    } else {
        m_inspectorColumn->setCurrentWidget(m_inspectorView);
        applyWidths(m_inspectorColumn, inspectorWidths);
        QList<int> sizes = m_splitter->sizes();
        // Showing the inspector again takes its ideal width from the grid, never below 0: {230,
        // 990, 0} becomes {230, 690, 300}.
        if (sizes.size() == 3 && sizes[2] < inspectorWidths.minimum) {
            sizes[1] = qMax(0, sizes[1] - inspectorWidths.ideal);
            sizes[2] = inspectorWidths.ideal;
            m_splitter->setSizes(sizes);
        }
    }
}

void ContentView::toggleInspector()
{
    m_state.setInspectorCollapsed(!m_state.isInspectorCollapsed());
}

QSize ContentView::minimumSizeFor(const QSize& available)
{
    // An empty size, for example when the frame is larger than the screen's free area, leaves the
    // full 1200x800.
    if (available.isEmpty())
        return minimumWindowSize;
    // Example: a free area of 1366x728 gives a minimum of 1200x728.
    return minimumWindowSize.boundedTo(available);
}

void ContentView::updateMinimumSize()
{
    const QScreen* current = screen();
    if (!current)
        return;
    // The frame (title bar, borders) must fit on the screen too.
    const QSize frame = isVisible() ? frameGeometry().size() - geometry().size() : QSize();
    setMinimumSize(minimumSizeFor(current->availableSize() - frame));
}

void ContentView::fitIntoScreen()
{
    const QScreen* current = screen();
    if (!current)
        return;
    // The minimum is lowered first; otherwise the resize below would be held at the old minimum.
    updateMinimumSize();
    const QRect available = current->availableGeometry();
    const QSize frame = frameGeometry().size() - geometry().size();
    // The window only shrinks here and never grows.
    const QSize fitted = size().boundedTo(available.size() - frame);
    if (fitted != size())
        resize(fitted);
    const QSize outer = fitted + frame;
    const QPoint position = frameGeometry().topLeft();
    // The top-left corner is clamped so the right and bottom edges stay on the free area. Example:
    // right edge 1919, outer width 1000, x 1200; the upper bound is 1920-1000 = 920, so the window
    // moves to x 920.
    const QPoint inside(
        qBound(available.left(), position.x(), available.right() + 1 - outer.width()),
        qBound(available.top(), position.y(), available.bottom() + 1 - outer.height()));
    if (inside != position)
        move(inside);
}

void ContentView::watchScreen()
{
    QWindow* window = windowHandle();
    if (!window)
        return;
    // The previous screen's connection is dropped, so only the current screen's free area changes
    // the minimum.
    const auto follow = [this](QScreen* screen) {
        disconnect(m_screenConnection);
        if (screen)
            m_screenConnection = connect(screen, &QScreen::availableGeometryChanged, this,
                                         &ContentView::updateMinimumSize);
        updateMinimumSize();
    };
    connect(window, &QWindow::screenChanged, this, follow);
    // The current screen is followed at once, not only after a change.
    follow(window->screen());
}

void ContentView::resetInitialLayout()
{
    orv::after(0.1, this, [this] {
        // The window frame is known by now on every desktop.
        fitIntoScreen();
        // Every column shown again: the sidebar and the inspector at their ideal widths and
        // the rest of the window for the grid, which later resizes also give to the grid.
        QList<int> sizes = m_splitter->sizes();
        if (sizes.size() == 3) {
            // Example: total 1180 with the inspector shown gives a sidebar of max(200, min(230,
            // 1180-300-400)) = 230 and a grid of 650. For a total of 850, 850-300-400 = 150, so
            // the sidebar gets its minimum of 200 and the grid 350.
            const int total = sizes[0] + sizes[1] + sizes[2];
            const int inspector = m_state.isInspectorCollapsed() ? 0 : inspectorWidths.ideal;
            const int sidebar =
                qMax(sidebarWidths.minimum,
                     qMin(sidebarWidths.ideal, total - inspector - contentWidths.minimum));
            m_splitter->setSizes({sidebar, qMax(0, total - sidebar - inspector), inspector});
        }
        m_state.focusedField().setValue(FocusableField::sidebar);
        // The focus moves only if the focus state took the value.
        if (m_state.focusedField().value() == FocusableField::sidebar)
            m_sidebarColumn->setFocus(Qt::OtherFocusReason);
        // hasInitialLayout reports this flag; until it is set, this step may still move the focus
        // to the sidebar.
        m_initialLayoutDone = true;
    });
}
