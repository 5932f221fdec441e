#pragma once

#include <QFile>
#include <QString>
#include <libheif/heif.h>
#include <memory>
#include <optional>

namespace orv {

// Owners of libheif's handles.
struct HeifContextDeleter {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleDeleter {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct HeifImageDeleter {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
struct HeifEncoderDeleter {
    void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
};
struct HeifOptionsDeleter {
    void operator()(heif_encoding_options* options) const { heif_encoding_options_free(options); }
};
struct HeifNclxDeleter {
    void operator()(heif_color_profile_nclx* profile) const
    {
        heif_nclx_color_profile_free(profile);
    }
};
using HeifContext = std::unique_ptr<heif_context, HeifContextDeleter>;
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleDeleter>;
using HeifImage = std::unique_ptr<heif_image, HeifImageDeleter>;
using HeifEncoderHandle = std::unique_ptr<heif_encoder, HeifEncoderDeleter>;
using HeifEncodingOptions = std::unique_ptr<heif_encoding_options, HeifOptionsDeleter>;
using HeifNclx = std::unique_ptr<heif_color_profile_nclx, HeifNclxDeleter>;

// A HEIF file read by libheif, with the handle of its primary image.
struct HeifFile {
    // The file's bytes where libheif reads them from memory; declared first, so that they
    // outlive the context.
    QByteArray bytes;
    HeifContext context;
    HeifHandle primary;
};

// None when libheif cannot read the file or it has no primary image. A file of a photo's size
// is read in one go, since libheif's own file reader seeks for every box it reads; a larger
// one (a long sequence) is left to that reader, which does not hold it all in memory.
inline std::optional<HeifFile> openHeifFile(const QString& path)
{
    constexpr qint64 kReadWhole = 256 * 1024 * 1024;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    HeifContext context(heif_context_alloc());
    if (!context)
        return std::nullopt;
    QByteArray bytes;
    heif_error read;
    if (file.size() <= kReadWhole) {
        bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return std::nullopt;
        read = heif_context_read_from_memory_without_copy(context.get(), bytes.constData(),
                                                          size_t(bytes.size()), nullptr);
    } else {
        read = heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(),
                                           nullptr);
    }
    if (read.code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* primary = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &primary).code != heif_error_Ok)
        return std::nullopt;
    return HeifFile{std::move(bytes), std::move(context), HeifHandle(primary)};
}

} // namespace orv
