/*
 * Tests the sidebar's folder rows: the processing badge each row draws from the state recorded in
 * the pipeline, the favourite star, the context menu, and the rename field that replaces a row in
 * place. Every test starts from a fresh sandbox with two empty roots, Photos and Photos2, each
 * holding a trip subfolder, added to a bare manager whose sidebar is shown at 360 by 600 pixels.
 * init then waits until Photos2 reports completed, so a test never starts while the first scan is
 * still writing states. Rows are looked up by sandbox-relative path through row(), and record()
 * writes a state into the pipeline and processes events before a badge is read. File URLs the app
 * asks to open are caught by recordOpenedURL, so the menu's open action can be checked without
 * launching anything.
 */
#include "app/sidebar/ProcessingBadge.h"
#include "app/sidebar/ProgressRing.h"
#include "app/sidebar/SidebarStyle.h"
#include "common/LogCapture.h"
#include "common/SidebarFixtures.h"
#include "library/FolderLibrary.h"
#include "library/FolderPipeline.h"

#include <QDesktopServices>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

using State = FolderProcessingState;

class tst_FolderItem : public QObject {
    Q_OBJECT

public slots:
    // Registered in initTestCase as the handler for the file scheme, so any
    // QDesktopServices::openUrl of a file URL appends here instead of reaching the desktop.
    void recordOpenedURL(const QUrl& url) { m_opened << url; }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void percentText_data();
    void percentText();
    void badge_data();
    void badge();
    void completedSubfolderUnderItsRoot_data();
    void completedSubfolderUnderItsRoot();

    void favouriteStarOnBothRows();
    void menuActions();
    void renamePrefillsAndCommitsOnce();
    void renameSurvivesProgressUpdates();
    void refusedRenameLeavesTheFolder_data();
    void refusedRenameLeavesTheFolder();
    void eachRowHasItsOwnRename();
    void renameFieldStaysWithItsFolder_data();
    void renameFieldStaysWithItsFolder();

private:
    // Maps a sandbox-relative path to its model index: the string "favorite" searches the
    // favourites section, any other string the library tree. An invalid index means the sidebar
    // has no such row, which several tests assert after removals and renames.
    QModelIndex row(const QString& type, const QString& relative) const
    {
        const QString path = m_sandbox->path(relative);
        return type == QLatin1String("favorite") ? favoriteRow(*m_sidebar, path)
                                                 : libraryRow(*m_sidebar, path);
    }
    bool isRenaming(const QModelIndex& index) const { return m_sidebar->isRenaming(index); }
    // The folder's badge after the manager recorded the state, as the row shows it.
    void record(const QString& relative, State state, double progress, const QString& details)
    {
        m_manager->pipeline().setProcessing(m_sandbox->path(relative), state, progress, details);
        // Lets pending notifications reach the sidebar, so a badge read right after shows the
        // state just recorded rather than the one before it.
        QCoreApplication::processEvents();
    }

    // Destroyed in cleanup in the reverse of their creation order.
    std::unique_ptr<FolderSandbox> m_sandbox;
    std::unique_ptr<OrvManage> m_manager;
    std::unique_ptr<SidebarView> m_sidebar;
    // Cleared at the end of init, so each test sees only the URLs its own actions opened.
    QList<QUrl> m_opened;
};

void tst_FolderItem::initTestCase()
{
    ensurePrivateHome();
    // Runs before the first init as well as after every test, so no folder stored earlier adds
    // rows that the tests do not expect.
    clearStoredFolders();
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "recordOpenedURL");
}

void tst_FolderItem::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void tst_FolderItem::init()
{
    m_sandbox = std::make_unique<FolderSandbox>();
    QVERIFY(m_sandbox->isValid());
    // Empty folders: processing completes as soon as the scan finds nothing.
    m_sandbox->mkdir(QStringLiteral("Photos/trip"));
    m_sandbox->mkdir(QStringLiteral("Photos2/trip"));
    m_manager = bareManager();
    m_sidebar = std::make_unique<SidebarView>(m_manager.get());
    m_sidebar->resize(360, 600);
    m_sidebar->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_sidebar.get()));
    m_manager->addLibraryFolder(QUrl::fromLocalFile(m_sandbox->path(QStringLiteral("Photos"))));
    m_manager->addLibraryFolder(QUrl::fromLocalFile(m_sandbox->path(QStringLiteral("Photos2"))));
    // Only Photos2, added last, is waited for; until it completes, states from the first scan
    // could still overwrite what a test records.
    QTRY_COMPARE(m_manager->pipeline().processingState(m_sandbox->path(QStringLiteral("Photos2"))),
                 State::completed);
    m_opened.clear();
}

void tst_FolderItem::cleanup()
{
    // The sidebar goes first because it was built on the manager's pointer; the sandbox goes last,
    // once nothing refers to its folders on disk.
    m_sidebar.reset();
    m_manager.reset();
    m_sandbox.reset();
    // Forgets the roots this test added, so the next init starts from an empty list again.
    clearStoredFolders();
}

void tst_FolderItem::percentText_data()
{
    QTest::addColumn<double>("progress");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "0%";
    // Pins truncation: 0.999 reads 99%, not the 100% rounding would give, so 100% shows only at a
    // full 1.0.
    QTest::newRow("truncated, not rounded") << 0.999 << "99%";
    QTest::newRow("half") << 0.5 << "50%";
    QTest::newRow("done") << 1.0 << "100%";
}

void tst_FolderItem::percentText()
{
    QFETCH(double, progress);
    QFETCH(QString, text);
    QCOMPARE(ProcessingBadge::percentText(progress), text);
}

void tst_FolderItem::badge_data()
{
    QTest::addColumn<int>("state"); // -1 = nothing recorded
    QTest::addColumn<double>("progress");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("percent");
    QTest::addColumn<bool>("checkmark");
    QTest::addColumn<QColor>("color");
    QTest::addColumn<double>("arc");

    // An invalid colour; the rows that use it return before the colour is compared, so it only
    // fills the column.
    const QColor none;
    QTest::newRow("nothing recorded") << -1 << 0.0 << ""
                                      << "" << false << none << 0.0;
    QTest::newRow("idle") << int(State::idle) << 0.4 << ""
                          << "" << false << none << 0.0;
    // At progress 0 the ring still draws ProgressRing::minimumArc instead of nothing, while the
    // text reads 0%.
    QTest::newRow("thumbnails at 0 shows a sliver")
        << int(State::thumbnails) << 0.0 << "Preview"
        << "0%" << false << SidebarStyle::orange() << ProgressRing::minimumArc;
    QTest::newRow("thumbnails halfway") << int(State::thumbnails) << 0.5 << "Preview"
                                        << "50%" << false << SidebarStyle::orange() << 0.5;
    // vectors shows the label AI Analysis in blue where thumbnails shows Preview in orange; above
    // the minimum, the arc equals the progress unchanged.
    QTest::newRow("vectors nearly done") << int(State::vectors) << 0.999 << "AI Analysis"
                                         << "99%" << false << SidebarStyle::blue() << 0.999;
    // completed shows the checkmark alone, with neither label nor percentage.
    QTest::newRow("completed") << int(State::completed) << 1.0 << ""
                               << "" << true << none << 0.0;
}

void tst_FolderItem::badge()
{
    QFETCH(int, state);
    QFETCH(double, progress);
    QFETCH(QString, label);
    QFETCH(QString, percent);
    QFETCH(bool, checkmark);
    QFETCH(QColor, color);
    QFETCH(double, arc);

    // A folder of its own, so that nothing recorded really means nothing.
    m_sandbox->mkdir(QStringLiteral("Fresh"));
    QList<Folder> roots = m_manager->libraryFolders();
    // Fresh is appended after the two roots from init, which keep their places.
    roots.append(Folder{QUrl::fromLocalFile(m_sandbox->path(QStringLiteral("Fresh"))), {}});
    m_manager->folders().setLibraryFolders(roots);
    const QString details = QStringLiteral("12/34 files");
    // Rows with -1 record nothing, so Fresh has no entry in the pipeline at all.
    if (state >= 0)
        record(QStringLiteral("Fresh"), State(state), progress, details);

    const QModelIndex view = row(QStringLiteral("library"), QStringLiteral("Fresh"));
    QVERIFY(view.isValid());
    const SidebarDelegate::FolderLayout layout = m_sidebar->delegate()->folderLayout(view);
    const ProcessingBadge::Look& badge = layout.badge;
    // Shown exactly when the state's value is above idle's: -1 and idle hide the badge, while
    // thumbnails, vectors and completed show it.
    const bool shown = state > int(State::idle);
    QCOMPARE(badge.isShown(), shown);
    QCOMPARE(badge.toolTip, shown ? details : QString());
    // The detail text shows over the badge alone, not over the rest of the row.
    QCOMPARE(toolTipAt(*m_sidebar, layout.name.center()), QString());
    if (!shown)
        return;
    // Over the mark itself the tooltip is the recorded detail text, "12/34 files".
    QCOMPARE(toolTipAt(*m_sidebar, layout.badgeGeometry.mark.center()), details);
    QCOMPARE(badge.label, label);
    QCOMPARE(badge.percent, percent);
    // A shown badge carries exactly one of the two marks: the checkmark when the row expects one,
    // the ring otherwise.
    QCOMPARE(badge.mark == ProcessingBadge::Mark::checkmark, checkmark);
    QCOMPARE(badge.mark == ProcessingBadge::Mark::ring, !checkmark);
    if (checkmark)
        return;
    // The ring, the label and the percentage in the state's colour.
    QCOMPARE(badge.color, color);
    QCOMPARE(ProgressRing::arcFraction(badge.progress), arc);
    // The percentage gets at least 30 pixels, never overlaps the label, and the folder name ends
    // left of the whole badge.
    QVERIFY(layout.badgeGeometry.percent.width() >= 30);
    QVERIFY(!layout.badgeGeometry.label.intersects(layout.badgeGeometry.percent));
    QVERIFY(layout.name.right() < layout.badgeGeometry.bounds.left());
}

void tst_FolderItem::completedSubfolderUnderItsRoot_data()
{
    QTest::addColumn<QString>("subfolder");
    QTest::addColumn<int>("rootState");
    QTest::addColumn<bool>("checkmark");

    // A completed subfolder hides its badge under a completed root, and shows its checkmark while
    // its root is still working.
    QTest::newRow("inside a completed root") << "Photos/trip" << int(State::completed) << false;
    QTest::newRow("inside a root still working") << "Photos/trip" << int(State::vectors) << true;
    // "Photos2" only begins with the text of the completed root "Photos".
    QTest::newRow("beside a completed root with a longer name")
        << "Photos2/trip" << int(State::vectors) << true;
}

void tst_FolderItem::completedSubfolderUnderItsRoot()
{
    QFETCH(QString, subfolder);
    QFETCH(int, rootState);
    QFETCH(bool, checkmark);

    // Photos is marked completed in every row, so in the third row a completed root exists whose
    // path is a text prefix of the subfolder's real root.
    record(QStringLiteral("Photos"), State::completed, 1.0, QStringLiteral("done"));
    // The first path segment: "Photos/trip" gives "Photos", "Photos2/trip" gives "Photos2".
    const QString root = subfolder.section(QLatin1Char('/'), 0, 0);
    record(root, State(rootState), 0.5, QStringLiteral("working"));
    record(subfolder, State::completed, 1.0, QStringLiteral("done"));

    const QModelIndex view = row(QStringLiteral("library"), subfolder);
    QVERIFY(view.isValid());
    // A badge is shown here only when it is the checkmark, so both comparisons expect the same
    // value.
    QCOMPARE(badgeOf(*m_sidebar, view).isShown(), checkmark);
    QCOMPARE(badgeOf(*m_sidebar, view).mark == ProcessingBadge::Mark::checkmark, checkmark);

    // The same subfolder while it works shows its ring whatever its root does.
    record(subfolder, State::thumbnails, 0.25, QStringLiteral("working"));
    QVERIFY(badgeOf(*m_sidebar, view).isShown());
    // Progress 0.25 reads 25%, whatever the root's state.
    QCOMPARE(badgeOf(*m_sidebar, view).percent, QStringLiteral("25%"));
}

void tst_FolderItem::favouriteStarOnBothRows()
{
    // The first library root is Photos, the first folder init added.
    const Folder photos = m_manager->libraryFolders().at(0);
    const QModelIndex library = row(QStringLiteral("library"), QStringLiteral("Photos"));
    QVERIFY(!isStarShown(*m_sidebar, library));

    m_manager->folders().addToFavorites(photos);
    const QModelIndex favorite = row(QStringLiteral("favorite"), QStringLiteral("Photos"));
    QVERIFY(favorite.isValid());
    QVERIFY(isStarShown(*m_sidebar, favorite));
    // Once the folder is a favourite, the star shows on its library row too, not only on the
    // favourites row.
    QVERIFY(isStarShown(*m_sidebar, library));
    QCOMPARE(rowText(favorite), QStringLiteral("Photos"));

    m_manager->folders().removeFromFavorites(photos);
    QVERIFY(!isStarShown(*m_sidebar, library));
    // Removing the favourite removes its row from the favourites section and the star from the
    // library row.
    QVERIFY(!row(QStringLiteral("favorite"), QStringLiteral("Photos")).isValid());
}

void tst_FolderItem::menuActions()
{
    QMenu* menu =
        openContextMenu(*m_sidebar, row(QStringLiteral("library"), QStringLiteral("Photos2")));
    QCOMPARE(menuTexts(menu),
             (QStringList{"Add to Favorites", "|", "Rename", "Open in Finder", "|", "Delete"}));
    menuAction(menu, QStringLiteral("Add to Favorites"))->trigger();
    menu->close();
    // The action adds Photos2, so exactly one favourite exists.
    QCOMPARE(m_manager->favoriteFolders().size(), 1);

    menu = openContextMenu(*m_sidebar, row(QStringLiteral("favorite"), QStringLiteral("Photos2")));
    menuAction(menu, QStringLiteral("Open in Finder"))->trigger();
    menu->close();
    // The favourite row opens the folder's own path, once, through the file handler.
    QCOMPARE(m_opened,
             QList<QUrl>{QUrl::fromLocalFile(m_sandbox->path(QStringLiteral("Photos2")))});

    // Delete forgets the folder; the folder on disk stays.
    menu = openContextMenu(*m_sidebar, row(QStringLiteral("library"), QStringLiteral("Photos2")));
    menuAction(menu, QStringLiteral("Delete"))->trigger();
    menu->close();
    // Only Photos remains as a library root.
    QCOMPARE(m_manager->libraryFolders().size(), 1);
    QVERIFY(!row(QStringLiteral("library"), QStringLiteral("Photos2")).isValid());
    QVERIFY(QFileInfo(m_sandbox->path(QStringLiteral("Photos2/trip"))).isDir());

    // The favourite entry remains and offers only its removal.
    menu = openContextMenu(*m_sidebar, row(QStringLiteral("favorite"), QStringLiteral("Photos2")));
    menuAction(menu, QStringLiteral("Remove from Favorites"))->trigger();
    menu->close();
    // The favourite was the last one, so no favourites remain.
    QVERIFY(m_manager->favoriteFolders().isEmpty());
}

void tst_FolderItem::renamePrefillsAndCommitsOnce()
{
    // Photos is expanded so its trip row is shown and can be right-clicked.
    m_sidebar->list()->expand(row(QStringLiteral("library"), QStringLiteral("Photos")));
    const QModelIndex view = row(QStringLiteral("library"), QStringLiteral("Photos/trip"));
    QVERIFY(view.isValid());
    QMenu* menu = openContextMenu(*m_sidebar, view);
    menuAction(menu, QStringLiteral("Rename"))->trigger();
    menu->close();
    QVERIFY(isRenaming(view));
    QLineEdit* field = m_sidebar->renameField(view);
    QVERIFY(field);
    // The field starts with the folder's current name, with a placeholder for when it is emptied.
    QCOMPARE(field->text(), QStringLiteral("trip"));
    QCOMPARE(field->placeholderText(), QStringLiteral("New Name"));
    // While renaming, the row shows no star.
    QVERIFY(!isStarShown(*m_sidebar, view));
    // The field covers the row; the row being renamed has no menu of its own.
    QCOMPARE(field->geometry(), m_sidebar->list()->visualRect(view));
    QVERIFY(!m_sidebar->createContextMenu(view, m_sidebar.get()));

    // Leaving the field does not end rename mode.
    field->clearFocus();
    QVERIFY(isRenaming(view));
    // Moving the current index to another row does not end the rename either, and the same field
    // widget is kept.
    m_sidebar->list()->setCurrentIndex(row(QStringLiteral("library"), QStringLiteral("Photos2")));
    QVERIFY(isRenaming(view));
    QCOMPARE(m_sidebar->renameField(view), field);

    LogCapture log;
    // Counts tree updates, so the check below proves that the rename took effect once.
    QSignalSpy trees(m_manager.get(), &OrvManage::libraryFoldersChanged);
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("journey"));
    QTest::keyClick(field, Qt::Key_Return);
    // Return is pressed a second time; the single libraryFoldersChanged below shows it starts no
    // second rename.
    QTest::keyClick(field, Qt::Key_Return);

    // The folder moves off the GUI thread; the tree follows once it has.
    QTRY_COMPARE(trees.count(), 1);
    QVERIFY(QFileInfo(m_sandbox->path(QStringLiteral("Photos/journey"))).isDir());
    QVERIFY(!QFileInfo::exists(m_sandbox->path(QStringLiteral("Photos/trip"))));
    // The captured log is printed if an error line shows up.
    QVERIFY2(!log.containsPrefix(QStringLiteral("Error renaming folder: ")),
             qPrintable(log.lines().join('\n')));

    // The new folder has a row of its own, not renaming.
    const QModelIndex renamed = row(QStringLiteral("library"), QStringLiteral("Photos/journey"));
    QVERIFY(renamed.isValid());
    QVERIFY(!isRenaming(renamed));
    QVERIFY(!m_sidebar->renameField(renamed));
    QVERIFY(!row(QStringLiteral("library"), QStringLiteral("Photos/trip")).isValid());
}

void tst_FolderItem::renameSurvivesProgressUpdates()
{
    m_sidebar->list()->expand(row(QStringLiteral("library"), QStringLiteral("Photos")));
    // A persistent index follows the row through the model updates the progress loop causes;
    // comparing it with a fresh row() lookup later shows the row was not replaced.
    const QPersistentModelIndex view =
        row(QStringLiteral("library"), QStringLiteral("Photos/trip"));
    m_sidebar->beginFolderRename(view);
    QLineEdit* field = m_sidebar->renameField(view);
    QVERIFY(field);
    // End moves the cursor past the prefilled "trip", so the typed "s" makes "trips".
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClicks(field, QStringLiteral("s"));

    // 400 records, each followed by processing events, take both the subfolder and its root from
    // progress 0 to 199/200 = 0.995.
    for (int i = 0; i < 200; ++i) {
        record(QStringLiteral("Photos/trip"), State::vectors, i / 200.0, QStringLiteral("x"));
        record(QStringLiteral("Photos"), State::vectors, i / 200.0, QStringLiteral("x"));
    }
    QCOMPARE(row(QStringLiteral("library"), QStringLiteral("Photos/trip")), QModelIndex(view));
    QVERIFY(isRenaming(view));
    QCOMPARE(m_sidebar->renameField(view), field);
    QCOMPARE(field->text(), QStringLiteral("trips"));
    // Focus stays in the field, so typing would still go into it.
    QVERIFY(field->hasFocus());

    QTest::keyClick(field, Qt::Key_Return);
    QTRY_VERIFY(QFileInfo(m_sandbox->path(QStringLiteral("Photos/trips"))).isDir());
}

void tst_FolderItem::refusedRenameLeavesTheFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << "";
    QTest::newRow("parent") << "..";
    // Points outside the folder's parent; after the refusal, nothing named escaped may exist in
    // the sandbox root.
    QTest::newRow("path") << "../escaped";
    // A sibling root's name, which is already taken on disk.
    QTest::newRow("existing sibling") << "Photos2";
    // Return without a change still asks the manager, which has nothing to move.
    QTest::newRow("unchanged") << "Photos";
}

void tst_FolderItem::refusedRenameLeavesTheFolder()
{
    QFETCH(QString, name);
    const QModelIndex view = row(QStringLiteral("library"), QStringLiteral("Photos"));
    m_sidebar->beginFolderRename(view);
    QLineEdit* field = m_sidebar->renameField(view);
    QVERIFY(field);
    field->setText(name);
    LogCapture log;
    QTest::keyClick(field, Qt::Key_Return);

    // Polled, because the rename is handled off the GUI thread and its refusal is logged later.
    QTRY_VERIFY(log.containsPrefix(QStringLiteral("Error renaming folder: ")));
    // A refused rename still ends rename mode and removes the field.
    QVERIFY(!isRenaming(view));
    QVERIFY(!m_sidebar->renameField(view));
    // The root keeps its path and its content, and its row keeps the old name.
    QCOMPARE(m_manager->libraryFolders().at(0).path(), m_sandbox->path(QStringLiteral("Photos")));
    QVERIFY(QFileInfo(m_sandbox->path(QStringLiteral("Photos/trip"))).isDir());
    QVERIFY(!QFileInfo::exists(m_sandbox->root() + QStringLiteral("/escaped")));
    QCOMPARE(rowText(row(QStringLiteral("library"), QStringLiteral("Photos"))),
             QStringLiteral("Photos"));
}

void tst_FolderItem::eachRowHasItsOwnRename()
{
    m_sidebar->list()->expand(row(QStringLiteral("library"), QStringLiteral("Photos")));
    const QPersistentModelIndex trip =
        row(QStringLiteral("library"), QStringLiteral("Photos/trip"));
    const QPersistentModelIndex second = row(QStringLiteral("library"), QStringLiteral("Photos2"));
    // Rename is started from each row's menu in turn.
    for (const QPersistentModelIndex& index : {trip, second}) {
        QMenu* menu = openContextMenu(*m_sidebar, index);
        menuAction(menu, QStringLiteral("Rename"))->trigger();
        menu->close();
    }
    // Starting the second rename ended none: both rows are name fields, each with its own
    // folder's name and its own text.
    QVERIFY(isRenaming(trip));
    QVERIFY(isRenaming(second));
    QLineEdit* tripField = m_sidebar->renameField(trip);
    QLineEdit* secondField = m_sidebar->renameField(second);
    QVERIFY(tripField && secondField && tripField != secondField);
    QCOMPARE(tripField->text(), QStringLiteral("trip"));
    QCOMPARE(secondField->text(), QStringLiteral("Photos2"));
    tripField->setFocus();
    tripField->selectAll();
    // The text is typed but not committed; it must still be there after the other rename finishes.
    QTest::keyClicks(tripField, QStringLiteral("journey"));

    // Return in one field renames its folder and ends its rename mode alone.
    secondField->setFocus();
    secondField->selectAll();
    QTest::keyClicks(secondField, QStringLiteral("Albums"));
    QTest::keyClick(secondField, Qt::Key_Return);
    // Photos2 is a root, so it is renamed to Albums directly in the sandbox root.
    QTRY_VERIFY(QFileInfo(m_sandbox->path(QStringLiteral("Albums"))).isDir());
    QTRY_VERIFY(row(QStringLiteral("library"), QStringLiteral("Albums")).isValid());
    // trip's persistent index stays valid though the model changed for the sibling root's rename,
    // and its field keeps the uncommitted text.
    QVERIFY(trip.isValid());
    QVERIFY(isRenaming(trip));
    QCOMPARE(m_sidebar->renameField(trip), tripField);
    QCOMPARE(tripField->text(), QStringLiteral("journey"));

    QTest::keyClick(tripField, Qt::Key_Return);
    // The field kept from before still commits its own rename.
    QTRY_VERIFY(QFileInfo(m_sandbox->path(QStringLiteral("Photos/journey"))).isDir());
}

void tst_FolderItem::renameFieldStaysWithItsFolder_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("stillRenaming");
    QTest::newRow("root above removed") << "removeAbove" << true;
    QTest::newRow("roots put in another order") << "reorder" << true;
    // A folder removed and added again gets a new row, without rename mode, showing its name
    // Photos2.
    QTest::newRow("folder removed and added again") << "removeItself" << false;
}

void tst_FolderItem::renameFieldStaysWithItsFolder()
{
    QFETCH(QString, change);
    QFETCH(bool, stillRenaming);
    const QString second = m_sandbox->path(QStringLiteral("Photos2"));
    m_sidebar->beginFolderRename(libraryRow(*m_sidebar, second));
    QLineEdit* field = m_sidebar->renameField(libraryRow(*m_sidebar, second));
    QVERIFY(field);
    // The field must then read "Albums", not "Photos2Albums", so the prefilled name starts out
    // selected.
    QTest::keyClicks(field, QStringLiteral("Albums"));

    QList<Folder> roots = m_manager->libraryFolders();
    if (change == "removeAbove") {
        // Removes Photos, the root above Photos2, so Photos2 moves up a row.
        m_manager->removeLibraryFolder(roots.at(0));
    } else if (change == "reorder") {
        // Reversed, Photos2 comes first.
        std::reverse(roots.begin(), roots.end());
        m_manager->folders().setLibraryFolders(roots);
    } else {
        m_manager->removeLibraryFolder(roots.at(1));
        QVERIFY(!libraryRow(*m_sidebar, second).isValid());
        m_manager->addLibraryFolder(QUrl::fromLocalFile(second));
    }
    // Looked up again, since the row may have moved or been rebuilt.
    const QModelIndex moved = libraryRow(*m_sidebar, second);
    QVERIFY(moved.isValid());
    QCOMPARE(isRenaming(moved), stillRenaming);
    field = m_sidebar->renameField(moved);
    if (!stillRenaming) {
        // The new row has no field, and its text is the folder's name, not the typed "Albums".
        QVERIFY(!field);
        QCOMPARE(rowText(moved), QStringLiteral("Photos2"));
        return;
    }
    // The field and the text typed so far stay with the folder, wherever its row is.
    QVERIFY(field);
    QCOMPARE(field->text(), QStringLiteral("Albums"));
    // Polled, because the field may be moved only after the list lays out the changed rows.
    QTRY_COMPARE(field->geometry(), m_sidebar->list()->visualRect(moved));

    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    QTRY_VERIFY(QFileInfo(m_sandbox->path(QStringLiteral("Albums"))).isDir());
    QTRY_VERIFY(row(QStringLiteral("library"), QStringLiteral("Albums")).isValid());
    // Committing from the moved row ends rename mode for the renamed folder.
    QVERIFY(!isRenaming(row(QStringLiteral("library"), QStringLiteral("Albums"))));
}

QTEST_MAIN(tst_FolderItem)
#include "tst_folderitem.moc"
