#pragma once

#include "library/ImageTransform.h"
#include "viewer/ImageCropView.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QUrl>
#include <functional>
#include <optional>

class ExportFlow;
class QAction;
class InlineDetailView;
class OrvManage;
class QMenu;
class QPoint;
class QWidget;

// The inline viewer's context menu and its edit actions: reveal the shown file, open it in
// Photoshop, rotate or flip it, crop it in the crop sheet, restore the photo from its crop
// backup or delete that backup, export it, delete it. The menu is built from the viewer's
// state each time it opens; the items that edit act on the file shown at that moment.
// GUI thread.
class ViewerContextMenu : public QObject {
    Q_OBJECT

public:
    // What the menu reads and changes of its viewer.
    struct Viewer {
        std::function<std::optional<QUrl>()> selectedImageURL;
        // Shows another item of the list (writes the window's selection).
        std::function<void(const QUrl&)> showItem;
        std::function<QList<QUrl>()> imageURLs;
        // Leaves the viewer for the grid.
        std::function<void()> close;
        std::function<std::optional<QImage>()> originalImage;
        // Loads the shown photo again, keeping the zoom.
        std::function<void()> loadCurrentImage;
    };

    // The viewer's own state; moving and closing go through the window that owns it.
    static Viewer viewerOf(InlineDetailView* view, std::function<void(const QUrl&)> showItem,
                           std::function<void()> close);

    // Dialogs, alerts and the crop sheet belong to `window`; exports go through the window's
    // shared `exportFlow`. The viewer owns the menu object (`parent`).
    ViewerContextMenu(OrvManage& manager, Viewer viewer, ExportFlow& exportFlow, QWidget* window,
                      QObject* parent);
    ~ViewerContextMenu() override;

    // The menu for the viewer's current state; the caller shows it and owns it.
    QMenu* buildMenu(QWidget* parent);
    // The viewer's picture came or went; an open menu offers "Crop Image" only with one.
    void originalImageChanged();
    // Builds the menu and pops it up; it deletes itself when closed.
    void popup(const QPoint& globalPosition);

    // ---- Actions ----
    void revealInFinder();
    // Puts the unedited photo back from its backup and reloads it; a failure shows the
    // alert "恢复失败", a photo put back whose backup could not be deleted "已恢复原图".
    void restoreOriginal(const QUrl& url);
    // Asks first, then deletes the photo's crop backup.
    void confirmDeleteBackup(const QUrl& url);
    // Deletes the shown file without asking and shows the item that takes its place.
    void deleteCurrentItem();

    // ---- The crop sheet ----
    // Presents the crop editor for the shown photo, or closes it. Nothing is presented
    // unless a photo is shown and loaded.
    void setShowingCropView(bool showing);
    bool showingCropView() const { return m_cropSheet != nullptr; }
    ImageCropView* cropSheet() const { return m_cropSheet; }

    // What the viewer shows after deleting `deleted` from `imageURLs`: the item that takes
    // its place, nothing (the list held only it: the viewer closes), or the same item when
    // it is not in the list.
    enum class AfterDeletion { stay, close, show };
    static AfterDeletion afterDeletion(const QList<QUrl>& imageURLs, const QUrl& deleted,
                                       QUrl* next);

private:
    bool isPhoto(const QUrl& url) const;
    bool isVideo(const QUrl& url) const;
    void addCropMenu(QMenu* menu, const QUrl& url);
    void applyCrop(const QUrl& url, const QRectF& rect);
    // Edits the file and tells the user when the edit was refused to protect the photo.
    void transformAndTell(const QUrl& url, const ImageTransform& transform);
    void updateCropImageAction();

    OrvManage& m_manager;
    Viewer m_viewer;
    ExportFlow& m_exportFlow;
    QPointer<QWidget> m_window;
    QPointer<ImageCropView> m_cropSheet;
    // "Crop Image" of the menu built last, and the file it was built for.
    QPointer<QAction> m_cropImageAction;
    QUrl m_cropImageTarget;
};
