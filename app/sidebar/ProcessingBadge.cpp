#include "app/sidebar/ProcessingBadge.h"

#include "app/sidebar/ProgressRing.h"
#include "app/sidebar/SidebarStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <cmath>

namespace {

void setColor(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

ProcessingBadge::ProcessingBadge(QWidget* parent)
    : QWidget(parent), m_ring(new ProgressRing(this)),
      m_checkmark(SidebarStyle::symbolLabel(QStringLiteral("checkmark"), SidebarStyle::green(),
                                            this, ProgressRing::diameter)),
      m_warning(SidebarStyle::symbolLabel(QStringLiteral("exclamationmark.triangle"),
                                          SidebarStyle::orange(), this, ProgressRing::diameter)),
      m_label(new QLabel(this)), m_percent(new QLabel(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_ring, 0, Qt::AlignVCenter);
    layout->addWidget(m_checkmark, 0, Qt::AlignVCenter);
    layout->addWidget(m_warning, 0, Qt::AlignVCenter);
    layout->addWidget(m_label, 0, Qt::AlignVCenter);
    layout->addWidget(m_percent, 0, Qt::AlignVCenter);

    const QFont caption = SidebarStyle::captionFont(font());
    for (QLabel* label : {m_label, m_percent}) {
        label->setFont(caption);
        label->setTextFormat(Qt::PlainText);
    }
    m_percent->setMinimumWidth(30);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_ring->setObjectName(QStringLiteral("progressRing"));
    m_checkmark->setObjectName(QStringLiteral("checkmark"));
    m_warning->setObjectName(QStringLiteral("warning"));
    m_label->setObjectName(QStringLiteral("badgeLabel"));
    m_percent->setObjectName(QStringLiteral("badgePercent"));
    setVisible(false);
}

QString ProcessingBadge::percentText(double progress)
{
    const double percent = std::trunc(progress * 100.0);
    return tr("%1%").arg(static_cast<int>(percent));
}

QString ProcessingBadge::labelText() const
{
    return !isHidden() && m_label->isVisibleTo(this) ? m_label->text() : QString();
}

QString ProcessingBadge::percentText() const
{
    return !isHidden() && m_percent->isVisibleTo(this) ? m_percent->text() : QString();
}

bool ProcessingBadge::isCheckmarkShown() const
{
    return !isHidden() && m_checkmark->isVisibleTo(this);
}

bool ProcessingBadge::isWarningShown() const
{
    return !isHidden() && m_warning->isVisibleTo(this);
}

void ProcessingBadge::showState(FolderProcessingState state, double progress,
                                const QString& details, const FolderVectorFailures& failures)
{
    if (state == m_state && progress == m_progress && details == m_details &&
        failures == m_failures)
        return;
    m_state = state;
    m_progress = progress;
    m_details = details;
    m_failures = failures;

    setToolTip(state == FolderProcessingState::idle ? QString() : details);
    if (state == FolderProcessingState::idle) {
        setVisible(false);
        return;
    }
    const bool working =
        state == FolderProcessingState::thumbnails || state == FolderProcessingState::vectors;
    // A run that left files unsearchable is not shown as done.
    const bool failed = !working && failures.failed > 0;
    if (failed)
        setToolTip(tr("%1 of %2 files could not be analysed, so search cannot find them.")
                       .arg(failures.failed)
                       .arg(failures.total));
    m_checkmark->setVisible(!working && !failed);
    m_warning->setVisible(failed);
    m_ring->setVisible(working);
    m_label->setVisible(working);
    m_percent->setVisible(working);
    setVisible(true);
    if (!working)
        return;

    const QColor color =
        state == FolderProcessingState::thumbnails ? SidebarStyle::orange() : SidebarStyle::blue();
    m_label->setText(state == FolderProcessingState::thumbnails ? tr("Preview")
                                                                : tr("AI Analysis"));
    m_percent->setText(percentText(progress));
    setColor(m_label, color);
    setColor(m_percent, color);
    m_ring->setProgress(progress, color);
}
