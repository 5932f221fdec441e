/*
 * Checks the English and Chinese predefined tag tables and the rule that picks between them. The
 * table checks cover size, distinct count, first and last entries, repeated names and spelling.
 * Other checks confirm that each table is one shared object, even when several threads reach it
 * first, and how LanguageSources decides on Chinese. Some tests override the language sources or
 * the default locale, and cleanup undoes both after every test function, so each test starts from
 * the platform's own sources and the C locale.
 */
#include "engine/predefined/PredefinedTags.h"

#include <QLocale>
#include <QSet>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// The names a table holds more than once, each in its first position's order.
QStringList repeatedNames(const QStringList& table)
{
    // Collects each repeated name once: {"A", "B", "A", "A"} gives {"A"}, because the second "A"
    // adds it and the third finds it already listed.
    QStringList repeated;
    QSet<QString> seen;
    for (const QString& name : table) {
        // The first sighting only fills `seen`, so a name counts as repeated from its second
        // occurrence on.
        if (seen.contains(name) && !repeated.contains(name))
            repeated << name;
        seen.insert(name);
    }
    return repeated;
}

} // namespace

class TestPredefinedTags : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this after each test function; passing nullopt drops any override so later calls
    // read the real language sources again.
    void cleanup()
    {
        setLanguageSourcesForTesting(std::nullopt);
        QLocale::setDefault(QLocale::c());
    }

    void tablesHoldEveryEntryInOrder_data();
    void tablesHoldEveryEntryInOrder();
    void namesAreClean();
    void tablesAreBuiltOnceAcrossThreads();
    void languageTest_data();
    void languageTest();
    void predefinedTagsFollowsTheLanguageAtEachCall();
    void defaultLocaleDecidesFirst();
};

void TestPredefinedTags::tablesHoldEveryEntryInOrder_data()
{
    QTest::addColumn<QStringList>("table");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("distinct");
    QTest::addColumn<QStringList>("firstFive");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QStringList>("repeated");
    // Both rows expect size minus distinct to be 27 (955 - 928 and 993 - 966), and each repeated
    // list has 27 names. So every repeated name occurs exactly twice.
    QTest::newRow("English")
        << englishPredefinedTags() << 955 << 928
        << QStringList({"Portrait", "Face", "Person", "People", "Child"}) << "Traditional"
        << QStringList({"Meeting",     "Laughing", "Happy",    "Sad",      "Serious", "Walking",
                        "Running",     "Dancing",  "Playing",  "Reading",  "Wedding", "Birthday",
                        "Celebration", "Party",    "Festival", "Vacation", "Fish",    "Duck",
                        "Salmon",      "Chicken",  "Garden",   "Violet",   "Rice",    "Orange",
                        "Top",         "Night",    "Calm"});
    QTest::newRow("Chinese") << chinesePredefinedTags() << 993 << 966
                             << QStringList({"人物", "人像", "肖像", "脸部", "面部"}) << "娱乐"
                             << QStringList({"聚会", "开心", "悲伤", "思考", "跑步", "婚礼", "生日",
                                             "庆祝", "派对", "节日", "假期", "休息", "表演", "演出",
                                             "比赛", "娱乐", "放松", "专注", "认真", "温馨", "蟹",
                                             "虾",   "竹林", "地铁", "帆船", "烧烤", "春节"});
}

void TestPredefinedTags::tablesHoldEveryEntryInOrder()
{
    QFETCH(QStringList, table);
    QFETCH(int, size);
    QFETCH(int, distinct);
    QFETCH(QStringList, firstFive);
    QFETCH(QString, last);
    QFETCH(QStringList, repeated);
    QCOMPARE(table.size(), size);
    // The distinct count comes from building a set over the whole table.
    QCOMPARE(QSet<QString>(table.begin(), table.end()).size(), distinct);
    QCOMPARE(table.mid(0, 5), firstFive);
    QCOMPARE(table.last(), last);
    QStringList found = repeatedNames(table);
    // Both lists are sorted so the comparison checks which names repeat, not the order
    // repeatedNames finds them in.
    found.sort();
    repeated.sort();
    QCOMPARE(found, repeated);
}

// English names must be non-empty, untrimmed-free, comma-free and start with an upper-case letter,
// and exactly 44 of them are phrases with a space. Chinese names are limited to 1 to 5 UTF-16 code
// units; the index checks pin single entries to their positions.
void TestPredefinedTags::namesAreClean()
{
    int phrases = 0;
    for (const QString& name : englishPredefinedTags()) {
        QVERIFY2(!name.isEmpty() && name == name.trimmed() && !name.contains(','),
                 qPrintable(name));
        QVERIFY2(name.front().isUpper(), qPrintable(name));
        phrases += name.contains(' ') ? 1 : 0;
    }
    QCOMPARE(phrases, 44);
    QCOMPARE(englishPredefinedTags().indexOf("Front View"), 59);
    QCOMPARE(englishPredefinedTags().indexOf("Yo-yo"), 577);
    for (const QString& name : chinesePredefinedTags())
        QVERIFY2(name.size() >= 1 && name.size() <= 5 && !name.contains(','), qPrintable(name));
    QCOMPARE(chinesePredefinedTags().indexOf("T恤"), 750);
}

// Eight tasks on the global thread pool alternate between the two tables. Comparing addresses
// requires every call, from any thread, to return a reference to the same table object.
void TestPredefinedTags::tablesAreBuiltOnceAcrossThreads()
{
    QList<QFuture<const QStringList*>> readers;
    for (int i = 0; i < 8; ++i)
        readers << QtConcurrent::run(
            [i] { return i % 2 ? &englishPredefinedTags() : &chinesePredefinedTags(); });
    for (int i = 0; i < readers.size(); ++i) {
        const QStringList* table = readers[i].result();
        QCOMPARE(table, i % 2 ? &englishPredefinedTags() : &chinesePredefinedTags());
    }
}

// The rows expect a preferred code to count case-insensitively ("ZH-TW"), a lone locale code "ZH"
// not to count while a lone legacy "ZH" does, and "zh" to match only at the start of a code.
void TestPredefinedTags::languageTest_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("preferred");
    QTest::addColumn<QString>("legacy");
    QTest::addColumn<bool>("chinese");
    QTest::newRow("locale zh, preferred en-US") << "zh"
                                                << "en-US"
                                                << "zh" << true;
    QTest::newRow("locale en, preferred zh-Hans-CN") << "en"
                                                     << "zh-Hans-CN"
                                                     << "en" << true;
    QTest::newRow("locale en, preferred en-US") << "en"
                                                << "en-US"
                                                << "en" << false;
    QTest::newRow("preferred upper case") << "en"
                                          << "ZH-TW"
                                          << "en" << true;
    QTest::newRow("locale code not lower-cased") << "ZH"
                                                 << ""
                                                 << "" << false;
    QTest::newRow("legacy code only") << ""
                                      << ""
                                      << "ZH" << true;
    QTest::newRow("nothing") << ""
                             << ""
                             << "" << false;
    QTest::newRow("zh inside, not at the start") << "en"
                                                 << "en-zh"
                                                 << "xzh" << false;
}

void TestPredefinedTags::languageTest()
{
    QFETCH(QString, locale);
    QFETCH(QString, preferred);
    QFETCH(QString, legacy);
    QFETCH(bool, chinese);
    // LanguageSources is filled in the order locale code, preferred code, legacy code.
    QCOMPARE(isChineseLanguage(LanguageSources{locale, preferred, legacy}), chinese);
}

// The override switches from a Chinese to an English preferred code within one test. The second
// half therefore shows that the table choice is made again at each call, not remembered from the
// first.
void TestPredefinedTags::predefinedTagsFollowsTheLanguageAtEachCall()
{
    setLanguageSourcesForTesting(LanguageSources{"en", "zh-Hans", "en"});
    QVERIFY(isChineseLanguage());
    QCOMPARE(predefinedTags().size(), 993);
    QCOMPARE(&predefinedTags(), &chinesePredefinedTags());
    setLanguageSourcesForTesting(LanguageSources{"en", "en-US", "en"});
    QVERIFY(!isChineseLanguage());
    QCOMPARE(predefinedTags().size(), 955);
    QCOMPARE(predefinedTags(), englishPredefinedTags());
}

// cleanup has removed any override, so currentLanguageSources reads the default locale set here.
// The first entry is compared with the Chinese table's first entry from the data row.
void TestPredefinedTags::defaultLocaleDecidesFirst()
{
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    QCOMPARE(currentLanguageSources().localeLanguageCode, QString("zh"));
    QCOMPARE(currentLanguageSources().legacyLanguageCode, QString("zh"));
    QVERIFY(isChineseLanguage());
    QCOMPARE(predefinedTags().first(), QString("人物"));
}

QTEST_APPLESS_MAIN(TestPredefinedTags)
#include "tst_predefinedtags.moc"
