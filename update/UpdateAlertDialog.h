#pragma once

#include <QDialog>
#include <QStringList>

// A small window-modal alert: a title, an optional message and a row of buttons in the
// given order. Any button closes it and reports its index; Escape closes it with no
// button, so no action can run from a stray key press.
class UpdateAlertDialog : public QDialog {
    Q_OBJECT

public:
    UpdateAlertDialog(const QString& title, const QString& message, const QStringList& buttons,
                      QWidget* parent);

    // The index of the button that closed the alert, or -1.
    int clickedButton() const { return m_clicked; }
    QString message() const;
    QStringList buttonTexts() const;

private:
    int m_clicked = -1;
};
