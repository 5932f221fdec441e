#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

class QTcpSocket;

// One HTTP/1.1 GET whose whole answer is held to a byte budget: the status line, the
// headers, the chunk framing and the body, over every redirect it follows. Qt's HTTP layer
// keeps any amount of header text until the blank line that ends it, so a server that never
// ends its headers would grow the process until a deadline; here every byte read from the
// socket counts, and the request ends as soon as the answer passes the budget.
//
// Plain HTTP over QTcpSocket, or HTTPS over QSslSocket with the system's certificates; the
// application's proxy settings apply. It asks for no compression, follows at most
// maxRedirects redirects (never from https to http), and reports failures with the codes
// QNetworkReply uses. Lives on the thread that starts it; never blocks.
class BoundedHttpGet : public QObject {
    Q_OBJECT

public:
    static constexpr int maxRedirects = 50;

    struct Result {
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorString;
        // The final answer's status, once its headers were read in full.
        std::optional<int> status;
        QByteArray body;
        // The answer passed the budget; reading stopped there.
        bool tooLarge = false;
    };

    BoundedHttpGet(QUrl url, qint64 maxAnswerBytes, QObject* parent = nullptr);
    ~BoundedHttpGet() override;

    // Connects and sends the request; `finished` follows once, later.
    void start();
    // Ends the request with QNetworkReply::OperationCanceledError, unless it has finished.
    void abort();

signals:
    void finished(const BoundedHttpGet::Result& result);

private:
    enum class Stage { StatusLine, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailers };
    enum class BodyLength { Known, Chunked, UntilClose };

    void connectTo(const QUrl& url);
    void sendRequest();
    void readAvailable();
    void socketFailed();
    void socketClosed();
    // Parses what has arrived; false once the request has finished.
    bool parse();
    bool headersDone();
    void takeBody(qint64 count);
    void succeed();
    void fail(QNetworkReply::NetworkError error, const QString& text);
    void finish();
    void dropSocket();

    QUrl m_url;
    const qint64 m_budget;
    qint64 m_received = 0;
    int m_redirects = 0;
    QTcpSocket* m_socket = nullptr;
    bool m_finished = false;

    // The answer being read.
    Stage m_stage = Stage::StatusLine;
    QByteArray m_pending;
    int m_status = 0;
    qint64 m_contentLength = -1;
    bool m_chunked = false;
    QByteArray m_location;
    BodyLength m_bodyLength = BodyLength::UntilClose;
    qint64 m_left = 0;
    Result m_result;
};
