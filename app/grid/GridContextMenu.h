#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QUrl>

class ExportFlow;
class MainWindowState;
class OrvManage;
class QMenu;
class QWidget;

// The context menu of the listing grid's cells and the search results' tiles: reveal the
// clicked file, open it in Photoshop, rotate or flip it (only where EditAvailability allows),
// export it or the selection, delete it or the selection. It is built anew for each click
// and never changes the selection. GUI thread.
class GridContextMenu : public QObject {
    Q_OBJECT

public:
    // Dialogs and alerts it starts belong to `window`.
    GridContextMenu(OrvManage& manager, MainWindowState& state, ExportFlow& exportFlow,
                    QWidget* window);

    // The menu for the clicked file; the caller shows it and owns it.
    QMenu* buildMenu(const QUrl& clicked, QWidget* parent);
    // Builds the menu and pops it up at `globalPosition`; it deletes itself when closed.
    void popup(const QUrl& clicked, const QPoint& globalPosition);

    // The whole selection when it holds the clicked file, else the clicked file alone.
    QList<QUrl> exportTargets(const QUrl& clicked) const;
    // The whole selection when it holds the clicked file and at least one more, else the
    // clicked file alone.
    QList<QUrl> deleteTargets(const QUrl& clicked) const;

private:
    // The selection in the order the grid shows it: the listing first, then the search
    // results, then anything else by path.
    QList<QUrl> orderedSelection() const;

    OrvManage& m_manager;
    MainWindowState& m_state;
    ExportFlow& m_exportFlow;
    QWidget* m_window;
};
