#pragma once

#include <QDialog>

class QProgressBar;

// Shows how many files of an export are done ("3/50"), window-modal over the window that
// started it. It cannot be dismissed by the user: it closes when the export ends.
class ExportProgressDialog : public QDialog {
    Q_OBJECT

public:
    ExportProgressDialog(int total, QWidget* parent);

    void setDone(int done);
    int done() const;
    int total() const;

    // Called when the export has ended.
    void finish();

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    QProgressBar* m_bar;
    bool m_finished = false;
};
