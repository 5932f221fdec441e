/*
 * Serves canned or deliberately endless HTTP answers on a loopback port for the update checker's
 * tests. The constructor listens on a port the system picks and hands each accepted socket to
 * serve, which waits for a complete request head, records its request line and then answers by the
 * current mode. streamTo and trickleTo keep writing after that, driven by the socket's own signals
 * and a timer. The mode and its settings are read when each request head arrives, so a test sets
 * them before the client sends. The sent-byte count is a member of the server, so the endless
 * limits cover all connections together.
 */
#include "UpdateTestServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkProxyFactory>
#include <QTcpSocket>
#include <QTimer>

UpdateTestServer::UpdateTestServer()
{
    // A proxy from the environment must not stand between the client and this server.
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    // Port 0 lets the system pick a free port, which baseURL then reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
    // One newConnection signal may stand for several accepted sockets, so each pending one is
    // taken in turn, and each counts toward connectionCount.
    QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++m_connections;
            serve(socket);
        }
    });
}

UpdateTestServer::~UpdateTestServer()
{
    m_server.close();
}

QString UpdateTestServer::baseURL() const
{
    // Uses the numeric loopback address, the same one that was listened on, rather than a host
    // name.
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

void UpdateTestServer::respond(int status, const QByteArray& body)
{
    // Sets only the answer and leaves the mode as it is, so a server that was made silent or
    // endless stays so.
    m_status = status;
    m_body = body;
}

void UpdateTestServer::serve(QTcpSocket* socket)
{
    // Bytes may arrive split across readyRead signals, so the head is gathered in a buffer that
    // the handler's copies share for as long as the connection lasts.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        // Waits for the blank line that ends the head; a request body, if any, is neither read nor
        // waited for.
        if (!buffer->contains("\r\n\r\n"))
            return;
        // Keeps only the first line, such as "GET / HTTP/1.1", and clears the buffer so that a
        // further request on the same connection starts afresh.
        m_requestLines << QString::fromLatin1(buffer->left(buffer->indexOf("\r\n")));
        buffer->clear();
        switch (m_mode) {
        // Reads and records but never writes, leaving the connection open so that the client's own
        // time-out decides.
        case Mode::Silent:
            return;
        case Mode::Raw:
            socket->write(m_raw);
            socket->disconnectFromHost();
            return;
        case Mode::Endless: {
            // Each piece is one chunk of 65536 spaces framed with its size in hex: number(65536,
            // 16) gives "10000", so a piece is "10000\r\n", the spaces, then "\r\n". The closing
            // zero-size chunk is never sent.
            constexpr qint64 pieceSize = 64 * 1024;
            streamTo(socket,
                     "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                     "Transfer-Encoding: chunked\r\n\r\n",
                     QByteArray::number(pieceSize, 16) + "\r\n" + QByteArray(pieceSize, ' ') +
                         "\r\n");
            return;
        }
        case Mode::EndlessHead:
            // Each case writes the start of a head, then repeats bytes that keep that head open:
            // more header lines with no blank line after them, one header value that never ends, a
            // status line with no line end, or a chunk-size line of zeros with no line end.
            switch (m_endlessHead) {
            case EndlessHead::HeaderLines:
                streamTo(socket, "HTTP/1.1 200 OK\r\n",
                         "X-Padding: " + QByteArray(1000, 'a') + "\r\n");
                return;
            case EndlessHead::OneHeader:
                streamTo(socket, "HTTP/1.1 200 OK\r\nX-Padding: ", QByteArray(64 * 1024, 'a'));
                return;
            case EndlessHead::StatusLine:
                streamTo(socket, "HTTP/1.1 200 O", QByteArray(64 * 1024, 'K'));
                return;
            case EndlessHead::ChunkSizeLine:
                streamTo(socket,
                         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                         "Transfer-Encoding: chunked\r\n\r\n",
                         QByteArray(64 * 1024, '0'));
                return;
            }
            return;
        case Mode::Trickle:
            trickleTo(socket);
            return;
        case Mode::Canned:
            break;
        }
        // The reason phrase is always "Canned", whatever the status. Content-Length and
        // "Connection: close" let the client read the body to its end and stop it from reusing the
        // connection.
        QByteArray response = "HTTP/1.1 " + QByteArray::number(m_status) + " Canned\r\n";
        response += "Content-Type: application/json\r\n";
        response += "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n";
        response += "Connection: close\r\n\r\n";
        response += m_body;
        socket->write(response);
        socket->disconnectFromHost();
    });
}

void UpdateTestServer::streamTo(QTcpSocket* socket, const QByteArray& start,
                                const QByteArray& piece)
{
    // The start is written once. After that, more runs now and on every bytesWritten, refilling
    // while fewer than four pieces wait. For the header-line piece of 1013 bytes (11 for
    // "X-Padding: ", 1000 padding, 2 for the line end), writing pauses once 4052 bytes or more are
    // queued.
    socket->write(start);
    // Written as the client takes it, so that the server holds little more than a piece.
    const auto more = [this, socket, piece] {
        while (socket->state() == QAbstractSocket::ConnectedState &&
               socket->bytesToWrite() < 4 * piece.size() && m_bytesSent < m_endlessLimit) {
            socket->write(piece);
            // Only the repeated pieces count toward the limit, and the count may pass the limit by
            // up to one piece.
            m_bytesSent += piece.size();
        }
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
    more();
}

void UpdateTestServer::trickleTo(QTcpSocket* socket)
{
    // Announces a 100000-byte body. The timer belongs to the socket, so it is deleted with it. It
    // writes one space per interval until the socket leaves the connected state or 100000 bytes
    // are counted; at 10 ms per byte, the whole body would take 1000 s.
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                  "Content-Length: 100000\r\n\r\n");
    auto* timer = new QTimer(socket);
    QObject::connect(timer, &QTimer::timeout, socket, [this, socket, timer] {
        if (socket->state() != QAbstractSocket::ConnectedState || m_bytesSent >= 100000) {
            timer->stop();
            return;
        }
        socket->write(" ");
        ++m_bytesSent;
    });
    timer->start(m_trickleInterval);
}

QJsonObject UpdateTestServer::validAnswer()
{
    // Reports a latest version newer than the current one, with needs_update true and force_update
    // false.
    return QJsonObject{
        {"status", "success"},
        {"current_version", "1.0.0"},
        {"latest_version", "2.0.0"},
        {"latest_build", "42"},
        {"needs_update", true},
        {"force_update", false},
        {"update_priority", "recommended"},
        {"release_date", "2026-12-01"},
        {"download_url", "https://example.org/download"},
        {"release_notes", QJsonObject{{"title", "Version 2.0"},
                                      {"features", QJsonArray{"Faster search", "New grid"}},
                                      {"improvements", QJsonArray{"Smaller cache"}}}},
        {"timestamp", "2026-12-14T10:00:00Z"},
    };
}

QByteArray UpdateTestServer::toJson(const QJsonObject& object)
{
    // Compact form keeps the body on one line; respond(QJsonObject) pairs it with status 200.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString UpdateTestServer::closedPortURL()
{
    // Borrows a port the system hands out, then closes the listener, so nothing listens there
    // unless another socket later happens to take that port.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}
