/*
 * Keeps a row's foreground following its selection: setSelected and outside palette changes run
 * applyForeground, which copies the parent's Text or HighlightedText into WindowText, then has the
 * subclass redraw its symbols.
 */
#include "app/sidebar/SidebarRow.h"

#include <QEvent>

SidebarRow::SidebarRow(QWidget* parent) : QWidget(parent) {}

void SidebarRow::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    applyForeground();
}

QColor SidebarRow::foregroundColor() const
{
    const QPalette source = parentWidget() ? parentWidget()->palette() : palette();
    return source.color(m_selected ? QPalette::HighlightedText : QPalette::Text);
}

void SidebarRow::applyForeground()
{
    // setPalette below sends a PaletteChange; the flag stops changeEvent from re-entering this
    // method.
    m_applying = true;
    QPalette own = palette();
    own.setColor(QPalette::WindowText, foregroundColor());
    setPalette(own);
    m_applying = false;
    updateSymbols();
}

void SidebarRow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange && !m_applying)
        applyForeground();
    QWidget::changeEvent(event);
}
