#include "app/ContentView.h"

#include "app/LibraryThumbnails.h"
#include "app/grid/GridContextMenu.h"
#include "app/grid/MediaGridView.h"
#include "app/grid/SearchResultsView.h"
#include "app/sidebar/SidebarView.h"
#include "engine/ChineseClipService.h"
#include "library/EmbeddingRequester.h"
#include "library/LibraryPaths.h"
#include "library/MediaListing.h"
#include "library/OrvManage.h"
#include "library/TagsAndRatings.h"
#include "platform/Console.h"
#include "platform/Dispatch.h"
#include "platform/FutureWatch.h"
#include "platform/Icons.h"
#include "platform/NotificationCenter.h"
#include "update/UpdateAlertDialog.h"
#include "update/UpdateAlertModifier.h"
#include "update/UpdateService.h"
#include "viewer/ExportFlow.h"
#include "viewer/InlineDetailView.h"
#include "viewer/InspectorView.h"
#include "viewer/VideoPlayerControlView.h"
#include "viewer/ViewerContextMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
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

void applyWidths(QWidget* column, const ContentView::ColumnWidths& widths)
{
    column->setMinimumWidth(widths.minimum);
    column->setMaximumWidth(widths.maximum > 0 ? widths.maximum : QWIDGETSIZE_MAX);
}

} // namespace

ContentView::ContentView(OrvManage& orvManager, UpdateService& updateService, QWidget* parent)
    : QMainWindow(parent), m_orvManager(orvManager), m_updateService(updateService),
      m_clipService(new ChineseClipService(this))
{
    m_clipService->setThumbnailSource(libraryThumbnails());
    m_search = [this](const QString& query, const std::optional<QStringList>& scope, int topK) {
        return m_clipService->searchWithDatabase(query, scope, topK);
    };
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Orvanta"));
    updateMinimumSize();
    setUnifiedTitleAndToolBarOnMac(true);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    m_sidebarColumn = buildSidebarColumn();
    m_contentStack = new QStackedWidget(m_splitter);
    m_grid = new SearchResultsView(m_orvManager, m_state, m_contentStack);
    m_exportFlow = new ExportFlow(this);
    m_gridMenu = new GridContextMenu(m_orvManager, m_state, *m_exportFlow, this);
    connect(m_grid, &SearchResultsView::contextMenuRequested, m_gridMenu, &GridContextMenu::popup);
    m_contentStack->addWidget(m_grid);
    m_inspectorColumn = static_cast<QStackedWidget*>(buildInspectorColumn());

    m_splitter->addWidget(m_sidebarColumn);
    m_splitter->addWidget(m_contentStack);
    m_splitter->addWidget(m_inspectorColumn);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setStretchFactor(2, 0);
    applyWidths(m_sidebarColumn, sidebarWidths);
    applyContentColumnState();
    applyInspectorState();
    m_splitter->setSizes({sidebarWidths.ideal, contentWidths.ideal, inspectorWidths.ideal});
    setCentralWidget(m_splitter);

    buildToolbar();
    new UpdateAlertModifier(&m_updateService, this);

    connect(&m_orvManager, &OrvManage::filterChanged, this, &ContentView::filterChanged);
    connect(&m_orvManager, &OrvManage::folderRenamed, this, &ContentView::followRenamedFolder);
    connect(&m_orvManager, &OrvManage::sortCriterionChanged, this, &ContentView::updateSortChecks);
    connect(&m_orvManager, &OrvManage::sortOrderChanged, this, &ContentView::updateSortChecks);
    connect(&m_orvManager, &OrvManage::storeUnavailable, this,
            &ContentView::showStoreProblemNotice);

    // A listing is published (or found empty) when loading ends; a reload first empties the
    // listing, which removes nothing from the grid for good.
    connect(&m_orvManager, &OrvManage::isLoadingChanged, this,
            &ContentView::dropSelectionOutsideGrid);
    connect(&m_state, &MainWindowState::searchResultsChanged, this,
            &ContentView::dropSelectionOutsideGrid);
    connect(&m_state, &MainWindowState::isSearchingChanged, this,
            &ContentView::dropSelectionOutsideGrid);

    connect(&m_state, &MainWindowState::detailViewActiveChanged, this,
            &ContentView::detailViewActiveChanged);
    connect(&m_state, &MainWindowState::selectionChanged, this, &ContentView::selectionChanged);
    // After the window's own handler, which clears the previous photo's camera data first,
    // so that a new selection is drawn once.
    auto* inspector = static_cast<InspectorView*>(m_inspectorView);
    const auto syncInspector = [this, inspector] {
        inspector->setSelectionAndMetadata(m_state.selection(), m_state.imageMetadata(),
                                           m_state.isImageMetadataUnreadable());
    };
    connect(&m_state, &MainWindowState::selectionChanged, inspector, syncInspector);
    connect(&m_state, &MainWindowState::imageMetadataChanged, inspector, syncInspector);
    connect(&m_state, &MainWindowState::searchTextChanged, this, &ContentView::searchTextChanged);
    connect(&m_state, &MainWindowState::inspectorCollapsedChanged, this,
            &ContentView::applyInspectorState);
    // The open viewer holds the keyboard while the window's focus target is `detail`.
    connect(&m_state.focusedField(), &FocusState::valueChanged, this,
            [this](std::optional<FocusableField> field) {
                if (field == FocusableField::detail && m_detailView && !m_detailView->hasFocus())
                    m_detailView->setFocus(Qt::OtherFocusReason);
            });
}

ContentView::~ContentView()
{
    // The viewer goes first, while the window it reports to is still whole.
    if (m_detailView) {
        disconnect(m_detailView, nullptr, this, nullptr);
        delete m_detailView;
        m_detailView = nullptr;
    }
    // Calls this window was computing go to the next window, or expire.
    m_orvManager.embeddings().removeProvider(this);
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

InlineDetailView* ContentView::createDetailView()
{
    auto* view = new InlineDetailView(
        m_orvManager, m_orvManager.imageURLs(),
        {[this] { return m_state.selectedImageURL(); },
         [this](const std::optional<QUrl>& url) { m_state.setSelectedImageURL(url); }},
        {[this] { return m_state.isDetailViewActive(); },
         [this](const bool& active) { m_state.setDetailViewActive(active); }});
    connect(&m_state, &MainWindowState::selectionChanged, view,
            &InlineDetailView::selectedImageURLChanged);
    // The viewer pages through the manager's listing as it is now, also after a deletion
    // or a re-sort while it stays open.
    connect(&m_orvManager, &OrvManage::imageURLsChanged, view,
            [this, view] { view->setImageURLs(m_orvManager.imageURLs()); });
    connect(view, &InlineDetailView::focusGained, this,
            [this] { m_state.focusedField().setValue(FocusableField::detail); });
    connect(view, &InlineDetailView::toolbarActionsChanged, this,
            &ContentView::showViewerToolbarActions);
    // The menu lives as long as the viewer it edits for.
    auto* menu = new ViewerContextMenu(
        m_orvManager,
        ViewerContextMenu::viewerOf(
            view, [this](const QUrl& url) { m_state.setSelectedImageURL(url); },
            [this] { m_state.setDetailViewActive(false); }),
        *m_exportFlow, this, view);
    connect(view, &InlineDetailView::contextMenuRequested, menu, &ViewerContextMenu::popup);
    connect(view, &InlineDetailView::originalImageChanged, menu,
            &ViewerContextMenu::originalImageChanged);
    return view;
}

void ContentView::openDetailView()
{
    closeDetailView();
    m_detailView = createDetailView();
    m_contentStack->addWidget(m_detailView);
    showViewerToolbarActions();
}

void ContentView::closeDetailView()
{
    if (!m_detailView)
        return;
    InlineDetailView* view = m_detailView;
    m_detailView = nullptr;
    removeViewerToolbarActions();
    disconnect(view, nullptr, this, nullptr);
    m_contentStack->removeWidget(view);
    view->hide();
    // Nothing of the closed item may go on playing; the widget itself goes once the event
    // that closed it (perhaps its own toolbar button) has been handled.
    if (VideoPlayerControlView* pane = view->videoPane())
        pane->releasePlayer();
    view->deleteLater();
}

void ContentView::removeViewerToolbarActions()
{
    for (const QPointer<QAction>& action : std::as_const(m_viewerToolbarActions))
        if (action)
            m_toolbar->removeAction(action);
    m_viewerToolbarActions.clear();
}

void ContentView::showViewerToolbarActions()
{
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

QWidget* ContentView::createInspectorView()
{
    auto* inspector = new InspectorView(m_orvManager, *m_clipService);
    inspector->setSelectionAndMetadata(m_state.selection(), m_state.imageMetadata(),
                                       m_state.isImageMetadataUnreadable());
    return inspector;
}

QWidget* ContentView::buildInspectorColumn()
{
    auto* column = new QStackedWidget(m_splitter);
    m_inspectorView = createInspectorView();
    m_collapsedInspector = new QWidget;
    column->addWidget(m_inspectorView);
    column->addWidget(m_collapsedInspector);
    return column;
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
    toolbar->addWidget(m_sortButton);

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
    m_searchField->installEventFilter(this);
    toolbar->addWidget(m_searchField);
    m_findAction = new QAction(tr("Find"), this);
    m_findAction->setShortcut(QKeySequence::Find);
    m_findAction->setShortcutContext(Qt::WindowShortcut);
    connect(m_findAction, &QAction::triggered, this, [this] {
        m_searchField->setFocus(Qt::ShortcutFocusReason);
        m_searchField->selectAll();
    });
    addAction(m_findAction);
    // The button that shows the tool bar's items that do not fit a narrow window.
    if (auto* more = toolbar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"))) {
        more->setToolTip(tr("More"));
        more->setAccessibleName(tr("More"));
    }
    connect(m_searchField, &QLineEdit::textChanged, &m_state, &MainWindowState::setSearchText);
    connect(&m_state, &MainWindowState::searchTextChanged, m_searchField,
            [this](const QString& text) {
                if (m_searchField->text() != text)
                    m_searchField->setText(text);
            });
    applyInspectorState();
}

void ContentView::buildSortMenu()
{
    m_sortMenu = new QMenu(tr("Sort"), this);
    m_sortMenu->addSection(tr("Sort by"));
    m_criterionGroup = new QActionGroup(this);
    for (SortCriterion criterion : allSortCriteria()) {
        QAction* action = m_sortMenu->addAction(tr(rawValue(criterion).toUtf8().constData()));
        action->setCheckable(true);
        action->setData(QVariant::fromValue(criterion));
        m_criterionGroup->addAction(action);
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

    m_sortButton = new QToolButton(this);
    m_sortButton->setText(tr("Sort"));
    m_sortButton->setToolTip(tr("Sort"));
    m_sortButton->setIcon(Icons::icon(QStringLiteral("arrow.up.arrow.down.circle")));
    m_sortButton->setPopupMode(QToolButton::InstantPopup);
    m_sortButton->setMenu(m_sortMenu);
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
    if (m_state.isDetailViewActive() && m_detailView) {
        m_contentStack->setCurrentWidget(m_detailView);
        m_contentStack->setMinimumWidth(0);
        m_contentStack->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        m_contentStack->setCurrentWidget(m_grid);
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
    const int handles = m_splitter->handleWidth() * (m_splitter->count() - 1);
    const int inspector = m_state.isInspectorCollapsed() ? 0 : inspectorWidths.minimum;
    const int room = m_splitter->width() - sidebarWidths.minimum - inspector - handles;
    return std::clamp(room, 0, contentWidths.minimum);
}

void ContentView::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (!m_state.isDetailViewActive() || !m_detailView)
        applyContentColumnState();
}

void ContentView::applyInspectorState()
{
    if (!m_inspectorColumn || !m_inspectorAction)
        return;
    applyContentColumnState();
    const bool collapsed = m_state.isInspectorCollapsed();
    const QString title = collapsed ? tr("Show Info Panel") : tr("Hide Info Panel");
    m_inspectorAction->setText(title);
    m_inspectorAction->setToolTip(title);
    if (collapsed) {
        m_inspectorColumn->setCurrentWidget(m_collapsedInspector);
        m_inspectorColumn->setMinimumWidth(0);
        m_inspectorColumn->setMaximumWidth(0);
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
    if (available.isEmpty())
        return minimumWindowSize;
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
    updateMinimumSize();
    const QRect available = current->availableGeometry();
    const QSize frame = frameGeometry().size() - geometry().size();
    const QSize fitted = size().boundedTo(available.size() - frame);
    if (fitted != size())
        resize(fitted);
    const QSize outer = fitted + frame;
    const QPoint position = frameGeometry().topLeft();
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
    const auto follow = [this](QScreen* screen) {
        disconnect(m_screenConnection);
        if (screen)
            m_screenConnection = connect(screen, &QScreen::availableGeometryChanged, this,
                                         &ContentView::updateMinimumSize);
        updateMinimumSize();
    };
    connect(window, &QWindow::screenChanged, this, follow);
    follow(window->screen());
}

void ContentView::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_wasShown)
        return;
    m_wasShown = true;
    watchScreen();
    fitIntoScreen();

    // The library asks the first window shown for its vectors, computed with its engine.
    m_orvManager.embeddings().addProvider(this,
                                          [this](const QImage& image, const QString& filename) {
                                              return answerEmbeddingRequest(image, filename);
                                          });
    connect(&m_orvManager, &OrvManage::imagesDeleted, this, &ContentView::handleImagesDeleted);
    // A store that cannot be used is told of once the window is there to say it.
    m_orvManager.checkStore();
    showStoreProblemNotice();

    emit contentShown();
    loadModelsTask();
    resetInitialLayout();
}

bool ContentView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_searchField || event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier)
        return false;
    if (!m_searchField->text().isEmpty()) {
        m_searchField->clear();
        return true;
    }
    if (m_detailView && m_state.isDetailViewActive())
        m_detailView->setFocus(Qt::OtherFocusReason);
    else if (MediaGridView* grid = m_grid->visibleGrid())
        grid->setFocus(Qt::OtherFocusReason);
    else
        m_sidebarColumn->setFocus(Qt::OtherFocusReason);
    return true;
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
            const int total = sizes[0] + sizes[1] + sizes[2];
            const int inspector = m_state.isInspectorCollapsed() ? 0 : inspectorWidths.ideal;
            const int sidebar =
                qMax(sidebarWidths.minimum,
                     qMin(sidebarWidths.ideal, total - inspector - contentWidths.minimum));
            m_splitter->setSizes({sidebar, qMax(0, total - sidebar - inspector), inspector});
        }
        m_state.focusedField().setValue(FocusableField::sidebar);
        if (m_state.focusedField().value() == FocusableField::sidebar)
            m_sidebarColumn->setFocus(Qt::OtherFocusReason);
        m_initialLayoutDone = true;
    });
}

void ContentView::loadModelsTask()
{
    m_clipService->ensureModelsLoaded();
}

void ContentView::detailViewActiveChanged(bool active)
{
    // A viewer closed by typing into the search field (or by anything else outside it)
    // leaves the keyboard where the user put it; only a focus inside the viewer moves on
    // to the sidebar.
    QPointer<QWidget> focusElsewhere;
    if (QWidget* focus = QApplication::focusWidget(); !active && focus && focus->window() == this) {
        const bool inViewer =
            m_detailView && (focus == m_detailView || m_detailView->isAncestorOf(focus));
        if (!inViewer)
            focusElsewhere = focus;
    }

    // Every opening starts a viewer afresh.
    if (active)
        openDetailView();
    else
        closeDetailView();
    applyContentColumnState();
    if (active) {
        m_state.focusedField().setValue(FocusableField::detail);
        m_detailView->setFocus(Qt::OtherFocusReason);
    } else {
        m_state.focusedField().setValue(FocusableField::sidebar);
        m_state.setSelection({});
        if (focusElsewhere && focusElsewhere->isVisible() && !focusElsewhere->hasFocus())
            focusElsewhere->setFocus(Qt::OtherFocusReason);
    }
}

void ContentView::selectionChanged()
{
    m_state.setImageMetadataUnreadable(false);
    m_state.setImageMetadata(std::nullopt);
    const quint64 generation = ++m_metadataGeneration;
    if (m_state.selection().size() != 1)
        return;
    const QUrl url = *m_state.selection().constBegin();
    whenFinished<std::optional<ImageMetadata>>(
        m_work.run(orv::Qos::UserInitiated,
                   [url](orv::OwnedWork::Stopping) { return ImageMetadata::load(url); }),
        this, [this, generation](const QFuture<std::optional<ImageMetadata>>& future) {
            // A read for an earlier selection is of no use any more.
            if (generation != m_metadataGeneration || future.resultCount() == 0)
                return;
            // No record at all: the file cannot be read, and the inspector must say so
            // rather than wait for ever.
            m_state.setImageMetadata(future.result());
            m_state.setImageMetadataUnreadable(!future.result());
        });
}

void ContentView::filterChanged(const LibraryFilter& previous)
{
    const LibraryFilter& filter = m_orvManager.filter();
    // Another tag closes the viewer but keeps the search.
    if (filter.selectedTag() != previous.selectedTag())
        m_state.setDetailViewActive(false);
    const auto folder = filter.selectedFolder();
    if (folder == previous.selectedFolder() && filter.selectedRating() == previous.selectedRating())
        return;
    const bool renamed = folder && m_renamedFolderId == folder->id();
    m_renamedFolderId.reset();
    if (renamed)
        return;
    m_state.setDetailViewActive(false);
    m_state.setSearchText(QString());
    m_state.setSearchResults({});
    retireSearches();
}

void ContentView::followRenamedFolder(const QUrl& oldURL, const QUrl& newURL)
{
    const QString oldPath = oldURL.toLocalFile();
    const QString newPath = newURL.toLocalFile();
    const auto moved = [&](const QUrl& url) {
        const QString path = url.toLocalFile();
        return isPathInside(path, oldPath) ? QUrl::fromLocalFile(newPath + path.mid(oldPath.size()))
                                           : url;
    };
    // The folder filter that follows the rename is the same folder, not a new choice: the
    // search and the open viewer stay.
    const std::optional<Folder> selected = m_orvManager.selectedFolder();
    if (selected && isPathInside(selected->path(), oldPath))
        m_renamedFolderId = QUrl(moved(selected->url)).toString(QUrl::FullyEncoded);
    QSet<QUrl> selection;
    for (const QUrl& url : m_state.selection())
        selection.insert(moved(url));
    if (selection != m_state.selection())
        m_state.setSelection(selection);
}

void ContentView::dropSelectionOutsideGrid()
{
    const QSet<QUrl>& selection = m_state.selection();
    if (selection.isEmpty() || m_state.isDetailViewActive())
        return;
    QSet<QUrl> kept;
    const auto keepShown = [&](const QUrl& url) {
        if (selection.contains(url))
            kept.insert(url);
    };
    if (m_state.searchText().isEmpty()) {
        // A reload under way has emptied the listing for a moment: its result decides.
        if (m_orvManager.isLoading())
            return;
        for (const QUrl& url : m_orvManager.imageURLs())
            keepShown(url);
    } else {
        if (m_state.isSearching())
            return;
        for (const SearchResult& result : m_state.searchResults())
            keepShown(result.url);
    }
    if (kept.size() != selection.size())
        m_state.setSelection(kept);
}

void ContentView::retireSearches()
{
    ++m_searchGeneration;
    m_state.setSearching(false);
}

void ContentView::searchTextChanged(const QString& text)
{
    if (text.isEmpty()) {
        m_state.setSearchResults({});
        retireSearches();
        m_grid->setShowNormalPhotos(true);
        return;
    }
    m_grid->setShowNormalPhotos(false);
    if (m_state.isDetailViewActive())
        m_state.setDetailViewActive(false);
    m_state.setSearching(true);
    const quint64 generation = ++m_searchGeneration;
    // The scope is read when the search runs, after the events already queued.
    QMetaObject::invokeMethod(
        this, [this, text, generation] { performSearch(text, generation); }, Qt::QueuedConnection);
}

ContentView::SearchScope ContentView::chooseSearchScope() const
{
    SearchScope scope;
    if (const auto tag = m_orvManager.selectedTag()) {
        QStringList paths;
        for (const QString& path : m_orvManager.tags().pathsWithTag(*tag))
            if (QFileInfo::exists(path))
                paths.append(path);
        scope.logLine = QStringLiteral("🔍 在tag '%1' 下的 %2 张照片中搜索")
                            .arg(*tag, QString::number(paths.size()));
        scope.endsEmpty = paths.isEmpty();
        scope.paths = paths;
    } else if (const auto folder = m_orvManager.selectedFolder()) {
        QStringList paths;
        paths.reserve(m_orvManager.imageURLs().size());
        for (const QUrl& url : m_orvManager.imageURLs())
            paths.append(url.toLocalFile());
        scope.logLine =
            QStringLiteral("🔍 在文件夹 '%1' 下的 %2 张照片中搜索")
                .arg(QFileInfo(folder->path()).fileName(), QString::number(paths.size()));
        scope.endsEmpty = paths.isEmpty();
        scope.paths = paths;
    } else {
        scope.logLine = QStringLiteral("🔍 搜索全部照片");
    }
    return scope;
}

void ContentView::performSearch(const QString& query, quint64 generation)
{
    if (generation != m_searchGeneration)
        return; // a newer search or a cleared field has replaced this one
    const SearchScope scope = chooseSearchScope();
    orv::logLine(scope.logLine);
    if (scope.endsEmpty) {
        m_state.setSearchModelsMissing(false);
        m_state.setSearchResults({});
        m_state.setSearching(false);
        return;
    }
    whenFinished<QList<SearchResult>>(
        m_search(query, scope.paths, searchTopK), this,
        [this, generation](const QFuture<QList<SearchResult>>& future) {
            if (generation != m_searchGeneration)
                return;
            const QList<SearchResult> results =
                future.resultCount() > 0 ? future.result() : QList<SearchResult>();
            // Without its encoders the engine finds nothing for any words: say why.
            m_state.setSearchModelsMissing(results.isEmpty() && !m_clipService->modelsLoaded() &&
                                           !m_clipService->isLoadingModels());
            m_state.setSearchResults(results);
            m_state.setSearching(false);
        });
}

QFuture<EmbeddingRequester::Answer> ContentView::answerEmbeddingRequest(const QImage& image,
                                                                        const QString& filename)
{
    // Dropped unfinished when the window goes, which tells the library no answer comes.
    auto answer = std::make_shared<QPromise<EmbeddingRequester::Answer>>();
    answer->start();
    whenFinished<void>(
        m_clipService->ensureModelsLoaded(), this,
        [this, image, filename, answer](const QFuture<void>&) {
            using Result = ChineseClipService::ImageEmbedding;
            whenFinished<Result>(
                m_clipService->embedImage(image, filename), this,
                [answer](const QFuture<Result>& future) {
                    const Result result = future.resultCount() > 0 ? future.result() : Result{};
                    answer->addResult(EmbeddingRequester::Answer{
                        result.vector.value_or(std::vector<float>()), result.inferenceEnded});
                    answer->finish();
                });
        });
    return answer->future();
}

void ContentView::handleImagesDeleted(const QStringList& deletedPaths)
{
    const QSet<QString> paths(deletedPaths.begin(), deletedPaths.end());
    QList<SearchResult> remaining;
    for (const SearchResult& result : m_state.searchResults())
        if (!paths.contains(result.url.toLocalFile()))
            remaining.append(result);
    if (remaining.size() != m_state.searchResults().size())
        m_state.setSearchResults(remaining);
}

void ContentView::showStoreProblemNotice()
{
    if (!isVisible())
        return;
    const std::optional<StoreProblem> problem = m_orvManager.takeStoreProblemNotice();
    if (!problem)
        return;
    auto* alert = new QMessageBox(this);
    alert->setObjectName(QStringLiteral("storeProblemNotice"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    alert->setTextFormat(Qt::PlainText);
    alert->setText(tr("Tags and Ratings Are Not Available"));
    alert->setInformativeText(
        tr("The library database cannot be used:\n%1\n\n%2\n\nTags and ratings are not shown, "
           "and changes to them are not saved until Orvanta is started again with the database "
           "available.")
            .arg(problem->databaseFile, problem->cause));
    alert->addButton(QCoreApplication::translate("Alert", "确定"), QMessageBox::AcceptRole);
    alert->setWindowModality(Qt::WindowModal);
    alert->open();
}
