#pragma once

#include "app/sidebar/SidebarRow.h"

#include <QString>

class OrvManage;
class QLabel;
class QMenu;

// A tag row: the tag symbol and "<tag>(<count>)". Its context menu deletes the tag from
// every image at once.
class SidebarTagRow : public SidebarRow {
    Q_OBJECT

public:
    SidebarTagRow(OrvManage& manager, const QString& tag, QWidget* parent = nullptr);

    const QString& tag() const { return m_tag; }
    void setCount(int count);
    QString titleText() const;

    // The menu with "Delete"; the caller owns it.
    QMenu* createContextMenu(QWidget* parent);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void updateSymbols() override;

private:
    OrvManage& m_manager;
    QString m_tag;
    QLabel* m_icon;
    QLabel* m_title;
};
