/*
 * Finds an external image editor through desktop entries and starts it with one file, logging each
 * outcome and showing an alert on failure. The lookup tries the fixed desktop ids in order, then
 * the default handler of the MIME type; the opener logs the entry it found and passes the
 * launcher's result to the completion helper.
 */
#include "viewer/PhotoshopHandOff.h"

#include "platform/Console.h"
#include "viewer/Alert.h"

#include <QFileInfo>
#include <QWidget>

namespace {

// What the launcher reports once the start has been tried.
void photoshopOpenCompletion(const QUrl& file, const std::optional<QString>& error, QWidget* window)
{
    // The launcher returns no error text on success; success logs only the file's name.
    if (!error) {
        orv::logLine(QStringLiteral("✅ 成功用Photoshop打开文件: ") +
                     QFileInfo(file.path()).fileName());
        return;
    }
    orv::logLine(QStringLiteral("❌ 无法用Photoshop打开文件: ") + *error);
    showPhotoshopOpenFailedAlert(window);
}

} // namespace

const QStringList& photoshopDesktopIds()
{
    // Built once on first use and shared by every later call; the order here is the order tried.
    static const QStringList ids{
        QStringLiteral("com.adobe.Photoshop.desktop"),
        QStringLiteral("com.adobe.photoshop.desktop"),
        QStringLiteral("com.adobe.Photoshop.2023.desktop"),
        QStringLiteral("com.adobe.Photoshop.2024.desktop"),
        QStringLiteral("com.adobe.Photoshop.2025.desktop"),
    };
    return ids;
}

std::optional<orv::DesktopEntry> findPhotoshop()
{
    for (const QString& id : photoshopDesktopIds()) {
        // The first id that resolves to an entry wins; later ids are not looked up.
        if (auto entry = orv::findDesktopEntry(id))
            return entry;
    }
    auto handler = orv::defaultApplicationForMimeType(QString::fromLatin1(photoshopMimeType));
    // The fallback is only a case-sensitive name test on the handler's path; any other handler is
    // rejected.
    if (handler && handler->path.contains(QLatin1String("Photoshop"), Qt::CaseSensitive))
        return handler;
    return std::nullopt;
}

void openInPhotoshop(const QUrl& file, QWidget* window)
{
    const auto photoshop = findPhotoshop();
    if (!photoshop) {
        orv::logLine(QStringLiteral("❌ 未找到已安装的Photoshop"));
        showPhotoshopNotFoundAlert(window);
        return;
    }
    orv::logLine(QStringLiteral("🎨 找到Photoshop: ") + photoshop->path);
    photoshopOpenCompletion(file, orv::launchDesktopEntry(*photoshop, file), window);
}

void showPhotoshopNotFoundAlert(QWidget* window)
{
    // The texts are only marked for translation in the Alert context here and are passed in their
    // source form.
    showAlert(QT_TRANSLATE_NOOP("Alert", "未找到Photoshop"),
              QT_TRANSLATE_NOOP("Alert",
                                "请确保已安装Adobe Photoshop，或从Adobe Creative Cloud下载安装。"),
              window);
}

void showPhotoshopOpenFailedAlert(QWidget* window)
{
    showAlert(QT_TRANSLATE_NOOP("Alert", "无法打开Photoshop"),
              QT_TRANSLATE_NOOP("Alert",
                                "请确保已安装Adobe Photoshop，或手动拖拽文件到Photoshop中打开。"),
              window);
}
