// The inline viewer inside the main window: opened fresh from the grid's flag, its toolbar
// items in the window's toolbar, "Back to Grid", the keyboard focus and the listing it pages.
#include "AppFixtures.h"
#include "LibraryFixtures.h"
#include "app/ContentView.h"
#include "library/OrvManage.h"
#include "update/UpdateService.h"
#include "viewer/InlineDetailView.h"
#include "viewer/ZoomableImageView.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QNativeGestureEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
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
    void backButtonIsInTheTabOrder();
    void keyboardMenuOpensOverTheItem_data();
    void keyboardMenuOpensOverTheItem();
    void typingIntoTheSearchFieldKeepsEveryKey();

private:
    QToolBar* toolbar() const { return m_window->findChild<QToolBar*>("mainToolbar"); }
    void openOn(const QUrl& url);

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
    QVERIFY(m_window->state().selection().isEmpty());
    QCOMPARE(m_window->state().focusedField().value(), std::optional(FocusableField::sidebar));
    QVERIFY(!m_window->detailView());
    QVERIFY(m_window->sidebarColumn()->isAncestorOf(QApplication::focusWidget()) ||
            QApplication::focusWidget() == m_window->sidebarColumn());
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
    QVERIFY(m_window->state().selection().isEmpty());
    QCOMPARE(m_window->state().focusedField().value(), std::optional(FocusableField::sidebar));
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
