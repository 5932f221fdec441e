#pragma once

#include "update/UpdateAlertDialog.h"
#include "update/UpdateService.h"

#include <QObject>
#include <QPointer>

class QWidget;

// Gives a main window the update checker's two alerts. Each alert is shown over the window
// while its flag on the service is raised, and closing it lowers the flag; a flag lowered
// elsewhere (skipping the version in the update window) closes its alert.
class UpdateAlertModifier : public QObject {
    Q_OBJECT

public:
    // `window` carries the alerts and owns this object.
    UpdateAlertModifier(UpdateService* service, QWidget* window);

    // The open alerts, or null.
    UpdateAlertDialog* updateAlert() const;
    UpdateAlertDialog* upToDateAlert() const;
    UpdateAlertDialog* errorAlert() const { return m_errorAlert; }

private:
    void presentUpdateAlert();
    void presentUpToDateAlert();
    void presentErrorAlert();
    static void dismiss(UpdateAlertDialog* alert);

    QPointer<UpdateService> m_service;
    QWidget* m_window;
    QPointer<UpdateAlertDialog> m_updateAlert;
    QPointer<UpdateAlertDialog> m_upToDateAlert;
    QPointer<UpdateAlertDialog> m_errorAlert;
};
