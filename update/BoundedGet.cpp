#include "update/BoundedGet.h"

#include <QByteArrayView>
#include <QtGlobal>
#include <memory>
#include <mutex>

namespace {

bool isRedirect(long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// State the callbacks share during one transfer.
struct Transfer {
    CURL* easy;
    const BoundedGetLimits& limits;
    const std::function<bool()>& stop;
    BoundedAnswer answer;
    qint64 received = 0;
    // The next header line begins an answer: none has begun, or the last one's head ended.
    bool betweenAnswers = true;

    // Counts `count` more bytes; false once the budget is passed.
    bool take(size_t count)
    {
        received += qint64(count);
        if (received <= limits.maxAnswerBytes)
            return true;
        overflow();
        return false;
    }
    void overflow()
    {
        answer.overflow =
            answer.headComplete ? BoundedAnswer::Overflow::InBody : BoundedAnswer::Overflow::InHead;
    }
};

// libcurl hands over one header line at a time, the status line first and a blank line
// last; what the lines say is read back from libcurl.
size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (!transfer.take(length))
        return 0;
    const QByteArrayView line(data, qsizetype(length));
    if (line != "\r\n" && line != "\n") {
        // Lines after the final answer's head are the trailers of a chunked body.
        if (transfer.betweenAnswers && !transfer.answer.headComplete) {
            // An interim answer, a redirect's, or the final one.
            transfer.betweenAnswers = false;
            transfer.answer.answerStarted = true;
            transfer.answer.followingRedirect = false;
            transfer.answer.headComplete = false;
        }
        return length;
    }
    transfer.betweenAnswers = true;
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    curl_header* location = nullptr;
    const bool hasLocation =
        curl_easy_header(transfer.easy, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK &&
        location && location->value && *location->value;
    if (isRedirect(status) && hasLocation) {
        // libcurl goes on to the target; the answer to that request has not started yet.
        transfer.answer.answerStarted = false;
        transfer.answer.followingRedirect = true;
    } else if (status >= 200) {
        // The answer the body belongs to.
        transfer.answer.headComplete = true;
        transfer.answer.status = status;
    }
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (!transfer.take(length))
        return 0;
    transfer.answer.body.append(data, qsizetype(length));
    return length;
}

int onProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t)
{
    auto& transfer = *static_cast<Transfer*>(user);
    // The body of a redirect that is followed reaches neither callback; what arrives on the
    // wire is held to the budget too.
    if (downloaded > transfer.limits.maxAnswerBytes) {
        transfer.overflow();
        return 1;
    }
    return transfer.stop() ? 1 : 0;
}

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

} // namespace

void initBoundedGet()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

BoundedAnswer boundedGet(const QUrl& url, const BoundedGetLimits& limits,
                         const std::function<bool()>& stop)
{
    initBoundedGet();
    const std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    Transfer transfer{curl.get(), limits, stop, {}};
    if (!curl) {
        transfer.answer.code = CURLE_FAILED_INIT;
        transfer.answer.detail = QString::fromUtf8(curl_easy_strerror(CURLE_FAILED_INIT));
        return transfer.answer;
    }
    CURL* easy = curl.get();
    char error[CURL_ERROR_SIZE] = {};
    const QByteArray address = url.toEncoded();
    const bool secure = url.scheme() == QLatin1String("https");
    // libcurl keeps pointers to the strings it is given only for the file names below.
    const QByteArray caFile = qgetenv("SSL_CERT_FILE");
    const QByteArray caDir = qgetenv("SSL_CERT_DIR");

    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(easy, CURLOPT_URL, address.constData());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Mozilla/5.0");
    // Threads do not take signals: the time-outs run without SIGALRM.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, limits.maxRedirects);
    // A secure start never goes on over plain http.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    // Every encoding libcurl can decode is offered; the callbacks see decoded bytes.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(qMax<qint64>(1, limits.timeout.count())));
    // libcurl reads neither variable itself.
    if (!caFile.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.constData());
    if (!caDir.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAPATH, caDir.constData());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode code = curl_easy_perform(easy);
    transfer.answer.code = code;
    if (code != CURLE_OK) {
        transfer.answer.detail = QString::fromUtf8(error[0] ? error : curl_easy_strerror(code));
        transfer.answer.body.clear();
    }
    return transfer.answer;
}
