#pragma once

#include <QWidget>
#include <optional>

class BusyIndicator;
class GridThumbnailLoader;
class MainWindowState;
class MediaGridModel;
class MediaGridView;
class OrvManage;
class QLabel;
class QStackedWidget;

// The content column's grid: the library manager's listing (listing mode) or the hits of
// the last search (search mode), or, in place of either, a progress indicator, a searching
// card, a nothing-found card, the no-selection placeholder or a one-line notice. The grid
// keeps no lists of its own: it shows the manager's `imageURLs`, the window's search
// results and the window's selection.
class SearchResultsView : public QWidget {
    Q_OBJECT

public:
    // What the view shows; the first matching row of the mode wins.
    enum class Content {
        loading,
        tagEmptyNotice,
        ratingEmptyNotice,
        noSelection,
        folderEmptyNotice,
        listingGrid,
        searching,
        nothingFound,
        modelsMissing,
        resultsGrid,
    };

    struct Inputs {
        bool showNormalPhotos = true;
        bool isLoading = false;
        bool hasSelectedTag = false;
        bool hasSelectedRating = false;
        bool hasSelectedFolder = false;
        bool listingIsEmpty = true;
        bool isSearching = false;
        bool resultsAreEmpty = true;
        bool searchModelsMissing = false;
    };
    static Content chooseContent(const Inputs& inputs);

    SearchResultsView(OrvManage& manager, MainWindowState& state, QWidget* parent = nullptr);
    ~SearchResultsView() override = default;

    // True: the library listing; false: the search results.
    void setShowNormalPhotos(bool show);
    bool showNormalPhotos() const { return m_showNormalPhotos; }

    Content content() const { return m_content; }
    MediaGridView* listingGrid() const { return m_listingGrid; }
    MediaGridView* resultsGrid() const { return m_resultsGrid; }
    // The grid of the current mode while it is shown, else none.
    MediaGridView* visibleGrid() const;
    // The text of the notice or card shown, for tests and accessibility.
    QString shownText() const;
    // Where the search models belong: the resource folder's models/ folder.
    static QString modelsFolder();

signals:
    // A right click on a tile; the grid's context menu answers it.
    void contextMenuRequested(const QUrl& url, const QPoint& globalPosition);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildLoadingPage();
    QWidget* buildNotice();
    QWidget* buildNoSelectionPlaceholder();
    QWidget* buildSearchingCard();
    QWidget* buildNothingFoundCard();
    QWidget* buildModelsMissingCard();
    MediaGridView* buildGrid(MediaGridModel*& model, GridThumbnailLoader*& loader, bool listing);
    // Shows the page, built and added to the stack the first time it is shown.
    void showPage(QWidget*& page, QWidget* (SearchResultsView::*build)());

    void refresh();
    void listingDidChange();
    void sortDidChange();
    void resultsDidChange();
    void handleImageTransformed(const QUrl& url);

    OrvManage& m_manager;
    MainWindowState& m_state;
    bool m_showNormalPhotos = true;
    Content m_content = Content::noSelection;
    std::optional<Content> m_shownContent;

    QStackedWidget* m_stack;
    // The pages other than the grids, each built when first shown: a window shows one or
    // two of them, and laying out every one (their fonts, their symbols) slows its start.
    QWidget* m_loadingPage = nullptr;
    QWidget* m_noticePage = nullptr;
    QLabel* m_noticeLabel = nullptr;
    QWidget* m_noSelectionPage = nullptr;
    QWidget* m_searchingPage = nullptr;
    QWidget* m_nothingFoundPage = nullptr;
    QWidget* m_modelsMissingPage = nullptr;
    QLabel* m_modelsFolderLabel = nullptr;
    MediaGridModel* m_listingModel = nullptr;
    MediaGridModel* m_resultsModel = nullptr;
    GridThumbnailLoader* m_listingLoader = nullptr;
    GridThumbnailLoader* m_resultsLoader = nullptr;
    MediaGridView* m_listingGrid;
    MediaGridView* m_resultsGrid;
};
