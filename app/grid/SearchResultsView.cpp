/*
 * Switches a stacked widget between two grids that are built up front and a set of status pages
 * that are each built the first time they are needed. The choice is driven by the manager's and
 * the window state's flags. Whenever one of their signals fires, refresh gathers the flags into
 * Inputs, chooseContent picks a Content, and the matching page is brought forward. Signals that
 * change a URL list first push the new list into the corresponding grid model and then refresh.
 * Each grid has its own MediaGridModel and GridThumbnailLoader, wired so that tiles read the
 * window's selection and the loader can ask whether a row is on screen.
 */
#include "app/grid/SearchResultsView.h"

#include "app/MainWindowState.h"
#include "app/grid/GridThumbnailLoader.h"
#include "app/grid/MediaGridModel.h"
#include "app/grid/MediaGridView.h"
#include "app/grid/PhotoGridItemView.h"
#include "app/grid/SearchResultItemView.h"
#include "app/grid/TileDecorations.h"
#include "library/MediaListing.h"
#include "library/OrvManage.h"
#include "platform/Icons.h"
#include "platform/Paths.h"
#include "viewer/BusyIndicator.h"
#include "viewer/ViewerStyle.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

QLabel* makeLabel(const QString& text, qreal scale, QFont::Weight weight, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Plain text keeps folder paths and other inserted text from being read as rich text, and word
    // wrap lets long paths break across lines.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ViewerStyle::secondary(palette));
    label->setPalette(palette);
    return label;
}

QLabel* makeSymbol(const QString& name, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    // The symbol is rendered at the application's device pixel ratio so that it stays sharp on
    // high-density screens.
    label->setPixmap(Icons::symbol(name, size, ViewerStyle::secondary(label->palette()),
                                   qApp->devicePixelRatio()));
    return label;
}

// A centred vertical stack of items, padded on all sides.
QWidget* makeCard(QWidget* parent, int spacing, int padding, const QList<QWidget*>& items)
{
    auto* card = new QWidget(parent);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(spacing);
    // The stretches above and below the items centre the stack vertically in the page.
    layout->addStretch();
    for (QWidget* item : items) {
        // Callers create the items without a parent, and they are adopted here, so the card owns
        // them.
        item->setParent(card);
        // Labels span the width and centre their lines; fixed-size items sit in the middle.
        if (qobject_cast<QLabel*>(item))
            layout->addWidget(item);
        else
            layout->addWidget(item, 0, Qt::AlignHCenter);
    }
    layout->addStretch();
    return card;
}

} // namespace

// In listing mode a load in progress outranks every notice, and an empty tag or rating is reported
// before the folder checks: a tag plus a folder with an empty listing gives tagEmptyNotice, a
// folder alone with an empty listing gives folderEmptyNotice, and a folder alone with URLs gives
// listingGrid.
SearchResultsView::Content SearchResultsView::chooseContent(const Inputs& in)
{
    if (in.showNormalPhotos) {
        if (in.isLoading)
            return Content::loading;
        if (in.hasSelectedTag && in.listingIsEmpty)
            return Content::tagEmptyNotice;
        if (in.hasSelectedRating && in.listingIsEmpty)
            return Content::ratingEmptyNotice;
        // With no folder, tag or rating chosen, the placeholder shows even when the listing holds
        // URLs.
        if (!in.hasSelectedFolder && !in.hasSelectedTag && !in.hasSelectedRating)
            return Content::noSelection;
        if (in.hasSelectedFolder && !in.hasSelectedTag && in.listingIsEmpty)
            return Content::folderEmptyNotice;
        return Content::listingGrid;
    }
    // In search mode a search in progress outranks empty results, and missing models only change
    // how an empty result is explained.
    if (in.isSearching)
        return Content::searching;
    if (in.resultsAreEmpty)
        return in.searchModelsMissing ? Content::modelsMissing : Content::nothingFound;
    return Content::resultsGrid;
}

SearchResultsView::SearchResultsView(OrvManage& manager, MainWindowState& state, QWidget* parent)
    : QWidget(parent), m_manager(manager), m_state(state), m_stack(new QStackedWidget(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);

    // Both grids are added to the stack at once and never removed; showPage adds the other pages
    // only when they are first shown.
    m_listingGrid = buildGrid(m_listingModel, m_listingLoader, true);
    m_resultsGrid = buildGrid(m_resultsModel, m_resultsLoader, false);
    m_stack->addWidget(m_listingGrid);
    m_stack->addWidget(m_resultsGrid);

    // The listing grid is seeded directly, while resultsDidChange seeds the results grid and
    // refreshes on its own.
    m_listingModel->setUrls(m_manager.imageURLs());
    resultsDidChange();

    connect(&m_manager, &OrvManage::isLoadingChanged, this, &SearchResultsView::refresh);
    connect(&m_manager, &OrvManage::filterChanged, this, &SearchResultsView::refresh);
    connect(&m_manager, &OrvManage::imageURLsChanged, this, &SearchResultsView::listingDidChange);
    connect(&m_manager, &OrvManage::sortCriterionChanged, this, &SearchResultsView::sortDidChange);
    connect(&m_manager, &OrvManage::sortOrderChanged, this, &SearchResultsView::sortDidChange);
    connect(&m_state, &MainWindowState::searchResultsChanged, this,
            &SearchResultsView::resultsDidChange);
    connect(&m_state, &MainWindowState::isSearchingChanged, this, &SearchResultsView::refresh);
    connect(&m_state, &MainWindowState::searchModelsMissingChanged, this,
            &SearchResultsView::refresh);
    // Both models are told, since each tests selection against the same window state whether or
    // not its grid is shown.
    connect(&m_state, &MainWindowState::selectionChanged, this, [this] {
        m_listingModel->selectionDidChange();
        m_resultsModel->selectionDidChange();
    });

    connect(&m_manager, &OrvManage::imageTransformed, this,
            &SearchResultsView::handleImageTransformed);
    refresh();
}

// The page pointer is taken by reference so that the built page is stored back into its member;
// e.g. the first loading state builds m_loadingPage, and later loading states just bring it
// forward.
void SearchResultsView::showPage(QWidget*& page, QWidget* (SearchResultsView::*build)())
{
    if (!page) {
        page = (this->*build)();
        m_stack->addWidget(page);
    }
    m_stack->setCurrentWidget(page);
}

QWidget* SearchResultsView::buildLoadingPage()
{
    // The loading page has no spacing or padding, only the indicator centred by the card's
    // stretches.
    return makeCard(m_stack, 0, 0, {new BusyIndicator(32, nullptr)});
}

QWidget* SearchResultsView::buildNotice()
{
    auto* page = new QWidget(m_stack);
    auto* layout = new QVBoxLayout(page);
    // The label starts empty; refresh writes the text for each of the three empty notices, so this
    // one page serves all of them.
    m_noticeLabel = makeLabel(QString(), 1.6, QFont::Normal, page);
    layout->addWidget(m_noticeLabel, 0, Qt::AlignCenter);
    return page;
}

QWidget* SearchResultsView::buildNoSelectionPlaceholder()
{
    return makeCard(
        m_stack, 12, 32,
        {makeSymbol(QStringLiteral("folder"), 56, nullptr),
         makeLabel(tr("Select a folder to view media files."), 1.3, QFont::DemiBold, nullptr)});
}

QWidget* SearchResultsView::buildSearchingCard()
{
    return makeCard(m_stack, 16, 40,
                    {new BusyIndicator(30, nullptr),
                     makeLabel(tr("搜索中..."), 1.0, QFont::DemiBold, nullptr)});
}

QWidget* SearchResultsView::buildNothingFoundCard()
{
    return makeCard(m_stack, 16, 40,
                    {makeSymbol(QStringLiteral("magnifyingglass"), 48, nullptr),
                     makeLabel(tr("没有找到匹配的图片"), 1.0, QFont::DemiBold, nullptr),
                     makeLabel(tr("尝试使用不同的关键词"), 0.85, QFont::Normal, nullptr)});
}

QWidget* SearchResultsView::buildModelsMissingCard()
{
    // The folder label is kept in a member because refresh sets its text after showPage, every
    // time the models are found missing.
    m_modelsFolderLabel = makeLabel(QString(), 0.85, QFont::Normal, nullptr);
    // The folder can be copied from here.
    m_modelsFolderLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return makeCard(m_stack, 16, 40,
                    {makeSymbol(QStringLiteral("exclamationmark.triangle"), 48, nullptr),
                     makeLabel(tr("The search models are missing"), 1.0, QFont::DemiBold, nullptr),
                     m_modelsFolderLabel});
}

QString SearchResultsView::modelsFolder()
{
    // cleanPath tidies the joined path, e.g. collapsing a doubled separator where the resource
    // directory ends in one.
    return QDir::cleanPath(orv::resourceDirectory() + QStringLiteral("/models"));
}

MediaGridView* SearchResultsView::buildGrid(MediaGridModel*& model, GridThumbnailLoader*& loader,
                                            bool listing)
{
    // Listing tiles are 200 x 200 with no caption and 10 pixels between rows; result tiles are 180
    // x 120 plus the caption's height, with 16 pixels between rows.
    const QSize tile = listing ? PhotoGridItemView::tileSize : SearchResultItemView::tileSize;
    // The caption height is measured in this view's font when the grid is built.
    const int extraHeight = listing ? 0 : SearchResultItemView::captionHeight(font());
    const int rowSpacing = listing ? 10 : 16;
    auto* grid = new MediaGridView(m_state, tile, extraHeight, rowSpacing, m_stack);

    OrvManage* manager = &m_manager;
    loader = new GridThumbnailLoader(
        [manager](const QUrl& url) { return manager->generateThumbnail(url); },
        tile * qApp->devicePixelRatio(), this);
    model = new MediaGridModel(loader,
                               listing ? MediaGridModel::MissingThumbnail::clearTile
                                       : MediaGridModel::MissingThumbnail::keepTile,
                               this);
    model->setVideoExtensions(m_manager.supportedVideoExtensions);
    MainWindowState* state = &m_state;
    // The test reads the window state on every call, so the tiles follow selection changes without
    // the model being given a new list.
    model->setSelectionTest([state](const QUrl& url) { return state->selection().contains(url); });
    // The loader treats a URL as wanted only while its grid is visible and the URL's row is within
    // view; rowOf supplies the row that isRowVisible checks.
    loader->setWantedTest([model, grid](const QUrl& url) {
        return grid->isVisible() && grid->isRowVisible(model->rowOf(url));
    });

    // Each delegate is parented to its grid, so the grid owns it.
    if (listing)
        grid->setItemDelegate(new PhotoGridItemView(grid));
    else
        grid->setItemDelegate(new SearchResultItemView(grid));
    grid->setGridModel(model);
    connect(grid, &MediaGridView::contextMenuRequested, this,
            &SearchResultsView::contextMenuRequested);
    return grid;
}

void SearchResultsView::setShowNormalPhotos(bool show)
{
    // Setting the current mode again returns early and causes no refresh.
    if (m_showNormalPhotos == show)
        return;
    m_showNormalPhotos = show;
    refresh();
}

MediaGridView* SearchResultsView::visibleGrid() const
{
    // Only the two grid states have a grid; notices, cards and the loading page give none.
    if (m_content == Content::listingGrid)
        return m_listingGrid;
    if (m_content == Content::resultsGrid)
        return m_resultsGrid;
    return nullptr;
}

QString SearchResultsView::shownText() const
{
    // The card texts here must stay the same as those built into the cards, since only the notice
    // label and the models folder label are kept as members; grid and loading states give an empty
    // string.
    switch (m_content) {
    case Content::tagEmptyNotice:
    case Content::ratingEmptyNotice:
    case Content::folderEmptyNotice:
        return m_noticeLabel->text();
    case Content::noSelection:
        return tr("Select a folder to view media files.");
    case Content::searching:
        return tr("搜索中...");
    case Content::nothingFound:
        return tr("没有找到匹配的图片");
    case Content::modelsMissing:
        return tr("The search models are missing") + QLatin1Char('\n') +
               m_modelsFolderLabel->text();
    default:
        return {};
    }
}

void SearchResultsView::refresh()
{
    Inputs inputs;
    inputs.showNormalPhotos = m_showNormalPhotos;
    inputs.isLoading = m_manager.isLoading();
    inputs.hasSelectedTag = m_manager.selectedTag().has_value();
    inputs.hasSelectedRating = m_manager.selectedRating().has_value();
    inputs.hasSelectedFolder = m_manager.selectedFolder().has_value();
    inputs.listingIsEmpty = m_manager.imageURLs().isEmpty();
    inputs.isSearching = m_state.isSearching();
    inputs.resultsAreEmpty = m_state.searchResults().isEmpty();
    inputs.searchModelsMissing = m_state.searchModelsMissing();
    m_content = chooseContent(inputs);

    switch (m_content) {
    case Content::loading:
        showPage(m_loadingPage, &SearchResultsView::buildLoadingPage);
        break;
    case Content::tagEmptyNotice:
        showPage(m_noticePage, &SearchResultsView::buildNotice);
        // Each notice writes its text after showPage, because buildNotice leaves the label empty.
        m_noticeLabel->setText(tr("该标签下没有媒体文件"));
        break;
    case Content::ratingEmptyNotice:
        showPage(m_noticePage, &SearchResultsView::buildNotice);
        m_noticeLabel->setText(tr("No media files with this rating"));
        break;
    case Content::folderEmptyNotice:
        showPage(m_noticePage, &SearchResultsView::buildNotice);
        m_noticeLabel->setText(tr("No media files in this folder"));
        break;
    case Content::noSelection:
        showPage(m_noSelectionPage, &SearchResultsView::buildNoSelectionPlaceholder);
        break;
    case Content::listingGrid:
        m_stack->setCurrentWidget(m_listingGrid);
        break;
    case Content::searching:
        showPage(m_searchingPage, &SearchResultsView::buildSearchingCard);
        break;
    case Content::nothingFound:
        showPage(m_nothingFoundPage, &SearchResultsView::buildNothingFoundCard);
        break;
    case Content::modelsMissing:
        showPage(m_modelsMissingPage, &SearchResultsView::buildModelsMissingCard);
        // The path is shown with the platform's separators so that it can be copied straight from
        // the selectable label.
        m_modelsFolderLabel->setText(
            tr("Search needs the model files in %1 (see \"Model files\" in the README). "
               "Browsing, viewing and tagging work without them.")
                .arg(QDir::toNativeSeparators(modelsFolder())));
        break;
    case Content::resultsGrid:
        m_stack->setCurrentWidget(m_resultsGrid);
        break;
    }

    // A grid that comes into view asks the manager to bring a stale order up to date.
    const bool isGrid = m_content == Content::listingGrid || m_content == Content::resultsGrid;
    // This is true only when a grid differs from the last content recorded as shown; e.g. going
    // from searching to resultsGrid triggers a resort, but a later refresh while resultsGrid stays
    // up does not.
    const bool appeared = isGrid && m_shownContent != m_content;
    // Content is recorded only while the view is visible, so a grid chosen while the view is
    // hidden still counts as appearing at the next visible refresh.
    if (isVisible())
        m_shownContent = m_content;
    if (appeared && isVisible())
        m_manager.listing().resortImagesIfChanged();
}

void SearchResultsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Forgetting what was shown makes the refresh treat the current grid as newly appeared, so
    // each showing of the view brings a stale order up to date.
    m_shownContent.reset();
    refresh();
}

void SearchResultsView::listingDidChange()
{
    // The URLs are set again only when they differ from the model's current list.
    if (m_listingModel->urls() != m_manager.imageURLs())
        m_listingModel->setUrls(m_manager.imageURLs());
    refresh();
}

void SearchResultsView::sortDidChange()
{
    // The listing grid is named after the sort settings, so a change replaces every cell.
    m_listingModel->rebuildTiles();
}

void SearchResultsView::resultsDidChange()
{
    // Only the URLs of the results reach the grid model; the other fields of each SearchResult are
    // not passed on.
    QList<QUrl> urls;
    urls.reserve(m_state.searchResults().size());
    for (const SearchResult& result : m_state.searchResults())
        urls.append(result.url);
    m_resultsModel->setUrls(urls);
    refresh();
}

void SearchResultsView::handleImageTransformed(const QUrl& url)
{
    // A URL that is not in the listing gives a negative row, e.g. a transformed file that appears
    // only in the search results, and such a URL is left alone.
    const int row = m_listingModel->rowOf(url);
    if (row < 0)
        return;
    // Only listing cells reload; a cell out of view loads afresh when it is drawn again.
    if (m_listingGrid->isVisible() && m_listingGrid->isRowVisible(row))
        m_listingModel->reloadThumbnail(url);
    else
        m_listingModel->forgetThumbnail(url);
}
