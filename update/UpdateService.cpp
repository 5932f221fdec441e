/*
 * Runs the update check. It builds the request address from a base URL and the application's
 * version, fetches it on a worker through boundedGet under one overall deadline, classifies the
 * outcome as an UpdateInfo or an UpdateFailure, and publishes the result through notifying
 * properties. checkForUpdates wraps fetch and passes each result to finishCheck, with this object
 * as the continuation's context. The last check date and a skipped version are kept in user
 * defaults: the date throttles automatic checks, and the skipped version suppresses automatic
 * alerts. A starter object's destruction sets a shared flag that the transfer's abort callback
 * polls.
 */
#include "update/UpdateService.h"

#include "platform/Console.h"
#include "platform/FutureWatch.h"
#include "platform/UserDefaults.h"
#include "update/BoundedGet.h"
#include "update/BuildInfo.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLocale>
#include <QSettings>
#include <QUrl>
#include <QUrlQuery>
#include <memory>

const QString UpdateService::lastCheckDateKey = QStringLiteral("LastUpdateCheckDate");
const QString UpdateService::skipVersionKey = QStringLiteral("SkipUpdateVersion");

namespace {

std::unique_ptr<QSettings> userDefaults()
{
    return orv::UserDefaults::open();
}

// The language part of the current locale, without script or region.
QString languageCode()
{
    // The default QLocale follows the system unless the application has set its own default.
    // AnyLanguage, C and a language without a code all fall back to zh-Hans; for example, a de_DE
    // locale gives "de".
    const QLocale::Language language = QLocale().language();
    if (language == QLocale::AnyLanguage || language == QLocale::C)
        return QStringLiteral("zh-Hans");
    const QString code = QLocale::languageToCode(language);
    return code.isEmpty() ? QStringLiteral("zh-Hans") : code;
}

// Only an absolute http or https address with a host can be requested or shown in a
// browser; anything else (a relative path, file:, a custom scheme) is refused.
bool isWebURL(const QUrl& url)
{
    return url.isValid() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

std::optional<QUrl> requestURL(const QString& base)
{
    // StrictMode refuses malformed input instead of correcting it. A base with no scheme gives a
    // URL that isWebURL refuses, so the check fails with invalidURL before any network work.
    QUrl url(base + QStringLiteral("/api/version/check"), QUrl::StrictMode);
    if (!isWebURL(url))
        return std::nullopt;
    const auto [version, build] = appVersionAndBuild();
    QUrlQuery query;
    // The request reports the running build and language, with the platform fixed to linux.
    query.setQueryItems({{QStringLiteral("current_version"), version},
                         {QStringLiteral("build_number"), build},
                         {QStringLiteral("platform"), QStringLiteral("linux")},
                         {QStringLiteral("language"), languageCode()}});
    url.setQuery(query);
    // The URL is checked again because the query is added after the first check.
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// libcurl's name for a code, as printed on the console.
QString codeName(CURLcode code)
{
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QStringLiteral("CURLE_UNSUPPORTED_PROTOCOL");
    case CURLE_URL_MALFORMAT:
        return QStringLiteral("CURLE_URL_MALFORMAT");
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QStringLiteral("CURLE_COULDNT_RESOLVE_PROXY");
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("CURLE_COULDNT_RESOLVE_HOST");
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("CURLE_COULDNT_CONNECT");
    case CURLE_WEIRD_SERVER_REPLY:
        return QStringLiteral("CURLE_WEIRD_SERVER_REPLY");
    case CURLE_PARTIAL_FILE:
        return QStringLiteral("CURLE_PARTIAL_FILE");
    case CURLE_OUT_OF_MEMORY:
        return QStringLiteral("CURLE_OUT_OF_MEMORY");
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("CURLE_OPERATION_TIMEDOUT");
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("CURLE_SSL_CONNECT_ERROR");
    case CURLE_ABORTED_BY_CALLBACK:
        return QStringLiteral("CURLE_ABORTED_BY_CALLBACK");
    case CURLE_TOO_MANY_REDIRECTS:
        return QStringLiteral("CURLE_TOO_MANY_REDIRECTS");
    case CURLE_GOT_NOTHING:
        return QStringLiteral("CURLE_GOT_NOTHING");
    case CURLE_SEND_ERROR:
        return QStringLiteral("CURLE_SEND_ERROR");
    case CURLE_RECV_ERROR:
        return QStringLiteral("CURLE_RECV_ERROR");
    case CURLE_BAD_CONTENT_ENCODING:
        return QStringLiteral("CURLE_BAD_CONTENT_ENCODING");
    case CURLE_PEER_FAILED_VERIFICATION:
        return QStringLiteral("CURLE_PEER_FAILED_VERIFICATION");
    case CURLE_SSL_CACERT_BADFILE:
        return QStringLiteral("CURLE_SSL_CACERT_BADFILE");
    case CURLE_HTTP2:
        return QStringLiteral("CURLE_HTTP2");
    default:
        // Codes not listed above print as their number; for example, code 99 prints as "CURLcode
        // 99".
        return QStringLiteral("CURLcode %1").arg(int(code));
    }
}

// The user's words for a transport failure.
QString transportMessage(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return QCoreApplication::translate("UpdateService", "The request timed out.");
    case CURLE_ABORTED_BY_CALLBACK:
        return QCoreApplication::translate("UpdateService", "The request was cancelled.");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QCoreApplication::translate("UpdateService",
                                           "A server with the specified hostname could not be "
                                           "found.");
    case CURLE_COULDNT_CONNECT:
        return QCoreApplication::translate("UpdateService", "Could not connect to the server.");
    case CURLE_TOO_MANY_REDIRECTS:
        return QCoreApplication::translate("UpdateService", "Too many redirects.");
    case CURLE_UNSUPPORTED_PROTOCOL:
        return QCoreApplication::translate(
            "UpdateService", "The server redirected to an address that is not allowed.");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return QCoreApplication::translate("UpdateService",
                                           "A secure connection to the server could not be made.");
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return QCoreApplication::translate("UpdateService", "The network connection was lost.");
    default:
        return QCoreApplication::translate("UpdateService", "The request failed.");
    }
}

UpdateFailure transportFailure(const BoundedAnswer& answer)
{
    // An empty error marks this as a transport failure. The description joins libcurl's name with
    // the transfer's detail text, as in "CURLE_COULDNT_CONNECT (detail)".
    return {std::nullopt, transportMessage(answer.code),
            QStringLiteral("%1 (%2)").arg(codeName(answer.code), answer.detail)};
}

// The transfer ended on the server's answer itself before it had a status and complete
// headers: a status line that is not HTTP, or a status line or headers larger than libcurl
// reads.
bool answerWithoutHead(const BoundedAnswer& answer)
{
    if (answer.headComplete)
        return false;
    switch (answer.code) {
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_OUT_OF_MEMORY:
        return true;
    case CURLE_UNSUPPORTED_PROTOCOL: // no status line, unless a redirect was refused
        return !answer.answerStarted && !answer.followingRedirect;
    case CURLE_RECV_ERROR: // headers past libcurl's own limit
        return answer.answerStarted;
    default:
        return false;
    }
}

} // namespace

UpdateService::UpdateService(QString updateServerURL, QObject* parent)
    : QObject(parent), m_updateServerURL(std::move(updateServerURL)),
      m_now([] { return QDateTime::currentDateTimeUtc(); })
{
    // Only a stored QDateTime that is valid is used. Any other type, or an invalid date, leaves
    // m_lastCheckDate invalid, so the next automatic check runs.
    const QVariant stored = userDefaults()->value(lastCheckDateKey);
    if (stored.typeId() == QMetaType::QDateTime && stored.toDateTime().isValid())
        m_lastCheckDate = stored.toDateTime();
}

UpdateService::~UpdateService() = default;

void UpdateService::setChecking(bool checking)
{
    // Each of these setters emits only on a real change, so setting the same value twice sends one
    // signal.
    if (m_isChecking == checking)
        return;
    m_isChecking = checking;
    emit isCheckingForUpdatesChanged(checking);
}

void UpdateService::setErrorMessage(const QString& message)
{
    // A null QString and an empty one compare equal, so the null test is needed for a change from
    // "" to QString() to still emit.
    if (m_errorMessage == message && m_errorMessage.isNull() == message.isNull())
        return;
    m_errorMessage = message;
    emit errorMessageChanged(message);
}

void UpdateService::setShowUpdateAlert(bool show)
{
    if (m_showUpdateAlert == show)
        return;
    m_showUpdateAlert = show;
    emit showUpdateAlertChanged(show);
}

void UpdateService::setShowUpdateWindow(bool show)
{
    if (m_showUpdateWindow == show)
        return;
    m_showUpdateWindow = show;
    emit showUpdateWindowChanged(show);
}

void UpdateService::setShowUpToDateAlert(bool show)
{
    if (m_showUpToDateAlert == show)
        return;
    m_showUpToDateAlert = show;
    emit showUpToDateAlertChanged(show);
}

bool UpdateService::shouldAutoCheck() const
{
    if (!m_lastCheckDate.isValid())
        return true;
    // msecsTo divided by 1000 gives seconds. A clock set back since the last check gives a
    // negative value, which counts as too soon.
    const double elapsed = m_lastCheckDate.msecsTo(m_now()) / 1000.0;
    return elapsed >= autoCheckInterval;
}

QFuture<void> UpdateService::checkForUpdates(Initiator initiator, QObject* startedBy)
{
    // Only automatic checks are throttled; a user check always runs. The ready future returns
    // without touching any state or signal.
    if (initiator == Initiator::Automatic && !shouldAutoCheck())
        return QtFuture::makeReadyFuture();

    setChecking(true);
    setErrorMessage(QString());
    // The flag is shared by the destroyed connection and the worker, so it lives as long as either
    // one needs it.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::Connection windowGone;
    if (startedBy)
        windowGone =
            connect(startedBy, &QObject::destroyed, this, [cancelled] { cancelled->store(true); });
    return orv::continueOn(fetch(cancelled), this,
                           [this, initiator, windowGone](const FetchResult& result) {
                               // Dropping the connection once the check ends keeps repeated checks
                               // from piling up connections on a long-lived starter.
                               disconnect(windowGone);
                               finishCheck(initiator, result);
                           });
}

void UpdateService::finishCheck(Initiator initiator, const FetchResult& result)
{
    // A failure keeps the previous answer and the last check date, so the throttle is not reset
    // and the next automatic check tries again.
    if (const auto* failure = std::get_if<UpdateFailure>(&result)) {
        setErrorMessage(failure->localizedMessage);
        orv::logLine(QStringLiteral("更新检查失败: ") + failure->description);
        setChecking(false);
        return;
    }

    m_updateInfo = std::get<UpdateInfo>(result);
    emit updateInfoChanged();

    // The date is taken only on a successful decode, and it is stored and emitted before any alert
    // flag is raised.
    m_lastCheckDate = m_now();
    userDefaults()->setValue(lastCheckDateKey, m_lastCheckDate);
    emit lastCheckDateChanged(m_lastCheckDate);

    // A user check ignores the skipped version and always answers, either with the window or with
    // the up-to-date alert. An automatic check raises only the alert, and only for a version that
    // has not been skipped.
    if (initiator == Initiator::User) {
        if (m_updateInfo->needsUpdate)
            setShowUpdateWindow(true);
        else
            setShowUpToDateAlert(true);
    } else if (m_updateInfo->needsUpdate) {
        const QVariant skipped = userDefaults()->value(skipVersionKey);
        // Example: with "2.1" skipped and latestVersion "2.2" the alert shows; a stored value that
        // is not a string never matches.
        const bool isSkipped = skipped.typeId() == QMetaType::QString &&
                               skipped.toString() == m_updateInfo->latestVersion;
        if (!isSkipped)
            setShowUpdateAlert(true);
    }
    setChecking(false);
}

QFuture<UpdateService::FetchResult> UpdateService::fetchUpdateInfo()
{
    // No one sets this flag, so only the worker's own stopping can abort this fetch.
    return fetch(std::make_shared<std::atomic<bool>>(false));
}

QFuture<UpdateService::FetchResult>
UpdateService::fetch(std::shared_ptr<std::atomic<bool>> cancelled)
{
    const std::optional<QUrl> url = requestURL(m_updateServerURL);
    if (!url)
        return QtFuture::makeReadyFuture(FetchResult(UpdateFailure::from(UpdateError::invalidURL)));

    initBoundedGet();
    // One deadline for the whole check, from now: a server that sends a byte now and then
    // would restart a timer that only waits for silence.
    const auto deadline = std::chrono::steady_clock::now() + m_checkDeadline;
    QFuture<BoundedAnswer> answer =
        m_requests.run(orv::Qos::UserInitiated,
                       [url = *url, deadline, cancelled](orv::OwnedWork::Stopping stopping) {
                           BoundedGetLimits limits;
                           limits.maxAnswerBytes = maxAnswerBytes;
                           limits.maxRedirects = maxRedirects;
                           // The remaining time is measured when the worker starts, so any time
                           // spent queued counts against the same deadline.
                           limits.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
                               deadline - std::chrono::steady_clock::now());
                           return boundedGet(url, limits, [&stopping, &cancelled] {
                               // The transfer is aborted once the owned work is stopping or the
                               // starter has been destroyed.
                               return stopping || *cancelled;
                           });
                       });
    return orv::continueOn(answer, this, [](const BoundedAnswer& got) { return resultOf(got); });
}

// The order of the tests decides the outcome. A 404 whose body overflows is a networkError, not a
// decodingError. A 200 whose body stops with CURLE_OPERATION_TIMEDOUT is a transport failure. A
// transfer that reports CURLE_OK but never completed its head is still a networkError.
UpdateService::FetchResult UpdateService::resultOf(const BoundedAnswer& answer)
{
    // Status line and headers past the cap, or none at all: no HTTP answer came back.
    if (answer.overflow == BoundedAnswer::Overflow::InHead || answerWithoutHead(answer))
        return UpdateFailure::from(UpdateError::networkError);
    if (answer.headComplete && answer.status != 200)
        return UpdateFailure::from(UpdateError::networkError);
    // Far larger than any answer: not one that can be decoded.
    if (answer.overflow == BoundedAnswer::Overflow::InBody)
        return UpdateFailure::from(UpdateError::decodingError);
    if (answer.code != CURLE_OK)
        return transportFailure(answer);
    if (!answer.headComplete)
        return UpdateFailure::from(UpdateError::networkError);
    if (std::optional<UpdateInfo> info = UpdateInfo::decode(answer.body))
        return *info;
    return UpdateFailure::from(UpdateError::decodingError);
}

void UpdateService::skipVersion()
{
    if (!m_updateInfo)
        return;
    // finishCheck compares this exact string with a later latestVersion, so any other version
    // raises the alert again.
    userDefaults()->setValue(skipVersionKey, m_updateInfo->latestVersion);
    setShowUpdateAlert(false);
    setShowUpdateWindow(false);
}

void UpdateService::openDownloadPage()
{
    if (!m_updateInfo || m_updateInfo->downloadUrl.isEmpty())
        return;
    const QUrl url(m_updateInfo->downloadUrl, QUrl::StrictMode);
    // An address that cannot be parsed strictly is dropped without a log line, unlike the refused
    // scheme below.
    if (!url.isValid())
        return;
    // The address comes from the network; only a web page may be handed to the desktop.
    if (!isWebURL(url)) {
        orv::logLine(
            QStringLiteral(
                "⚠️ 已拒绝打开下载地址（只打开 http 和 https 地址）: ") +
            url.toString(QUrl::FullyEncoded));
        return;
    }
    QDesktopServices::openUrl(url);
}
