/*
 * Splits an ISO base media file into its top-level boxes, decodes the one meta box into an
 * editable model, and writes the file back from that model. `read` finds the boxes and the single
 * meta box, and `readMeta` decodes pitm, iinf, iref, iprp, iloc and idat, then makes sure each
 * re-encodes to exactly the bytes it came from. `write` rebuilds the meta box, and `placement`
 * decides how the bytes after it make room or give room back. `placedLocations` moves the item
 * offsets to match, and the loop repeats while field sizes have to widen; any appended data then
 * goes into a new trailing mdat box. The other public functions query and edit items, references,
 * property associations and item data in the model, whose box offsets all index `File::bytes`.
 */
#include "platform/HeifBoxes.h"

#include <QtEndian>
#include <algorithm>
#include <limits>

namespace orv::HeifBoxes {

namespace {

// Largest value a 32-bit box size field can hold; a leftover free box must not exceed it, so that
// it keeps an 8-byte header.
constexpr quint64 kMax32 = 0xFFFFFFFFull;

// Stores the reason only when `error` is non-null and always returns false, so callers can write
// `return fail(...)`; callers that return an optional ignore the result and return none
// themselves.
bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

// Renders a box type for messages, percent-encoding bytes that are not unreserved characters but
// leaving spaces as they are, so unprintable type bytes show as %XX.
QString typeName(QByteArrayView type)
{
    return QString::fromLatin1(type.toByteArray().toPercentEncoding(" "));
}

// Big-endian fields read one after another, out of bounds never: a read past the end gives
// 0 and leaves ok() false.
class Cursor {
public:
    // Holds only a view, so the viewed bytes must outlive the cursor.
    explicit Cursor(QByteArrayView data) : m_data(data) {}

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_pos == m_data.size(); }
    qsizetype pos() const { return m_pos; }

    // Reads `bytes` bytes as one big-endian value, for example 0x01 0x02 as 0x0102. More than 8
    // bytes is refused because the value would not fit in 64 bits, and 0 bytes yields 0 without
    // failing. The failed state is sticky, but later reads that are in range still succeed and
    // advance.
    quint64 number(int bytes)
    {
        if (bytes < 0 || bytes > 8 || m_data.size() - m_pos < bytes) {
            m_ok = false;
            return 0;
        }
        quint64 value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | quint8(m_data[m_pos + i]);
        m_pos += bytes;
        return value;
    }
    // Returns a view into the same data, not a copy; on a short read nothing is consumed.
    QByteArrayView take(qsizetype bytes)
    {
        if (bytes < 0 || m_data.size() - m_pos < bytes) {
            m_ok = false;
            return {};
        }
        const QByteArrayView part = m_data.sliced(m_pos, bytes);
        m_pos += bytes;
        return part;
    }
    // A NUL-terminated string, without its NUL.
    QByteArray text()
    {
        // Looks for the NUL from the current position onward; on success the cursor moves past the
        // NUL, and with no NUL left it stays put and fails.
        const qsizetype end = m_data.indexOf('\0', m_pos);
        if (end < 0) {
            m_ok = false;
            return {};
        }
        const QByteArray value = m_data.sliced(m_pos, end - m_pos).toByteArray();
        m_pos = end + 1;
        return value;
    }

private:
    QByteArrayView m_data;
    qsizetype m_pos = 0;
    bool m_ok = true;
};

// Writes the low `bytes` bytes of `value` big-endian, for example 0x1234 with 2 bytes as 0x12
// 0x34. Higher bits are dropped without notice, so each field size must be chosen to fit its
// value, and 0 bytes writes nothing.
void appendNumber(QByteArray& out, quint64 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// Whether `value` fits in `bytes` bytes: 255 fits in 1 and 256 does not, only 0 fits in 0 bytes,
// and 8 or more always fits, which also avoids shifting a 64-bit value by 64.
bool fitsIn(quint64 value, int bytes)
{
    return bytes >= 8 || value < (quint64(1) << (8 * bytes));
}

// The box that starts at `at`, which must end by `end` (offsets into `bytes`).
std::optional<Box> boxAt(QByteArrayView bytes, qint64 at, qint64 end)
{
    // Fewer than 8 bytes cannot hold the 32-bit size and the four-byte type.
    if (end - at < 8)
        return std::nullopt;
    // The cursor covers only [at, end), so header fields can never be read past the enclosing
    // range.
    Cursor head(bytes.sliced(at, end - at));
    quint64 size = head.number(4);
    Box box;
    box.type = head.take(4).toByteArray();
    box.offset = at;
    // A size of 1 means a 64-bit size follows the type, which makes the header 16 bytes.
    if (size == 1) {
        size = head.number(8);
        box.headerSize = 16;
    } else if (size == 0) {
        size = quint64(end - at);
    }
    // A uuid box carries a 16-byte extended type after its header; it is counted in headerSize but
    // not read, and the size check below keeps it inside the box.
    if (box.type == "uuid")
        box.headerSize += 16;
    // Rejects a truncated header, a size smaller than its own header (which also guarantees that
    // `boxesIn` always advances) and a size past `end`.
    if (!head.ok() || size < quint64(box.headerSize) || size > quint64(end - at))
        return std::nullopt;
    box.size = qint64(size);
    return box;
}

// Slices without checks, so `box` must have come from `boxAt` over this same file.
QByteArrayView bytesOf(const QByteArray& file, const Box& box)
{
    return QByteArrayView(file).sliced(box.offset, box.size);
}

// The box without its header; for a full box this still starts with the version and flags.
QByteArrayView payloadOf(const QByteArray& file, const Box& box)
{
    return QByteArrayView(file).sliced(box.offset + box.headerSize, box.size - box.headerSize);
}

// --- Writing the modelled boxes.

QByteArray pitmBox(const Meta& meta, const Layout& layout)
{
    // Version 0 writes the primary item id in 16 bits, and any other version in 32 bits.
    QByteArray payload;
    appendNumber(payload, meta.primary, layout.pitmVersion == 0 ? 2 : 4);
    return makeFullBox("pitm", layout.pitmVersion, 0, payload);
}

// Each item entry is written back as its stored infe box bytes, so entries read from the file come
// out unchanged.
QByteArray iinfBox(const Meta& meta, const Layout& layout)
{
    QByteArray payload;
    appendNumber(payload, quint64(meta.items.size()), layout.iinfVersion == 0 ? 2 : 4);
    for (const ItemInfo& info : meta.items)
        payload += info.box;
    return makeFullBox("iinf", layout.iinfVersion, 0, payload);
}

// Each reference becomes one child box named by its type, holding the source id, a 16-bit count
// and the target ids, with ids 16 bits wide for version 0 and 32 bits otherwise.
QByteArray irefBox(const Meta& meta, const Layout& layout)
{
    const int idSize = layout.irefVersion == 0 ? 2 : 4;
    QByteArray payload;
    for (const Reference& reference : meta.references) {
        QByteArray entry;
        appendNumber(entry, reference.from, idSize);
        appendNumber(entry, quint64(reference.to.size()), 2);
        for (quint32 to : reference.to)
            appendNumber(entry, to, idSize);
        payload += makeBox(reference.type, entry);
    }
    return makeFullBox("iref", layout.irefVersion, 0, payload);
}

// The order of the properties is their 1-based index, which the associations refer to, so any
// reordering would rebind them.
QByteArray ipcoBox(const Meta& meta)
{
    QByteArray payload;
    for (const QByteArray& property : meta.properties)
        payload += property;
    return makeBox("ipco", payload);
}

// Flag bit 0 selects 16-bit association entries, with the essential bit at 0x8000 and a 15-bit
// property index, instead of 8-bit entries with 0x80 and a 7-bit index; an essential property 3 in
// narrow form is written as 0x83. The association count is one byte, which `countsFit` keeps to
// 255 or less.
QByteArray ipmaBox(const Meta& meta, const Layout& layout)
{
    const bool wide = layout.ipmaFlags & 1;
    QByteArray payload;
    appendNumber(payload, quint64(meta.associations.size()), 4);
    for (const ItemProperties& entry : meta.associations) {
        appendNumber(payload, entry.item, layout.ipmaVersion == 0 ? 2 : 4);
        appendNumber(payload, quint64(entry.associations.size()), 1);
        for (const Association& association : entry.associations) {
            if (wide)
                appendNumber(payload,
                             (association.essential ? 0x8000u : 0u) | quint32(association.property),
                             2);
            else
                appendNumber(payload,
                             (association.essential ? 0x80u : 0u) | quint32(association.property),
                             1);
        }
    }
    return makeFullBox("ipma", layout.ipmaVersion, layout.ipmaFlags, payload);
}

// Keeps the order of the original iprp children, replaces ipco and ipma with versions written from
// the model and copies every other child byte for byte.
QByteArray iprpBox(const QByteArray& file, const Box& original, const Meta& meta,
                   const Layout& layout)
{
    QByteArray payload;
    const auto children =
        boxesIn(file, original.offset + original.headerSize, original.offset + original.size);
    for (const Box& child : children.value_or(QList<Box>())) {
        if (child.type == "ipco")
            payload += ipcoBox(meta);
        else if (child.type == "ipma")
            payload += ipmaBox(meta, layout);
        else
            payload += bytesOf(file, child);
    }
    return makeBox("iprp", payload);
}

// The first byte packs offset size and length size as nibbles, so sizes 4 and 4 give 0x44; the
// second packs the base offset size with the index size, which only versions 1 and up carry. Item
// ids and the item count are 16 bits below version 2 and 32 bits from version 2 on.
QByteArray ilocBox(const QList<Location>& locations, const Layout& layout)
{
    QByteArray payload;
    appendNumber(payload, (layout.offsetSize << 4) | layout.lengthSize, 1);
    appendNumber(payload,
                 (layout.baseOffsetSize << 4) | (layout.ilocVersion >= 1 ? layout.indexSize : 0),
                 1);
    const int idSize = layout.ilocVersion < 2 ? 2 : 4;
    appendNumber(payload, quint64(locations.size()), idSize);
    for (const Location& location : locations) {
        appendNumber(payload, location.item, idSize);
        // The construction method sits in the low 4 bits of a 16-bit field that exists only from
        // version 1 on.
        if (layout.ilocVersion >= 1)
            appendNumber(payload, location.construction & 0x0F, 2);
        appendNumber(payload, location.dataReference, 2);
        appendNumber(payload, location.baseOffset, layout.baseOffsetSize);
        appendNumber(payload, quint64(location.extents.size()), 2);
        for (const Extent& extent : location.extents) {
            if (layout.ilocVersion >= 1)
                appendNumber(payload, extent.index, layout.indexSize);
            appendNumber(payload, extent.offset, layout.offsetSize);
            appendNumber(payload, extent.length, layout.lengthSize);
        }
    }
    return makeFullBox("iloc", layout.ilocVersion, 0, payload);
}

// The meta box written from the model, with `locations` in place of the model's.
QByteArray metaBox(const File& file, const Layout& layout, const QList<Location>& locations)
{
    // The meta box itself is a full box: its 4 bytes of version and flags are copied from the
    // file.
    const Box& original = file.boxes[file.metaBox];
    const Meta& meta = file.meta;
    QByteArray payload =
        QByteArrayView(file.bytes).sliced(original.offset + original.headerSize, 4).toByteArray();
    // Collects the types already written in file order, so the modelled boxes the file lacked can
    // be appended after them.
    QList<QByteArray> written;
    for (const Box& child : meta.children) {
        written << child.type;
        if (child.type == "pitm")
            payload += pitmBox(meta, layout);
        else if (child.type == "iinf")
            payload += iinfBox(meta, layout);
        else if (child.type == "iref")
            payload += irefBox(meta, layout);
        else if (child.type == "iprp")
            payload += iprpBox(file.bytes, child, meta, layout);
        else if (child.type == "iloc")
            payload += ilocBox(locations, layout);
        else if (child.type == "idat")
            payload += makeBox("idat", meta.idat);
        else
            payload += bytesOf(file.bytes, child);
    }
    // Boxes the model now needs but the file lacked go at the end, in the order pitm, iinf, iref,
    // idat, iloc; iprp is never added here because `readMeta` refuses a meta box without one.
    const auto missing = [&written](const char* type) { return !written.contains(type); };
    if (missing("pitm") && meta.primary != 0)
        payload += pitmBox(meta, layout);
    if (missing("iinf") && !meta.items.isEmpty())
        payload += iinfBox(meta, layout);
    if (missing("iref") && !meta.references.isEmpty())
        payload += irefBox(meta, layout);
    if (missing("idat") && !meta.idat.isEmpty())
        payload += makeBox("idat", meta.idat);
    if (missing("iloc") && !locations.isEmpty())
        payload += ilocBox(locations, layout);
    return makeBox("meta", payload);
}

// --- Reading the modelled boxes.

struct FullBox {
    // Byte 0 of a full box payload.
    quint8 version = 0;
    // The next 24 bits, big-endian.
    quint32 flags = 0;
    QByteArrayView body;
};

// Reads the first four payload bytes as one big-endian word and masks it to 24 bits for the flags,
// while the version is taken from the first byte on its own.
std::optional<FullBox> fullBox(const QByteArray& file, const Box& box)
{
    const QByteArrayView payload = payloadOf(file, box);
    if (payload.size() < 4)
        return std::nullopt;
    return FullBox{quint8(payload[0]), qFromBigEndian<quint32>(payload.data()) & 0xFFFFFF,
                   payload.sliced(4)};
}

// Keeps the whole infe box in `info.box`, so that `iinfBox` can write it back unchanged. Versions
// 2 and up carry an id (16-bit for version 2, 32-bit above), a protection index, a four-byte item
// type and a name, plus a content type for mime items, and flag bit 0 marks the item hidden.
// Versions 0 and 1 yield only the 16-bit id.
std::optional<ItemInfo> readItemInfo(QByteArrayView box)
{
    ItemInfo info;
    info.box = box.toByteArray();
    const auto header = boxAt(box, 0, box.size());
    // There must be room after the header for the version and flags.
    if (!header || header->type != "infe" || box.size() < header->headerSize + 4)
        return std::nullopt;
    Cursor cursor(box.sliced(header->headerSize));
    const auto version = quint8(cursor.number(1));
    const quint32 flags = quint32(cursor.number(3));
    if (version >= 2) {
        info.id = quint32(cursor.number(version == 2 ? 2 : 4));
        cursor.number(2); // protection index
        info.type = cursor.take(4).toByteArray();
        cursor.text(); // name
        if (info.type == "mime")
            info.contentType = cursor.text();
        info.hidden = flags & 1;
    } else {
        info.id = quint32(cursor.number(2));
    }
    if (!cursor.ok())
        return std::nullopt;
    return info;
}

// The entries start after the header, the 4 bytes of version and flags and the entry count; for a
// box at 100 with an 8-byte header and version 0, that is 100 + 8 + 4 + 2 = 114. The count read
// must match the number of boxes found there.
bool readIinf(const QByteArray& file, const Box& box, Meta& meta, QString* error)
{
    const auto full = fullBox(file, box);
    if (!full)
        return fail(error, QStringLiteral("its item list is cut short"));
    meta.layout.iinfVersion = full->version;
    Cursor cursor(full->body);
    const quint64 count = cursor.number(full->version == 0 ? 2 : 4);
    const qint64 begin = box.offset + box.headerSize + 4 + cursor.pos();
    const auto children = boxesIn(file, begin, box.offset + box.size);
    if (!cursor.ok() || !children || quint64(children->size()) != count)
        return fail(error, QStringLiteral("its item list cannot be followed"));
    for (const Box& child : *children) {
        const auto info = readItemInfo(bytesOf(file, child));
        if (!info)
            return fail(error, QStringLiteral("an item's entry cannot be followed"));
        meta.items << *info;
    }
    return true;
}

// Only versions 0 and 1 are accepted; each child box must hold its source id, a 16-bit count and
// exactly that many target ids, with nothing left over.
bool readIref(const QByteArray& file, const Box& box, Meta& meta, QString* error)
{
    const auto full = fullBox(file, box);
    if (!full || full->version > 1)
        return fail(error, QStringLiteral("its item references cannot be followed"));
    meta.layout.irefVersion = full->version;
    const int idSize = full->version == 0 ? 2 : 4;
    const auto children = boxesIn(file, box.offset + box.headerSize + 4, box.offset + box.size);
    if (!children)
        return fail(error, QStringLiteral("its item references cannot be followed"));
    for (const Box& child : *children) {
        Cursor cursor(payloadOf(file, child));
        Reference reference{child.type, quint32(cursor.number(idSize)), {}};
        const quint64 count = cursor.number(2);
        // Stops at the first failed read, so a huge count cannot loop past the data.
        for (quint64 i = 0; i < count && cursor.ok(); ++i)
            reference.to << quint32(cursor.number(idSize));
        if (!cursor.ok() || !cursor.atEnd())
            return fail(error, QStringLiteral("its item references cannot be followed"));
        meta.references << reference;
    }
    return true;
}

// Reads the 32-bit entry count and then, for each item, its id, a one-byte association count and
// the entries, which have the width chosen by flag bit 0. The body must be used up exactly, so
// `ipmaBox` can reproduce it.
bool readIpma(const QByteArray& file, const Box& box, Meta& meta, QString* error)
{
    const auto full = fullBox(file, box);
    if (!full || full->version > 1)
        return fail(error, QStringLiteral("its property associations cannot be followed"));
    meta.layout.ipmaVersion = full->version;
    meta.layout.ipmaFlags = full->flags;
    const bool wide = full->flags & 1;
    Cursor cursor(full->body);
    const quint64 count = cursor.number(4);
    for (quint64 i = 0; i < count && cursor.ok(); ++i) {
        ItemProperties entry;
        entry.item = quint32(cursor.number(full->version == 0 ? 2 : 4));
        const quint64 associations = cursor.number(1);
        for (quint64 j = 0; j < associations && cursor.ok(); ++j) {
            const quint64 value = cursor.number(wide ? 2 : 1);
            const quint64 essentialBit = wide ? 0x8000 : 0x80;
            // Masking with essentialBit - 1 keeps the index: in narrow form 0x83 becomes property
            // 3, essential.
            entry.associations << Association{int(value & (essentialBit - 1)),
                                              (value & essentialBit) != 0};
        }
        meta.associations << entry;
    }
    if (!cursor.ok() || !cursor.atEnd())
        return fail(error, QStringLiteral("its property associations cannot be followed"));
    return true;
}

// Requires exactly one ipco and one ipma among the children; the ipco children are stored raw, in
// order, as the 1-based property list, and any other children are ignored here and copied by
// `iprpBox`.
bool readIprp(const QByteArray& file, const Box& box, Meta& meta, QString* error)
{
    const auto children = boxesIn(file, box.offset + box.headerSize, box.offset + box.size);
    if (!children)
        return fail(error, QStringLiteral("its item properties cannot be followed"));
    int ipco = 0;
    int ipma = 0;
    for (const Box& child : *children) {
        if (child.type == "ipco") {
            const auto properties =
                boxesIn(file, child.offset + child.headerSize, child.offset + child.size);
            // The pre-increment counts this ipco, so the check fails on the second one.
            if (!properties || ++ipco > 1)
                return fail(error, QStringLiteral("its item properties cannot be followed"));
            for (const Box& property : *properties)
                meta.properties << bytesOf(file, property).toByteArray();
        } else if (child.type == "ipma") {
            // Several association boxes may each hold part of the items; which one an edit
            // should change is not known here.
            if (++ipma > 1)
                return fail(error, QStringLiteral("it has several property association boxes"));
            if (!readIpma(file, child, meta, error))
                return false;
        }
    }
    if (ipco != 1 || ipma != 1)
        return fail(error, QStringLiteral("its item properties are incomplete"));
    return true;
}

// Accepts versions 0 to 2 and field sizes of 0, 4 or 8 bytes only; a size of 0 reads nothing and
// yields 0 for that field. The item id and the count are 16 bits below version 2 and 32 bits from
// version 2 on.
bool readIloc(const QByteArray& file, const Box& box, Meta& meta, QString* error)
{
    const auto full = fullBox(file, box);
    if (!full || full->version > 2)
        return fail(error, QStringLiteral("its item locations cannot be followed"));
    Layout& layout = meta.layout;
    layout.ilocVersion = full->version;
    Cursor cursor(full->body);
    const auto sizes = quint8(cursor.number(1));
    const auto more = quint8(cursor.number(1));
    layout.offsetSize = sizes >> 4;
    layout.lengthSize = sizes & 0x0F;
    layout.baseOffsetSize = more >> 4;
    // In version 0 this nibble is reserved, so no index sizes are read and no extent indices
    // exist.
    layout.indexSize = full->version >= 1 ? (more & 0x0F) : 0;
    const auto valid = [](quint8 size) { return size == 0 || size == 4 || size == 8; };
    if (!valid(layout.offsetSize) || !valid(layout.lengthSize) || !valid(layout.baseOffsetSize) ||
        !valid(layout.indexSize))
        return fail(error, QStringLiteral("its item locations use field sizes not known here"));
    const int idSize = full->version < 2 ? 2 : 4;
    const quint64 count = cursor.number(idSize);
    for (quint64 i = 0; i < count && cursor.ok(); ++i) {
        Location location;
        location.item = quint32(cursor.number(idSize));
        if (full->version >= 1) {
            const quint64 method = cursor.number(2);
            // Construction methods above 2 are refused; 0 and 1 are the file and idat cases that
            // `piecesOf` handles.
            if (method > 2)
                return fail(error, QStringLiteral("an item is built in a way not known here"));
            location.construction = quint8(method);
        }
        location.dataReference = quint16(cursor.number(2));
        location.baseOffset = cursor.number(layout.baseOffsetSize);
        const quint64 extents = cursor.number(2);
        for (quint64 j = 0; j < extents && cursor.ok(); ++j) {
            Extent extent;
            if (full->version >= 1)
                extent.index = cursor.number(layout.indexSize);
            extent.offset = cursor.number(layout.offsetSize);
            extent.length = cursor.number(layout.lengthSize);
            location.extents << extent;
        }
        meta.locations << location;
    }
    if (!cursor.ok() || !cursor.atEnd())
        return fail(error, QStringLiteral("its item locations cannot be followed"));
    return true;
}

// The meta box must be a version 0 full box whose children follow its 4 bytes of version and
// flags. Unmodelled children stay in `meta.children`, so that `metaBox` copies them, but are not
// decoded; a second box of any modelled type is refused.
bool readMeta(const File& file, Meta& meta, QString* error)
{
    const Box& box = file.boxes[file.metaBox];
    const auto full = fullBox(file.bytes, box);
    if (!full || full->version != 0)
        return fail(error, QStringLiteral("its meta box cannot be followed"));
    const auto children =
        boxesIn(file.bytes, box.offset + box.headerSize + 4, box.offset + box.size);
    if (!children)
        return fail(error, QStringLiteral("its meta box cannot be followed"));
    meta.children = *children;
    QList<QByteArray> seen;
    for (const Box& child : meta.children) {
        static const QList<QByteArray> modelled = {"pitm", "iinf", "iref", "iprp", "iloc", "idat"};
        if (!modelled.contains(child.type))
            continue;
        if (seen.contains(child.type))
            return fail(
                error, QStringLiteral("its meta box holds two %1 boxes").arg(typeName(child.type)));
        seen << child.type;
        bool read = true;
        if (child.type == "pitm") {
            const auto pitm = fullBox(file.bytes, child);
            // A pitm too short to be a full box gives the cursor an empty view, so its id read
            // fails and `read` ends up false.
            Cursor cursor(pitm ? pitm->body : QByteArrayView());
            meta.layout.pitmVersion = pitm ? pitm->version : 0;
            meta.primary = quint32(cursor.number(meta.layout.pitmVersion == 0 ? 2 : 4));
            read = pitm && pitm->version <= 1 && cursor.ok() && cursor.atEnd();
            // `read` is already false at this point, so the result of `fail` is not needed.
            if (!read)
                fail(error, QStringLiteral("its primary item cannot be followed"));
        } else if (child.type == "iinf") {
            read = readIinf(file.bytes, child, meta, error);
        } else if (child.type == "iref") {
            read = readIref(file.bytes, child, meta, error);
        } else if (child.type == "iprp") {
            read = readIprp(file.bytes, child, meta, error);
        } else if (child.type == "iloc") {
            read = readIloc(file.bytes, child, meta, error);
        } else if (child.type == "idat") {
            meta.idat = payloadOf(file.bytes, child).toByteArray();
        }
        if (!read)
            return false;
    }
    if (!seen.contains("iprp"))
        return fail(error, QStringLiteral("its item properties are missing"));
    // Whatever is written from the model must come back as the file holds it; a box with
    // more in it than its fields would lose the rest.
    for (const Box& child : meta.children) {
        // Each modelled box is re-encoded from the freshly read model and layout and must match
        // the file's bytes exactly; an iloc with trailing padding, for example, would be refused
        // here.
        QByteArray rewritten;
        if (child.type == "pitm")
            rewritten = pitmBox(meta, meta.layout);
        else if (child.type == "iinf")
            rewritten = iinfBox(meta, meta.layout);
        else if (child.type == "iref")
            rewritten = irefBox(meta, meta.layout);
        else if (child.type == "iprp")
            rewritten = iprpBox(file.bytes, child, meta, meta.layout);
        else if (child.type == "iloc")
            rewritten = ilocBox(meta.locations, meta.layout);
        else if (child.type == "idat")
            rewritten = makeBox("idat", meta.idat);
        else
            continue;
        if (rewritten != bytesOf(file.bytes, child))
            return fail(error, QStringLiteral("its %1 box is in a form not written here")
                                   .arg(typeName(child.type)));
    }
    return true;
}

// Whether data of `dataReference` lies in the file itself: 0, or a 'dref' entry flagged as
// self-contained. None when the entry cannot be found.
std::optional<bool> inThisFile(const File& file, quint16 dataReference)
{
    // Dinf boxes are looked for among the meta box's children, and the first dref found decides;
    // the dref payload begins with 4 bytes of version and flags and a 4-byte entry count, hence
    // the 8, and `dataReference` indexes its entries from 1.
    if (dataReference == 0)
        return true;
    for (const Box& child : file.meta.children) {
        if (child.type != "dinf")
            continue;
        const auto inner =
            boxesIn(file.bytes, child.offset + child.headerSize, child.offset + child.size);
        for (const Box& dref : inner.value_or(QList<Box>())) {
            if (dref.type != "dref" || dref.size < dref.headerSize + 8)
                continue;
            const auto entries =
                boxesIn(file.bytes, dref.offset + dref.headerSize + 8, dref.offset + dref.size);
            // A reference past the last entry cannot be resolved.
            if (!entries || dataReference > entries->size())
                return std::nullopt;
            const auto entry = fullBox(file.bytes, (*entries)[dataReference - 1]);
            if (!entry)
                return std::nullopt;
            return (entry->flags & 1) != 0;
        }
    }
    return std::nullopt;
}

// Where an item's extents lie in the file (cm 0, this file): [begin, end) each, end -1 for
// data that runs to the end of the file.
struct Span {
    quint64 begin = 0;
    qint64 end = 0;
};

// Gives an empty list, rather than none, for data that is not at file offsets in this file (idat
// items, appended data or external references), since it has nothing to move or overlap here. For
// base 1000, offset 24 and length 100, the span is [1024, 1124); a length of 0 gives an open end.
std::optional<QList<Span>> fileSpans(const File& file, const Location& location)
{
    if (location.construction != Location::fileOffset || location.inAppendedData)
        return QList<Span>();
    const auto local = inThisFile(file, location.dataReference);
    if (!local)
        return std::nullopt;
    if (!*local)
        return QList<Span>();
    QList<Span> spans;
    for (const Extent& extent : location.extents) {
        const quint64 begin = location.baseOffset + extent.offset;
        // `begin < baseOffset` catches the sum wrapping around 64 bits.
        if (begin < location.baseOffset || begin > quint64(file.bytes.size()))
            return std::nullopt;
        if (extent.length == 0) {
            spans << Span{begin, -1};
            continue;
        }
        const quint64 end = begin + extent.length;
        if (end < begin || end > quint64(file.bytes.size()))
            return std::nullopt;
        spans << Span{begin, qint64(end)};
    }
    return spans;
}

// Compares half-open ranges, and an open-ended span reaches to the largest qint64; [10, 20)
// against [20, 30) does not overlap.
bool overlaps(const Span& span, qint64 begin, qint64 end)
{
    const qint64 spanEnd = span.end < 0 ? std::numeric_limits<qint64>::max() : span.end;
    return qint64(span.begin) < end && spanEnd > begin;
}

// How the bytes after the meta box are laid out anew when it changes size by `growth`.
struct Placement {
    qint64 resumeAt = 0;  // where copying the old bytes goes on after the new meta box
    QByteArray afterMeta; // what goes between the new meta box and that point
    qint64 movesFrom = 0; // old offsets from here on move by `shift`
    // The meta box's change in size, nonzero only when the later bytes really move.
    qint64 shift = 0;
};

// `size` is the whole box including its 8-byte header, so it must be at least 8.
QByteArray freeBox(qint64 size)
{
    return makeBox("free", QByteArray(size - 8, '\0'));
}

// Locations whose spans cannot be resolved are passed over here, not treated as overlapping.
bool dataLiesIn(const File& file, qint64 begin, qint64 end)
{
    for (const Location& location : file.meta.locations) {
        const auto spans = fileSpans(file, location);
        for (const Span& span : spans.value_or(QList<Span>()))
            if (overlaps(span, begin, end))
                return true;
    }
    return false;
}

// Tries three layouts in order. First, a following free or skip box with an 8-byte header and no
// item data in it absorbs `growth`: a 100-byte free box and growth 30 leave a 70-byte free box,
// growth 100 removes it, and growth 96 would leave 4 bytes, too few for a box. Second, a shrink of
// 8 or more is padded with a free box. Otherwise the bytes after the meta box shift by `growth`.
std::optional<Placement> placement(const File& file, qint64 growth, QString* error)
{
    const Box& meta = file.boxes[file.metaBox];
    const qint64 metaEnd = meta.offset + meta.size;
    // By default, copying resumes right after the old meta box and nothing moves.
    Placement place{metaEnd, {}, metaEnd, 0};
    if (growth == 0)
        return place;
    // A free box right after the meta box gives up room, or takes what is no longer needed,
    // and nothing else moves.
    if (file.metaBox + 1 < file.boxes.size()) {
        const Box& next = file.boxes[file.metaBox + 1];
        const bool free = (next.type == "free" || next.type == "skip") && next.headerSize == 8;
        const qint64 left = next.size - growth;
        if (free && (left == 0 || (left >= 8 && left <= qint64(kMax32))) &&
            !dataLiesIn(file, next.offset, next.offset + next.size)) {
            place.resumeAt = next.offset + next.size;
            if (left > 0)
                place.afterMeta = freeBox(left);
            return place;
        }
    }
    // A shrink of 1 to 7 bytes cannot be padded with a box and falls through to shifting.
    if (growth <= -8) {
        place.afterMeta = freeBox(-growth);
        return place;
    }
    // Offsets into the data that moves are known here only for items; any other box could
    // hold some of its own.
    for (int i = 0; i < file.boxes.size(); ++i) {
        static const QList<QByteArray> plain = {"ftyp", "mdat", "free", "skip", "wide"};
        if (i != file.metaBox && !plain.contains(file.boxes[i].type)) {
            fail(error, QStringLiteral("its %1 box could point into data that would move")
                            .arg(typeName(file.boxes[i].type)));
            return std::nullopt;
        }
    }
    place.shift = growth;
    return place;
}

// The locations as they are written: shifted with the data they point at, and those of
// appended data made file offsets.
std::optional<QList<Location>> placedLocations(const File& file, const Placement& place,
                                               bool metaChanges, qint64 appendedStart,
                                               const Layout& layout, QString* error)
{
    // Appended data gets its final offset added to the base offset when the layout has a base
    // offset field, or to each extent offset when it does not. For other items, when every extent
    // moves and a base offset field exists, only the base offset shifts; otherwise each moving
    // extent shifts on its own. With a shift of 12 from 500 and extents at 400 and 800, only the
    // second gains 12.
    const Box& meta = file.boxes[file.metaBox];
    QList<Location> locations = file.meta.locations;
    for (Location& location : locations) {
        if (location.inAppendedData) {
            location.inAppendedData = false;
            location.construction = Location::fileOffset;
            location.dataReference = 0;
            if (layout.baseOffsetSize > 0)
                location.baseOffset += quint64(appendedStart);
            else
                for (Extent& extent : location.extents)
                    extent.offset += quint64(appendedStart);
            continue;
        }
        const auto spans = fileSpans(file, location);
        if (!spans) {
            fail(error, QStringLiteral("the data of item %1 cannot be found").arg(location.item));
            return std::nullopt;
        }
        bool allMove = !spans->isEmpty();
        QList<bool> moves;
        for (const Span& span : *spans) {
            // The meta box bytes are rewritten or moved, so data inside them would not survive.
            if (metaChanges && overlaps(span, meta.offset, meta.offset + meta.size)) {
                fail(error,
                     QStringLiteral("the data of item %1 lies in the meta box").arg(location.item));
                return std::nullopt;
            }
            // A span moves only when the data really shifts and it starts at or after the point
            // from which bytes move; a negative shift added as quint64 wraps, which subtracts it.
            moves << (place.shift != 0 && qint64(span.begin) >= place.movesFrom);
            allMove = allMove && moves.last();
        }
        if (allMove && layout.baseOffsetSize > 0) {
            location.baseOffset += quint64(place.shift);
            continue;
        }
        for (int i = 0; i < moves.size(); ++i)
            if (moves[i])
                location.extents[i].offset += quint64(place.shift);
    }
    return locations;
}

// The layout widened for what the model holds now: longer item ids, more property indices.
Layout layoutFor(const Meta& meta)
{
    // Starts from the layout as read and only ever widens it: a primary id of 70000 needs pitm
    // version 1, more than 65535 items need iinf version 1, and property indices above 127 need
    // wide ipma entries. Iloc goes to version 2 for wide ids or more than 65535 locations, and to
    // at least version 1 whenever a construction method or extent index must be written.
    Layout layout = meta.layout;
    const auto wideId = [](quint32 id) { return id > 0xFFFF; };
    if (wideId(meta.primary))
        layout.pitmVersion = 1;
    if (meta.items.size() > 0xFFFF)
        layout.iinfVersion = 1;
    for (const Reference& reference : meta.references)
        if (wideId(reference.from) || std::any_of(reference.to.begin(), reference.to.end(), wideId))
            layout.irefVersion = 1;
    for (const ItemProperties& entry : meta.associations) {
        if (wideId(entry.item))
            layout.ipmaVersion = 1;
        for (const Association& association : entry.associations)
            if (association.property > 0x7F)
                layout.ipmaFlags |= 1;
    }
    for (const Location& location : meta.locations) {
        if (wideId(location.item) || meta.locations.size() > 0xFFFF)
            layout.ilocVersion = 2;
        if (location.construction != Location::fileOffset && !location.inAppendedData)
            layout.ilocVersion = std::max<quint8>(layout.ilocVersion, 1);
        for (const Extent& extent : location.extents) {
            if (extent.index != 0) {
                layout.ilocVersion = std::max<quint8>(layout.ilocVersion, 1);
                if (!fitsIn(extent.index, layout.indexSize))
                    layout.indexSize = fitsIn(extent.index, 4) ? 4 : 8;
            }
        }
    }
    return layout;
}

// Keeps `size` when `value` fits and otherwise picks 4 or 8, so it never narrows: a 4-byte field
// with value 5000000000 becomes 8, and a 0-byte field becomes 4 for any nonzero value.
quint8 wider(quint8 size, quint64 value)
{
    if (fitsIn(value, size))
        return size;
    return fitsIn(value, 4) ? 4 : 8;
}

// Widens the iloc field sizes for `locations`; false when they all fit already.
bool widenFor(const QList<Location>& locations, Layout& layout)
{
    // Only the base offset, offset and length sizes are widened here; the id and index sizes come
    // from `layoutFor`.
    const Layout before = layout;
    for (const Location& location : locations) {
        layout.baseOffsetSize = wider(layout.baseOffsetSize, location.baseOffset);
        for (const Extent& extent : location.extents) {
            layout.offsetSize = wider(layout.offsetSize, extent.offset);
            layout.lengthSize = wider(layout.lengthSize, extent.length);
        }
    }
    return layout.baseOffsetSize != before.baseOffsetSize ||
           layout.offsetSize != before.offsetSize || layout.lengthSize != before.lengthSize;
}

// Checks the counts whose field widths never grow: iref target counts (16 bits), association
// counts (8 bits) and property indices (15 bits) in ipma, and extent counts in iloc (16 bits).
bool countsFit(const Meta& meta, QString* error)
{
    for (const Reference& reference : meta.references)
        if (reference.to.size() > 0xFFFF)
            return fail(error, QStringLiteral("an item refers to too many others"));
    for (const ItemProperties& entry : meta.associations)
        if (entry.associations.size() > 0xFF ||
            std::any_of(entry.associations.begin(), entry.associations.end(),
                        [](const Association& a) { return a.property > 0x7FFF; }))
            return fail(error, QStringLiteral("an item has too many properties"));
    for (const Location& location : meta.locations)
        if (location.extents.size() > 0xFFFF)
            return fail(error, QStringLiteral("an item has too many extents"));
    return true;
}

} // namespace

// Takes `bytes` by value and moves it into the file, so the model's box offsets point into its own
// copy. Exactly one top-level meta box is required.
std::optional<File> read(QByteArray bytes, QString* error)
{
    File file;
    file.bytes = std::move(bytes);
    const auto boxes = boxesIn(file.bytes, 0, file.bytes.size());
    if (!boxes) {
        fail(error, QStringLiteral("its boxes run past the end of the file"));
        return std::nullopt;
    }
    file.boxes = *boxes;
    for (int i = 0; i < file.boxes.size(); ++i) {
        if (file.boxes[i].type != "meta")
            continue;
        if (file.metaBox >= 0) {
            fail(error, QStringLiteral("it has two meta boxes"));
            return std::nullopt;
        }
        file.metaBox = i;
    }
    if (file.metaBox < 0) {
        fail(error, QStringLiteral("it has no meta box"));
        return std::nullopt;
    }
    if (!readMeta(file, file.meta, error))
        return std::nullopt;
    return file;
}

std::optional<QByteArray> write(const File& file, QString* error)
{
    if (file.metaBox < 0 || file.metaBox >= file.boxes.size()) {
        fail(error, QStringLiteral("it has no meta box"));
        return std::nullopt;
    }
    if (!countsFit(file.meta, error))
        return std::nullopt;
    const Box& meta = file.boxes[file.metaBox];
    const QByteArrayView bytes(file.bytes);
    const Box& last = file.boxes.last();
    // The field sizes follow from the values, and the values from where the data lands,
    // which depends on the size of the meta box: a few rounds settle it.
    Layout layout = layoutFor(file.meta);
    // Each round first builds the meta box from the unplaced locations only to measure it; its
    // length equals that of the final one because iloc field widths come from `layout`, not from
    // the values.
    for (int round = 0; round < 4; ++round) {
        const QByteArray sized = metaBox(file, layout, file.meta.locations);
        const auto place = placement(file, sized.size() - meta.size, error);
        if (!place)
            return std::nullopt;
        // The new file end before any appended data: with the meta box at 32, a new size of 500,
        // no padding, a 10000-byte file and copying resuming at 532, it stays 10000.
        const qint64 newEnd = meta.offset + sized.size() + place->afterMeta.size() +
                              (file.bytes.size() - place->resumeAt);
        // Appended data gets an 8-byte mdat header when its size plus 8 fits in 32 bits, and a
        // 16-byte header with a 64-bit size otherwise.
        const int appendedHeader = fitsIn(quint64(file.appendedData.size()) + 8, 4) ? 8 : 16;
        const qint64 appendedStart = newEnd + appendedHeader;
        // The meta box counts as changing when its bytes differ or the later data shifts; only
        // then must item data stay out of it.
        const bool metaChanges = sized != bytesOf(file.bytes, meta) || place->shift != 0;
        const auto locations =
            placedLocations(file, *place, metaChanges, appendedStart, layout, error);
        if (!locations)
            return std::nullopt;
        // When a field had to widen, the meta box may change size, so placement is worked out
        // again with the wider layout.
        if (widenFor(*locations, layout))
            continue;
        QByteArray out;
        out.reserve(newEnd + appendedHeader + file.appendedData.size());
        out += bytes.first(meta.offset);
        out += metaBox(file, layout, *locations);
        out += place->afterMeta;
        out += bytes.sliced(place->resumeAt);
        if (!file.appendedData.isEmpty()) {
            // A last box that runs to the end of the file gets its size written out, or the
            // new data would become part of it.
            if (last.offset > meta.offset && last.headerSize >= 8 &&
                qFromBigEndian<quint32>(bytes.data() + last.offset) == 0) {
                // Maps the box's old offset into the output: with the box at 2000, copying
                // resuming at 532, the meta box at 32 with a new size of 520 and no padding, it
                // lands at 2000 - 532 + 32 + 520 = 2020.
                const qint64 at = last.offset - place->resumeAt + meta.offset + sized.size() +
                                  place->afterMeta.size();
                // The box must lie in the copied tail, and its real size must fit the 32-bit field
                // being written.
                if (last.offset < place->resumeAt || !fitsIn(quint64(last.size), 4)) {
                    fail(error, QStringLiteral("its last box runs to the end of the file"));
                    return std::nullopt;
                }
                qToBigEndian<quint32>(quint32(last.size), out.data() + at);
            }
            QByteArray header;
            if (appendedHeader == 8) {
                appendNumber(header, quint64(file.appendedData.size()) + 8, 4);
                header += "mdat";
            } else {
                appendNumber(header, 1, 4);
                header += "mdat";
                appendNumber(header, quint64(file.appendedData.size()) + 16, 8);
            }
            out += header;
            out += file.appendedData;
        }
        return out;
    }
    // Four rounds without a layout that holds every value.
    fail(error, QStringLiteral("its item locations cannot be laid out"));
    return std::nullopt;
}

// Splits [begin, end) into consecutive boxes and fails as a whole if any one does not fit; an
// empty range gives an empty list. `boxAt` keeps every size at least the header size, so the loop
// always advances.
std::optional<QList<Box>> boxesIn(QByteArrayView bytes, qint64 begin, qint64 end)
{
    QList<Box> boxes;
    for (qint64 at = begin; at < end;) {
        const auto box = boxAt(bytes, at, end);
        if (!box)
            return std::nullopt;
        boxes << *box;
        at += box->size;
    }
    return boxes;
}

// The first item with `id`; the pointer goes into `meta.items` and holds only until that list
// changes.
const ItemInfo* item(const Meta& meta, quint32 id)
{
    for (const ItemInfo& info : meta.items)
        if (info.id == id)
            return &info;
    return nullptr;
}

// Joins the targets of every reference of `type` from `from`, in order and with duplicates kept.
QList<quint32> referencesFrom(const Meta& meta, QByteArrayView type, quint32 from)
{
    QList<quint32> to;
    for (const Reference& reference : meta.references)
        if (reference.from == from && reference.type == type)
            to += reference.to;
    return to;
}

// Each source appears once, in the order first met.
QList<quint32> itemsReferringTo(const Meta& meta, QByteArrayView type, quint32 to)
{
    QList<quint32> from;
    for (const Reference& reference : meta.references)
        if (reference.type == type && reference.to.contains(to) && !from.contains(reference.from))
            from << reference.from;
    return from;
}

QList<Association> associationsOf(const Meta& meta, quint32 item)
{
    for (const ItemProperties& entry : meta.associations)
        if (entry.item == item)
            return entry.associations;
    return {};
}

// Replaces the entry for `item` when it exists; otherwise inserts a new one before the first entry
// with a larger id, so ascending lists stay ascending.
void setAssociations(Meta& meta, quint32 item, const QList<Association>& associations)
{
    for (ItemProperties& entry : meta.associations) {
        if (entry.item == item) {
            entry.associations = associations;
            return;
        }
    }
    // Entries go by increasing item id.
    const auto at = std::find_if(meta.associations.begin(), meta.associations.end(),
                                 [item](const ItemProperties& entry) { return entry.item > item; });
    meta.associations.insert(at, ItemProperties{item, associations});
}

// Association indices count from 1; 0 or an index past the end gives an empty array.
QByteArray property(const Meta& meta, const Association& association)
{
    if (association.property < 1 || association.property > meta.properties.size())
        return {};
    return meta.properties[association.property - 1];
}

// An identical property already present is reused, so equal boxes share one index; the index
// returned counts from 1.
int addProperty(Meta& meta, const QByteArray& box)
{
    const qsizetype found = meta.properties.indexOf(box);
    if (found >= 0)
        return int(found) + 1;
    meta.properties << box;
    return int(meta.properties.size());
}

// Removes from the highest index down, so lower indices stay valid while removing. Associations to
// removed properties are dropped, and the others drop by the number of removed indices below them:
// removing 2 and 4 turns 5 into 3 and 3 into 2.
void removeProperties(Meta& meta, QList<int> indices)
{
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    for (qsizetype i = indices.size() - 1; i >= 0; --i)
        if (indices[i] >= 1 && indices[i] <= meta.properties.size())
            meta.properties.removeAt(indices[i] - 1);
    for (ItemProperties& entry : meta.associations) {
        QList<Association> kept;
        for (Association association : entry.associations) {
            if (std::binary_search(indices.begin(), indices.end(), association.property))
                continue;
            association.property -=
                int(std::lower_bound(indices.begin(), indices.end(), association.property) -
                    indices.begin());
            kept << association;
        }
        entry.associations = kept;
    }
}

namespace {

// The pieces of the item's data: offsets into File::bytes (or Meta::idat) and lengths.
struct Piece {
    // When set, `offset` indexes `Meta::idat` instead of the file bytes.
    bool inIdat = false;
    qsizetype offset = 0;
    qsizetype length = 0;
};

// Only idat items and file-offset items in this file resolve; appended data, other construction
// methods, external data and unknown ids give none. Idat offsets are checked against the idat size
// here, and file offsets by `fileSpans`.
std::optional<QList<Piece>> piecesOf(const File& file, quint32 id)
{
    const auto found = std::find_if(file.meta.locations.begin(), file.meta.locations.end(),
                                    [id](const Location& location) { return location.item == id; });
    if (found == file.meta.locations.end() || found->inAppendedData)
        return std::nullopt;
    QList<Piece> pieces;
    if (found->construction == Location::idatOffset) {
        for (const Extent& extent : found->extents) {
            const quint64 begin = found->baseOffset + extent.offset;
            const quint64 size = quint64(file.meta.idat.size());
            // A length of 0 means the rest of idat: with 100 bytes of idat and a begin of 40, that
            // is 60 bytes.
            const quint64 length =
                extent.length == 0 && begin <= size ? size - begin : extent.length;
            if (begin > size || length > size - begin)
                return std::nullopt;
            pieces << Piece{true, qsizetype(begin), qsizetype(length)};
        }
        return pieces;
    }
    if (found->construction != Location::fileOffset ||
        !inThisFile(file, found->dataReference).value_or(false))
        return std::nullopt;
    const auto spans = fileSpans(file, *found);
    if (!spans)
        return std::nullopt;
    for (const Span& span : *spans) {
        // An open-ended span runs to the current end of the file bytes.
        const qint64 end = span.end < 0 ? file.bytes.size() : span.end;
        pieces << Piece{false, qsizetype(span.begin), qsizetype(end - qint64(span.begin))};
    }
    return pieces;
}

} // namespace

// The views point into `file.bytes` or `file.meta.idat` and hold only while those arrays stay
// unchanged.
std::optional<QList<QByteArrayView>> itemExtents(const File& file, quint32 id)
{
    const auto pieces = piecesOf(file, id);
    if (!pieces)
        return std::nullopt;
    QList<QByteArrayView> extents;
    for (const Piece& piece : *pieces)
        extents << QByteArrayView(piece.inIdat ? file.meta.idat : file.bytes)
                       .sliced(piece.offset, piece.length);
    return extents;
}

std::optional<QByteArray> itemData(const File& file, quint32 id)
{
    const auto extents = itemExtents(file, id);
    if (!extents)
        return std::nullopt;
    QByteArray data;
    for (QByteArrayView extent : *extents)
        data += extent;
    return data;
}

// Writes in place over the item's existing pieces, so `data` must be exactly as long as they are
// together, and no box sizes or offsets change. With pieces of 10 and 20 bytes, `data` must be 30
// bytes, and its first 10 go to the first piece.
bool overwriteItemData(File& file, quint32 id, QByteArrayView data)
{
    const auto pieces = piecesOf(file, id);
    if (!pieces)
        return false;
    qsizetype total = 0;
    for (const Piece& piece : *pieces)
        total += piece.length;
    if (total != data.size())
        return false;
    qsizetype from = 0;
    for (const Piece& piece : *pieces) {
        QByteArray& target = piece.inIdat ? file.meta.idat : file.bytes;
        std::copy_n(data.data() + from, piece.length, target.data() + piece.offset);
        from += piece.length;
    }
    return true;
}

// The size counts the 8-byte header, so a 100-byte payload gives 108. When that does not fit in 32
// bits, the size field holds 1 and a 64-bit size follows, counting the 16-byte header, hence the
// further 8.
QByteArray makeBox(QByteArrayView type, QByteArrayView payload)
{
    QByteArray box;
    const quint64 size = quint64(payload.size()) + 8;
    if (fitsIn(size, 4)) {
        appendNumber(box, size, 4);
        box += type;
    } else {
        appendNumber(box, 1, 4);
        box += type;
        appendNumber(box, size + 8, 8);
    }
    box += payload;
    return box;
}

// Prepends the one-byte version and the 24-bit flags, with higher flag bits masked off.
QByteArray makeFullBox(QByteArrayView type, quint8 version, quint32 flags, QByteArrayView payload)
{
    QByteArray body;
    appendNumber(body, version, 1);
    appendNumber(body, flags & 0xFFFFFF, 3);
    body += payload;
    return makeBox(type, body);
}

// Builds a version 2 infe box for ids that fit in 16 bits and version 3 with a 32-bit id
// otherwise, with protection index 0, the item type cut or space-padded to four bytes ("ab"
// becomes "ab  ") and an empty name; hidden sets flag bit 0.
ItemInfo newItemInfo(quint32 id, QByteArrayView type, bool hidden)
{
    const quint8 version = id > 0xFFFF ? 3 : 2;
    QByteArray payload;
    appendNumber(payload, id, version == 2 ? 2 : 4);
    appendNumber(payload, 0, 2); // not protected
    payload += type.first(std::min<qsizetype>(type.size(), 4));
    payload += QByteArray(4 - std::min<qsizetype>(type.size(), 4), ' ');
    payload += '\0'; // no name
    ItemInfo info;
    info.id = id;
    info.type = type.toByteArray();
    info.hidden = hidden;
    info.box = makeFullBox("infe", version, hidden ? 1 : 0, payload);
    return info;
}

} // namespace orv::HeifBoxes
