/*
 * Maps each FailureCause kind to a translated sentence, filling in cause.detail where the sentence
 * needs it: the system's error text for ioError and backupNotRecorded, and a format or coding name
 * for unwritableContent, unwritableFormat and undecodableCoding. Format names carried in detail
 * are compared as untranslated English keys and replaced by their translations; any other name
 * passes through unchanged. Kind::other falls back to the system's own detail text, or to an empty
 * string when there is none. codingName does the same key-to-translation step for JPEG codings and
 * is also used by EditAvailability.
 */
#include "viewer/FailureText.h"

#include <QRegularExpression>

QString FailureText::of(const FailureCause& cause)
{
    using Kind = FailureCause::Kind;
    switch (cause.kind) {
    case Kind::none:
        // An empty string means no informative text for the alert.
        return {};
    case Kind::writeProtected:
        return tr("The photo is write-protected: you may view it, but not change it.");
    case Kind::folderNotWritable:
        return tr("The folder is write-protected: you may not save or replace files in it.");
    case Kind::damaged:
        return tr("The photo is damaged: its picture data is cut short or corrupt.");
    case Kind::diskFull:
        return tr("The disk is full.");
    case Kind::ioError:
        // The detail is inserted as given, untranslated.
        return tr("The disk reported an error while reading or writing (%1).").arg(cause.detail);
    case Kind::changedByAnotherProgram:
        return tr(
            "Another program changed the photo while it was being edited; its version is kept.");
    case Kind::backupNotOwned:
        return tr("The backup beside the photo is not its original, so it was not put back.");
    case Kind::notAFile:
        return tr("It is not an ordinary file (it may be a device or a pipe).");
    case Kind::unwritableContent:
        return tr("The file holds %1 data, whatever its name says, and Orvanta cannot write it "
                  "back in that format.")
            .arg(cause.detail == QLatin1String("video")        ? tr("video")
                 : cause.detail == QLatin1String("camera raw") ? tr("camera raw")
                                                               : cause.detail);
    case Kind::indexedPictures:
        return tr("The file holds further pictures tied to the photo that Orvanta cannot edit "
                  "with it (in a multi-picture index: a panorama frame, a picture of an unknown "
                  "kind, or an index that cannot be followed or contradicts itself or the file's "
                  "XMP; in its XMP: a picture that cannot be read; in a HEIC: thumbnails, "
                  "auxiliary images or metadata laid out in a way Orvanta cannot carry); edited "
                  "alone, the photo would no longer match them.");
    case Kind::notOwnerInStickyFolder:
        return tr("The photo belongs to another user, and its folder lets only a file's owner "
                  "replace it.");
    case Kind::backupNotRecorded:
        return tr("Orvanta could not record which photo the crop backup belongs to, so it could "
                  "not have restored the original later (%1).")
            .arg(cause.detail);
    case Kind::fileGone:
        return tr("The file is no longer there: it was deleted or moved, or the drive it is on "
                  "is not connected.");
    case Kind::ownerNotKept:
        return tr("The photo belongs to another user or to a group you are not in: an edited copy "
                  "written by you would become yours, and its owner might no longer open it.");
    case Kind::noRoomForAttributes:
        return tr("The file system has no room for the photo's extended attributes (the tags and "
                  "access rules kept with the file); the disk itself is not full.");
    case Kind::notAPicture:
        return tr("Its content is not a picture, whatever its name says.");
    case Kind::unwritableFormat:
        // This case also knows "transparent BMP", e.g. detail "transparent BMP" yields
        // tr("transparent BMP") in the sentence.
        return tr("Orvanta cannot write %1 files back without losing what they hold.")
            .arg(cause.detail == QLatin1String("video")             ? tr("video")
                 : cause.detail == QLatin1String("camera raw")      ? tr("camera raw")
                 : cause.detail == QLatin1String("transparent BMP") ? tr("transparent BMP")
                                                                    : cause.detail);
    case Kind::severalPictures:
        return tr("The file holds an animation or several pictures, and only one of them would "
                  "be written back.");
    case Kind::undecodableCoding:
        // e.g. detail "lossless JPEG" is inserted as tr("lossless JPEG").
        return tr("Orvanta cannot decode %1 pictures, so it cannot edit them.")
            .arg(codingName(cause.detail));
    case Kind::other:
        // Kind::other leaves the switch to the detail fallback below.
        break;
    }
    // With no detail, the result is empty instead of "The system reported: " followed by nothing.
    if (cause.detail.isEmpty())
        return {};
    return tr("The system reported: %1").arg(cause.detail);
}

QString FailureText::codingName(const QString& coding)
{
    // Exact matches on the English names that heldFormatName gives.
    if (coding == QLatin1String("lossless JPEG"))
        return tr("lossless JPEG");
    if (coding == QLatin1String("hierarchical JPEG"))
        return tr("hierarchical JPEG");
    // Built once, and anchored so only a whole "N-bit JPEG" matches: "12-bit JPEG" captures "12"
    // and yields tr("%1-bit JPEG") with 12, leaving word order to translators while keeping the
    // number.
    static const QRegularExpression bits(QStringLiteral("^(\\d+)-bit JPEG$"));
    if (const auto match = bits.match(coding); match.hasMatch())
        return tr("%1-bit JPEG").arg(match.captured(1));
    // Any coding not matched above is returned untranslated.
    return coding;
}
