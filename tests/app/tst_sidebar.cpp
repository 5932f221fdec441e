/*
 * Tests the library sidebar against a real embedding store, a bare manager and folders made in a
 * sandbox. init gives each test its own sandbox, store, manager and shown SidebarView, and waits
 * for the first counts. cleanup destroys them in reverse order, sidebar first. Tests change the
 * selection in three ways: by clicking or keying rows, by calling setSelection, or by setting a
 * filter on the manager's listing. They then check that the sidebar's selection and the manager's
 * selected tag, rating and folder mirror each other. FilterLog records the order of the manager's
 * filter log lines and the listing's reloads, which shows that one choice reloads once and that
 * the mirrors add no loop.
 */
#include "app/FocusState.h"
#include "app/sidebar/ProcessingBadge.h"
#include "common/FolderFixtures.h"
#include "common/LogCapture.h"
#include "common/SidebarFixtures.h"
#include "library/FolderLibrary.h"
#include "library/FolderPipeline.h"
#include "library/LibraryPaths.h"
#include "library/MediaListing.h"
#include "platform/Console.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMutex>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

namespace {

// Stands for an absent value, so optional values can be compared as strings in QCOMPARE and named
// in data rows.
const QString kNone = QStringLiteral("<none>");

QString text(const std::optional<QString>& value)
{
    return value ? *value : kNone;
}

QString folderPath(const std::optional<Folder>& folder)
{
    return folder ? folder->path() : kNone;
}

QString entryKey(const std::optional<SidebarEntry>& entry)
{
    return entry ? entry->key() : kNone;
}

using FolderType = SidebarEntry::FolderType;

// Records in order the filter lines the manager logs ("tag", "rating") and each reload of
// its listing ("reload").
class FilterLog {
public:
    // Hooks the test log sink and the listing's reloadStarted signal. Both append to one list
    // under the mutex, and joined takes the same lock, so the list is never read while a line is
    // being added. Log lines that match neither prefix are ignored.
    explicit FilterLog(OrvManage& manager)
    {
        orv::setLogSinkForTesting([this](const QString& line) {
            QMutexLocker lock(&m_mutex);
            if (line.startsWith(QStringLiteral("🏷️ selectedTag changed from ")))
                m_entries << QStringLiteral("tag");
            else if (line.startsWith(QStringLiteral("⭐️ selectedRating changed from ")))
                m_entries << QStringLiteral("rating");
        });
        m_connection = QObject::connect(&manager.listing(), &MediaListing::reloadStarted, [this] {
            QMutexLocker lock(&m_mutex);
            m_entries << QStringLiteral("reload");
        });
    }
    ~FilterLog()
    {
        // Disconnects and empties the sink, so later lines and reloads never reach a destroyed
        // log.
        QObject::disconnect(m_connection);
        orv::setLogSinkForTesting({});
    }
    // Gives the entries in arrival order, comma-joined, such as "tag,rating,reload".
    QString joined() const
    {
        QMutexLocker lock(&m_mutex);
        return m_entries.join(QLatin1Char(','));
    }

private:
    QMetaObject::Connection m_connection;
    mutable QMutex m_mutex;
    QStringList m_entries;
};

} // namespace

// Lists a folder's entries in reverse code-point order, as a disk may list them.
class ScrambledReader : public DirectoryReader {
public:
    // Lists through the base reader, then sorts the names in descending code-point order. For the
    // photos folder below that gives "img2", "img10", "alpha", "Trips", "Screens", "Family", so a
    // sidebar that kept the reader's order would fail the name-order check.
    bool list(const QString& dirPath, QList<Entry>& entries, QString& error) const override
    {
        if (!DirectoryReader::list(dirPath, entries, error))
            return false;
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.name > b.name; });
        return true;
    }
};

class tst_Sidebar : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void applySidebarSelection_data();
    void applySidebarSelection();

    void sectionsAndEmptyStates();
    void ratingAndTagCounts();
    void countsAreTheStoresCounts();
    void countsOfAFailingStoreAreZero();
    void tagTextsArePlain();
    void longTagKeepsItsCount();
    void clickingRowsSetsFilters();
    void onlyEntriesTakeTheSelection();

    void firstFolderAddedBecomesTheSelection();
    void folderSetElsewhereBecomesTheSelection();
    void tagClearedByTheManagerClearsEverything();
    void tagNamedLikeARatingSurvivesTheRatingMirror();
    void ratingMirrorClearsARatingSelection();
    void oneClickReloadsOnce();
    void renameLeavesTheSelection_data();
    void renameLeavesTheSelection();
    void removalClearsOnlyTheSameFolder_data();
    void removalClearsOnlyTheSameFolder();
    void countsFollowTheRemovalOfAFolder_data();
    void countsFollowTheRemovalOfAFolder();

    void tagDeleteFromItsMenu();
    void contextMenusPerRowType();
    void shiftF10OpensTheCurrentRowsMenu();
    void rightClickLeavesTheSelection_data();
    void rightClickLeavesTheSelection();

    void severalFoldersFromThePicker();
    void cancelledPickerAddsNothing();
    void folderPanelChoosesSeveralFolders();
    void folderPanelStartsInAUsefulFolder();

    void treesKeepTheirExpansionDuringProgress();
    void subfoldersAreListedByName();
    void folderWithoutVectorsIsNotShownDone();
    void focusFollowsTheWindowState();

private:
    // The manager's root at that index, in the order the roots were added or set.
    Folder root(int index) const { return m_manager->libraryFolders().at(index); }
    void addRoot(const QString& path);

    void seed(const QString& path, const QStringList& tags, std::optional<int> rating);
    // Makes the manager list exactly `tags` and waits until the sidebar shows them, with the
    // counts read along with them.
    void listTags(const QStringList& tags);

    // Declared in the order init builds them. cleanup resets them explicitly from the sidebar
    // down, because the sidebar holds the manager and the manager holds the store.
    std::unique_ptr<FolderSandbox> m_sandbox;
    std::unique_ptr<QTemporaryDir> m_storeFolder;
    std::unique_ptr<EmbeddingStore> m_store;
    std::unique_ptr<OrvManage> m_manager;
    std::unique_ptr<SidebarView> m_sidebar;
};

void tst_Sidebar::initTestCase()
{
    // Runs once before all tests. The stored folder list is cleared again after each test in
    // cleanup.
    ensurePrivateHome();
    clearStoredFolders();
}

void tst_Sidebar::init()
{
    m_sandbox = std::make_unique<FolderSandbox>();
    QVERIFY(m_sandbox->isValid());
    // A store of its own per test, so that counts start at zero.
    m_storeFolder = std::make_unique<QTemporaryDir>();
    // Each test gets a new temporary store, so all tag and rating counts start at zero. The start
    // check is awaited before the manager uses the store.
    m_store = std::make_unique<EmbeddingStore>(m_storeFolder->path());
    m_store->waitForStartCheckForTesting();
    m_manager = bareManager(m_store.get());
    m_sidebar = std::make_unique<SidebarView>(m_manager.get());
    // A fixed size gives the rows a known width, which the eliding test measures against.
    m_sidebar->resize(320, 700);
    m_sidebar->show();
    // Waiting for exposure lets clicks, visualRect and key events reach laid-out rows.
    QVERIFY(QTest::qWaitForWindowExposed(m_sidebar.get()));
    // The first counts read: the empty store has no tags.
    QTRY_VERIFY(noTagsRow(*m_sidebar).isValid());
}

void tst_Sidebar::cleanup()
{
    // Reverse order of construction: the sidebar goes before the manager it watches, and the
    // manager goes before the store it reads.
    m_sidebar.reset();
    m_manager.reset();
    m_store.reset();
    m_storeFolder.reset();
    m_sandbox.reset();
    clearStoredFolders();
}

void tst_Sidebar::addRoot(const QString& path)
{
    m_manager->addLibraryFolder(QUrl::fromLocalFile(path));
}

// Writes straight into the store and not through the manager, so the sidebar shows the new values
// only after listTags or another refresh. The rating is set only when one is given.
void tst_Sidebar::seed(const QString& path, const QStringList& tags, std::optional<int> rating)
{
    for (const QString& tag : tags)
        m_store->addTag(path, tag);
    if (rating)
        m_store->setRating(path, rating);
}

void tst_Sidebar::listTags(const QStringList& tags)
{
    // After the refresh, the check polls until every tag has a row and the section holds exactly
    // tags.size() rows. That rules out stale extra rows. An empty list waits for the "No tags"
    // note instead.
    storeTagsAndRefresh(*m_manager, tags);
    const QModelIndex section = m_sidebar->sectionIndex(SidebarView::Section::tags);
    const auto listed = [&] {
        if (tags.isEmpty())
            return noTagsRow(*m_sidebar).isValid();
        return std::all_of(tags.cbegin(), tags.cend(),
                           [&](const QString& tag) { return tagRow(*m_sidebar, tag).isValid(); }) &&
               m_sidebar->model()->rowCount(section) == tags.size();
    };
    QTRY_VERIFY(listed());
}

// ---- Selection ----------------------------------------------------------------------------

void tst_Sidebar::applySidebarSelection_data()
{
    // Each row gives the entry to apply, then the tag, rating and folder the manager must end
    // with, whether that folder carries its subfolders, and the logged order of lines.
    QTest::addColumn<QString>("kind");  // "tag", "rating", "library", "favorite" or "<none>"
    QTest::addColumn<QString>("value"); // tag, rating, or folder relative to the sandbox
    QTest::addColumn<QString>("tag");
    QTest::addColumn<int>("rating");     // 0 = none
    QTest::addColumn<QString>("folder"); // relative to the sandbox, "<none>" = none
    QTest::addColumn<bool>("folderHasChildren");
    QTest::addColumn<QString>("order");

    // Before each row the selection is rating 2. Both filter lines are logged in this order
    // and the listing reloads once; a mirror that answered would add more.
    const QString photos = QStringLiteral("my-photos");
    QTest::newRow("tag") << "tag"
                         << "sunset"
                         << "sunset" << 0 << kNone << false << "tag,rating,reload";
    QTest::newRow("tag named like a rating")
        << "tag"
        << "rating-4"
        << "rating-4" << 0 << kNone << false << "tag,rating,reload";
    // The tag "gone" is not listed, so the manager ends with no tag, yet both filter lines and one
    // reload are still logged.
    QTest::newRow("tag no longer listed")
        << "tag"
        << "gone" << kNone << 0 << kNone << false << "tag,rating,reload";
    // Choosing a rating logs the rating line before the tag line; every other choice logs the tag
    // line first.
    QTest::newRow("rating 3") << "rating"
                              << "3" << kNone << 3 << kNone << false << "rating,tag,reload";
    QTest::newRow("root with dashes")
        << "library" << photos << kNone << 0 << photos << true << "tag,rating,reload";
    QTest::newRow("subfolder with dashes")
        << "library"
        << "my-photos/2024-01" << kNone << 0 << "my-photos/2024-01" << true << "tag,rating,reload";
    // The favourite is stored without subfolders, but the manager selects the library's node for
    // the same path, which has them.
    QTest::newRow("favourite inside the library resolves to the library node")
        << "favorite"
        << "my-photos/2024-01" << kNone << 0 << "my-photos/2024-01" << true << "tag,rating,reload";
    // Outside the library the favourite is selected as stored, without subfolders.
    QTest::newRow("favourite outside the library")
        << "favorite"
        << "elsewhere" << kNone << 0 << "elsewhere" << false << "tag,rating,reload";
    // A path that is not a known folder leaves the manager with no folder.
    QTest::newRow("unknown folder")
        << "library"
        << "no/such/folder" << kNone << 0 << kNone << false << "tag,rating,reload";
    QTest::newRow("none") << kNone << kNone << kNone << 0 << kNone << false << "tag,rating,reload";
}

void tst_Sidebar::applySidebarSelection()
{
    QFETCH(QString, kind);
    QFETCH(QString, value);
    QFETCH(QString, tag);
    QFETCH(int, rating);
    QFETCH(QString, folder);
    QFETCH(bool, folderHasChildren);
    QFETCH(QString, order);

    // day-1 gives 2024-01 a subfolder, so the library node of 2024-01 has children and the stored
    // favourite value does not.
    m_sandbox->mkdir(QStringLiteral("my-photos/2024-01/day-1"));
    m_sandbox->mkdir(QStringLiteral("elsewhere"));
    addRoot(m_sandbox->path(QStringLiteral("my-photos")));
    // Favourites as stored values without their subfolders, so the library node differs.
    m_manager->folders().addToFavorites(
        Folder{QUrl::fromLocalFile(m_sandbox->path(QStringLiteral("my-photos/2024-01"))), {}});
    m_manager->folders().addToFavorites(
        Folder{QUrl::fromLocalFile(m_sandbox->path(QStringLiteral("elsewhere"))), {}});
    listTags({QStringLiteral("rating-4"), QStringLiteral("sunset")});
    // Each row starts from rating 2, so every choice moves away from a set rating, and the rating
    // line is always logged.
    m_sidebar->setSelection(SidebarEntry::forRating(2));
    QCOMPARE(m_manager->selectedRating().value_or(0), 2);
    QVERIFY(!m_manager->selectedFolder());

    std::optional<SidebarEntry> entry;
    if (kind == QLatin1String("tag"))
        entry = SidebarEntry::forTag(value);
    else if (kind == QLatin1String("rating"))
        entry = SidebarEntry::forRating(value.toInt());
    else if (kind != kNone)
        entry = folderEntry(kind == QLatin1String("favorite") ? FolderType::favorite
                                                              : FolderType::library,
                            m_sandbox->path(value));

    // Created after the setup, so it records only the lines and reloads of the choice under test.
    FilterLog log(*m_manager);
    m_sidebar->setSelection(entry);

    QCOMPARE(text(m_manager->selectedTag()), tag);
    QCOMPARE(m_manager->selectedRating().value_or(0), rating);
    const QString expectedFolder = folder == kNone ? kNone : m_sandbox->path(folder);
    QCOMPARE(folderPath(m_manager->selectedFolder()), expectedFolder);
    // Children are checked only when the manager selected a folder at all.
    if (m_manager->selectedFolder())
        QCOMPARE(m_manager->selectedFolder()->children.has_value(), folderHasChildren);
    // One choice: both lines, one reload; the mirrors add nothing.
    QCOMPARE(log.joined(), order);
    // The sidebar keeps the entry it was given, even when the manager resolved it to nothing, as
    // for the missing tag or the unknown folder. With no entry, both sides give kNone.
    QCOMPARE(entryKey(m_sidebar->selection()), entryKey(entry));
}

// ---- Rows -----------------------------------------------------------------------------------

void tst_Sidebar::sectionsAndEmptyStates()
{
    // The four sections in this order; only the library's title is localised.
    QCOMPARE(childNames(*m_sidebar, {}), (QStringList{"Favorites", "照片库", "Ratings", "Tags"}));

    SidebarModel* model = m_sidebar->model();
    QCOMPARE(model->rowCount(m_sidebar->sectionIndex(SidebarView::Section::favorites)), 0);
    QCOMPARE(model->rowCount(m_sidebar->sectionIndex(SidebarView::Section::library)), 0);
    const QModelIndex ratings = m_sidebar->sectionIndex(SidebarView::Section::ratings);
    QCOMPARE(model->rowCount(ratings), 5);
    // Rating rows n = 1 to 5 have the keys "rating-1" to "rating-5", show n U+2605 stars and count
    // 0 on the empty store.
    for (int n = 1; n <= 5; ++n) {
        const QModelIndex row = model->index(n - 1, 0, ratings);
        QCOMPARE(entryKey(model->entry(row)), QStringLiteral("rating-%1").arg(n));
        QCOMPARE(rowText(row), QString(n, QChar(0x2605)));
        QCOMPARE(countText(row), QStringLiteral("0"));
    }

    // "No tags" is a note, not an entry: clicking it selects nothing.
    QModelIndex noTags = noTagsRow(*m_sidebar);
    QVERIFY(noTags.isValid());
    QCOMPARE(rowText(noTags), QStringLiteral("No tags"));
    QVERIFY(!noTags.flags().testFlag(Qt::ItemIsSelectable));
    clickRow(*m_sidebar, noTags);
    QVERIFY(!m_sidebar->selection());

    // The note goes once a tag is listed, and comes back when the list is empty again.
    listTags({QStringLiteral("cat")});
    QVERIFY(!noTagsRow(*m_sidebar).isValid());
    QVERIFY(tagRow(*m_sidebar, QStringLiteral("cat")).isValid());
    listTags(QStringList{});
    QVERIFY(noTagsRow(*m_sidebar).isValid());
}

void tst_Sidebar::ratingAndTagCounts()
{
    const QString a = m_sandbox->touch(QStringLiteral("a.jpg"));
    const QString b = m_sandbox->touch(QStringLiteral("b.jpg"));
    // a has cat and dog, b has cat, and both have rating 3. So the rows must read "cat(2)" and
    // "dog(1)", and rating 3 must count 2: tag rows show the count in parentheses, rating rows in
    // a separate count.
    seed(a, {QStringLiteral("cat"), QStringLiteral("dog")}, 3);
    seed(b, {QStringLiteral("cat")}, 3);
    listTags((*m_store).listAllTags());

    QCOMPARE(rowText(tagRow(*m_sidebar, QStringLiteral("cat"))), QStringLiteral("cat(2)"));
    QCOMPARE(rowText(tagRow(*m_sidebar, QStringLiteral("dog"))), QStringLiteral("dog(1)"));
    QCOMPARE(countText(ratingRow(*m_sidebar, 3)), QStringLiteral("2"));
    QCOMPARE(countText(ratingRow(*m_sidebar, 1)), QStringLiteral("0"));

    // A rating changed through the manager shows without any tag change.
    m_manager->setRating(5, QUrl::fromLocalFile(b));
    QTRY_COMPARE(countText(ratingRow(*m_sidebar, 5)), QStringLiteral("1"));
    QCOMPARE(countText(ratingRow(*m_sidebar, 3)), QStringLiteral("1"));

    // Adding dog to b through the manager updates the tag row to "dog(2)".
    m_manager->addTag(QStringLiteral("dog"), QUrl::fromLocalFile(b));
    QTRY_COMPARE(rowText(tagRow(*m_sidebar, QStringLiteral("dog"))), QStringLiteral("dog(2)"));
}

void tst_Sidebar::countsAreTheStoresCounts()
{
    // A file on a drive that is not mounted now: its rows stay in the store, and the counts
    // are the store's, as its tag and rating were given.
    const QString here = m_sandbox->touch(QStringLiteral("here.jpg"));
    // The path is never created on disk, yet its store rows count like those of the present file:
    // cat 2, dog 1, rating 3 twice.
    const QString away = m_sandbox->path(QStringLiteral("drive/away.jpg"));
    seed(here, {QStringLiteral("cat")}, 3);
    seed(away, {QStringLiteral("cat"), QStringLiteral("dog")}, 3);
    LogCapture log;
    listTags((*m_store).listAllTags());
    QTRY_COMPARE(rowText(tagRow(*m_sidebar, QStringLiteral("cat"))), QStringLiteral("cat(2)"));
    QCOMPARE(rowText(tagRow(*m_sidebar, QStringLiteral("dog"))), QStringLiteral("dog(1)"));
    QCOMPARE(countText(ratingRow(*m_sidebar, 3)), QStringLiteral("2"));
    QCOMPARE(m_store->getTags(away), (QStringList{QStringLiteral("cat"), QStringLiteral("dog")}));
    QCOMPARE(m_store->getRating(away), std::optional<int>(3));
    // Reading counts for a file that is not on disk logs no error line.
    QVERIFY(!log.containsPrefix(QStringLiteral("❌")));
}

void tst_Sidebar::countsOfAFailingStoreAreZero()
{
    // The store cannot be opened: each count is 0, and the store says why on the console.
    m_sidebar.reset();
    m_manager.reset();
    LogCapture log;
    // An empty path makes the store fail to open, which is logged as the getRatingCount prepare
    // error.
    m_store = std::make_unique<EmbeddingStore>(QString());
    m_store->waitForStartCheckForTesting();
    m_manager = bareManager(m_store.get());
    m_sidebar = std::make_unique<SidebarView>(m_manager.get());
    m_sidebar->show();
    QTRY_VERIFY(log.containsPrefix(QStringLiteral("❌ getRatingCount prepare error: ")));
    // Polls once until a count is drawn, then checks all five rows directly.
    QTRY_COMPARE(countText(ratingRow(*m_sidebar, 5)), QStringLiteral("0"));
    for (int n = 1; n <= 5; ++n)
        QCOMPARE(countText(ratingRow(*m_sidebar, n)), QStringLiteral("0"));
    // With no tags to read, the tags section shows its note.
    QVERIFY(noTagsRow(*m_sidebar).isValid());
}

void tst_Sidebar::tagTextsArePlain()
{
    const QString markup = QStringLiteral("<b>bold</b>");
    const QString percent = QStringLiteral("50%2 off");
    const QString file = m_sandbox->touch(QStringLiteral("a.jpg"));
    seed(file, {markup, percent}, std::nullopt);
    // The tags hold markup and a "%2", so any row text built from them as rich text or through arg
    // would change them.
    listTags({markup, percent});

    // The rows draw their texts as plain text.
    const QModelIndex row = tagRow(*m_sidebar, markup);
    QVERIFY(row.isValid());
    QCOMPARE(rowText(row), markup + QStringLiteral("(1)"));
    // The tag's own "%2" is not taken for the count.
    QCOMPARE(rowText(tagRow(*m_sidebar, percent)), percent + QStringLiteral("(1)"));

    // A folder whose name looks like markup and an entity is shown literally.
    const QString odd = m_sandbox->mkdir(QStringLiteral("<b>odd&amp;"));
    addRoot(odd);
    const QModelIndex folderRow = libraryRow(*m_sidebar, odd);
    QVERIFY(folderRow.isValid());
    QCOMPARE(rowText(folderRow), QStringLiteral("<b>odd&amp;"));
}

void tst_Sidebar::longTagKeepsItsCount()
{
    // Longer than the row: the tag is cut with "…", its count stays whole after it.
    const QString tag = QStringLiteral("holidays at the seaside with the whole family, summer of "
                                       "the year the old car finally gave up");
    seed(m_sandbox->touch(QStringLiteral("a.jpg")), {tag}, std::nullopt);
    listTags({tag});
    const QModelIndex row = tagRow(*m_sidebar, tag);
    QVERIFY(row.isValid());
    // The delegate's drawn text must end with "…(1)". chopped(4) drops those four characters, and
    // what is left must be the start of the tag. The whole text must fit inside the row's width.
    const QString shown = m_sidebar->delegate()->tagText(row);
    QVERIFY2(shown.endsWith(QStringLiteral("…(1)")), qPrintable(shown));
    QVERIFY(tag.startsWith(shown.chopped(4)));
    const int room = m_sidebar->list()->visualRect(row).width();
    QVERIFY2(m_sidebar->list()->fontMetrics().horizontalAdvance(shown) < room, qPrintable(shown));
}

void tst_Sidebar::clickingRowsSetsFilters()
{
    const QString photos = m_sandbox->mkdir(QStringLiteral("photos"));
    addRoot(photos);
    listTags({QStringLiteral("cat")});
    // Starts with no selection, so the first click is the only change.
    m_sidebar->setSelection(std::nullopt);

    clickRow(*m_sidebar, ratingRow(*m_sidebar, 4));
    QCOMPARE(entryKey(m_sidebar->selection()), QStringLiteral("rating-4"));
    QCOMPARE(m_manager->selectedRating().value_or(0), 4);
    QVERIFY(isRowSelected(*m_sidebar, ratingRow(*m_sidebar, 4)));

    // Choosing a tag clears the rating and the rating row's highlight.
    clickRow(*m_sidebar, tagRow(*m_sidebar, QStringLiteral("cat")));
    QCOMPARE(text(m_manager->selectedTag()), QStringLiteral("cat"));
    QVERIFY(!m_manager->selectedRating());
    QVERIFY(!isRowSelected(*m_sidebar, ratingRow(*m_sidebar, 4)));

    // Choosing a folder clears the tag.
    clickRow(*m_sidebar, libraryRow(*m_sidebar, photos));
    QCOMPARE(folderPath(m_manager->selectedFolder()), photos);
    QVERIFY(!m_manager->selectedTag());
    QVERIFY(isRowSelected(*m_sidebar, libraryRow(*m_sidebar, photos)));
}

void tst_Sidebar::onlyEntriesTakeTheSelection()
{
    QTreeView* list = m_sidebar->list();
    clickRow(*m_sidebar, ratingRow(*m_sidebar, 1));
    QCOMPARE(m_manager->selectedRating().value_or(0), 1);

    // Up onto the section title, a click on it, a Ctrl-click on the row and a click
    // below the last row all keep the rating.
    list->setFocus();
    // Up from rating 1 makes the section title current without changing the filter.
    QTest::keyClick(list, Qt::Key_Up);
    QCOMPARE(list->currentIndex(), m_sidebar->sectionIndex(SidebarView::Section::ratings));
    clickRow(*m_sidebar, m_sidebar->sectionIndex(SidebarView::Section::ratings));
    const QModelIndex row = ratingRow(*m_sidebar, 1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list->visualRect(row).center());
    // A click 5 pixels above the viewport's bottom edge falls below the last row.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      QPoint(10, list->viewport()->height() - 5));
    QCOMPARE(entryKey(m_sidebar->selection()), QStringLiteral("rating-1"));
    QCOMPARE(m_manager->selectedRating().value_or(0), 1);
    QVERIFY(isRowSelected(*m_sidebar, row));

    // Down from the row moves on to the next entry.
    list->setCurrentIndex(row);
    // Down from an entry moves onto the next entry and selects it, so the rating becomes 2.
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(m_manager->selectedRating().value_or(0), 2);
}

// ---- Mirrors ------------------------------------------------------------------------------

void tst_Sidebar::firstFolderAddedBecomesTheSelection()
{
    const QString photos = m_sandbox->mkdir(QStringLiteral("photos"));
    // Created before the first root, so it also records the manager's own choice of that root.
    FilterLog log(*m_manager);
    addRoot(photos);

    const SidebarEntry entry = folderEntry(FolderType::library, photos);
    QCOMPARE(entryKey(m_sidebar->selection()), entry.key());
    QCOMPARE(folderPath(m_manager->selectedFolder()), photos);
    QVERIFY(isRowSelected(*m_sidebar, m_sidebar->indexForEntry(entry)));
    // The sidebar hears the manager's own choice first and applies it once (both lines and a
    // reload), then the manager's reload follows: no loop.
    QCOMPARE(log.joined(), QStringLiteral("tag,rating,reload,reload"));

    // A second folder leaves the selection alone.
    addRoot(m_sandbox->mkdir(QStringLiteral("more")));
    QCOMPARE(entryKey(m_sidebar->selection()), entry.key());
}

void tst_Sidebar::folderSetElsewhereBecomesTheSelection()
{
    const QString photos = m_sandbox->mkdir(QStringLiteral("photos"));
    const QString other = m_sandbox->mkdir(QStringLiteral("other"));
    const QString elsewhere = m_sandbox->mkdir(QStringLiteral("elsewhere"));
    m_manager->folders().addToFavorites(Folder{QUrl::fromLocalFile(elsewhere), {}});
    const SidebarEntry favourite = folderEntry(FolderType::favorite, elsewhere);
    // A favourite outside the library becomes the manager's folder.
    m_sidebar->setSelection(favourite);
    QCOMPARE(folderPath(m_manager->selectedFolder()), elsewhere);
    // The manager selects the first folder added by itself; the sidebar shows that folder
    // instead of the one the grid no longer lists.
    addRoot(photos);
    addRoot(other);
    QCOMPARE(folderPath(m_manager->selectedFolder()), photos);
    QCOMPARE(entryKey(m_sidebar->selection()), folderEntry(FolderType::library, photos).key());
    QVERIFY(isRowSelected(*m_sidebar, libraryRow(*m_sidebar, photos)));

    // A favourite folder is mirrored as its favourite entry.
    m_sidebar->setSelection(std::nullopt);
    // root(1) is other. Made a favourite and set as the filter on the listing directly, it is
    // mirrored as its favourite entry and not as its library entry.
    m_manager->folders().addToFavorites(root(1));
    m_manager->listing().setFilter(LibraryFilter::folder(root(1)));
    QCOMPARE(entryKey(m_sidebar->selection()), folderEntry(FolderType::favorite, other).key());
}

void tst_Sidebar::renameLeavesTheSelection_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("renamed");
    QTest::addColumn<QString>("newName");
    // The rows rename the selected root, the root above a selected subfolder, the selected
    // subfolder itself, and a sibling, each to a new name.
    QTest::newRow("root selected, root renamed") << "photos"
                                                 << "photos"
                                                 << "pictures";
    QTest::newRow("subfolder selected, root renamed") << "photos/trip"
                                                      << "photos"
                                                      << "pictures";
    QTest::newRow("subfolder selected and renamed") << "photos/trip"
                                                    << "photos/trip"
                                                    << "holiday";
    QTest::newRow("other folder renamed") << "photos/trip"
                                          << "photos/home"
                                          << "house";
}

void tst_Sidebar::renameLeavesTheSelection()
{
    QFETCH(QString, selected);
    QFETCH(QString, renamed);
    QFETCH(QString, newName);
    m_sandbox->touch(QStringLiteral("photos/trip/a.jpg"));
    m_sandbox->touch(QStringLiteral("photos/home/b.jpg"));
    addRoot(m_sandbox->path(QStringLiteral("photos")));
    const SidebarEntry entry = folderEntry(FolderType::library, m_sandbox->path(selected));
    m_sidebar->setSelection(entry);
    QCOMPARE(folderPath(m_manager->selectedFolder()), m_sandbox->path(selected));
    // The spies start after the selection, so they count only what the rename causes.
    QSignalSpy filters(m_manager.get(), &OrvManage::filterChanged);
    QSignalSpy changes(m_sidebar.get(), &SidebarView::selectionChanged);

    // Folders are found by their file URL's string form.
    const std::optional<Folder> folder = m_manager->folders().findFolderByID(
        QUrl::fromLocalFile(m_sandbox->path(renamed)).toString());
    QVERIFY(folder);
    // answerOf gives true when the rename went through.
    QCOMPARE(answerOf(m_manager->folders().renameFolder(*folder, newName)), std::optional(true));
    settle();

    // The selection and the filter stay at the old place, whatever was renamed.
    QCOMPARE(entryKey(m_sidebar->selection()), entry.key());
    QCOMPARE(folderPath(m_manager->selectedFolder()), m_sandbox->path(selected));
    QCOMPARE(filters.count(), 0);
    QCOMPARE(changes.count(), 0);
    // A row shows it only while its folder still has that name.
    const bool stillThere = QFileInfo::exists(m_sandbox->path(selected));
    QCOMPARE(isRowSelected(*m_sidebar, m_sidebar->indexForEntry(entry)), stillThere);
    QCOMPARE(m_sidebar->list()->selectionModel()->hasSelection(), stillThere);
}

void tst_Sidebar::removalClearsOnlyTheSameFolder_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("vanishes"); // deleted on disk, then Refresh; else removed
    QTest::addColumn<bool>("cleared");
    // Removing the selected root clears the selection; removing a root above a selected subfolder
    // does not.
    QTest::newRow("selected root removed from the library") << "photos" << false << true;
    QTest::newRow("subfolder of a root removed from the library")
        << "photos/trip" << false << false;
    // Here the whole photos root is deleted from disk, and the sync check drops it.
    QTest::newRow("subfolder of a root deleted on disk, then Refresh")
        << "photos/trip" << true << false;
}

void tst_Sidebar::removalClearsOnlyTheSameFolder()
{
    QFETCH(QString, selected);
    QFETCH(bool, vanishes);
    QFETCH(bool, cleared);
    m_sandbox->touch(QStringLiteral("photos/trip/a.jpg"));
    m_sandbox->touch(QStringLiteral("kept/b.jpg"));
    addRoot(m_sandbox->path(QStringLiteral("photos")));
    addRoot(m_sandbox->path(QStringLiteral("kept")));
    const SidebarEntry entry = folderEntry(FolderType::library, m_sandbox->path(selected));
    m_sidebar->setSelection(entry);
    // Both selections list the one file photos/trip/a.jpg. Waiting for it makes sure the listing
    // has run before the removal.
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->imageURLs().size(), qsizetype(1), 5000);

    FilterLog log(*m_manager);
    if (vanishes) {
        QVERIFY(QDir(m_sandbox->path(QStringLiteral("photos"))).removeRecursively());
        m_manager->checkFolderSyncStatus();
    } else {
        m_manager->removeLibraryFolder(root(0));
    }
    // Either way, one root is left.
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->libraryFolders().size(), qsizetype(1), 5000);
    settle();
    // With its folder gone, no row is highlighted in any row of the data.
    QVERIFY(!m_sidebar->list()->selectionModel()->hasSelection());
    if (cleared) {
        QVERIFY(!m_sidebar->selection().has_value());
        QVERIFY(!m_manager->selectedFolder().has_value());
        QTRY_VERIFY(m_manager->imageURLs().isEmpty());
        // The manager's one reload; the sidebar follows without choosing anew.
        QCOMPARE(log.joined(), QStringLiteral("reload"));
        return;
    }
    // Removing the root through the manager logs nothing. The deletion on disk logs the refresh's
    // reload.
    QCOMPARE(log.joined(), vanishes ? QStringLiteral("reload") : QString());
    // Another folder's removal leaves the selection: its subfolder stays the filter, with
    // no row to show it.
    QCOMPARE(entryKey(m_sidebar->selection()), entry.key());
    QCOMPARE(folderPath(m_manager->selectedFolder()), m_sandbox->path(selected));
    if (vanishes) {
        // The refresh lists the folder that is gone: nothing.
        QTRY_VERIFY(!m_manager->isLoading());
        QVERIFY(m_manager->imageURLs().isEmpty());
    }
}

void tst_Sidebar::countsFollowTheRemovalOfAFolder_data()
{
    QTest::addColumn<bool>("tagElsewhere"); // a file of the kept folder has the tag too
    QTest::newRow("tag only in the removed folder") << false;
    QTest::newRow("tag also in a kept folder") << true;
}

void tst_Sidebar::countsFollowTheRemovalOfAFolder()
{
    QFETCH(bool, tagElsewhere);
    const QString sunset = QStringLiteral("sunset");
    const QString removed = m_sandbox->touch(QStringLiteral("trip/a.jpg"));
    const QString kept = m_sandbox->touch(QStringLiteral("home/b.jpg"));
    // The removed folder's file has sunset and rating 2. The kept file has rating 4, and has
    // sunset or a tag of its own.
    seed(removed, {sunset}, 2);
    seed(kept, tagElsewhere ? QStringList{sunset} : QStringList{QStringLiteral("home")}, 4);
    addRoot(m_sandbox->path(QStringLiteral("trip")));
    addRoot(m_sandbox->path(QStringLiteral("home")));
    listTags(m_store->listAllTags());
    QTRY_COMPARE(countText(ratingRow(*m_sidebar, 2)), QStringLiteral("1"));
    // Counts before the removal: sunset(2) when the kept file shares the tag, else sunset(1).
    QCOMPARE(rowText(tagRow(*m_sidebar, sunset)),
             tagElsewhere ? QStringLiteral("sunset(2)") : QStringLiteral("sunset(1)"));
    // The grid lists the rating's files.
    m_sidebar->setSelection(SidebarEntry::forRating(2));
    // Rating 2 lists only the file of the folder about to be removed.
    QTRY_COMPARE(m_manager->imageURLs(), QList<QUrl>{QUrl::fromLocalFile(removed)});

    // root(0) is trip, the first root added.
    m_manager->removeLibraryFolder(root(0));
    // The folder's store rows go a second later; the rows and the listing follow them.
    QTRY_COMPARE_WITH_TIMEOUT(countText(ratingRow(*m_sidebar, 2)), QStringLiteral("0"), 5000);
    if (tagElsewhere)
        QTRY_COMPARE(rowText(tagRow(*m_sidebar, sunset)), QStringLiteral("sunset(1)"));
    else
        QTRY_VERIFY(!tagRow(*m_sidebar, sunset).isValid());
    // The kept folder's rating is unchanged.
    QCOMPARE(countText(ratingRow(*m_sidebar, 4)), QStringLiteral("1"));
    QTRY_VERIFY(m_manager->imageURLs().isEmpty());
    QTRY_VERIFY(!m_manager->isLoading());
    QVERIFY(m_manager->imageURLs().isEmpty());
    // The selection stays on rating 2 even though it now lists nothing.
    QCOMPARE(entryKey(m_sidebar->selection()), QStringLiteral("rating-2"));
}

void tst_Sidebar::tagClearedByTheManagerClearsEverything()
{
    listTags({QStringLiteral("cat"), QStringLiteral("dog")});
    m_sidebar->setSelection(SidebarEntry::forTag(QStringLiteral("cat")));
    QCOMPARE(text(m_manager->selectedTag()), QStringLiteral("cat"));

    // A filter set to none on the listing clears the sidebar and all three values of the manager.
    m_manager->listing().setFilter(LibraryFilter::none());
    QVERIFY(!m_sidebar->selection());
    QVERIFY(!m_manager->selectedTag());
    QVERIFY(!m_manager->selectedRating());
    QVERIFY(!m_manager->selectedFolder());

    // Set elsewhere (a tag bubble in the inspector): the sidebar follows.
    m_manager->listing().setFilter(LibraryFilter::tag(QStringLiteral("dog")));
    QCOMPARE(entryKey(m_sidebar->selection()), SidebarEntry::forTag(QStringLiteral("dog")).key());
    QVERIFY(isRowSelected(*m_sidebar, tagRow(*m_sidebar, QStringLiteral("dog"))));
}

void tst_Sidebar::tagNamedLikeARatingSurvivesTheRatingMirror()
{
    // The tag's text equals rating 5's row key, "rating-5".
    listTags({QStringLiteral("rating-5")});
    clickRow(*m_sidebar, ratingRow(*m_sidebar, 2));
    QCOMPARE(m_manager->selectedRating().value_or(0), 2);

    // Choosing the tag clears the rating filter; the tag stays selected.
    const QModelIndex tagItem = tagRow(*m_sidebar, QStringLiteral("rating-5"));
    QVERIFY(tagItem.isValid());
    clickRow(*m_sidebar, tagItem);
    QCOMPARE(entryKey(m_sidebar->selection()),
             SidebarEntry::forTag(QStringLiteral("rating-5")).key());
    QCOMPARE(text(m_manager->selectedTag()), QStringLiteral("rating-5"));
    QVERIFY(!m_manager->selectedRating());
    QVERIFY(isRowSelected(*m_sidebar, tagItem));
    // The tag's entry must not be taken for rating row 5.
    QVERIFY(!isRowSelected(*m_sidebar, ratingRow(*m_sidebar, 5)));
}

void tst_Sidebar::ratingMirrorClearsARatingSelection()
{
    // A rating set on the listing selects its row.
    m_manager->listing().setFilter(LibraryFilter::rating(4));
    QCOMPARE(entryKey(m_sidebar->selection()), QStringLiteral("rating-4"));
    QVERIFY(isRowSelected(*m_sidebar, ratingRow(*m_sidebar, 4)));

    m_manager->listing().setFilter(LibraryFilter::none());
    QVERIFY(!m_sidebar->selection());
    QVERIFY(!m_sidebar->list()->selectionModel()->hasSelection());
}

void tst_Sidebar::oneClickReloadsOnce()
{
    listTags({QStringLiteral("cat")});
    QSignalSpy filters(m_manager.get(), &OrvManage::filterChanged);
    QSignalSpy changes(m_sidebar.get(), &SidebarView::selectionChanged);
    FilterLog log(*m_manager);

    clickRow(*m_sidebar, tagRow(*m_sidebar, QStringLiteral("cat")));
    clickRow(*m_sidebar, ratingRow(*m_sidebar, 1));
    // The wait lets any late signal or reload arrive before the counts are read.
    QTest::qWait(50);
    QCOMPARE(changes.count(), 2);
    QCOMPARE(filters.count(), 2);
    // Each click gives one selection change, one filter change and one reload. The tag click logs
    // tag first, and the rating click logs rating first.
    QCOMPARE(log.joined(), QStringLiteral("tag,rating,reload,rating,tag,reload"));
}

// ---- Menus ----------------------------------------------------------------------------------

void tst_Sidebar::tagDeleteFromItsMenu()
{
    const QString a = m_sandbox->touch(QStringLiteral("a.jpg"));
    const QString b = m_sandbox->touch(QStringLiteral("b.jpg"));
    // cat is on both files and dog only on a, so deleting cat must leave a with dog.
    seed(a, {QStringLiteral("cat"), QStringLiteral("dog")}, std::nullopt);
    seed(b, {QStringLiteral("cat")}, std::nullopt);
    listTags((*m_store).listAllTags());
    m_sidebar->setSelection(SidebarEntry::forTag(QStringLiteral("cat")));

    QMenu* menu = openContextMenu(*m_sidebar, tagRow(*m_sidebar, QStringLiteral("cat")));
    // A tag row's menu has only Delete.
    QCOMPARE(menuTexts(menu), QStringList{QStringLiteral("Delete")});
    menuAction(menu, QStringLiteral("Delete"))->trigger();
    menu->close();

    // Gone from every image, and the selection with it at once.
    QTRY_COMPARE((*m_store).getTagCount(QStringLiteral("cat")), 0);
    QCOMPARE((*m_store).getTags(a), QStringList{QStringLiteral("dog")});
    QVERIFY(!m_manager->selectedTag());
    QVERIFY(!m_sidebar->selection());
    QTRY_VERIFY(!tagRow(*m_sidebar, QStringLiteral("cat")).isValid());
    QVERIFY(tagRow(*m_sidebar, QStringLiteral("dog")).isValid());
}

void tst_Sidebar::contextMenusPerRowType()
{
    const QString photos = m_sandbox->mkdir(QStringLiteral("photos"));
    addRoot(photos);
    // photos is both a root and a favourite, so its rows offer "Remove from Favorites".
    m_manager->folders().addToFavorites(root(0));
    listTags({QStringLiteral("cat")});

    QMenu* menu = openContextMenu(*m_sidebar, favoriteRow(*m_sidebar, photos));
    QCOMPARE(menuTexts(menu),
             (QStringList{"Remove from Favorites", "|", "Rename", "Open in Finder"}));
    menu->close();

    menu = openContextMenu(*m_sidebar, libraryRow(*m_sidebar, photos));
    // The library row has the favourite row's entries plus Delete.
    QCOMPARE(menuTexts(menu), (QStringList{"Remove from Favorites", "|", "Rename", "Open in Finder",
                                           "|", "Delete"}));
    menu->close();

    // Rating rows and section titles have no menu.
    QTreeView* list = m_sidebar->list();
    for (const QModelIndex& row :
         {ratingRow(*m_sidebar, 1), m_sidebar->sectionIndex(SidebarView::Section::tags)}) {
        const QPoint at = list->visualRect(row).center();
        // A mouse context event sent at the row's centre; 50 ms later no popup may be open.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &event);
        QTest::qWait(50);
        QVERIFY(!QApplication::activePopupWidget());
    }

    // The keyboard's menu key opens the current row's menu.
    list->setCurrentIndex(tagRow(*m_sidebar, QStringLiteral("cat")));
    // A keyboard context event at the list's corner opens the menu of the current row, here the
    // tag's.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(1, 1),
                          list->mapToGlobal(QPoint(1, 1)));
    QApplication::sendEvent(list, &key);
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
    menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QCOMPARE(menuTexts(menu), QStringList{QStringLiteral("Delete")});
    menu->close();
}

void tst_Sidebar::shiftF10OpensTheCurrentRowsMenu()
{
    listTags({QStringLiteral("cat")});
    QTreeView* list = m_sidebar->list();
    const QModelIndex row = tagRow(*m_sidebar, QStringLiteral("cat"));
    list->setCurrentIndex(row);
    QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QCOMPARE(menuTexts(menu), QStringList{QStringLiteral("Delete")});
    // At the row, not wherever the pointer is.
    const QRect rowRect(list->viewport()->mapToGlobal(list->visualRect(row).topLeft()),
                        list->visualRect(row).size());
    // The menu's geometry, widened by 2 pixels on each side, must contain the row's centre on
    // screen.
    QVERIFY(menu->geometry().adjusted(-2, -2, 2, 2).contains(rowRect.center()));
    menu->close();
}

void tst_Sidebar::rightClickLeavesTheSelection_data()
{
    QTest::addColumn<QString>("clicked");
    QTest::newRow("another folder") << "folder";
    QTest::newRow("a favourite") << "favorite";
    QTest::newRow("a tag") << "tag";
    QTest::newRow("a rating, which has no menu") << "rating";
}

void tst_Sidebar::rightClickLeavesTheSelection()
{
    QFETCH(QString, clicked);
    const QString photos = m_sandbox->mkdir(QStringLiteral("photos"));
    const QString other = m_sandbox->mkdir(QStringLiteral("other"));
    addRoot(photos);
    addRoot(other);
    m_manager->folders().addToFavorites(root(1));
    listTags({QStringLiteral("cat")});
    // photos is chosen by a click, so the spies below start from a settled selection.
    clickRow(*m_sidebar, libraryRow(*m_sidebar, photos));
    const SidebarEntry chosen = folderEntry(FolderType::library, photos);
    QCOMPARE(entryKey(m_sidebar->selection()), chosen.key());
    QSignalSpy filters(m_manager.get(), &OrvManage::filterChanged);
    QSignalSpy changes(m_sidebar.get(), &SidebarView::selectionChanged);

    const QModelIndex row = clicked == "folder"     ? libraryRow(*m_sidebar, other)
                            : clicked == "favorite" ? favoriteRow(*m_sidebar, other)
                            : clicked == "tag"      ? tagRow(*m_sidebar, QStringLiteral("cat"))
                                                    : ratingRow(*m_sidebar, 3);
    // A right click on a rating row gives no menu, which is why the check compares the null menu
    // with the rating case.
    QMenu* menu = rightClickRow(*m_sidebar, row);
    QCOMPARE(menu != nullptr, clicked != "rating");
    if (menu)
        QTest::keyClick(menu, Qt::Key_Escape);
    QTRY_VERIFY(!QApplication::activePopupWidget());

    QCOMPARE(entryKey(m_sidebar->selection()), chosen.key());
    QVERIFY(isRowSelected(*m_sidebar, libraryRow(*m_sidebar, photos)));
    QVERIFY(!isRowSelected(*m_sidebar, row));
    QCOMPARE(folderPath(m_manager->selectedFolder()), photos);
    // Opening and escaping the menu changes neither the filter nor the selection, nor the
    // highlight of the clicked row.
    QCOMPARE(filters.count(), 0);
    QCOMPARE(changes.count(), 0);
}

// ---- Adding folders -----------------------------------------------------------------------

void tst_Sidebar::severalFoldersFromThePicker()
{
    // Chosen out of name order, c then a then b. The roots must keep that order, and the first one
    // becomes the selection.
    const QStringList chosen{m_sandbox->mkdir(QStringLiteral("c")),
                             m_sandbox->mkdir(QStringLiteral("a")),
                             m_sandbox->mkdir(QStringLiteral("b"))};
    int calls = 0;
    // Replaces the dialog with a picker that returns the three folders, and counts its calls.
    m_sidebar->setFolderPicker([&](QWidget*) {
        ++calls;
        QList<QUrl> urls;
        for (const QString& path : chosen)
            urls << QUrl::fromLocalFile(path);
        return urls;
    });
    QTest::mouseClick(m_sidebar->addFolderButton(), Qt::LeftButton);
    QCOMPARE(calls, 1);
    QCOMPARE(rootPaths(*m_manager), chosen);
    QCOMPARE(m_sidebar->model()->rowCount(m_sidebar->sectionIndex(SidebarView::Section::library)),
             3);
    // The manager picked the first; the sidebar shows it.
    QCOMPARE(entryKey(m_sidebar->selection()), folderEntry(FolderType::library, chosen[0]).key());

    // Choosing one of them again adds nothing.
    QTest::mouseClick(m_sidebar->addFolderButton(), Qt::LeftButton);
    QCOMPARE(rootPaths(*m_manager), chosen);
}

void tst_Sidebar::cancelledPickerAddsNothing()
{
    // An empty list stands for a cancelled picker.
    m_sidebar->setFolderPicker([](QWidget*) { return QList<QUrl>(); });
    QTest::mouseClick(m_sidebar->addFolderButton(), Qt::LeftButton);
    QVERIFY(m_manager->libraryFolders().isEmpty());
    QVERIFY(!m_sidebar->selection());
}

void tst_Sidebar::folderPanelStartsInAUsefulFolder()
{
    // The test's private home, with no Pictures folder yet.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // With no Pictures folder, the panel starts in the home directory.
    QDir(pictures).removeRecursively();
    QCOMPARE(SidebarView::folderPanelStartDirectory({}), QDir::homePath());

    QVERIFY(QDir().mkpath(pictures));
    // Once Pictures exists, it is preferred over home.
    QCOMPARE(SidebarView::folderPanelStartDirectory({}), pictures);

    const QString first = m_sandbox->mkdir(QStringLiteral("first"));
    const QString last = m_sandbox->mkdir(QStringLiteral("last"));
    addRoot(first);
    addRoot(last);
    // With roots, the last one added is the start.
    QCOMPARE(SidebarView::folderPanelStartDirectory(m_manager->libraryFolders()), last);
    std::unique_ptr<QFileDialog> panel(SidebarView::createFolderPanel(
        m_sidebar.get(), SidebarView::folderPanelStartDirectory(m_manager->libraryFolders())));
    QCOMPARE(panel->directory().absolutePath(), last);

    // A last folder that is gone from the disk is no place to start.
    QVERIFY(QDir(last).removeRecursively());
    // A deleted last root falls back to Pictures. Pictures is removed again so later tests find
    // none.
    QCOMPARE(SidebarView::folderPanelStartDirectory(m_manager->libraryFolders()), pictures);
    QDir(pictures).removeRecursively();
}

void tst_Sidebar::folderPanelChoosesSeveralFolders()
{
    const QString base = m_sandbox->mkdir(QStringLiteral("pick"));
    for (const char* name : {"one", "two", "three"})
        m_sandbox->mkdir(QStringLiteral("pick/") + QLatin1String(name));
    // The file is not among the three rows because the panel shows only directories.
    m_sandbox->touch(QStringLiteral("pick/file.jpg"));

    std::unique_ptr<QFileDialog> panel(SidebarView::createFolderPanel(m_sidebar.get()));
    QCOMPARE(panel->fileMode(), QFileDialog::Directory);
    QVERIFY(panel->testOption(QFileDialog::ShowDirsOnly));
    panel->setDirectory(base);
    panel->show();
    auto* view = panel->findChild<QListView*>(QStringLiteral("listView"));
    QVERIFY(view);
    QCOMPARE(view->selectionMode(), QAbstractItemView::ExtendedSelection);
    // Polled, because the dialog's file-system model fills in its rows after the directory is set.
    QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 3);

    // Pick two folders with Ctrl held, as a user would.
    view->setFocus();
    QStringList picked;
    for (const QString& name : {QStringLiteral("two"), QStringLiteral("one")}) {
        // Each name is searched among the rows, because the model's row order is not assumed.
        for (int row = 0; row < 3; ++row) {
            const QModelIndex index = view->model()->index(row, 0, view->rootIndex());
            if (index.data().toString() != name)
                continue;
            view->scrollTo(index);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier,
                              view->visualRect(index).center());
            picked << base + QLatin1Char('/') + name;
        }
    }
    QCOMPARE(view->selectionModel()->selectedRows().size(), 2);
    QSignalSpy accepted(panel.get(), &QFileDialog::accepted);
    // accept is invoked as a slot, which is how the panel is closed here without a button press.
    QMetaObject::invokeMethod(panel.get(), "accept");
    QCOMPARE(accepted.count(), 1);
    QStringList urls;
    for (const QUrl& url : panel->selectedUrls())
        urls << url.toLocalFile();
    // Both lists are sorted, because the order of selectedUrls is not assumed.
    urls.sort();
    picked.sort();
    QCOMPARE(urls, picked);
}

// ---- Trees --------------------------------------------------------------------------------

void tst_Sidebar::treesKeepTheirExpansionDuringProgress()
{
    m_sandbox->mkdir(QStringLiteral("photos/2023/summer"));
    m_sandbox->mkdir(QStringLiteral("photos/2024"));
    m_sandbox->mkdir(QStringLiteral("plain"));
    addRoot(m_sandbox->path(QStringLiteral("photos")));
    addRoot(m_sandbox->path(QStringLiteral("plain")));

    SidebarModel* model = m_sidebar->model();
    QTreeView* list = m_sidebar->list();
    QCOMPARE(childNames(*m_sidebar, m_sidebar->sectionIndex(SidebarView::Section::library)),
             (QStringList{"photos", "plain"}));
    // Persistent indexes stay valid across model changes, so they can show that the same rows
    // survive.
    const QPersistentModelIndex photos = libraryRow(*m_sidebar, m_sandbox->path("photos"));
    QCOMPARE(model->rowCount(photos), 2);
    QVERIFY(!list->isExpanded(photos));
    // A folder without subfolders has no disclosure control.
    const QModelIndex plain = libraryRow(*m_sidebar, m_sandbox->path("plain"));
    QCOMPARE(model->rowCount(plain), 0);
    QVERIFY(!model->hasChildren(plain));

    list->expand(photos);
    const QPersistentModelIndex y2023 = model->index(0, 0, photos);
    list->expand(y2023);
    const QString summer = m_sandbox->path(QStringLiteral("photos/2023/summer"));
    const QPersistentModelIndex summerRow = libraryRow(*m_sidebar, summer);
    QVERIFY(summerRow.isValid());

    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    // 101 progress updates, from 0.0 to 1.0 with texts "0/100" to "100/100", each followed by
    // event processing.
    for (int i = 0; i <= 100; ++i) {
        m_manager->pipeline().setProcessing(summer, FolderProcessingState::thumbnails, i / 100.0,
                                            QStringLiteral("%1/100").arg(i));
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE(badgeOf(*m_sidebar, summerRow).percent, QStringLiteral("100%"));
    QVERIFY(list->isExpanded(photos));
    QVERIFY(list->isExpanded(y2023));
    // The rows stayed the same rows: none was built again.
    QCOMPARE(QModelIndex(summerRow), libraryRow(*m_sidebar, summer));
    // Progress changed data only: no row was removed, inserted or reset.
    QCOMPARE(removed.count() + inserted.count() + reset.count(), 0);

    // A new library value (a sync check) keeps the rows and their expansion too.
    m_manager->syncAllFolderStructures();
    QVERIFY(photos.isValid());
    QVERIFY(list->isExpanded(y2023));
    QCOMPARE(QModelIndex(summerRow), libraryRow(*m_sidebar, summer));
    QCOMPARE(removed.count() + inserted.count() + reset.count(), 0);

    // Roots put in another order are built again at their places and open as they were.
    QList<Folder> roots = m_manager->libraryFolders();
    std::reverse(roots.begin(), roots.end());
    m_manager->folders().setLibraryFolders(roots);
    QCOMPARE(childNames(*m_sidebar, m_sidebar->sectionIndex(SidebarView::Section::library)),
             (QStringList{"plain", "photos"}));
    const QModelIndex photosAgain = libraryRow(*m_sidebar, m_sandbox->path("photos"));
    QVERIFY(list->isExpanded(photosAgain));
    QVERIFY(list->isExpanded(model->index(0, 0, photosAgain)));
}

void tst_Sidebar::subfoldersAreListedByName()
{
    // Static: a listing the test started may still be reading folders through it when the
    // test ends, until the manager goes in cleanup().
    static const ScrambledReader reader;
    // Makes the listing read folders through the scrambled reader while the scope lives.
    ReaderScope scope(&reader);
    for (const char* name : {"Trips", "Screens", "Family", "img10", "img2", "alpha"})
        m_sandbox->mkdir(QStringLiteral("photos/") + QLatin1String(name));
    for (const char* name : {"b", "A10", "a9"})
        m_sandbox->mkdir(QStringLiteral("photos/Family/") + QLatin1String(name));
    addRoot(m_sandbox->path(QStringLiteral("photos")));

    QCOMPARE(m_sidebar->model()->rowCount(m_sidebar->sectionIndex(SidebarView::Section::library)),
             1);
    const QModelIndex photos = libraryRow(*m_sidebar, m_sandbox->path("photos"));
    // The grid's name order: case-insensitive, numbers by value.
    QCOMPARE(childNames(*m_sidebar, photos),
             QStringList({"alpha", "Family", "img2", "img10", "Screens", "Trips"}));
    const QModelIndex family = libraryRow(*m_sidebar, m_sandbox->path("photos/Family"));
    // The same order one level down: a9 before A10 by number, then b.
    QCOMPARE(childNames(*m_sidebar, family), QStringList({"a9", "A10", "b"}));

    // A subfolder found by a sync check takes its place by name, not at the end.
    m_sandbox->mkdir(QStringLiteral("photos/Beach"));
    m_manager->syncAllFolderStructures();
    QCOMPARE(childNames(*m_sidebar, libraryRow(*m_sidebar, m_sandbox->path("photos"))),
             QStringList({"alpha", "Beach", "Family", "img2", "img10", "Screens", "Trips"}));
}

void tst_Sidebar::folderWithoutVectorsIsNotShownDone()
{
    // No window answers the embedding requests here, as when no search models load: every
    // vector fails, and the folder's run still completes.
    m_sandbox->touch(QStringLiteral("photos/a.jpg"));
    m_sandbox->touch(QStringLiteral("photos/b.jpg"));
    const QString photos = m_sandbox->path(QStringLiteral("photos"));
    addRoot(photos);
    // The whole run over the two files may take up to 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->folderProcessingStatus().value(photos),
                              FolderProcessingState::completed, 10000);
    const QModelIndex row = libraryRow(*m_sidebar, photos);
    QVERIFY(row.isValid());
    // Every vector failed, so the badge shows the warning mark and not a done state.
    QTRY_VERIFY(badgeOf(*m_sidebar, row).mark == ProcessingBadge::Mark::warning);
    QCOMPARE(badgeOf(*m_sidebar, row).toolTip,
             QStringLiteral("2 of 2 files could not be analysed, so search cannot find them."));
    // The mouse resting on the mark shows it.
    const QRect mark = m_sidebar->delegate()->folderLayout(row).badgeGeometry.mark;
    QCOMPARE(toolTipAt(*m_sidebar, mark.center()),
             QStringLiteral("2 of 2 files could not be analysed, so search cannot find them."));
}

void tst_Sidebar::focusFollowsTheWindowState()
{
    FocusState focus;
    // Binds the sidebar to the focus value in both directions, as the rest of the test shows.
    m_sidebar->bindFocus(focus);
    QLineEdit elsewhere(m_sidebar.get());
    elsewhere.show();
    m_sidebar->activateWindow();
    elsewhere.setFocus();
    QTRY_VERIFY(elsewhere.hasFocus());

    // Setting the value to sidebar moves keyboard focus to the list.
    focus.setValue(FocusableField::sidebar);
    QTRY_VERIFY(m_sidebar->list()->hasFocus());

    focus.setValue(FocusableField::detail);
    elsewhere.setFocus();
    QTRY_VERIFY(elsewhere.hasFocus());
    // Clicking focus into the list sets the value back to sidebar.
    m_sidebar->list()->setFocus(Qt::MouseFocusReason);
    QTRY_COMPARE(focus.value(), std::optional<FocusableField>(FocusableField::sidebar));
}

QTEST_MAIN(tst_Sidebar)
#include "tst_sidebar.moc"
