#pragma once

#include "app/ContentSearch.h"
#include "app/MainWindowState.h"
#include "library/EmbeddingRequester.h"
#include "library/Folder.h"

#include <QFuture>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <optional>

class ChineseClipService;
class ExportFlow;
class GridContextMenu;
class OrvManage;
class QAction;
class QActionGroup;
class QLineEdit;
class QMenu;
class QSplitter;
class QStackedWidget;
class QToolButton;
class InlineDetailView;
class InspectorView;
class LibraryFilter;
class QToolBar;
class SearchResultsView;
class UpdateService;

// The main window: the sidebar, the content column (the media grid, or the inline viewer
// while one item is open) and the inspector, with the toolbar and the search field. It owns
// the view state the columns share, this window's semantic engine, the search that runs in
// it (a ContentSearch) and the answers to the library manager's embedding requests. Its
// layout (columns, toolbar, fit on the screen) is in ContentViewLayout.cpp.
class ContentView : public QMainWindow {
    Q_OBJECT

public:
    // Column widths in pixels: minimum, ideal and maximum (0 = none).
    struct ColumnWidths {
        int minimum;
        int ideal;
        int maximum;
    };
    static constexpr ColumnWidths sidebarWidths{200, 230, 0};
    // The content column has no maximum: on a wide or maximised window the extra width
    // goes to the grid, not to the sidebar.
    static constexpr ColumnWidths contentWidths{400, 690, 0};
    static constexpr ColumnWidths inspectorWidths{240, 300, 500};
    static constexpr QSize minimumWindowSize{1200, 800};
    // The window's minimum: 1200x800, or the screen's available size where that is smaller,
    // so the whole window fits a small laptop screen.
    static QSize minimumSizeFor(const QSize& available);

    ContentView(OrvManage& orvManager, UpdateService& updateService, QWidget* parent = nullptr);
    ~ContentView() override;

    MainWindowState& state() { return m_state; }
    ChineseClipService& clipService() { return *m_clipService; }
    OrvManage& orvManager() { return m_orvManager; }

    SearchResultsView* grid() const { return m_grid; }
    // The export flow the grid's and the viewer's menus share.
    ExportFlow* exportFlow() const { return m_exportFlow; }
    QLineEdit* searchField() const { return m_searchField; }
    QAction* refreshAction() const { return m_refreshAction; }
    QAction* inspectorAction() const { return m_inspectorAction; }
    // Ctrl+F: the keyboard goes to the search field.
    QAction* findAction() const { return m_findAction; }
    QMenu* sortMenu() const { return m_sortMenu; }
    QSplitter* splitter() const { return m_splitter; }
    QWidget* sidebarColumn() const { return m_sidebarColumn; }
    QWidget* contentColumn() const;
    QWidget* inspectorColumn() const;
    // The content column's view while the viewer is open; none while the grid is shown.
    InlineDetailView* detailView() const { return m_detailView; }

    // Whether the first layout after showing (columns and focus) has been made; until then
    // it may still move the focus to the sidebar.
    bool hasInitialLayout() const { return m_initialLayoutDone; }

    // Tests replace the engine's database search to decide when each search finishes.
    using SearchFunction = ContentSearch::SearchFunction;
    void setSearchFunctionForTesting(SearchFunction search);

signals:
    // The window's content was shown for the first time; the application runs its launch
    // work then.
    void contentShown();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Escape in the search field empties it, and in an empty field hands the keyboard back
    // to the grid (or the open viewer).
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Escape that reaches the window while the viewer is open goes back to the grid.
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The columns and the toolbar, built and laid out (mostly in ContentViewLayout.cpp).
    QWidget* buildSidebarColumn();
    QWidget* buildInspectorColumn();
    // The inline viewer and the inspector are built here; their widgets take the window's
    // state, the manager and (the inspector) the engine.
    InlineDetailView* createDetailView();
    void openDetailView();
    void closeDetailView();
    void showViewerToolbarActions();
    void removeViewerToolbarActions();
    InspectorView* createInspectorView();
    void arrangeColumns();
    void buildToolbar();
    void buildSortMenu();
    void updateSortChecks();
    void applyContentColumnState();
    // The grid column's least width: 400, or what a narrower window leaves it.
    int contentMinimumWidth() const;
    void applyInspectorState();
    void updateMinimumSize();
    // Shrinks and moves the window so that it lies, frame included, on its screen's free
    // area: a first window is sized before anything knows how small the screen is.
    void fitIntoScreen();
    void watchScreen();

    // Handlers of the window's state.
    void resetInitialLayout();
    void loadModelsTask();
    void detailViewActiveChanged(bool active);
    void selectionChanged();
    // Another folder or rating closes the viewer and ends the search; another tag closes the
    // viewer only.
    void filterChanged(const LibraryFilter& previous);
    void toggleInspector();

    // Another text starts a search, an empty one ends it.
    void searchTextChanged(const QString& text);

    // The library's vectors.
    QFuture<EmbeddingRequester::Answer> answerEmbeddingRequest(const QImage& image,
                                                               const QString& filename);
    // Says once per session, in the window that takes the notice, that the store cannot be
    // used, naming its file and the cause. The alert does not block the window.
    void showStoreProblemNotice();
    // Says so when the settings file is not one that can be opened safely.
    void showSettingsProblemNotice();

    OrvManage& m_orvManager;
    UpdateService& m_updateService;
    MainWindowState m_state;
    ChineseClipService* m_clipService;
    ContentSearch* m_search = nullptr;

    QSplitter* m_splitter = nullptr;
    QWidget* m_sidebarColumn = nullptr;
    QStackedWidget* m_contentStack = nullptr;
    SearchResultsView* m_grid = nullptr;
    ExportFlow* m_exportFlow = nullptr;
    GridContextMenu* m_gridMenu = nullptr;
    InlineDetailView* m_detailView = nullptr;
    QToolBar* m_toolbar = nullptr;
    QList<QPointer<QAction>> m_viewerToolbarActions;
    QStackedWidget* m_inspectorColumn = nullptr;
    InspectorView* m_inspectorView = nullptr;
    QWidget* m_collapsedInspector = nullptr;
    QLineEdit* m_searchField = nullptr;
    QAction* m_refreshAction = nullptr;
    QAction* m_inspectorAction = nullptr;
    QAction* m_findAction = nullptr;
    QToolButton* m_sortButton = nullptr;
    QMenu* m_sortMenu = nullptr;
    QActionGroup* m_criterionGroup = nullptr;
    QActionGroup* m_orderGroup = nullptr;

    QMetaObject::Connection m_screenConnection;
    bool m_wasShown = false;
    bool m_initialLayoutDone = false;
};
