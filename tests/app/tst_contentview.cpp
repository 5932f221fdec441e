#include "AlertRecorder.h"
#include "AppFixtures.h"
#include "EngineFixtures.h"
#include "HostileFiles.h"
#include "LibraryFixtures.h"
#include "LogCapture.h"
#include "MediaFixtures.h"
#include "SearchFixtures.h"
#include "SidebarFixtures.h"
#include "app/ContentView.h"
#include "app/grid/MediaGridModel.h"
#include "app/grid/MediaGridView.h"
#include "app/grid/SearchResultsView.h"
#include "engine/ChineseClipService.h"
#include "library/EmbeddingRequester.h"
#include "library/OrvManage.h"
#include "platform/ml/InferenceProcess.h"
#include "store/EmbeddingStore.h"
#include "update/UpdateService.h"
#include "viewer/InlineDetailView.h"
#include "viewer/InspectorEmptyStateView.h"
#include "viewer/InspectorView.h"
#include "viewer/StarRatingRow.h"
#include "viewer/ViewerContextMenu.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPromise>
#include <QScreen>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTranslator>
#include <QWindow>
#include <csignal>
#include <memory>

// One search the window started, finished by the test when it chooses.
struct PendingSearch {
    // The text exactly as the window passed it to the search function.
    QString query;
    // No value means the whole library is searched; otherwise the paths the search is limited to.
    std::optional<QStringList> scope;
    // How many results the window asked for.
    int topK = 0;
    // Shared, so the copy kept in m_searches and the future handed to the window belong to one
    // promise; finishing it through either copy reaches the window.
    std::shared_ptr<QPromise<QList<SearchResult>>> promise;

    // Delivers one list of results and ends the promise, as a real search that has finished would.
    void finish(const QList<SearchResult>& results)
    {
        promise->addResult(results);
        promise->finish();
    }
};

// Asks the library for a vector, as its folder processing does, and waits for the answer;
// none when the call did not end in time.
std::optional<EmbeddingRequester::Answer> askLibrary(OrvManage& manager, const QImage& image,
                                                     const QString& filename, int waitMs = 20000)
{
    // Made from the test thread; the answer can come only while the event loop runs, which the
    // waits below allow.
    const EmbeddingRequester::Call call =
        manager.embeddings().requestImageEmbedding(image, filename);
    QDeadlineTimer deadline(waitMs);
    // Polls every 5 ms through qWait, so that the window, which lives on this same thread, can do
    // its work and reply.
    while (!call.future().isFinished() && !deadline.hasExpired())
        QTest::qWait(5);
    // A call still running at the deadline gives no answer at all, which callers can tell apart
    // from an answer that carries no vector.
    if (!call.future().isFinished())
        return std::nullopt;
    return call.future().result();
}

// QtTest runs the private slots in the order they are declared here, each one between init() and
// cleanup(), and once per row of its _data function.
class tst_ContentView : public QObject {
    Q_OBJECT

private slots:
    // Runs once before every test: it fixes the home folder, the empty models sandbox and the four
    // sample photos.
    void initTestCase();
    // Runs before each test function and each data row, so that no test sees another's window,
    // manager or recorded searches.
    void init();
    void cleanup();

    // Sizes of the window and its three splitter columns, on the two test screens.
    void layoutAndMinimumSize();
    void extraWidthGoesToTheGrid_data();
    void extraWidthGoesToTheGrid();
    void minimumSizeFitsASmallScreen();
    void narrowWindowCoversNoColumn_data();
    void narrowWindowCoversNoColumn();
    void firstWindowFitsItsScreen_data();
    void firstWindowFitsItsScreen();
    void inspectorToggle();
    void sortMenuWritesTheManager();
    void refreshRunsTheSyncCheck();

    // Selection, viewer and inspector metadata, and how filter changes treat a running search.
    void closingTheViewerEmptiesSelectionAndFocusesSidebar();
    void metadataFollowsASingleSelection();
    void metadataOfAnEarlierSelectionIsDropped();
    void unreadablePhotoIsShownAsSuch_data();
    void unreadablePhotoIsShownAsSuch();
    void refusedPictureSaysWhyBesideItsData_data();
    void refusedPictureSaysWhyBesideItsData();
    void folderOrRatingChangeClearsTheSearch_data();
    void folderOrRatingChangeClearsTheSearch();
    void tagChangeKeepsTheSearch();

    // The search field: keys, focus, and which search may publish.
    void typingStartsOneSearchPerChange();
    void ctrlFAndEscapeInTheSearchField();
    void tabFromTheSidebarReachesTheGrid();
    void typingClosesTheViewer();
    void viewerMenuDeletesAndMovesOn();
    void onlyTheNewestSearchPublishes();
    void emptyingTheFieldRetiresRunningSearches();
    void searchScope_data();
    void searchScope();
    void searchWithoutModelsSaysWhereTheyGo();

    // How the library's vector requests are answered by the window's engine.
    void responderAnswers_data();
    void responderAnswers();
    void onlyAnOpenWindowAnswers();
    void responderUsesTheWindowsEngine();
    void responderSaysWhenTheInferenceProcessEnded();

    // Deletions reported while results are shown.
    void imagesDeletedThinsTheResults_data();
    void imagesDeletedThinsTheResults();

    // Sidebars of two windows, the sidebar menu, selections that outlive the grid, and the store
    // alert.
    void everyWindowsSidebarShowsTheSharedFilter();
    void sidebarMenuActsOnItsRowAlone_data();
    void sidebarMenuActsOnItsRowAlone();
    void selectionOutlivesWhatTheGridShows_data();
    void selectionOutlivesWhatTheGridShows();
    void unusableStoreIsToldOnce();

private:
    // A new shown window that is the only one to answer vector requests, asked with a
    // 60 s expiry so that a slow first model load does not end the call.
    std::unique_ptr<ContentView> soleAnsweringWindow()
    {
        // The new window is built before m_window goes, and m_window is set to null so that
        // cleanup() does not delete it a second time.
        auto window = std::make_unique<ContentView>(*m_manager, *m_updates);
        delete m_window;
        m_window = nullptr;
        window->show();
        // The expiry is in seconds; 60 s also covers a first model load that takes a long time
        // under a sanitizer.
        m_manager->embeddings().setTimeout(60.0);
        return window;
    }
    static QImage greenPicture()
    {
        // One plain 64x64 picture, made the same way every time, so that each ask encodes the same
        // input.
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        return image;
    }

    // Turns URLs into results in the given order, each with the score 0.5 and no third field.
    QList<SearchResult> results(const QList<QUrl>& urls) const;
    // Tags are selected as the sidebar does: only tags the library knows.
    void selectKnownTag(const QString& tag);
    // Waits until the listing holds `count` images and no load is still running.
    void waitForListing(int count);

    // Lives for the whole test case; its "library" folder holds the four sample photos, and tests
    // write further files beside it.
    QTemporaryDir m_dir;
    // No model files: the engine of an ordinary window loads nothing.
    std::unique_ptr<ResourceSandbox> m_noModels;
    // The four sample photos, in the order the listing shows them.
    QList<QUrl> m_photos;
    // Built anew in init() and dropped in cleanup(), after the window that refers to it.
    std::unique_ptr<OrvManage> m_manager;
    std::unique_ptr<UpdateService> m_updates;
    // Owned by the test: deleted in cleanup(), and set to null by any test that deletes it
    // earlier.
    ContentView* m_window = nullptr;
    // Every search the window started through the replaced search function, oldest first.
    QList<PendingSearch> m_searches;
};

void tst_ContentView::initTestCase()
{
    // Called before anything else, ahead of the sandbox and before any store or manager is built.
    ensurePrivateHome();
    // Made once before any window exists, so that the engine of every later window finds no model
    // files unless a test installs its own.
    m_noModels = std::make_unique<ResourceSandbox>();
    // Four JPEGs in the library folder; the check below guards the indexes 0 to 3 used by the
    // tests.
    m_photos = writeSampleJpegs(m_dir.filePath(QStringLiteral("library")), 4);
    QCOMPARE(m_photos.size(), 4);
}

void tst_ContentView::init()
{
    // A manager with no library folders, so the first folder a test adds becomes the selection.
    m_manager = bareManager();
    m_updates = std::make_unique<UpdateService>(QStringLiteral("http://127.0.0.1:9"));
    // Built, but shown only after its search is replaced, so that no search can reach the real
    // engine.
    m_window = new ContentView(*m_manager, *m_updates);
    m_searches.clear();
    // Records the call and returns the future of a promise that is started but not finished; the
    // window waits on it until the test finishes it.
    m_window->setSearchFunctionForTesting([this](const QString& query,
                                                 const std::optional<QStringList>& scope,
                                                 int topK) {
        PendingSearch search{query, scope, topK, std::make_shared<QPromise<QList<SearchResult>>>()};
        // Started, so that the future reports a running search rather than one that has not begun.
        search.promise->start();
        m_searches.append(search);
        return search.promise->future();
    });
    m_window->show();
    // The window must be exposed before the wait for its first layout below can succeed.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // The first layout moves the focus to the sidebar; tests start once it is made.
    QTRY_VERIFY(m_window->hasInitialLayout());
}

void tst_ContentView::cleanup()
{
    // Every search still open is finished with no results, so that none is left pending when the
    // window holding its future goes.
    for (PendingSearch& search : m_searches)
        if (!search.promise->future().isFinished())
            search.finish({});
    // The window goes first, because it was built with references to the manager and the update
    // service reset below.
    delete m_window;
    m_window = nullptr;
    m_manager.reset();
    m_updates.reset();
}

QList<SearchResult> tst_ContentView::results(const QList<QUrl>& urls) const
{
    // Results that would come from a finished search, used where a test sets them on the state
    // directly or finishes a recorded search with them.
    QList<SearchResult> list;
    for (const QUrl& url : urls)
        list.append(SearchResult{url, 0.5f, std::nullopt});
    return list;
}

void tst_ContentView::selectKnownTag(const QString& tag)
{
    // The tag list is refreshed asynchronously, so the wait below gives it time to include the tag
    // just added to the store.
    m_manager->refreshAllTags();
    QTRY_VERIFY(m_manager->allTags().contains(tag));
    // Only after that wait does the filter take the tag, as a sidebar click on a listed tag would.
    m_manager->listing().setFilter(LibraryFilter::tag(tag));
    QCOMPARE(m_manager->selectedTag(), std::optional<QString>(tag));
}

void tst_ContentView::waitForListing(int count)
{
    // The timeout is in milliseconds; a folder's first listing takes longer than the default wait.
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->imageURLs().size(), qsizetype(count), 10000);
    // The count can be reached while loading still runs, so the end of loading is awaited as well.
    QTRY_VERIFY(!m_manager->isLoading());
}

void tst_ContentView::layoutAndMinimumSize()
{
    // On the desktop test screen the window asks for the full minimum of 1200x800.
    QCOMPARE(m_window->minimumSize(), QSize(1200, 800));
    // Three columns: sidebar, content and inspector, in that order, which is the order sizes()
    // reports them in.
    QCOMPARE(m_window->splitter()->count(), 3);
    QCOMPARE(m_window->sidebarColumn()->minimumWidth(), 200);
    QCOMPARE(m_window->contentColumn()->minimumWidth(), 400);
    QCOMPARE(m_window->contentColumn()->maximumWidth(), QWIDGETSIZE_MAX);
    QCOMPARE(m_window->inspectorColumn()->minimumWidth(), 240);
    QCOMPARE(m_window->inspectorColumn()->maximumWidth(), 500);
    // The window owns its own search engine as a child object.
    QVERIFY(m_window->findChild<ChineseClipService*>());
    // Within 0.1 s of showing, the focus target is the sidebar.
    QTRY_COMPARE(m_window->state().focusedField().value(), std::optional(FocusableField::sidebar));

    // The open viewer lifts the content column's limits.
    m_window->state().setDetailViewActive(true);
    // With the viewer open, the content column may shrink to nothing and grow without limit.
    QCOMPARE(m_window->contentColumn()->minimumWidth(), 0);
    QCOMPARE(m_window->contentColumn()->maximumWidth(), QWIDGETSIZE_MAX);
}

void tst_ContentView::extraWidthGoesToTheGrid_data()
{
    // Each width is tried with the inspector shown and with it collapsed, eight rows in all.
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("collapsed");
    for (int width : {1200, 1600, 2560, 3840}) {
        QTest::addRow("%d shown", width) << width << false;
        QTest::addRow("%d collapsed", width) << width << true;
    }
}

void tst_ContentView::extraWidthGoesToTheGrid()
{
    QFETCH(int, width);
    QFETCH(bool, collapsed);
    QSplitter* splitter = m_window->splitter();
    // The columns take their first widths 0.1 s after the window is shown.
    QTRY_VERIFY(m_window->hasInitialLayout());
    if (collapsed)
        m_window->state().setInspectorCollapsed(true);
    // Height 900, taller than the minimum, so only the width is under test.
    m_window->resize(width, 900);
    QTRY_COMPARE(m_window->width(), width);
    // The splitter follows the window a little later, so both widths are awaited before the sizes
    // are read.
    QTRY_COMPARE(splitter->width(), width);

    const QList<int> sizes = splitter->sizes();
    // Three columns have two handles between them.
    const int handles = 2 * splitter->handleWidth();
    // A collapsed inspector takes no width at all; a shown one keeps its ideal width.
    const int inspector = collapsed ? 0 : ContentView::inspectorWidths.ideal;
    QVERIFY2(sizes.at(0) == ContentView::sidebarWidths.ideal,
             qPrintable(QStringLiteral("sidebar %1").arg(sizes.at(0))));
    QVERIFY2(sizes.at(2) == inspector, qPrintable(QStringLiteral("inspector %1").arg(sizes.at(2))));
    // The grid gets what is left: at 3840 with the inspector collapsed, that is 3840 minus both
    // handles minus the sidebar's ideal width.
    QCOMPARE(sizes.at(1), width - handles - sizes.at(0) - sizes.at(2));
}

void tst_ContentView::minimumSizeFitsASmallScreen()
{
    // A large screen keeps the full 1200x800 minimum.
    QCOMPARE(ContentView::minimumSizeFor(QSize(3840, 2160)), QSize(1200, 800));
    // Each side is the smaller of 1200x800 and the size passed in: 1366x740 lowers only the
    // height, to 740.
    QCOMPARE(ContentView::minimumSizeFor(QSize(1366, 740)), QSize(1200, 740));
    // A screen smaller both ways gives its own size as the minimum.
    QCOMPARE(ContentView::minimumSizeFor(QSize(1024, 600)), QSize(1024, 600));
    // An invalid size, as when no screen is known, gives the full minimum.
    QCOMPARE(ContentView::minimumSizeFor(QSize()), QSize(1200, 800));

    // The test screens: a desktop and, to its right, a 1366x768 laptop screen.
    const QList<QScreen*> screens = QGuiApplication::screens();
    // The test platform provides exactly two screens; index 1 is the laptop.
    QCOMPARE(screens.size(), 2);
    QScreen* laptop = screens.at(1);
    QCOMPARE(laptop->availableSize(), QSize(1366, 768));
    QCOMPARE(m_window->minimumSize(), QSize(1200, 800));

    // The window is given the laptop screen and moved onto it; its minimum follows the new screen.
    m_window->windowHandle()->setScreen(laptop);
    m_window->move(laptop->geometry().topLeft());
    // The minimum height drops below the laptop's 768 free pixels, while the width keeps 1200,
    // which fits within 1366.
    QTRY_VERIFY(m_window->minimumHeight() < 768);
    QCOMPARE(m_window->minimumWidth(), 1200);
    // The smallest window together with its frame, title bar included, fits the laptop's free
    // height.
    QVERIFY(m_window->frameGeometry().height() - m_window->height() + m_window->minimumHeight() <=
            768);
    // The lowered minimum can actually be reached by resizing.
    m_window->resize(m_window->minimumSize());
    QTRY_COMPARE(m_window->size(), m_window->minimumSize());

    // Back on the desktop the full minimum returns.
    m_window->windowHandle()->setScreen(screens.at(0));
    QTRY_COMPARE(m_window->minimumSize(), QSize(1200, 800));
}

void tst_ContentView::narrowWindowCoversNoColumn_data()
{
    QTest::addColumn<int>("width");
    // A window as wide as an 800 px screen, below the grid's usual minimum plus the other columns.
    QTest::newRow("800 px, as on an 800 px screen") << 800;
    QTest::newRow("1024 px") << 1024;
}

void tst_ContentView::narrowWindowCoversNoColumn()
{
    QFETCH(int, width);
    // The minimum a screen of this width gives the window.
    m_window->setMinimumSize(ContentView::minimumSizeFor(QSize(width, 600)));
    m_window->resize(width, 600);
    QTRY_COMPARE(m_window->width(), width);
    // Two photos make the inspector show its count header, whose position is checked below.
    m_window->state().setSelection({m_photos[0], m_photos[1]});
    auto* inspector = m_window->inspectorColumn()->findChild<InspectorView*>();
    QVERIFY(inspector);
    QLabel* count = inspector->countLabel();
    QTRY_VERIFY(count->isVisible());

    // Side by side, none over another, all inside the window.
    QTRY_VERIFY(m_window->contentColumn()->geometry().right() <
                m_window->inspectorColumn()->geometry().left());
    QVERIFY(m_window->sidebarColumn()->geometry().right() <
            m_window->contentColumn()->geometry().left());
    QVERIFY(m_window->inspectorColumn()->geometry().right() < m_window->splitter()->width());
    // Even at 800 px the inspector keeps its own minimum; the grid is what gives way.
    QVERIFY(m_window->inspectorColumn()->width() >= ContentView::inspectorWidths.minimum);
    // The header's text begins inside the inspector's column.
    const QPoint start = count->mapTo(m_window->splitter(), QPoint(0, 0));
    QVERIFY(start.x() >= m_window->inspectorColumn()->geometry().left());

    // A normal width gives the grid its 400 pixels again.
    m_window->setMinimumSize(ContentView::minimumSizeFor(QSize(1920, 1200)));
    m_window->resize(1300, 800);
    QTRY_COMPARE(m_window->contentColumn()->minimumWidth(), ContentView::contentWidths.minimum);
}

void tst_ContentView::firstWindowFitsItsScreen_data()
{
    // The test screens: a 1920x1200 desktop, then a 1366x768 laptop screen.
    QTest::addColumn<int>("screen");
    // Index 0 is the desktop, index 1 the 1366x768 laptop.
    QTest::newRow("desktop") << 0;
    QTest::newRow("laptop") << 1;
}

void tst_ContentView::firstWindowFitsItsScreen()
{
    QFETCH(int, screen);
    QScreen* target = QGuiApplication::screens().at(screen);
    // A window of its own rather than m_window, so that its very first showing is the one
    // measured.
    ContentView window(*m_manager, *m_updates);
    // Placed on the screen as a window manager places a new window there.
    window.setScreen(target);
    window.move(target->availableGeometry().topLeft());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.hasInitialLayout());
    QCOMPARE(window.screen(), target);
    // The whole window, frame included, on the screen's free area at its first showing.
    const QRect available = target->availableGeometry();
    // The frame, not only the client area, must lie on the free area; the message gives both sizes
    // when it does not.
    QVERIFY2(available.contains(window.frameGeometry()),
             qPrintable(QStringLiteral("frame %1,%2 %3x%4 on %5x%6")
                            .arg(window.frameGeometry().x())
                            .arg(window.frameGeometry().y())
                            .arg(window.frameGeometry().width())
                            .arg(window.frameGeometry().height())
                            .arg(available.width())
                            .arg(available.height())));
    // The window is not shrunk below its minimum width more than needed: on the laptop, at least
    // the smaller of that width and 1346.
    QVERIFY(window.width() >= qMin(ContentView::minimumWindowSize.width(), available.width() - 20));
}

void tst_ContentView::inspectorToggle()
{
    QAction* toggle = m_window->inspectorAction();
    // The text names what the action will do next, so it reads "Hide" while the panel is shown.
    QCOMPARE(toggle->text(), QStringLiteral("Hide Info Panel"));
    QCOMPARE(toggle->toolTip(), QStringLiteral("Hide Info Panel"));
    QCOMPARE(toggle->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_I));

    // Sent to the window, where the action's shortcut catches it.
    QTest::keyClick(m_window, Qt::Key_I, Qt::ControlModifier);
    QVERIFY(m_window->state().isInspectorCollapsed());
    QCOMPARE(toggle->text(), QStringLiteral("Show Info Panel"));
    QCOMPARE(toggle->toolTip(), QStringLiteral("Show Info Panel"));
    // The column's maximum drops to zero at once; the splitter's own size follows later, hence the
    // wait on the next line.
    QCOMPARE(m_window->inspectorColumn()->maximumWidth(), 0);
    QTRY_COMPARE(m_window->splitter()->sizes().at(2), 0);

    QTest::keyClick(m_window, Qt::Key_I, Qt::ControlModifier);
    QVERIFY(!m_window->state().isInspectorCollapsed());
    QCOMPARE(toggle->text(), QStringLiteral("Hide Info Panel"));
    // Shown again, the inspector gets a width between 240 and 500, the column's limits.
    QTRY_VERIFY(m_window->splitter()->sizes().at(2) >= 240);
    QVERIFY(m_window->splitter()->sizes().at(2) <= 500);
}

void tst_ContentView::sortMenuWritesTheManager()
{
    QMenu* menu = m_window->sortMenu();
    QStringList titles;
    for (QAction* action : menu->actions())
        titles << action->text();
    // Eight entries: two headings, the four criteria and the two orders, with no unnamed entries
    // among them.
    QCOMPARE(titles, (QStringList{"Sort by", "File Name", "Creation Date", "Modification Date",
                                  "Rating", "Order", "Ascending", "Descending"}));

    // Sorting must leave the selection alone; the spy counts any change to it.
    QSignalSpy selectionSpy(&m_window->state(), &MainWindowState::selectionChanged);
    // Index 3 is "Modification Date".
    menu->actions().at(3)->trigger();
    QCOMPARE(m_manager->sortCriterion(), SortCriterion::modificationDate);
    // Index 7 is "Descending".
    menu->actions().at(7)->trigger();
    QCOMPARE(m_manager->sortOrder(), SortOrder::descending);
    QVERIFY(menu->actions().at(3)->isChecked());
    QVERIFY(menu->actions().at(7)->isChecked());
    QCOMPARE(selectionSpy.count(), 0);

    // A change made elsewhere moves the checks.
    m_manager->listing().setSortCriterion(SortCriterion::rating);
    // Index 4 is "Rating"; the menu follows the manager, not only its own clicks.
    QVERIFY(menu->actions().at(4)->isChecked());
}

void tst_ContentView::refreshRunsTheSyncCheck()
{
    // The sync check ends by refreshing the tag list.
    QSignalSpy tagsRefreshed(m_manager.get(), &OrvManage::allTagsChanged);
    // Set beforehand, to show that a refresh leaves the search text alone.
    m_window->state().setSearchText(QStringLiteral("keep"));
    m_window->refreshAction()->trigger();
    // Allows the sync check up to 5 s to reach its tag refresh.
    QTRY_VERIFY_WITH_TIMEOUT(tagsRefreshed.count() > 0, 5000);
    QCOMPARE(m_window->state().searchText(), QStringLiteral("keep"));
}

void tst_ContentView::closingTheViewerEmptiesSelectionAndFocusesSidebar()
{
    MainWindowState& state = m_window->state();
    state.setSelection({m_photos[0]});
    state.setDetailViewActive(true);
    // Opening the viewer moves the focus to the detail field while the selection is kept.
    QCOMPARE(state.focusedField().value(), std::optional(FocusableField::detail));
    QCOMPARE(state.selection(), QSet<QUrl>{m_photos[0]});

    state.setDetailViewActive(false);
    // Closing it clears the selection and its metadata, and returns the focus to the sidebar, all
    // at once.
    QCOMPARE(state.focusedField().value(), std::optional(FocusableField::sidebar));
    QVERIFY(state.selection().isEmpty());
    QVERIFY(!state.imageMetadata());
}

void tst_ContentView::metadataFollowsASingleSelection()
{
    MainWindowState& state = m_window->state();
    state.setSelection({m_photos[1]});
    // Metadata is read asynchronously: nothing yet right after the selection, a record shortly
    // after.
    QVERIFY(!state.imageMetadata());
    QTRY_VERIFY(state.imageMetadata().has_value());
    QCOMPARE(state.imageMetadata()->fileName, m_photos[1].fileName());

    // Two items have no single record, so it is dropped at once.
    state.setSelection({m_photos[1], m_photos[2]});
    QVERIFY(!state.imageMetadata());
    // Waiting 100 ms shows that no late read brings a record back.
    QTest::qWait(100);
    QVERIFY(!state.imageMetadata());

    state.setSelection({m_photos[2]});
    // Compared through a ternary, so that polling never dereferences an empty optional.
    QTRY_COMPARE(state.imageMetadata() ? state.imageMetadata()->fileName : QString(),
                 m_photos[2].fileName());
}

void tst_ContentView::metadataOfAnEarlierSelectionIsDropped()
{
    MainWindowState& state = m_window->state();
    // The read for the first photo is under way when the selection grows to two items; its
    // late result must not show metadata for a selection of two.
    state.setSelection({m_photos[0]});
    // The selection grows while the read for photo 0 is still running.
    state.setSelection({m_photos[0], m_photos[3]});
    // 300 ms gives that read time to finish; its result must be ignored.
    QTest::qWait(300);
    QVERIFY(!state.imageMetadata());

    // Two single selections in a row end with the second one's record.
    state.setSelection({m_photos[0]});
    state.setSelection({m_photos[3]});
    QTRY_VERIFY(state.imageMetadata().has_value());
    // 200 ms lets a late result for photo 0 arrive; if one did and were taken, the name compared
    // below would be wrong.
    QTest::qWait(200);
    QCOMPARE(state.imageMetadata()->fileName, m_photos[3].fileName());
}

void tst_ContentView::unreadablePhotoIsShownAsSuch_data()
{
    QTest::addColumn<bool>("chinese");
    // Apart from the two sentinels "folder" and "movie", the text's Latin-1 bytes are written as
    // the file; an empty text gives an empty file.
    QTest::addColumn<QString>("content"); // "folder": a folder under the photo's name
    QTest::addColumn<QString>("shown");
    // 3000 bytes of one repeated value, which no picture format starts with.
    const QByteArray garbage(3000, '\x5a');
    QTest::newRow("English: not a picture")
        << false << QString::fromLatin1(garbage)
        << "This file cannot be read: its content is not a picture.";
    QTest::newRow("English: empty")
        << false << QString() << "This file cannot be read: it is empty.";
    QTest::newRow("English: a folder") << false << "folder"
                                       << "This file cannot be read: it is not an ordinary file.";
    // The same causes, checked under the zh_CN translation.
    QTest::newRow("Chinese: not a picture")
        << true << QString::fromLatin1(garbage) << "无法读取此文件：其内容不是图片。";
    QTest::newRow("Chinese: empty") << true << QString() << "无法读取此文件：文件是空的。";
    // A movie saved under a photo's name is a photo that cannot be read.
    QTest::newRow("English: a movie") << false << "movie"
                                      << "This file cannot be read: its content is not a picture.";
    // A real movie renamed to .jpg; these rows need ffmpeg to make the clip.
    QTest::newRow("Chinese: a movie") << true << "movie"
                                      << "无法读取此文件：其内容不是图片。";
}

void tst_ContentView::unreadablePhotoIsShownAsSuch()
{
    // No camera data can ever come, so the inspector says the file cannot be read, and why,
    // instead of waiting for ever.
    QFETCH(bool, chinese);
    QFETCH(QString, content);
    QFETCH(QString, shown);
    // Loaded from the resource folder, so the text is compared in the language of the row.
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(ORVANTA_RESOURCE_DIR "/translations/orvanta_") +
                            (chinese ? QStringLiteral("zh_CN") : QStringLiteral("en")) +
                            QStringLiteral(".qm")));
    QCoreApplication::installTranslator(&translator);
    // Removes the translator on every way out of the test, including a failed check or a skip.
    const auto uninstall = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
    // The data tag in the name gives each row its own file inside the shared temporary folder.
    const QString broken =
        m_dir.filePath(QStringLiteral("broken-%1.jpg").arg(QTest::currentDataTag()));
    if (content == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(broken));
    } else if (content == QLatin1String("movie")) {
        // Without ffmpeg no clip can be made, so the movie rows are skipped.
        if (!MediaFixtures::hasFfmpeg())
            QSKIP("ffmpeg is not installed");
        const QString clip = m_dir.filePath(QStringLiteral("clip.mp4"));
        // A 0.4 s clip of 64x48 frames, written and then given the photo's name.
        QVERIFY(MediaFixtures::writeClip(clip, 0.4, QSize(64, 48), 10));
        QVERIFY(QFile::rename(clip, broken));
    } else {
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // toLatin1 undoes the fromLatin1 of the data function, so the file holds the bytes built
        // there.
        file.write(content.toLatin1());
    }
    MainWindowState& state = m_window->state();
    auto* inspector = m_window->findChild<InspectorView*>();
    QVERIFY(inspector);
    state.setSelection({QUrl::fromLocalFile(broken)});
    // The unreadable flag replaces the metadata; the progress indicator is hidden, so the
    // inspector does not keep waiting.
    QTRY_VERIFY(state.isImageMetadataUnreadable());
    QVERIFY(!state.imageMetadata());
    QVERIFY(inspector->unreadableLabel()->isVisibleTo(inspector));
    QCOMPARE(inspector->unreadableLabel()->text(), shown);
    QVERIFY(!inspector->infoProgress()->isVisibleTo(inspector));

    // A readable photo afterwards: waiting first, then its camera data.
    state.setSelection({m_photos[0]});
    // Selecting a readable photo clears the flag at once and shows progress until its record
    // comes.
    QVERIFY(!state.isImageMetadataUnreadable());
    QVERIFY(!inspector->unreadableLabel()->isVisibleTo(inspector));
    QVERIFY(inspector->infoProgress()->isVisibleTo(inspector));
    QTRY_VERIFY(state.imageMetadata().has_value());
    QVERIFY(!inspector->unreadableLabel()->isVisibleTo(inspector));
    QVERIFY(!inspector->infoProgress()->isVisibleTo(inspector));
}

void tst_ContentView::refusedPictureSaysWhyBesideItsData_data()
{
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("shown");
    // The English row loads the English translation, so the text is compared as translated.
    QTest::newRow("English") << false
                             << "This picture cannot be shown: it is a progressive JPEG too large "
                                "to be decoded within the memory Orvanta allows.";
    QTest::newRow("Chinese") << true
                             << "无法显示这张图片：它是渐进式 JPEG，过大，无法在 Orvanta "
                                "允许的内存内解码。";
}

void tst_ContentView::refusedPictureSaysWhyBesideItsData()
{
    // A sound picture too large to decode has its camera data read, and the inspector says
    // why the picture itself cannot be shown.
    QFETCH(bool, chinese);
    QFETCH(QString, shown);
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(ORVANTA_RESOURCE_DIR "/translations/orvanta_") +
                            (chinese ? QStringLiteral("zh_CN") : QStringLiteral("en")) +
                            QStringLiteral(".qm")));
    QCoreApplication::installTranslator(&translator);
    const auto uninstall = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
    const QString panorama =
        m_dir.filePath(QStringLiteral("panorama-%1.jpg").arg(QTest::currentDataTag()));
    QFile file(panorama);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A JPEG that claims 18000x12000 pixels.
    file.write(HostileFiles::jpegClaiming(QSize(18000, 12000), true));
    file.close();
    MainWindowState& state = m_window->state();
    auto* inspector = m_window->findChild<InspectorView*>();
    QVERIFY(inspector);
    state.setSelection({QUrl::fromLocalFile(panorama)});
    // Its metadata is still read, so the record and the explanation are shown together, unlike the
    // unreadable file above.
    QTRY_VERIFY(state.imageMetadata().has_value());
    QTRY_VERIFY(inspector->unreadableLabel()->isVisibleTo(inspector));
    QCOMPARE(inspector->unreadableLabel()->text(), shown);

    // A photo that decodes says nothing of the kind.
    state.setSelection({m_photos[0]});
    // The explanation goes once a picture that decodes is selected.
    QTRY_VERIFY(state.imageMetadata().has_value());
    QVERIFY(!inspector->unreadableLabel()->isVisibleTo(inspector));
}

void tst_ContentView::folderOrRatingChangeClearsTheSearch_data()
{
    QTest::addColumn<bool>("viaRating");
    QTest::newRow("folder") << false;
    QTest::newRow("rating") << true;
}

void tst_ContentView::folderOrRatingChangeClearsTheSearch()
{
    QFETCH(bool, viaRating);
    MainWindowState& state = m_window->state();
    m_window->searchField()->setText(QStringLiteral("sky"));
    // The search must have reached the replaced function before results are set, so that a running
    // search exists to be retired.
    QTRY_COMPARE(m_searches.size(), 1);
    // Set on the state directly; the recorded promise stays open, to be finished after the filter
    // change.
    state.setSearchResults(results({m_photos[0]}));
    state.setSelection({m_photos[0]});
    state.setDetailViewActive(true);
    QVERIFY(state.isSearching());

    // A rating filter of 3.
    if (viaRating)
        m_manager->listing().setFilter(LibraryFilter::rating(3));
    else // the first folder of an empty library becomes the selection
        m_manager->addLibraryFolder(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("library"))));

    // Checked without waiting: the change clears the viewer, the text, the field, the results and
    // the searching state synchronously.
    QVERIFY(!state.isDetailViewActive());
    QVERIFY(state.searchText().isEmpty());
    QVERIFY(m_window->searchField()->text().isEmpty());
    QVERIFY(state.searchResults().isEmpty());
    QVERIFY(!state.isSearching());

    // The search that was running no longer publishes.
    m_searches[0].finish(results({m_photos[1]}));
    QTest::qWait(50);
    QVERIFY(state.searchResults().isEmpty());

    // Assigning the same filter again is no change.
    m_window->searchField()->setText(QStringLiteral("sea"));
    if (viaRating)
        m_manager->listing().setFilter(LibraryFilter::rating(3));
    else
        m_manager->listing().setFilter(m_manager->filter());
    // The text stays, since the same filter again is no change.
    QCOMPARE(state.searchText(), QStringLiteral("sea"));
}

void tst_ContentView::tagChangeKeepsTheSearch()
{
    MainWindowState& state = m_window->state();
    m_window->searchField()->setText(QStringLiteral("sky"));
    state.setSearchResults(results({m_photos[0]}));
    state.setDetailViewActive(true);

    // Written to the shared store; selectKnownTag waits until the manager lists it.
    EmbeddingStore::shared().addTag(m_photos[0].toLocalFile(), QStringLiteral("holiday"));
    selectKnownTag(QStringLiteral("holiday"));
    // A tag choice closes the viewer like other filter changes, but, unlike them, keeps the search
    // text and results.
    QVERIFY(!state.isDetailViewActive());
    QCOMPARE(state.searchText(), QStringLiteral("sky"));
    QCOMPARE(state.searchResults().size(), 1);
}

void tst_ContentView::typingStartsOneSearchPerChange()
{
    // Each character starts a search as soon as it is typed; a search still waiting for
    // its turn when a newer one starts is retired before it runs.
    for (const QChar c : QStringLiteral("cat")) {
        QTest::keyClicks(m_window->searchField(), QString(c));
        QTRY_COMPARE(m_searches.size(), int(m_window->searchField()->text().size()));
    }
    QCOMPARE(m_searches[0].query, QStringLiteral("c"));
    QCOMPARE(m_searches[2].query, QStringLiteral("cat"));
    // The window asks for 20 results.
    QCOMPARE(m_searches[2].topK, 20);

    m_window->searchField()->clear();
    // The three searches above are dropped from the list; only those started after this count.
    m_searches.clear();
    // Typed in one go: only one search, for the whole text, reaches the function, as the others
    // were retired before their turn.
    QTest::keyClicks(m_window->searchField(), QStringLiteral("dog"));
    QTRY_COMPARE(m_searches.size(), 1);
    QCOMPARE(m_searches[0].query, QStringLiteral("dog"));
    m_window->searchField()->setText(QStringLiteral("cat"));
    // With text in the field the grid no longer shows the normal listing.
    QVERIFY(m_window->grid()->showNormalPhotos() == false);

    // Deleting back to empty shows the listing again at once.
    m_window->state().setSearchResults(results({m_photos[0]}));
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(m_window->searchField(), Qt::Key_Backspace);
    // Backspacing to an empty field clears the results and shows the listing at once, without
    // waiting.
    QVERIFY(m_window->state().searchResults().isEmpty());
    QVERIFY(m_window->grid()->showNormalPhotos());
}

void tst_ContentView::ctrlFAndEscapeInTheSearchField()
{
    // A listed folder, so that the grid has tiles to take the keyboard focus.
    m_manager->addLibraryFolder(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("library"))));
    waitForListing(4);
    // Activated so that keyboard focus and key events behave as in use.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    QTRY_VERIFY(m_window->sidebarColumn()->isAncestorOf(QApplication::focusWidget()));

    // Ctrl+F is sent to whatever has the focus in the sidebar; the window's shortcut moves the
    // focus to the field.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(m_window->searchField()->hasFocus());
    QTest::keyClicks(m_window->searchField(), QStringLiteral("sea"));
    QCOMPARE(m_window->state().searchText(), QStringLiteral("sea"));

    // Escape empties the field first and keeps the keyboard there ...
    QTest::keyClick(m_window->searchField(), Qt::Key_Escape);
    QCOMPARE(m_window->searchField()->text(), QString());
    QCOMPARE(m_window->state().searchText(), QString());
    QVERIFY(m_window->searchField()->hasFocus());
    // ... then hands it back to the grid.
    QTest::keyClick(m_window->searchField(), Qt::Key_Escape);
    QTRY_COMPARE(QApplication::focusWidget(),
                 static_cast<QWidget*>(m_window->grid()->listingGrid()));
    // The state names the grid's focus field "detail".
    QCOMPARE(m_window->state().focusedField().value(), std::optional(FocusableField::detail));
}

void tst_ContentView::tabFromTheSidebarReachesTheGrid()
{
    m_manager->addLibraryFolder(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("library"))));
    waitForListing(4);
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    QTRY_VERIFY(m_window->sidebarColumn()->isAncestorOf(QApplication::focusWidget()));
    QWidget* grid = m_window->grid()->listingGrid();
    // At most ten Tab presses to reach the grid, however many widgets lie between.
    for (int i = 0; i < 10 && QApplication::focusWidget() != grid; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), grid);
    // Reaching the grid selects nothing, but puts its focus tile on the first photo.
    QVERIFY(m_window->state().selection().isEmpty());
    QCOMPARE(m_window->grid()->listingGrid()->focusTile(), std::optional<QUrl>(m_photos[0]));
    // Down from the first tile: one row further, or the last tile of a short grid.
    const int columns = m_window->grid()->listingGrid()->computedColumnsCount();
    QTest::keyClick(grid, Qt::Key_Down);
    // With 3 columns Down lands on photo 3, the first tile of the second row; with 5 or more, all
    // four are in one row and it lands on the last, also index 3.
    QCOMPARE(m_window->state().selection(), QSet<QUrl>{m_photos[std::min(columns, 3)]});
}

void tst_ContentView::typingClosesTheViewer()
{
    MainWindowState& state = m_window->state();
    state.setSelection({m_photos[0]});
    state.setDetailViewActive(true);
    // A single character is enough.
    QTest::keyClicks(m_window->searchField(), QStringLiteral("d"));
    // Typing closes the viewer, clears the selection and starts searching, checked at once.
    QVERIFY(!state.isDetailViewActive());
    QVERIFY(state.selection().isEmpty());
    QVERIFY(state.isSearching());
}

void tst_ContentView::onlyTheNewestSearchPublishes()
{
    MainWindowState& state = m_window->state();
    // Three searches, one per character, as in typingStartsOneSearchPerChange.
    for (const QChar c : QStringLiteral("cat")) {
        QTest::keyClicks(m_window->searchField(), QString(c));
        QTRY_COMPARE(m_searches.size(), int(m_window->searchField()->text().size()));
    }

    // An older search finishing first neither publishes nor ends the searching state.
    m_searches[1].finish(results({m_photos[1]}));
    // 30 ms, so that a result wrongly taken would have been published.
    QTest::qWait(30);
    QVERIFY(state.isSearching());
    QVERIFY(state.searchResults().isEmpty());

    // The newest one publishes its two results in the order given, and the searching state ends.
    m_searches[2].finish(results({m_photos[2], m_photos[3]}));
    QTRY_VERIFY(!state.isSearching());
    QCOMPARE(state.searchResults().size(), 2);
    QCOMPARE(state.searchResults().at(0).url, m_photos[2]);

    // The oldest one finishing last changes nothing.
    m_searches[0].finish(results({m_photos[0]}));
    QTest::qWait(30);
    QCOMPARE(state.searchResults().size(), 2);
    QCOMPARE(state.searchResults().at(0).url, m_photos[2]);
}

void tst_ContentView::emptyingTheFieldRetiresRunningSearches()
{
    MainWindowState& state = m_window->state();
    m_window->searchField()->setText(QStringLiteral("tree"));
    QTRY_COMPARE(m_searches.size(), 1);
    // Emptying the field ends the searching state at once.
    m_window->searchField()->clear();
    QVERIFY(!state.isSearching());
    // The search that was running finishes afterwards and publishes nothing.
    m_searches[0].finish(results({m_photos[0]}));
    QTest::qWait(30);
    QVERIFY(state.searchResults().isEmpty());
    QVERIFY(!state.isSearching());
}

void tst_ContentView::searchScope_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("searches");
    // -1 means the search gets no scope; other values are the number of paths it gets.
    QTest::addColumn<int>("scopeSize"); // -1: the whole library (no scope)
    QTest::addColumn<QString>("logLine");

    // The expected log line names the scope and its photo count; with nothing or only a rating
    // chosen, the whole library is searched.
    QTest::newRow("nothing selected") << "none" << true << -1 << "🔍 搜索全部照片";
    QTest::newRow("rating only") << "rating" << true << -1 << "🔍 搜索全部照片";
    QTest::newRow("folder") << "folder" << true << 4 << "🔍 在文件夹 'library' 下的 4 张照片中搜索";
    // An empty folder logs its count of 0 and starts no search.
    QTest::newRow("empty folder") << "emptyFolder" << false << 0
                                  << "🔍 在文件夹 'empty' 下的 0 张照片中搜索";
    // scope-tag is on three files, one of which never exists, so the scope holds two.
    QTest::newRow("tag, one file gone")
        << "tag" << true << 2 << "🔍 在tag 'scope-tag' 下的 2 张照片中搜索";
    // gone-tag is only on the missing file, so its scope is empty and no search starts.
    QTest::newRow("tag whose files are all gone")
        << "vanishedTag" << false << 0 << "🔍 在tag 'gone-tag' 下的 0 张照片中搜索";
    // With both a folder and a tag chosen, the tag decides the scope.
    QTest::newRow("tag wins over folder")
        << "tagAndFolder" << true << 2 << "🔍 在tag 'scope-tag' 下的 2 张照片中搜索";
    // Placeholders inside a user's tag name are text, not places for the count.
    QTest::newRow("tag named like a placeholder")
        << "percentTag" << true << 1 << "🔍 在tag '50%1off' 下的 1 张照片中搜索";
}

void tst_ContentView::searchScope()
{
    QFETCH(QString, filter);
    QFETCH(bool, searches);
    QFETCH(int, scopeSize);
    QFETCH(QString, logLine);

    EmbeddingStore& store = EmbeddingStore::shared();
    // Never written: a tagged path whose file does not exist.
    const QString gone = m_dir.filePath(QStringLiteral("gone.jpg"));
    // Each row tags the same files in the shared store, whatever its filter.
    store.addTag(m_photos[0].toLocalFile(), QStringLiteral("scope-tag"));
    store.addTag(m_photos[2].toLocalFile(), QStringLiteral("scope-tag"));
    store.addTag(gone, QStringLiteral("scope-tag"));
    store.addTag(gone, QStringLiteral("gone-tag"));
    store.addTag(m_photos[1].toLocalFile(), QStringLiteral("50%1off"));
    const QString emptyFolder = m_dir.filePath(QStringLiteral("empty"));
    QDir().mkpath(emptyFolder);
    // The first folder added to an empty library becomes the selection.
    if (filter == "rating") {
        // A rating alone does not limit the search.
        m_manager->listing().setFilter(LibraryFilter::rating(2));
    } else if (filter == "folder" || filter == "tagAndFolder") {
        m_manager->addLibraryFolder(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("library"))));
        waitForListing(4);
    } else if (filter == "emptyFolder") {
        m_manager->addLibraryFolder(QUrl::fromLocalFile(emptyFolder));
        // An empty folder lists zero images before it is chosen as well, so its selection is
        // awaited first.
        QTRY_VERIFY(m_manager->selectedFolder().has_value());
        waitForListing(0);
    }
    if (filter == "tag" || filter == "tagAndFolder")
        selectKnownTag(QStringLiteral("scope-tag"));
    else if (filter == "vanishedTag")
        selectKnownTag(QStringLiteral("gone-tag"));
    else if (filter == "percentTag")
        selectKnownTag(QStringLiteral("50%1off"));
    // Lets the filter settle before the search starts.
    QTest::qWait(50);

    // Made just before typing, so that only this search's lines are captured.
    LogCapture log;
    m_window->searchField()->setText(QStringLiteral("query"));
    QTRY_VERIFY(log.contains(logLine));
    if (!searches) {
        // A short wait shows that no search reached the function later either.
        QTest::qWait(30);
        QCOMPARE(m_searches.size(), 0);
        QVERIFY(m_window->state().searchResults().isEmpty());
        QVERIFY(!m_window->state().isSearching());
        return;
    }
    QTRY_COMPARE(m_searches.size(), 1);
    if (scopeSize < 0) {
        QVERIFY2(!m_searches[0].scope.has_value(), "the whole library is searched with no scope");
    } else {
        QVERIFY(m_searches[0].scope.has_value());
        QCOMPARE(m_searches[0].scope->size(), scopeSize);
        // The missing file never reaches the scope, although the tag names it.
        QVERIFY(!m_searches[0].scope->contains(gone));
    }
}

void tst_ContentView::searchWithoutModelsSaysWhereTheyGo()
{
    // A window whose search runs in its own engine, which finds no model files.
    ContentView window(*m_manager, *m_updates);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.hasInitialLayout());
    // Bounds for the waits only: a model load and a search take seconds under a sanitizer.
    QTest::keyClicks(window.searchField(), QStringLiteral("lake"));
    // Waits up to 120 s for the search to end.
    QTRY_VERIFY_WITH_TIMEOUT(!window.state().isSearching(), 120000);
    QVERIFY(window.state().searchResults().isEmpty());
    // The grid shows the missing-models message rather than empty results.
    QCOMPARE(window.grid()->content(), SearchResultsView::Content::modelsMissing);
    // That message's folder is the sandbox's models folder, in clean form.
    QCOMPARE(SearchResultsView::modelsFolder(),
             QDir::cleanPath(m_noModels->path(QStringLiteral("models"))));
    const QString shown = window.grid()->shownText();
    QVERIFY2(shown.contains(SearchResultsView::modelsFolder()), qPrintable(shown));
    // The usual no-match text is not what is shown here.
    QVERIFY(!shown.contains(QStringLiteral("没有找到匹配的图片")));

    // Once the files are there, the next search loads them and no longer blames them.
    SearchEngineSandbox models;
    // A changed text starts a new search, which loads the models now present.
    window.searchField()->setText(QStringLiteral("lakes"));
    QTRY_VERIFY_WITH_TIMEOUT(!window.state().isSearching(), 120000);
    QVERIFY(window.clipService().modelsLoaded());
    QVERIFY(window.grid()->content() != SearchResultsView::Content::modelsMissing);
}

void tst_ContentView::responderAnswers_data()
{
    QTest::addColumn<QString>("filename");
    QTest::newRow("with file name") << QStringLiteral("a.jpg");
    QTest::newRow("without file name") << QString();
}

void tst_ContentView::responderAnswers()
{
    QFETCH(QString, filename);
    // 60 s in seconds, so the call cannot expire while the window's engine looks for models.
    m_manager->embeddings().setTimeout(60.0);
    // m_window is shown, so it answers; a missing file name is accepted too.
    const auto answer = askLibrary(*m_manager, QImage(32, 32, QImage::Format_RGB32), filename);
    // No models are installed here: the call is answered with an empty vector.
    QVERIFY(answer);
    QVERIFY(answer->vector);
    // An empty vector, not a missing one: the call was answered, but without models.
    QVERIFY(answer->vector->empty());
    // The inference process did not end under this call.
    QVERIFY(!answer->inferenceEnded);
}

// The window answers from its first showing until it goes; with no window the call expires
// with no vector at all.
void tst_ContentView::onlyAnOpenWindowAnswers()
{
    // No window at all, and an expiry of 0.3 s, well within askLibrary's 20 s wait.
    delete m_window;
    m_window = nullptr;
    m_manager->embeddings().setTimeout(0.3);
    const QImage image(16, 16, QImage::Format_RGB32);
    auto unanswered = askLibrary(*m_manager, image, QStringLiteral("a.jpg"));
    QVERIFY(unanswered);
    // The call ended by expiring: there is an answer, but it has no vector.
    QVERIFY(!unanswered->vector);

    auto window = std::make_unique<ContentView>(*m_manager, *m_updates);
    unanswered = askLibrary(*m_manager, image, QStringLiteral("a.jpg"));
    QVERIFY(unanswered);
    // A window that is built but not yet shown does not answer either.
    QVERIFY(!unanswered->vector); // built, not yet shown

    // The long expiry is set before showing, so that the first answer is not cut short.
    m_manager->embeddings().setTimeout(60.0);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const auto answered = askLibrary(*m_manager, image, QStringLiteral("a.jpg"));
    QVERIFY(answered);
    QVERIFY(answered->vector);

    // Once the window is gone, calls expire again.
    window.reset();
    m_manager->embeddings().setTimeout(0.3);
    unanswered = askLibrary(*m_manager, image, QStringLiteral("a.jpg"));
    QVERIFY(unanswered);
    QVERIFY(!unanswered->vector);
}

void tst_ContentView::responderUsesTheWindowsEngine()
{
    // With the tiny fixture encoders installed, a fresh window answers with a real vector.
    SearchEngineSandbox engine;
    const std::unique_ptr<ContentView> window = soleAnsweringWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QImage image = greenPicture();
    const auto answer = askLibrary(*m_manager, image, QStringLiteral("g.jpg"));
    QVERIFY(answer && answer->vector);
    const std::vector<float> vector = *answer->vector;
    QCOMPARE(vector.size(), fixtureEmbeddingSize);
    // The sum of squares, in double, must be within 1e-4 of 1: the vector has unit length.
    double norm = 0;
    for (float v : vector)
        norm += double(v) * v;
    QVERIFY(qAbs(norm - 1.0) < 1e-4);
    window->close();
}

// A vector lost because the inference process ended under it is answered as such, so that
// the asker may ask again; the next call runs in a new process.
void tst_ContentView::responderSaysWhenTheInferenceProcessEnded()
{
    SearchEngineSandbox engine;
    // Made before the window, so that the engine's lines during loading are captured.
    LogCapture log;
    const std::unique_ptr<ContentView> window = soleAnsweringWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QImage image = greenPicture();
    auto ask = [&] { return askLibrary(*m_manager, image, QStringLiteral("g.jpg")); };
    // A first ask loads the models in the helper process and returns a full vector.
    const auto first = ask();
    QVERIFY(first && first->vector);
    QCOMPARE(first->vector->size(), fixtureEmbeddingSize);
    QVERIFY(!first->inferenceEnded);
    // The predefined tags are encoded right after the load; nothing else may be asked of the
    // helper while it is stopped.
    QTRY_VERIFY_WITH_TIMEOUT(log.containsPrefix(QStringLiteral("✅ 预定义标签向量预计算完成")),
                             60000);

    auto& inference = orv::ml::InferenceProcess::shared();
    // -1 if there is no helper; the check below needs a real process id.
    const pid_t helper = inference.processId().value_or(-1);
    QVERIFY(helper > 0);
    // Set before the helper is stopped, so that the next ask gives up quickly instead of waiting
    // for an answer that cannot come.
    inference.setAnswerDeadlineForTesting(500);
    // SIGSTOP freezes the helper without ending it.
    QCOMPARE(::kill(helper, SIGSTOP), 0);
    // All of its threads must have stopped before the ask, or it might still answer.
    QTRY_VERIFY_WITH_TIMEOUT(allThreadsStopped(helper), 10000);
    const auto lost = ask();
    // Cleared right after the ask, before any check that could end the test early.
    inference.setAnswerDeadlineForTesting(std::nullopt);
    QVERIFY(lost && lost->vector);
    QVERIFY(lost->vector->empty());
    // The lost vector is answered as empty, with the flag that tells the asker it may ask again.
    QVERIFY(lost->inferenceEnded);

    // The next call starts a new inference process, which loads its models first: give it
    // the time a first load gets.
    m_manager->embeddings().setTimeout(60.0);
    const auto third = askLibrary(*m_manager, image, QStringLiteral("g.jpg"), 90000);
    QVERIFY(third && third->vector);
    QCOMPARE(third->vector->size(), fixtureEmbeddingSize);
    QVERIFY(!third->inferenceEnded);
    // value_or(helper) makes a missing process id fail this check.
    QVERIFY(inference.processId().value_or(helper) != helper);
    window->close();
}

void tst_ContentView::imagesDeletedThinsTheResults_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QList<int>>("remaining");
    // Data functions run after initTestCase, so the photos exist by now.
    const QString p1 = m_photos.value(1).toLocalFile();
    const QString p3 = m_photos.value(3).toLocalFile();
    // Deleting photo 1 leaves photos 0, 2 and 3, in their order.
    QTest::newRow("one hit deleted") << QStringList{p1} << QList<int>{0, 2, 3};
    QTest::newRow("two hits deleted") << QStringList{p1, p3} << QList<int>{0, 2};
    // A path that is not among the results changes nothing.
    QTest::newRow("not among the hits")
        << QStringList{QStringLiteral("/elsewhere/x.jpg")} << QList<int>{0, 1, 2, 3};
    QTest::newRow("none deleted") << QStringList() << QList<int>{0, 1, 2, 3};
}

void tst_ContentView::imagesDeletedThinsTheResults()
{
    QFETCH(QStringList, paths);
    QFETCH(QList<int>, remaining);
    MainWindowState& state = m_window->state();
    m_window->searchField()->setText(QStringLiteral("hits"));
    // The search starts once its scope is read, off the GUI thread.
    QTRY_COMPARE(m_searches.size(), 1);
    // All four photos are the shown results.
    state.setSearchResults(results(m_photos));
    // Kept, to show that a deletion leaves the searching state as it was.
    const bool searching = state.isSearching();

    // Emitted directly; no file is deleted, only the report of one is simulated.
    emit m_manager->imagesDeleted(paths);
    // Gives the window 30 ms to act on the signal.
    QTest::qWait(30);

    QList<QUrl> expected;
    for (int i : remaining)
        expected << m_photos[i];
    QList<QUrl> shown;
    for (const SearchResult& result : state.searchResults())
        shown << result.url;
    // Deleted results drop out while the rest keep their order.
    QCOMPARE(shown, expected);
    QCOMPARE(state.searchText(), QStringLiteral("hits"));
    QCOMPARE(state.isSearching(), searching);
    // No new search is started for the deletion.
    QCOMPARE(m_searches.size(), 1);
}

void tst_ContentView::everyWindowsSidebarShowsTheSharedFilter()
{
    // Two windows of one library: a choice in either is what both sidebars show, and
    // neither undoes the other's choice.
    ContentView second(*m_manager, *m_updates);
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    QTRY_VERIFY(second.hasInitialLayout());
    auto* first = m_window->findChild<SidebarView*>();
    auto* other = second.findChild<SidebarView*>();
    QVERIFY(first && other);

    // The second folder lives in a temporary folder of this test's own.
    QTemporaryDir dir;
    const QString photos = m_dir.filePath(QStringLiteral("library"));
    const QString more = dir.filePath(QStringLiteral("more"));
    writeSampleJpegs(more, 1);
    EmbeddingStore::shared().addTag(m_photos[0].toLocalFile(), QStringLiteral("mirror-tag"));
    m_manager->refreshAllTags();
    // The first folder added to the empty library becomes the selection in both windows.
    m_manager->addLibraryFolder(QUrl::fromLocalFile(photos));
    m_manager->addLibraryFolder(QUrl::fromLocalFile(more));
    // Waits until both sidebars list the tag.
    QTRY_VERIFY(tagRow(*first, QStringLiteral("mirror-tag")).isValid() &&
                tagRow(*other, QStringLiteral("mirror-tag")).isValid());

    // True when, in both sidebars, the selected entry's key matches the one given and its row is
    // both selected and current; with no entry, no row may be selected.
    const auto bothShow = [&](const std::optional<SidebarEntry>& entry) {
        for (SidebarView* sidebar : {first, other}) {
            const QString shown = sidebar->selection() ? sidebar->selection()->key() : QString();
            if (shown != (entry ? entry->key() : QString()))
                return false;
            const QItemSelectionModel* rows = sidebar->list()->selectionModel();
            if (!entry) {
                if (rows->hasSelection())
                    return false;
                continue;
            }
            const QModelIndex row = sidebar->indexForEntry(*entry);
            if (!row.isValid() || !rows->isSelected(row) || sidebar->list()->currentIndex() != row)
                return false;
        }
        return true;
    };
    const SidebarEntry library = folderEntry(SidebarEntry::FolderType::library, photos);
    const SidebarEntry moreFolder = folderEntry(SidebarEntry::FolderType::library, more);
    const SidebarEntry rating = SidebarEntry::forRating(2);
    const SidebarEntry tag = SidebarEntry::forTag(QStringLiteral("mirror-tag"));
    QVERIFY(bothShow(library));

    // Which window is clicked, on which row, and the filter the manager must then hold.
    struct Step {
        SidebarView* where;
        SidebarEntry entry;
        LibraryFilter filter;
    };
    // The folders are looked up by the IDs of the sidebar entries, so that the expected filters
    // compare equal with what a click sets.
    const std::optional<Folder> libraryFolder =
        m_manager->folders().findFolderByID(library.folderID);
    const std::optional<Folder> moreRoot = m_manager->folders().findFolderByID(moreFolder.folderID);
    QVERIFY(libraryFolder && moreRoot);
    // The clicks alternate between the windows, and each one changes the filter.
    const QList<Step> steps{
        {other, rating, LibraryFilter::rating(2)},
        {first, moreFolder, LibraryFilter::folder(*moreRoot)},
        {other, tag, LibraryFilter::tag(QStringLiteral("mirror-tag"))},
        {first, library, LibraryFilter::folder(*libraryFolder)},
        {other, rating, LibraryFilter::rating(2)},
        {first, tag, LibraryFilter::tag(QStringLiteral("mirror-tag"))},
    };
    for (const Step& step : steps) {
        clickRow(*step.where, step.where->indexForEntry(step.entry));
        // The filter is checked right after the click, and again after 50 ms, so that the other
        // window cannot undo it later.
        QVERIFY2(m_manager->filter() == step.filter, qPrintable(step.entry.key()));
        QVERIFY2(bothShow(step.entry), qPrintable(step.entry.key()));
        settle(50);
        QVERIFY2(m_manager->filter() == step.filter, qPrintable(step.entry.key()));
    }

    // A filter the manager drops leaves no row selected in either window.
    m_manager->listing().setFilter(LibraryFilter::none());
    QVERIFY(bothShow(std::nullopt));
    QVERIFY(m_manager->filter().isNone());
    // Set elsewhere (an inspector's tag bubble): both follow.
    m_manager->listing().setFilter(LibraryFilter::folder(*moreRoot));
    QVERIFY(bothShow(moreFolder));
    QVERIFY(m_manager->filter() == LibraryFilter::folder(*moreRoot));
}

void tst_ContentView::sidebarMenuActsOnItsRowAlone_data()
{
    QTest::addColumn<QString>("action"); // empty: the menu is closed with Escape
    QTest::newRow("menu closed") << QString();
    QTest::newRow("other folder deleted") << QStringLiteral("Delete");
}

void tst_ContentView::sidebarMenuActsOnItsRowAlone()
{
    QFETCH(QString, action);
    QTemporaryDir dir;
    const QString chosen = dir.filePath(QStringLiteral("chosen"));
    const QString other = dir.filePath(QStringLiteral("other"));
    // Two photos in the chosen folder and one in the other.
    const QList<QUrl> chosenPhotos = writeSampleJpegs(chosen, 2);
    writeSampleJpegs(other, 1);
    m_manager->addLibraryFolder(QUrl::fromLocalFile(chosen));
    m_manager->addLibraryFolder(QUrl::fromLocalFile(other));
    auto* sidebar = m_window->findChild<SidebarView*>();
    QVERIFY(sidebar);
    const QModelIndex chosenRow = libraryRow(*sidebar, chosen);
    clickRow(*sidebar, chosenRow);
    waitForListing(2);
    // The URLs the listing grid's model holds, or an empty list if that model is not a
    // MediaGridModel.
    const auto gridShows = [&] {
        const auto* grid =
            qobject_cast<const MediaGridModel*>(m_window->grid()->listingGrid()->model());
        return grid ? grid->urls() : QList<QUrl>();
    };
    QTRY_COMPARE(gridShows(), chosenPhotos);
    const LibraryFilter filter = m_manager->filter();
    // Made after the choice, so that only later filter changes are counted.
    QSignalSpy filters(m_manager.get(), &OrvManage::filterChanged);

    // The menu opens on the other folder's row, not on the chosen one.
    QMenu* menu = rightClickRow(*sidebar, libraryRow(*sidebar, other));
    QVERIFY(menu);
    if (action.isEmpty()) {
        QTest::keyClick(menu, Qt::Key_Escape);
    } else {
        QAction* item = menuAction(menu, action);
        QVERIFY(item);
        item->trigger();
        // Triggering an action does not close the menu, so it is closed by hand.
        menu->close();
    }
    QTRY_VERIFY(!QApplication::activePopupWidget());
    QTRY_VERIFY(!m_manager->isLoading());
    // Lets any pending reload or selection change come through before the checks.
    settle();

    // Closing the menu removes nothing; Delete removes only the other folder.
    QCOMPARE(m_manager->libraryFolders().size(), qsizetype(action.isEmpty() ? 2 : 1));
    QCOMPARE(libraryRow(*sidebar, other).isValid(), action.isEmpty());
    QCOMPARE(m_manager->libraryFolders().first().path(), chosen);
    // The chosen folder stays chosen and listed.
    QVERIFY(sidebar->selection());
    QCOMPARE(sidebar->selection()->key(),
             folderEntry(SidebarEntry::FolderType::library, chosen).key());
    QVERIFY(isRowSelected(*sidebar, libraryRow(*sidebar, chosen)));
    QVERIFY(m_manager->filter() == filter);
    // No filter change at all, not even one that comes back to the same filter.
    QCOMPARE(filters.count(), 0);
    QCOMPARE(m_manager->imageURLs(), chosenPhotos);
    QCOMPARE(gridShows(), chosenPhotos);
}

void tst_ContentView::selectionOutlivesWhatTheGridShows_data()
{
    QTest::addColumn<QString>("change");

    QTest::newRow("another folder") << "folder";
    QTest::newRow("a rating only one of them has") << "rating";
    QTest::newRow("no filter") << "none";
    QTest::newRow("one deleted") << "delete";
    QTest::newRow("search hits without them, and back") << "search";
    QTest::newRow("search hits with one of them, and back") << "searchOne";
}

void tst_ContentView::selectionOutlivesWhatTheGridShows()
{
    QFETCH(QString, change);
    QTemporaryDir dir;
    // Two photos to select, and one elsewhere that they are not among.
    const QList<QUrl> mine = writeSampleJpegs(dir.filePath(QStringLiteral("mine")), 2);
    const QList<QUrl> others = writeSampleJpegs(dir.filePath(QStringLiteral("others")), 1);
    QCOMPARE(mine.size() + others.size(), 3);
    m_manager->addLibraryFolder(QUrl::fromLocalFile(dir.filePath(QStringLiteral("mine"))));
    m_manager->addLibraryFolder(QUrl::fromLocalFile(dir.filePath(QStringLiteral("others"))));
    // The first folder added is the selection, so its two photos are listed.
    waitForListing(2);
    QCOMPARE(m_manager->imageURLs(), mine);
    MainWindowState& state = m_window->state();
    auto* inspector = m_window->findChild<InspectorView*>();
    QVERIFY(inspector);
    const QSet<QUrl> selected{mine[0], mine[1]};
    // Both photos are selected before the grid's content changes.
    state.setSelection(selected);
    QTRY_COMPARE(inspector->selection(), selected);

    if (change == "folder") {
        // The grid now lists only the other folder's photo.
        m_manager->listing().chooseFilter(LibraryFilter::folder(m_manager->libraryFolders()[1]));
        QTRY_COMPARE_WITH_TIMEOUT(m_manager->imageURLs(), others, 10000);
    } else if (change == "rating") {
        // A rating of 4 on the second photo only, then a filter that lists only it.
        QVERIFY(wasStored(m_manager->setRating(4, mine[1])));
        m_manager->listing().chooseFilter(LibraryFilter::rating(4));
        QTRY_COMPARE_WITH_TIMEOUT(m_manager->imageURLs(), QList<QUrl>{mine[1]}, 10000);
    } else if (change == "none") {
        // With no filter the grid shows its no-selection content.
        m_manager->listing().chooseFilter(LibraryFilter::none());
        QTRY_COMPARE(m_window->grid()->content(), SearchResultsView::Content::noSelection);
    } else if (change == "delete") {
        // The first selected photo is deleted from disk and drops out of the listing.
        m_manager->edits().deleteImages({mine[0]});
        QTRY_VERIFY(!QFile::exists(mine[0].toLocalFile()));
        QTRY_COMPARE_WITH_TIMEOUT(m_manager->imageURLs(), QList<QUrl>{mine[1]}, 10000);
    } else {
        m_window->searchField()->setText(QStringLiteral("hits"));
        QTRY_COMPARE(m_searches.size(), 1);
        // Results either without the selected photos or with one of them.
        m_searches[0].finish(
            results(change == "search" ? others : QList<QUrl>{others[0], mine[1]}));
        QTRY_COMPARE(m_window->grid()->content(), SearchResultsView::Content::resultsGrid);
        settle();
        // The selection holds while results are shown.
        QCOMPARE(state.selection(), selected);
        // Back to the listing, with the same selection.
        m_window->searchField()->clear();
        QTRY_COMPARE(m_window->grid()->content(), SearchResultsView::Content::listingGrid);
    }
    QTRY_VERIFY(!m_manager->isLoading());
    settle();

    // In every case, the deleted photo included, both the state and the inspector keep the two
    // photos.
    QCOMPARE(state.selection(), selected);
    QCOMPARE(inspector->selection(), selected);
    // A rating kept the rating filter: the store is shared by the later tests.
    QVERIFY(wasStored(m_manager->clearRating(mine[1])));
}

void tst_ContentView::unusableStoreIsToldOnce()
{
    // A store whose folder lies below a plain file can never be opened, whoever runs this.
    QTemporaryDir dir;
    // A plain file, under whose path the store's folder is then placed.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EmbeddingStore store(dir.filePath(QStringLiteral("file/Orvanta")));
    // A manager that uses this store instead of the shared one.
    const std::unique_ptr<OrvManage> manager = bareManager(&store);
    // Made before the window, so that an alert raised on its first showing is recorded.
    AlertRecorder alerts;
    ContentView window(*manager, *m_updates);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The window says so once, naming the file and the cause.
    QTRY_COMPARE(alerts.alerts().size(), 1);
    const AlertRecorder::Alert notice = alerts.alerts().first();
    QCOMPARE(notice.text, QStringLiteral("Tags and Ratings Are Not Available"));
    // The message names the database file inside the store's folder.
    QVERIFY2(notice.informativeText.contains(
                 dir.filePath(QStringLiteral("file/Orvanta/embeddings.sqlite3"))),
             qPrintable(notice.informativeText));
    QVERIFY2(notice.informativeText.contains(
                 QStringLiteral("A file stands where a folder of its path should be.")),
             qPrintable(notice.informativeText));
    // Neither a second window nor a later check says it again.
    ContentView second(*manager, *m_updates);
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    manager->checkStore();
    // 300 ms for any late alert.
    settle(300);
    QCOMPARE(alerts.alerts().size(), 1);

    // A rating that was not saved says so.
    window.state().setSelection({m_photos[0]});
    auto* inspector = window.findChild<InspectorView*>();
    QVERIFY(inspector);
    QTRY_VERIFY(inspector->ratingRow()->isVisibleTo(inspector));
    // A click on star button 3 of the inspector's rating row.
    QTest::mouseClick(inspector->ratingRow()->starButton(3), Qt::LeftButton);
    // A second alert says the rating was not saved, and no rating is recorded.
    QTRY_COMPARE(alerts.alerts().size(), 2);
    QCOMPARE(alerts.alerts().at(1).text, QStringLiteral("Change Not Saved"));
    QCOMPARE(manager->tags().ratingOf(m_photos[0].toLocalFile()), std::nullopt);
    // The store is still not told of again.
    settle(300);
    QCOMPARE(alerts.alerts().size(), 2);
}

// Builds the test program's main(); the test defined below is already declared in the class.
QTEST_MAIN(tst_ContentView)
void tst_ContentView::viewerMenuDeletesAndMovesOn()
{
    QTemporaryDir dir;
    // Two photos in a folder of this test's own, so that deleting them leaves the shared ones
    // alone.
    const QList<QUrl> photos = writeSampleJpegs(dir.path(), 2, QStringLiteral("gone"));
    m_manager->addLibraryFolder(QUrl::fromLocalFile(dir.path()));
    waitForListing(2);
    MainWindowState& state = m_window->state();
    // The first photo is opened in the viewer.
    state.setSelection({photos[0]});
    state.setDetailViewActive(true);
    InlineDetailView* viewer = m_window->detailView();
    QVERIFY(viewer);

    // A secondary click on the viewer opens its menu.
    const QPoint centre = viewer->rect().center();
    // A mouse context-menu event at the viewer's centre, with its global position, as a secondary
    // click would send.
    QContextMenuEvent click(QContextMenuEvent::Mouse, centre, viewer->mapToGlobal(centre));
    QApplication::sendEvent(viewer, &click);
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
    QStringList titles;
    for (const QAction* action : QApplication::activePopupWidget()->actions())
        titles << action->text();
    // The titles are given in the message if either is missing.
    QVERIFY2(titles.contains("Crop") && titles.contains("Delete"), qPrintable(titles.join(", ")));
    // The popup is closed before the deletion is driven through the menu object itself.
    QApplication::activePopupWidget()->close();

    // Deleting moves the window's selection on, then closes the viewer after the last item.
    auto* menu = viewer->findChild<ViewerContextMenu*>();
    QVERIFY(menu);
    // The selection moves to the next photo at once, before the file has gone.
    menu->deleteCurrentItem();
    QCOMPARE(state.selectedImageURL(), std::optional<QUrl>(photos[1]));
    QTRY_VERIFY(!QFile::exists(photos[0].toLocalFile()));
    // The listing the manager reloads after the deletion keeps the item shown.
    waitForListing(1);
    QCOMPARE(state.selectedImageURL(), std::optional<QUrl>(photos[1]));
    QVERIFY(m_window->detailView());
    // Looked up again under the window's current viewer.
    menu = m_window->detailView()->findChild<ViewerContextMenu*>();
    menu->deleteCurrentItem();
    // Deleting the last item closes the viewer, empties the selection and returns the focus to the
    // sidebar, all at once.
    QVERIFY(!state.isDetailViewActive());
    QVERIFY(state.selection().isEmpty());
    QCOMPARE(state.focusedField().value(), std::optional(FocusableField::sidebar));
    QTRY_VERIFY(!QFile::exists(photos[1].toLocalFile()));
}

#include "tst_contentview.moc"
