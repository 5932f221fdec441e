/*
 * Checks the search-results view and the grid parts under it with Qt Test. First come the pure
 * functions (content choice, column count, arrow-key navigation, video test, caption geometry).
 * Then the live view, fed by a bare manager and a window state. init builds a fresh manager, state
 * and view for every test function, and cleanup tears them down in reverse order. showListing
 * points the listing at the sample photos that initTestCase writes once and waits until the
 * listing grid shows. The last tests build thumbnail loaders around hand-made futures to check
 * visible-only loading, cancelled loads and a loader destroyed while another thread is still
 * finishing loads.
 */
#include "AppFixtures.h"
#include "HostileFiles.h"
#include "LibraryFixtures.h"
#include "MediaFixtures.h"
#include "app/MainWindowState.h"
#include "app/grid/GridThumbnailLoader.h"
#include "app/grid/MediaGridModel.h"
#include "app/grid/MediaGridView.h"
#include "app/grid/PhotoGridItemView.h"
#include "app/grid/SearchResultItemView.h"
#include "app/grid/SearchResultsView.h"
#include "library/OrvManage.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QPromise>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <thread>

using Content = SearchResultsView::Content;
using Key = MediaGridView::ArrowKey;
// These declarations let addColumn and QFETCH carry the enums and the Inputs struct as columns of
// data-driven rows.
Q_DECLARE_METATYPE(Content)
Q_DECLARE_METATYPE(Key)
Q_DECLARE_METATYPE(SearchResultsView::Inputs)

class tst_SearchResultsView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void contentChoice_data();
    void contentChoice();
    void contentFollowsTheManagerAndWindow();
    void pagesAreMadeWhenFirstShown();
    void columnCount_data();
    void columnCount();
    void navigation_data();
    void navigation();
    void namesAreNeverMarkup();
    void videoTest_data();
    void videoTest();

    void clicksSelectAndOpen();
    void arrowKeysMoveAndScroll();
    void arrowKeysWithNothingToMoveTo();
    void keyboardMenuOpensForTheCurrentItem_data();
    void keyboardMenuOpensForTheCurrentItem();
    void returnOpensTheCurrentItem_data();
    void returnOpensTheCurrentItem();
    void focusMarkShowsTheCurrentTile();
    void arrowsStartFromTheFirstTileWithNothingSelected_data();
    void arrowsStartFromTheFirstTileWithNothingSelected();
    void tilesReloadAfterAnEdit();
    void sortChangeRebuildsTheCells();
    void onlyVisibleTilesLoad();
    void captionsShowTheWholeName();
    void brokenFilesShowABrokenTile_data();
    void brokenFilesShowABrokenTile();
    void cancelledLoadGivesAnEmptyTile();
    void loaderDestroyedWhileLoading();

private:
    // Shows the view, lists the sample folder and returns only once the listing grid is the
    // content in view; tests that click or press keys on tiles start here.
    void showListing();
    // Centre of the tile drawn inside a row's cell, in viewport coordinates, so clicks land on the
    // picture and not on the gap around it.
    QPoint tileCentre(MediaGridView* grid, int row) const;

    // Lives for the whole test case, so the sample photos written once stay on disk for every test
    // function.
    QTemporaryDir m_dir;
    // The eight sample photos, in the order initTestCase got them; tests index them by grid row.
    QList<QUrl> m_photos;
    // Held by pointer so init can build a new one for each test function and cleanup can choose
    // the order of destruction.
    std::unique_ptr<OrvManage> m_manager;
    std::unique_ptr<MainWindowState> m_state;
    // Built from references to the manager and the state, so it must go before either of them.
    std::unique_ptr<SearchResultsView> m_view;
};

void tst_SearchResultsView::initTestCase()
{
    ensurePrivateHome();
    // Eight photos are written once for the whole case; the comparison stops the case at once if
    // fewer came back, since later tests index up to m_photos[7].
    m_photos = writeSampleJpegs(m_dir.filePath(QStringLiteral("library")), 8);
    QCOMPARE(m_photos.size(), 8);
}

void tst_SearchResultsView::init()
{
    m_manager = bareManager();
    m_state = std::make_unique<MainWindowState>();
    // The view only keeps references to the manager and state made on the two lines above, which
    // is why they are built first.
    m_view = std::make_unique<SearchResultsView>(*m_manager, *m_state);
    // A fixed size gives the grids a known width and so a fixed column count for the click and
    // arrow tests.
    m_view->resize(700, 600);
}

void tst_SearchResultsView::cleanup()
{
    // Reverse order of init: the view is destroyed while the manager and state it refers to still
    // exist.
    m_view.reset();
    m_state.reset();
    m_manager.reset();
}

void tst_SearchResultsView::showListing()
{
    m_view->show();
    // The window has to be exposed before the listing arrives, so the grid has a real width and
    // real cell geometry when the tiles are placed.
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    m_manager->listing().setFilter(LibraryFilter::folder(
        Folder{QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("library"))), std::nullopt}));
    // Listing the folder runs asynchronously, so this polls for up to ten seconds until all eight
    // URLs are known, then waits again for the view to switch to the listing grid.
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->imageURLs().size(), m_photos.size(), 10000);
    QTRY_COMPARE(m_view->content(), Content::listingGrid);
}

QPoint tst_SearchResultsView::tileCentre(MediaGridView* grid, int row) const
{
    // visualRect is the whole cell; tileRect gives the smaller tile painted inside it, and its
    // centre is a point every tile click can hit.
    const QRect cell = grid->visualRect(grid->model()->index(row, 0));
    return grid->tileRect(cell).center();
}

void tst_SearchResultsView::contentChoice_data()
{
    QTest::addColumn<SearchResultsView::Inputs>("inputs");
    QTest::addColumn<Content>("content");
    using In = SearchResultsView::Inputs;
    // Builds listing-mode inputs. The search fields stay at their defaults, so each row checks
    // only the listing rules.
    auto listing = [](bool loading, bool tag, bool rating, bool folder, bool empty) {
        In in;
        in.showNormalPhotos = true;
        in.isLoading = loading;
        in.hasSelectedTag = tag;
        in.hasSelectedRating = rating;
        in.hasSelectedFolder = folder;
        in.listingIsEmpty = empty;
        return in;
    };
    // Builds search-mode inputs with loading forced on, so any search row that gave loading would
    // show that listing state leaking into search mode.
    auto search = [](bool searching, bool empty, bool modelsMissing = false) {
        In in;
        in.showNormalPhotos = false;
        in.isSearching = searching;
        in.resultsAreEmpty = empty;
        in.searchModelsMissing = modelsMissing;
        // Listing inputs that would show something else must not matter here.
        in.isLoading = true;
        return in;
    };
    // The row order follows the priority: loading first, then an empty tag, then an empty rating,
    // then an empty folder. Each row turns on every flag of lower rank to show that the higher one
    // wins.
    QTest::newRow("loading wins over every filter")
        << listing(true, true, true, true, true) << Content::loading;
    QTest::newRow("empty tag before rating and folder")
        << listing(false, true, true, true, true) << Content::tagEmptyNotice;
    QTest::newRow("empty rating before folder")
        << listing(false, false, true, true, true) << Content::ratingEmptyNotice;
    // No tag, rating or folder is selected and listingIsEmpty is false, yet the answer is
    // noSelection. Files held by the listing do not count without a selection.
    QTest::newRow("nothing selected, listing held")
        << listing(false, false, false, false, false) << Content::noSelection;
    QTest::newRow("empty folder") << listing(false, false, false, true, true)
                                  << Content::folderEmptyNotice;
    QTest::newRow("folder with files")
        << listing(false, false, false, true, false) << Content::listingGrid;
    QTest::newRow("tag with files")
        << listing(false, true, false, false, false) << Content::listingGrid;
    QTest::newRow("searching replaces old hits") << search(true, false) << Content::searching;
    QTest::newRow("nothing found") << search(false, true) << Content::nothingFound;
    QTest::newRow("hits") << search(false, false) << Content::resultsGrid;
    // The models-missing notice only replaces nothingFound. When a search is running or there are
    // hits, the searching page or the grid still shows.
    QTest::newRow("nothing found without models")
        << search(false, true, true) << Content::modelsMissing;
    QTest::newRow("searching again without models")
        << search(true, true, true) << Content::searching;
    QTest::newRow("hits are shown whatever") << search(false, false, true) << Content::resultsGrid;
    // An immediately called lambda adds the missing-models flag to a listing row, showing that the
    // flag is ignored in listing mode.
    QTest::newRow("listing without models") << [&] {
        In in = listing(false, false, false, true, false);
        in.searchModelsMissing = true;
        return in;
    }() << Content::listingGrid;
}

void tst_SearchResultsView::contentChoice()
{
    QFETCH(SearchResultsView::Inputs, inputs);
    QFETCH(Content, content);
    // chooseContent is static and takes only the Inputs struct, so the whole decision table runs
    // without any widget.
    QCOMPARE(SearchResultsView::chooseContent(inputs), content);
}

void tst_SearchResultsView::contentFollowsTheManagerAndWindow()
{
    m_view->show();
    // URLs are set with no filter, so no folder, tag or rating is selected, and the view stays on
    // the noSelection page with no grid visible.
    m_manager->listing().setImageURLs(m_photos);
    QCOMPARE(m_view->content(), Content::noSelection);
    QVERIFY(!m_view->visibleGrid());
    QCOMPARE(m_view->shownText(), QStringLiteral("Select a folder to view media files."));

    // Plain QCOMPARE rather than QTRY: the view must change page in the same call that changes the
    // listing's loading flag.
    m_manager->listing().setIsLoading(true);
    QCOMPARE(m_view->content(), Content::loading);
    m_manager->listing().setIsLoading(false);

    // Switching to search mode makes the view follow the state's search flags and ignore the
    // listing from here on.
    m_view->setShowNormalPhotos(false);
    m_state->setSearching(true);
    QCOMPARE(m_view->content(), Content::searching);
    QCOMPARE(m_view->shownText(), QStringLiteral("搜索中..."));
    m_state->setSearching(false);
    // A search that ended with no results gives nothingFound.
    QCOMPARE(m_view->content(), Content::nothingFound);
    // One hit is enough to show the results grid, which then holds exactly one row.
    m_state->setSearchResults({SearchResult{m_photos[0], 0.4f, std::nullopt}});
    QCOMPARE(m_view->content(), Content::resultsGrid);
    QCOMPARE(m_view->visibleGrid(), m_view->resultsGrid());
    QCOMPARE(m_view->resultsGrid()->model()->rowCount(), 1);
}

// A page other than the grids is made when it is first shown, once; the page in view says
// what the state is.
void tst_SearchResultsView::pagesAreMadeWhenFirstShown()
{
    auto* stack = m_view->findChild<QStackedWidget*>();
    QVERIFY(stack);
    // Collects the non-empty label texts of the page now current in the stack, so the check reads
    // what is shown and not which widget class it is.
    const auto shownTexts = [stack] {
        QStringList texts;
        for (const QLabel* label : stack->currentWidget()->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                texts << label->text();
        return texts;
    };
    const QStringList noSelection{QStringLiteral("Select a folder to view media files.")};
    // The two grids and the page of the state the view starts in.
    QCOMPARE(stack->count(), 3);
    QCOMPARE(shownTexts(), noSelection);

    m_view->setShowNormalPhotos(false);
    m_state->setSearching(true);
    QCOMPARE(shownTexts(), QStringList{QStringLiteral("搜索中...")});
    m_state->setSearching(false);
    const QStringList nothingFound{QStringLiteral("没有找到匹配的图片"),
                                   QStringLiteral("尝试使用不同的关键词")};
    QCOMPARE(shownTexts(), nothingFound);
    // Going through searching and nothingFound a second time must reuse the pages made the first
    // time.
    m_state->setSearching(true);
    m_state->setSearching(false);
    QCOMPARE(shownTexts(), nothingFound);
    m_view->setShowNormalPhotos(true);
    QCOMPARE(shownTexts(), noSelection);
    // Two grids plus noSelection, searching and nothingFound make five; the repeated states added
    // no pages.
    QCOMPARE(stack->count(), 5);
}

void tst_SearchResultsView::columnCount_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("columns");
    // The boundaries 416 and 632 are 216 pixels apart, and 1200 giving five columns fits the same
    // step. Widths up to 415, zero included, still give one column.
    QTest::newRow("0") << 0 << 1;
    QTest::newRow("200") << 200 << 1;
    QTest::newRow("415") << 415 << 1;
    QTest::newRow("416") << 416 << 2;
    QTest::newRow("631") << 631 << 2;
    QTest::newRow("632") << 632 << 3;
    QTest::newRow("648") << 648 << 3;
    QTest::newRow("1200") << 1200 << 5;
}

void tst_SearchResultsView::columnCount()
{
    QFETCH(int, width);
    QFETCH(int, columns);
    QCOMPARE(MediaGridView::columnCountForWidth(width), columns);
    MediaGridView* grid = m_view->listingGrid();
    // The grid must store the same count as the static function, since navigation and scrolling
    // read computedColumnsCount.
    grid->updateColumnCount(width);
    QCOMPARE(grid->computedColumnsCount(), columns);
}

void tst_SearchResultsView::navigation_data()
{
    QTest::addColumn<int>("count");
    // Index 99 stands for a selected file that the list does not hold.
    QTest::addColumn<QList<int>>("selected"); // indices; 99 = a file not in the list
    QTest::addColumn<Key>("key");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("expected"); // -1 = no new item

    QTest::newRow("empty list") << 0 << QList<int>{} << Key::right << 3 << -1;
    // With nothing selected, navigation starts as if the first item were current: right goes to 1,
    // down goes to 0 + columns, and left or up stays on 0.
    QTest::newRow("nothing selected, right") << 7 << QList<int>{} << Key::right << 3 << 1;
    // A single item cannot move right, so the target stays on item 0 rather than becoming empty.
    QTest::newRow("nothing selected, one item, right") << 1 << QList<int>{} << Key::right << 3 << 0;
    QTest::newRow("nothing selected, down") << 7 << QList<int>{} << Key::down << 3 << 3;
    // Down from item 0 with three columns would be item 3; in a list of two it is clamped to the
    // last item, 1.
    QTest::newRow("nothing selected, down, short list") << 2 << QList<int>{} << Key::down << 3 << 1;
    QTest::newRow("nothing selected, left") << 7 << QList<int>{} << Key::left << 3 << 0;
    QTest::newRow("nothing selected, up") << 7 << QList<int>{} << Key::up << 3 << 0;
    QTest::newRow("only a file out of the list") << 7 << QList<int>{99} << Key::right << 3 << 1;
    // With several selected, right starts from the one latest in list order (4 gives 5), while
    // left, down and up start from the earliest (1 gives 0 and 4; from 4, up gives 1).
    QTest::newRow("several, right from the last") << 7 << QList<int>{4, 1} << Key::right << 3 << 5;
    QTest::newRow("several, left from the first") << 7 << QList<int>{4, 1} << Key::left << 3 << 0;
    QTest::newRow("several, down from the first") << 7 << QList<int>{4, 1} << Key::down << 3 << 4;
    QTest::newRow("several, up from the first") << 7 << QList<int>{5, 4} << Key::up << 3 << 1;
    QTest::newRow("up from the first row") << 7 << QList<int>{1} << Key::up << 3 << 0;
    // Down from 5 with three columns would be 8, past the last index 6, so it lands on the last
    // item 6.
    QTest::newRow("down from a short last row") << 7 << QList<int>{5} << Key::down << 3 << 6;
    QTest::newRow("right at the end") << 7 << QList<int>{6} << Key::right << 3 << 6;
    // A column count of zero acts as one column, so down from 2 goes to 3.
    QTest::newRow("no column count yet") << 7 << QList<int>{2} << Key::down << 0 << 3;
}

void tst_SearchResultsView::navigation()
{
    QFETCH(int, count);
    QFETCH(QList<int>, selected);
    QFETCH(Key, key);
    QFETCH(int, columns);
    QFETCH(int, expected);
    QList<QUrl> list;
    for (int i = 0; i < count; ++i)
        list << QUrl::fromLocalFile(QStringLiteral("/media/%1.jpg").arg(i));
    QSet<QUrl> selection;
    for (int i : selected)
        selection.insert(QUrl::fromLocalFile(QStringLiteral("/media/%1.jpg").arg(i)));
    const auto row = MediaGridView::navigationTarget(list, selection, key, columns);
    // An empty optional means no item to move to and is mapped to -1 to match the data rows.
    QCOMPARE(row.value_or(-1), expected);
}

void tst_SearchResultsView::namesAreNeverMarkup()
{
    // Every text of the grid is shown as it stands; a file named like markup stays literal.
    for (QLabel* label : m_view->findChildren<QLabel*>())
        QCOMPARE(label->textFormat(), Qt::PlainText);
    // The file name holds tags and an entity. The display text must return it character for
    // character.
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/media/<b>bold<b> &amp;.jpg"));
    m_state->setSearchResults({SearchResult{url, 0.5f, std::nullopt}});
    QAbstractItemModel* model = m_view->resultsGrid()->model();
    QCOMPARE(model->index(0, 0).data(Qt::DisplayRole).toString(),
             QStringLiteral("<b>bold<b> &amp;.jpg"));
    // No tooltip: Qt would read one that looks like markup as rich text.
    QVERIFY(!model->index(0, 0).data(Qt::ToolTipRole).isValid());
}

void tst_SearchResultsView::videoTest_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("video");
    QTest::newRow("mov") << "clip.mov" << true;
    QTest::newRow("MOV") << "clip.MOV" << true;
    QTest::newRow("mp4 after another dot") << "a.tar.mp4" << true;
    QTest::newRow("jpg") << "photo.jpg" << false;
    QTest::newRow("no extension") << "README" << false;
}

void tst_SearchResultsView::videoTest()
{
    QFETCH(QString, name);
    QFETCH(bool, video);
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/media/") + name);
    // The row names show that the match ignores case and looks only at the last suffix, so
    // a.tar.mp4 counts as a video.
    QCOMPARE(MediaGridModel::isVideo(url, m_manager->supportedVideoExtensions), video);
}

void tst_SearchResultsView::clicksSelectAndOpen()
{
    showListing();
    MediaGridView* grid = m_view->listingGrid();
    QWidget* viewport = grid->viewport();

    // A plain click selects only that tile, marks the detail field as the focused field and gives
    // the grid the keyboard focus.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, tileCentre(grid, 0));
    QCOMPARE(m_state->selection(), QSet<QUrl>{m_photos[0]});
    QCOMPARE(m_state->focusedField().value(), std::optional(FocusableField::detail));
    QVERIFY(grid->hasFocus());

    // Ctrl-click toggles one tile. Adding 2 and then removing 0 and 2 leaves the selection empty.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, tileCentre(grid, 2));
    QCOMPARE(m_state->selection(), (QSet<QUrl>{m_photos[0], m_photos[2]}));
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, tileCentre(grid, 0));
    QCOMPARE(m_state->selection(), QSet<QUrl>{m_photos[2]});
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ControlModifier, tileCentre(grid, 2));
    QVERIFY(m_state->selection().isEmpty());

    // Shift means nothing: a plain selection of one.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, tileCentre(grid, 3));
    QCOMPARE(m_state->selection(), QSet<QUrl>{m_photos[3]});

    // The gap beside a tile is no tile.
    const QRect cell = grid->visualRect(grid->model()->index(0, 0));
    const QRect tile = grid->tileRect(cell);
    // The gap check runs only when the tile sits more than two pixels inside its cell; a click in
    // that gap must leave the selection as it was.
    if (tile.left() > cell.left() + 2) {
        QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(cell.left() + 1, tile.center().y()));
        QCOMPARE(m_state->selection(), QSet<QUrl>{m_photos[3]});
    }

    // A double click selects that tile alone and opens the detail view.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, tileCentre(grid, 1));
    QCOMPARE(m_state->selection(), QSet<QUrl>{m_photos[1]});
    QVERIFY(m_state->isDetailViewActive());
}

void tst_SearchResultsView::arrowKeysMoveAndScroll()
{
    // At 260 pixels high only one row of tiles is in view, so moving down a row must scroll.
    m_view->resize(700, 260); // one row in view
    showListing();
    MediaGridView* grid = m_view->listingGrid();
    const int columns = grid->computedColumnsCount();
    // At least two columns are needed so that right and down reach different items.
    QVERIFY(columns >= 2);

    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, tileCentre(grid, 0));
    QTest::keyClick(grid, Qt::Key_Right);
    QCOMPARE(m_state->selection(), QSet<QUrl>{m_photos[1]});
    QTest::keyClick(grid, Qt::Key_Down);
    QCOMPARE(m_state->selection(), QSet<QUrl>{m_photos[1 + columns]});
    // The new item is scrolled to the middle.
    QTRY_VERIFY(!grid->isScrollAnimating());
    QVERIFY(grid->verticalScrollBar()->value() > 0);
    QVERIFY(grid->viewport()->rect().contains(tileCentre(grid, 1 + columns)));

    // From item 1 + columns, left goes to columns and up goes back to 0; up again on the first row
    // stays on 0.
    QTest::keyClick(grid, Qt::Key_Left);
    QCOMPARE(m_state->selection(), QSet<QUrl>{m_photos[columns]});
    QTest::keyClick(grid, Qt::Key_Up);
    QCOMPARE(m_state->selection(), QSet<QUrl>{m_photos[0]});
    QTest::keyClick(grid, Qt::Key_Up);
    QCOMPARE(m_state->selection(), QSet<QUrl>{m_photos[0]});
}

void tst_SearchResultsView::arrowKeysWithNothingToMoveTo()
{
    m_view->show();
    MediaGridView* grid = m_view->listingGrid();
    // The event is sent by hand, with accepted cleared first, so the test can read afterwards
    // whether the grid took it. The listing is empty here, so there is nothing to move to.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    press.setAccepted(false);
    QApplication::sendEvent(grid, &press);
    // An unaccepted key event passes on to the parent widgets, which is how the window still gets
    // the arrow key.
    QVERIFY2(!press.isAccepted(), "an arrow key with no item to move to goes on to the window");
    QVERIFY(m_state->selection().isEmpty());
}

namespace {

// The two keyboard ways to ask for a context menu that the data rows cover.
enum class MenuKey { menu, shiftF10 };

// Asks for the context menu from the keyboard, with the pointer and the view's middle
// somewhere else.
void pressMenuKey(MediaGridView* grid, MenuKey key)
{
    if (key == MenuKey::shiftF10) {
        QTest::keyClick(grid, Qt::Key_F10, Qt::ShiftModifier);
        return;
    }
    // The event's position is the grid's middle and not any tile, so the test can show that the
    // menu is placed from the current tile and not from the event.
    const QPoint centre = grid->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Keyboard, centre, grid->mapToGlobal(centre));
    QApplication::sendEvent(grid, &event);
}

} // namespace

// Declared after the anonymous namespace so QFETCH can carry MenuKey values.
Q_DECLARE_METATYPE(MenuKey)

void tst_SearchResultsView::keyboardMenuOpensForTheCurrentItem_data()
{
    QTest::addColumn<MenuKey>("key");
    QTest::newRow("Menu key") << MenuKey::menu;
    QTest::newRow("Shift+F10") << MenuKey::shiftF10;
}

void tst_SearchResultsView::keyboardMenuOpensForTheCurrentItem()
{
    QFETCH(MenuKey, key);
    showListing();
    MediaGridView* grid = m_view->listingGrid();
    // Each signal carries the item's URL as argument 0 and the global menu position as argument 1.
    QSignalSpy menus(m_view.get(), &SearchResultsView::contextMenuRequested);
    const auto expectMenuFor = [&](int row) {
        QCOMPARE(menus.size(), 1);
        QCOMPARE(menus.first().at(0).toUrl(), m_photos[row]);
        const QRect tile = grid->tileRect(grid->visualRect(grid->model()->index(row, 0)));
        // tileRect is in viewport coordinates, so it is mapped through the viewport to compare
        // with the global point in the signal.
        const QRect global(grid->viewport()->mapToGlobal(tile.topLeft()), tile.size());
        QVERIFY2(global.contains(menus.first().at(1).toPoint()), "the menu opens at the tile");
        menus.clear();
    };

    // Nothing selected: no menu.
    grid->setFocus();
    // With nothing selected, no menu is asked for, whichever key is pressed.
    pressMenuKey(grid, key);
    QCOMPARE(menus.size(), 0);

    // Moved to by the arrow keys.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, tileCentre(grid, 0));
    QTest::keyClick(grid, Qt::Key_Right);
    // The menu is asked for only once scrolling has stopped, so the tile's place matches where the
    // view puts the menu.
    QTRY_VERIFY(!grid->isScrollAnimating());
    pressMenuKey(grid, key);
    expectMenuFor(1);

    // Several selected: the one last clicked.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, tileCentre(grid, 5));
    QCOMPARE(m_state->selection(), (QSet<QUrl>{m_photos[1], m_photos[5]}));
    pressMenuKey(grid, key);
    expectMenuFor(5);
    // It left the selection: the first selected item in the grid's order.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, tileCentre(grid, 5));
    pressMenuKey(grid, key);
    expectMenuFor(1);
}

void tst_SearchResultsView::returnOpensTheCurrentItem_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    // The keypad Enter key carries the keypad modifier, so each row sends its key together with
    // its real modifiers.
    QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers();
    QTest::newRow("Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier);
}

void tst_SearchResultsView::returnOpensTheCurrentItem()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    showListing();
    MediaGridView* grid = m_view->listingGrid();
    grid->setFocus();
    // Sent by hand with accepted cleared, as in the arrow test, to check that the key passes on
    // when nothing is selected.
    QKeyEvent nothing(QEvent::KeyPress, key, modifiers);
    nothing.setAccepted(false);
    QApplication::sendEvent(grid, &nothing);
    QVERIFY2(!nothing.isAccepted(), "with nothing selected the key goes on to the window");
    QVERIFY(!m_state->isDetailViewActive());

    // Click tile 2, move right to 3, then the key opens 3 in the detail view.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, tileCentre(grid, 2));
    QTest::keyClick(grid, Qt::Key_Right);
    QTest::keyClick(grid, Qt::Key(key), modifiers);
    QVERIFY(m_state->isDetailViewActive());
    QCOMPARE(m_state->selection(), QSet<QUrl>{m_photos[3]});
}

void tst_SearchResultsView::focusMarkShowsTheCurrentTile()
{
    showListing();
    MediaGridView* grid = m_view->listingGrid();
    // The focus mark is checked in an active window; the wait makes sure activation has finished
    // before any focus check.
    m_view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
    auto* model = static_cast<MediaGridModel*>(grid->model());
    // The first three thumbnails must be loaded before the grabs, so the two images differ only by
    // the mark and not by a thumbnail that arrived in between.
    for (int row : {0, 1, 2})
        QTRY_VERIFY(
            !model->index(row, 0).data(MediaGridModel::ThumbnailRole).value<QImage>().isNull());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, tileCentre(grid, 0));
    // After these clicks tiles 0 and 1 are both selected and 1 is current; only 1 must carry the
    // mark.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, tileCentre(grid, 1));
    QTRY_VERIFY(grid->hasFocus());

    // The band just inside a tile's edge, where the mark is drawn.
    const auto band = [grid](const QImage& image, int row) {
        const QRect tile = grid->tileRect(grid->visualRect(grid->model()->index(row, 0)));
        const qreal ratio = image.devicePixelRatio();
        QList<QRgb> pixels;
        // Samples a band 3 to 7 pixels below the tile's top, 20 pixels in from each side. Logical
        // points are scaled by the image's device pixel ratio so the band is right on high-density
        // screens too.
        for (int x = tile.left() + 20; x < tile.right() - 20; ++x)
            for (int y = tile.top() + 3; y <= tile.top() + 7; ++y)
                pixels.append(image.pixel(QPoint(int(x * ratio), int(y * ratio))));
        return pixels;
    };
    const QImage focused = grid->viewport()->grab().toImage();
    // Moving the focus to the view itself takes it from the grid without changing the selection,
    // so the second grab differs only by focus.
    m_view->setFocus(); // elsewhere
    QTRY_VERIFY(!grid->hasFocus());
    const QImage unfocused = grid->viewport()->grab().toImage();
    QVERIFY2(band(focused, 1) != band(unfocused, 1), "the current tile carries the mark");
    // Tiles 0 and 2 look the same in both grabs: being selected alone draws no mark.
    QCOMPARE(band(focused, 0), band(unfocused, 0));
    QCOMPARE(band(focused, 2), band(unfocused, 2));
}

void tst_SearchResultsView::arrowsStartFromTheFirstTileWithNothingSelected_data()
{
    // The values are nothing, ctrl-click (tile 2 selected then unselected), viewer (selection
    // paged from 2 to 3, then cleared) and outside (only a file the grid lacks is selected).
    QTest::addColumn<QString>("before"); // what happened before the arrow key
    QTest::addColumn<bool>("tab");       // the grid is reached by Tab, else it kept the focus
    QTest::addColumn<Key>("key");
    // -1 is resolved in the test itself as min(columns, photos - 1), since the column count is
    // only known once the grid is shown.
    QTest::addColumn<int>("expected"); // the tile selected; -1: the tile below the first

    QTest::newRow("nothing, Tab, right") << "nothing" << true << Key::right << 1;
    QTest::newRow("nothing, Tab, down") << "nothing" << true << Key::down << -1;
    QTest::newRow("nothing, Tab, left") << "nothing" << true << Key::left << 0;
    QTest::newRow("nothing, Tab, up") << "nothing" << true << Key::up << 0;
    QTest::newRow("a tile clicked and unselected, Tab, right")
        << "ctrl-click" << true << Key::right << 1;
    QTest::newRow("a tile clicked and unselected, right")
        << "ctrl-click" << false << Key::right << 1;
    QTest::newRow("a tile clicked and unselected, down")
        << "ctrl-click" << false << Key::down << -1;
    QTest::newRow("a tile clicked and unselected, left") << "ctrl-click" << false << Key::left << 0;
    QTest::newRow("the viewer paged to a tile and closed, Tab, right")
        << "viewer" << true << Key::right << 1;
    QTest::newRow("only a file the grid does not show, Tab, right")
        << "outside" << true << Key::right << 1;
}

void tst_SearchResultsView::arrowsStartFromTheFirstTileWithNothingSelected()
{
    QFETCH(QString, before);
    QFETCH(bool, tab);
    QFETCH(Key, key);
    QFETCH(int, expected);
    showListing();
    MediaGridView* grid = m_view->listingGrid();
    m_view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_view.get()));
    auto* model = static_cast<MediaGridModel*>(grid->model());
    // Six thumbnails are waited for because the band checks below compare rows 0 to 5.
    for (int row = 0; row < 6; ++row)
        QTRY_VERIFY(
            !model->index(row, 0).data(MediaGridModel::ThumbnailRole).value<QImage>().isNull());
    const int clicked = 2;
    if (before == QLatin1String("ctrl-click")) {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, tileCentre(grid, clicked));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          tileCentre(grid, clicked));
        QVERIFY(grid->hasFocus());
    } else if (before == QLatin1String("viewer")) {
        m_state->setSelection({m_photos[clicked]});
        m_state->setSelection({m_photos[clicked + 1]});
        m_state->setSelection({});
    } else if (before == QLatin1String("outside")) {
        m_state->setSelection({QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("gone.jpg")))});
    }
    // Every case has to end with none of the shown photos selected, whatever happened before.
    const bool nothingShownSelected =
        std::none_of(m_photos.cbegin(), m_photos.cend(),
                     [this](const QUrl& url) { return m_state->selection().contains(url); });
    QVERIFY(nothingShownSelected);

    if (tab) {
        m_view->setFocus(); // elsewhere
        QTRY_VERIFY(!grid->hasFocus());
        // A grab without focus is taken first, so the grab after Tab can show the ring on the
        // first tile only.
        const QImage unfocused = grid->viewport()->grab().toImage();

        // Reached by Tab: the mark shows at once on the first tile, with nothing selected.
        grid->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(grid->hasFocus());
        // Even with nothing selected, the first photo becomes the focus tile as soon as the grid
        // is reached by Tab.
        QCOMPARE(grid->focusTile(), std::optional<QUrl>(m_photos[0]));
        const QImage focused = grid->viewport()->grab().toImage();
        const auto band = [grid](const QImage& image, int row) {
            const QRect tile = grid->tileRect(grid->visualRect(grid->model()->index(row, 0)));
            const qreal ratio = image.devicePixelRatio();
            QList<QRgb> pixels;
            for (int x = tile.left() + 20; x < tile.right() - 20; ++x)
                for (int y = tile.top() + 3; y <= tile.top() + 7; ++y)
                    pixels.append(image.pixel(QPoint(int(x * ratio), int(y * ratio))));
            return pixels;
        };
        QVERIFY2(band(focused, 0) != band(unfocused, 0), "the first tile shows the ring");
        for (int row = 1; row < 6; ++row)
            QCOMPARE(band(focused, row), band(unfocused, row));
    } else {
        // Without Tab the grid kept its focus, and the focus tile is still the first photo, not
        // the tile last clicked.
        QCOMPARE(grid->focusTile(), std::optional<QUrl>(m_photos[0]));
    }

    const int columns = grid->computedColumnsCount();
    QVERIFY(columns >= 2);
    if (expected < 0)
        expected = std::min(columns, int(m_photos.size()) - 1);
    // The array is indexed by the ArrowKey value, so its order has to match that enum's order.
    const int keys[] = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down};
    QTest::keyClick(grid, Qt::Key(keys[int(key)]));
    QCOMPARE(m_state->selection(), QSet<QUrl>{m_photos[expected]});
}

void tst_SearchResultsView::tilesReloadAfterAnEdit()
{
    showListing();
    auto* model = static_cast<MediaGridModel*>(m_view->listingGrid()->model());
    const QModelIndex first = model->index(0, 0);
    // The first thumbnail has to be in place before it is overwritten, otherwise the first load
    // could already read the blue file.
    QTRY_VERIFY_WITH_TIMEOUT(!first.data(MediaGridModel::ThumbnailRole).value<QImage>().isNull(),
                             10000);

    // The manager rewrites the thumbnail and then announces the edit.
    const QString cached = ThumbnailCache::thumbnailPathFor(m_photos[0].toLocalFile(), true);
    // The sample photo is reddish; the edited thumbnail is blue.
    QImage blue(120, 90, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    // The cached thumbnail is overwritten directly on disk; the view learns of it only through the
    // signal below.
    QVERIFY(blue.save(cached, "JPEG"));
    // Centre pixel is mostly blue with little red; a null image counts as not blue.
    auto centreIsBlue = [&] {
        const QImage shown = first.data(MediaGridModel::ThumbnailRole).value<QImage>();
        const QColor c = shown.pixelColor(shown.width() / 2, shown.height() / 2);
        return !shown.isNull() && c.blue() > 200 && c.red() < 60;
    };
    // Writing the file alone must not change the tile.
    QVERIFY(!centreIsBlue());

    // The edit of another file leaves this cell alone.
    emit m_manager->imageTransformed(m_photos[1]);
    // A fixed wait, because a reload that must not happen cannot be polled for.
    QTest::qWait(300);
    QVERIFY(!centreIsBlue());

    // The signal for this photo makes its cell load the thumbnail again and show the blue image
    // within five seconds.
    emit m_manager->imageTransformed(m_photos[0]);
    QTRY_VERIFY_WITH_TIMEOUT(centreIsBlue(), 5000);
}

void tst_SearchResultsView::sortChangeRebuildsTheCells()
{
    showListing();
    auto* model = static_cast<MediaGridModel*>(m_view->listingGrid()->model());
    QTRY_VERIFY_WITH_TIMEOUT(
        !model->index(0, 0).data(MediaGridModel::ThumbnailRole).value<QImage>().isNull(), 10000);
    // A new sort order rebuilds the cells, so this synchronous check sees the first cell without a
    // thumbnail straight away.
    m_manager->listing().setSortOrder(SortOrder::descending);
    // Every cell starts again without a thumbnail and loads it anew.
    QVERIFY(model->index(0, 0).data(MediaGridModel::ThumbnailRole).value<QImage>().isNull());
    QTRY_VERIFY_WITH_TIMEOUT(
        !model->index(0, 0).data(MediaGridModel::ThumbnailRole).value<QImage>().isNull(), 10000);
}

void tst_SearchResultsView::onlyVisibleTilesLoad()
{
    // A long listing of files that need not exist: the source only counts requests.
    QList<QUrl> urls;
    for (int i = 0; i < 2000; ++i)
        urls << QUrl::fromLocalFile(QStringLiteral("/media/many/%1.jpg").arg(i, 5, 10, QChar('0')));
    QSet<QUrl> requested;
    QImage picture(200, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkBlue);
    // The source finishes each future at once with the same picture, and the set records each URL
    // asked for, so its size counts distinct requests.
    GridThumbnailLoader loader(
        [&](const QUrl& url) {
            requested.insert(url);
            QPromise<std::optional<QImage>> promise;
            promise.start();
            promise.addResult(std::optional<QImage>(picture));
            promise.finish();
            return promise.future();
        },
        QSize(200, 200));
    MediaGridModel model(&loader, MediaGridModel::MissingThumbnail::clearTile);
    MainWindowState state;
    MediaGridView grid(state, PhotoGridItemView::tileSize, 0, 10);
    grid.setItemDelegate(new PhotoGridItemView(&grid));
    // The loader asks this test before loading a URL, so only rows the grid reports visible get
    // loaded.
    loader.setWantedTest([&](const QUrl& url) { return grid.isRowVisible(model.rowOf(url)); });
    grid.setGridModel(&model);
    model.setUrls(urls);
    grid.resize(700, 500);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));

    QTRY_VERIFY(!model.index(0, 0).data(MediaGridModel::ThumbnailRole).value<QImage>().isNull());
    const int firstScreen = requested.size();
    // A 700 by 500 grid shows at most twelve tiles, so the first screen may ask for one to twelve
    // thumbnails.
    QVERIFY2(firstScreen > 0 && firstScreen <= 12, qPrintable(QString::number(firstScreen)));

    // Jumping straight to the bottom skips the rows in between.
    grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum());
    QTRY_VERIFY(!model.index(urls.size() - 1, 0)
                     .data(MediaGridModel::ThumbnailRole)
                     .value<QImage>()
                     .isNull());
    // After the jump, requests may at most double the first screen plus three, and the middle row
    // was never asked for.
    QVERIFY2(requested.size() <= 2 * firstScreen + 3,
             qPrintable(QString::number(requested.size())));
    QVERIFY(!requested.contains(urls[urls.size() / 2]));
}

void tst_SearchResultsView::captionsShowTheWholeName()
{
    const QString name = QStringLiteral("chelsea_big.jpg");
    // Several point sizes, since the caption's height and baseline move with the font.
    for (qreal points : {7.0, 9.0, 11.0, 14.0}) {
        QFont base = m_view->font();
        base.setPointSizeF(points);
        const QFont caption = SearchResultItemView::captionFont(base);
        const QRectF tile(QPointF(0, 0), QSizeF(SearchResultItemView::tileSize));
        const QRectF rect = SearchResultItemView::captionRect(tile, base);
        // The name's ink, the underscore included, with its baseline where the caption's is.
        const QRectF ink = QFontMetricsF(caption).tightBoundingRect(name).translated(
            rect.left(), rect.top() + QFontMetricsF(caption).ascent());
        QVERIFY2(rect.top() <= ink.top() && ink.bottom() <= rect.bottom(),
                 qPrintable(QStringLiteral("%1 pt: ink to %2, caption to %3")
                                .arg(points)
                                .arg(ink.bottom())
                                .arg(rect.bottom())));
        // The grid's rows leave room for the whole caption.
        QVERIFY(tile.height() + SearchResultItemView::captionHeight(base) >= rect.bottom());
    }
}

void tst_SearchResultsView::brokenFilesShowABrokenTile_data()
{
    QTest::addColumn<bool>("listing");
    // Each kind of content yields its own tooltip reason.
    QTest::addColumn<QString>("holds"); // "junk", "movie", "progressive" (over the pixel limit)
    QTest::addColumn<QString>("reason");
    const QString damaged =
        QStringLiteral("This file cannot be read: its picture data is cut short or corrupt.");
    const QString movie = QStringLiteral("This file cannot be read: its content is not a picture.");
    const QString progressive =
        QStringLiteral("This picture cannot be shown: it is a progressive JPEG too large to be "
                       "decoded within the memory Orvanta allows.");
    QTest::newRow("listing cell, damaged") << true << "junk" << damaged;
    QTest::newRow("search tile, damaged") << false << "junk" << damaged;
    QTest::newRow("listing cell, movie named .jpg") << true << "movie" << movie;
    QTest::newRow("search tile, movie named .jpg") << false << "movie" << movie;
    QTest::newRow("listing cell, progressive over the limit")
        << true << "progressive" << progressive;
}

void tst_SearchResultsView::brokenFilesShowABrokenTile()
{
    QFETCH(bool, listing);
    QFETCH(QString, holds);
    QFETCH(QString, reason);
    // A file under a photo's name whose thumbnail can never be made; its tile says why.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chelsea_broken.jpg"));
    // A real video is written and then renamed to .jpg, so the file is named like a photo but
    // holds a movie; without ffmpeg the row is skipped.
    if (holds == "movie") {
        if (!MediaFixtures::hasFfmpeg())
            QSKIP("ffmpeg is not installed");
        const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
        QVERIFY(MediaFixtures::writeClip(clip, 0.4, QSize(64, 48), 10));
        QVERIFY(QFile::rename(clip, path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The progressive case writes a JPEG header claiming 18000 by 12000 pixels; the others
        // write junk that cannot be decoded.
        file.write(holds == "progressive" ? HostileFiles::jpegClaiming(QSize(18000, 12000), true)
                                          : QByteArray("\xFF\xD8\xFF\xE0 not a picture at all"));
    }
    const QUrl url = QUrl::fromLocalFile(path);

    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    MediaGridView* grid = nullptr;
    // The listing case lists the temporary folder and waits for its single file; the search case
    // shows the file as one search hit.
    if (listing) {
        m_manager->listing().setFilter(
            LibraryFilter::folder(Folder{QUrl::fromLocalFile(dir.path()), std::nullopt}));
        QTRY_COMPARE_WITH_TIMEOUT(m_manager->imageURLs().size(), 1, 10000);
        grid = m_view->listingGrid();
    } else {
        m_view->setShowNormalPhotos(false);
        m_state->setSearchResults({SearchResult{url, 0.5f, std::nullopt}});
        grid = m_view->resultsGrid();
    }
    QTRY_COMPARE(grid->model()->rowCount(), 1);
    const QModelIndex index = grid->model()->index(0, 0);
    // Breakage is found asynchronously, so the flag is polled for up to ten seconds. The tile then
    // has no image, is not taken for a video and names the reason in its tooltip.
    QTRY_VERIFY_WITH_TIMEOUT(index.data(MediaGridModel::IsBrokenRole).toBool(), 10000);
    QVERIFY(index.data(MediaGridModel::ThumbnailRole).value<QImage>().isNull());
    QVERIFY(!index.data(MediaGridModel::IsVideoRole).toBool());
    QTRY_COMPARE(index.data(Qt::ToolTipRole).toString(), reason);
    // The tile stops waiting: no spinner keeps the grid redrawing.
    grid->viewport()->repaint();
    QTRY_VERIFY(!grid->isSpinning());
}

void tst_SearchResultsView::cancelledLoadGivesAnEmptyTile()
{
    GridThumbnailLoader loader(
        [](const QUrl&) {
            QPromise<std::optional<QImage>> promise;
            promise.start();
            // The future is cancelled through the promise before it finishes, as a source would
            // see when a load is called off.
            promise.future().cancel();
            promise.finish();
            return promise.future();
        },
        QSize(32, 32));
    QSignalSpy loaded(&loader, &GridThumbnailLoader::loaded);
    loader.request(QUrl::fromLocalFile(QStringLiteral("/media/gone.jpg")));
    // A cancelled load still reports exactly once, with a null image as argument 1, and leaves no
    // load counted as running.
    QTRY_COMPARE(loaded.count(), 1);
    QVERIFY(loaded.first().at(1).value<QImage>().isNull());
    QCOMPARE(loader.runningCount(), 0);
}

void tst_SearchResultsView::loaderDestroyedWhileLoading()
{
    // A grid closed while its thumbnails load: loads end on another thread about when the
    // loader goes, and none may reach it afterwards.
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    // Sixty rounds vary the timing, with finisher delays of 0, 50, 100 or 150 microseconds and a
    // wait of 0 or 1 ms before the reset, so destruction lands at different points of the loads.
    for (int round = 0; round < 60; ++round) {
        // The promises are held here by shared pointers, so they outlive the loader and can still
        // be finished after it is gone.
        QList<std::shared_ptr<QPromise<std::optional<QImage>>>> pending;
        auto loader = std::make_unique<GridThumbnailLoader>(
            [&pending](const QUrl&) {
                auto promise = std::make_shared<QPromise<std::optional<QImage>>>();
                promise->start();
                pending << promise;
                return promise->future();
            },
            QSize(32, 32));
        for (int i = 0; i < 6; ++i)
            loader->request(QUrl::fromLocalFile(QStringLiteral("/media/%1.jpg").arg(i)));
        // Each request calls the source synchronously, so all six promises exist before the
        // finisher starts.
        QCOMPARE(pending.size(), 6);
        // The picture is copied into the thread; the pending list is shared by reference and
        // joined before it goes out of scope.
        std::thread finisher([&pending, picture, round] {
            for (const auto& promise : pending) {
                std::this_thread::sleep_for(std::chrono::microseconds(50 * (round % 4)));
                promise->addResult(std::optional<QImage>(picture));
                promise->finish();
            }
        });
        QTest::qWait(round % 2);
        // The loader is destroyed while the finisher may still be adding results on its own
        // thread.
        loader.reset();
        finisher.join();
        // A short wait runs any events that are still queued, so a late delivery to the destroyed
        // loader would show up in this round.
        QTest::qWait(2);
    }
}

// QTEST_MAIN creates the application object that the widgets and the event loop used by the QTRY
// macros need.
QTEST_MAIN(tst_SearchResultsView)
#include "tst_searchresultsview.moc"
