/*
 * Fetches one HTTP/1.1 GET over a raw Qt socket and holds every byte received, head and body, to a
 * byte budget. connectTo opens a plain or TLS socket, sendRequest writes the request once it is
 * connected or encrypted, and readAvailable counts each piece before parse runs it through a stage
 * machine: status line, headers, then a body framed by length, by chunks or by the close of the
 * connection. headersDone picks the framing, or follows a redirect by opening a new socket, while
 * m_received and m_redirects carry over the whole chain. Every outcome passes through succeed or
 * fail into finish, which emits finished once; m_finished keeps later socket signals from acting.
 */
#include "update/BoundedHttpGet.h"

#include <QSslSocket>
#include <QTcpSocket>

namespace {

// How much is taken from the socket at a time; the socket buffers no more than this either.
constexpr qint64 kReadPiece = 64 * 1024;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A redirect target must be http or https with a host; relative Location values are resolved
// against the current URL before this check.
bool isWebURL(const QUrl& url)
{
    return url.isValid() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

QNetworkReply::NetworkError replyError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyProtocolError:
        return QNetworkReply::UnknownProxyError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

// The request target: path and query, with doubled separators collapsed as Qt's own HTTP
// layer writes them.
QByteArray requestTarget(const QUrl& url)
{
    QUrl copy = url;
    QUrl::FormattingOptions format =
        QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment | QUrl::FullyEncoded;
    if (copy.path().isEmpty())
        copy.setPath(QStringLiteral("/"));
    else
        format |= QUrl::NormalizePathSegments;
    return copy.toEncoded(format);
}

QByteArray hostField(const QUrl& url)
{
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    if (url.port() != -1 && url.port() != defaultPort)
        host += ':' + QByteArray::number(url.port());
    return host;
}

} // namespace

BoundedHttpGet::BoundedHttpGet(QUrl url, qint64 maxAnswerBytes, QObject* parent)
    : QObject(parent), m_url(std::move(url)), m_budget(maxAnswerBytes)
{
}

BoundedHttpGet::~BoundedHttpGet()
{
    // Signals are cut before the socket goes, so a destroyed request never emits finished.
    dropSocket();
}

void BoundedHttpGet::start()
{
    connectTo(m_url);
}

void BoundedHttpGet::abort()
{
    // Goes through fail, so finished is emitted with OperationCanceledError unless the request has
    // already finished, in which case nothing happens.
    fail(QNetworkReply::OperationCanceledError, tr("The request was cancelled."));
}

void BoundedHttpGet::connectTo(const QUrl& url)
{
    // Only per-connection state is reset; m_received and m_redirects are kept, so the budget and
    // the redirect count span the whole chain.
    m_url = url;
    m_stage = Stage::StatusLine;
    m_pending.clear();
    m_result.body.clear();
    const bool secure = url.scheme() == QLatin1String("https");
    const int port = url.port(secure ? 443 : 80);
    if (secure) {
        // Without a TLS backend no socket is made; fail still emits finished because dropSocket
        // accepts a null socket.
        if (!QSslSocket::supportsSsl()) {
            fail(QNetworkReply::SslHandshakeFailedError,
                 tr("Secure connections are not available."));
            return;
        }
        auto* socket = new QSslSocket(this);
        // For https the request waits for the handshake, not the TCP connection, so nothing is
        // written before encryption is up.
        connect(socket, &QSslSocket::encrypted, this, &BoundedHttpGet::sendRequest);
        m_socket = socket;
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, &BoundedHttpGet::sendRequest);
    }
    // Capping the socket's own buffer keeps a fast server from filling memory beyond one piece
    // before readAvailable counts it.
    m_socket->setReadBufferSize(kReadPiece);
    connect(m_socket, &QTcpSocket::readyRead, this, &BoundedHttpGet::readAvailable);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &BoundedHttpGet::socketFailed);
    connect(m_socket, &QTcpSocket::disconnected, this, &BoundedHttpGet::socketClosed);
    if (secure)
        static_cast<QSslSocket*>(m_socket)->connectToHostEncrypted(url.host(), quint16(port));
    else
        m_socket->connectToHost(url.host(), quint16(port));
}

// Connection: close lets a body with neither length nor chunking end when the server closes, which
// socketClosed accepts.
void BoundedHttpGet::sendRequest()
{
    // No compression is asked for: the answer is small, and what arrives is what is counted.
    m_socket->write("GET " + requestTarget(m_url) + " HTTP/1.1\r\nHost: " + hostField(m_url) +
                    "\r\nUser-Agent: Mozilla/5.0\r\nAccept-Encoding: identity\r\n"
                    "Connection: close\r\n\r\n");
}

void BoundedHttpGet::readAvailable()
{
    // parse returning false means the answer finished or a redirect replaced the socket; leftover
    // bytes belong to the old connection, so reading stops.
    while (!m_finished && m_socket && m_socket->bytesAvailable() > 0) {
        const QByteArray piece = m_socket->read(kReadPiece);
        if (piece.isEmpty())
            return;
        // Bytes are counted before parsing; with a budget of 1000, 900 already received and a
        // piece of 200, the total of 1100 fails the request and the body is cleared.
        m_received += piece.size();
        if (m_received > m_budget) {
            m_result.tooLarge = true;
            fail(QNetworkReply::UnknownContentError,
                 tr("The answer is larger than %1 bytes.").arg(m_budget));
            return;
        }
        m_pending += piece;
        if (!parse())
            return;
    }
}

void BoundedHttpGet::socketFailed()
{
    if (m_finished || !m_socket)
        return;
    // A remote close also arrives as an error; it is routed to socketClosed so a body that runs
    // until close can still succeed.
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError) {
        socketClosed();
        return;
    }
    fail(replyError(m_socket->error()), m_socket->errorString());
}

void BoundedHttpGet::socketClosed()
{
    // Bytes still buffered are parsed before the close is judged, and that may already finish the
    // answer.
    readAvailable();
    if (m_finished)
        return;
    // Only a body without framing ends at the close; in any other stage the answer was cut short.
    if (m_stage == Stage::Body && m_bodyLength == BodyLength::UntilClose) {
        succeed();
        return;
    }
    fail(QNetworkReply::RemoteHostClosedError,
         tr("The connection was closed before the answer was complete."));
}

bool BoundedHttpGet::parse()
{
    qsizetype at = 0;
    // On true the consumed prefix is dropped and only unparsed bytes stay; on false m_pending is
    // left alone, since connectTo may already have cleared it for a new connection.
    const auto done = [&](bool going) {
        if (going)
            m_pending.remove(0, at);
        return going;
    };
    for (;;) {
        if (m_stage == Stage::Body || m_stage == Stage::ChunkData) {
            const qsizetype available = m_pending.size() - at;
            if (available == 0)
                return done(true);
            // Chunk data and Content-Length bodies take at most m_left: with m_left 10 and 25
            // bytes available, 10 are taken and 15 wait for the next stage.
            const bool counted = m_stage == Stage::ChunkData || m_bodyLength == BodyLength::Known;
            const qsizetype take = counted ? qsizetype(qMin<qint64>(m_left, available)) : available;
            m_result.body += QByteArrayView(m_pending).sliced(at, take);
            at += take;
            if (!counted)
                continue;
            m_left -= take;
            if (m_left > 0)
                continue;
            if (m_stage == Stage::ChunkData) {
                m_stage = Stage::ChunkEnd;
                continue;
            }
            // A Content-Length body is complete; any bytes after it are ignored.
            succeed();
            return false;
        }

        if (m_stage == Stage::StatusLine) {
            // Blank lines left over before an answer are skipped, as other clients do.
            while (at < m_pending.size() && (m_pending[at] == '\r' || m_pending[at] == '\n'))
                ++at;
            const QByteArrayView start = QByteArrayView(m_pending).sliced(at);
            // Only the first five bytes are compared, so a partial "HT" waits for more while
            // "<html" fails at once without waiting for a newline.
            if (!QByteArrayView("HTTP/").startsWith(
                    start.first(qMin<qsizetype>(5, start.size())))) {
                fail(QNetworkReply::ProtocolFailure, tr("The server's answer is not HTTP."));
                return false;
            }
        }
        // Line stages need a whole line; an unfinished one stays in m_pending for the next read.
        const qsizetype end = m_pending.indexOf('\n', at);
        if (end < 0)
            return done(true);
        QByteArray line = m_pending.sliced(at, end - at);
        at = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);

        switch (m_stage) {
        case Stage::StatusLine: {
            const QList<QByteArray> parts = line.split(' ');
            bool ok = false;
            // The second field must be exactly three digits: "HTTP/1.1 200 OK" gives 200; codes
            // below 100 are rejected while 1xx interim answers pass.
            const int status = parts.size() >= 2 && parts[1].size() == 3 ? parts[1].toInt(&ok) : 0;
            if (!parts[0].startsWith("HTTP/1.") || !ok || status < 100) {
                fail(QNetworkReply::ProtocolFailure, tr("The server's answer is not HTTP."));
                return false;
            }
            // Header state is reset per answer so an interim or redirect head never leaks into the
            // next.
            m_status = status;
            m_contentLength = -1;
            m_chunked = false;
            m_location.clear();
            m_stage = Stage::Headers;
            break;
        }
        case Stage::Headers: {
            if (line.isEmpty()) {
                if (!headersDone())
                    return false;
                break;
            }
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                break; // a folded continuation or a stray line: nothing this client reads
            const QByteArray name = line.first(colon).trimmed().toLower();
            const QByteArray value = line.sliced(colon + 1).trimmed();
            if (name == "content-length") {
                bool ok = false;
                const qint64 length = value.toLongLong(&ok);
                // A repeated Content-Length is accepted only with the same value.
                if (!ok || length < 0 || (m_contentLength >= 0 && length != m_contentLength)) {
                    fail(QNetworkReply::ProtocolFailure, tr("The server's answer is not HTTP."));
                    return false;
                }
                m_contentLength = length;
            } else if (name == "transfer-encoding") {
                m_chunked = value.toLower().contains("chunked");
            } else if (name == "location") {
                m_location = value;
            }
            break;
        }
        case Stage::ChunkSize: {
            // Chunk extensions after ';' are dropped: "1a;x=y" gives 26; blank lines are skipped.
            const QByteArray size =
                line.first(line.contains(';') ? line.indexOf(';') : line.size()).trimmed();
            if (size.isEmpty())
                break;
            bool ok = false;
            m_left = size.toLongLong(&ok, 16);
            if (!ok || m_left < 0) {
                fail(QNetworkReply::ProtocolFailure, tr("The server's answer is not HTTP."));
                return false;
            }
            // A zero-size chunk ends the data; trailers follow up to a blank line.
            m_stage = m_left == 0 ? Stage::Trailers : Stage::ChunkData;
            break;
        }
        // The data of each chunk must be followed by an empty line before the next size.
        case Stage::ChunkEnd:
            if (!line.isEmpty()) {
                fail(QNetworkReply::ProtocolFailure, tr("The server's answer is not HTTP."));
                return false;
            }
            m_stage = Stage::ChunkSize;
            break;
        case Stage::Trailers:
            if (line.isEmpty()) {
                succeed();
                return false;
            }
            break;
        case Stage::Body:
        case Stage::ChunkData:
            break;
        }
    }
}

bool BoundedHttpGet::headersDone()
{
    // An interim answer ("100 Continue") is followed by the real one.
    if (m_status < 200) {
        // Returning true lets parse go straight on to the real status line in the same buffer.
        m_stage = Stage::StatusLine;
        return true;
    }
    if (isRedirect(m_status) && !m_location.isEmpty()) {
        const QUrl target = m_url.resolved(QUrl::fromEncoded(m_location, QUrl::StrictMode));
        // The count spans the chain: with maxRedirects at 5, the sixth redirect fails.
        if (++m_redirects > maxRedirects) {
            fail(QNetworkReply::TooManyRedirectsError, tr("Too many redirects."));
            return false;
        }
        if (!isWebURL(target) || (m_url.scheme() == QLatin1String("https") &&
                                  target.scheme() != QLatin1String("https"))) {
            fail(QNetworkReply::InsecureRedirectError,
                 tr("The server redirected to an address that is not allowed."));
            return false;
        }
        // Returning false stops parse on the old buffer; the new connection starts from a cleared
        // state.
        dropSocket();
        connectTo(target);
        return false;
    }
    m_result.status = m_status;
    // These statuses carry no body, so the answer ends with its head.
    if (m_status == 204 || m_status == 304) {
        succeed();
        return false;
    }
    // Chunking takes precedence over any Content-Length.
    if (m_chunked) {
        m_stage = Stage::ChunkSize;
    } else if (m_contentLength >= 0) {
        m_bodyLength = BodyLength::Known;
        m_left = m_contentLength;
        m_stage = Stage::Body;
        if (m_left == 0) {
            succeed();
            return false;
        }
    } else {
        // Without framing the body runs until the server closes, which the request asks for.
        m_bodyLength = BodyLength::UntilClose;
        m_stage = Stage::Body;
    }
    return true;
}

void BoundedHttpGet::succeed()
{
    m_result.error = QNetworkReply::NoError;
    m_result.errorString.clear();
    finish();
}

void BoundedHttpGet::fail(QNetworkReply::NetworkError error, const QString& text)
{
    if (m_finished)
        return;
    m_result.error = error;
    m_result.errorString = text;
    // A failure never reports partial data.
    m_result.body.clear();
    finish();
}

void BoundedHttpGet::finish()
{
    if (m_finished)
        return;
    // The flag is set before the socket is dropped and the signal emitted, so abort, fail or
    // socket signals reached from a slot do nothing.
    m_finished = true;
    dropSocket();
    emit finished(m_result);
}

void BoundedHttpGet::dropSocket()
{
    if (!m_socket)
        return;
    // Signals are cut first so abort does not call back into socketClosed or socketFailed;
    // deleteLater is used because this may run inside one of the socket's own signals.
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}
