#include "update/UpdateService.h"

#include "platform/Console.h"
#include "platform/FutureWatch.h"
#include "platform/UserDefaults.h"
#include "update/BoundedHttpGet.h"
#include "update/BuildInfo.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLocale>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QPromise>
#include <QSettings>
#include <QTimer>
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
    QUrl url(base + QStringLiteral("/api/version/check"), QUrl::StrictMode);
    if (!isWebURL(url))
        return std::nullopt;
    const auto [version, build] = appVersionAndBuild();
    QUrlQuery query;
    query.setQueryItems({{QStringLiteral("current_version"), version},
                         {QStringLiteral("build_number"), build},
                         {QStringLiteral("platform"), QStringLiteral("linux")},
                         {QStringLiteral("language"), languageCode()}});
    url.setQuery(query);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

UpdateFailure transportFailure(const BoundedHttpGet::Result& answer)
{
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(answer.error);
    // The checker cancels a request itself only at its deadline (an answer over the size
    // cap is told apart before this), so a cancelled one ran out of time.
    const bool timedOut = answer.error == QNetworkReply::OperationCanceledError ||
                          answer.error == QNetworkReply::TimeoutError;
    const QString message =
        timedOut ? QCoreApplication::translate("UpdateService", "The request timed out.")
                 : answer.errorString;
    return {std::nullopt, message,
            QStringLiteral("QNetworkReply::%1 (%2)").arg(QLatin1String(name), answer.errorString)};
}

} // namespace

UpdateService::UpdateService(QString updateServerURL, QObject* parent)
    : QObject(parent), m_updateServerURL(std::move(updateServerURL)),
      m_now([] { return QDateTime::currentDateTimeUtc(); })
{
    const QVariant stored = userDefaults()->value(lastCheckDateKey);
    if (stored.typeId() == QMetaType::QDateTime && stored.toDateTime().isValid())
        m_lastCheckDate = stored.toDateTime();
}

UpdateService::~UpdateService() = default;

void UpdateService::setChecking(bool checking)
{
    if (m_isChecking == checking)
        return;
    m_isChecking = checking;
    emit isCheckingForUpdatesChanged(checking);
}

void UpdateService::setErrorMessage(const QString& message)
{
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

void UpdateService::setShowErrorAlert(bool show)
{
    if (m_showErrorAlert == show)
        return;
    m_showErrorAlert = show;
    emit showErrorAlertChanged(show);
}

bool UpdateService::shouldAutoCheck() const
{
    if (!m_lastCheckDate.isValid())
        return true;
    const double elapsed = m_lastCheckDate.msecsTo(m_now()) / 1000.0;
    return elapsed >= autoCheckInterval;
}

QFuture<void> UpdateService::checkForUpdates(Initiator initiator)
{
    if (initiator == Initiator::Automatic && !shouldAutoCheck())
        return QtFuture::makeReadyFuture();

    setChecking(true);
    setErrorMessage(QString());
    return orv::continueOn(fetchUpdateInfo(), this, [this, initiator](const FetchResult& result) {
        finishCheck(initiator, result);
    });
}

void UpdateService::finishCheck(Initiator initiator, const FetchResult& result)
{
    if (const auto* failure = std::get_if<UpdateFailure>(&result)) {
        setErrorMessage(failure->localizedMessage);
        orv::logLine(QStringLiteral("更新检查失败: ") + failure->description);
        // The user asked and waits for an answer; the automatic check stays silent.
        if (initiator == Initiator::User)
            setShowErrorAlert(true);
        setChecking(false);
        return;
    }

    m_updateInfo = std::get<UpdateInfo>(result);
    emit updateInfoChanged();

    m_lastCheckDate = m_now();
    userDefaults()->setValue(lastCheckDateKey, m_lastCheckDate);
    emit lastCheckDateChanged(m_lastCheckDate);

    if (initiator == Initiator::User) {
        if (m_updateInfo->needsUpdate)
            setShowUpdateWindow(true);
        else
            setShowUpToDateAlert(true);
    } else if (m_updateInfo->needsUpdate) {
        const QVariant skipped = userDefaults()->value(skipVersionKey);
        const bool isSkipped = skipped.typeId() == QMetaType::QString &&
                               skipped.toString() == m_updateInfo->latestVersion;
        if (!isSkipped)
            setShowUpdateAlert(true);
    }
    setChecking(false);
}

QFuture<UpdateService::FetchResult> UpdateService::fetchUpdateInfo()
{
    auto promise = std::make_shared<QPromise<FetchResult>>();
    QFuture<FetchResult> future = promise->future();
    promise->start();

    const std::optional<QUrl> url = requestURL(m_updateServerURL);
    if (!url) {
        promise->addResult(UpdateFailure::from(UpdateError::invalidURL));
        promise->finish();
        return future;
    }

    // Status line, headers and body all count against the cap: a server whose headers never
    // end costs no more than one whose body never ends.
    auto* request = new BoundedHttpGet(*url, maxAnswerBytes, this);
    // One deadline for the whole check: a server that sends a byte now and then would
    // restart a timer that only waits for silence.
    auto* deadline = new QTimer(request);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, request, &BoundedHttpGet::abort);
    connect(request, &BoundedHttpGet::finished, this,
            [request, promise, deadline](const BoundedHttpGet::Result& answer) {
                deadline->stop();
                promise->addResult(resultOf(answer));
                promise->finish();
                request->deleteLater();
            });
    deadline->start(m_checkDeadline);
    request->start();
    return future;
}

UpdateService::FetchResult UpdateService::resultOf(const BoundedHttpGet::Result& answer)
{
    if (answer.status && *answer.status != 200)
        return UpdateFailure::from(UpdateError::networkError);
    // Far larger than any answer: not one that can be decoded.
    if (answer.tooLarge)
        return UpdateFailure::from(UpdateError::decodingError);
    if (answer.error != QNetworkReply::NoError)
        return transportFailure(answer);
    if (!answer.status)
        return UpdateFailure::from(UpdateError::networkError);
    if (std::optional<UpdateInfo> info = UpdateInfo::decode(answer.body))
        return *info;
    return UpdateFailure::from(UpdateError::decodingError);
}

void UpdateService::skipVersion()
{
    if (!m_updateInfo)
        return;
    userDefaults()->setValue(skipVersionKey, m_updateInfo->latestVersion);
    setShowUpdateAlert(false);
    setShowUpdateWindow(false);
}

void UpdateService::openDownloadPage()
{
    if (!m_updateInfo || m_updateInfo->downloadUrl.isEmpty())
        return;
    const QUrl url(m_updateInfo->downloadUrl, QUrl::StrictMode);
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
