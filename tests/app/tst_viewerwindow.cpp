// The inline viewer inside the main window: opened fresh from the grid's flag, its toolbar
// items in the window's toolbar, "Back to Grid", the keyboard focus and the listing it pages,
// which it follows when the item shown leaves the library or the listing, in any window.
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
    void leavingGoesOnFromTheViewedItem_data();
    void leavingGoesOnFromTheViewedItem();
    void backButtonIsInTheTabOrder();
    void keyboardMenuOpensOverTheItem_data();
    void keyboardMenuOpensOverTheItem();
    void typingIntoTheSearchFieldKeepsEveryKey();

    void itemThatLeavesTheLibraryIsLeft_data();
    void itemThatLeavesTheLibraryIsLeft();
    void changeOfAFileThatIsGoneIsRefused_data();
    void changeOfAFileThatIsGoneIsRefused();
    void itemThatLeavesTheTagListingIsLeft_data();
    void itemThatLeavesTheTagListingIsLeft();

private:
    QToolBar* toolbar() const { return m_window->findChild<QToolBar*>("mainToolbar"); }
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
    static InspectorView* inspectorOf(ContentView* window)
    {
        return window->findChild<InspectorView*>();
    }
    static void deleteFromGridMenu(ContentView* window, const QUrl& url);

    QTemporaryDir m_dir;
    QList<QUrl> m_photos;
    std::unique_ptr<OrvManage> m_manager;
    std::unique_ptr<UpdateService> m_updates;
    ContentView* m_window = nullptr;
    std::unique_ptr<ContentView> m_second;
    std::unique_ptr<QTemporaryDir> m_library;
};

void tst_ViewerWindow::initTestCase()
{
    ensurePrivateHome();
    m_photos = writeSampleJpegs(m_dir.filePath(QStringLiteral("photos")), 4);
}

void tst_ViewerWindow::init()
{
    m_manager = bareManager();
    m_manager->listing().setImageURLs(m_photos);
    m_updates = std::make_unique<UpdateService>(QStringLiteral("http://127.0.0.1:9"));
    m_window = new ContentView(*m_manager, *m_updates);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // The first layout focuses the sidebar; on a slow machine it can come after the viewer
    // was opened, so the tests start once it is made.
    QTRY_VERIFY(m_window->hasInitialLayout());
    QCOMPARE(m_window->state().focusedField().value(), std::optional(FocusableField::sidebar));
}

void tst_ViewerWindow::cleanup()
{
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
    m_window->state().setSelection({url});
    m_window->state().setDetailViewActive(true);
    QVERIFY(m_window->detailView());
    QTRY_VERIFY(m_window->detailView()->originalImage().has_value());
}

void tst_ViewerWindow::typeKey(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus ? focus : static_cast<QWidget*>(m_window), key, modifiers);
}

void tst_ViewerWindow::openIn(ContentView* window, const QUrl& url)
{
    window->state().setSelection({url});
    window->state().setDetailViewActive(true);
    QVERIFY(window->detailView());
    QTRY_VERIFY(window->detailView()->originalImage().has_value());
}

void tst_ViewerWindow::chooseNewLibrary(int count, QList<QUrl>& photos)
{
    m_library = std::make_unique<QTemporaryDir>();
    const QString folder = m_library->filePath(QStringLiteral("library"));
    photos = writeSampleJpegs(folder, count);
    m_manager->addLibraryFolder(QUrl::fromLocalFile(folder));
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->imageURLs(), photos, 10000);
    QTRY_VERIFY(!m_manager->isLoading());
}

ContentView* tst_ViewerWindow::openSecondWindow()
{
    m_second = std::make_unique<ContentView>(*m_manager, *m_updates);
    m_second->show();
    if (!QTest::qWaitForWindowExposed(m_second.get()))
        return nullptr;
    (void)QTest::qWaitFor([this] { return m_second->hasInitialLayout(); });
    return m_second.get();
}

void tst_ViewerWindow::deleteFromGridMenu(ContentView* window, const QUrl& url)
{
    MediaGridView* grid = window->grid()->listingGrid();
    const auto rowOf = [grid, url] {
        for (int row = 0; row < grid->model()->rowCount(); ++row)
            if (grid->model()->index(row, 0).data(MediaGridModel::UrlRole).toUrl() == url)
                return row;
        return -1;
    };
    QTRY_VERIFY(rowOf() >= 0);
    const QRect cell = grid->visualRect(grid->model()->index(rowOf(), 0));
    const QPoint at = grid->tileRect(cell).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, grid->viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid->viewport(), &click);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QAction* remove = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("Delete"))
            remove = action;
    QVERIFY(remove);
    menu->close();
    remove->trigger();
    QTRY_VERIFY(!QFileInfo::exists(url.toLocalFile()));
}

void tst_ViewerWindow::opensFreshAndBackToGridClosesIt()
{
    QVERIFY(!m_window->detailView());
    openOn(m_photos[1]);
    InlineDetailView* viewer = m_window->detailView();
    QVERIFY(toolbar()->actions().contains(viewer->backToGridAction()));
    QCOMPARE(viewer->backToGridAction()->text(), QStringLiteral("Back to Grid"));
    {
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

    viewer->backToGridAction()->trigger();
    QVERIFY(!m_window->state().isDetailViewActive());
    QVERIFY(!m_window->detailView());
    QTRY_VERIFY(!toolbar()->actions().contains(viewer->backToGridAction()));

    // The next opening starts again from the initial values.
    openOn(m_photos[2]);
    QVERIFY(m_window->detailView());
    QCOMPARE(m_window->detailView()->zoom(), ViewerZoom());
}

void tst_ViewerWindow::viewerTakesTheKeyboardWhenTheTargetIsDetail()
{
    openOn(m_photos[0]);
    InlineDetailView* viewer = m_window->detailView();
    QCOMPARE(m_window->state().focusedField().value(), std::optional(FocusableField::detail));
    QTRY_VERIFY(viewer->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QCOMPARE(m_window->state().selection(), QSet<QUrl>{m_photos[1]});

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
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!m_window->state().isDetailViewActive());
}

void tst_ViewerWindow::leavingGoesOnFromTheViewedItem_data()
{
    // Where the keyboard is when the user goes back, and how.
    QTest::addColumn<QString>("from");
    QTest::newRow("Escape on the picture") << "picture";
    QTest::newRow("Escape after the plus capsule") << "plus";
    QTest::newRow("Escape after Refresh") << "refresh";
    QTest::newRow("Back to Grid button") << "back button";
}

void tst_ViewerWindow::leavingGoesOnFromTheViewedItem()
{
    // Enough photos that the grid scrolls, in a library folder: the sidebar has rows the
    // arrow keys would move through.
    QFETCH(QString, from);
    const QString folder = m_dir.filePath(QStringLiteral("many"));
    QCOMPARE(writeSampleJpegs(folder, 40, QStringLiteral("p")).size(), 40);
    m_manager->addLibraryFolder(QUrl::fromLocalFile(folder));
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->imageURLs().size(), qsizetype(40), 10000);
    QTRY_VERIFY(!m_manager->isLoading());
    const QList<QUrl> listing = m_manager->imageURLs();
    MediaGridView* grid = m_window->grid()->listingGrid();
    QTRY_COMPARE(m_window->grid()->visibleGrid(), grid);
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));

    // Opened on one photo, paged on to the next, far down the grid.
    grid->openInlineViewer(listing[30]);
    QTRY_VERIFY(m_window->detailView() && m_window->detailView()->hasFocus());
    typeKey(Qt::Key_Right);
    const QUrl viewed = listing[31];
    QCOMPARE(m_window->state().selection(), QSet<QUrl>{viewed});
    QTRY_VERIFY(m_window->detailView()->originalImage().has_value());

    if (from == "plus") {
        auto* inspector = m_window->inspectorColumn()->findChild<InspectorView*>();
        QVERIFY(inspector);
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
        QSignalSpy refreshed(m_manager.get(), &OrvManage::allTagsChanged);
        QTest::mouseClick(toolbar()->widgetForAction(m_window->refreshAction()), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(refreshed.count() > 0, 5000);
        QTRY_VERIFY(!m_manager->isLoading());
        QVERIFY(m_window->state().isDetailViewActive());
        typeKey(Qt::Key_Escape);
    } else if (from == "back button") {
        QTest::mouseClick(toolbar()->widgetForAction(m_window->detailView()->backToGridAction()),
                          Qt::LeftButton);
    } else {
        typeKey(Qt::Key_Escape);
    }

    QTRY_VERIFY(!m_window->state().isDetailViewActive());
    QCOMPARE(m_window->state().selection(), QSet<QUrl>{viewed});
    QCOMPARE(grid->currentItem(), std::optional<QUrl>(viewed));
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(grid));
    QVERIFY2(grid->isRowVisible(int(listing.indexOf(viewed))), "the viewed tile is in view");
    // The arrow keys go on in the grid, not in the sidebar.
    typeKey(Qt::Key_Right);
    QCOMPARE(m_window->state().selection(), QSet<QUrl>{listing[32]});
    QCOMPARE(m_manager->imageURLs().size(), qsizetype(40));
}

void tst_ViewerWindow::backButtonIsInTheTabOrder()
{
    openOn(m_photos[1]);
    InlineDetailView* viewer = m_window->detailView();
    QWidget* back = toolbar()->widgetForAction(viewer->backToGridAction());
    QVERIFY(back);
    QTRY_VERIFY(viewer->hasFocus());
    for (int i = 0; i < 40 && QApplication::focusWidget() != back; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), back);
    QTest::keyClick(back, Qt::Key_Space);
    QVERIFY(!m_window->state().isDetailViewActive());
}

void tst_ViewerWindow::keyboardMenuOpensOverTheItem_data()
{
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
    QVERIFY2(menu->geometry().adjusted(-2, -2, 2, 2).contains(centre),
             "the menu opens over the middle of the shown item");
    menu->close();
    QCOMPARE(m_window->state().selection(), QSet<QUrl>{m_photos[1]});
}

void tst_ViewerWindow::typingIntoTheSearchFieldKeepsEveryKey()
{
    m_window->setSearchFunctionForTesting(
        [](const QString&, const std::optional<QStringList>&, int) {
            return QtFuture::makeReadyFuture(QList<SearchResult>{});
        });
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    openOn(m_photos[1]);
    QTRY_VERIFY(m_window->detailView()->hasFocus());
    m_window->searchField()->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(m_window->searchField()->hasFocus());
    // Each key goes where the keyboard focus is at that moment, as typing does.
    for (const QChar c : QStringLiteral("lake"))
        QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    QCOMPARE(m_window->searchField()->text(), QStringLiteral("lake"));
    QCOMPARE(m_window->state().searchText(), QStringLiteral("lake"));
    QVERIFY(m_window->searchField()->hasFocus());
    QVERIFY(!m_window->state().isDetailViewActive());
}

void tst_ViewerWindow::itemThatLeavesTheLibraryIsLeft_data()
{
    QTest::addColumn<bool>("refresh"); // gone outside the program and found by a refresh, else
                                       // deleted from the other window's grid
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("next"); // -1: back to the grid

    QTest::newRow("deleted elsewhere: the next") << false << 3 << 1 << 2;
    QTest::newRow("deleted elsewhere: the last, so the one before") << false << 3 << 2 << 1;
    QTest::newRow("deleted elsewhere: the only one") << false << 1 << 0 << -1;
    QTest::newRow("found gone by a refresh: the next") << true << 3 << 0 << 1;
    QTest::newRow("found gone by a refresh: the only one") << true << 1 << 0 << -1;
}

void tst_ViewerWindow::itemThatLeavesTheLibraryIsLeft()
{
    QFETCH(bool, refresh);
    QFETCH(int, count);
    QFETCH(int, shown);
    QFETCH(int, next);
    QList<QUrl> photos;
    chooseNewLibrary(count, photos);
    if (QTest::currentTestFailed())
        return;
    ContentView* viewing = openSecondWindow();
    QVERIFY(viewing);
    openIn(viewing, photos[shown]);
    QTRY_COMPARE(inspectorOf(viewing)->selection(), QSet<QUrl>{photos[shown]});

    if (refresh) {
        QVERIFY(QFile::remove(photos[shown].toLocalFile()));
        viewing->refreshAction()->trigger();
    } else {
        deleteFromGridMenu(m_window, photos[shown]);
    }

    const QSet<QUrl> expected = next >= 0 ? QSet<QUrl>{photos[next]} : QSet<QUrl>{};
    QTRY_COMPARE(viewing->state().selection(), expected);
    QCOMPARE(viewing->state().isDetailViewActive(), next >= 0);
    QTRY_COMPARE(inspectorOf(viewing)->selection(), expected);
    if (next < 0) {
        QTRY_VERIFY(!viewing->detailView());
    } else {
        QTRY_VERIFY(viewing->detailView()->originalImage().has_value());
        // Paging goes over what is left.
        QList<QUrl> left = photos;
        left.removeAt(shown);
        QTRY_COMPARE(viewing->detailView()->imageURLs(), left);
    }
    QVERIFY(!EmbeddingStore::shared().getRating(photos[shown].toLocalFile()));
}

void tst_ViewerWindow::changeOfAFileThatIsGoneIsRefused_data()
{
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
    orv::setResourceDirectory(QStringLiteral(ORVANTA_RESOURCE_DIR));
    const Translations language(chinese);
    QList<QUrl> photos;
    chooseNewLibrary(2, photos);
    if (QTest::currentTestFailed())
        return;
    openIn(m_window, photos[0]);
    InspectorView* inspector = inspectorOf(m_window);
    QTRY_VERIFY(inspector->ratingRow()->isVisible());
    const QString path = photos[0].toLocalFile();

    // Gone outside the program, before any refresh: the window still shows it.
    QVERIFY(QFile::remove(path));
    AlertRecorder alerts;
    QTest::mouseClick(inspector->ratingRow()->starButton(3), Qt::LeftButton);
    QTRY_COMPARE(alerts.alerts().size(), 1);
    QTest::keyClick(m_window->detailView(), Qt::Key_4);
    QTRY_COMPARE(alerts.alerts().size(), 2);
    for (const AlertRecorder::Alert& alert : alerts.alerts()) {
        QCOMPARE(alert.text, title);
        QVERIFY2(alert.informativeText.endsWith(QStringLiteral("\n\n") + cause),
                 qPrintable(alert.informativeText));
    }
    QCOMPARE(EmbeddingStore::shared().getRating(path), std::nullopt);
    // What the sidebar counts is what the rating's list would show.
    auto* sidebar = m_window->findChild<SidebarView*>();
    QTRY_COMPARE(countText(ratingRow(*sidebar, 3)), QStringLiteral("0"));
    QCOMPARE(countText(ratingRow(*sidebar, 4)), QStringLiteral("0"));

    // The refresh finds it gone: the viewer moves on.
    m_window->refreshAction()->trigger();
    QTRY_COMPARE(m_window->state().selection(), QSet<QUrl>{photos[1]});
    QVERIFY(m_window->state().isDetailViewActive());
}

void tst_ViewerWindow::itemThatLeavesTheTagListingIsLeft_data()
{
    QTest::addColumn<bool>("elsewhere"); // the tag is removed in the other window's info panel
    QTest::newRow("removed in the viewing window") << false;
    QTest::newRow("removed in another window") << true;
}

void tst_ViewerWindow::itemThatLeavesTheTagListingIsLeft()
{
    QFETCH(bool, elsewhere);
    const QString party = QStringLiteral("party");
    QList<QUrl> photos;
    chooseNewLibrary(3, photos);
    if (QTest::currentTestFailed())
        return;
    for (const QUrl& photo : photos)
        EmbeddingStore::shared().addTag(photo.toLocalFile(), party);
    m_manager->refreshAllTags();
    ContentView* other = openSecondWindow();
    QVERIFY(other);
    auto* sidebar = m_window->findChild<SidebarView*>();
    QTRY_VERIFY(tagRow(*sidebar, party).isValid());
    clickRow(*sidebar, tagRow(*sidebar, party));
    QCOMPARE(m_manager->selectedTag(), std::optional<QString>(party));
    QTRY_COMPARE(m_manager->imageURLs(), photos);
    QTRY_VERIFY(!m_manager->isLoading());

    openIn(m_window, photos[1]);
    ContentView* editing = m_window;
    if (elsewhere) {
        editing = other;
        editing->state().setSelection({photos[1]});
    }
    InspectorView* inspector = inspectorOf(editing);
    QTRY_COMPARE(inspector->tagBubbles().size(), 1);
    QCOMPARE(inspector->tagBubbles().first()->tag(), party);
    QTest::mouseClick(inspector->tagBubbles().first()->removeButton(), Qt::LeftButton);

    // The viewer goes on to the next photo that still has the tag, and pages over the
    // listing as it is now.
    QTRY_COMPARE(m_window->state().selection(), QSet<QUrl>{photos[2]});
    QVERIFY(m_window->state().isDetailViewActive());
    QCOMPARE(EmbeddingStore::shared().getTags(photos[1].toLocalFile()), QStringList());
    QTest::keyClick(m_window->detailView(), Qt::Key_Left);
    QCOMPARE(m_window->state().selection(), QSet<QUrl>{photos[0]});
    QTest::keyClick(m_window->detailView(), Qt::Key_Right);
    QCOMPARE(m_window->state().selection(), QSet<QUrl>{photos[2]});
}

QTEST_MAIN(tst_ViewerWindow)
#include "tst_viewerwindow.moc"
