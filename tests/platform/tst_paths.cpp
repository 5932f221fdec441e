/*
 * Checks where the library's folders resolve: the support and thumbnail cache paths follow
 * XDG_DATA_HOME and XDG_CACHE_HOME, asking for them creates nothing, and the resource folder can
 * be redirected and then restored.
 */
#include "platform/Paths.h"

#include <QtTest>

class TestPaths : public QObject {
    Q_OBJECT
private slots:
    void followTheXdgFolders();
    void resourceDirectoryCanBeOverridden();
};

void TestPaths::followTheXdgFolders()
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toUtf8());
    QCOMPARE(orv::appSupportDirectory(), home.path() + "/data/Orvanta");
    QCOMPARE(orv::thumbnailCacheRoot(), home.path() + "/cache/com.orvanta.thumbnails");
    QVERIFY(!QFileInfo::exists(orv::appSupportDirectory())); // Nothing is created here.
}

void TestPaths::resourceDirectoryCanBeOverridden()
{
    const QString installed = orv::resourceDirectory();
    QVERIFY(installed.endsWith("/share/orvanta"));
    orv::setResourceDirectory("/tmp/fixtures");
    QCOMPARE(orv::resourceDirectory(), QStringLiteral("/tmp/fixtures"));
    // An empty path clears the override, so the installed location comes back.
    orv::setResourceDirectory({});
    QCOMPARE(orv::resourceDirectory(), installed);
}

QTEST_GUILESS_MAIN(TestPaths)
#include "tst_paths.moc"
