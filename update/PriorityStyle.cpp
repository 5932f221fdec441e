/*
 * Maps an update answer's priority text to the title, symbol name and colour the update window
 * shows. Titles are translated in the UpdateNotificationWindow context.
 */
#include "update/PriorityStyle.h"

#include <QCoreApplication>

PriorityStyle PriorityStyle::of(const std::optional<UpdateInfo>& info)
{
    // No answer yields a null string, which matches none of the three texts and falls through to
    // the generic style. Matching is case-sensitive, so "Critical" is generic too.
    const QString priority = info ? info->updatePriority : QString();
    if (priority == QLatin1String("critical"))
        return {QCoreApplication::translate("UpdateNotificationWindow", "重要更新"),
                QStringLiteral("exclamationmark.triangle.fill"), updatecolors::red};
    if (priority == QLatin1String("recommended"))
        return {QCoreApplication::translate("UpdateNotificationWindow", "推荐更新"),
                QStringLiteral("arrow.down.circle.fill"), updatecolors::orange};
    if (priority == QLatin1String("optional"))
        return {QCoreApplication::translate("UpdateNotificationWindow", "可选更新"),
                QStringLiteral("info.circle.fill"), updatecolors::blue};
    return {QCoreApplication::translate("UpdateNotificationWindow", "发现新版本"),
            QStringLiteral("arrow.down.circle.fill"), updatecolors::blue};
}
