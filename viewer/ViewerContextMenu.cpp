/*
 * Builds and runs the viewer's context menu for the selected item: reveal in the file manager,
 * hand-off to an external editor, rotation, a Crop submenu with backup restore and deletion,
 * export and delete. It reaches the viewer only through the Viewer bundle of callbacks, which
 * viewerOf() can build over an InlineDetailView, and the library through the manager's edits. Each
 * popup builds a fresh menu that deletes itself on close. The crop item it makes is remembered
 * with its URL so originalImageChanged() can enable it once the viewer's picture is loaded. The
 * crop sheet is owned here: made by setShowingCropView(true) and removed by its cancel callback,
 * an applied crop, or the destructor.
 */
#include "viewer/ViewerContextMenu.h"

#include "library/LibraryPaths.h"
#include "library/MediaEdits.h"
#include "library/OrvManage.h"
#include "platform/FutureWatch.h"
#include "viewer/Alert.h"
#include "viewer/EditAvailability.h"
#include "viewer/ExportFlow.h"
#include "viewer/ImageCropView.h"
#include "viewer/InlineDetailView.h"
#include "viewer/PhotoshopHandOff.h"
#include "viewer/RotateMenu.h"

#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

ViewerContextMenu::ViewerContextMenu(OrvManage& manager, Viewer viewer, ExportFlow& exportFlow,
                                     QWidget* window, QObject* parent)
    : QObject(parent), m_manager(manager), m_viewer(std::move(viewer)), m_exportFlow(exportFlow),
      m_window(window)
{
}

ViewerContextMenu::~ViewerContextMenu()
{
    // Deleted directly, not later, because its callbacks capture this object.
    delete m_cropSheet;
}

ViewerContextMenu::Viewer ViewerContextMenu::viewerOf(InlineDetailView* view,
                                                      std::function<void(const QUrl&)> showItem,
                                                      std::function<void()> close)
{
    // Every callback captures the view pointer, so the view must outlive the returned bundle.
    return {[view] { return view->selectedImageURL(); }, std::move(showItem),
            [view] { return view->imageURLs(); },        std::move(close),
            [view] { return view->originalImage(); },    [view] { view->loadCurrentImage(); }};
}

bool ViewerContextMenu::isPhoto(const QUrl& url) const
{
    // Decided by the file extension alone; the content is not read.
    return m_manager.supportedImageExtensions.contains(pathExtension(urlPath(url)));
}

bool ViewerContextMenu::isVideo(const QUrl& url) const
{
    return m_manager.supportedVideoExtensions.contains(pathExtension(urlPath(url)));
}

QMenu* ViewerContextMenu::buildMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    // Rotate and crop are bound to this selection, while reveal, the editor hand-off and Export
    // read the selection again when triggered.
    const std::optional<QUrl> selected = m_viewer.selectedImageURL();
    menu->addAction(tr("Open in Finder"), this, &ViewerContextMenu::revealInFinder);
    menu->addAction(tr("Open in Photoshop"), this, [this] {
        if (const auto url = m_viewer.selectedImageURL())
            openInPhotoshop(*url, m_window);
    });
    menu->addSeparator();
    // With nothing selected the rotate and crop items are left out.
    if (selected) {
        // A video, or a picture in a format that cannot be written back, could only fail: its
        // rotate items are disabled like its crop item, as in the grid's menu.
        const QUrl url = *selected;
        RotateMenu::add(menu, url, this, [this, url](const ImageTransform& transform) {
            transformAndTell(url, transform);
        });
        menu->addSeparator();
        addCropMenu(menu, *selected);
        menu->addSeparator();
    }
    menu->addAction(tr("Export"), this, [this] {
        const auto url = m_viewer.selectedImageURL();
        // With no selection the export flow is started with an empty list.
        m_exportFlow.start(url ? QList<QUrl>{*url} : QList<QUrl>{});
    });
    menu->addSeparator();
    menu->addAction(tr("Delete"), this, &ViewerContextMenu::deleteCurrentItem);
    return menu;
}

void ViewerContextMenu::addCropMenu(QMenu* menu, const QUrl& url)
{
    // For a video the availability check is applied to the whole Crop submenu; for a photo only
    // Crop Image gets it.
    const bool video = isVideo(url);
    QMenu* crop = menu->addMenu(tr("Crop"));
    // For a picture that cannot be written back only "Crop Image" is off: a backup of it
    // can still be restored or deleted.
    if (video)
        EditAvailability::apply(menu, crop->menuAction(), url);
    // The action and its URL are kept so updateCropImageAction() can check them again while the
    // menu is open.
    m_cropImageAction =
        crop->addAction(tr("Crop Image"), this, [this] { setShowingCropView(true); });
    m_cropImageTarget = url;
    EditAvailability::apply(crop, m_cropImageAction, url);
    updateCropImageAction();
    // The restore and delete items appear only when the file backupURL names exists at the time
    // the menu is built.
    if (!QFileInfo::exists(MediaEdits::backupURL(url).toLocalFile()))
        return;
    crop->addSeparator();
    QAction* restore =
        crop->addAction(tr("Restore Original"), this, [this, url] { restoreOriginal(url); });
    QAction* deleteBackup =
        crop->addAction(tr("Delete Backup"), this, [this, url] { confirmDeleteBackup(url); });
    // A video's backup items are shown but disabled.
    if (video) {
        restore->setEnabled(false);
        deleteBackup->setEnabled(false);
        return;
    }
    // A restore rewrites the photo like an edit; the backup goes only from a folder the
    // user may write.
    const QString denied = EditAvailability::permissionReason(url);
    restore->setEnabled(denied.isEmpty());
    restore->setToolTip(denied);
    // Delete Backup is disabled only for an unwritable folder, while Restore is disabled for any
    // reason permissionReason gives.
    if (PhotoEditor::writeAccess(urlPath(url)).kind == FailureCause::Kind::folderNotWritable) {
        deleteBackup->setEnabled(false);
        deleteBackup->setToolTip(denied);
    }
    // Without this the reasons set as tooltips would not show in the submenu.
    crop->setToolTipsVisible(true);
}

void ViewerContextMenu::updateCropImageAction()
{
    if (!m_cropImageAction)
        return;
    // A file that cannot be edited keeps the item off, with its reason.
    if (!EditAvailability::unavailableReason(m_cropImageTarget).isEmpty())
        return;
    // The editor needs the loaded picture: until it is there the item waits, disabled, and
    // an open menu enables it when the picture arrives.
    const auto image = m_viewer.originalImage();
    // The item is on only while the viewer still shows the URL it was built for and that picture
    // is loaded and not null; a selection change while the menu is open turns it off.
    m_cropImageAction->setEnabled(m_viewer.selectedImageURL() == m_cropImageTarget && image &&
                                  !image->isNull());
}

void ViewerContextMenu::originalImageChanged()
{
    updateCropImageAction();
}

void ViewerContextMenu::popup(const QPoint& globalPosition)
{
    QMenu* menu = buildMenu(m_window);
    // Each popup builds a new menu, so deleting it on close keeps none around.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

void ViewerContextMenu::revealInFinder()
{
    if (const auto url = m_viewer.selectedImageURL())
        revealInFileManagerOrSay(*url, m_window);
}

void ViewerContextMenu::restoreOriginal(const QUrl& url)
{
    whenFinished<RestoreResult>(
        m_manager.edits().restoreFromBackup(url), this,
        [this, url](const QFuture<RestoreResult>& done) {
            const RestoreResult result =
                done.isValid() && !done.isCanceled() ? done.result() : RestoreResult{};
            // The viewer reloads whenever the photo on disk was replaced, even when the result
            // then counts as failed.
            if (result.photoReplaced)
                m_viewer.loadCurrentImage();
            if (result)
                return;
            // A replaced photo with a failed result gets its own alert, apart from the one for a
            // restore that did not happen.
            if (result.photoReplaced)
                showAlert(QT_TRANSLATE_NOOP("Alert", "已恢复原图"),
                          QT_TRANSLATE_NOOP("Alert",
                                            "原图已恢复，但备份文件未能删除，仍保留在照片旁边。"),
                          m_window, result.cause);
            else
                // A cause other than a missing backup follows the message, so the user is not
                // sent looking for a backup that is there.
                showAlert(
                    QT_TRANSLATE_NOOP("Alert", "恢复失败"),
                    QT_TRANSLATE_NOOP("Alert", "无法从备份恢复原图，请检查备份文件是否存在。"),
                    m_window, result.cause);
        });
}

void ViewerContextMenu::confirmDeleteBackup(const QUrl& url)
{
    auto* alert = new QMessageBox(m_window);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    alert->setText(tr("删除备份"));
    alert->setInformativeText(tr("确定要删除原图备份吗？删除后将无法恢复。"));
    QPushButton* remove = alert->addButton(tr("删除"), QMessageBox::DestructiveRole);
    QPushButton* cancel = alert->addButton(tr("取消"), QMessageBox::RejectRole);
    // The destructive button is the default and Escape cancels.
    alert->setDefaultButton(remove);
    alert->setEscapeButton(cancel);
    connect(alert, &QDialog::finished, this, [alert, remove, url] {
        // Only a click on the delete button removes the backup; any other way of closing leaves
        // it.
        if (alert->clickedButton() == remove)
            MediaEdits::deleteBackup(url);
    });
    openApplicationModal(alert);
}

ViewerContextMenu::AfterDeletion ViewerContextMenu::afterDeletion(const QList<QUrl>& imageURLs,
                                                                  const QUrl& deleted, QUrl* next)
{
    // Deleting c from [a, b, c] gives i 2 and n 3, so b, the new last item, is shown; deleting a
    // shows b. A list of one closes the viewer, and a URL not in the list leaves it as it is.
    const qsizetype i = imageURLs.indexOf(deleted);
    const qsizetype n = imageURLs.size();
    if (i < 0)
        return AfterDeletion::stay;
    if (n < 2)
        return AfterDeletion::close;
    *next = i < n - 1 ? imageURLs[i + 1] : imageURLs[n - 2];
    return AfterDeletion::show;
}

void ViewerContextMenu::deleteCurrentItem()
{
    const auto selected = m_viewer.selectedImageURL();
    if (!selected)
        return;
    // The delete is requested first; next is written only when afterDeletion returns show.
    m_manager.edits().deleteImages({*selected});
    QUrl next;
    switch (afterDeletion(m_viewer.imageURLs(), *selected, &next)) {
    case AfterDeletion::stay:
        break;
    case AfterDeletion::close:
        m_viewer.close();
        break;
    case AfterDeletion::show:
        m_viewer.showItem(next);
        break;
    }
}

void ViewerContextMenu::setShowingCropView(bool showing)
{
    // Hiding now and deleting later lets this run from inside the sheet's own cancel callback.
    if (!showing) {
        if (m_cropSheet) {
            m_cropSheet->hide();
            m_cropSheet->deleteLater();
            m_cropSheet = nullptr;
        }
        return;
    }
    // An open sheet is kept; a second request does nothing.
    if (m_cropSheet)
        return;
    const auto url = m_viewer.selectedImageURL();
    const auto image = m_viewer.originalImage();
    // A sheet without an editor could not be dismissed, so none is shown.
    if (!url || !image || image->isNull() || !isPhoto(*url) ||
        !EditAvailability::unavailableReason(*url).isEmpty())
        return;
    // Copied so the apply callback crops the picture the sheet was opened on, even if the
    // selection changes meanwhile.
    const QUrl target = *url;
    m_cropSheet = new ImageCropView(
        *image, [this, target](const QRectF& rect) { applyCrop(target, rect); },
        [this] { setShowingCropView(false); }, m_window);
    // Window-modal: the sheet blocks only the viewer's window.
    m_cropSheet->setWindowModality(Qt::WindowModal);
    m_cropSheet->open();
}

void ViewerContextMenu::applyCrop(const QUrl& url, const QRectF& rect)
{
    // The sheet is closed before the transform is requested.
    setShowingCropView(false);
    transformAndTell(url, ImageTransform::crop(rect));
}

void ViewerContextMenu::transformAndTell(const QUrl& url, const ImageTransform& transform)
{
    // A refused transform is reported by EditAvailability in an alert on the window.
    EditAvailability::alertWhenRefused(m_manager.edits().transformImage(url, transform), this,
                                       m_window);
}
