/*
 * Checks how Photoshop is found among XDG desktop entries and how a photo is handed to it. Each
 * test builds its own XdgSandbox, so the XDG variables point into a fresh temporary folder. It
 * writes desktop entries or mimeapps.list files there, then calls findPhotoshop or
 * openInPhotoshop. Results are read back as the chosen entry's path, the arguments a recorder
 * script saved, the lines LogCapture caught and the dialogs AlertRecorder saw. Alerts are checked
 * to be absent right after the call and then awaited with QTRY, so they must arrive later through
 * the event loop.
 */
#include "AlertRecorder.h"
#include "LogCapture.h"
#include "viewer/PhotoshopHandOff.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Files = QList<QPair<QString, QString>>; // path below the sandbox, contents
// Needed so Files can serve as a QTest data column type.
Q_DECLARE_METATYPE(Files)

// Private XDG folders: data/ is the user's, sys/ the system's, config/ and etc/ the
// configuration folders.
class XdgSandbox {
public:
    // Each variable points at a subfolder that need not exist yet. XDG_CURRENT_DESKTOP is unset so
    // the outcome doesn't depend on the session running the tests.
    XdgSandbox()
    {
        set("XDG_DATA_HOME", "data");
        set("XDG_DATA_DIRS", "sys");
        set("XDG_CONFIG_HOME", "config");
        set("XDG_CONFIG_DIRS", "etc");
        qunsetenv("XDG_CURRENT_DESKTOP");
    }
    QString path(const QString& relative) const { return m_dir.filePath(relative); }
    // Parent folders are created first, so paths like "data/applications/wine/Photoshop.desktop"
    // work. A failed open records a test failure but only returns from this helper.
    void write(const QString& relative, const QString& contents) const
    {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(contents.toUtf8());
    }
    // An executable shell script that writes its arguments, NUL-separated, to argv.bin.
    QString writeRecorder(const QString& relative) const
    {
        // The arguments go to argv.bin.part and are then moved into place. argv.bin therefore
        // appears only once complete, and the test can poll for it by existence. dirname "$0" puts
        // the file beside the script.
        write(relative, QStringLiteral("#!/bin/sh\n"
                                       "out=\"$(dirname \"$0\")/argv.bin\"\n"
                                       "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > "
                                       "\"$out.part\" && mv \"$out.part\" \"$out\"\n"));
        // Owner execute permission lets the entry's Exec run the script directly.
        QFile::setPermissions(path(relative),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path(relative);
    }

private:
    void set(const char* variable, const char* folder)
    {
        qputenv(variable, QFile::encodeName(m_dir.filePath(QString::fromLatin1(folder))));
    }
    QTemporaryDir m_dir;
};

// Builds a minimal desktop entry; extra lines land in the same group after Exec, e.g. entry("sh
// %f", "Hidden=true\n").
QString entry(const QString& exec, const QString& extra = {})
{
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=Photoshop\nExec=") + exec +
           QLatin1Char('\n') + extra;
}

class TestPhotoshopHandOff : public QObject {
    Q_OBJECT

private slots:
    void findsPhotoshop_data();
    void findsPhotoshop();
    void opensTheFileAsOneArgument();
    void missingPhotoshopAlerts();
    void failedStartAlerts();
};

// The rows pin these rules. The position in photoshopDesktopIds() outranks folder order. For one
// id, data/ outranks sys/. Hidden=true masks that id in every folder, but the next id is still
// tried. TryExec must resolve. A psd handler from a mimeapps.list in config/ or etc/ counts only
// under [Default Applications], and only if its entry path contains "Photoshop" with that case.
void TestPhotoshopHandOff::findsPhotoshop_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<QString>("expected"); // below the sandbox; empty = not found

    // findPhotoshop never runs Exec, so any valid command does here.
    const QString ok = entry(QStringLiteral("sh %f"));
    for (const QString& id : photoshopDesktopIds())
        QTest::newRow(qPrintable(QStringLiteral("only ") + id))
            << Files{{QStringLiteral("sys/applications/") + id, ok}}
            << QStringLiteral("sys/applications/") + id;
    // The lower-case id sits in sys/ and the 2024 id in data/, yet the sys/ entry wins because its
    // id comes first.
    QTest::newRow("earlier id wins over the folder order")
        << Files{{"sys/applications/com.adobe.photoshop.desktop", ok},
                 {"data/applications/com.adobe.Photoshop.2024.desktop", ok}}
        << "sys/applications/com.adobe.photoshop.desktop";
    QTest::newRow("user's entry before the system's")
        << Files{{"sys/applications/com.adobe.Photoshop.desktop", ok},
                 {"data/applications/com.adobe.Photoshop.desktop", ok}}
        << "data/applications/com.adobe.Photoshop.desktop";
    // The user's hidden copy shares the id, so the system copy is not used either, and nothing is
    // found.
    QTest::newRow("hidden user entry hides the system's")
        << Files{{"data/applications/com.adobe.Photoshop.desktop", entry("sh %f", "Hidden=true\n")},
                 {"sys/applications/com.adobe.Photoshop.desktop", ok}}
        << "";
    QTest::newRow("hidden entry skipped, next id taken")
        << Files{{"sys/applications/com.adobe.Photoshop.desktop", entry("sh %f", "Hidden=true\n")},
                 {"sys/applications/com.adobe.Photoshop.2023.desktop", ok}}
        << "sys/applications/com.adobe.Photoshop.2023.desktop";
    QTest::newRow("TryExec not installed")
        << Files{{"sys/applications/com.adobe.Photoshop.desktop",
                  entry("sh %f", "TryExec=/nonexistent/photoshop\n")}}
        << "";
    // TryExec=sh is resolved through PATH, so the entry counts as installed.
    QTest::newRow("TryExec installed")
        << Files{{"sys/applications/com.adobe.Photoshop.desktop", entry("sh %f", "TryExec=sh\n")}}
        << "sys/applications/com.adobe.Photoshop.desktop";
    // The first listed handler has no entry, so the next one, whose name contains spaces, is
    // taken.
    QTest::newRow("psd handler with Photoshop in its path")
        << Files{{"config/mimeapps.list",
                  "[Default Applications]\nimage/vnd.adobe.photoshop=gone.desktop;Adobe "
                  "Photoshop CC.desktop;\n"},
                 {"data/applications/Adobe Photoshop CC.desktop", ok}}
        << "data/applications/Adobe Photoshop CC.desktop";
    // The desktop id "wine-Photoshop.desktop" resolves to the file wine/Photoshop.desktop under
    // applications/.
    QTest::newRow("psd handler of the system configuration")
        << Files{{"etc/mimeapps.list",
                  "[Default Applications]\nimage/vnd.adobe.photoshop=wine-Photoshop.desktop\n"},
                 {"data/applications/wine/Photoshop.desktop", ok}}
        << "data/applications/wine/Photoshop.desktop";
    QTest::newRow("psd handler without Photoshop in its path")
        << Files{{"config/mimeapps.list",
                  "[Default Applications]\nimage/vnd.adobe.photoshop=gimp.desktop\n"},
                 {"data/applications/gimp.desktop", entry("gimp %U")}}
        << "";
    QTest::newRow("lower-case photoshop fails the path test")
        << Files{{"config/mimeapps.list",
                  "[Default Applications]\nimage/vnd.adobe.photoshop=photoshop.desktop\n"},
                 {"data/applications/photoshop.desktop", ok}}
        << "";
    QTest::newRow("handler listed under another group only")
        << Files{{"config/mimeapps.list",
                  "[Added Associations]\nimage/vnd.adobe.photoshop=Photoshop.desktop\n"},
                 {"data/applications/Photoshop.desktop", ok}}
        << "";
    QTest::newRow("nothing installed") << Files{} << "";
}

void TestPhotoshopHandOff::findsPhotoshop()
{
    QFETCH(Files, files);
    QFETCH(QString, expected);
    // A new sandbox per row keeps files from earlier rows out of the search.
    XdgSandbox sandbox;
    for (const auto& [path, contents] : files)
        sandbox.write(path, contents);
    const auto found = findPhotoshop();
    if (expected.isEmpty()) {
        // On failure the message shows the path that was wrongly found.
        QVERIFY2(!found, qPrintable(found ? found->path : QString()));
    } else {
        QVERIFY(found);
        QCOMPARE(found->path, sandbox.path(expected));
    }
}

void TestPhotoshopHandOff::opensTheFileAsOneArgument()
{
    XdgSandbox sandbox;
    // The space in the folder name checks that the quoted executable path stays one word.
    const QString recorder = sandbox.writeRecorder(QStringLiteral("bin dir/fake editor"));
    // Quoted arguments; inside quotes a backslash keeps '$' literal. %i has no icon to give.
    sandbox.write(
        QStringLiteral("data/applications/com.adobe.Photoshop.2024.desktop"),
        entry(QStringLiteral("\"") + recorder + QStringLiteral("\" \"--price=\\\\$5\" %i %f")));
    // The name holds spaces, quotes, ";", "$(...)" and backticks. Any pass through a shell would
    // split it or create a file named pwned.
    const QString name = QStringLiteral("a b \"q\" ;$(touch pwned) `id`.jpg");
    sandbox.write(QStringLiteral("photos/") + name, QStringLiteral("x"));
    const QString photo = sandbox.path(QStringLiteral("photos/") + name);

    LogCapture log;
    AlertRecorder alerts;
    openInPhotoshop(QUrl::fromLocalFile(photo));
    const QString argvFile = sandbox.path(QStringLiteral("bin dir/argv.bin"));
    QTRY_VERIFY(QFileInfo::exists(argvFile));
    QFile argv(argvFile);
    QVERIFY(argv.open(QIODevice::ReadOnly));
    // Every argument ends in a NUL, so splitting leaves a trailing empty element. The expected
    // list therefore ends with "", and %i contributes nothing.
    const QList<QByteArray> arguments = argv.readAll().split('\0');
    QCOMPARE(arguments, (QList<QByteArray>{"--price=$5", QFile::encodeName(photo), ""}));
    // pwned is looked for both beside the photo and in the working directory, the two places a
    // shell might create it.
    QVERIFY(!QFileInfo::exists(sandbox.path(QStringLiteral("photos/pwned"))));
    QVERIFY(!QFileInfo::exists(QDir::current().filePath(QStringLiteral("pwned"))));
    // The success line carries the file name, not its full path.
    QCOMPARE(log.lines(), (QStringList{QStringLiteral("🎨 找到Photoshop: ") +
                                           sandbox.path("data/applications/"
                                                        "com.adobe.Photoshop.2024.desktop"),
                                       QStringLiteral("✅ 成功用Photoshop打开文件: ") + name}));
    // Gives any queued alert time to show, so an empty list means none was raised.
    QTest::qWait(50);
    QVERIFY(alerts.alerts().isEmpty());
}

void TestPhotoshopHandOff::missingPhotoshopAlerts()
{
    XdgSandbox sandbox;
    LogCapture log;
    AlertRecorder alerts;
    // The photo file is never created, and no entry exists in the sandbox.
    openInPhotoshop(QUrl::fromLocalFile(sandbox.path(QStringLiteral("photo.jpg"))));
    // Recorded from the event loop; the menu action returned without waiting for an answer.
    QVERIFY(alerts.alerts().isEmpty());
    QCOMPARE(log.lines(), QStringList{QStringLiteral("❌ 未找到已安装的Photoshop")});
    // QTRY keeps the event loop running until the one alert appears or the timeout passes.
    QTRY_COMPARE(alerts.alerts().size(), 1);
    const auto& alert = alerts.alerts().first();
    QCOMPARE(alert.text, QStringLiteral("未找到Photoshop"));
    QCOMPARE(alert.informativeText,
             QStringLiteral("请确保已安装Adobe Photoshop，或从Adobe Creative Cloud下载安装。"));
    QCOMPARE(alert.icon, QMessageBox::Warning);
    QCOMPARE(alert.buttons, QStringList{QStringLiteral("确定")});
    // Wide enough for the message to read in a few lines, not a narrow column of words.
    QVERIFY2(alert.size.width() >= 400, qPrintable(QString::number(alert.size.width())));
    QVERIFY(alert.size.height() < alert.size.width());
}

void TestPhotoshopHandOff::failedStartAlerts()
{
    XdgSandbox sandbox;
    // The entry is found, but its Exec points at a missing program, so starting it fails.
    sandbox.write(QStringLiteral("sys/applications/com.adobe.Photoshop.desktop"),
                  entry(QStringLiteral("/nonexistent/Photoshop %f")));
    LogCapture log;
    AlertRecorder alerts;
    openInPhotoshop(QUrl::fromLocalFile(sandbox.path(QStringLiteral("photo.jpg"))));
    QVERIFY(alerts.alerts().isEmpty());
    const QStringList lines = log.lines();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("🎨 找到Photoshop: ") +
                           sandbox.path("sys/applications/com.adobe.Photoshop.desktop"));
    // The failure line must carry some detail after the prefix; its wording is not fixed.
    QVERIFY2(lines[1].startsWith(QStringLiteral("❌ 无法用Photoshop打开文件: ")) &&
                 lines[1].size() > QStringLiteral("❌ 无法用Photoshop打开文件: ").size(),
             qPrintable(lines[1]));
    QTRY_COMPARE(alerts.alerts().size(), 1);
    const auto& alert = alerts.alerts().first();
    QCOMPARE(alert.text, QStringLiteral("无法打开Photoshop"));
    QCOMPARE(alert.informativeText,
             QStringLiteral("请确保已安装Adobe Photoshop，或手动拖拽文件到Photoshop中打开。"));
    QCOMPARE(alert.icon, QMessageBox::Warning);
    QCOMPARE(alert.buttons, QStringList{QStringLiteral("确定")});
}

QTEST_MAIN(TestPhotoshopHandOff)
#include "tst_photoshophandoff.moc"
