/*
 * Checks TagsAndRatings::completions, which merges tags held in an EmbeddingStore with the
 * predefined tags of the current language. For each test, init fixes the language sources to
 * English and opens a new store in a temporary directory. cleanup closes the store before its
 * directory is removed, and cleanupTestCase clears the language override. The data rows pin down
 * how stored and table entries alternate, the limit, prefix trimming and case, and how repeats are
 * dropped.
 */
#include "engine/predefined/PredefinedTags.h"
#include "library/TagsAndRatings.h"
#include "store/EmbeddingStore.h"

#include <QTemporaryDir>
#include <QtTest>
#include <memory>

// The tag completion: the store's tags merged with the current language's predefined ones.
class tst_TagCompletions : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void cleanupTestCase() { setLanguageSourcesForTesting(std::nullopt); }

    void completions_data();
    void completions();
    void completionsFollowTheCurrentLanguage();

private:
    // A store of its own, holding `tags` on one file.
    void storeTags(const QStringList& tags);
    // Each call builds a TagsAndRatings whose store getter returns the store m_store held at that
    // call.
    TagsAndRatings tags()
    {
        return TagsAndRatings([store = m_store.get()]() -> EmbeddingStore& { return *store; });
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<EmbeddingStore> m_store;
};

void tst_TagCompletions::init()
{
    setLanguageSourcesForTesting(LanguageSources{"en", "en-US", "en"});
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_store = std::make_unique<EmbeddingStore>(m_dir->path());
    // Waits for the store's start check before any tag is added.
    m_store->waitForStartCheckForTesting();
}

void tst_TagCompletions::cleanup()
{
    // The store goes before its directory, so it is closed before its files are deleted.
    m_store.reset();
    m_dir.reset();
}

void tst_TagCompletions::storeTags(const QStringList& tags)
{
    // Every tag goes on the one path /p/a.jpg, and each add must succeed.
    for (const QString& tag : tags)
        QVERIFY(m_store->addTag("/p/a.jpg", tag));
}

void tst_TagCompletions::completions_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("expected");
    // The English table's entries starting with "be": Bee, Beetle, Bear, Beaver, Beach, ...
    const QStringList stored = {"Beach", "beer", "sea"};
    QTest::newRow("alternate, stored first")
        << stored << "be" << 5 << QStringList({"Beach", "Bee", "beer", "Beetle", "Bear"});
    QTest::newRow("limit 2") << stored << "be" << 2 << QStringList({"Beach", "Bee"});
    QTest::newRow("prefix trimmed, case ignored") << stored << "  BEA\n"
                                                  << 3 << QStringList({"Beach", "Bear", "Beaver"});
    QTest::newRow("stored repeat of a predefined tag")
        << QStringList{"bee"} << "bee" << 4 << QStringList({"bee", "Beetle", "Beef", "Beer"});
    QTest::newRow("blank prefix") << stored << " \n" << 5 << QStringList();
    QTest::newRow("table repeats appear once")
        << QStringList() << "meeting" << 5 << QStringList({"Meeting"});
    // A second spelling of a stored tag keeps its turn in the alternation though it is
    // dropped: the table's next entry follows in its place.
    QTest::newRow("stored spellings of one tag")
        << QStringList({"Beach", "beach", "beer"}) << "be" << 5
        << QStringList({"Beach", "Bee", "Beetle", "beer", "Bear"});
}

void tst_TagCompletions::completions()
{
    QFETCH(QStringList, stored);
    QFETCH(QString, prefix);
    QFETCH(int, limit);
    QFETCH(QStringList, expected);
    storeTags(stored);
    QCOMPARE(tags().completions(prefix, limit), expected);
}

void tst_TagCompletions::completionsFollowTheCurrentLanguage()
{
    storeTags({"海边"});
    setLanguageSourcesForTesting(LanguageSources{"en", "zh-Hans-CN", "en"});
    // zh-Hans-CN brings in the Chinese table, and the stored tag still leads.
    QCOMPARE(tags().completions("海", 4), QStringList({"海边", "海洋动物", "海豹", "海狮"}));
    setLanguageSourcesForTesting(LanguageSources{"en", "en-US", "en"});
    // Back in English, only the stored tag matches.
    QCOMPARE(tags().completions("海", 4), QStringList{"海边"});
}

QTEST_GUILESS_MAIN(tst_TagCompletions)
#include "tst_tagcompletions.moc"
