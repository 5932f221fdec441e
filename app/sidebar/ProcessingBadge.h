#pragma once

#include "library/FolderProcessingState.h"

#include <QString>
#include <QWidget>

class ProgressRing;
class QLabel;

// Where a folder's background work stands, beside its name: a ring, "Preview" and the
// percentage while thumbnails are made; a ring, "AI Analysis" and the percentage while
// vectors are computed; a check mark once done, or a warning mark when files were left
// without a vector (search cannot find them); nothing while idle. The tooltip is the work's
// detail text, or what the warning is about.
class ProcessingBadge : public QWidget {
    Q_OBJECT

public:
    explicit ProcessingBadge(QWidget* parent = nullptr);

    // Shows the state; hides the whole badge while idle. Unchanged values change nothing,
    // so a stream of equal updates leaves the ring's animation alone.
    void showState(FolderProcessingState state, double progress, const QString& details,
                   const FolderVectorFailures& failures = {});

    FolderProcessingState state() const { return m_state; }
    double progress() const { return m_progress; }
    QString labelText() const;
    QString percentText() const;
    ProgressRing* ring() const { return m_ring; }
    bool isCheckmarkShown() const;
    bool isWarningShown() const;

    // The whole percent of a progress from 0 to 1, truncated toward zero: "0%" ... "100%".
    static QString percentText(double progress);

private:
    FolderProcessingState m_state = FolderProcessingState::idle;
    double m_progress = -1;
    QString m_details;
    FolderVectorFailures m_failures;
    ProgressRing* m_ring;
    QLabel* m_checkmark;
    QLabel* m_warning;
    QLabel* m_label;
    QLabel* m_percent;
};
