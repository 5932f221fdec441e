#pragma once

#include "platform/OwnedWork.h"
#include "update/UpdateError.h"
#include "update/UpdateInfo.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

struct BoundedAnswer;

// Asks the update server whether a newer version exists, keeps the answer and raises the
// flags the windows turn into the update window or an alert. Lives on the GUI thread.
class UpdateService : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        bool isCheckingForUpdates READ isCheckingForUpdates NOTIFY isCheckingForUpdatesChanged)
    Q_PROPERTY(bool showUpdateAlert READ showUpdateAlert WRITE setShowUpdateAlert NOTIFY
                   showUpdateAlertChanged)
    Q_PROPERTY(bool showUpdateWindow READ showUpdateWindow WRITE setShowUpdateWindow NOTIFY
                   showUpdateWindowChanged)
    Q_PROPERTY(bool showUpToDateAlert READ showUpToDateAlert WRITE setShowUpToDateAlert NOTIFY
                   showUpToDateAlertChanged)
    Q_PROPERTY(QDateTime lastCheckDate READ lastCheckDate NOTIFY lastCheckDateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasUpdateInfo READ hasUpdateInfo NOTIFY updateInfoChanged)

public:
    enum class Initiator { Automatic, User };
    using FetchResult = std::variant<UpdateInfo, UpdateFailure>;

    // A whole check, from sending the request to the answer's last byte, ends by then.
    static constexpr auto defaultCheckDeadline = std::chrono::seconds(60);
    // A real answer is under a kilobyte; reading stops once status line, headers and body
    // together pass this, and the check fails.
    static constexpr qint64 maxAnswerBytes = qint64(1) << 20;
    static constexpr long maxRedirects = 50;
    static constexpr double autoCheckInterval = 86400.0;

    // `updateServerURL` is the base the request path is appended to, unchanged.
    explicit UpdateService(QString updateServerURL, QObject* parent = nullptr);
    ~UpdateService() override;

    bool isCheckingForUpdates() const { return m_isChecking; }
    const std::optional<UpdateInfo>& updateInfo() const { return m_updateInfo; }
    bool hasUpdateInfo() const { return m_updateInfo.has_value(); }
    bool showUpdateAlert() const { return m_showUpdateAlert; }
    bool showUpdateWindow() const { return m_showUpdateWindow; }
    bool showUpToDateAlert() const { return m_showUpToDateAlert; }
    // Invalid when no check has ever succeeded.
    QDateTime lastCheckDate() const { return m_lastCheckDate; }
    // Null when the last check that ran did not fail.
    QString errorMessage() const { return m_errorMessage; }
    const QString& updateServerURL() const { return m_updateServerURL; }

    void setShowUpdateAlert(bool show);
    void setShowUpdateWindow(bool show);
    void setShowUpToDateAlert(bool show);

    // Runs on the GUI thread and never fails to the caller: outcomes arrive through the
    // properties. The future finishes when the check has ended (at once when an automatic
    // check is not due). When `startedBy` (the window that asked) is destroyed before the
    // answer came, the request is cancelled and the check ends as a failure.
    QFuture<void> checkForUpdates(Initiator initiator, QObject* startedBy = nullptr);
    // Remembers the latest version as skipped and lowers the alert and window flags.
    void skipVersion();
    // Opens the answer's download address in the browser; only http and https addresses
    // with a host are opened.
    void openDownloadPage();
    QFuture<FetchResult> fetchUpdateInfo();
    bool shouldAutoCheck() const;

    // A silent server, or one that sends a byte now and then, must not leave a check
    // running for ever: the check is abandoned once this has passed since it started.
    void setCheckDeadline(std::chrono::milliseconds deadline) { m_checkDeadline = deadline; }
    // Tests pin the time; the default is the system clock.
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

    static const QString lastCheckDateKey;
    static const QString skipVersionKey;

signals:
    void isCheckingForUpdatesChanged(bool checking);
    void updateInfoChanged();
    void showUpdateAlertChanged(bool show);
    void showUpdateWindowChanged(bool show);
    void showUpToDateAlertChanged(bool show);
    void lastCheckDateChanged(const QDateTime& date);
    void errorMessageChanged(const QString& message);

private:
    void setChecking(bool checking);
    void setErrorMessage(const QString& message);
    void finishCheck(Initiator initiator, const FetchResult& result);
    QFuture<FetchResult> fetch(std::shared_ptr<std::atomic<bool>> cancelled);
    static FetchResult resultOf(const BoundedAnswer& answer);

    QString m_updateServerURL;
    std::chrono::milliseconds m_checkDeadline = defaultCheckDeadline;
    std::function<QDateTime()> m_now;

    bool m_isChecking = false;
    std::optional<UpdateInfo> m_updateInfo;
    bool m_showUpdateAlert = false;
    bool m_showUpdateWindow = false;
    bool m_showUpToDateAlert = false;
    QDateTime m_lastCheckDate;
    QString m_errorMessage;

    // The requests under way, on a worker each; ended when the service goes.
    orv::OwnedWork m_requests;
};
