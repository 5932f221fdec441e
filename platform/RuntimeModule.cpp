/*
 * Finds a module's path and looks up a symbol in it through QLibrary, loading the module on
 * demand.
 */
#include "platform/RuntimeModule.h"

#include <QFileInfo>
#include <QLibrary>

namespace orv {

QString RuntimeModule::path() const
{
    // A path set by setPath wins; otherwise /proc/self/exe is resolved through symbolic links, so
    // a link to the executable still finds the folder beside the real file.
    if (!m_path.isEmpty())
        return m_path;
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    return QFileInfo(self.canonicalFilePath()).absolutePath() + QStringLiteral("/../lib/orvanta/") +
           m_fileName;
}

QFunctionPointer RuntimeModule::resolve(const char* symbol, QString* error) const
{
    // QLibrary leaves the module loaded when it goes.
    QLibrary library(path());
    const QFunctionPointer function = library.resolve(symbol);
    if (!function && error)
        *error = library.errorString();
    return function;
}

} // namespace orv
