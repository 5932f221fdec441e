/*
 * Maps each UpdateError case to two texts: a message translated in the "UpdateError" context for
 * the user, and the case's own name for console output. A value outside the three cases falls
 * through both switches and yields an empty string.
 */
#include "update/UpdateError.h"

#include <QCoreApplication>

QString localizedMessage(UpdateError error)
{
    switch (error) {
    case UpdateError::invalidURL:
        return QCoreApplication::translate("UpdateError", "无效的更新服务器地址");
    case UpdateError::networkError:
        return QCoreApplication::translate("UpdateError", "网络连接失败");
    case UpdateError::decodingError:
        return QCoreApplication::translate("UpdateError", "数据解析失败");
    }
    return {};
}

QString errorDescription(UpdateError error)
{
    switch (error) {
    case UpdateError::invalidURL:
        return QStringLiteral("invalidURL");
    case UpdateError::networkError:
        return QStringLiteral("networkError");
    case UpdateError::decodingError:
        return QStringLiteral("decodingError");
    }
    return {};
}
