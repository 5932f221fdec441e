// The inline viewer inside the main window: opened fresh from the grid's flag, its toolbar
// items in the window's toolbar, "Back to Grid", the keyboard focus and the listing it pages;
// every way of leaving it empties the selection and gives the sidebar the keyboard, and the
// item shown stays while the listing changes around it, in any window.
#include "AlertRecorder.h"
#include "AppFixtures.h"
#include "LibraryFixtures.h"
#include "SidebarFixtures.h"
#include "app/ContentView.h"
#include "app/Translations.h"
#include "app/grid/MediaGridModel.h"
#include "app/grid/MediaGridView.h"
#include "app/grid/SearchResultsView.h"
#include "library/OrvManage.h"
#include "platform/Paths.h"
#include "update/UpdateService.h"
#include "viewer/AddTagBubble.h"
#include "viewer/CenteredTextField.h"
#include "viewer/InlineDetailView.h"
#include "viewer/InspectorView.h"
#include "viewer/StarRatingRow.h"
#include "viewer/TagBubble.h"
#include "viewer/ZoomableImageView.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QNativeGestureEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <memory>

// Qt Test runs each private slot below as one test, calling init before it and cleanup after it; a
// slot named with _data fills the table of rows that the slot of the same name reads with QFETCH
// and runs once per row. The fields hold what init builds for a single test, and the window under
// test reads everything from m_manager.
class tst_ViewerWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void opensFreshAndBackToGridClosesIt();
    void viewerTakesTheKeyboardWhenTheTargetIsDetail();
    void pagesTheManagersCurrentListing();
    void escapeGoesBackToTheGrid();
    void leavingEmptiesTheSelectionAndFocusesTheSidebar_data();
    void leavingEmptiesTheSelectionAndFocusesTheSidebar();
    void backButtonIsInTheTabOrder();
    void keyboardMenuOpensOverTheItem_data();
    void keyboardMenuOpensOverTheItem();
    void typingIntoTheSearchFieldKeepsEveryKey();

    void itemThatLeavesTheLibraryStaysShown_data();
    void itemThatLeavesTheLibraryStaysShown();
    void changeOfAFileThatIsGoneIsRefused_data();
    void changeOfAFileThatIsGoneIsRefused();
    void itemThatLeavesTheTagListingStaysShown_data();
    void itemThatLeavesTheTagListingStaysShown();
    void deletingFromTheViewer_data();
    void deletingFromTheViewer();

private:
    // Looks the toolbar up by its object name, so it yields null if the window has no toolbar by
    // that name; callers dereference the result without a check.
    QToolBar* toolbar() const { return m_window->findChild<QToolBar*>("mainToolbar"); }
    // Selects `url` in the main window, turns the detail view on and waits until the picture is
    // loaded, so that what a test does next acts on a shown image.
    void openOn(const QUrl& url);
    // Sends a key where the keyboard focus is, as typing does.
    void typeKey(Qt::Key key, Qt::KeyboardModifiers modifiers = {});
    // Opens the viewer of `window` on `url` as a double click on its tile does.
    static void openIn(ContentView* window, const QUrl& url);
    // A library folder of `count` photos, added to the library and so chosen; its listing
    // goes to `photos`.
    void chooseNewLibrary(int count, QList<QUrl>& photos);
    // A second window of the same library, shown.
    ContentView* openSecondWindow();
    // Returns the first InspectorView found among the window's descendants, or null when there is
    // none.
    static InspectorView* inspectorOf(ContentView* window)
    {
        return window->findChild<InspectorView*>();
    }
    // Deletes `url` through the "Delete" entry of the context menu of its tile in the window's
    // listing grid, and returns once the file is gone from disk.
    static void deleteFromGridMenu(ContentView* window, const QUrl& url);
    // The arrow keys of the viewer and its wheel move nothing.
    static void expectNoPaging(ContentView* window, const QUrl& shown);

    // Holds the four sample photos for the whole run, since initTestCase writes them only once; a
    // folder named "many" is also written here by one test.
    QTemporaryDir m_dir;
    // The four photos written by initTestCase; init gives them to the listing, so photo 1 has a
    // neighbour on each side.
    QList<QUrl> m_photos;
    std::unique_ptr<OrvManage> m_manager;
    // Points at a loopback address, so building the window never reaches beyond the machine.
    std::unique_ptr<UpdateService> m_updates;
    // Owned by hand: cleanup deletes it before the manager and update service, because the window
    // holds references to both.
    ContentView* m_window = nullptr;
    // Set only by openSecondWindow; it shares m_manager and m_updates with the main window.
    std::unique_ptr<ContentView> m_second;
    // Replacing it deletes the library folder of the previous chooseNewLibrary call; cleanup drops
    // it after the windows and the manager are gone.
    std::unique_ptr<QTemporaryDir> m_library;
};

void tst_ViewerWindow::initTestCase()
{
    ensurePrivateHome();
    // Four photos are written once and reused by every test, because no test here deletes them.
    m_photos = writeSampleJpegs(m_dir.filePath(QStringLiteral("photos")), 4);
}

void tst_ViewerWindow::init()
{
    // A new manager for each test, so a listing, filter or tag choice made by one test does not
    // carry over to the next.
    m_manager = bareManager();
    m_manager->listing().setImageURLs(m_photos);
    m_updates = std::make_unique<UpdateService>(QStringLiteral("http://127.0.0.1:9"));
    // The window takes the manager and the update service by reference, so both have to outlive
    // it; cleanup keeps to that order.
    m_window = new ContentView(*m_manager, *m_updates);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // The first layout focuses the sidebar; on a slow machine it can come after the viewer
    // was opened, so the tests start once it is made.
    QTRY_VERIFY(m_window->hasInitialLayout());
    // Every test starts with the sidebar as the keyboard target; the tests that leave the viewer
    // check that it comes back to this state.
    QCOMPARE(m_window->state().focusedField().value(), std::optional(FocusableField::sidebar));
}

void tst_ViewerWindow::cleanup()
{
    // Windows go first, because each references the manager and the update service reset below.
    // clearStoredFolders then forgets any library folder a test added, so the next test starts
    // without one.
    m_second.reset();
    delete m_window;
    m_window = nullptr;
    m_manager.reset();
    m_updates.reset();
    m_library.reset();
    clearStoredFolders();
}

void tst_ViewerWindow::openOn(const QUrl& url)
{
    // The selection is set before the detail view is turned on, so the viewer opens on `url` and
    // not on a selection left over from earlier.
    m_window->state().setSelection({url});
    m_window->state().setDetailViewActive(true);
    QVERIFY(m_window->detailView());
    // Waits until the picture is decoded, because paging, zoom and focus checks are only
    // meaningful once an image is shown.
    QTRY_VERIFY(m_window->detailView()->originalImage().has_value());
}

void tst_ViewerWindow::typeKey(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QWidget* focus = QApplication::focusWidget();
    // Falls back to the window when no widget has the focus, so the key is still delivered and the
    // test can go on.
    QTest::keyClick(focus ? focus : static_cast<QWidget*>(m_window), key, modifiers);
}

void tst_ViewerWindow::openIn(ContentView* window, const QUrl& url)
{
    window->state().setSelection({url});
    window->state().setDetailViewActive(true);
    QVERIFY(window->detailView());
    // Same steps as openOn, but static and usable on any window, such as the second one.
    QTRY_VERIFY(window->detailView()->originalImage().has_value());
}

void tst_ViewerWindow::chooseNewLibrary(int count, QList<QUrl>& photos)
{
    // Assigning a new directory deletes the one from an earlier call, together with its photos.
    m_library = std::make_unique<QTemporaryDir>();
    const QString folder = m_library->filePath(QStringLiteral("library"));
    photos = writeSampleJpegs(folder, count);
    m_manager->addLibraryFolder(QUrl::fromLocalFile(folder));
    // The folder is scanned asynchronously, so this waits up to 10 s for the listing to hold
    // exactly the new photos, in the order writeSampleJpegs returned them, and then for loading to
    // end.
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->imageURLs(), photos, 10000);
    QTRY_VERIFY(!m_manager->isLoading());
}

ContentView* tst_ViewerWindow::openSecondWindow()
{
    // Builds a second view over the same manager, so a change made in one window shows up in the
    // other.
    m_second = std::make_unique<ContentView>(*m_manager, *m_updates);
    m_second->show();
    // Returns null when the window is never exposed, and callers QVERIFY that. The result of the
    // initial-layout wait below is dropped, so a slow layout does not fail the test here.
    if (!QTest::qWaitForWindowExposed(m_second.get()))
        return nullptr;
    (void)QTest::qWaitFor([this] { return m_second->hasInitialLayout(); });
    return m_second.get();
}

void tst_ViewerWindow::deleteFromGridMenu(ContentView* window, const QUrl& url)
{
    MediaGridView* grid = window->grid()->listingGrid();
    // Recomputes the row each time it is called, because the grid model may not hold `url` yet,
    // and its row can move as the model changes.
    const auto rowOf = [grid, url] {
        for (int row = 0; row < grid->model()->rowCount(); ++row)
            if (grid->model()->index(row, 0).data(MediaGridModel::UrlRole).toUrl() == url)
                return row;
        return -1;
    };
    QTRY_VERIFY(rowOf() >= 0);
    const QRect cell = grid->visualRect(grid->model()->index(rowOf(), 0));
    // Aims at the centre of the drawn tile inside the cell, so the click lands on the item and not
    // on the spacing around it.
    const QPoint at = grid->tileRect(cell).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, grid->viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid->viewport(), &click);
    // A context menu opened by the grid is the active popup, which is how the test reaches it
    // without knowing the menu object.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QAction* remove = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Delete"))
            remove = action;
    QVERIFY(remove);
    // The menu is closed before the action fires, so the deletion runs with no popup grabbing
    // input.
    menu->close();
    remove->trigger();
    QTRY_VERIFY(!QFileInfo::exists(url.toLocalFile()));
}

void tst_ViewerWindow::expectNoPaging(ContentView* window, const QUrl& shown)
{
    InlineDetailView* viewer = window->detailView();
    QVERIFY(viewer);
    // Each arrow key goes straight to the viewer; after each one the selection must still hold
    // only `shown`.
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down}) {
        QTest::keyClick(viewer, key);
        QCOMPARE(window->state().selection(), QSet<QUrl>{shown});
    }
    for (double delta : {40.0, -40.0}) {
        // Swipes of +40 and -40 are given with the precise threshold, the same path a wheel or
        // trackpad takes. Neither may change the selection.
        viewer->switchImage(delta, InlineDetailView::preciseThreshold);
        QCOMPARE(window->state().selection(), QSet<QUrl>{shown});
    }
}

void tst_ViewerWindow::opensFreshAndBackToGridClosesIt()
{
    // The viewer exists only while it is open, so there is none before the first opening.
    QVERIFY(!m_window->detailView());
    openOn(m_photos[1]);
    InlineDetailView* viewer = m_window->detailView();
    QVERIFY(toolbar()->actions().contains(viewer->backToGridAction()));
    QCOMPARE(viewer->backToGridAction()->text(), QStringLiteral("Back to Grid"));
    {
        // A begin, zoom and end sequence of native gestures, as a pinch on a trackpad sends. The
        // zoom event carries a value of 1, and the check below expects the total zoom to reach
        // 2.0.
        QNativeGestureEvent begin(Qt::BeginNativeGesture, QPointingDevice::primaryPointingDevice(),
                                  2, {}, {}, {}, 0, {});
        QNativeGestureEvent zoom(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2,
                                 {}, {}, {}, 1, {});
        QNativeGestureEvent end(Qt::EndNativeGesture, QPointingDevice::primaryPointingDevice(), 2,
                                {}, {}, {}, 0, {});
        QApplication::sendEvent(viewer->photoView(), &begin);
        QApplication::sendEvent(viewer->photoView(), &zoom);
        QApplication::sendEvent(viewer->photoView(), &end);
    }
    QCOMPARE(viewer->zoom().totalZoom, 2.0);

    // Triggering the action closes the viewer at once. Its removal from the toolbar may come
    // later, so that check waits.
    viewer->backToGridAction()->trigger();
    QVERIFY(!m_window->state().isDetailViewActive());
    QVERIFY(!m_window->detailView());
    QTRY_VERIFY(!toolbar()->actions().contains(viewer->backToGridAction()));

    // The next opening starts again from the initial values.
    openOn(m_photos[2]);
    QVERIFY(m_window->detailView());
    // Equal to a default ViewerZoom: the 2.0 zoom of the viewer that was closed does not carry
    // over.
    QCOMPARE(m_window->detailView()->zoom(), ViewerZoom());
}

void tst_ViewerWindow::viewerTakesTheKeyboardWhenTheTargetIsDetail()
{
    openOn(m_photos[0]);
    InlineDetailView* viewer = m_window->detailView();
    // Opening the viewer makes it the keyboard target in the window state. The widget focus
    // follows that target, possibly later, so it is waited for.
    QCOMPARE(m_window->state().focusedField().value(), std::optional(FocusableField::detail));
    QTRY_VERIFY(viewer->hasFocus());
    // From photo 0, Right moves the selection to photo 1, the next one in the listing.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QCOMPARE(m_window->state().selection(), QSet<QUrl>{m_photos[1]});

    // Both the target and the widget focus are moved to the sidebar; setting the target back to
    // detail alone must return the focus to the viewer.
    m_window->state().focusedField().setValue(FocusableField::sidebar);
    m_window->sidebarColumn()->setFocus();
    QTRY_VERIFY(!viewer->hasFocus());
    m_window->state().focusedField().setValue(FocusableField::detail);
    QTRY_VERIFY(viewer->hasFocus());
}

void tst_ViewerWindow::pagesTheManagersCurrentListing()
{
    openOn(m_photos[1]);
    // A re-sort while the viewer stays open: it pages through the new order.
    m_manager->listing().setImageURLs({m_photos[3], m_photos[1], m_photos[0]});
    QTest::keyClick(m_window->detailView(), Qt::Key_Right);
    QCOMPARE(m_window->state().selection(), QSet<QUrl>{m_photos[0]});
}

void tst_ViewerWindow::escapeGoesBackToTheGrid()
{
    openOn(m_photos[1]);
    QTRY_VERIFY(m_window->detailView()->hasFocus());
    // The key goes to the focused widget, the viewer, as a real key press would.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!m_window->state().isDetailViewActive());
}

void tst_ViewerWindow::leavingEmptiesTheSelectionAndFocusesTheSidebar_data()
{
    // Where the keyboard is when the user leaves, and how.
    QTest::addColumn<QString>("from");
    // Each row's value picks a branch in the test below; the last else covers "picture".
    QTest::newRow("Escape on the picture") << "picture";
    QTest::newRow("Escape after the plus capsule") << "plus";
    QTest::newRow("Escape after Refresh") << "refresh";
    QTest::newRow("Back to Grid button") << "back button";
    QTest::newRow("another folder in the sidebar") << "folder";
}

void tst_ViewerWindow::leavingEmptiesTheSelectionAndFocusesTheSidebar()
{
    // Enough photos that the grid scrolls, in the library folder added first (and so chosen),
    // and a second folder.
    QFETCH(QString, from);
    // Forty photos named with the prefix "p", enough that the tile opened later sits far down the
    // grid.
    const QString folder = m_dir.filePath(QStringLiteral("many"));
    QCOMPARE(writeSampleJpegs(folder, 40, QStringLiteral("p")).size(), 40);
    m_manager->addLibraryFolder(QUrl::fromLocalFile(folder));
    m_manager->addLibraryFolder(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("photos"))));
    // The first folder added is the one chosen, so the listing holds its 40 photos and none of the
    // four added second.
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->imageURLs().size(), qsizetype(40), 10000);
    QTRY_VERIFY(!m_manager->isLoading());
    const QList<QUrl> listing = m_manager->imageURLs();
    MediaGridView* grid = m_window->grid()->listingGrid();
    QTRY_COMPARE(m_window->grid()->visibleGrid(), grid);
    // Keyboard focus needs an active window, so the window is activated and the test waits for it.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));

    // Opened on one photo, paged on to the next, far down the grid.
    grid->openInlineViewer(listing[30]);
    QTRY_VERIFY(m_window->detailView() && m_window->detailView()->hasFocus());
    typeKey(Qt::Key_Right);
    QCOMPARE(m_window->state().selection(), QSet<QUrl>{listing[31]});
    QTRY_VERIFY(m_window->detailView()->originalImage().has_value());
    InspectorView* inspector = inspectorOf(m_window);
    // The inspector follows the selection, possibly later, so the check waits until it shows photo
    // 31.
    QTRY_COMPARE(inspector->selection(), QSet<QUrl>{listing[31]});

    if (from == "plus") {
        // The plus capsule opens a tag field. The first Escape must close only that field; a
        // second Escape leaves the viewer.
        QToolButton* plus = inspector->addTagBubble()->plusButton();
        QTRY_VERIFY(plus->isVisible());
        QTest::mouseClick(plus, Qt::LeftButton);
        QTRY_VERIFY(inspector->addTagBubble()->field()->hasFocus());
        // The open field closes first; the viewer stays.
        typeKey(Qt::Key_Escape);
        QVERIFY(!inspector->addTagBubble()->isAdding());
        QVERIFY(m_window->state().isDetailViewActive());
        typeKey(Qt::Key_Escape);
    } else if (from == "refresh") {
        // allTagsChanged is taken as the sign that the refresh has run, and then loading must end.
        // The viewer must still be open after a refresh, before Escape closes it.
        QSignalSpy refreshed(m_manager.get(), &OrvManage::allTagsChanged);
        QTest::mouseClick(toolbar()->widgetForAction(m_window->refreshAction()), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(refreshed.count() > 0, 5000);
        QTRY_VERIFY(!m_manager->isLoading());
        QVERIFY(m_window->state().isDetailViewActive());
        typeKey(Qt::Key_Escape);
    } else if (from == "back button") {
        QTest::mouseClick(toolbar()->widgetForAction(m_window->detailView()->backToGridAction()),
                          Qt::LeftButton);
    } else if (from == "folder") {
        auto* sidebar = m_window->findChild<SidebarView*>();
        // Choosing the other library folder in the sidebar replaces the listing with the four
        // sample photos; that alone must close the viewer.
        clickRow(*sidebar, libraryRow(*sidebar, m_dir.filePath(QStringLiteral("photos"))));
        QTRY_COMPARE_WITH_TIMEOUT(m_manager->imageURLs(), m_photos, 10000);
        QTRY_VERIFY(!m_manager->isLoading());
    } else {
        typeKey(Qt::Key_Escape);
    }

    // Each way of leaving above ends here: the viewer is closed, nothing is selected, the state's
    // target is the sidebar, and the real focus lies inside the sidebar column.
    QTRY_VERIFY(!m_window->state().isDetailViewActive());
    QVERIFY(m_window->state().selection().isEmpty());
    QCOMPARE(m_window->state().focusedField().value(), std::optional(FocusableField::sidebar));
    QTRY_VERIFY(m_window->sidebarColumn()->isAncestorOf(QApplication::focusWidget()));
    QTRY_VERIFY(inspector->selection().isEmpty());
    MediaGridView* shown = m_window->grid()->visibleGrid();
    QVERIFY(shown);
    // No tile of the grid now shown may still draw as selected.
    for (int row = 0; row < shown->model()->rowCount(); ++row)
        QVERIFY(!shown->model()->index(row, 0).data(MediaGridModel::IsSelectedRole).toBool());

    // The grid, reached by Tab, starts again from its first tile.
    for (int i = 0; i < 20 && QApplication::focusWidget() != shown; ++i)
        typeKey(Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(shown));
    // With no selection, Right from the grid selects its second tile (row 1). That shows the
    // current tile started at row 0 and not at tile 31 seen before.
    typeKey(Qt::Key_Right);
    QCOMPARE(m_window->state().selection(),
             QSet<QUrl>{shown->model()->index(1, 0).data(MediaGridModel::UrlRole).toUrl()});
}

void tst_ViewerWindow::backButtonIsInTheTabOrder()
{
    openOn(m_photos[1]);
    InlineDetailView* viewer = m_window->detailView();
    // The button the toolbar made for the action; it is the widget that must be reachable by Tab.
    QWidget* back = toolbar()->widgetForAction(viewer->backToGridAction());
    QVERIFY(back);
    QTRY_VERIFY(viewer->hasFocus());
    // Tabs at most 40 times from the viewer, stopping when the button has the focus.
    for (int i = 0; i < 40 && QApplication::focusWidget() != back; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), back);
    // Space on a focused tool button presses it, which must close the viewer.
    QTest::keyClick(back, Qt::Key_Space);
    QVERIFY(!m_window->state().isDetailViewActive());
}

void tst_ViewerWindow::keyboardMenuOpensOverTheItem_data()
{
    // True sends Shift+F10 to the viewer; false sends a keyboard-reason context menu event, as the
    // Menu key does.
    QTest::addColumn<bool>("shiftF10"); // else the Menu key
    QTest::newRow("Menu key") << false;
    QTest::newRow("Shift+F10") << true;
}

void tst_ViewerWindow::keyboardMenuOpensOverTheItem()
{
    QFETCH(bool, shiftF10);
    openOn(m_photos[1]);
    InlineDetailView* viewer = m_window->detailView();
    QTRY_VERIFY(viewer->hasFocus());
    if (shiftF10) {
        QTest::keyClick(viewer, Qt::Key_F10, Qt::ShiftModifier);
    } else {
        // The pointer is in a corner of the window, far from the item.
        QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(1, 1),
                                viewer->mapToGlobal(QPoint(1, 1)));
        QApplication::sendEvent(viewer, &event);
    }
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    const QPoint centre = viewer->mapToGlobal(viewer->rect().center());
    // The menu's area is widened by 2 pixels on each side before the test for the centre of the
    // viewer, to allow for rounding in its placement.
    QVERIFY2(menu->geometry().adjusted(-2, -2, 2, 2).contains(centre),
             "the menu opens over the middle of the shown item");
    menu->close();
    // Opening and closing the menu must leave the selection as it was.
    QCOMPARE(m_window->state().selection(), QSet<QUrl>{m_photos[1]});
}

void tst_ViewerWindow::typingIntoTheSearchFieldKeepsEveryKey()
{
    // The stubbed search answers at once with no results, so typing never waits on a real search.
    m_window->setSearchFunctionForTesting(
        [](const QString&, const std::optional<QStringList>&, int) {
            return QtFuture::makeReadyFuture(QList<SearchResult>{});
        });
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    openOn(m_photos[1]);
    QTRY_VERIFY(m_window->detailView()->hasFocus());
    // The search field gets the focus as a click would give it, while the viewer is open.
    m_window->searchField()->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(m_window->searchField()->hasFocus());
    // Each key goes where the keyboard focus is at that moment, as typing does.
    for (const QChar c : QStringLiteral("lake"))
        QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    QCOMPARE(m_window->searchField()->text(), QStringLiteral("lake"));
    QCOMPARE(m_window->state().searchText(), QStringLiteral("lake"));
    QVERIFY(m_window->searchField()->hasFocus());
    // Typing a search leaves the viewer, yet the field keeps the focus and all four letters.
    QVERIFY(!m_window->state().isDetailViewActive());
}

void tst_ViewerWindow::itemThatLeavesTheLibraryStaysShown_data()
{
    QTest::addColumn<bool>("refresh"); // gone outside the program and found by a refresh, else
                                       // deleted from the other window's grid
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("shown");

    // Each row gives a count of photos and the index of the one shown and then removed. For "one
    // of three", photos 0, 1, 2 with 1 shown leave 0 and 2 in the listing.
    QTest::newRow("deleted elsewhere: one of three") << false << 3 << 1;
    QTest::newRow("deleted elsewhere: the last") << false << 3 << 2;
    QTest::newRow("deleted elsewhere: the only one") << false << 1 << 0;
    QTest::newRow("found gone by a refresh: one of three") << true << 3 << 0;
    QTest::newRow("found gone by a refresh: the only one") << true << 1 << 0;
}

void tst_ViewerWindow::itemThatLeavesTheLibraryStaysShown()
{
    QFETCH(bool, refresh);
    QFETCH(int, count);
    QFETCH(int, shown);
    QList<QUrl> photos;
    chooseNewLibrary(count, photos);
    // chooseNewLibrary reports failure only through QVERIFY inside it, so the test stops here
    // instead of indexing a short list.
    if (QTest::currentTestFailed())
        return;
    ContentView* viewing = openSecondWindow();
    QVERIFY(viewing);
    openIn(viewing, photos[shown]);
    // The viewer opens in the second window; the main window stays on the grid and is used to
    // delete.
    QTRY_COMPARE(inspectorOf(viewing)->selection(), QSet<QUrl>{photos[shown]});

    if (refresh) {
        // The file is removed behind the program's back, and the viewing window's Refresh is what
        // finds it gone.
        QVERIFY(QFile::remove(photos[shown].toLocalFile()));
        viewing->refreshAction()->trigger();
    } else {
        // The deletion goes through the other window's grid, so the viewing window learns of it
        // only through the shared manager.
        deleteFromGridMenu(m_window, photos[shown]);
    }

    // The listing changes; the viewer stays on its item and pages over what is listed.
    QList<QUrl> left = photos;
    // For a count of 3 and shown 2, left becomes photos 0 and 1: the expected listing with the
    // shown photo taken out.
    left.removeAt(shown);
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->imageURLs(), left, 10000);
    QTRY_VERIFY(!m_manager->isLoading());
    QVERIFY(viewing->state().isDetailViewActive());
    QVERIFY(viewing->detailView());
    QCOMPARE(viewing->state().selection(), QSet<QUrl>{photos[shown]});
    // The viewer's own list follows the new listing, while its selection stays on the removed
    // photo.
    QTRY_COMPARE(viewing->detailView()->imageURLs(), left);
    QCOMPARE(inspectorOf(viewing)->selection(), QSet<QUrl>{photos[shown]});
    // While the item shown is not in the list, nothing pages.
    expectNoPaging(viewing, photos[shown]);
    // No rating is stored for the removed file.
    QVERIFY(!EmbeddingStore::shared().getRating(photos[shown].toLocalFile()));
}

void tst_ViewerWindow::changeOfAFileThatIsGoneIsRefused_data()
{
    // True loads the Chinese texts through Translations; each row gives the alert title and the
    // sentence that must end its informative text.
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("cause");
    QTest::newRow("English") << false << "Change Not Saved"
                             << "The file is no longer there: it was deleted or moved, or the "
                                "drive it is on is not connected.";
    QTest::newRow("Chinese") << true << "更改未保存"
                             << "该文件已不在原处：它已被删除或移动，或者它所在的磁盘未连接。";
}

void tst_ViewerWindow::changeOfAFileThatIsGoneIsRefused()
{
    QFETCH(bool, chinese);
    QFETCH(QString, title);
    QFETCH(QString, cause);
    // Points the program at its resources, where Translations looks for the language files.
    orv::setResourceDirectory(QStringLiteral(ORVANTA_RESOURCE_DIR));
    // The translations stay in effect as long as this object, for the rest of the test.
    const Translations language(chinese);
    QList<QUrl> photos;
    chooseNewLibrary(2, photos);
    if (QTest::currentTestFailed())
        return;
    openIn(m_window, photos[0]);
    InspectorView* inspector = inspectorOf(m_window);
    // The rating row shows only once the store has answered for the photo; the clicks below need
    // it visible.
    QTRY_VERIFY(inspector->ratingRow()->isVisible());
    const QString path = photos[0].toLocalFile();

    // Gone outside the program, before any refresh: the window still shows it.
    QVERIFY(QFile::remove(path));
    AlertRecorder alerts;
    // Clicking star 3 and then pressing 4 in the viewer tries both ways of rating. Each must be
    // refused with its own alert, which makes two alerts in all.
    QTest::mouseClick(inspector->ratingRow()->starButton(3), Qt::LeftButton);
    QTRY_COMPARE(alerts.alerts().size(), 1);
    QTest::keyClick(m_window->detailView(), Qt::Key_4);
    QTRY_COMPARE(alerts.alerts().size(), 2);
    for (const AlertRecorder::Alert& alert : alerts.alerts()) {
        QCOMPARE(alert.text, title);
        // The informative text may start with anything, but it has to end with a blank line
        // followed by the row's cause.
        QVERIFY2(alert.informativeText.endsWith(QStringLiteral("\n\n") + cause),
                 qPrintable(alert.informativeText));
    }
    // Neither refused change reaches the store.
    QCOMPARE(EmbeddingStore::shared().getRating(path), std::nullopt);
    // What the sidebar counts is what the rating's list would show.
    auto* sidebar = m_window->findChild<SidebarView*>();
    // The sidebar counts for 3 and 4 stars are both "0", the same as the lists of those ratings
    // would show.
    QTRY_COMPARE(countText(ratingRow(*sidebar, 3)), QStringLiteral("0"));
    QCOMPARE(countText(ratingRow(*sidebar, 4)), QStringLiteral("0"));

    // The refresh finds it gone: the listing changes, the viewer stays on it.
    m_window->refreshAction()->trigger();
    // The refresh drops photo 0 from the listing, but the viewer stays on it.
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->imageURLs(), QList<QUrl>{photos[1]}, 10000);
    QTRY_VERIFY(!m_manager->isLoading());
    QCOMPARE(m_window->state().selection(), QSet<QUrl>{photos[0]});
    QVERIFY(m_window->state().isDetailViewActive());
}

void tst_ViewerWindow::itemThatLeavesTheTagListingStaysShown_data()
{
    // True removes the tag in the second window's inspector; false removes it in the window that
    // shows the viewer.
    QTest::addColumn<bool>("elsewhere"); // the tag is removed in the other window's info panel
    QTest::newRow("removed in the viewing window") << false;
    QTest::newRow("removed in another window") << true;
}

void tst_ViewerWindow::itemThatLeavesTheTagListingStaysShown()
{
    QFETCH(bool, elsewhere);
    const QString party = QStringLiteral("party");
    QList<QUrl> photos;
    chooseNewLibrary(3, photos);
    if (QTest::currentTestFailed())
        return;
    // Every photo is tagged "party"; refreshAllTags lets the sidebar list the tag before its row
    // is clicked.
    for (const QUrl& photo : photos)
        EmbeddingStore::shared().addTag(photo.toLocalFile(), party);
    m_manager->refreshAllTags();
    ContentView* other = openSecondWindow();
    QVERIFY(other);
    auto* sidebar = m_window->findChild<SidebarView*>();
    QTRY_VERIFY(tagRow(*sidebar, party).isValid());
    // Clicking the tag row narrows the listing to the tagged photos, which are all three.
    clickRow(*sidebar, tagRow(*sidebar, party));
    QCOMPARE(m_manager->selectedTag(), std::optional<QString>(party));
    QTRY_COMPARE(m_manager->imageURLs(), photos);
    QTRY_VERIFY(!m_manager->isLoading());

    openIn(m_window, photos[1]);
    ContentView* editing = m_window;
    if (elsewhere) {
        editing = other;
        // The other window only selects the photo, so its inspector shows the photo's tag; its own
        // detail view stays off.
        editing->state().setSelection({photos[1]});
    }
    InspectorView* inspector = inspectorOf(editing);
    QTRY_COMPARE(inspector->tagBubbles().size(), 1);
    QCOMPARE(inspector->tagBubbles().first()->tag(), party);
    // The removal goes through the bubble's remove button, as a user click would.
    QTest::mouseClick(inspector->tagBubbles().first()->removeButton(), Qt::LeftButton);

    // The listing loses the photo; the viewer stays on it and does not page while it is not
    // listed.
    const QList<QUrl> tagged{photos[0], photos[2]};
    // Photo 1 has lost the tag, so the tag listing keeps only photos 0 and 2.
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->imageURLs(), tagged, 10000);
    QTRY_VERIFY(!m_manager->isLoading());
    QCOMPARE(EmbeddingStore::shared().getTags(photos[1].toLocalFile()), QStringList());
    QVERIFY(m_window->state().isDetailViewActive());
    QVERIFY(m_window->detailView());
    QCOMPARE(m_window->state().selection(), QSet<QUrl>{photos[1]});
    QTRY_COMPARE(m_window->detailView()->imageURLs(), tagged);
    // The main window's viewer still shows photo 1, which the listing no longer holds, and so it
    // must not page.
    expectNoPaging(m_window, photos[1]);
}

void tst_ViewerWindow::deletingFromTheViewer_data()
{
    // shown is the index of the photo opened; -1 opens a photo written outside the library folder,
    // which the listing never holds.
    QTest::addColumn<int>("shown");    // -1: a search hit outside the listing
    QTest::addColumn<int>("expected"); // -1: the hit itself; -2: the viewer closed
    QTest::addColumn<int>("count");
    // Deleting B, the middle item, moves on to C, the next one. C has no next item, so deleting it
    // moves back to B.
    QTest::newRow("B of A, B, C shows C") << 1 << 2 << 3;
    QTest::newRow("C of A, B, C shows B") << 2 << 1 << 3;
    QTest::newRow("the only item closes the viewer") << 0 << -2 << 1;
    QTest::newRow("a search hit outside the listing stays") << -1 << -1 << 3;
}

void tst_ViewerWindow::deletingFromTheViewer()
{
    QFETCH(int, shown);
    QFETCH(int, expected);
    QFETCH(int, count);
    QList<QUrl> photos;
    // chooseNewLibrary writes the photos into the "library" folder of m_library; the extra photo
    // goes into "hits", a sibling folder, so it stays out of the listing.
    chooseNewLibrary(count, photos);
    if (QTest::currentTestFailed())
        return;
    const QList<QUrl> outside = writeSampleJpegs(m_library->filePath(QStringLiteral("hits")), 1);
    QCOMPARE(outside.size(), 1);
    // The photo to delete: a library photo picked by index, or the outside one for row -1.
    const QUrl deleted = shown >= 0 ? photos[shown] : outside[0];
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    openOn(deleted);
    QTRY_VERIFY(m_window->detailView()->hasFocus());

    // From the viewer's own menu, as the user does.
    InlineDetailView* viewer = m_window->detailView();
    const QPoint centre = viewer->rect().center();
    // A mouse context menu event at the viewer's centre opens the viewer's own menu; the "Delete"
    // entry is then found by its text.
    QContextMenuEvent click(QContextMenuEvent::Mouse, centre, viewer->mapToGlobal(centre));
    QApplication::sendEvent(viewer, &click);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QAction* remove = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Delete"))
            remove = action;
    QVERIFY(remove);
    menu->close();
    // The closed popup may leave the window inactive on some platforms.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    // Counts imagesDeleted, which must be emitted exactly once for the one file.
    QSignalSpy announced(m_manager.get(), &OrvManage::imagesDeleted);
    remove->trigger();
    QTRY_VERIFY(!QFileInfo::exists(deleted.toLocalFile()));
    QTRY_COMPARE(announced.count(), 1);

    // Once the listing has been reloaded without the file, the choice made at once holds.
    QList<QUrl> left = photos;
    // removeAll leaves the list unchanged when the deleted file was the outside hit.
    left.removeAll(deleted);
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->imageURLs(), left, 10000);
    QTRY_VERIFY(!m_manager->isLoading());
    // -2 means the only photo was deleted: the viewer closes, the selection empties, and the
    // keyboard goes to the sidebar, as with any other way of leaving.
    if (expected == -2) {
        QVERIFY(!m_window->state().isDetailViewActive());
        QVERIFY(m_window->state().selection().isEmpty());
        QCOMPARE(m_window->state().focusedField().value(), std::optional(FocusableField::sidebar));
        QTRY_VERIFY(m_window->sidebarColumn()->isAncestorOf(QApplication::focusWidget()));
        return;
    }
    QVERIFY(m_window->state().isDetailViewActive());
    // A non-negative expected names the photo the viewer moves to; -1 keeps the deleted hit itself
    // on show.
    const QUrl now = expected >= 0 ? photos[expected] : deleted;
    QCOMPARE(m_window->state().selection(), QSet<QUrl>{now});
    QTRY_COMPARE(m_window->detailView()->imageURLs(), left);
    if (expected < 0)
        expectNoPaging(m_window, now);
}

// Expands to a main function that sets up the application object and runs every test slot of this
// class.
QTEST_MAIN(tst_ViewerWindow)
#include "tst_viewerwindow.moc"
