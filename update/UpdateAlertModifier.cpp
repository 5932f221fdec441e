/*
 * Mirrors the service's two alert flags as dialogs over one window, and shows a failed check
 * started by the user as a third, error alert. Each present function opens at most one dialog of
 * its kind, which is deleted on close. The dialog's finished handler lowers the matching flag and
 * runs the chosen action. The QPointer members turn null once a dialog or the service is
 * destroyed.
 */
#include "update/UpdateAlertModifier.h"

#include "platform/FutureWatch.h"
#include "update/UpdateAlertDialog.h"
#include "update/UpdateService.h"

#include <QWidget>

namespace {
// Values equal the button indices that presentUpdateAlert adds: 0, 1, 2. With a forced update only
// index 0 exists.
enum UpdateAlertButton { UpdateNow, RemindLater, SkipThisVersion };
}

UpdateAlertModifier::UpdateAlertModifier(UpdateService* service, QWidget* window)
    : QObject(window), m_service(service), m_window(window)
{
    connect(service, &UpdateService::showUpdateAlertChanged, this,
            [this](bool show) { show ? presentUpdateAlert() : dismiss(m_updateAlert); });
    connect(service, &UpdateService::showUpToDateAlertChanged, this,
            [this](bool show) { show ? presentUpToDateAlert() : dismiss(m_upToDateAlert); });
    // A flag that is already raised sends no change through the new connections, so it is shown
    // here.
    if (service->showUpdateAlert())
        presentUpdateAlert();
    if (service->showUpToDateAlert())
        presentUpToDateAlert();
}

void UpdateAlertModifier::checkOnRequest()
{
    // A check that is already running is left alone, and no second check starts.
    if (!m_service || m_service->isCheckingForUpdates())
        return;
    const QFuture<void> done = m_service->checkForUpdates(UpdateService::Initiator::User, m_window);
    // A check clears the message when it starts and sets it only when it fails.
    orv::continueOn(done, this, [this] {
        // The service may be gone by the time the check completes. A null message means no
        // failure, while an empty but non-null message still opens an alert.
        if (m_service && !m_service->errorMessage().isNull())
            presentErrorAlert(m_service->errorMessage());
    });
}

UpdateAlertDialog* UpdateAlertModifier::updateAlert() const
{
    return m_updateAlert;
}

UpdateAlertDialog* UpdateAlertModifier::upToDateAlert() const
{
    return m_upToDateAlert;
}

void UpdateAlertModifier::dismiss(UpdateAlertDialog* alert)
{
    if (alert)
        alert->reject();
}

void UpdateAlertModifier::presentUpdateAlert()
{
    // At most one update alert is kept per window, so a second raise while it is open does
    // nothing.
    if (m_updateAlert || !m_service)
        return;
    const std::optional<UpdateInfo>& info = m_service->updateInfo();
    const QString message =
        info ? tr("发现新版本 v%1，当前版本 v%2").arg(info->latestVersion, info->currentVersion)
             : QString();
    QStringList buttons{tr("立即更新")};
    // A forced update offers only the update button, so the alert closes either through it or
    // through Escape (index -1).
    if (!(info && info->forceUpdate))
        buttons << tr("稍后提醒") << tr("跳过此版本");

    auto* alert = new UpdateAlertDialog(tr("检查更新"), message, buttons, m_window);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    m_updateAlert = alert;
    connect(alert, &QDialog::finished, this, [this, alert] {
        // Cleared before the flag is lowered, so if that change comes back through dismiss it
        // finds no alert and leaves the finishing dialog alone.
        m_updateAlert = nullptr;
        if (!m_service)
            return;
        m_service->setShowUpdateAlert(false);
        switch (alert->clickedButton()) {
        case UpdateNow:
            m_service->openDownloadPage();
            break;
        case SkipThisVersion:
            m_service->skipVersion();
            break;
        // Remind later and Escape only lower the flag.
        default:
            break;
        }
    });
    alert->open();
}

void UpdateAlertModifier::presentUpToDateAlert()
{
    if (m_upToDateAlert || !m_service)
        return;
    const std::optional<UpdateInfo>& info = m_service->updateInfo();
    const QString message =
        info ? tr("您已经在使用最新版本 v%1").arg(info->currentVersion) : QString();
    auto* alert = new UpdateAlertDialog(tr("检查更新"), message, {tr("好的")}, m_window);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    m_upToDateAlert = alert;
    connect(alert, &QDialog::finished, this, [this] {
        m_upToDateAlert = nullptr;
        if (m_service)
            m_service->setShowUpToDateAlert(false);
    });
    alert->open();
}

void UpdateAlertModifier::presentErrorAlert(const QString& message)
{
    // The menu command is disabled while a check runs, so an earlier alert is still open
    // only when nobody closed it: it gives way to the newer answer.
    dismiss(m_errorAlert);
    auto* alert = new UpdateAlertDialog(tr("检查更新"), message, {tr("确定")}, m_window);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    m_errorAlert = alert;
    connect(alert, &QDialog::finished, this, [this, alert] {
        // Clears the pointer only if no newer error alert has replaced this one, so a late finish
        // never forgets the current alert.
        if (m_errorAlert == alert)
            m_errorAlert = nullptr;
    });
    alert->open();
}
