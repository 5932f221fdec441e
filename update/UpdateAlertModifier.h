#pragma once

#include "update/UpdateAlertDialog.h"
#include "update/UpdateService.h"

#include <QObject>
#include <QPointer>

class QWidget;

// Gives a main window the update checker's two alerts. Each alert is shown over the window
// while its flag on the service is raised, and closing it lowers the flag; a flag lowered
// elsewhere (skipping the version in the update window) closes its alert. A check the user
// starts from this window's menu that fails is answered here too, over this window only.
class UpdateAlertModifier : public QObject {
    Q_OBJECT

public:
    // `window` carries the alerts and owns this object.
    UpdateAlertModifier(UpdateService* service, QWidget* window);

    // Starts a check the user asked for from this window. When it fails, its message is shown
    // in one alert over this window; its other outcomes go through the service's flags.
    void checkOnRequest();

    // The open alerts, or null.
    UpdateAlertDialog* updateAlert() const;
    UpdateAlertDialog* upToDateAlert() const;
    UpdateAlertDialog* errorAlert() const { return m_errorAlert; }

private:
    void presentUpdateAlert();
    void presentUpToDateAlert();
    void presentErrorAlert(const QString& message);
    static void dismiss(UpdateAlertDialog* alert);

    QPointer<UpdateService> m_service;
    QWidget* m_window;
    QPointer<UpdateAlertDialog> m_updateAlert;
    QPointer<UpdateAlertDialog> m_upToDateAlert;
    QPointer<UpdateAlertDialog> m_errorAlert;
};
