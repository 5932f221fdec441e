// The inline viewer inside the main window: opened fresh from the grid's flag, its toolbar
// items in the window's toolbar, "Back to Grid", the keyboard focus and the listing it pages.
#include "AppFixtures.h"
#include "LibraryFixtures.h"
#include "app/ContentView.h"
#include "app/grid/MediaGridView.h"
#include "app/grid/SearchResultsView.h"
#include "library/OrvManage.h"
#include "update/UpdateService.h"
#include "viewer/AddTagBubble.h"
#include "viewer/CenteredTextField.h"
#include "viewer/InlineDetailView.h"
#include "viewer/InspectorView.h"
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

private:
    QToolBar* toolbar() const { return m_window->findChild<QToolBar*>("mainToolbar"); }
    void openOn(const QUrl& url);
    // Sends a key where the keyboard focus is, as typing does.
    void typeKey(Qt::Key key, Qt::KeyboardModifiers modifiers = {});

    QTemporaryDir m_dir;
    QList<QUrl> m_photos;
    std::unique_ptr<OrvManage> m_manager;
    std::unique_ptr<UpdateService> m_updates;
    ContentView* m_window = nullptr;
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
    delete m_window;
    m_window = nullptr;
    m_manager.reset();
    m_updates.reset();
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

QTEST_MAIN(tst_ViewerWindow)
#include "tst_viewerwindow.moc"
