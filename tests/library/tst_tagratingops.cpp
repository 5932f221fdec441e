/*
 * Tests how the library manager's rating and tag edits reach the shared embedding store, when they
 * reload the filtered listing, and when they only emit changed. It also checks how the tag list is
 * refreshed. Each test gets a fresh folder sandbox and manager from init, and cleanup wipes every
 * tag and rating from the shared store. main has two roles: when kQuickWriter is set in the
 * environment it runs writeAndQuit instead of the test suite. The last test launches this same
 * executable that way and then reads the database the child left behind.
 */
#include "common/FolderFixtures.h"
#include "common/LibraryFixtures.h"
#include "platform/Dispatch.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <thread>

namespace {

// Manager calls take file URLs while the store is queried by plain local path, so tests convert
// with this before each manager call.
QUrl urlOf(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// Set in a copy of this test that makes the quick writes below in the folder it names.
constexpr char kQuickWriter[] = "ORV_TAGRATING_QUICK_WRITER";
// Thirty rounds over two files make 60 ratings, 60 tag additions and 58 tag removals in the child,
// since round 0 removes nothing.
constexpr int kQuickRounds = 30;

// Two files rated and tagged in turns, each change of a file undoing one before it, so that
// only changes stored in the order made leave the last ones.
const QString kQuickFiles[] = {QStringLiteral("a.jpg"), QStringLiteral("b.jpg")};

// Consecutive rounds give a file ratings that differ by one modulo 5, so a write stored out of
// order leaves a wrong value. For example, round 29 gives file 0 29 % 5 + 1 = 5 and file 1 (29 +
// 2) % 5 + 1 = 2, the values the last test expects.
int ratingIn(int round, int file)
{
    return (round + 2 * file) % 5 + 1;
}

// Each round adds its own tag and removes the previous round's, so only roundTag(kQuickRounds - 1)
// should remain on each file.
QString roundTag(int round)
{
    return QStringLiteral("round %1").arg(round);
}

// The copy: makes the writes as fast as it can, lets the library go and ends at once,
// without its event loop, as a program quitting right after a change.
int writeAndQuit(int argc, char** argv, const QString& folder)
{
    // The child needs its own application object because main branches here before it creates one.
    QCoreApplication app(argc, argv);
    auto manager = bareManager();
    for (int round = 0; round < kQuickRounds; ++round) {
        for (int file = 0; file < 2; ++file) {
            // Files are addressed inside the folder the parent passed through the environment; the
            // parent has already created both of them empty.
            const QUrl url = urlOf(QDir(folder).filePath(kQuickFiles[file]));
            // The futures these calls return are dropped unread, so nothing waits for one write
            // before the next is issued.
            manager->setRating(ratingIn(round, file), url);
            manager->addTag(roundTag(round), url);
            // Round 0 has no earlier tag to undo.
            if (round > 0)
                manager->removeTag(roundTag(round - 1), url);
        }
    }
    // Destroying the manager is the only step between the last call and leaving main; no event
    // loop runs, so the parent's checks pass only if teardown itself leaves every write stored.
    manager.reset();
    return 0;
}

} // namespace

// QtTest runs the private slots in declaration order, with init before and cleanup after each one.
class tst_TagRatingOps : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void ratingIsClamped_data();
    void ratingIsClamped();
    void ratingUnderARatingFilter();
    void ratingAgainAfterLeavingTheListing_data();
    void ratingAgainAfterLeavingTheListing();
    void ratingWithoutAFilterOnlySignals();
    void clearingARatingUnderAFilterReloads();
    void tagEditsReloadOnlyTheSelectedTag();
    void removingTheLastUseOfTheSelectedTag();
    void deletingTheSelectedTagDeselectsAtOnce();
    void renamingToTheSelectedTagReloadsOnce();
    void refreshPublishesEveryTag();
    void changesOfAFileThatIsGone_data();
    void changesOfAFileThatIsGone();
    void managerGoesWhileTheTagListIsRead();
    void quickWritesAreStoredInOrderWhenTheProgramQuits();

private:
    // Shows the listing of `rating` and waits for it.
    void showRating(int rating);

    // Replaced in init and dropped in cleanup, so each test works with a manager of its own.
    std::unique_ptr<OrvManage> m_manager;
    // Replaced in init only; the previous sandbox is destroyed when the new one is assigned.
    std::unique_ptr<FolderSandbox> m_box;
};

void tst_TagRatingOps::initTestCase()
{
    // Runs once, before init makes the first manager.
    ensurePrivateHome();
}

void tst_TagRatingOps::init()
{
    m_box = std::make_unique<FolderSandbox>();
    m_manager = bareManager();
}

void tst_TagRatingOps::cleanup()
{
    // Tags and ratings of one test must not leak into the next.
    EmbeddingStore& store = EmbeddingStore::shared();
    // Only ratings 1 to 5 are looked up below; ratingIsClamped shows that no stored rating falls
    // outside that range.
    for (const QString& tag : store.listAllTags())
        store.deleteTagGlobally(tag);
    for (int rating = 1; rating <= 5; ++rating)
        for (const QString& path : store.fetchPathsByRating(rating))
            store.setRating(path, std::nullopt);
    // The manager goes last, after the store has been emptied.
    m_manager.reset();
}

void tst_TagRatingOps::showRating(int rating)
{
    m_manager->listing().setFilter(LibraryFilter::rating(rating));
    // setFilter starts the reload without waiting; QTRY_VERIFY processes events and polls until
    // loading ends, or fails the test at its timeout.
    QTRY_VERIFY(!m_manager->isLoading());
}

void tst_TagRatingOps::ratingIsClamped_data()
{
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("stored");
    // The rows trace stored = min(max(given, 1), 5): 0 and -3 become 1, 9 becomes 5, and 3 is
    // kept.
    QTest::newRow("zero") << 0 << 1;
    QTest::newRow("negative") << -3 << 1;
    QTest::newRow("in range") << 3 << 3;
    QTest::newRow("too high") << 9 << 5;
}

void tst_TagRatingOps::ratingIsClamped()
{
    QFETCH(int, given);
    QFETCH(int, stored);
    const QString file = m_box->touch(QStringLiteral("a.jpg"));
    // The rating is read back from the shared store rather than from the manager, so the row
    // checks what was actually written.
    QVERIFY(wasStored(m_manager->setRating(given, urlOf(file))));
    QCOMPARE(EmbeddingStore::shared().getRating(file), std::optional<int>(stored));
}

void tst_TagRatingOps::ratingUnderARatingFilter()
{
    const QString listed = m_box->touch(QStringLiteral("listed.jpg"));
    const QString elsewhere = m_box->touch(QStringLiteral("elsewhere.jpg"));
    EmbeddingStore::shared().setRating(listed, 3);
    showRating(3);
    // Only the file rated 3 passes the filter; elsewhere.jpg has no rating yet.
    QCOMPARE(m_manager->imageURLs(), QList<QUrl>{urlOf(listed)});
    // Both counters start after the initial listing has loaded, so they see only what the three
    // calls below cause.
    ReloadCounter reloads(*m_manager);
    QSignalSpy changed(m_manager.get(), &OrvManage::changed);

    QVERIFY(wasStored(m_manager->setRating(3, urlOf(listed)))); // the shown rating: only a signal
    QCOMPARE(changed.size(), 1);
    QCOMPARE(reloads.count(), 0);

    QVERIFY(wasStored(
        m_manager->setRating(4, urlOf(elsewhere)))); // not listed: no reload, but announced
    QCOMPARE(changed.size(), 2);
    QCOMPARE(reloads.count(), 0);

    // A file leaving the listing causes one reload and no further changed signal.
    QVERIFY(wasStored(m_manager->setRating(4, urlOf(listed)))); // leaves the filtered listing
    QCOMPARE(reloads.count(), 1);
    QCOMPARE(changed.size(), 2);
    QTRY_VERIFY(!m_manager->isLoading());
    // After that reload the filter for 3 matches no file.
    QVERIFY(m_manager->imageURLs().isEmpty());
}

void tst_TagRatingOps::ratingAgainAfterLeavingTheListing_data()
{
    QTest::addColumn<bool>("waitForReload");
    // The second rating arrives either while the reload started by the first is still running, or
    // after it has ended.
    QTest::newRow("while the listing reloads") << false;
    QTest::newRow("after the reload") << true;
}

void tst_TagRatingOps::ratingAgainAfterLeavingTheListing()
{
    // A selected photo rated out of the filtered listing stays shown in the inspector; each
    // further rating must reach the views that show it.
    QFETCH(bool, waitForReload);
    const QString photo = m_box->touch(QStringLiteral("photo.jpg"));
    EmbeddingStore::shared().setRating(photo, 5);
    showRating(5);
    QCOMPARE(m_manager->imageURLs(), QList<QUrl>{urlOf(photo)});
    QSignalSpy changed(m_manager.get(), &OrvManage::changed);

    // Rating 3 takes the photo out of the listing for 5 and starts a reload.
    QVERIFY(wasStored(m_manager->setRating(3, urlOf(photo))));
    if (waitForReload)
        QTRY_VERIFY(!m_manager->isLoading());
    // Counting from here keeps the checks below independent of what the first call emitted.
    const qsizetype before = changed.size();
    QVERIFY(wasStored(m_manager->setRating(4, urlOf(photo))));
    QCOMPARE(EmbeddingStore::shared().getRating(photo), std::optional<int>(4));
    // Although the photo is no longer listed, each further rating still emits changed exactly
    // once.
    QCOMPARE(changed.size(), before + 1);
    QVERIFY(wasStored(m_manager->setRating(1, urlOf(photo))));
    QCOMPARE(changed.size(), before + 2);
    QTRY_VERIFY(!m_manager->isLoading());
    // Neither 4 nor 1 matches the filter, so the listing ends empty.
    QVERIFY(m_manager->imageURLs().isEmpty());
}

void tst_TagRatingOps::ratingWithoutAFilterOnlySignals()
{
    const QString file = m_box->touch(QStringLiteral("a.jpg"));
    ReloadCounter reloads(*m_manager);
    QSignalSpy changed(m_manager.get(), &OrvManage::changed);
    // With no filter set, setting and clearing each emit changed once, 2 in total, and neither
    // reloads.
    QVERIFY(wasStored(m_manager->setRating(2, urlOf(file))));
    QVERIFY(wasStored(m_manager->clearRating(urlOf(file))));
    QCOMPARE(changed.size(), 2);
    QCOMPARE(reloads.count(), 0);
    QCOMPARE(EmbeddingStore::shared().getRating(file), std::nullopt);
}

void tst_TagRatingOps::clearingARatingUnderAFilterReloads()
{
    const QString unlisted = m_box->touch(QStringLiteral("unlisted.jpg"));
    // The file is rated 1 while the listing shows 5, so it is not listed.
    EmbeddingStore::shared().setRating(unlisted, 1);
    showRating(5);
    ReloadCounter reloads(*m_manager);
    QVERIFY(wasStored(m_manager->clearRating(urlOf(unlisted))));
    // Clearing still reloads once here, unlike the unfiltered case where the same call only
    // signals.
    QCOMPARE(reloads.count(), 1);
}

void tst_TagRatingOps::tagEditsReloadOnlyTheSelectedTag()
{
    const QString file = m_box->touch(QStringLiteral("a.jpg"));
    EmbeddingStore::shared().addTag(file, QStringLiteral("Beach"));
    m_manager->listing().setFilter(LibraryFilter::tag(QStringLiteral("Beach")));
    QTRY_VERIFY(!m_manager->isLoading());
    ReloadCounter reloads(*m_manager);

    // The lower-case tag on another file leaves the listing of "Beach" alone.
    QVERIFY(wasStored(
        m_manager->addTag(QStringLiteral("beach"), urlOf(m_box->touch(QStringLiteral("b.jpg"))))));
    QCOMPARE(reloads.count(), 0); // case matters
    QVERIFY(wasStored(
        m_manager->addTag(QStringLiteral("Beach"), urlOf(m_box->touch(QStringLiteral("c.jpg"))))));
    // The exact tag on a new file reloads the listing once.
    QCOMPARE(reloads.count(), 1);

    // Canonically equivalent texts are the same tag: "é" precomposed and decomposed.
    settle(); // lets the tag-list refreshes of the edits above arrive
    EmbeddingStore::shared().addTag(file, QStringLiteral("Caf\u00e9"));
    m_manager->listing().setFilter(LibraryFilter::tag(QStringLiteral("Caf\u00e9")));
    QTRY_VERIFY(!m_manager->isLoading());
    // A tag must be selected before the edit, or the reload count below would prove nothing.
    QVERIFY(m_manager->selectedTag());
    // Discards the reloads caused by the filter change above.
    reloads.reset();
    // The decomposed spelling, added to a file that already has the precomposed one, must reload
    // once.
    QVERIFY(wasStored(m_manager->addTag(QStringLiteral("Cafe\u0301"), urlOf(file))));
    QCOMPARE(reloads.count(), 1);
}

void tst_TagRatingOps::removingTheLastUseOfTheSelectedTag()
{
    const QString file = m_box->touch(QStringLiteral("a.jpg"));
    EmbeddingStore::shared().addTag(file, QStringLiteral("beach"));
    m_manager->listing().setFilter(LibraryFilter::tag(QStringLiteral("beach")));
    QTRY_VERIFY(!m_manager->isLoading());
    // The tag selected at each reload.
    QList<std::optional<QString>> reloadedFor;
    // The lambda is tied to this context object, so the connection ends when it goes out of scope
    // at the end of the test, before cleanup drops the manager.
    QObject watching;
    connect(&m_manager->listing(), &MediaListing::reloadStarted, &watching,
            [&] { reloadedFor.append(m_manager->selectedTag()); });

    QVERIFY(wasStored(m_manager->removeTag(QStringLiteral("beach"), urlOf(file))));
    // The listing of the tag reloads once the tag is removed; then the refresh finds the
    // tag gone and deselects it, which reloads again.
    QTRY_VERIFY(!m_manager->selectedTag());
    // Exactly two reloads are expected: the first still selects "beach", the second comes after
    // deselection.
    QCOMPARE(reloadedFor, (QList<std::optional<QString>>{QStringLiteral("beach"), std::nullopt}));
    QVERIFY(!m_manager->allTags().contains(QStringLiteral("beach")));
}

void tst_TagRatingOps::deletingTheSelectedTagDeselectsAtOnce()
{
    const QString file = m_box->touch(QStringLiteral("a.jpg"));
    EmbeddingStore::shared().addTag(file, QStringLiteral("old"));
    m_manager->listing().setFilter(LibraryFilter::tag(QStringLiteral("old")));
    // The filter is set without waiting for loading, and the tag must already be deselected when
    // deleteTagGlobally returns, before its outcome is checked.
    const QFuture<ChangeOutcome> deleting = m_manager->deleteTagGlobally(QStringLiteral("old"));
    QVERIFY(!m_manager->selectedTag());
    QVERIFY(wasStored(deleting));
    QVERIFY(EmbeddingStore::shared().getTags(file).isEmpty());
}

void tst_TagRatingOps::renamingToTheSelectedTagReloadsOnce()
{
    const QString file = m_box->touch(QStringLiteral("a.jpg"));
    EmbeddingStore::shared().addTag(file, QStringLiteral("before"));
    // The filter names a tag that no file has yet, so the listing starts empty.
    m_manager->listing().setFilter(LibraryFilter::tag(QStringLiteral("after")));
    QTRY_VERIFY(!m_manager->isLoading());
    ReloadCounter reloads(*m_manager);
    QVERIFY(wasStored(
        m_manager->renameTag(QStringLiteral("before"), QStringLiteral("after"), urlOf(file))));
    // The rename brings the file into the shown tag with one reload.
    QCOMPARE(reloads.count(), 1);
    // The old tag is replaced on the file, not kept beside the new one.
    QCOMPARE(EmbeddingStore::shared().getTags(file), QStringList{QStringLiteral("after")});
    QTRY_VERIFY(!m_manager->isLoading());
    QCOMPARE(m_manager->imageURLs(), QList<QUrl>{urlOf(file)});
}

void tst_TagRatingOps::refreshPublishesEveryTag()
{
    const QString file = m_box->touch(QStringLiteral("a.jpg"));
    EmbeddingStore::shared().addTag(file, QStringLiteral("zeta"));
    EmbeddingStore::shared().addTag(file, QStringLiteral("Alpha"));
    // The tags are published without waiting, so QTRY_COMPARE polls. "Alpha" sorts before "zeta"
    // both by code unit and ignoring case, so either ordering passes.
    m_manager->refreshAllTags();
    QTRY_COMPARE(m_manager->allTags(),
                 (QStringList{QStringLiteral("Alpha"), QStringLiteral("zeta")}));
}

void tst_TagRatingOps::changesOfAFileThatIsGone_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QStringList>("tagsAfter");
    QTest::addColumn<std::optional<int>>("ratingAfter");
    // What would make a row for nothing is refused; what takes rows away works.
    QTest::newRow("add a tag") << "add" << false << QStringList{"sea"} << std::optional(3);
    QTest::newRow("set a rating") << "rate" << false << QStringList{"sea"} << std::optional(3);
    // All rows start from tag "sea" and rating 3. Remove leaves no tags, rename leaves "lake",
    // clear drops the rating and deleteEverywhere drops the tag, while add and rate leave both as
    // they were.
    QTest::newRow("remove a tag") << "remove" << true << QStringList{} << std::optional(3);
    QTest::newRow("rename a tag") << "rename" << true << QStringList{"lake"} << std::optional(3);
    QTest::newRow("clear the rating")
        << "clear" << true << QStringList{"sea"} << std::optional<int>();
    QTest::newRow("delete the tag everywhere")
        << "deleteEverywhere" << true << QStringList{} << std::optional(3);
}

void tst_TagRatingOps::changesOfAFileThatIsGone()
{
    QFETCH(QString, change);
    QFETCH(bool, saved);
    QFETCH(QStringList, tagsAfter);
    QFETCH(std::optional<int>, ratingAfter);
    const QString file = m_box->touch(QStringLiteral("a.jpg"));
    EmbeddingStore& store = EmbeddingStore::shared();
    store.addTag(file, QStringLiteral("sea"));
    store.setRating(file, 3);
    m_manager->refreshAllTags();
    // Waiting here makes the tag list known before the file disappears, so the last check shows
    // the list follows the store after the change.
    QTRY_COMPARE(m_manager->allTags(), QStringList{QStringLiteral("sea")});
    // Deleted outside the program, before any refresh.
    QVERIFY(QFile::remove(file));
    // The spy starts only after the removal; no row, whether refused or saved, may emit
    // storeUnavailable.
    QSignalSpy refused(m_manager.get(), &OrvManage::storeUnavailable);

    QFuture<ChangeOutcome> writing;
    const QUrl url = urlOf(file);
    // Any other change string falls to the last branch and deletes the tag everywhere; the rows
    // use only the six names shown.
    if (change == "add")
        writing = m_manager->addTag(QStringLiteral("sky"), url);
    else if (change == "rate")
        writing = m_manager->setRating(5, url);
    else if (change == "remove")
        writing = m_manager->removeTag(QStringLiteral("sea"), url);
    else if (change == "rename")
        writing = m_manager->renameTag(QStringLiteral("sea"), QStringLiteral("lake"), url);
    else if (change == "clear")
        writing = m_manager->clearRating(url);
    else
        writing = m_manager->deleteTagGlobally(QStringLiteral("sea"));
    // An empty optional fails the row at the next check.
    const std::optional<ChangeOutcome> outcome = answerOf(writing);
    QVERIFY(outcome);
    QCOMPARE(outcome->saved, saved);
    // A refused change must be classed as fileGone, while a saved one reports no cause.
    QCOMPARE(outcome->cause.kind, saved ? FailureCause::Kind::none : FailureCause::Kind::fileGone);
    QCOMPARE(store.getTags(file), tagsAfter);
    QCOMPARE(store.getRating(file), ratingAfter);
    // The tag list follows the store.
    QTRY_COMPARE(m_manager->allTags(), tagsAfter);
    QCOMPARE(refused.size(), 0);
}

// The library goes, and its store right after it, while the tag list and the cache size
// are read: the reads have ended with the library and publish nothing.
void tst_TagRatingOps::managerGoesWhileTheTagListIsRead()
{
    // Each round gives its store a folder of its own inside dir, so no two rounds share a
    // database.
    QTemporaryDir dir;
    // a.jpg is never created in dir.
    const QUrl photo = urlOf(dir.filePath(QStringLiteral("a.jpg")));
    for (int round = 0; round < 20; ++round) {
        auto store = std::make_unique<EmbeddingStore>(dir.filePath(QString::number(round)));
        OrvManage::Options options;
        options.startUp = OrvManage::StartUp::None;
        // The manager holds only this raw pointer to the store, which is why the manager is
        // destroyed first below.
        options.store = store.get();
        auto manager = std::make_unique<OrvManage>(options);
        QSignalSpy tags(manager.get(), &OrvManage::allTagsChanged);
        QSignalSpy cacheSize(manager.get(), &OrvManage::cacheSizeInMBChanged);
        manager->addTag(QStringLiteral("round %1").arg(round), photo);
        manager->clearCache();
        // The sleep steps through 0, 150, 300 and 450 microseconds across the rounds, so teardown
        // meets the background reads at different stages.
        std::this_thread::sleep_for(std::chrono::microseconds(150 * (round % 4)));
        manager.reset();
        store.reset();
        // Delivers any queued emissions, so a late publication would show up in the spies.
        QCoreApplication::processEvents();
        QCOMPARE(tags.count(), 0);
        QCOMPARE(cacheSize.count(), 0);
    }
    // The background pool must drain within 10 seconds before the test ends.
    QVERIFY(orv::globalPool(orv::Qos::Background)->waitForDone(10000));
}

// Many changes of two files made in a burst, and the program ends as soon as its library has
// gone: every change is in the database, in the order made.
void tst_TagRatingOps::quickWritesAreStoredInOrderWhenTheProgramQuits()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString library = home.filePath(QStringLiteral("library"));
    QVERIFY(QDir().mkpath(library));
    // Both files must exist before the child runs, since it only rates and tags them.
    for (const QString& name : kQuickFiles) {
        QFile file(QDir(library).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kQuickWriter), library);
    // HOME and the XDG folders point into the temporary folder, so the child's database is written
    // there.
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    QProcess copy;
    copy.setProcessEnvironment(environment);
    // The child is this very executable with no arguments; main sees kQuickWriter and runs
    // writeAndQuit instead of the tests.
    copy.start(QCoreApplication::applicationFilePath(), {});
    // A child that has not ended within 60 seconds fails the test with this message.
    QVERIFY2(copy.waitForFinished(60000), "the copy did not end");
    QCOMPARE(copy.exitStatus(), QProcess::NormalExit);
    QCOMPARE(copy.exitCode(), 0);

    // The database is opened from the data folder given to the child as XDG_DATA_HOME.
    EmbeddingStore store(home.filePath(QStringLiteral("data/Orvanta")));
    for (int file = 0; file < 2; ++file) {
        const QString path = QDir(library).filePath(kQuickFiles[file]);
        // Round 29 is the last, so file 0 must hold 5, file 1 must hold 2, and each file must hold
        // only the tag "round 29".
        QCOMPARE(store.getRating(path), std::optional<int>(ratingIn(kQuickRounds - 1, file)));
        QCOMPARE(store.getTags(path), QStringList{roundTag(kQuickRounds - 1)});
    }
}

int main(int argc, char** argv)
{
    // A non-empty kQuickWriter selects the child role; an unset or empty variable runs the tests.
    if (const QByteArray folder = qgetenv(kQuickWriter); !folder.isEmpty())
        return writeAndQuit(argc, argv, QString::fromLocal8Bit(folder));
    QCoreApplication app(argc, argv);
    tst_TagRatingOps test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_tagratingops.moc"
