#include "platform/MediaDecoders.h"

#include "platform/Paths.h"

#include <QLibrary>
#include <QtGlobal>
#include <memory>

namespace orv {

namespace {

QString& modulePathOverride()
{
    static QString path;
    return path;
}

// The module's library, opened once and never unloaded: decoders may still be running on
// worker threads while the process exits, and FFmpeg, LibRaw and libheif keep state that
// must outlive them. The library is opened with its symbols kept local, so its hundred
// libraries do not join the lookups of everything loaded later.
class LoadedModule {
public:
    LoadedModule() : m_library(std::make_unique<QLibrary>(MediaDecoders::modulePath()))
    {
        using Entry = const MediaDecoders* (*)();
        const auto entry = reinterpret_cast<Entry>(m_library->resolve(ORVANTA_DECODERS_ENTRY));
        if (entry)
            m_decoders = entry();
        if (!m_decoders)
            qWarning("The decoders of videos, camera raw and HEIF files could not be loaded: %s",
                     qPrintable(m_library->errorString()));
    }

    const MediaDecoders* decoders() const { return m_decoders; }

private:
    std::unique_ptr<QLibrary> m_library;
    const MediaDecoders* m_decoders = nullptr;
};

} // namespace

const MediaDecoders* MediaDecoders::get()
{
    static const LoadedModule module;
    return module.decoders();
}

QString MediaDecoders::modulePath()
{
    if (!modulePathOverride().isEmpty())
        return modulePathOverride();
    return moduleFile(QStringLiteral("orvanta-decoders.so"));
}

void MediaDecoders::setModulePath(const QString& path)
{
    modulePathOverride() = path;
}

} // namespace orv
