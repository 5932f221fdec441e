/*
 * Checks MediaSorting::sortedURLs and its date helpers against real files in a FolderSandbox.
 * initTestCase creates the kFiles entries, sets each modification time back from one reference
 * time, and records ratings in m_ratings. scanOrder rebuilds the same URLs in table order, and
 * names turns sorted URLs back into sandbox-relative paths so that a data row can list its
 * expected order by name. sortTable runs each row and supplies ratings through a lambda over
 * ratingsOf. The other slots cover empty and one-item lists, files with no readable date, and
 * creation-date order in a sandbox of their own.
 */
#include "common/FolderFixtures.h"
#include "library/MediaSorting.h"

#include <QtTest>
#include <random>
#include <thread>

namespace {

// Files of the sort table, in the order a folder scan would return them. Each has a
// distinct modification time and, where given, a rating.
struct SortFile {
    // Path relative to the sandbox root; the two same.jpg entries differ only by folder, so they
    // tie on name and date.
    const char* name;
    // Turned into seconds in initTestCase: 30 gives the reference time minus 1800 s.
    int minutesOld; // modification time, minutes before the reference time
    // Only values above 0 are entered in m_ratings, so a 0 row is absent from the table ratingsOf
    // returns.
    int rating;     // 0: no rating stored
};

// The pairs exercise the tie rules: a.jpg and B.jpg differ in case, IMG_2 and IMG_10 in the value
// of a digit run, and the same.jpg pair shares name, date and rating.
const SortFile kFiles[] = {
    {"sub1/same.jpg", 30, 2}, {"IMG_10.jpg", 10, 5}, {"B.jpg", 50, 0},
    {"sub2/same.jpg", 30, 2}, {"IMG_2.jpg", 20, 5},  {"a.jpg", 40, 1},
};

} // namespace

class tst_Sorting : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void sortTable_data();
    void sortTable();
    void shortListsComeBackUnchanged();
    void undatedFilesSortConsistently();
    void creationDateFollowsCreation();

private:
    QList<QUrl> scanOrder() const;
    QStringList names(const QList<QUrl>& urls) const;
    // Returns ratings only for requested paths that m_ratings holds; value() yields an empty
    // optional for a missing key, so unrated paths are left out rather than mapped to 0.
    QHash<QString, int> ratingsOf(const QStringList& paths) const
    {
        QHash<QString, int> table;
        for (const QString& path : paths)
            if (const std::optional<int> rating = m_ratings.value(path))
                table.insert(path, *rating);
        return table;
    }

    FolderSandbox m_box;
    // Keyed by the absolute path touch returned for each file.
    QHash<QString, std::optional<int>> m_ratings;
};

void tst_Sorting::initTestCase()
{
    QVERIFY(m_box.isValid());
    // One reference time for every file keeps the gaps between modification times at exactly the
    // table's minute differences, whenever the test runs.
    const QDateTime reference = QDateTime::currentDateTimeUtc();
    for (const SortFile& file : kFiles) {
        const QString path = m_box.touch(QString::fromUtf8(file.name));
        // B.jpg at 50 minutes goes 3000 s back and so is the oldest file.
        QVERIFY(FolderSandbox::setModified(path, reference.addSecs(-60 * file.minutesOld)));
        if (file.rating > 0)
            m_ratings.insert(path, file.rating);
    }
}

QList<QUrl> tst_Sorting::scanOrder() const
{
    QList<QUrl> urls;
    for (const SortFile& file : kFiles)
        urls << QUrl::fromLocalFile(m_box.path(QString::fromUtf8(file.name)));
    return urls;
}

QStringList tst_Sorting::names(const QList<QUrl>& urls) const
{
    QStringList result;
    for (const QUrl& url : urls)
        result << url.toLocalFile().mid(m_box.root().size() + 1);
    return result;
}

void tst_Sorting::sortTable_data()
{
    QTest::addColumn<SortCriterion>("criterion");
    QTest::addColumn<SortOrder>("order");
    QTest::addColumn<QStringList>("expected");

    const QString s1 = QStringLiteral("sub1/same.jpg"), s2 = QStringLiteral("sub2/same.jpg");
    const QString i2 = QStringLiteral("IMG_2.jpg"), i10 = QStringLiteral("IMG_10.jpg");
    const QString a = QStringLiteral("a.jpg"), b = QStringLiteral("B.jpg");

    // Names: case-insensitive, digit runs by value; equal names keep their scan order
    // ascending and are mirrored descending.
    QTest::newRow("name ascending")
        << SortCriterion::filename << SortOrder::ascending << QStringList{a, b, i2, i10, s1, s2};
    QTest::newRow("name descending")
        << SortCriterion::filename << SortOrder::descending << QStringList{s2, s1, i10, i2, b, a};
    // Equal dates (the two same.jpg) tie like equal names.
    QTest::newRow("modification ascending")
        << SortCriterion::modificationDate << SortOrder::ascending
        << QStringList{b, a, s1, s2, i2, i10};
    // The exact reverse of the ascending row, so sub2/same.jpg now comes before sub1/same.jpg.
    QTest::newRow("modification descending")
        << SortCriterion::modificationDate << SortOrder::descending
        << QStringList{i10, i2, s2, s1, a, b};
    // Unrated first, then 1 to 5, by name within one rating.
    QTest::newRow("rating ascending")
        << SortCriterion::rating << SortOrder::ascending << QStringList{b, a, s1, s2, i2, i10};
    // Reverse of the ascending row, so IMG_10 leads even though name order within rating 5 puts
    // IMG_2 first.
    QTest::newRow("rating descending")
        << SortCriterion::rating << SortOrder::descending << QStringList{i10, i2, s2, s1, a, b};
}

void tst_Sorting::sortTable()
{
    QFETCH(SortCriterion, criterion);
    QFETCH(SortOrder, order);
    QFETCH(QStringList, expected);
    const QList<QUrl> input = scanOrder();
    const QList<QUrl> sorted = MediaSorting::sortedURLs(
        input, criterion, order, [this](const QStringList& p) { return ratingsOf(p); });
    QCOMPARE(names(sorted), expected);
    QCOMPARE(input, scanOrder()); // the input is left alone
}

void tst_Sorting::shortListsComeBackUnchanged()
{
    const QList<QUrl> one{QUrl::fromLocalFile(m_box.path(QStringLiteral("a.jpg")))};
    for (SortCriterion criterion : allSortCriteria())
        for (SortOrder order : allSortOrders()) {
            // With an empty rating provider, both the empty list and the one-item list must come
            // back as given for every criterion and order.
            QCOMPARE(MediaSorting::sortedURLs({}, criterion, order, {}), QList<QUrl>{});
            QCOMPARE(MediaSorting::sortedURLs(one, criterion, order, {}), one);
        }
}

void tst_Sorting::undatedFilesSortConsistently()
{
    // Many undated files among dated ones: an inconsistent comparison would let the sort
    // read outside the list or lose files. Dated files come first, in date order.
    QList<QUrl> input;
    // 200 paths that are never created, so no date can be read for them.
    for (int i = 0; i < 200; ++i)
        input << QUrl::fromLocalFile(m_box.path(QStringLiteral("gone-%1.jpg").arg(i)));
    input << scanOrder();
    // Fixed seed 7 gives the same shuffled order on every run.
    std::mt19937 random(7);
    std::shuffle(input.begin(), input.end(), random);

    const QList<QUrl> sorted =
        MediaSorting::sortedURLs(input, SortCriterion::modificationDate, SortOrder::ascending, {});
    // Same size and the same set of URLs mean no URL was dropped or duplicated.
    QCOMPARE(sorted.size(), input.size());
    QCOMPARE(QSet<QUrl>(sorted.begin(), sorted.end()), QSet<QUrl>(input.begin(), input.end()));
    // The six kFiles entries are the only dated files, so they fill positions 0 to 5, from B.jpg
    // (50 minutes old) to IMG_10.jpg (10).
    const QStringList dated = names(sorted.mid(0, 6));
    QCOMPARE(dated.first(), QStringLiteral("B.jpg"));
    QCOMPARE(dated.last(), QStringLiteral("IMG_10.jpg"));
    for (const QUrl& url : sorted.mid(6))
        QVERIFY(url.toLocalFile().contains(QStringLiteral("gone-")));
    // compareFileDates of each element and the one before it must be false along the whole list,
    // the undated tail included.
    for (qsizetype i = 1; i < sorted.size(); ++i)
        QVERIFY(!MediaSorting::compareFileDates(sorted[i], sorted[i - 1],
                                                MediaSorting::DateKind::modification));
}

void tst_Sorting::creationDateFollowsCreation()
{
    // A sandbox of its own, so that these files' creation times follow the order in which they are
    // made here.
    FolderSandbox box;
    QList<QUrl> created;
    for (const char* name : {"z-first.jpg", "a-second.jpg", "m-third.jpg"}) {
        created << QUrl::fromLocalFile(box.touch(QString::fromUtf8(name)));
        // Pauses 15 ms between files to separate their creation times.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    // No creation time for the first file means the file system offers none, and the test is
    // skipped.
    if (!MediaSorting::fileDate(created.first().toLocalFile(), MediaSorting::DateKind::creation))
        QSKIP("this file system records no creation time");
    // Neither this order nor name order (a, m, z) matches creation order, so only creation dates
    // can produce `created`.
    const QList<QUrl> reversed{created[2], created[0], created[1]};
    QCOMPARE(
        MediaSorting::sortedURLs(reversed, SortCriterion::creationDate, SortOrder::ascending, {}),
        created);
    QCOMPARE(
        MediaSorting::sortedURLs(reversed, SortCriterion::creationDate, SortOrder::descending, {}),
        (QList<QUrl>{created[2], created[1], created[0]}));
}

QTEST_GUILESS_MAIN(tst_Sorting)
#include "tst_sorting.moc"
