#include "platform/HeifTurn.h"

#include "platform/ExifPatch.h"
#include "platform/HeifBoxes.h"

#include <QMap>
#include <QSet>
#include <QtEndian>

namespace orv::HeifTurn {

namespace {

using HeifBoxes::Association;
using HeifBoxes::Meta;

// A turn or mirror as the matrix that moves a pixel at (x, y), measured from the picture's
// centre with y growing downwards, to (a x + b y, c x + d y).
struct Matrix {
    int a, b, c, d;
    bool operator==(const Matrix&) const = default;
    Matrix after(const Matrix& first) const
    {
        return {a * first.a + b * first.c, a * first.b + b * first.d, c * first.a + d * first.c,
                c * first.b + d * first.d};
    }
};

constexpr Matrix kIdentity{1, 0, 0, 1};
constexpr Matrix kQuarterAnticlockwise{0, 1, -1, 0};
constexpr Matrix kQuarterClockwise{0, -1, 1, 0};
constexpr Matrix kLeftRight{-1, 0, 0, 1};
constexpr Matrix kTopBottom{1, 0, 0, -1};

// The orientations of EXIF as the turns that show a picture stored that way upright.
struct Orientation {
    quint16 tag;
    Matrix matrix;
};
constexpr Orientation kOrientations[] = {
    {1, kIdentity},    {2, kLeftRight},        {3, {-1, 0, 0, -1}}, {4, kTopBottom},
    {5, {0, 1, 1, 0}}, {6, kQuarterClockwise}, {7, {0, -1, -1, 0}}, {8, kQuarterAnticlockwise},
};

Matrix editMatrix(Edit edit)
{
    switch (edit) {
    case Edit::rotateLeft:
        return kQuarterAnticlockwise;
    case Edit::rotateRight:
        return kQuarterClockwise;
    case Edit::flipHorizontal:
        return kLeftRight;
    case Edit::flipVertical:
        return kTopBottom;
    }
    return kIdentity;
}

// irot turns anticlockwise by its angle in quarter turns.
Matrix rotation(int quarters)
{
    Matrix matrix = kIdentity;
    for (int i = 0; i < (quarters & 3); ++i)
        matrix = kQuarterAnticlockwise.after(matrix);
    return matrix;
}

// imir's one bit, as libheif and phones read it (and as the standard has come to say it):
// 1 exchanges left and right, 0 top and bottom.
constexpr char kImirLeftRight = 1;

bool fail(QString* why, const QString& reason)
{
    if (why)
        *why = reason;
    return false;
}

QByteArray boxType(const QByteArray& box)
{
    return box.mid(4, 4);
}

// The one byte of an irot or imir property; none when the box holds anything else.
std::optional<int> transformValue(const QByteArray& box)
{
    if (box.size() != 9 || qFromBigEndian<quint32>(box.constData()) != 9)
        return std::nullopt;
    return int(quint8(box[8]));
}

// The primary and the items tied to it: its thumbnails and auxiliary images, and theirs.
QList<quint32> tiedItems(const Meta& meta)
{
    QList<quint32> items{meta.primary};
    for (qsizetype i = 0; i < items.size(); ++i)
        for (const char* type : {"thmb", "auxl"})
            for (quint32 from : HeifBoxes::itemsReferringTo(meta, type, items[i]))
                if (!items.contains(from))
                    items << from;
    return items;
}

// The items of the file's entity groups ('grpl'); none when they cannot be followed.
std::optional<QList<quint32>> groupedItems(const HeifBoxes::File& file)
{
    QList<quint32> entities;
    for (const HeifBoxes::Box& child : file.meta.children) {
        if (child.type != "grpl")
            continue;
        const auto groups = HeifBoxes::boxesIn(file.bytes, child.offset + child.headerSize,
                                               child.offset + child.size);
        if (!groups)
            return std::nullopt;
        for (const HeifBoxes::Box& group : *groups) {
            // version and flags, group_id, num_entities_in_group, entity_ids
            const qint64 start = group.offset + group.headerSize + 8;
            if (group.size - group.headerSize < 12)
                return std::nullopt;
            const quint32 count = qFromBigEndian<quint32>(file.bytes.constData() + start);
            if (quint64(count) * 4 > quint64(group.offset + group.size - start - 4))
                return std::nullopt;
            for (quint32 i = 0; i < count; ++i)
                entities << qFromBigEndian<quint32>(file.bytes.constData() + start + 4 + 4 * i);
        }
    }
    return entities;
}

// Whether the items can be turned here without changing a picture the edit leaves alone.
bool canTurn(const HeifBoxes::File& file, const QList<quint32>& items, QString* why)
{
    const Meta& meta = file.meta;
    const auto grouped = groupedItems(file);
    if (!grouped)
        return fail(why, QStringLiteral("its entity groups cannot be followed"));
    for (quint32 id : items) {
        if (!HeifBoxes::item(meta, id))
            return fail(why, QStringLiteral("item %1 is referred to but not listed").arg(id));
        if (id != meta.primary) {
            for (const char* type : {"thmb", "auxl"})
                for (quint32 to : HeifBoxes::referencesFrom(meta, type, id))
                    if (!items.contains(to))
                        return fail(why, QStringLiteral("item %1 also belongs to item %2, which "
                                                        "is not turned")
                                             .arg(id)
                                             .arg(to));
        }
        if (!HeifBoxes::itemsReferringTo(meta, "dimg", id).isEmpty())
            return fail(why, QStringLiteral("item %1 is an input of a derived picture").arg(id));
        if (grouped->contains(id))
            return fail(why, QStringLiteral("item %1 belongs to an entity group").arg(id));
    }
    return true;
}

// The properties that turn a picture by `wanted`: a rotation followed by at most one mirror,
// the order HEIF applies them in, in as few properties as it takes (a mirror alone is
// written as one).
QList<Association> turnProperties(Meta& meta, const Matrix& wanted)
{
    struct Candidate {
        int quarters;
        std::optional<char> axis;
    };
    std::optional<Candidate> best;
    const auto cost = [](const Candidate& c) { return (c.quarters != 0) + c.axis.has_value(); };
    for (int quarters = 0; quarters < 4; ++quarters) {
        for (const std::optional<char> axis :
             {std::optional<char>(), std::optional<char>(kImirLeftRight),
              std::optional<char>(char(1 - kImirLeftRight))}) {
            const Matrix mirror =
                !axis ? kIdentity : (*axis == kImirLeftRight ? kLeftRight : kTopBottom);
            const Candidate candidate{quarters, axis};
            if (mirror.after(rotation(quarters)) == wanted &&
                (!best || cost(candidate) < cost(*best)))
                best = candidate;
        }
    }
    QList<Association> turn;
    if (best && best->quarters != 0)
        turn << Association{
            HeifBoxes::addProperty(meta,
                                   HeifBoxes::makeBox("irot", QByteArray(1, char(best->quarters)))),
            true};
    if (best && best->axis)
        turn << Association{
            HeifBoxes::addProperty(meta, HeifBoxes::makeBox("imir", QByteArray(1, *best->axis))),
            true};
    return turn;
}

// The item's properties with its turn replaced by `edit` after it; the transform the
// primary ends with in `result`.
std::optional<QList<Association>> turnedAssociations(Meta& meta, quint32 id, const Matrix& edit,
                                                     Matrix* result, QString* why)
{
    Matrix matrix = kIdentity;
    QList<Association> kept;
    qsizetype turnAt = -1;
    for (const Association& association : HeifBoxes::associationsOf(meta, id)) {
        const QByteArray box = HeifBoxes::property(meta, association);
        if (box.isEmpty() && association.property != 0) {
            fail(why, QStringLiteral("item %1 has a property that is not there").arg(id));
            return std::nullopt;
        }
        const QByteArray type = boxType(box);
        if (type == "irot" || type == "imir") {
            const auto value = transformValue(box);
            if (!value) {
                fail(why, QStringLiteral("item %1 has a turn that cannot be followed").arg(id));
                return std::nullopt;
            }
            const Matrix step = type == "irot"
                                    ? rotation(*value & 3)
                                    : ((*value & 1) == kImirLeftRight ? kLeftRight : kTopBottom);
            matrix = step.after(matrix);
            if (turnAt < 0)
                turnAt = kept.size();
            continue;
        }
        // A clean aperture after a turn cuts the turned picture: it would have to move.
        if (type == "clap" && turnAt >= 0) {
            fail(why, QStringLiteral("item %1 is cut after it is turned").arg(id));
            return std::nullopt;
        }
        kept << association;
    }
    const Matrix wanted = edit.after(matrix);
    if (result)
        *result = wanted;
    const auto turn = turnProperties(meta, wanted);
    // Where the old turn stood, which keeps it after a clean aperture; at the end otherwise,
    // after the properties that describe the item.
    const qsizetype at = turnAt < 0 ? kept.size() : turnAt;
    for (qsizetype i = 0; i < turn.size(); ++i)
        kept.insert(at + i, turn[i]);
    return kept;
}

QSet<int> usedProperties(const QList<HeifBoxes::ItemProperties>& associations)
{
    QSet<int> used;
    for (const HeifBoxes::ItemProperties& entry : associations)
        for (const Association& association : entry.associations)
            used.insert(association.property);
    return used;
}

// The irot and imir properties that items had before the edit and none has after it.
QList<int> turnsLeftUnused(const Meta& meta, const QList<HeifBoxes::ItemProperties>& before)
{
    QList<int> unused;
    const QSet<int> used = usedProperties(meta.associations);
    for (int index : usedProperties(before)) {
        const QByteArray type = boxType(HeifBoxes::property(meta, Association{index, false}));
        if (!used.contains(index) && (type == "irot" || type == "imir"))
            unused << index;
    }
    return unused;
}

quint16 orientationOf(const Matrix& matrix)
{
    for (const Orientation& orientation : kOrientations)
        if (orientation.matrix == matrix)
            return orientation.tag;
    return 1;
}

// The primary's EXIF blocks with their Orientation tag set to `orientation`, by item, where
// they have one. A block that cannot be followed is carried as it stands: no reader can take
// an orientation from it either.
QMap<quint32, QByteArray> patchedExif(const HeifBoxes::File& file, quint16 orientation)
{
    QMap<quint32, QByteArray> patched;
    for (quint32 id : HeifBoxes::itemsReferringTo(file.meta, "cdsc", file.meta.primary)) {
        const HeifBoxes::ItemInfo* info = HeifBoxes::item(file.meta, id);
        const auto data =
            info && info->type == "Exif" ? HeifBoxes::itemData(file, id) : std::nullopt;
        // The block starts after a word that says how far its TIFF header lies past it.
        if (!data || data->size() < 4)
            continue;
        const quint64 start = 4 + quint64(qFromBigEndian<quint32>(data->constData()));
        if (start >= quint64(data->size()))
            continue;
        const QByteArray tiff = data->sliced(qsizetype(start));
        const auto current = ExifPatch::orientation(tiff);
        if (!current || *current == orientation)
            continue;
        ExifPatch::Changes changes;
        changes.orientation = orientation;
        const auto block = ExifPatch::patched(tiff, changes);
        if (block && block->size() == tiff.size())
            patched.insert(id, data->first(qsizetype(start)) + *block);
    }
    return patched;
}

bool sameBytes(const QList<QByteArrayView>& a, const QList<QByteArrayView>& b)
{
    qsizetype i = 0, j = 0, at = 0, bt = 0;
    while (i < a.size() && j < b.size()) {
        const qsizetype length = std::min(a[i].size() - at, b[j].size() - bt);
        if (a[i].sliced(at, length) != b[j].sliced(bt, length))
            return false;
        at += length;
        bt += length;
        if (at == a[i].size()) {
            ++i;
            at = 0;
        }
        if (bt == b[j].size()) {
            ++j;
            bt = 0;
        }
    }
    const auto rest = [](const QList<QByteArrayView>& list, qsizetype from) {
        for (qsizetype k = from; k < list.size(); ++k)
            if (!list[k].isEmpty())
                return true;
        return false;
    };
    return !rest(a, i) && !rest(b, j);
}

// Whether every item of `before` reads the same from `after`, byte for byte, but those
// whose data was meant to change.
bool carriesEveryItem(const HeifBoxes::File& before, const HeifBoxes::File& after,
                      const QList<quint32>& changed)
{
    if (after.meta.items.size() != before.meta.items.size())
        return false;
    for (const HeifBoxes::Location& location : before.meta.locations) {
        if (changed.contains(location.item))
            continue;
        const auto old = HeifBoxes::itemExtents(before, location.item);
        const auto now = HeifBoxes::itemExtents(after, location.item);
        if (old.has_value() != now.has_value() || (old && !sameBytes(*old, *now)))
            return false;
    }
    return true;
}

} // namespace

std::optional<QByteArray> turned(const QByteArray& bytes, Edit edit, QString* why)
{
    QString error;
    auto file = HeifBoxes::read(bytes, &error);
    if (!file) {
        fail(why, error);
        return std::nullopt;
    }
    Meta& meta = file->meta;
    if (!HeifBoxes::item(meta, meta.primary)) {
        fail(why, QStringLiteral("it names no primary item that it holds"));
        return std::nullopt;
    }
    const QList<quint32> items = tiedItems(meta);
    if (!canTurn(*file, items, why))
        return std::nullopt;
    const Matrix editing = editMatrix(edit);
    const QList<HeifBoxes::ItemProperties> associationsBefore = meta.associations;
    Matrix primary = kIdentity;
    for (quint32 id : items) {
        Matrix result = kIdentity;
        const auto associations = turnedAssociations(meta, id, editing, &result, why);
        if (!associations)
            return std::nullopt;
        HeifBoxes::setAssociations(meta, id, *associations);
        if (id == meta.primary)
            primary = result;
    }
    // A turn that no item has any more goes: readers that list properties without asking
    // which item they belong to (exiftool) would show it as the picture's.
    HeifBoxes::removeProperties(meta, turnsLeftUnused(meta, associationsBefore));
    auto written = HeifBoxes::write(*file, &error);
    // The new file is read back as its only owner, so that the EXIF blocks are patched where
    // they now stand without copying the whole file.
    auto result = written ? HeifBoxes::read(std::move(*written), &error) : std::nullopt;
    if (!result) {
        fail(why, error);
        return std::nullopt;
    }
    const QMap<quint32, QByteArray> exif = patchedExif(*file, orientationOf(primary));
    for (auto it = exif.cbegin(); it != exif.cend(); ++it)
        HeifBoxes::overwriteItemData(*result, it.key(), it.value());
    // What is written must carry every item as it was; checked, since a wrong offset would
    // lose a picture without a sound.
    if (!carriesEveryItem(*file, *result, exif.keys())) {
        fail(why, QStringLiteral("the rewritten file would not carry every item whole"));
        return std::nullopt;
    }
    return std::move(result->bytes);
}

} // namespace orv::HeifTurn
