/*
 * Exercises the tag and rating calls of EmbeddingStore, each test on a fresh StoreFixture. Results
 * are read back through the store's own getters and, where the store's answer alone would not show
 * it, through raw SQL via fixture.column or fixture.exec. LogCapture is opened after setup in
 * several tests, so only lines logged by the call under test are checked, often to assert that
 * nothing was logged. Data-driven slots pair a _data function that fills QTest rows with a body
 * that QFETCHes them, and QtTest runs that body once per row.
 */
#include "LogCapture.h"
#include "StoreFixture.h"

#include <array>

// QtTest runs each private slot as a test function; a slot ending in _data supplies the rows for
// the slot of the same name without that suffix.
class TestTagsRatings : public QObject {
    Q_OBJECT

private slots:
    void addTagTrimsAndIgnoresRepeats();
    void getTagsOrdersIgnoringCase();
    void renameTag_data();
    void renameTag();
    void renameTagFailureKeepsTheOldTag();
    void suggestTags_data();
    void suggestTags();
    void suggestTagsMatchesWildcardsLiterally_data();
    void suggestTagsMatchesWildcardsLiterally();
    void deleteTagGloballyAndCounts();
    void fetchPathsByTagLines();
    void ratings_data();
    void ratings();
    void ratingsOfMorePathsThanOneStatementTakes();
};

// Tags are trimmed before storing, so '  beach\n' and 'beach' give one row and a whitespace-only
// tag adds nothing. 'Beach' is kept apart because case matters, so two rows result.
void TestTagsRatings::addTagTrimsAndIgnoresRepeats()
{
    StoreFixture fixture;
    EmbeddingStore& store = fixture.store();
    LogCapture log;
    store.addTag("/p/a.jpg", "  beach\n");
    store.addTag("/p/a.jpg", "beach");
    store.addTag("/p/a.jpg", " \t\n ");
    store.addTag("/p/a.jpg", "Beach");
    QStringList tags = store.getTags("/p/a.jpg");
    // Order is not under test here, so the list is sorted first; QStringList::sort is
    // case-sensitive and puts 'Beach' before 'beach'.
    tags.sort();
    QCOMPARE(tags, QStringList({"Beach", "beach"}));
    // Counting the rows directly shows the repeats were never stored twice, rather than merely
    // collapsed when read.
    QCOMPARE(fixture.column("SELECT COUNT(*) FROM image_tags"), QStringList{"2"});
    // A tag is removed exactly as given; other files keep theirs.
    store.addTag("/p/b.jpg", "beach");
    store.removeTag("/p/a.jpg", "beach");
    // Removing a tag the file does not have must stay silent; the empty-log check at the end
    // covers this call and the repeats above.
    store.removeTag("/p/a.jpg", "missing");
    QCOMPARE(store.getTags("/p/a.jpg"), QStringList{"Beach"});
    QCOMPARE(store.getTags("/p/b.jpg"), QStringList{"beach"});
    QVERIFY(log.lines().isEmpty());
}

// Tags come back sorted alphabetically without regard to case, both for one file and across all
// files, so 'Banana' lands between 'apple' and 'cherry'.
void TestTagsRatings::getTagsOrdersIgnoringCase()
{
    StoreFixture fixture;
    for (const char* tag : {"cherry", "Banana", "apple"})
        fixture.store().addTag("/p/a.jpg", tag);
    fixture.store().addTag("/p/b.jpg", "apple");
    fixture.store().addTag("/p/b.jpg", "Date");
    QCOMPARE(fixture.store().getTags("/p/a.jpg"), QStringList({"apple", "Banana", "cherry"}));
    // Each distinct tag is listed once: 'apple' is on both files but appears a single time.
    QCOMPARE(fixture.store().listAllTags(), QStringList({"apple", "Banana", "cherry", "Date"}));
}

// Each row gives the file's tags before the rename, the rename arguments, and the expected tags
// afterwards in the order getTags returns them.
void TestTagsRatings::renameTag_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("oldTag");
    QTest::addColumn<QString>("newTag");
    QTest::addColumn<QStringList>("after");
    // The new tag is trimmed as in addTag, so ' sea\n' is stored as 'sea'.
    QTest::newRow("plain") << QStringList{"beach"} << "beach"
                           << " sea\n"
                           << QStringList{"sea"};
    // A new tag that differs only in case leaves the old spelling in place.
    QTest::newRow("case only") << QStringList{"beach"} << "beach"
                               << "Beach" << QStringList{"beach"};
    // When the target already exists, the old tag goes and no second 'sea' is made.
    QTest::newRow("target already there") << QStringList{"beach", "sea"} << "beach"
                                          << "sea" << QStringList{"sea"};
    // A new tag that is blank after trimming leaves the old tag untouched.
    QTest::newRow("blank new tag") << QStringList{"beach"} << "beach"
                                   << "  " << QStringList{"beach"};
    // If the old tag is absent, the new one is still added, giving sea and sky.
    QTest::newRow("old tag absent") << QStringList{"sea"} << "beach"
                                    << "sky" << QStringList({"sea", "sky"});
}

// Each row starts from its own empty store, so no row sees another row's tags.
void TestTagsRatings::renameTag()
{
    QFETCH(QStringList, before);
    QFETCH(QString, oldTag);
    QFETCH(QString, newTag);
    QFETCH(QStringList, after);
    StoreFixture fixture;
    for (const QString& tag : before)
        fixture.store().addTag("/p/a.jpg", tag);
    fixture.store().renameTag("/p/a.jpg", oldTag, newTag);
    QCOMPARE(fixture.store().getTags("/p/a.jpg"), after);
}

// The trigger aborts the insert of 'sea', so the rename fails partway. The old tag must survive,
// which shows the removal and the insertion are undone together.
void TestTagsRatings::renameTagFailureKeepsTheOldTag()
{
    StoreFixture fixture;
    fixture.store().addTag("/p/a.jpg", "beach");
    fixture.exec("CREATE TRIGGER refuse BEFORE INSERT ON image_tags WHEN NEW.tag = 'sea' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    LogCapture log;
    fixture.store().renameTag("/p/a.jpg", "beach", "sea");
    QCOMPARE(fixture.store().getTags("/p/a.jpg"), QStringList{"beach"});
    // On failure, QVERIFY2 prints every captured line, showing what was logged instead.
    QVERIFY2(log.containsPrefix("❌ renameTag"), qPrintable(log.lines().join('\n')));
    // The connection is usable afterwards: no transaction was left open.
    fixture.store().addTag("/p/a.jpg", "sky");
    // Reopening reads back from the database file, so 'sky' must have been committed and not just
    // be visible on the open connection.
    fixture.reopen();
    QCOMPARE(fixture.store().getTags("/p/a.jpg"), QStringList({"beach", "sky"}));
}

// The stored side of the tag completion; its merge with the predefined tags is the
// library's (tst_tagcompletions).
void TestTagsRatings::suggestTags_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("expected");
    // The stored tags mix case, so the rows can show that prefix matching ignores it.
    const QStringList stored = {"Beach", "beer", "sea"};
    QTest::newRow("stored only") << stored << "be" << 5 << QStringList({"Beach", "beer"});
    // The prefix is trimmed and matched without case, so '  BEA\n' finds only 'Beach'.
    QTest::newRow("prefix trimmed, case ignored") << stored << "  BEA\n"
                                                  << 3 << QStringList({"Beach"});
    // A prefix that is blank after trimming yields no suggestions, rather than every tag.
    QTest::newRow("blank prefix") << stored << " \n" << 5 << QStringList();
    // Every spelling is listed, for the merge to drop repeats in its own order.
    QTest::newRow("case variants") << QStringList({"bear", "Beach", "beach"}) << "be" << 1
                                   << QStringList({"Beach", "beach", "bear"});
    // The names are zero-padded to two digits, tag00 to tag24, so text order matches number order
    // and mid() picks the expected leading ones.
    QStringList many;
    for (int i = 0; i < 25; ++i)
        many << QStringLiteral("tag%1").arg(i, 2, 10, QLatin1Char('0'));
    // These rows fit a cap of the larger of 20 and three times the limit: a limit of 2 gives
    // max(20, 6) = 20 of the 25 stored tags.
    QTest::newRow("at most 20 for a small limit") << many << "tag" << 2 << many.mid(0, 20);
    // A limit of 8 gives 3 x 8 = 24, one short of the 25 stored.
    QTest::newRow("at most 3 x limit") << many << "tag" << 8 << many.mid(0, 24);
}

void TestTagsRatings::suggestTags()
{
    QFETCH(QStringList, stored);
    QFETCH(QString, prefix);
    QFETCH(int, limit);
    QFETCH(QStringList, expected);
    StoreFixture fixture;
    for (const QString& tag : stored)
        fixture.store().addTag("/p/a.jpg", tag);
    QCOMPARE(fixture.store().suggestTags(prefix, limit), expected);
}

// The prefix is matched as plain text, so the SQL LIKE wildcards '%' and '_', and a backslash,
// must match only themselves; 'axb' and 'xzy' are stored as decoys.
void TestTagsRatings::suggestTagsMatchesWildcardsLiterally_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("percent") << "100%" << QStringList{"100%"};
    // 'axb' would match too if '_' stood for any single character; only 'a_b' is expected.
    QTest::newRow("underscore") << "a_" << QStringList{"a_b"};
    // The C++ literal is the two characters x and a backslash, so only the stored tag holding that
    // backslash may match.
    QTest::newRow("backslash") << "x\\" << QStringList{"x\\y"};
    // A plain prefix still reaches both tags that begin with 100, including the one with the
    // percent sign.
    QTest::newRow("plain") << "100" << QStringList({"100%", "100abc"});
}

void TestTagsRatings::suggestTagsMatchesWildcardsLiterally()
{
    QFETCH(QString, prefix);
    QFETCH(QStringList, expected);
    StoreFixture fixture;
    for (const char* tag : {"100%", "100abc", "a_b", "axb", "x\\y", "xzy"})
        fixture.store().addTag("/p/a.jpg", tag);
    QCOMPARE(fixture.store().suggestTags(prefix, 5), expected);
}

// Counting, path lookup and deletion all use the exact case: 'sea' on two files and 'Sea' on one
// are handled apart.
void TestTagsRatings::deleteTagGloballyAndCounts()
{
    StoreFixture fixture;
    EmbeddingStore& store = fixture.store();
    store.addTag("/p/a.jpg", "sea");
    store.addTag("/p/b.jpg", "sea");
    store.addTag("/p/b.jpg", "Sea");
    // A vector is stored for 'sea' to show that deleting the tag from every file leaves its tag
    // vector in place.
    store.storeTagVector("sea", {1.0f});
    QCOMPARE(store.getTagCount("sea"), 2);
    QCOMPARE(store.getTagCount("Sea"), 1);
    // The paths of each tag agree with its count, tags that differ in case apart.
    const auto pathsOf = [&store](const QString& tag) {
        QStringList paths = store.fetchPathsByTag(tag);
        paths.sort();
        return paths;
    };
    QCOMPARE(pathsOf("sea"), (QStringList{"/p/a.jpg", "/p/b.jpg"}));
    QCOMPARE(pathsOf("Sea"), QStringList{"/p/b.jpg"});
    store.deleteTagGlobally("sea");
    QCOMPARE(store.getTagCount("sea"), 0);
    QCOMPARE(store.getTagCount("Sea"), 1);
    QCOMPARE(pathsOf("sea"), QStringList());
    QCOMPARE(pathsOf("Sea"), QStringList{"/p/b.jpg"});
    // Once every 'sea' row is gone, only 'Sea' remains in the tag list.
    QCOMPARE(store.listAllTags(), QStringList{"Sea"});
    QVERIFY(store.loadTagVector("sea").has_value());
}

// Both log lines are compared exactly, including the count in the second, so any change to their
// wording breaks this test.
void TestTagsRatings::fetchPathsByTagLines()
{
    StoreFixture fixture;
    fixture.store().addTag("/p/a.jpg", "sea");
    LogCapture log;
    QCOMPARE(fixture.store().fetchPathsByTag("sea"), QStringList{"/p/a.jpg"});
    QCOMPARE(log.lines(),
             QStringList({"🏷️ EmbeddingStore: fetchPathsByTag called with tag: 'sea'",
                          "🏷️ EmbeddingStore: fetchPathsByTag returning 1 paths for "
                          "tag 'sea'"}));
}

// Each row gives the rating passed to setRating and what getRating should return: 1 to 5 are
// stored, while 0, 6, -1 and no value all clear the rating.
void TestTagsRatings::ratings_data()
{
    QTest::addColumn<std::optional<int>>("rating");
    QTest::addColumn<std::optional<int>>("stored");
    QTest::newRow("1") << std::optional<int>(1) << std::optional<int>(1);
    QTest::newRow("5") << std::optional<int>(5) << std::optional<int>(5);
    QTest::newRow("0 clears") << std::optional<int>(0) << std::optional<int>();
    QTest::newRow("6 clears") << std::optional<int>(6) << std::optional<int>();
    QTest::newRow("-1 clears") << std::optional<int>(-1) << std::optional<int>();
    QTest::newRow("none clears") << std::optional<int>() << std::optional<int>();
}

void TestTagsRatings::ratings()
{
    QFETCH(std::optional<int>, rating);
    QFETCH(std::optional<int>, stored);
    StoreFixture fixture;
    EmbeddingStore& store = fixture.store();
    // Both files start at 3, so each row can check that changing a's rating moves it out of the
    // count for 3 while b stays there.
    store.setRating("/p/a.jpg", 3);
    store.setRating("/p/b.jpg", 3);
    LogCapture log;
    store.setRating("/p/a.jpg", rating);
    QCOMPARE(store.getRating("/p/a.jpg"), stored);
    QCOMPARE(store.getRating("/p/none.jpg"), std::optional<int>());
    // There are two threes only when a keeps 3; otherwise b is the only one left.
    const int threes = stored == 3 ? 2 : 1;
    QCOMPARE(store.getRatingCount(3), threes);
    // counts[n - 1] is the expected number of files rated n. A stored 5 makes it {0, 0, 1, 0, 1};
    // a cleared rating leaves only b's 1 at index 2.
    std::array<int, 5> counts{0, 0, threes, 0, 0};
    if (stored && *stored != 3)
        counts[size_t(*stored - 1)] = 1;
    for (int n = 1; n <= 5; ++n) {
        QCOMPARE(store.getRatingCount(n), counts[size_t(n - 1)]);
        QCOMPARE(store.fetchPathsByRating(n).size(), counts[size_t(n - 1)]);
    }
    if (stored) {
        QCOMPARE(store.fetchPathsByRating(*stored).contains("/p/a.jpg"), true);
        QCOMPARE(store.getRatingCount(*stored), *stored == 3 ? 2 : 1);
    }
    QHash<QString, int> expected{{"/p/b.jpg", 3}};
    if (stored)
        expected.insert("/p/a.jpg", *stored);
    // The list holds an unrated path and b twice. The result has one entry per rated path, so
    // repeats and unrated paths add nothing.
    QCOMPARE(store.getRatings({"/p/none.jpg", "/p/b.jpg", "/p/a.jpg", "/p/b.jpg"}), expected);
    // Out-of-range and absent ratings clear the rating without logging anything.
    QVERIFY(log.lines().isEmpty());
}

// All 70000 paths go to one getRatings call. Rated paths at the start, at index 40000 and at the
// end must all be found and merged into one hash.
void TestTagsRatings::ratingsOfMorePathsThanOneStatementTakes()
{
    StoreFixture fixture;
    EmbeddingStore& store = fixture.store();
    QStringList paths;
    for (int i = 0; i < 70000; ++i)
        paths << QStringLiteral("/big/%1.jpg").arg(i);
    store.setRating(paths.first(), 1);
    store.setRating(paths[40000], 4);
    store.setRating(paths.last(), 5);
    const QHash<QString, int> expected{{paths.first(), 1}, {paths[40000], 4}, {paths.last(), 5}};
    QCOMPARE(store.getRatings(paths), expected);
    // An empty list gives an empty hash rather than a failure.
    QVERIFY(store.getRatings({}).isEmpty());
}

QTEST_GUILESS_MAIN(TestTagsRatings)
#include "tst_tagsratings.moc"
