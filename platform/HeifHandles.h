/*
 * Wraps libheif's context, image handle and image in std::unique_ptr types. Their deleters call
 * libheif's matching free or release function, so each object is released once, when its owner
 * goes.
 */
#pragma once

#include <libheif/heif.h>
#include <memory>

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
using HeifContext = std::unique_ptr<heif_context, HeifContextDeleter>;
using HeifHandle = std::unique_ptr<heif_image_handle, HeifHandleDeleter>;
using HeifImage = std::unique_ptr<heif_image, HeifImageDeleter>;

} // namespace orv
