/*
 * Tests that orv::revealInFileManager asks a file manager over the session D-Bus to show a file,
 * and opens the file's folder when no file manager answers. initTestCase starts a private
 * dbus-daemon and points the program's session bus at it. It then exports FakeFileManager under
 * the FileManager1 name on a separate connection named "fake", and routes file URLs opened through
 * QDesktopServices to OpenRecorder. QTest runs the slots in declaration order. The fallback test
 * depends on this: it drops the service name that initTestCase registered, so it must run after
 * the D-Bus test.
 */
#include "platform/FileManager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QProcess>
#include <QTest>

// Stands in for a file manager on a private session bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QList<QStringList> shown;

public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

// Records what the desktop was asked to open.
class OpenRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

class TestFileManager : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void revealsThroughTheFileManager();
    void opensTheFolderWhenNoFileManagerAnswers();

private:
    QProcess m_bus;
    FakeFileManager m_fileManager;
    OpenRecorder m_opener;
    // The space and the '#' make the test check how the path is percent-encoded; the file need not
    // exist.
    const QUrl m_file = QUrl::fromLocalFile(QStringLiteral("/photos/a b#1.jpg"));
};

void TestFileManager::initTestCase()
{
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--nofork"),
                 QStringLiteral("--print-address=1")});
    if (!m_bus.waitForStarted(5000))
        QSKIP("dbus-daemon is not available");
    QVERIFY(m_bus.waitForReadyRead(5000));
    // With --print-address=1 the daemon writes its address as the first line on stdout; trimming
    // drops the newline.
    const QByteArray address = m_bus.readLine().trimmed();
    QVERIFY(!address.isEmpty());
    // Set before the program's own connection is made, so it uses the private bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QDBusConnection service =
        QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("fake"));
    QVERIFY(service.isConnected());
    QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &m_fileManager,
                                   QDBusConnection::ExportAllSlots));
    // Owning the well-known name is what makes calls to FileManager1 reach m_fileManager.
    QVERIFY(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    // From here on, opening any file URL through QDesktopServices calls m_opener.open instead of
    // starting a desktop application.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_opener, "open");
}

void TestFileManager::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake"));
    m_bus.kill();
    m_bus.waitForFinished();
}

void TestFileManager::revealsThroughTheFileManager()
{
    orv::revealInFileManager(m_file);
    QTRY_COMPARE(m_fileManager.shown.size(), 1);
    QCOMPARE(m_fileManager.shown.first(),
             QStringList{QStringLiteral("file:///photos/a%20b%231.jpg")});
    // Leaves time for any fallback open to arrive, so the empty check below means something.
    QTest::qWait(50);
    QVERIFY(m_opener.opened.isEmpty());
}

void TestFileManager::opensTheFolderWhenNoFileManagerAnswers()
{
    // Constructing by name reuses the connection opened in initTestCase rather than opening a new
    // one.
    QDBusConnection service(QStringLiteral("fake"));
    QVERIFY(service.unregisterService(QStringLiteral("org.freedesktop.FileManager1")));
    m_fileManager.shown.clear();
    orv::revealInFileManager(m_file);
    QTRY_COMPARE(m_opener.opened.size(), 1);
    // The fallback opens the parent folder, not the file itself.
    QCOMPARE(m_opener.opened.first(), QUrl::fromLocalFile(QStringLiteral("/photos")));
    QVERIFY(m_fileManager.shown.isEmpty());
}

QTEST_MAIN(TestFileManager)
#include "tst_filemanager.moc"
