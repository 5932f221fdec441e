/*
 * Shows one tag as a tag symbol beside an elided "<tag>(<count>)" label, with selection colouring
 * from SidebarRow. The constructor lays out both labels, then applies the foreground so the symbol
 * gets painted; a right click pops up a menu whose Delete asks the manager to remove the tag
 * everywhere.
 */
#include "app/sidebar/SidebarTagRow.h"

#include "app/sidebar/ElidedLabel.h"
#include "app/sidebar/SidebarStyle.h"
#include "library/OrvManage.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>

SidebarTagRow::SidebarTagRow(OrvManage& manager, const QString& tag, QWidget* parent)
    : SidebarRow(parent), m_manager(manager), m_tag(tag), m_icon(new QLabel(this)),
      m_title(new ElidedLabel(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 8, 0);
    layout->setSpacing(6);
    m_icon->setFixedSize(SidebarStyle::symbolSize, SidebarStyle::symbolSize);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("tagTitle"));
    layout->addWidget(m_icon, 0, Qt::AlignVCenter);
    layout->addWidget(m_title, 1, Qt::AlignVCenter);
    setCount(0);
    // Not done by the base constructor, where the virtual updateSymbols would not reach this
    // class.
    applyForeground();
}

void SidebarTagRow::setCount(int count)
{
    // Both values go in at once, so a tag that itself contains "%2" stays as it is.
    m_title->setText(tr("%1(%2)").arg(m_tag, QString::number(count)));
}

QString SidebarTagRow::titleText() const
{
    return m_title->text();
}

QMenu* SidebarTagRow::createContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    OrvManage* manager = &m_manager;
    const QString tag = m_tag;
    // The action captures the manager and a copy of the tag, not the row.
    QAction* remove =
        menu->addAction(tr("Delete"), menu, [manager, tag] { manager->deleteTagGlobally(tag); });
    remove->setObjectName(QStringLiteral("destructive"));
    return menu;
}

void SidebarTagRow::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

void SidebarTagRow::updateSymbols()
{
    // Unselected, the symbol uses the Highlight colour instead.
    SidebarStyle::setSymbol(m_icon, QStringLiteral("tag"),
                            isSelected() ? foregroundColor()
                                         : palette().color(QPalette::Highlight));
}
