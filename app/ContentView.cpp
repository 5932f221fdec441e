#include "app/ContentView.h"

#include "app/ContentSearch.h"
#include "app/LibraryThumbnails.h"
#include "app/grid/GridContextMenu.h"
#include "app/grid/MediaGridView.h"
#include "app/grid/SearchResultsView.h"
#include "engine/ChineseClipService.h"
#include "library/EmbeddingRequester.h"
#include "library/MediaListing.h"
#include "library/OrvManage.h"
#include "library/TagsAndRatings.h"
#include "platform/Dispatch.h"
#include "platform/FutureWatch.h"
#include "platform/UserDefaults.h"
#include "update/UpdateAlertModifier.h"
#include "update/UpdateService.h"
#include "viewer/Alert.h"
#include "viewer/ExportFlow.h"
#include "viewer/InlineDetailView.h"
#include "viewer/InspectorView.h"
#include "viewer/VideoPlayerControlView.h"
#include "viewer/ViewerContextMenu.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QSplitter>
#include <QStackedWidget>

ContentView::ContentView(OrvManage& orvManager, UpdateService& updateService, QWidget* parent)
    : QMainWindow(parent), m_orvManager(orvManager), m_updateService(updateService),
      m_clipService(new ChineseClipService(orvManager.store(), this))
{
    m_clipService->setThumbnailSource(libraryThumbnails());
    m_search = new ContentSearch(m_orvManager, m_state, *m_clipService, this);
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
    arrangeColumns();
    setCentralWidget(m_splitter);

    buildToolbar();
    new UpdateAlertModifier(&m_updateService, this);

    connect(&m_orvManager, &OrvManage::filterChanged, this, &ContentView::filterChanged);
    connect(&m_orvManager, &OrvManage::sortCriterionChanged, this, &ContentView::updateSortChecks);
    connect(&m_orvManager, &OrvManage::sortOrderChanged, this, &ContentView::updateSortChecks);
    connect(&m_orvManager, &OrvManage::storeUnavailable, this,
            &ContentView::showStoreProblemNotice);

    connect(&m_state, &MainWindowState::detailViewActiveChanged, this,
            &ContentView::detailViewActiveChanged);
    connect(&m_state, &MainWindowState::selectionChanged, this, &ContentView::selectionChanged);
    // The inspector reads the camera data of the photo it shows; the window's state holds it.
    connect(m_inspectorView, &InspectorView::imageMetadataChanged, this, [this] {
        m_state.setImageMetadata(m_inspectorView->imageMetadata());
        m_state.setImageMetadataUnreadable(m_inspectorView->isImageMetadataUnreadable());
    });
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
    // or a re-sort while it stays open. A reload empties the listing, then raises isLoading
    // until it publishes its result: that empty moment is no listing of its own, and an
    // empty listing counts only once loading has ended.
    connect(&m_orvManager, &OrvManage::imageURLsChanged, view, [this, view] {
        if (!m_orvManager.isLoading() && !m_orvManager.imageURLs().isEmpty())
            view->setImageURLs(m_orvManager.imageURLs());
    });
    connect(&m_orvManager, &OrvManage::isLoadingChanged, view, [this, view] {
        if (!m_orvManager.isLoading())
            view->setImageURLs(m_orvManager.imageURLs());
    });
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
    // Until it goes, the closed viewer follows nothing that would move the window's selection.
    disconnect(&m_orvManager, nullptr, view, nullptr);
    disconnect(&m_state, nullptr, view, nullptr);
    m_contentStack->removeWidget(view);
    view->hide();
    // Nothing of the closed item may go on playing; the widget itself goes once the event
    // that closed it (perhaps its own toolbar button) has been handled.
    if (VideoPlayerControlView* pane = view->videoPane())
        pane->releasePlayer();
    view->deleteLater();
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
    // A store that cannot be used is told of once the window is there to say it.
    m_orvManager.checkStore();
    showStoreProblemNotice();
    showSettingsProblemNotice();

    emit contentShown();
    loadModelsTask();
    resetInitialLayout();
}

void ContentView::keyPressEvent(QKeyEvent* event)
{
    // Escape that no control inside the window used (an open field or popup closes on it
    // first) leaves the viewer, wherever the keyboard is: the picture, the info panel, a
    // toolbar button.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && m_detailView &&
        m_state.isDetailViewActive()) {
        m_detailView->backToGridAction()->trigger();
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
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

void ContentView::loadModelsTask()
{
    m_clipService->ensureModelsLoaded();
}

void ContentView::detailViewActiveChanged(bool active)
{
    // The viewer closes on the first letter typed into the search field; the rest of the
    // text still goes there, not into the sidebar.
    const bool typingSearch = !active && m_searchField->hasFocus();

    // Every opening starts a viewer afresh.
    if (active)
        openDetailView();
    else
        closeDetailView();
    applyContentColumnState();
    if (active) {
        m_state.focusedField().setValue(FocusableField::detail);
        m_detailView->setFocus(Qt::OtherFocusReason);
        return;
    }
    m_state.focusedField().setValue(FocusableField::sidebar);
    m_state.setSelection({});
    if (typingSearch && !m_searchField->hasFocus())
        m_searchField->setFocus(Qt::OtherFocusReason);
}

void ContentView::selectionChanged()
{
    // The previous photo's camera data goes at once, and the new selection is drawn once.
    m_state.setImageMetadataUnreadable(false);
    m_state.setImageMetadata(std::nullopt);
    m_inspectorView->setSelection(m_state.selection());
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
    m_state.setDetailViewActive(false);
    m_state.setSearchText(QString());
    m_state.setSearchResults({});
    m_search->retire();
}

void ContentView::searchTextChanged(const QString& text)
{
    if (text.isEmpty()) {
        m_state.setSearchResults({});
        m_search->retire();
        m_grid->setShowNormalPhotos(true);
        return;
    }
    m_grid->setShowNormalPhotos(false);
    if (m_state.isDetailViewActive())
        m_state.setDetailViewActive(false);
    m_search->start(text);
}

void ContentView::setSearchFunctionForTesting(SearchFunction search)
{
    m_search->setSearchFunction(std::move(search));
}

QFuture<EmbeddingRequester::Answer> ContentView::answerEmbeddingRequest(const QImage& image,
                                                                        const QString& filename)
{
    using Embedding = ChineseClipService::ImageEmbedding;
    // Cancelled when the window goes first, which tells the library no answer comes.
    const QFuture<Embedding> embedding =
        orv::continueOn(m_clipService->ensureModelsLoaded(), this, [this, image, filename] {
            return m_clipService->embedImage(image, filename);
        }).unwrap();
    return orv::continueOn(embedding, this, [](const Embedding& result) {
        return EmbeddingRequester::Answer{result.vector.value_or(std::vector<float>()),
                                          result.inferenceEnded};
    });
}

void ContentView::showSettingsProblemNotice()
{
    const QString file = orv::UserDefaults::irregularFile();
    if (file.isEmpty())
        return;
    auto* alert = new QMessageBox(this);
    alert->setObjectName(QStringLiteral("settingsProblemNotice"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    alert->setTextFormat(Qt::PlainText);
    alert->setText(tr("Settings Are Not Saved"));
    alert->setInformativeText(
        tr("%1 is not a regular file (a pipe, a device or a folder), so Orvanta does not open "
           "it. Orvanta starts with its default settings, and changes to them are kept only "
           "until it quits.")
            .arg(file));
    alert->addButton(QCoreApplication::translate("Alert", "确定"), QMessageBox::AcceptRole);
    alert->setWindowModality(Qt::WindowModal);
    alert->open();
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
    openApplicationModal(alert);
}
