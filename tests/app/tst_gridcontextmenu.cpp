/*
 * Tests the grid's context menu: the items it offers, which files its actions target given the
 * window state's selection, rotate and flip edits written to disk, the formats and permissions
 * that turn editing off in both the grid's and the viewer's menus, delete and export of a
 * selection, and the same menu in the listing grid and in the search results grid. Each test gets
 * five generated JPEGs, photo00.jpg to photo04.jpg, in a fresh temporary library folder, listed by
 * a bare manager, and a shown top-level widget that parents the ExportFlow and the GridContextMenu
 * under test. Menus are built with buildMenu and their actions triggered directly; outcomes are
 * read from the files on disk, the selection, recorded alerts and notifications.
 */
#include "AlertRecorder.h"
#include "AppFixtures.h"
#include "AsNobody.h"
#include "EditFixtures.h"
#include "EngineFixtures.h"
#include "LibraryFixtures.h"
#include "LogCapture.h"
#include "app/ContentView.h"
#include "app/MainWindowState.h"
#include "app/grid/GridContextMenu.h"
#include "app/grid/MediaGridView.h"
#include "app/grid/SearchResultsView.h"
#include "library/OrvManage.h"
#include "platform/NotificationCenter.h"
#include "update/UpdateService.h"
#include "viewer/ExportFlow.h"
#include "viewer/JPEGQualityDialog.h"
#include "viewer/ViewerContextMenu.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QImageReader>
#include <QMenu>
#include <QPromise>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using Names = QList<QString>;

class tst_GridContextMenu : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void menuItems();
    void targets_data();
    void targets();
    void rotateActsOnTheClickedFileOnly();
    void editThatIsNotSavedShowsAnAlert_data();
    void editThatIsNotSavedShowsAnAlert();
    void editsOnlyWhereTheFormatCanBeWritten_data();
    void editsOnlyWhereTheFormatCanBeWritten();
    void editsOnlyWhereTheUserMayWrite_data();
    void editsOnlyWhereTheUserMayWrite();
    void deleteRemovesWithoutAskingAndKeepsTheSelection();
    void exportOfASelection();
    void menuInBothGrids();

private:
    // Resolves a file name inside the library folder of this test's temporary dir; the file need
    // not exist.
    QUrl url(const QString& name) const
    {
        return QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("library/") + name));
    }
    // A set for selections, where order does not matter; urlList keeps order for the target lists,
    // where it does.
    QSet<QUrl> urls(const QStringList& names) const
    {
        QSet<QUrl> set;
        for (const QString& name : names)
            set.insert(url(name));
        return set;
    }
    QList<QUrl> urlList(const QStringList& names) const
    {
        QList<QUrl> list;
        for (const QString& name : names)
            list << url(name);
        return list;
    }
    // Separators become "-", so a menu compares against a plain string list.
    static QStringList texts(const QMenu* menu)
    {
        QStringList items;
        for (const QAction* action : menu->actions())
            items << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return items;
    }
    // Searches depth-first through submenus and returns the first action with exactly this text,
    // or null if no action has it.
    static QAction* find(const QMenu* menu, const QString& text)
    {
        for (QAction* action : menu->actions()) {
            if (action->text() == text)
                return action;
            if (action->menu())
                if (QAction* inner = find(action->menu(), text))
                    return inner;
        }
        return nullptr;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QList<QUrl> m_photos; // photo00.jpg ... photo04.jpg, listed in this order
    std::unique_ptr<OrvManage> m_manager;
    std::unique_ptr<MainWindowState> m_state;
    // Parents m_flow and m_menu, so resetting the window deletes both; the raw pointers are not
    // deleted anywhere else.
    std::unique_ptr<QWidget> m_window;
    ExportFlow* m_flow = nullptr;
    GridContextMenu* m_menu = nullptr;
};

void tst_GridContextMenu::initTestCase()
{
    ensurePrivateHome();
}

void tst_GridContextMenu::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // Five JPEGs of 64 by 48 pixels; the rotate test relies on that size.
    m_photos = writeSampleJpegs(m_dir->filePath(QStringLiteral("library")), 5);
    QCOMPARE(m_photos.size(), 5);
    m_manager = bareManager();
    m_manager->listing().setImageURLs(m_photos);
    m_state = std::make_unique<MainWindowState>();
    m_window = std::make_unique<QWidget>();
    m_window->show();
    m_flow = new ExportFlow(m_window.get());
    // The menu keeps references to the manager, state and flow, so all of them must outlive it.
    m_menu = new GridContextMenu(*m_manager, *m_state, *m_flow, m_window.get());
}

void tst_GridContextMenu::cleanup()
{
    // The window goes first, taking the menu and flow that refer to the state and manager with it.
    m_window.reset();
    m_state.reset();
    m_manager.reset();
    m_dir.reset();
}

void tst_GridContextMenu::menuItems()
{
    // The caller owns the built menu, so each test deletes its menu through a unique_ptr.
    std::unique_ptr<QMenu> menu(m_menu->buildMenu(m_photos[0], nullptr));
    QCOMPARE(texts(menu.get()), (QStringList{"Open in Finder", "Open in Photoshop", "-", "Rotate",
                                             "-", "Export…", "-", "Delete"}));
    // Index 3 is Rotate, counting the separator before it.
    QMenu* rotate = menu->actions().at(3)->menu();
    QVERIFY(rotate);
    QCOMPARE(texts(rotate),
             (QStringList{"Rotate Left", "Rotate Right", "-", "Flip Horizontal", "Flip Vertical"}));
    // For a writable JPEG every item is enabled.
    for (const QAction* action : menu->actions())
        QVERIFY(action->isEnabled());
}

void tst_GridContextMenu::targets_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<QStringList>("exported");
    QTest::addColumn<QStringList>("deleted");

    // With nothing selected, or the clicked file outside the selection, export and delete act on
    // the clicked file alone.
    QTest::newRow("nothing selected") << QStringList{} << "photo02.jpg"
                                      << QStringList{"photo02.jpg"} << QStringList{"photo02.jpg"};
    QTest::newRow("clicked file not selected")
        << QStringList{"photo00.jpg", "photo04.jpg"} << "photo02.jpg" << QStringList{"photo02.jpg"}
        << QStringList{"photo02.jpg"};
    // The selection goes out in the order the grid shows it.
    QTest::newRow("one of several selected")
        << QStringList{"photo04.jpg", "photo01.jpg", "photo03.jpg"} << "photo03.jpg"
        << QStringList{"photo01.jpg", "photo03.jpg", "photo04.jpg"}
        << QStringList{"photo01.jpg", "photo03.jpg", "photo04.jpg"};
    QTest::newRow("the only selected file")
        << QStringList{"photo02.jpg"} << "photo02.jpg" << QStringList{"photo02.jpg"}
        << QStringList{"photo02.jpg"};
}

void tst_GridContextMenu::targets()
{
    QFETCH(QStringList, selected);
    QFETCH(QString, clicked);
    QFETCH(QStringList, exported);
    QFETCH(QStringList, deleted);
    // Both target lists are read from the state's selection at the time they are asked for.
    m_state->setSelection(urls(selected));
    QCOMPARE(m_menu->exportTargets(url(clicked)), urlList(exported));
    QCOMPARE(m_menu->deleteTargets(url(clicked)), urlList(deleted));
}

void tst_GridContextMenu::rotateActsOnTheClickedFileOnly()
{
    m_state->setSelection(urls({"photo00.jpg", "photo01.jpg"}));
    QList<QUrl> transformed;
    // Collects the URL of each ImageTransformed notification, to show which files were edited.
    const quint64 observer = orv::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("ImageTransformed"), this,
        [&transformed](const QVariantMap& info) { transformed << info.value("url").toUrl(); });
    std::unique_ptr<QMenu> menu(m_menu->buildMenu(m_photos[1], nullptr));
    find(menu.get(), QStringLiteral("Rotate Right"))->trigger();
    // Up to 10 seconds, as the edit finishes asynchronously.
    QTRY_COMPARE_WITH_TIMEOUT(transformed, QList<QUrl>{m_photos[1]}, 10000);
    // Removed before the checks, since the lambda captures the local list by reference.
    orv::NotificationCenter::defaultCenter().removeObserver(observer);
    // Only photo01, the clicked file, turned from 64 by 48 to 48 by 64; photo00, though selected,
    // kept its size.
    QCOMPARE(QImageReader(m_photos[1].toLocalFile()).size(), QSize(48, 64));
    QCOMPARE(QImageReader(m_photos[0].toLocalFile()).size(), QSize(64, 48));
    QCOMPARE(m_state->selection(), urls({"photo00.jpg", "photo01.jpg"}));
}

void tst_GridContextMenu::editThatIsNotSavedShowsAnAlert_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("item");
    QTest::addColumn<bool>("alerted");
    QTest::newRow("rotated photo") << "photo01.jpg"
                                   << "Rotate Right" << false;
    QTest::newRow("photo turned left") << "photo01.jpg"
                                       << "Rotate Left" << false;
    // Its name offers the edit; only its content shows that it would not survive one.
    QTest::newRow("animated png rotated") << "moving.png"
                                          << "Rotate Left" << true;
    QTest::newRow("animated png flipped") << "moving.png"
                                          << "Flip Vertical" << true;
}

void tst_GridContextMenu::editThatIsNotSavedShowsAnAlert()
{
    QFETCH(QString, name);
    QFETCH(QString, item);
    QFETCH(bool, alerted);
    const QString path = url(name).toLocalFile();
    // Only moving.png is missing, so only it is written: an animated PNG of a 40 by 30 quadrant
    // image.
    if (!QFileInfo::exists(path))
        QVERIFY(EditFixtures::writeAnimatedPng(path, EditFixtures::quadrantImage(QSize(40, 30))));
    // Kept to show later whether the file changed.
    const QByteArray before = EditFixtures::readAll(path);
    AlertRecorder alerts;
    {
        // The menu closes before the edit ends.
        std::unique_ptr<QMenu> menu(m_menu->buildMenu(url(name), nullptr));
        QAction* action = find(menu.get(), item);
        QVERIFY(action && action->isEnabled());
        action->trigger();
    }
    if (alerted) {
        verifyRefusedEditAlert(alerts, QStringLiteral("The file holds an animation or several "
                                                      "pictures, and only one of them would be "
                                                      "written back."));
        // Stops here if the alert check failed, so the byte comparison adds no second failure.
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(EditFixtures::readAll(path), before);
    } else {
        // Polled until the written file differs, then settled, so an alert raised late would still
        // be counted.
        QTRY_VERIFY(EditFixtures::readAll(path) != before);
        settle();
        QVERIFY(alerts.alerts().isEmpty());
    }
}

void tst_GridContextMenu::editsOnlyWhereTheFormatCanBeWritten_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("editable");
    // Only the JPEGs exist on disk; no file is written for the other names.
    QTest::newRow("jpeg") << "photo00.jpg" << true;
    QTest::newRow("heic") << "phone.HEIC" << true;
    QTest::newRow("webp") << "web.webp" << true;
    QTest::newRow("video") << "clip.mp4" << false;
    QTest::newRow("gif") << "moving.gif" << false;
    QTest::newRow("camera raw") << "IMG_1.CR3" << false;
    QTest::newRow("raf") << "DSCF1.RAF" << false;
    QTest::newRow("psd") << "layers.psd" << false;
}

void tst_GridContextMenu::editsOnlyWhereTheFormatCanBeWritten()
{
    // The grid's Rotate, the viewer's Rotate and its Crop Image follow one rule: off, with
    // the reason as tooltip, for files nothing here can write back.
    QFETCH(QString, name);
    QFETCH(bool, editable);
    const QUrl file = url(name);
    std::unique_ptr<QMenu> gridMenu(m_menu->buildMenu(file, nullptr));
    QAction* gridRotate = find(gridMenu.get(), QStringLiteral("Rotate"));
    QVERIFY(gridRotate);

    // The first callback hands the viewer this same file; the other callbacks do nothing, return
    // nothing, or return an 8 by 8 image.
    std::optional<QUrl> shown = file;
    ViewerContextMenu viewer(
        *m_manager,
        {[&shown] { return shown; }, [](const QUrl&) {}, [] { return QList<QUrl>{}; }, [] {},
         [] { return std::optional<QImage>(QImage(8, 8, QImage::Format_RGB32)); }, [] {}},
        *m_flow, m_window.get(), nullptr);
    std::unique_ptr<QMenu> viewerMenu(viewer.buildMenu(nullptr));
    QAction* viewerRotate = find(viewerMenu.get(), QStringLiteral("Rotate"));
    QAction* cropImage = find(viewerMenu.get(), QStringLiteral("Crop Image"));
    QVERIFY(viewerRotate && cropImage);

    for (QAction* item : {gridRotate, viewerRotate, cropImage}) {
        QCOMPARE(item->isEnabled(), editable);
        // An action without a tooltip of its own answers with its text.
        QCOMPARE(item->toolTip() == item->text(), editable);
        if (!editable)
            QCOMPARE(item->toolTip(), gridRotate->toolTip());
    }
    // Without visible tooltips the menu would not show the reason.
    QVERIFY(gridMenu->toolTipsVisible());
    if (!editable) {
        // The reason names the file's suffix in upper case, such as CR3 or PSD; the video row is
        // exempt.
        QVERIFY2(gridRotate->toolTip().contains(QFileInfo(name).suffix().toUpper()) ||
                     name.endsWith(".mp4"),
                 qPrintable(gridRotate->toolTip()));
        // Even asked directly, the viewer opens no crop editor for such a file.
        viewer.setShowingCropView(true);
        QVERIFY(!viewer.showingCropView());
    }
}

void tst_GridContextMenu::editsOnlyWhereTheUserMayWrite_data()
{
    QTest::addColumn<bool>("protectFolder"); // else the photo alone is made read-only
    QTest::newRow("write-protected photo") << false;
    QTest::newRow("folder not writable") << true;
}

void tst_GridContextMenu::editsOnlyWhereTheUserMayWrite()
{
    // A rename would replace even a read-only photo: the grid's Rotate, the viewer's Rotate
    // and its Crop Image are off for it, with the reason; an edit chosen from a menu built
    // before is refused, and its alert says why.
    ORV_RUN_AS_NOBODY();
    QFETCH(bool, protectFolder);
    const QUrl file = m_photos[1];
    // Built while the photo is still writable, so its Rotate Left is enabled and can be chosen
    // after the change below.
    std::unique_ptr<QMenu> before(m_menu->buildMenu(file, nullptr));
    AsNobody::ModeGuard modes;
    // Either the library folder is closed, or the photo alone is made read-only.
    QVERIFY(protectFolder ? modes.set(m_dir->filePath("library"), AsNobody::closedFolder)
                          : modes.set(file.toLocalFile(), AsNobody::readOnly));

    std::unique_ptr<QMenu> gridMenu(m_menu->buildMenu(file, nullptr));
    std::optional<QUrl> shown = file;
    ViewerContextMenu viewer(
        *m_manager,
        {[&shown] { return shown; }, [](const QUrl&) {}, [] { return QList<QUrl>{}; }, [] {},
         [] { return std::optional<QImage>(QImage(8, 8, QImage::Format_RGB32)); }, [] {}},
        *m_flow, m_window.get(), nullptr);
    std::unique_ptr<QMenu> viewerMenu(viewer.buildMenu(nullptr));
    // The fixture's text for this case, which all three items must show as tooltip.
    const QString reason = EditFixtures::writeRefusalReason(protectFolder);
    for (QAction* item : {find(gridMenu.get(), QStringLiteral("Rotate")),
                          find(viewerMenu.get(), QStringLiteral("Rotate")),
                          find(viewerMenu.get(), QStringLiteral("Crop Image"))}) {
        QVERIFY(item);
        QVERIFY(!item->isEnabled());
        QCOMPARE(item->toolTip(), reason);
    }
    QVERIFY(gridMenu->toolTipsVisible());

    const QByteArray bytes = EditFixtures::readAll(file.toLocalFile());
    AlertRecorder alerts;
    // Chosen from the menu built before, so the refusal has to come when the edit runs.
    find(before.get(), QStringLiteral("Rotate Left"))->trigger();
    QTRY_COMPARE(alerts.alerts().size(), 1);
    QCOMPARE(alerts.alerts().first().text,
             protectFolder ? QStringLiteral("This Photo's Folder Is Write-Protected")
                           : QStringLiteral("This Photo Is Write-Protected"));
    QVERIFY2(alerts.alerts().first().informativeText.endsWith(
                 protectFolder ? QStringLiteral("\n\nThe folder is write-protected: you may not "
                                                "save or replace files in it.")
                               : QStringLiteral("\n\nThe photo is write-protected: you may view "
                                                "it, but not change it.")),
             qPrintable(alerts.alerts().first().informativeText));
    // The refused edit left the photo's bytes unchanged.
    QCOMPARE(EditFixtures::readAll(file.toLocalFile()), bytes);
}

void tst_GridContextMenu::deleteRemovesWithoutAskingAndKeepsTheSelection()
{
    AlertRecorder alerts;
    const QSet<QUrl> selection = urls({"photo01.jpg", "photo02.jpg", "photo03.jpg"});
    // The selection holds 01 to 03; the click is on 02, which is part of it.
    m_state->setSelection(selection);
    std::unique_ptr<QMenu> menu(m_menu->buildMenu(m_photos[2], nullptr));
    find(menu.get(), QStringLiteral("Delete"))->trigger();
    // All three selected files go, with no confirmation asked.
    for (int i : {1, 2, 3})
        QTRY_VERIFY(!QFileInfo::exists(m_photos[i].toLocalFile()));
    QVERIFY(QFileInfo::exists(m_photos[0].toLocalFile()));
    QVERIFY(QFileInfo::exists(m_photos[4].toLocalFile()));
    // The selection set is left as it was, although its files are gone.
    QCOMPARE(m_state->selection(), selection);

    // An unselected file goes alone.
    std::unique_ptr<QMenu> other(m_menu->buildMenu(m_photos[4], nullptr));
    find(other.get(), QStringLiteral("Delete"))->trigger();
    QTRY_VERIFY(!QFileInfo::exists(m_photos[4].toLocalFile()));
    QVERIFY(QFileInfo::exists(m_photos[0].toLocalFile()));
    QCOMPARE(m_state->selection(), selection);
    // Neither delete raised an alert.
    QVERIFY(alerts.alerts().isEmpty());
}

void tst_GridContextMenu::exportOfASelection()
{
    AlertRecorder alerts;
    QSignalSpy finished(m_flow, &ExportFlow::exportFinished);
    m_state->setSelection(urls({"photo00.jpg", "photo03.jpg"}));
    // The click is on 03, which is selected, so both selected files are exported.
    std::unique_ptr<QMenu> menu(m_menu->buildMenu(m_photos[3], nullptr));
    find(menu.get(), QStringLiteral("Export…"))->trigger();
    // Later selection changes do not change what this export writes.
    m_state->setSelection({});

    const QString out = m_dir->filePath(QStringLiteral("out"));
    QDir().mkpath(out);
    // The save panel opens as a child of the window; it is pointed at the output folder and
    // accepted.
    auto* panel = waitForVisibleChild<QFileDialog>(m_window.get());
    QVERIFY(panel);
    panel->setDirectory(out);
    QMetaObject::invokeMethod(panel, "accept");
    // Then the quality dialog, whose export button starts writing.
    auto* dialog = waitForVisibleChild<JPEGQualityDialog>(m_window.get());
    QVERIFY(dialog);
    QTest::mouseClick(dialog->exportButton(), Qt::LeftButton);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.first(), (QVariantList{2, 0, 2}));
    // The exported files keep their names, in the output folder alone.
    QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name),
             (QStringList{"photo00.jpg", "photo03.jpg"}));
    QTRY_COMPARE(alerts.alerts().size(), 1);
}

void tst_GridContextMenu::menuInBothGrids()
{
    ResourceSandbox noModels;
    UpdateService updates(QStringLiteral("http://127.0.0.1:9"));
    auto* window = new ContentView(*m_manager, updates);
    std::unique_ptr<ContentView> owner(window);
    // Every search returns all five photos with score 0.5 as an already finished future, so the
    // results grid fills at once.
    window->setSearchFunctionForTesting(
        [this](const QString&, const std::optional<QStringList>&, int) {
            QList<SearchResult> hits;
            for (const QUrl& photo : m_photos)
                hits << SearchResult{photo, 0.5f, std::nullopt};
            return QtFuture::makeReadyFuture(hits);
        });
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The library's first folder becomes the selected one.
    m_manager->addLibraryFolder(QUrl::fromLocalFile(m_dir->filePath(QStringLiteral("library"))));
    QTRY_COMPARE(window->grid()->content(), SearchResultsView::Content::listingGrid);

    // Sends a context-menu event to the middle of the second cell's tile, reads the popup that
    // opened and closes it; an empty list means no menu opened.
    const auto rightClick = [](MediaGridView* grid) {
        const QRect cell = grid->visualRect(grid->model()->index(1, 0));
        const QPoint pos = grid->tileRect(cell).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, grid->viewport()->mapToGlobal(pos));
        QApplication::sendEvent(grid->viewport(), &event);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QStringList items = menu ? texts(menu) : QStringList{};
        if (menu)
            menu->close();
        return items;
    };
    const QStringList expected{
        "Open in Finder", "Open in Photoshop", "-", "Rotate", "-", "Export…", "-", "Delete"};
    const QSet<QUrl> selection = urls({"photo03.jpg"});
    window->state().setSelection(selection);
    // Waits for all five rows, so the second cell exists.
    QTRY_VERIFY(window->grid()->listingGrid()->model()->rowCount() == 5);
    QCOMPARE(rightClick(window->grid()->listingGrid()), expected);

    // Search text switches the view to the results grid.
    window->state().setSearchText(QStringLiteral("sky"));
    QTRY_COMPARE(window->grid()->content(), SearchResultsView::Content::resultsGrid);
    // The same selection is set again before the results grid is right-clicked.
    window->state().setSelection(selection);
    QCOMPARE(rightClick(window->grid()->resultsGrid()), expected);
    // Right-clicking a grid cell leaves the selection as it was.
    QCOMPARE(window->state().selection(), selection);
}

QTEST_MAIN(tst_GridContextMenu)
#include "tst_gridcontextmenu.moc"
