#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <chrono>
#include <curl/curl.h>
#include <functional>

// What one GET over libcurl brought back.
struct BoundedAnswer {
    // Where the answer passed the byte budget, if it did.
    enum class Overflow { None, InHead, InBody };

    CURLcode code = CURLE_OK;
    // libcurl's own words for a failure.
    QString detail;
    // A status line of the answer being read arrived (after a redirect, of the next one).
    bool answerStarted = false;
    // The last answer was a redirect, and libcurl goes on to its target.
    bool followingRedirect = false;
    // The final answer's status line and headers were read in full (a redirect that is
    // followed is not final).
    bool headComplete = false;
    // The final answer's status, once its head is complete.
    long status = 0;
    Overflow overflow = Overflow::None;
    // The body after decompression.
    QByteArray body;
};

struct BoundedGetLimits {
    // Header and body bytes (after decompression) together, over every redirect.
    qint64 maxAnswerBytes = 0;
    long maxRedirects = 0;
    // The whole transfer, from resolving the name to the last byte.
    std::chrono::milliseconds timeout{0};
};

// Makes libcurl ready for use in this process. Call it once on the GUI thread before any
// transfer starts; later calls do nothing.
void initBoundedGet();

// One GET of a small answer. Every header and body byte counts against the budget, and the
// transfer stops as soon as it is passed. It follows redirects (never from https to http),
// asks for compression and decodes it, takes proxies from the environment as curl does, and
// trusts the system's certificates, or those SSL_CERT_FILE and SSL_CERT_DIR name.
//
// Blocks the calling thread, which must not be the GUI thread, until the transfer ends.
// `stop` is asked now and then (at least once a second); once it answers true the transfer
// ends with CURLE_ABORTED_BY_CALLBACK.
BoundedAnswer boundedGet(const QUrl& url, const BoundedGetLimits& limits,
                         const std::function<bool()>& stop);
