/*
 * Maps a viewer edit onto one of the eight lossless JPEG operations, expressed against the stored
 * pixels rather than the upright view. Each operation is an integer 2×2 matrix. operationFor
 * composes the edit's matrix after the matrix that uprights the EXIF orientation and looks the
 * product up in the same table. transformedFile refuses crops and files whose held format is not
 * JPEG, and hands the rest to JpegPhotoEdit in blocksOnly mode.
 */
#include "library/LosslessJpegEdit.h"

#include "library/JpegPhotoEdit.h"
#include "library/PhotoWriter.h"

using Operation = orv::JpegLosslessTransform::Operation;

namespace {

// An operation as the matrix that moves a pixel at (x, y), measured from the picture's
// centre with y growing downwards, to (a x + b y, c x + d y).
struct Matrix {
    int a, b, c, d;
    bool operator==(const Matrix&) const = default;
    // Returns this × first, so `first` acts first. Example: rotate90 after rotate90 gives
    // {-1,0,0,-1}, which is rotate180.
    Matrix after(const Matrix& first) const
    {
        return {a * first.a + b * first.c, a * first.b + b * first.d, c * first.a + d * first.c,
                c * first.b + d * first.d};
    }
};

struct OperationMatrix {
    Operation operation;
    Matrix matrix;
};

constexpr OperationMatrix kOperations[] = {
    {Operation::none, {1, 0, 0, 1}},          {Operation::flipHorizontal, {-1, 0, 0, 1}},
    {Operation::flipVertical, {1, 0, 0, -1}}, {Operation::transpose, {0, 1, 1, 0}},
    {Operation::transverse, {0, -1, -1, 0}},  {Operation::rotate90, {0, -1, 1, 0}},
    {Operation::rotate180, {-1, 0, 0, -1}},   {Operation::rotate270, {0, 1, -1, 0}},
};

Matrix matrixOf(Operation operation)
{
    for (const OperationMatrix& entry : kOperations)
        if (entry.operation == operation)
            return entry.matrix;
    // An operation missing from the table counts as identity.
    return kOperations[0].matrix;
}

} // namespace

Operation LosslessJpegEdit::uprightingOperation(quint32 orientation)
{
    switch (orientation) {
    case 2:
        return Operation::flipHorizontal;
    case 3:
        return Operation::rotate180;
    case 4:
        return Operation::flipVertical;
    case 5:
        return Operation::transpose;
    case 6:
        return Operation::rotate90;
    case 7:
        return Operation::transverse;
    case 8:
        return Operation::rotate270;
    // Orientation 1, and any value outside 2–8, needs no change.
    default:
        return Operation::none;
    }
}

namespace {

std::optional<Operation> editOperation(const ImageTransform& transform)
{
    switch (transform.kind()) {
    case ImageTransform::Kind::rotateLeft:
        return Operation::rotate270;
    case ImageTransform::Kind::rotateRight:
        return Operation::rotate90;
    case ImageTransform::Kind::flipHorizontal:
        return Operation::flipHorizontal;
    case ImageTransform::Kind::flipVertical:
        return Operation::flipVertical;
    case ImageTransform::Kind::crop:
        break;
    }
    return std::nullopt;
}

} // namespace

std::optional<Operation> LosslessJpegEdit::operationFor(quint32 orientation,
                                                        const ImageTransform& transform)
{
    const auto edit = editOperation(transform);
    if (!edit)
        return std::nullopt;
    // Example: orientation 6 uprights with rotate90; rotateRight adds rotate90, so the stored
    // pixels get rotate180.
    const Matrix combined = matrixOf(*edit).after(matrixOf(uprightingOperation(orientation)));
    for (const OperationMatrix& entry : kOperations)
        if (entry.matrix == combined)
            return entry.operation;
    return std::nullopt; // unreachable: the eight operations are closed under composition
}

std::optional<QByteArray> LosslessJpegEdit::transformedFile(const QString& photoPath,
                                                            const ImageTransform& transform,
                                                            QString* damage)
{
    // A crop cannot be done by moving blocks alone, so it gets no file here.
    if (transform.isCrop() ||
        PhotoWriter::heldFormat(photoPath).encoder != QByteArrayLiteral("jpeg"))
        return std::nullopt;
    return JpegPhotoEdit::editedFile(photoPath, transform, damage,
                                     JpegPhotoEdit::Coding::blocksOnly);
}
