/*
 * Wraps one progress bar whose value and maximum double as done() and total(). m_finished is set
 * only by finish(), and until then reject() and closeEvent() refuse to close, so the dialog closes
 * through finish()'s accept().
 */
#include "viewer/ExportProgressDialog.h"

#include <QCloseEvent>
#include <QProgressBar>
#include <QVBoxLayout>

ExportProgressDialog::ExportProgressDialog(int total, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("导出"));
    setWindowModality(Qt::WindowModal);
    // With no close button, the title bar offers no way around the refusal in closeEvent().
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, total);
    m_bar->setValue(0);
    // "%v/%m" shows the value over the maximum, e.g. 3/50.
    m_bar->setFormat(QStringLiteral("%v/%m"));
    m_bar->setMinimumWidth(300);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_bar);
}

void ExportProgressDialog::setDone(int done)
{
    m_bar->setValue(done);
}

int ExportProgressDialog::done() const
{
    return m_bar->value();
}

int ExportProgressDialog::total() const
{
    return m_bar->maximum();
}

void ExportProgressDialog::finish()
{
    m_finished = true;
    accept();
}

void ExportProgressDialog::reject()
{
    // Escape must not hide an export that is still writing files.
    if (m_finished)
        QDialog::reject();
}

void ExportProgressDialog::closeEvent(QCloseEvent* event)
{
    if (m_finished)
        QDialog::closeEvent(event);
    else
        event->ignore();
}
