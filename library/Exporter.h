#pragma once

#include "library/ExportError.h"
#include "library/FailureCause.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

// Exports media files into a folder the user picked: JPEG and camera-raw files become new
// upright JPEG files no larger than a size limit, every other file is copied unchanged, and
// no existing file is overwritten, even by another export running at the same time into the
// same folder. A file takes its name only once it is complete, so an export that fails or is
// killed leaves nothing behind (where the file system allows no unnamed files, the next export
// into the folder removes the temporary that a killed one left). Pictures are decoded by what
// the file holds, whatever its name says. A camera-raw file that cannot be decoded fails; a
// JPEG-named file that holds no picture decoded here is copied as it is, but one whose picture
// data is cut short or corrupt fails. Blocking and stateless: safe on any thread; run it off
// the GUI thread for anything but a few files.
class Exporter {
public:
    using Completion = std::function<void(int exported, int failed)>;
    // Told after each file how many are done; returning false ends the export before the
    // next file, and the completion is then not called. Runs on the exporting thread.
    using Progress = std::function<bool(int done, int total)>;

    // The ten camera-raw extensions converted to JPEG, lower-case, in their fixed order.
    static const QStringList& rawExtensions();

    // Exports `files` in order and calls `completion` once before returning (not for an
    // empty list, nor after `progress` stopped it). The counts add up to the number of files.
    // `causes` gets, before the completion, why each failed file failed, where that is known.
    static void exportImages(const QList<QUrl>& files, const QUrl& folder, int maxPixelSize,
                             double quality, const Completion& completion,
                             const Progress& progress = {}, QList<FailureCause>* causes = nullptr);

    // The picture of an image file, decoded by what the file holds, scaled so that its longer
    // side is at most `maxPixelSize` (never enlarged) and turned upright; none when it cannot
    // be decoded.
    static std::optional<QImage> exportSourceImage(const QString& path, int maxPixelSize);

    // Writes `image` as a JPEG file at `quality` (0...1), creating the folder when missing;
    // the file appears only once complete. An error on failure, and its `cause`.
    static std::optional<ExportError> writeJPEG(const QImage& image, const QString& targetPath,
                                                double quality, FailureCause* cause = nullptr);

    // The first path, starting with `candidate`, at which nothing exists: "<base> (n).<ext>".
    static QString uniqueDestinationURL(const QString& candidate);
    // The quality held within 0.1...1.0.
    static double clampedQuality(double quality);
};
