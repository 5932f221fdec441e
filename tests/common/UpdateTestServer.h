#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTcpServer>

// A tiny HTTP server on 127.0.0.1 for the update checker's tests. It records the request
// line of every request and answers each with the canned status and body, or stays
// silent so a client runs into its time-out.
class UpdateTestServer {
public:
    UpdateTestServer();
    ~UpdateTestServer();
    UpdateTestServer(const UpdateTestServer&) = delete;
    UpdateTestServer& operator=(const UpdateTestServer&) = delete;

    // "http://127.0.0.1:<port>"
    QString baseURL() const;
    void respond(int status, const QByteArray& body);
    void respond(const QJsonObject& answer) { respond(200, toJson(answer)); }
    void setSilent(bool silent) { m_silent = silent; }

    QStringList requestLines() const { return m_requestLines; }
    int connectionCount() const { return m_connections; }

    // A complete answer with every key, release notes included.
    static QJsonObject validAnswer();
    static QByteArray toJson(const QJsonObject& object);
    // An address where nothing listens.
    static QString closedPortURL();

private:
    void serve(class QTcpSocket* socket);

    QTcpServer m_server;
    int m_status = 200;
    QByteArray m_body;
    bool m_silent = false;
    int m_connections = 0;
    QStringList m_requestLines;
};
