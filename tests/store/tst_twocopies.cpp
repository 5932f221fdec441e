// Two copies of the program on one library database, and files beside the database that are
// not what SQLite expects: no write is lost to the other copy's lock, no wait lasts for ever.

#include "LogCapture.h"
#include "StoreFixture.h"
#include "Watchdog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr int kWritesPerCopy = 30;

QString copyPath(const QString& copy, int i)
{
    return QStringLiteral("/library/%1/%2.jpg").arg(copy).arg(i);
}

// A second copy of the program: once told to go (a line on its input), it sets a rating and
// a tag on each of its own files, and exits with the number of writes that were not stored.
int runCopy(const QString& directory, const QString& copy)
{
    EmbeddingStore store(directory);
    store.waitForStartCheckForTesting();
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    char line[16];
    if (!std::fgets(line, sizeof line, stdin))
        return 100;
    int failed = 0;
    for (int i = 0; i < kWritesPerCopy; ++i) {
        failed += store.setRating(copyPath(copy, i), 1 + i % 5) ? 0 : 1;
        failed += store.addTag(copyPath(copy, i), QStringLiteral("tag %1").arg(i)) ? 0 : 1;
    }
    return failed;
}

void makePipe(const QString& path)
{
    QVERIFY2(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0, qPrintable(path));
}

} // namespace

class TestTwoCopies : public QObject {
    Q_OBJECT

private slots:
    void writesOfTwoCopiesAllLand();
    void writeMeetingALockHeldForGoodFailsInTime();
    void fileBesideTheDatabaseThatIsNotRegularIsRefused_data();
    void fileBesideTheDatabaseThatIsNotRegularIsRefused();
    void journalThatTurnsIntoAPipeLaterIsRefused();
};

void TestTwoCopies::writesOfTwoCopiesAllLand()
{
    StoreFixture fixture;
    fixture.close();

    // Another connection holds the write lock as the copies start writing, as a copy in the
    // middle of a long write does; the copies then write at the same time as each other.
    SqliteDatabase holder;
    QVERIFY(holder.open(fixture.databasePath(), nullptr));
    QList<QProcess*> copies;
    const auto cleanUp = qScopeGuard([&] {
        for (QProcess* copy : copies) {
            copy->kill();
            copy->waitForFinished();
            delete copy;
        }
    });
    for (const QString& name : {QStringLiteral("a"), QStringLiteral("b")}) {
        auto* copy = new QProcess;
        copies << copy;
        copy->start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--copy"), fixture.directory(), name});
        QVERIFY(copy->waitForStarted());
    }
    // Each copy says when its store is open (after the store's own lines).
    for (QProcess* copy : copies) {
        QByteArray line;
        while (line != "ready\n") {
            while (!copy->canReadLine())
                QVERIFY(copy->waitForReadyRead(20000));
            line = copy->readLine();
        }
    }
    QVERIFY(holder.exec("BEGIN IMMEDIATE", nullptr));
    for (QProcess* copy : copies)
        copy->write("go\n");
    QTest::qWait(400);
    QVERIFY(holder.exec("COMMIT", nullptr));

    for (QProcess* copy : copies) {
        // waitForFinished() says false for a copy that has already ended.
        QVERIFY(copy->state() == QProcess::NotRunning || copy->waitForFinished(60000));
        QCOMPARE(copy->exitStatus(), QProcess::NormalExit);
        QVERIFY2(copy->exitCode() == 0,
                 qPrintable(QStringLiteral("%1 writes were not stored:\n").arg(copy->exitCode()) +
                            QString::fromUtf8(copy->readAllStandardOutput())));
    }
    QCOMPARE(fixture.column("SELECT COUNT(*) FROM image_ratings"),
             QStringList{QString::number(2 * kWritesPerCopy)});
    QCOMPARE(fixture.column("SELECT COUNT(*) FROM image_tags"),
             QStringList{QString::number(2 * kWritesPerCopy)});
}

void TestTwoCopies::writeMeetingALockHeldForGoodFailsInTime()
{
    StoreFixture fixture;
    SqliteDatabase::setBusyWaitForTesting(std::chrono::milliseconds(200));
    const auto restore =
        qScopeGuard([] { SqliteDatabase::setBusyWaitForTesting(std::chrono::milliseconds(5000)); });
    SqliteDatabase holder;
    QVERIFY(holder.open(fixture.databasePath(), nullptr));
    QVERIFY(holder.exec("BEGIN EXCLUSIVE", nullptr));

    // The write says it was not stored, with SQLite's reason, once its waits are over.
    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(fixture.store().setRating("/p/a.jpg", 3), false);
    QCOMPARE(fixture.store().addTag("/p/a.jpg", "sea"), false);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(log.contains("❌ setRating step error: database is locked"));
    // The store stays usable: once the lock goes, the next write lands.
    QVERIFY(holder.exec("COMMIT", nullptr));
    QCOMPARE(fixture.store().unavailability().has_value(), false);
    QVERIFY(fixture.store().setRating("/p/a.jpg", 3));
    QCOMPARE(fixture.store().getRating("/p/a.jpg"), std::optional<int>(3));
}

void TestTwoCopies::fileBesideTheDatabaseThatIsNotRegularIsRefused_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::newRow("journal") << "-journal";
    QTest::newRow("write-ahead log") << "-wal";
    QTest::newRow("shared memory") << "-shm";
}

void TestTwoCopies::fileBesideTheDatabaseThatIsNotRegularIsRefused()
{
    QFETCH(QString, suffix);
    StoreFixture fixture;
    QVERIFY(fixture.store().addTag("/p/a.jpg", "sea"));
    fixture.close();
    const QString pipe = fixture.databasePath() + suffix;
    makePipe(pipe);

    // SQLite would wait in the open of the pipe for a writer that never comes.
    const Watchdog watchdog(std::chrono::seconds(30), "the store opened a pipe");
    LogCapture log;
    EmbeddingStore store(fixture.directory());
    const std::optional<EmbeddingStore::Unavailable> why = store.unavailability();
    QVERIFY(why.has_value());
    QCOMPARE(why->reason, EmbeddingStore::Unavailable::Reason::notRegularFile);
    QCOMPARE(why->irregularFile, pipe);
    QCOMPARE(why->databaseFile, fixture.databasePath());
    QVERIFY(log.contains("❌ Failed to open embeddings DB: " + pipe + " is not a regular file"));
    QCOMPARE(store.addTag("/p/b.jpg", "lake"), false);
    QCOMPARE(store.getTags("/p/a.jpg"), QStringList());
    // The pipe is left where it is, and so is the database.
    QVERIFY(QFileInfo(pipe).exists());
    QVERIFY(QFileInfo(fixture.databasePath()).isFile());
}

void TestTwoCopies::journalThatTurnsIntoAPipeLaterIsRefused()
{
    StoreFixture fixture;
    QVERIFY(fixture.store().addTag("/p/a.jpg", "sea"));
    makePipe(fixture.databasePath() + "-journal");

    const Watchdog watchdog(std::chrono::seconds(30), "the store opened a pipe");
    LogCapture log;
    QCOMPARE(fixture.store().getTags("/p/a.jpg"), QStringList());
    QVERIFY(log.containsPrefix("❌ getTags "));
    QCOMPARE(fixture.store().addTag("/p/a.jpg", "lake"), false);
}

int main(int argc, char* argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "--copy") == 0)
        return runCopy(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QCoreApplication app(argc, argv);
    TestTwoCopies test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_twocopies.moc"
