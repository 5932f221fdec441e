/*
 * Tests that launchCommand turns an entry's Exec line into an argument list for one local file,
 * and that DesktopEntry::read parses a .desktop file from disk. launchCommands runs one table row
 * per Exec string, where an empty expected list means no command may be produced.
 * readsEscapedValues writes a file into a temporary directory and checks both the parsed entry and
 * the command built from it.
 */
#include "platform/DesktopApplications.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using orv::DesktopEntry;

class TestDesktopApplications : public QObject {
    Q_OBJECT

private slots:
    void launchCommands_data();
    void launchCommands();
    void readsEscapedValues();
};

void TestDesktopApplications::launchCommands_data()
{
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QStringList>("command"); // empty = unusable line

    const QString f = QStringLiteral("/p/a b;$(x).jpg");
    const QString u = QStringLiteral("file:///p/a%20b;$(x).jpg");
    QTest::newRow("path") << "editor %f" << QStringList{"editor", f};
    QTest::newRow("paths") << "editor --new %F" << QStringList{"editor", "--new", f};
    QTest::newRow("url") << "editor %u" << QStringList{"editor", u};
    QTest::newRow("urls") << "editor %U" << QStringList{"editor", u};
    QTest::newRow("inside an argument")
        << "editor --file=%f" << QStringList{"editor", "--file=" + f};
    QTest::newRow("no field code: file appended") << "editor -n" << QStringList{"editor", "-n", f};
    // %i, %c, %k and %d expand to nothing here, while %f in the same line still becomes the path.
    QTest::newRow("other codes dropped") << "editor %i %c %k %d %f" << QStringList{"editor", f};
    QTest::newRow("percent sign") << "editor 100%% %f" << QStringList{"editor", "100%", f};
    QTest::newRow("quoted program")
        << "\"/opt/My Editor/run\" %f" << QStringList{"/opt/My Editor/run", f};
    QTest::newRow("escapes inside quotes") << R"(sh "a\"b" "\$HOME" "\`x\`" "c\\d" %f)"
                                           << QStringList{"sh", "a\"b", "$HOME", "`x`", "c\\d", f};
    QTest::newRow("empty quoted argument kept") << "editor \"\" %f" << QStringList{"editor", "", f};
    QTest::newRow("shell characters are plain text")
        << "editor ; rm -rf x | y %f" << QStringList{"editor", ";", "rm", "-rf", "x", "|", "y", f};
    QTest::newRow("extra spaces") << "  editor    %f  " << QStringList{"editor", f};
    // A quote left open makes the whole line unusable rather than running a partial command.
    QTest::newRow("unterminated quote") << "editor \"%f" << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};
    // Dropping the only field code leaves no program name, so no command is made.
    QTest::newRow("only a dropped code") << "%i" << QStringList{};
}

void TestDesktopApplications::launchCommands()
{
    QFETCH(QString, exec);
    QFETCH(QStringList, command);
    DesktopEntry entry;
    entry.type = QStringLiteral("Application");
    entry.exec = exec;
    const auto made = orv::launchCommand(entry, QUrl::fromLocalFile("/p/a b;$(x).jpg"));
    // On failure the message shows the unexpected command joined by '|'.
    if (command.isEmpty())
        QVERIFY2(!made, qPrintable(made ? made->join('|') : QString()));
    else
        QCOMPARE(made.value_or(QStringList{"<none>"}), command);
}

void TestDesktopApplications::readsEscapedValues()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("x.desktop");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A backslash in a quoted argument is written as four: two for the string, two for Exec.
    file.write("# comment\n[Desktop Entry]\nType = Application\n"
               "Exec=\"/opt/a\\sb\" \"c\\\\\\\\d\" %f\nName[de]=X\nHidden=false\n"
               "[Desktop Action new]\nExec=other\n");
    file.close();
    // The file also holds a comment line, spaces around '=', a localised key and a second group
    // with its own Exec; the checks below expect the command to come from the [Desktop Entry]
    // group's Exec only.
    const auto entry = DesktopEntry::read(path);
    QVERIFY(entry);
    QCOMPARE(entry->type, QStringLiteral("Application"));
    QVERIFY(!entry->hidden);
    QVERIFY(entry->isLaunchable());
    QCOMPARE(orv::launchCommand(*entry, QUrl::fromLocalFile("/f.jpg")),
             (QStringList{"/opt/a b", "c\\d", "/f.jpg"}));
    // A file that does not exist yields no entry.
    QVERIFY(!DesktopEntry::read(dir.filePath("missing.desktop")));
}

QTEST_GUILESS_MAIN(TestDesktopApplications)
#include "tst_desktopapplications.moc"
