// The program, run as a user runs it, while its library database never answers: closing a
// window and quitting end in bounded time, and the process ends.

#include "AppFixtures.h"
#include "app/ContentView.h"
#include "app/OrvantaApp.h"
#include "store/EmbeddingStore.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Holds the store's queue at the first step of its recovery, for longer than any test runs:
// to the program, a database on a file system that stopped answering.
struct StuckStore {
    std::mutex mutex;
    std::condition_variable never;
    std::atomic<bool> reached = false;
};

StuckStore& stuckStore()
{
    // Deliberately leaked: the store's thread still waits in it while the process ends.
    static StuckStore* stuck = new StuckStore;
    return *stuck;
}

void say(const QByteArray& line)
{
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

QAction* action(QWidget* window, const char* name)
{
    return window->findChild<QAction*>(QString::fromLatin1(name));
}

// The program with its own main window: once the store is held, it opens a second window,
// shows the photo in both (their inspectors ask the store for its tags), closes the second
// window, then quits, saying how long the close took.
int runProgram(int argc, char* argv[], const QUrl& photo)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Orvanta"));
    QApplication::setApplicationName(QStringLiteral("Orvanta"));
    QApplication::setQuitOnLastWindowClosed(false);
    EmbeddingStore::setRecoveryStepHookForTesting([](const char*) {
        StuckStore& stuck = stuckStore();
        stuck.reached = true;
        std::unique_lock lock(stuck.mutex);
        stuck.never.wait(lock, [] { return false; });
    });

    auto* poll = new QTimer(&app);
    QObject::connect(poll, &QTimer::timeout, &app, [poll, photo] {
        const QList<ContentView*> windows = [] {
            QList<ContentView*> found;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* view = qobject_cast<ContentView*>(widget); view && view->isVisible())
                    found << view;
            return found;
        }();
        if (!stuckStore().reached || windows.isEmpty())
            return;
        poll->stop();
        action(windows.first(), "newWindowAction")->trigger();
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* view = qobject_cast<ContentView*>(widget))
                view->state().setSelection({photo});
        say("held");
        QTimer::singleShot(500, [] {
            QList<ContentView*> windows;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* view = qobject_cast<ContentView*>(widget); view && view->isVisible())
                    windows << view;
            if (windows.size() != 2) {
                say("windows: " + QByteArray::number(windows.size()));
                return;
            }
            QElapsedTimer clock;
            clock.start();
            windows.last()->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            say("closed " + QByteArray::number(clock.elapsed()));
            QTimer::singleShot(300, [window = windows.first()] {
                say("quitting");
                action(window, "quitAction")->trigger();
            });
        });
    });
    poll->start(20);

    OrvantaApp::Options options;
    options.manager.startUp = OrvManage::StartUp::None;
    options.updateServerURL = QStringLiteral("http://127.0.0.1:9");
    options.runLaunchChecks = false;
    return OrvantaApp::runUntilLastWindowCloses(options);
}

} // namespace

class tst_QuitWithStuckStore : public QObject {
    Q_OBJECT

private slots:
    void closeAndQuitEndInTime();
};

void tst_QuitWithStuckStore::closeAndQuitEndInTime()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QList<QUrl> photos = writeSampleJpegs(home.filePath(QStringLiteral("library")), 1);
    QCOMPARE(photos.size(), 1);
    // A database whose first page is destroyed: the program's store starts to recover it,
    // and the recovery never ends.
    const QString storeFolder = home.filePath(QStringLiteral("data/Orvanta"));
    {
        EmbeddingStore store(storeFolder);
        QVERIFY(store.addTag(photos[0].toLocalFile(), QStringLiteral("Beach")));
    }
    {
        QFile file(QDir(storeFolder).filePath(EmbeddingStore::databaseFileName()));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(QByteArray(4096, '\x5a')), qint64(4096));
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--run-program"), photos[0].toString()});
    QVERIFY(program.waitForStarted());

    // The watchdog: a program that does not end is killed, and the test fails.
    QByteArray output;
    QElapsedTimer sinceQuit;
    QElapsedTimer total;
    total.start();
    while (program.state() != QProcess::NotRunning && total.elapsed() < 60000) {
        program.waitForReadyRead(100);
        output += program.readAllStandardOutput();
        if (!sinceQuit.isValid() && output.contains("quitting\n"))
            sinceQuit.start();
    }
    output += program.readAllStandardOutput();
    const bool ended = program.state() == QProcess::NotRunning;
    if (!ended) {
        program.kill();
        program.waitForFinished();
    }
    QVERIFY2(ended, output.constData());
    QVERIFY2(output.contains("held\n"), output.constData());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    // The window's close waited for the store a few seconds at most.
    const qsizetype at = output.indexOf("closed ");
    QVERIFY2(at >= 0, output.constData());
    const int closeMs = output.mid(at + 7, output.indexOf('\n', at) - at - 7).toInt();
    QVERIFY2(closeMs < 10000, output.constData());
    // Quitting too, windows, library and the pools' work included.
    QVERIFY2(sinceQuit.isValid() && sinceQuit.elapsed() < 15000, output.constData());
}

int main(int argc, char* argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "--run-program") == 0)
        return runProgram(argc, argv, QUrl(QString::fromUtf8(argv[2])));
    QApplication app(argc, argv);
    tst_QuitWithStuckStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quitwithstuckstore.moc"
