#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <chrono>
#include <memory>

// A tiny HTTP or HTTPS server on 127.0.0.1 for the update checker's tests (it may also stand
// in for a proxy, which takes requests the same way). It records the request line of every
// request and answers each with the canned status and body, or stays silent so a client runs
// into its time-out, or answers in ways that never end: a chunked body that keeps coming, or
// one byte at a time.
class UpdateTestServer {
public:
    // Plain HTTP, or HTTPS with a self-signed certificate (certificatePem()).
    enum class Transport { Plain, Tls };

    // Takes the proxy variables out of the process's environment, so that no proxy stands
    // between a client and this server unless a test puts one back.
    explicit UpdateTestServer(Transport transport = Transport::Plain);
    ~UpdateTestServer();
    UpdateTestServer(const UpdateTestServer&) = delete;
    UpdateTestServer& operator=(const UpdateTestServer&) = delete;

    // "http://127.0.0.1:<port>", or "https://..." over TLS.
    QString baseURL() const;
    void respond(int status, const QByteArray& body);
    void respond(const QJsonObject& answer) { respond(200, toJson(answer)); }
    void setSilent(bool silent) { m_mode = silent ? Mode::Silent : Mode::Canned; }
    // Status 200 and a chunked body of spaces that goes on until `limit` bytes are sent
    // (far more than any client should take) or the client goes away.
    void streamEndlessly(qint64 limit = qint64(64) << 20)
    {
        m_mode = Mode::Endless;
        m_endlessLimit = limit;
    }
    // Answers whose head never ends, each sent until `limit` bytes are out or the client
    // goes away: header lines without end, one header line without end, a status line
    // without end, or a chunked body whose first chunk-size line never ends.
    enum class EndlessHead { HeaderLines, OneHeader, StatusLine, ChunkSizeLine };
    void sendEndlessly(EndlessHead part, qint64 limit = qint64(64) << 20)
    {
        m_mode = Mode::EndlessHead;
        m_endlessHead = part;
        m_endlessLimit = limit;
    }
    // Status 200 and a long body of which one byte is sent every `interval`.
    void trickle(std::chrono::milliseconds interval)
    {
        m_mode = Mode::Trickle;
        m_trickleInterval = interval;
    }
    // Every request is answered with exactly `response`, status line and headers included,
    // and the connection is closed.
    void respondRaw(const QByteArray& response)
    {
        m_mode = Mode::Raw;
        m_raw = response;
    }
    // Bytes of the repeated part of the endless answers, and of the trickling body, sent so
    // far.
    qint64 bytesSent() const { return m_bytesSent; }

    QStringList requestLines() const { return m_requestLines; }
    int connectionCount() const { return m_connections; }

    // A complete answer with every key, release notes included.
    static QJsonObject validAnswer();
    static QByteArray toJson(const QJsonObject& object);
    // An address where nothing listens.
    static QString closedPortURL();
    // The certificate a TLS server presents, in PEM.
    static QByteArray certificatePem();

private:
    enum class Mode { Canned, Raw, Silent, Endless, EndlessHead, Trickle };
    void serve(class QTcpSocket* socket);
    // Sends `start`, then `piece` over and over, as fast as the client takes it.
    void streamTo(QTcpSocket* socket, const QByteArray& start, const QByteArray& piece);
    void trickleTo(QTcpSocket* socket);

    Transport m_transport;
    std::unique_ptr<QTcpServer> m_server;
    int m_status = 200;
    QByteArray m_body;
    QByteArray m_raw;
    Mode m_mode = Mode::Canned;
    EndlessHead m_endlessHead = EndlessHead::HeaderLines;
    qint64 m_endlessLimit = 0;
    std::chrono::milliseconds m_trickleInterval{0};
    qint64 m_bytesSent = 0;
    int m_connections = 0;
    QStringList m_requestLines;
};
