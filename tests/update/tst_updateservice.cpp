/*
 * Exercises UpdateService end to end against local UpdateTestServer instances that answer with raw
 * HTTP, TLS or proxy traffic. The cases cover the request line, answer decoding, HTTP framing and
 * compression, size caps, deadlines, redirects, cancellation, the flags a check leaves behind, the
 * automatic check interval, version skipping and which download addresses may be opened. A test
 * drives the service either through fetchUpdateInfo, which yields the FetchResult holding an
 * UpdateInfo or an UpdateFailure, or through checkForUpdates, whose QFuture finishes once the
 * service has updated its flags, error message and stored dates. Failures are read from the
 * failure description, errorMessage and the lines captured by LogCapture.
 */
#include "LogCapture.h"
#include "UpdateFixtures.h"
#include "UpdateTestServer.h"
#include "update/BuildInfo.h"
#include "update/UpdateService.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <memory>
#include <zlib.h>

namespace {
// The settings a run writes live in a folder of their own, never in the user's: copies of
// this test run side by side, and a developer's own settings stay as they are.
const QTemporaryDir settingsHome;
// Initialised at namespace scope after settingsHome in the same file, so the folder already exists
// when the variable is set, and the call runs during static initialisation, before QTEST_MAIN's
// main and any settings access.
const bool settingsMoved = qputenv("XDG_CONFIG_HOME", QFile::encodeName(settingsHome.path()));
} // namespace

using Initiator = UpdateService::Initiator;

namespace {

// A constant UTC instant handed to setClock, so computed and stored check dates can be compared
// exactly.
const QDateTime fixedNow = QDateTime(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC);

// Pumps events for at most 10 s and reports whether the future finished in that time.
bool finishes(const QFuture<void>& future)
{
    return QTest::qWaitFor([&] { return future.isFinished(); }, 10000);
}

// Waits up to 10 s for fetchUpdateInfo; on timeout it returns a made-up UpdateFailure whose
// description says no answer came, so a hung fetch fails with a readable reason instead of
// blocking in result().
UpdateService::FetchResult fetch(UpdateService& service)
{
    QFuture<UpdateService::FetchResult> future = service.fetchUpdateInfo();
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 10000))
        return UpdateFailure{std::nullopt, "test: no answer", "test: no answer"};
    return future.result();
}

// `data` in gzip's format, or zlib's with `gzipped` false (what "deflate" means on the web).
QByteArray compressed(const QByteArray& data, bool gzipped = true)
{
    // windowBits 15 asks for zlib's wrapper, and adding 16 asks for gzip's instead; 9 is the
    // memory level.
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, gzipped ? 15 + 16 : 15, 9,
                 Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest output this input can need, so one deflate call with Z_FINISH
    // completes the stream, and the buffer is then trimmed to total_out.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// Sets an environment variable (or removes it, for a null value) while it lives.
class EnvironmentVariable {
public:
    // Remembers whether the variable was set, and its old value, before changing it; a null value
    // removes the variable while an empty non-null one sets it empty.
    EnvironmentVariable(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    // Restores the earlier state: an old value comes back, and a variable that was unset is
    // removed again rather than left empty.
    ~EnvironmentVariable()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// Builds the query the service is expected to send, with these items in this order and fully
// percent-encoded, because tests compare whole request lines as text; the platform is always linux
// here.
QString expectedQuery(const QString& language)
{
    const auto [version, build] = appVersionAndBuild();
    QUrlQuery query;
    query.setQueryItems({{"current_version", version},
                         {"build_number", build},
                         {"platform", "linux"},
                         {"language", language}});
    return query.toString(QUrl::FullyEncoded);
}

} // namespace

class TestUpdateService : public QObject {
    Q_OBJECT

private slots:
    void init();

    void requestLine_data();
    void requestLine();
    void versionFallbacks();
    void answers_data();
    void answers();
    void invalidBaseURLSendsNothing_data();
    void invalidBaseURLSendsNothing();
    void transportFailureKeepsEarlierState();
    void silentServerTimesOut();
    void tricklingServerMeetsTheDeadline();
    void answerPastTheCap_data();
    void answerPastTheCap();
    void headPastTheCap_data();
    void headPastTheCap();
    void framings_data();
    void framings();
    void redirects_data();
    void redirects();
    void plainAddressGoesToTheProxyAsGet();
    void secureConnections_data();
    void secureConnections();
    void closingTheWindowCancelsTheRequest();
    void serviceGoingAwayEndsTheRequest();
    void flags_data();
    void flags();
    void automaticCheckInterval_data();
    void automaticCheckInterval();
    void checkNotDueKeepsError();
    void skipVersionBeforeAnyCheck();
    void skipVersionStoresAndLowersFlags();
    void openDownloadPage_data();
    void openDownloadPage();

private:
    // Every scheme the tests use lands here.
    OpenedUrlRecorder m_browser{{"http", "https", "file", "orvanta-test", "javascript"}};
};

// Stored defaults and recorded URLs are emptied, and the default locale is set to US English, so
// the language sent is "en" unless a row sets another locale.
void TestUpdateService::init()
{
    userDefaults().clear();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    m_browser.urls.clear();
}

// The language item carries only the language: a Chinese locale with script and region still sends
// "zh", and the C locale, which names no language, sends "zh-Hans". The base address is joined to
// the path as text, so a base with a path keeps it in front.
void TestUpdateService::requestLine_data()
{
    QTest::addColumn<QString>("baseSuffix");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("expectedLine");

    QTest::newRow("english") << QString() << QLocale(QLocale::English, QLocale::UnitedKingdom)
                             << "GET /api/version/check?" + expectedQuery("en") + " HTTP/1.1";
    QTest::newRow("chinese, region dropped")
        << QString() << QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::China)
        << "GET /api/version/check?" + expectedQuery("zh") + " HTTP/1.1";
    QTest::newRow("no language") << QString() << QLocale::c()
                                 << "GET /api/version/check?" + expectedQuery("zh-Hans") +
                                        " HTTP/1.1";
    // The address is formed with both slashes, and sent as formed.
    QTest::newRow("base ending in a slash")
        << QStringLiteral("/") << QLocale(QLocale::English)
        << "GET //api/version/check?" + expectedQuery("en") + " HTTP/1.1";
    QTest::newRow("base with a path")
        << QStringLiteral("/v2") << QLocale(QLocale::English)
        << "GET /v2/api/version/check?" + expectedQuery("en") + " HTTP/1.1";
}

void TestUpdateService::requestLine()
{
    QFETCH(QString, baseSuffix);
    QFETCH(QLocale, locale);
    QFETCH(QString, expectedLine);

    // Set before the service is built and the fetch runs, so the request picks up this row's
    // locale.
    QLocale::setDefault(locale);
    UpdateTestServer server;
    server.respond(UpdateTestServer::validAnswer());
    UpdateService service(server.baseURL() + baseSuffix);
    fetch(service);

    QCOMPARE(server.requestLines(), QStringList{expectedLine});
}

// versionAndBuildOrDefaults substitutes "1.0.0" and "1" for empty inputs and passes non-empty ones
// through; the app's own pair is checked to be non-empty, since it goes into every request.
void TestUpdateService::versionFallbacks()
{
    QCOMPARE(versionAndBuildOrDefaults("", ""), std::make_pair(QString("1.0.0"), QString("1")));
    QCOMPARE(versionAndBuildOrDefaults("3.1", "77"), std::make_pair(QString("3.1"), QString("77")));
    const auto [version, build] = appVersionAndBuild();
    QVERIFY(!version.isEmpty());
    QVERIFY(!build.isEmpty());
}

// Only status 200 with a JSON object holding all ten required keys, each of the right type,
// decodes. release_notes may be absent or null, but when present it must be an object with a title
// and both lists of strings. Any other status, even 201 or 500 with a valid body, counts as a
// network failure.
void TestUpdateService::answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // Empty when the answer decodes.
    QTest::addColumn<QString>("expectedError");

    const QJsonObject valid = UpdateTestServer::validAnswer();
    const QString decoding = "decodingError";
    // Each helper edits a copy of the valid answer; notesWith removes the notes key when given
    // QJsonValue::Undefined.
    auto with = [&](const QString& key, const QJsonValue& value) {
        QJsonObject answer = valid;
        answer.insert(key, value);
        return UpdateTestServer::toJson(answer);
    };
    auto without = [&](const QString& key) {
        QJsonObject answer = valid;
        answer.remove(key);
        return UpdateTestServer::toJson(answer);
    };
    auto notesWith = [&](const QString& key, const QJsonValue& value) {
        QJsonObject notes = valid.value("release_notes").toObject();
        if (value.isUndefined())
            notes.remove(key);
        else
            notes.insert(key, value);
        return with("release_notes", notes);
    };

    QTest::newRow("complete") << 200 << UpdateTestServer::toJson(valid) << QString();
    QTest::newRow("unknown keys ignored") << 200 << with("channel", "beta") << QString();
    QTest::newRow("release notes absent") << 200 << without("release_notes") << QString();
    QTest::newRow("release notes null")
        << 200 << with("release_notes", QJsonValue::Null) << QString();
    QTest::newRow("release notes empty lists")
        << 200 << notesWith("features", QJsonArray{}) << QString();

    // Each required key yields two rows, missing and null, and both must fail decoding.
    for (const char* key :
         {"status", "current_version", "latest_version", "latest_build", "needs_update",
          "force_update", "update_priority", "release_date", "download_url", "timestamp"}) {
        QTest::addRow("missing %s", key) << 200 << without(key) << decoding;
        QTest::addRow("null %s", key) << 200 << with(key, QJsonValue::Null) << decoding;
    }
    // Values of the wrong JSON type are refused, not converted: the text "true" for a boolean or
    // the number 2 for a version.
    QTest::newRow("needs_update as text") << 200 << with("needs_update", "true") << decoding;
    QTest::newRow("force_update as number") << 200 << with("force_update", 0) << decoding;
    QTest::newRow("latest_version as number") << 200 << with("latest_version", 2) << decoding;
    QTest::newRow("latest_build as number") << 200 << with("latest_build", 42) << decoding;
    QTest::newRow("release notes without improvements")
        << 200 << notesWith("improvements", QJsonValue::Undefined) << decoding;
    QTest::newRow("release notes without title")
        << 200 << notesWith("title", QJsonValue::Undefined) << decoding;
    QTest::newRow("release note item not text")
        << 200 << notesWith("features", QJsonArray{"ok", 3}) << decoding;
    QTest::newRow("release notes as text") << 200 << with("release_notes", "none") << decoding;
    QTest::newRow("not JSON") << 200 << QByteArray("<html>maintenance</html>") << decoding;
    QTest::newRow("empty body") << 200 << QByteArray() << decoding;
    QTest::newRow("JSON array") << 200 << QByteArray("[]") << decoding;
    QTest::newRow("truncated JSON")
        << 200 << UpdateTestServer::toJson(valid).chopped(1) << decoding;

    const QString network = "networkError";
    QTest::newRow("201 with a valid body") << 201 << UpdateTestServer::toJson(valid) << network;
    QTest::newRow("404") << 404 << QByteArray("not found") << network;
    QTest::newRow("500 with a valid body") << 500 << UpdateTestServer::toJson(valid) << network;
}

// On success only latestVersion is compared; a result of the wrong kind fails with the failure's
// description, so the reason appears in the test log.
void TestUpdateService::answers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expectedError);

    UpdateTestServer server;
    server.respond(status, body);
    UpdateService service(server.baseURL());
    const UpdateService::FetchResult result = fetch(service);

    if (expectedError.isEmpty()) {
        const UpdateInfo* info = std::get_if<UpdateInfo>(&result);
        if (!info)
            QFAIL(qPrintable(std::get<UpdateFailure>(result).description));
        QCOMPARE(info->latestVersion, QString("2.0.0"));
        return;
    }
    const UpdateFailure* failure = std::get_if<UpdateFailure>(&result);
    QVERIFY2(failure, "the answer was accepted");
    QCOMPARE(failure->description, expectedError);
}

// Each base here is rejected as invalidURL: a space in the host, port 99999 above the 65535 limit,
// an empty string, no scheme, and a file address.
void TestUpdateService::invalidBaseURLSendsNothing_data()
{
    QTest::addColumn<QString>("base");
    QTest::newRow("space in host") << "http://127.0.0.1 :1";
    QTest::newRow("port out of range") << "http://127.0.0.1:99999";
    QTest::newRow("empty") << "";
    QTest::newRow("no scheme") << "127.0.0.1";
    QTest::newRow("file scheme") << "file:///tmp";
}

void TestUpdateService::invalidBaseURLSendsNothing()
{
    QFETCH(QString, base);
    LogCapture log;
    UpdateService service(base);
    // Even a check refused at once raises and lowers the checking flag, so two change signals are
    // expected, and no check date is recorded.
    QSignalSpy checking(&service, &UpdateService::isCheckingForUpdatesChanged);

    QVERIFY(finishes(service.checkForUpdates(Initiator::User)));

    QCOMPARE(service.errorMessage(), QString("无效的更新服务器地址"));
    QVERIFY(!service.isCheckingForUpdates());
    QCOMPARE(checking.size(), 2);
    QVERIFY(log.contains("更新检查失败: invalidURL"));
    QVERIFY(!service.hasUpdateInfo());
    QVERIFY(!service.lastCheckDate().isValid());
}

// A failed check keeps what an earlier successful check stored: the info, the check date and the
// window flag.
void TestUpdateService::transportFailureKeepsEarlierState()
{
    UpdateTestServer server;
    server.respond(UpdateTestServer::validAnswer());
    UpdateService service(server.baseURL());
    QVERIFY(finishes(service.checkForUpdates(Initiator::User)));
    QVERIFY(service.showUpdateWindow());
    const QDateTime lastCheck = service.lastCheckDate();
    const std::optional<UpdateInfo> info = service.updateInfo();

    // The same service pointed at a closed port, as a server that went away.
    UpdateService offline(UpdateTestServer::closedPortURL());
    LogCapture log;
    QVERIFY(finishes(offline.checkForUpdates(Initiator::User)));
    // A transport failure shows the transfer library's own message rather than the generic network
    // text, and the log line names the curl code.
    QVERIFY(!offline.errorMessage().isEmpty());
    QVERIFY(offline.errorMessage() != "网络连接失败");
    QCOMPARE(offline.errorMessage(), QString("Could not connect to the server."));
    QVERIFY(log.containsPrefix("更新检查失败: CURLE_COULDNT_CONNECT"));
    QVERIFY(!offline.isCheckingForUpdates());
    // A failure writes nothing: the stored date is still the first service's.
    QCOMPARE(userDefaults().value(UpdateService::lastCheckDateKey).toDateTime(), lastCheck);
    QVERIFY(!offline.hasUpdateInfo());

    // An HTTP 500 on the service that succeeded before shows the generic network message and keeps
    // its earlier info, date and window flag.
    server.respond(500, "");
    QVERIFY(finishes(service.checkForUpdates(Initiator::User)));
    QCOMPARE(service.errorMessage(), QString("网络连接失败"));
    QCOMPARE(service.updateInfo(), info);
    QCOMPARE(service.lastCheckDate(), lastCheck);
    QVERIFY(service.showUpdateWindow());
}

void TestUpdateService::silentServerTimesOut()
{
    UpdateTestServer server;
    server.setSilent(true);
    UpdateService service(server.baseURL());
    // The built-in deadline is 60 s; the test shortens it to 300 ms so the silent server times out
    // quickly. The flag is already up when checkForUpdates returns, before the future finishes.
    QCOMPARE(std::chrono::milliseconds(UpdateService::defaultCheckDeadline),
             std::chrono::milliseconds(60000));
    service.setCheckDeadline(std::chrono::milliseconds(300));

    QFuture<void> check = service.checkForUpdates(Initiator::User);
    QVERIFY(service.isCheckingForUpdates());
    QVERIFY(finishes(check));
    QVERIFY(!service.isCheckingForUpdates());
    QCOMPARE(service.errorMessage(), QString("The request timed out."));
    // One request line: the timed-out check is not retried.
    QCOMPARE(server.requestLines().size(), 1);
}

void TestUpdateService::tricklingServerMeetsTheDeadline()
{
    // Every byte comes well within a silence timer's wait, yet the answer never ends.
    UpdateTestServer server;
    // One byte every 50 ms, without end.
    server.trickle(std::chrono::milliseconds(50));
    UpdateService service(server.baseURL());
    // The 600 ms deadline bounds the whole check, so a server that keeps sending still ends in a
    // timeout; the last flag signal carries false.
    service.setCheckDeadline(std::chrono::milliseconds(600));
    QSignalSpy checking(&service, &UpdateService::isCheckingForUpdatesChanged);
    LogCapture log;

    QFuture<void> check = service.checkForUpdates(Initiator::User);
    QVERIFY(service.isCheckingForUpdates());
    QVERIFY(finishes(check));
    QVERIFY(server.bytesSent() > 0);
    // The flag the check commands follow is down again, so they can be used.
    QVERIFY(!service.isCheckingForUpdates());
    QCOMPARE(checking.size(), 2);
    QCOMPARE(checking.last().value(0).toBool(), false);
    QCOMPARE(service.errorMessage(), QString("The request timed out."));
    QVERIFY(log.containsPrefix("更新检查失败: CURLE_OPERATION_TIMEDOUT"));
    QVERIFY(!service.hasUpdateInfo());
}

void TestUpdateService::answerPastTheCap_data()
{
    QTest::addColumn<bool>("endless");
    QTest::newRow("chunked, never ending") << true;
    // Valid JSON, but padded far beyond any real answer.
    QTest::newRow("declared length past the cap") << false;
}

void TestUpdateService::answerPastTheCap()
{
    QFETCH(bool, endless);
    UpdateTestServer server;
    // 64 << 20 is 64 MiB, the most either stream sends; the endless row requires the server to
    // have sent under half of that, 32 MiB, before the client stopped reading.
    const qint64 streamLimit = qint64(64) << 20;
    // The fixed-length row sends valid JSON followed by maxAnswerBytes + 1 spaces, so the body
    // passes the cap by itself although it would parse.
    if (endless)
        server.streamEndlessly(streamLimit);
    else
        server.respond(200, UpdateTestServer::toJson(UpdateTestServer::validAnswer()) +
                                QByteArray(UpdateService::maxAnswerBytes + 1, ' '));
    UpdateService service(server.baseURL());
    LogCapture log;

    QVERIFY(finishes(service.checkForUpdates(Initiator::User)));
    QVERIFY(!service.isCheckingForUpdates());
    // Passing the cap is reported as a decoding failure, and no check date is stored.
    QCOMPARE(service.errorMessage(), QString("数据解析失败"));
    QVERIFY(log.contains("更新检查失败: decodingError"));
    QVERIFY(!service.hasUpdateInfo());
    QVERIFY(!service.lastCheckDate().isValid());
    // The client stopped taking the stream soon after the cap: what the server got rid of
    // is the cap and what the sockets between them hold, not the whole stream.
    if (endless)
        QVERIFY2(server.bytesSent() < streamLimit / 2,
                 qPrintable(QString("%1 bytes taken").arg(server.bytesSent())));
}

void TestUpdateService::headPastTheCap_data()
{
    QTest::addColumn<UpdateTestServer::EndlessHead>("part");
    QTest::addColumn<QString>("expectedError");
    // No HTTP answer came: the connection failed as far as the checker can tell.
    QTest::newRow("header lines without end")
        << UpdateTestServer::EndlessHead::HeaderLines << "networkError";
    QTest::newRow("one header without end")
        << UpdateTestServer::EndlessHead::OneHeader << "networkError";
    QTest::newRow("status line without end")
        << UpdateTestServer::EndlessHead::StatusLine << "networkError";
    // The status came; the transfer fails on the body's framing.
    QTest::newRow("chunk size without end")
        << UpdateTestServer::EndlessHead::ChunkSizeLine << "CURLE_RECV_ERROR";
}

void TestUpdateService::headPastTheCap()
{
    QFETCH(UpdateTestServer::EndlessHead, part);
    QFETCH(QString, expectedError);
    UpdateTestServer server;
    const qint64 streamLimit = qint64(64) << 20;
    // The server repeats one part of the response head, up to 64 MiB.
    server.sendEndlessly(part, streamLimit);
    UpdateService service(server.baseURL());
    LogCapture log;

    QVERIFY(finishes(service.checkForUpdates(Initiator::User)));
    QVERIFY(!service.isCheckingForUpdates());
    // Only the network failure maps to the generic message; for the chunk size row just the log
    // prefix is checked.
    if (expectedError == "networkError")
        QCOMPARE(service.errorMessage(), QString("网络连接失败"));
    QVERIFY(log.containsPrefix("更新检查失败: " + expectedError));
    QVERIFY(!service.hasUpdateInfo());
    // The client stopped reading once the cap was passed, long before the stream's end.
    QVERIFY2(server.bytesSent() < streamLimit / 8,
             qPrintable(QString("%1 bytes taken").arg(server.bytesSent())));
}

void TestUpdateService::framings_data()
{
    QTest::addColumn<QByteArray>("response");
    // Empty when the answer decodes; otherwise the start of the failure's description.
    QTest::addColumn<QString>("expectedError");

    const QByteArray json = UpdateTestServer::toJson(UpdateTestServer::validAnswer());
    // Encodes one chunk of chunked transfer coding: the size in hex, CRLF, the data, CRLF; 10
    // bytes start with "a\r\n".
    const auto chunk = [](const QByteArray& data) {
        return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
    };
    // The answer is split at 10 and 110 bytes, so it must be at least 110 bytes long; the
    // zero-size chunk ends the body.
    QTest::newRow("chunked") << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                    chunk(json.first(10)) + chunk(json.sliced(10, 100)) +
                                    chunk(json.sliced(110)) + "0\r\n\r\n"
                             << QString();
    // A chunk extension after the size and a trailer after the last chunk are both skipped.
    QTest::newRow("chunked, extension and trailer")
        << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
               QByteArray::number(json.size(), 16) + ";name=value\r\n" + json +
               "\r\n0\r\nX-Trailer: 1\r\n\r\n"
        << QString();
    // With neither a length nor chunking, an HTTP/1.0 body ends when the connection closes.
    QTest::newRow("ended by closing") << "HTTP/1.0 200 OK\r\n\r\n" + json << QString();
    // The 100 Continue interim answer is passed over, and the final 200 is read.
    QTest::newRow("interim answer first")
        << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: " +
               QByteArray::number(json.size()) + "\r\n\r\n" + json
        << QString();
    // Lines ended by a line feed alone are accepted.
    QTest::newRow("bare line feeds")
        << "HTTP/1.1 200 OK\nContent-Length: " + QByteArray::number(json.size()) + "\n\n" + json
        << QString();
    // Neither the headers nor the body alone pass the cap; together they do.
    QByteArray padding;
    // Each padding line is 11 + 1000 + 2 = 1013 bytes, so the 250 of them come to 253,250 bytes.
    for (int line = 0; line < 250; ++line)
        padding += "X-Padding: " + QByteArray(1000, 'a') + "\r\n";
    // The body is the JSON plus maxAnswerBytes − 253,250 + 1000 spaces, under the cap by itself
    // for any JSON shorter than 252,250 bytes, while head and body together pass it by more than
    // 1000 bytes, so the head counts toward the cap.
    const QByteArray spaces(UpdateService::maxAnswerBytes - padding.size() + 1000, ' ');
    QTest::newRow("headers and body past the cap together")
        << "HTTP/1.1 200 OK\r\n" + padding +
               "Content-Length: " + QByteArray::number(json.size() + spaces.size()) + "\r\n\r\n" +
               json + spaces
        << "decodingError";
    // Repeated lengths that agree are one length.
    QTest::newRow("length given twice in one field")
        << "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(json.size()) + ", " +
               QByteArray::number(json.size()) + "\r\n\r\n" + json
        << QString();
    // Compressed whether asked for or not: decoded before anything reads it.
    const QByteArray gzipped = compressed(json);
    QTest::newRow("gzip body") << "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                      QByteArray::number(gzipped.size()) + "\r\n\r\n" + gzipped
                               << QString();
    const QByteArray deflated = compressed(json, false);
    QTest::newRow("deflate body")
        << "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: " +
               QByteArray::number(deflated.size()) + "\r\n\r\n" + deflated
        << QString();
    // Small on the wire, 16 MB once decoded: a valid answer with trailing spaces, which only
    // counting the decoded bytes refuses.
    const QByteArray bomb = compressed(json + QByteArray(16 << 20, ' '));
    QTest::newRow("gzip bomb") << "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                      QByteArray::number(bomb.size()) + "\r\n\r\n" + bomb
                               << "decodingError";
    // Ten bytes short of the declared length, then closed: a partial transfer, not a decoding
    // error.
    QTest::newRow("closed before the declared length")
        << "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(json.size() + 10) +
               "\r\n\r\n" + json
        << "CURLE_PARTIAL_FILE";
    // A greeting that is not HTTP yields no status, so it counts as a network failure.
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n") << "networkError";
    QTest::newRow("404 with a valid body")
        << "HTTP/1.1 404 Not Found\r\nContent-Length: " + QByteArray::number(json.size()) +
               "\r\n\r\n" + json
        << "networkError";
}

void TestUpdateService::framings()
{
    QFETCH(QByteArray, response);
    QFETCH(QString, expectedError);
    UpdateTestServer server;
    server.respondRaw(response);
    UpdateService service(server.baseURL());
    const UpdateService::FetchResult result = fetch(service);
    if (expectedError.isEmpty()) {
        const UpdateInfo* info = std::get_if<UpdateInfo>(&result);
        if (!info)
            QFAIL(qPrintable(std::get<UpdateFailure>(result).description));
        QCOMPARE(info->latestVersion, QString("2.0.0"));
        return;
    }
    const UpdateFailure* failure = std::get_if<UpdateFailure>(&result);
    QVERIFY2(failure, "the answer was accepted");
    // Matched by prefix, since the description may carry detail after the code.
    QVERIFY2(failure->description.startsWith(expectedError), qPrintable(failure->description));
}

void TestUpdateService::redirects_data()
{
    QTest::addColumn<bool>("toItself");
    QTest::newRow("to another server") << false;
    QTest::newRow("to itself, for ever") << true;
}

void TestUpdateService::redirects()
{
    QFETCH(bool, toItself);
    UpdateTestServer target;
    target.respond(UpdateTestServer::validAnswer());
    UpdateTestServer first;
    // The Location is an absolute address on the target or, for the loop, on the first server
    // itself.
    const QString next = (toItself ? first.baseURL() : target.baseURL()) + "/moved";
    // The test server closes every connection after its answer, and says so.
    first.respondRaw("HTTP/1.1 302 Found\r\nLocation: " + next.toLatin1() +
                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    UpdateService service(first.baseURL());
    const UpdateService::FetchResult result = fetch(service);
    if (toItself) {
        const UpdateFailure* failure = std::get_if<UpdateFailure>(&result);
        QVERIFY2(failure, "the answer was accepted");
        QVERIFY2(failure->description.startsWith("CURLE_TOO_MANY_REDIRECTS"),
                 qPrintable(failure->description));
        // 51 request lines: the original request plus 50 followed redirects, after which the next
        // redirect is refused as too many.
        QCOMPARE(first.requestLines().size(), 51);
        return;
    }
    QVERIFY(std::holds_alternative<UpdateInfo>(result));
    // The redirect is followed with a GET of exactly the Location path; the original query is not
    // carried over.
    QCOMPARE(target.requestLines(), QStringList{"GET /moved HTTP/1.1"});
}

void TestUpdateService::plainAddressGoesToTheProxyAsGet()
{
    UpdateTestServer target;
    target.respond(UpdateTestServer::validAnswer());
    UpdateTestServer proxy;
    proxy.respond(UpdateTestServer::validAnswer());
    // http_proxy points at the proxy, and no_proxy and NO_PROXY are removed for the test, so no
    // exemption in the environment can send the request straight to the target; all three come
    // back on scope exit.
    const EnvironmentVariable viaProxy("http_proxy", proxy.baseURL().toLatin1());
    const EnvironmentVariable noExceptions("no_proxy", QByteArray());
    const EnvironmentVariable noExceptionsUpper("NO_PROXY", QByteArray());
    UpdateService service(target.baseURL());

    const UpdateService::FetchResult result = fetch(service);
    if (const UpdateFailure* failure = std::get_if<UpdateFailure>(&result))
        QFAIL(qPrintable(failure->description));
    // The whole address in a GET, as a proxy expects for plain http: no CONNECT tunnel.
    QCOMPARE(proxy.requestLines(), QStringList{"GET " + target.baseURL() + "/api/version/check?" +
                                               expectedQuery("en") + " HTTP/1.1"});
    // The target sees no request: it went through the proxy.
    QVERIFY(target.requestLines().isEmpty());
}

void TestUpdateService::secureConnections_data()
{
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<bool>("redirectToPlain");
    // Empty when the answer is accepted; otherwise the start of the failure's description.
    QTest::addColumn<QString>("expectedError");
    QTest::addColumn<QString>("expectedMessage");

    QTest::newRow("self-signed certificate") << false << false << "CURLE_PEER_FAILED_VERIFICATION"
                                             << "A secure connection to the server could not be "
                                                "made.";
    QTest::newRow("certificate trusted through SSL_CERT_FILE")
        << true << false << QString() << QString();
    QTest::newRow("redirected from https to http")
        << true << true << "CURLE_UNSUPPORTED_PROTOCOL"
        << "The server redirected to an address that is not allowed.";
}

void TestUpdateService::secureConnections()
{
    QFETCH(bool, trusted);
    QFETCH(bool, redirectToPlain);
    QFETCH(QString, expectedError);
    QFETCH(QString, expectedMessage);

    // The test server's certificate goes into a temporary PEM file, which only trusted rows point
    // SSL_CERT_FILE at.
    QTemporaryDir dir;
    const QString certificateFile = dir.filePath("test-authority.pem");
    QFile file(certificateFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(UpdateTestServer::certificatePem());
    file.close();
    // Held in a unique_ptr so the variable is set only in trusted rows and still restored when the
    // case ends.
    std::unique_ptr<EnvironmentVariable> trust;
    if (trusted)
        trust = std::make_unique<EnvironmentVariable>("SSL_CERT_FILE",
                                                      QFile::encodeName(certificateFile));

    UpdateTestServer secure(UpdateTestServer::Transport::Tls);
    UpdateTestServer plain;
    plain.respond(UpdateTestServer::validAnswer());
    if (redirectToPlain)
        secure.respondRaw("HTTP/1.1 302 Found\r\nLocation: " + plain.baseURL().toLatin1() +
                          "/moved\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    else
        secure.respond(UpdateTestServer::validAnswer());
    // The Tls transport serves https on the loopback address.
    QVERIFY(secure.baseURL().startsWith("https://127.0.0.1:"));
    UpdateService service(secure.baseURL());
    LogCapture log;
    QVERIFY(finishes(service.checkForUpdates(Initiator::User)));

    // The plain server receives nothing in any row, including the one where the https server
    // redirects to it and the switch to http is refused.
    QVERIFY(plain.requestLines().isEmpty());
    if (expectedError.isEmpty()) {
        // A successful check leaves errorMessage null, not merely empty.
        QVERIFY2(service.errorMessage().isNull(), qPrintable(service.errorMessage()));
        QVERIFY(service.hasUpdateInfo());
        QCOMPARE(secure.requestLines().size(), 1);
        return;
    }
    QVERIFY(!service.hasUpdateInfo());
    QCOMPARE(service.errorMessage(), expectedMessage);
    QVERIFY(log.containsPrefix("更新检查失败: " + expectedError));
}

void TestUpdateService::closingTheWindowCancelsTheRequest()
{
    UpdateTestServer server;
    server.setSilent(true);
    UpdateService service(server.baseURL());
    service.setCheckDeadline(std::chrono::seconds(30));
    // Any QObject serves as the window whose lifetime bounds the check.
    auto* window = new QObject;
    LogCapture log;

    QFuture<void> check = service.checkForUpdates(Initiator::User, window);
    // Waits until the server has seen the request, so the deletion cancels a transfer in flight
    // rather than one yet to start.
    QTRY_COMPARE_WITH_TIMEOUT(server.requestLines().size(), 1, 10000);
    QElapsedTimer sinceClosing;
    sinceClosing.start();
    // Deleting the object given to checkForUpdates aborts the transfer; the service reports a
    // cancellation and logs the abort code.
    delete window;
    QVERIFY(finishes(check));
    // Long before the deadline: the transfer noticed.
    QVERIFY2(sinceClosing.elapsed() < 5000, qPrintable(QString::number(sinceClosing.elapsed())));
    QVERIFY(!service.isCheckingForUpdates());
    QCOMPARE(service.errorMessage(), QString("The request was cancelled."));
    QVERIFY(log.containsPrefix("更新检查失败: CURLE_ABORTED_BY_CALLBACK"));

    // A window that stays open has no say over a check that already ended.
    auto* other = new QObject;
    server.setSilent(false);
    server.respond(UpdateTestServer::validAnswer());
    QVERIFY(finishes(service.checkForUpdates(Initiator::User, other)));
    // Deleting this object after its check finished changes nothing: no error appears, and the
    // info stays.
    delete other;
    QVERIFY(service.errorMessage().isNull());
    QVERIFY(service.hasUpdateInfo());
}

void TestUpdateService::serviceGoingAwayEndsTheRequest()
{
    UpdateTestServer server;
    server.setSilent(true);
    auto service = std::make_unique<UpdateService>(server.baseURL());
    service->setCheckDeadline(std::chrono::seconds(30));
    QFuture<void> check = service->checkForUpdates(Initiator::User);
    QTRY_COMPARE_WITH_TIMEOUT(server.requestLines().size(), 1, 10000);

    QElapsedTimer destroying;
    destroying.start();
    // Destroying the service mid-request must return within 5 s rather than wait out the 30 s
    // deadline.
    service.reset();
    QVERIFY2(destroying.elapsed() < 5000, qPrintable(QString::number(destroying.elapsed())));
    // Nothing is left to answer to: the check ends without its continuation.
    QVERIFY(finishes(check));
    // With the service gone, the check's future ends up cancelled.
    QVERIFY(check.isCanceled());
}

// A user-started check shows the update window for any offered update, skipped or not, and the
// up-to-date alert otherwise. An automatic check shows neither; it raises the update alert only
// when an update is offered and its version differs from the skipped text, compared exactly, so
// "2.0.0 " with a trailing space does not match "2.0.0".
void TestUpdateService::flags_data()
{
    QTest::addColumn<Initiator>("initiator");
    QTest::addColumn<bool>("needsUpdate");
    QTest::addColumn<QString>("skipped");
    QTest::addColumn<bool>("updateWindow");
    QTest::addColumn<bool>("upToDateAlert");
    QTest::addColumn<bool>("updateAlert");

    QTest::newRow("user, update") << Initiator::User << true << QString() << true << false << false;
    QTest::newRow("user, skipped update offered again")
        << Initiator::User << true << "2.0.0" << true << false << false;
    QTest::newRow("user, up to date")
        << Initiator::User << false << QString() << false << true << false;
    QTest::newRow("automatic, skipped")
        << Initiator::Automatic << true << "2.0.0" << false << false << false;
    QTest::newRow("automatic, other version skipped")
        << Initiator::Automatic << true << "1.9.0" << false << false << true;
    QTest::newRow("automatic, skip compared exactly")
        << Initiator::Automatic << true << "2.0.0 " << false << false << true;
    QTest::newRow("automatic, nothing skipped")
        << Initiator::Automatic << true << QString() << false << false << true;
    QTest::newRow("automatic, up to date")
        << Initiator::Automatic << false << QString() << false << false << false;
}

void TestUpdateService::flags()
{
    QFETCH(Initiator, initiator);
    QFETCH(bool, needsUpdate);
    QFETCH(QString, skipped);
    QFETCH(bool, updateWindow);
    QFETCH(bool, upToDateAlert);
    QFETCH(bool, updateAlert);

    // A null skipped value leaves the key unset.
    if (!skipped.isNull())
        userDefaults().setValue(UpdateService::skipVersionKey, skipped);
    QJsonObject answer = UpdateTestServer::validAnswer();
    answer["needs_update"] = needsUpdate;
    UpdateTestServer server;
    server.respond(answer);
    UpdateService service(server.baseURL());
    // The injected clock makes the recorded check date equal fixedNow.
    service.setClock([] { return fixedNow; });
    QSignalSpy checking(&service, &UpdateService::isCheckingForUpdatesChanged);

    QVERIFY(finishes(service.checkForUpdates(initiator)));

    QCOMPARE(service.showUpdateWindow(), updateWindow);
    QCOMPARE(service.showUpToDateAlert(), upToDateAlert);
    QCOMPARE(service.showUpdateAlert(), updateAlert);
    QVERIFY(service.hasUpdateInfo());
    QCOMPARE(service.updateInfo()->needsUpdate, needsUpdate);
    QCOMPARE(service.updateInfo()->releaseNotes->features,
             QStringList({"Faster search", "New grid"}));
    // A successful check stores its date both on the service and in the defaults, raises and
    // lowers the checking flag, and leaves the error null.
    QCOMPARE(service.lastCheckDate(), fixedNow);
    QCOMPARE(userDefaults().value(UpdateService::lastCheckDateKey).toDateTime(), fixedNow);
    QCOMPARE(checking.size(), 2);
    QVERIFY(service.errorMessage().isNull());
}

// The automatic interval is one day, 86,400 s: a check 86,399 s ago is not due, one exactly 86,400
// s ago is. A date ahead of the clock is not due, and a stored value that is not a date, even the
// ISO text of one, makes the check due.
void TestUpdateService::automaticCheckInterval_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("due");

    QTest::newRow("never checked") << QVariant() << true;
    QTest::newRow("86399 s ago") << QVariant(fixedNow.addSecs(-86399)) << false;
    QTest::newRow("86400 s ago") << QVariant(fixedNow.addSecs(-86400)) << true;
    QTest::newRow("in the future") << QVariant(fixedNow.addSecs(60)) << false;
    QTest::newRow("stored value is not a date") << QVariant("yesterday") << true;
    QTest::newRow("stored date as text") << QVariant(fixedNow.toString(Qt::ISODate)) << true;
}

void TestUpdateService::automaticCheckInterval()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, due);

    if (stored.isValid())
        userDefaults().setValue(UpdateService::lastCheckDateKey, stored);
    UpdateTestServer server;
    server.respond(UpdateTestServer::validAnswer());
    UpdateService service(server.baseURL());
    service.setClock([] { return fixedNow; });

    // When not due, an automatic check sends nothing and raises no alert; when due, the valid
    // answer raises the update alert.
    QCOMPARE(service.shouldAutoCheck(), due);
    QVERIFY(finishes(service.checkForUpdates(Initiator::Automatic)));
    QCOMPARE(server.requestLines().size(), due ? 1 : 0);
    QCOMPARE(service.showUpdateAlert(), due);
}

void TestUpdateService::checkNotDueKeepsError()
{
    userDefaults().setValue(UpdateService::lastCheckDateKey, fixedNow.addSecs(-10));
    UpdateTestServer server;
    server.respond(404, "");
    UpdateService service(server.baseURL());
    service.setClock([] { return fixedNow; });
    // This user check runs although the last check was 10 s ago, so the interval holds back only
    // automatic checks.
    QVERIFY(finishes(service.checkForUpdates(Initiator::User)));
    QCOMPARE(service.errorMessage(), QString("网络连接失败"));

    QSignalSpy errors(&service, &UpdateService::errorMessageChanged);
    QSignalSpy checking(&service, &UpdateService::isCheckingForUpdatesChanged);
    // The automatic check is not due: it sends no request, keeps the earlier error and emits
    // neither signal.
    QVERIFY(finishes(service.checkForUpdates(Initiator::Automatic)));
    QCOMPARE(service.errorMessage(), QString("网络连接失败"));
    QCOMPARE(errors.size(), 0);
    QCOMPARE(checking.size(), 0);
    QCOMPARE(server.requestLines().size(), 1);

    // A check that runs clears the error at its start.
    server.respond(UpdateTestServer::validAnswer());
    QVERIFY(finishes(service.checkForUpdates(Initiator::User)));
    QVERIFY(service.errorMessage().isNull());
}

// Without an answer there is no version to skip: nothing is stored, and both flags stay raised.
void TestUpdateService::skipVersionBeforeAnyCheck()
{
    UpdateService service(UpdateTestServer::closedPortURL());
    service.setShowUpdateAlert(true);
    service.setShowUpdateWindow(true);
    service.skipVersion();
    QVERIFY(!userDefaults().contains(UpdateService::skipVersionKey));
    QVERIFY(service.showUpdateAlert());
    QVERIFY(service.showUpdateWindow());
}

void TestUpdateService::skipVersionStoresAndLowersFlags()
{
    userDefaults().setValue(UpdateService::skipVersionKey, "1.5.0");
    UpdateTestServer server;
    server.respond(UpdateTestServer::validAnswer());
    UpdateService service(server.baseURL());
    // The stored skip of 1.5.0 does not match 2.0.0, so the automatic check raises the alert.
    QVERIFY(finishes(service.checkForUpdates(Initiator::Automatic)));
    QVERIFY(service.showUpdateAlert());
    service.setShowUpdateWindow(true);
    service.setShowUpToDateAlert(true);

    // skipVersion stores the offered version and lowers the update alert and window, but leaves
    // the up-to-date alert alone.
    service.skipVersion();
    QCOMPARE(userDefaults().value(UpdateService::skipVersionKey).toString(), QString("2.0.0"));
    QVERIFY(!service.showUpdateAlert());
    QVERIFY(!service.showUpdateWindow());
    QVERIFY(service.showUpToDateAlert());

    // The skipped version is now silent for automatic checks in a later run.
    userDefaults().remove(UpdateService::lastCheckDateKey);
    // With the stored date gone, this run's automatic check is due and fetches the answer, yet
    // raises no alert.
    UpdateService nextRun(server.baseURL());
    QVERIFY(finishes(nextRun.checkForUpdates(Initiator::Automatic)));
    QVERIFY(nextRun.hasUpdateInfo());
    QVERIFY(!nextRun.showUpdateAlert());
}

// Only absolute http and https addresses with a host are opened. An empty or unparseable address
// is dropped without a log line; other schemes, https without a host and a relative path are
// refused with one.
void TestUpdateService::openDownloadPage_data()
{
    QTest::addColumn<QString>("downloadUrl");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("refusalLogged");

    QTest::newRow("https") << "https://example.org/download?x=1" << true << false;
    QTest::newRow("http") << "http://example.org/orvanta.deb" << true << false;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("does not parse") << "http://exa mple.org/" << false << false;
    QTest::newRow("file") << "file:///etc/passwd" << false << true;
    QTest::newRow("custom scheme") << "orvanta-test:run" << false << true;
    QTest::newRow("script") << "javascript:alert(1)" << false << true;
    QTest::newRow("https without host") << "https:///download" << false << true;
    QTest::newRow("relative") << "/download" << false << true;
}

void TestUpdateService::openDownloadPage()
{
    QFETCH(QString, downloadUrl);
    QFETCH(bool, opened);
    QFETCH(bool, refusalLogged);

    UpdateService service(UpdateTestServer::closedPortURL());
    service.openDownloadPage(); // No answer yet: nothing to open.
    QVERIFY(m_browser.urls.isEmpty());

    QJsonObject answer = UpdateTestServer::validAnswer();
    answer["download_url"] = downloadUrl;
    UpdateTestServer server;
    server.respond(answer);
    UpdateService answered(server.baseURL());
    QVERIFY(finishes(answered.checkForUpdates(Initiator::User)));
    QVERIFY(answered.hasUpdateInfo());

    LogCapture log;
    answered.openDownloadPage();
    QCOMPARE(m_browser.urls.size(), opened ? 1 : 0);
    if (opened)
        QCOMPARE(m_browser.urls.first(), QUrl(downloadUrl));
    // The refusal line is logged only for the rows marked refusalLogged.
    QCOMPARE(log.containsPrefix("⚠️ 已拒绝打开下载地址"), refusalLogged);
}

// The test class carries Q_OBJECT and is defined in this .cpp, so its generated moc code is
// included right after.
QTEST_MAIN(TestUpdateService)
#include "tst_updateservice.moc"
