#include "library/HeifCrop.h"

#include "library/ImageTransformer.h"
#include "platform/ExifPatch.h"
#include "platform/HeifBoxes.h"
#include "platform/HeifEncoder.h"

#include <QFile>
#include <QSet>
#include <QtEndian>
#include <algorithm>

namespace Boxes = orv::HeifBoxes;

namespace {

// A picture coded again may cost this much more a pixel than the source's did.
constexpr double kCostTolerance = 1.10;
// Codings of the whole file, each aimed lower where the last cost too much.
constexpr int kCodingRounds = 3;

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QByteArray boxType(const QByteArray& box)
{
    return box.mid(4, 4);
}

// The properties a crop makes anew for each picture it codes: how it is coded, its size, its
// transform (the crop is written upright), its colour and light (libheif writes the source's).
bool isMadeAnew(const QByteArray& type)
{
    static const QSet<QByteArray> types{"hvcC", "ispe", "pixi", "irot", "imir",
                                        "clap", "auxC", "colr", "clli", "mdcv"};
    return types.contains(type);
}

// The coding an 'hvcC' property gives: chroma format and luma bit depth.
std::optional<orv::HeifCoding> codingOf(const QByteArray& hvcC)
{
    if (hvcC.size() < 8 + 23 || boxType(hvcC) != "hvcC")
        return std::nullopt;
    const auto byte = [&hvcC](int at) { return quint8(hvcC.at(8 + at)); };
    static const int chromas[] = {400, 420, 422, 444};
    orv::HeifCoding coding;
    coding.chroma = chromas[byte(16) & 3];
    coding.bitDepth = (byte(17) & 7) + 8;
    return coding;
}

// The SEI NAL units an 'hvcC' carries (a depth map's representation, for one): what the
// picture's coding says of it beyond its pixels.
QList<QByteArray> seiArraysOf(const QByteArray& hvcC)
{
    QList<QByteArray> arrays;
    if (hvcC.size() < 8 + 23)
        return arrays;
    const int count = quint8(hvcC.at(8 + 22));
    qsizetype at = 8 + 23;
    for (int i = 0; i < count; ++i) {
        if (at + 3 > hvcC.size())
            return {};
        const int nalType = quint8(hvcC.at(at)) & 0x3f;
        const int units = qFromBigEndian<quint16>(hvcC.constData() + at + 1);
        qsizetype end = at + 3;
        for (int unit = 0; unit < units; ++unit) {
            if (end + 2 > hvcC.size())
                return {};
            end += 2 + qFromBigEndian<quint16>(hvcC.constData() + end);
        }
        if (end > hvcC.size())
            return {};
        if (nalType == 39 || nalType == 40)
            arrays.append(hvcC.mid(at, end - at));
        at = end;
    }
    return arrays;
}

// `hvcC` with `arrays` of NAL units added after its own.
std::optional<QByteArray> withArrays(const QByteArray& hvcC, const QList<QByteArray>& arrays)
{
    if (hvcC.size() < 8 + 23 || quint8(hvcC.at(8 + 22)) + arrays.size() > 255 ||
        qFromBigEndian<quint32>(hvcC.constData()) != quint32(hvcC.size()))
        return std::nullopt;
    QByteArray payload = hvcC.mid(8);
    payload[22] = char(quint8(payload.at(22)) + arrays.size());
    for (const QByteArray& array : arrays)
        payload.append(array);
    return Boxes::makeBox("hvcC", payload);
}

// The 'content_encoding' of a metadata item: not empty when its data is compressed.
QByteArray contentEncoding(const Boxes::ItemInfo& info)
{
    const QByteArray& box = info.box;
    if (box.size() < 12 || quint8(box.at(8)) < 2)
        return {};
    qsizetype at = 12 + (quint8(box.at(8)) == 2 ? 2 : 4) + 2 + 4;
    const auto field = [&box, &at]() {
        const qsizetype end = box.indexOf('\0', at);
        if (end < 0) {
            const QByteArray rest = box.mid(at);
            at = box.size();
            return rest;
        }
        const QByteArray value = box.mid(at, end - at);
        at = end + 1;
        return value;
    };
    field(); // item_name
    if (info.type != "mime")
        return {};
    field(); // content_type
    return field();
}

// The EXIF block of an Exif item from its TIFF header on; empty when there is none.
QByteArray tiffOf(const QByteArray& item)
{
    if (item.size() < 8)
        return {};
    qsizetype start = 4 + qsizetype(std::min<quint32>(qFromBigEndian<quint32>(item.constData()),
                                                      quint32(item.size())));
    // Some writers leave the offset 0 and put JPEG's "Exif\0\0" there anyway.
    if (item.mid(start, 6) == QByteArrayView("Exif\0\0", 6))
        start += 6;
    return start < item.size() ? item.mid(start) : QByteArray();
}

// A property as an item holds it.
struct Carried {
    QByteArray box;
    bool essential = false;
};

// A picture as the file codes it: one coded item, or a grid of them.
struct Picture {
    quint32 item = 0;
    QList<quint32> coded; // the item itself, or the tiles of a grid
    QSize size;           // upright
    orv::HeifCoding coding;
    QByteArray hvcC; // of its (first) coded item
};

struct Auxiliary {
    Picture picture;
    Carried auxC;
    QList<Carried> carried;
};

// What the photo holds, item by item, as a crop writes it again.
struct Plan {
    Picture primary;
    QList<Carried> primaryCarried;
    QList<Picture> thumbnails;
    QList<Auxiliary> auxiliaries;
    QList<Boxes::Reference> premultiplied; // 'prem' between the primary and an alpha picture
    QByteArray exif;                       // the primary's, from the TIFF header on
};

QList<quint32> sorted(QList<quint32> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The bytes the picture's coded items hold; none when some cannot be reached.
std::optional<qint64> codedBytes(const Boxes::File& file, const QList<quint32>& coded)
{
    qint64 total = 0;
    for (const quint32 id : coded) {
        const auto data = Boxes::itemData(file, id);
        if (!data)
            return std::nullopt;
        total += data->size();
    }
    return total;
}

// The pixels the coded items hold, as their 'ispe' properties say: the picture with the
// padding its encoder added to whole blocks, or a grid's tiles, which may reach past it.
qint64 codedPixels(const Boxes::Meta& meta, const QList<quint32>& coded)
{
    qint64 pixels = 0;
    for (const quint32 id : coded) {
        for (const Boxes::Association& association : Boxes::associationsOf(meta, id)) {
            const QByteArray box = Boxes::property(meta, association);
            if (boxType(box) == "ispe" && box.size() >= 20) {
                pixels += qint64(qFromBigEndian<quint32>(box.constData() + 12)) *
                          qFromBigEndian<quint32>(box.constData() + 16);
                break;
            }
        }
    }
    return pixels;
}

// What the coded items cost a pixel; none when their data or size cannot be found.
std::optional<double> codedBitsPerPixel(const Boxes::File& file, const QList<quint32>& coded)
{
    const auto bytes = codedBytes(file, coded);
    const qint64 pixels = codedPixels(file.meta, coded);
    if (!bytes || pixels <= 0)
        return std::nullopt;
    return 8.0 * double(*bytes) / double(pixels);
}

QList<quint32> codedItems(const Boxes::Meta& meta, quint32 id)
{
    const Boxes::ItemInfo* info = Boxes::item(meta, id);
    if (info && info->type == "grid")
        return Boxes::referencesFrom(meta, "dimg", id);
    return {id};
}

QByteArray hvcCOf(const Boxes::Meta& meta, quint32 id)
{
    for (const Boxes::Association& association : Boxes::associationsOf(meta, id)) {
        const QByteArray box = Boxes::property(meta, association);
        if (boxType(box) == "hvcC")
            return box;
    }
    return {};
}

std::optional<Picture> pictureOf(const Boxes::File& file, quint32 id, QSize size, QString* why)
{
    const Boxes::Meta& meta = file.meta;
    const Boxes::ItemInfo* info = Boxes::item(meta, id);
    if (!info) {
        *why = QStringLiteral("item %1 is missing").arg(id);
        return std::nullopt;
    }
    if (info->type != "hvc1" && info->type != "grid") {
        *why = QStringLiteral("item %1 is a picture coded as '%2'")
                   .arg(id)
                   .arg(QString::fromLatin1(info->type));
        return std::nullopt;
    }
    Picture picture{id, codedItems(meta, id), size, {}, {}};
    for (const quint32 tile : picture.coded) {
        const Boxes::ItemInfo* coded = Boxes::item(meta, tile);
        if (!coded || coded->type != "hvc1") {
            *why = QStringLiteral("a tile of item %1 is not coded in HEVC").arg(id);
            return std::nullopt;
        }
    }
    picture.hvcC = picture.coded.isEmpty() ? QByteArray() : hvcCOf(meta, picture.coded.first());
    const auto coding = codingOf(picture.hvcC);
    const auto bits = codedBitsPerPixel(file, picture.coded);
    if (!coding || !bits || size.isEmpty()) {
        *why = QStringLiteral("the coding of item %1 cannot be followed").arg(id);
        return std::nullopt;
    }
    picture.coding = *coding;
    picture.coding.bitsPerPixel = *bits;
    return picture;
}

QList<Carried> carriedProperties(const Boxes::Meta& meta, quint32 id)
{
    QList<Carried> carried;
    for (const Boxes::Association& association : Boxes::associationsOf(meta, id)) {
        const QByteArray box = Boxes::property(meta, association);
        if (!box.isEmpty() && !isMadeAnew(boxType(box)))
            carried.append({box, association.essential});
    }
    return carried;
}

// Every item of the file placed in the plan, or the reason why one cannot be.
std::optional<Plan> planOf(const Boxes::File& file, const orv::HeifLayout& layout, QString* why)
{
    const Boxes::Meta& meta = file.meta;
    // The new file is written anew around its meta box and coded pictures: a box at the top
    // level that holds anything else (a sequence's 'moov', a 'uuid' box) would be lost.
    for (const Boxes::Box& box : file.boxes) {
        static const QSet<QByteArray> written{"ftyp", "meta", "mdat", "free", "skip"};
        if (!written.contains(box.type)) {
            *why = QStringLiteral("the file holds a '%1' box").arg(QString::fromLatin1(box.type));
            return std::nullopt;
        }
    }
    for (const Boxes::Box& child : meta.children) {
        if (child.type == "grpl") {
            *why = QStringLiteral("the file groups its items");
            return std::nullopt;
        }
    }
    if (meta.primary != layout.primary.item) {
        *why = QStringLiteral("libheif takes another item for the primary picture");
        return std::nullopt;
    }
    Plan plan;
    const quint32 primaryId = meta.primary;
    auto primary = pictureOf(file, primaryId, layout.primary.size, why);
    if (!primary)
        return std::nullopt;
    plan.primary = *primary;
    plan.primaryCarried = carriedProperties(meta, primaryId);
    QSet<quint32> placed{primaryId};
    for (const quint32 tile : plan.primary.coded)
        placed.insert(tile);

    QList<quint32> thumbnailIds;
    for (const auto& thumbnail : layout.thumbnails)
        thumbnailIds.append(thumbnail.item);
    if (sorted(thumbnailIds) != sorted(Boxes::itemsReferringTo(meta, "thmb", primaryId))) {
        *why = QStringLiteral("libheif finds other thumbnails than the file lists");
        return std::nullopt;
    }
    for (const auto& found : layout.thumbnails) {
        auto thumbnail = pictureOf(file, found.item, found.size, why);
        if (!thumbnail)
            return std::nullopt;
        placed.insert(found.item);
        for (const quint32 tile : thumbnail->coded)
            placed.insert(tile);
        plan.thumbnails.append(*thumbnail);
    }

    QList<quint32> auxiliaryIds;
    for (const auto& auxiliary : layout.auxiliaries)
        auxiliaryIds.append(auxiliary.item);
    if (sorted(auxiliaryIds) != sorted(Boxes::itemsReferringTo(meta, "auxl", primaryId))) {
        *why = QStringLiteral("libheif finds other auxiliary pictures than the file lists");
        return std::nullopt;
    }
    QSet<quint32> described{primaryId};
    for (const auto& found : layout.auxiliaries) {
        auto picture = pictureOf(file, found.item, found.size, why);
        if (!picture)
            return std::nullopt;
        Auxiliary auxiliary{*picture, {}, carriedProperties(meta, found.item)};
        for (const Boxes::Association& association : Boxes::associationsOf(meta, found.item)) {
            const QByteArray box = Boxes::property(meta, association);
            if (boxType(box) == "auxC")
                auxiliary.auxC = {box, association.essential};
        }
        if (auxiliary.auxC.box.isEmpty()) {
            *why = QStringLiteral("the auxiliary picture %1 has no type").arg(found.item);
            return std::nullopt;
        }
        placed.insert(found.item);
        for (const quint32 tile : picture->coded)
            placed.insert(tile);
        described.insert(found.item);
        plan.auxiliaries.append(auxiliary);
    }

    // Metadata, and the references between what is placed.
    for (const Boxes::Reference& reference : meta.references) {
        const QByteArray& type = reference.type;
        const bool known =
            type == "dimg" || type == "thmb" || type == "auxl" || type == "prem" || type == "cdsc";
        if (!known) {
            *why = QStringLiteral("item %1 is tied to others by a '%2' reference")
                       .arg(reference.from)
                       .arg(QString::fromLatin1(type));
            return std::nullopt;
        }
        if (type == "prem") {
            plan.premultiplied.append(reference);
            continue;
        }
        if (type != "cdsc")
            continue;
        const Boxes::ItemInfo* info = Boxes::item(meta, reference.from);
        const bool describesPlaced =
            std::all_of(reference.to.begin(), reference.to.end(),
                        [&described](quint32 to) { return described.contains(to); });
        if (!info || !describesPlaced || (info->type != "Exif" && info->type != "mime") ||
            !contentEncoding(*info).isEmpty()) {
            *why = QStringLiteral("the metadata item %1 cannot be carried").arg(reference.from);
            return std::nullopt;
        }
        placed.insert(reference.from);
        if (info->type == "Exif" && plan.exif.isEmpty() && reference.to.contains(primaryId)) {
            const auto data = Boxes::itemData(file, reference.from);
            plan.exif = data ? tiffOf(*data) : QByteArray();
            if (plan.exif.isEmpty()) {
                *why = QStringLiteral("the EXIF item cannot be read");
                return std::nullopt;
            }
        }
    }
    for (const Boxes::Reference& reference : plan.premultiplied) {
        const bool betweenPlaced =
            described.contains(reference.from) &&
            std::all_of(reference.to.begin(), reference.to.end(),
                        [&described](quint32 to) { return described.contains(to); });
        if (!betweenPlaced) {
            *why = QStringLiteral("item %1 is premultiplied by a picture a crop does not cut")
                       .arg(reference.from);
            return std::nullopt;
        }
    }
    for (const Boxes::ItemInfo& info : meta.items) {
        if (!placed.contains(info.id)) {
            *why = QStringLiteral("item %1 ('%2') is tied to nothing a crop writes again")
                       .arg(info.id)
                       .arg(QString::fromLatin1(info.type));
            return std::nullopt;
        }
    }
    if (!plan.exif.isEmpty() &&
        !orv::ExifPatch::patched(plan.exif, {quint16(1), plan.primary.size}, why))
        return std::nullopt;
    return plan;
}

// The photo read as its boxes and as libheif sees it, and planned.
struct Reading {
    std::optional<Boxes::File> file;
    std::optional<orv::HeifLayout> layout;
    std::optional<Plan> plan;
    QString refusal;
};

Reading readPhoto(const QString& photoPath)
{
    Reading reading;
    auto bytes = readFile(photoPath);
    reading.layout = orv::HeifEncoder::layout(photoPath);
    if (!bytes || !reading.layout)
        return reading;
    QString why;
    reading.file = Boxes::read(*bytes, &why);
    if (!reading.file) {
        reading.refusal = QStringLiteral("its boxes cannot be followed: ") + why;
        return reading;
    }
    reading.plan = planOf(*reading.file, *reading.layout, &why);
    if (!reading.plan)
        reading.refusal = why;
    return reading;
}

// libheif writes a property for each picture it codes, so that pictures with the same colour
// profile each hold a copy; one is kept, which they share.
void shareEqualProperties(Boxes::Meta& meta)
{
    QList<QByteArray> kept;
    for (Boxes::ItemProperties& item : meta.associations) {
        for (Boxes::Association& association : item.associations) {
            const QByteArray box = Boxes::property(meta, association);
            if (box.isEmpty()) {
                association.property = 0;
                continue;
            }
            qsizetype index = kept.indexOf(box);
            if (index < 0) {
                kept.append(box);
                index = kept.size() - 1;
            }
            association.property = int(index) + 1;
        }
    }
    meta.properties = kept;
}

// The new file with each auxiliary picture, which libheif wrote as a picture of its own, tied
// to the new primary as it was to the old one.
std::optional<QByteArray> tiedTogether(const Plan& plan, const orv::HeifCropResult& result,
                                       QString* error)
{
    auto file = Boxes::read(result.file, error);
    if (!file)
        return std::nullopt;
    Boxes::Meta& meta = file->meta;
    const auto carry = [&meta](quint32 id, const QList<Carried>& properties) {
        QList<Boxes::Association> associations = Boxes::associationsOf(meta, id);
        for (const Carried& property : properties)
            associations.append({Boxes::addProperty(meta, property.box), property.essential});
        Boxes::setAssociations(meta, id, associations);
    };
    carry(result.primary, plan.primaryCarried);
    QHash<quint32, quint32> newId{{plan.primary.item, result.primary}};
    for (qsizetype i = 0; i < plan.auxiliaries.size(); ++i) {
        const Auxiliary& auxiliary = plan.auxiliaries.at(i);
        const quint32 id = result.auxiliaries.at(i);
        newId.insert(auxiliary.picture.item, id);
        carry(id, QList<Carried>{auxiliary.auxC} + auxiliary.carried);
        const QList<QByteArray> sei = seiArraysOf(auxiliary.picture.hvcC);
        for (const quint32 coded : codedItems(meta, id)) {
            if (sei.isEmpty())
                break;
            QList<Boxes::Association> associations = Boxes::associationsOf(meta, coded);
            for (Boxes::Association& association : associations) {
                const QByteArray box = Boxes::property(meta, association);
                if (boxType(box) != "hvcC")
                    continue;
                const auto extended = withArrays(box, sei);
                if (!extended) {
                    if (error)
                        *error = QStringLiteral("the coding of an auxiliary picture cannot "
                                                "take its SEI");
                    return std::nullopt;
                }
                association.property = Boxes::addProperty(meta, *extended);
            }
            Boxes::setAssociations(meta, coded, associations);
        }
        meta.references.append({QByteArrayLiteral("auxl"), id, {result.primary}});
    }
    for (const Boxes::Reference& reference : plan.premultiplied) {
        Boxes::Reference tied{reference.type, newId.value(reference.from), {}};
        for (const quint32 to : reference.to)
            tied.to.append(newId.value(to));
        meta.references.append(tied);
    }
    shareEqualProperties(meta);
    return Boxes::write(*file, error);
}

// What each picture of the new file costs a coded pixel, in the order of the request: the
// primary, the thumbnails, the auxiliary pictures.
std::optional<QList<double>> costs(const QByteArray& written, const orv::HeifCropRequest& request,
                                   const orv::HeifCropResult& result)
{
    const auto file = Boxes::read(written);
    if (!file)
        return std::nullopt;
    const Boxes::Meta& meta = file->meta;
    QList<quint32> pictures{result.primary};
    pictures += sorted(Boxes::itemsReferringTo(meta, "thmb", result.primary));
    pictures += result.auxiliaries;
    if (pictures.size() != 1 + request.thumbnails.size() + request.auxiliaries.size())
        return std::nullopt;
    QList<double> bits;
    for (const quint32 picture : pictures) {
        const auto cost = codedBitsPerPixel(*file, codedItems(meta, picture));
        if (!cost)
            return std::nullopt;
        bits.append(*cost);
    }
    return bits;
}

QSize thumbnailSize(QSize old, QSize kept)
{
    const int side = qMax(old.width(), old.height());
    QSize size = kept;
    if (qMax(size.width(), size.height()) > side)
        size.scale(side, side, Qt::KeepAspectRatio);
    return size.expandedTo(QSize(1, 1));
}

} // namespace

std::optional<QString> HeifCrop::refusal(const QString& photoPath)
{
    const Reading reading = readPhoto(photoPath);
    if (reading.refusal.isEmpty())
        return std::nullopt;
    return reading.refusal;
}

HeifCrop::Result HeifCrop::croppedFile(const QString& photoPath, const QRectF& normalisedRect)
{
    Result result;
    const Reading reading = readPhoto(photoPath);
    if (!reading.refusal.isEmpty()) {
        result.refusal = reading.refusal;
        return result;
    }
    if (!reading.plan) {
        result.unreadable = true;
        return result;
    }
    const Plan& plan = *reading.plan;
    const QSize size = plan.primary.size;
    const QRect keep = ImageTransformer::cropPixelRect(normalisedRect, size);
    if (keep.isEmpty()) {
        result.failure = QStringLiteral("the crop keeps no pixel");
        return result;
    }
    // The auxiliary pictures are cut at the pixels kept, not at the rectangle asked for, so
    // that each covers what the primary keeps, rounded outwards at its own scale.
    const QRectF kept(double(keep.x()) / size.width(), double(keep.y()) / size.height(),
                      double(keep.width()) / size.width(), double(keep.height()) / size.height());

    orv::HeifCropRequest request;
    request.primaryRect = keep;
    request.primary = plan.primary.coding;
    if (!plan.exif.isEmpty()) {
        QByteArray exif = plan.exif;
        // A thumbnail of the whole picture would show what the crop cut away.
        if (orv::ExifPatch::thumbnail(exif))
            exif = orv::ExifPatch::withoutThumbnail(exif);
        const auto patched =
            orv::ExifPatch::patched(exif, {quint16(1), keep.size()}, &result.failure);
        if (!patched)
            return result;
        request.exif = *patched;
    }
    for (const Picture& thumbnail : plan.thumbnails)
        request.thumbnails.append({thumbnailSize(thumbnail.size, keep.size()), thumbnail.coding});
    for (const Auxiliary& auxiliary : plan.auxiliaries)
        request.auxiliaries.append({auxiliary.picture.item,
                                    ImageTransformer::cropPixelRect(kept, auxiliary.picture.size),
                                    auxiliary.picture.coding});

    QList<double> allowed{plan.primary.coding.bitsPerPixel};
    for (const Picture& thumbnail : plan.thumbnails)
        allowed.append(thumbnail.coding.bitsPerPixel);
    for (const Auxiliary& auxiliary : plan.auxiliaries)
        allowed.append(auxiliary.picture.coding.bitsPerPixel);

    for (int round = 0; round < kCodingRounds; ++round) {
        const auto coded = orv::HeifEncoder::crop(photoPath, request, &result.failure);
        if (!coded)
            return result;
        auto written = tiedTogether(plan, *coded, &result.failure);
        if (!written)
            return result;
        const auto cost = costs(*written, request, *coded);
        if (!cost) {
            result.failure = QStringLiteral("the new file cannot be followed");
            return result;
        }
        // A picture whose whole costs more than its trials promised is coded again, aimed
        // lower by as much as it missed.
        bool within = true;
        const auto codingAt = [&request](qsizetype i) -> orv::HeifCoding& {
            if (i == 0)
                return request.primary;
            if (i <= request.thumbnails.size())
                return request.thumbnails[i - 1].coding;
            return request.auxiliaries[i - 1 - request.thumbnails.size()].coding;
        };
        for (qsizetype i = 0; i < cost->size(); ++i) {
            if (cost->at(i) <= allowed.at(i) * kCostTolerance)
                continue;
            within = false;
            orv::HeifCoding& coding = codingAt(i);
            coding.bitsPerPixel *= allowed.at(i) / cost->at(i);
        }
        if (within) {
            result.file = std::move(*written);
            return result;
        }
    }
    result.failure = QStringLiteral("the pictures cannot be coded for no more bytes than before");
    return result;
}
