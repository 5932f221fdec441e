/*
 * Checks the console helpers' number and list formatting and that orv::logLine keeps each line
 * whole when many threads write at once, with LogCapture collecting the output. floatText must
 * give a text that reads back to the same float, switching between fixed and exponent notation by
 * magnitude, and fixedText rounds to a given count of decimals.
 */
#include "LogCapture.h"
#include "platform/Console.h"

#include <QtTest>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

class TestConsole : public QObject {
    Q_OBJECT
private slots:
    void floatText_data();
    void floatText();
    void floatTextReadsBack();
    void fixedText_data();
    void fixedText();
    void lists();
    void linesFromManyThreadsStayWhole();
};

void TestConsole::floatText_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0f << "0.0";
    QTest::newRow("one") << 1.0f << "1.0";
    QTest::newRow("negative") << -2.5f << "-2.5";
    QTest::newRow("shortest digits") << 100.00296f << "100.00296";
    QTest::newRow("tenth") << 0.1f << "0.1";
    QTest::newRow("small fixed") << 0.0001f << "0.0001";
    QTest::newRow("small exponent") << 1e-05f << "1e-05";
    QTest::newRow("tiny") << 1.5e-07f << "1.5e-07";
    QTest::newRow("large fixed") << 16777216.0f << "16777216.0";
    QTest::newRow("large exponent") << 1e16f << "1e+16";
    QTest::newRow("similarity") << 0.2734f << "0.2734";
    QTest::newRow("logit scale") << 100.0f << "100.0";
}

void TestConsole::floatText()
{
    QFETCH(float, value);
    QFETCH(QString, text);
    QCOMPARE(orv::floatText(value), text);
}

void TestConsole::floatTextReadsBack()
{
    // Every text must parse back to the very same float, whatever its magnitude.
    std::srand(7);
    // The fixed seed makes every run check the same 20,000 values; mantissas lie in [0, 1] and
    // exponents run from -30 to 29, so magnitudes span about sixty decades.
    for (int i = 0; i < 20000; ++i) {
        const float mantissa = static_cast<float>(std::rand()) / RAND_MAX;
        const int exponent = std::rand() % 60 - 30;
        const float value = mantissa * std::pow(10.0f, static_cast<float>(exponent));
        const QString text = orv::floatText(value);
        bool ok = false;
        const float back = text.toFloat(&ok);
        QVERIFY2(ok && back == value, qPrintable(text));
    }
}

void TestConsole::fixedText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");
    // 1.005 has no exact double and the nearest one lies just below it, so two decimals round down
    // to 1.00.
    QTest::newRow("two") << 1.005 << 2 << "1.00";
    QTest::newRow("four") << 0.123456 << 4 << "0.1235";
    QTest::newRow("megabytes") << 2.5 << 2 << "2.50";
    QTest::newRow("zero") << 0.0 << 4 << "0.0000";
}

void TestConsole::fixedText()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QCOMPARE(orv::fixedText(value, decimals), text);
}

void TestConsole::lists()
{
    QCOMPARE(orv::listText({}), QStringLiteral("[]"));
    QCOMPARE(orv::listText({"1", "2"}), QStringLiteral("[1, 2]"));
    QCOMPARE(orv::quotedListText({"a", "b c"}), QStringLiteral("[\"a\", \"b c\"]"));
}

void TestConsole::linesFromManyThreadsStayWhole()
{
    LogCapture capture;
    std::vector<std::thread> threads;
    // Eight threads of 100 lines give the 800 expected; a line split or joined by another thread's
    // output would fail the pattern below.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i)
                orv::logLine(QStringLiteral("thread %1 line %2").arg(t).arg(i));
        });
    for (auto& th : threads)
        th.join();
    const QStringList lines = capture.lines();
    QCOMPARE(lines.size(), 800);
    for (const QString& line : lines)
        QVERIFY2(QRegularExpression("^thread \\d line \\d+$").match(line).hasMatch(),
                 qPrintable(line));
}

QTEST_APPLESS_MAIN(TestConsole)
#include "tst_console.moc"
