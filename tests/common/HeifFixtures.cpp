/*
 * Builds phone-style HEIC files for tests, and reads any HEIF file back into a Layout. Each tile,
 * thumbnail and gain map is coded alone by libheif; describe() then parses that output to lift the
 * coded bytes and their properties. build() puts those into a grid item with references, an idat,
 * an iloc and an mdat. A Properties table removes duplicate property boxes and hands out the
 * 1-based indices that ipma stores. build() lays out the meta box twice, because each item's
 * offset depends on where mdat begins.
 */
#include "HeifFixtures.h"

#include <QColorSpace>
#include <QtEndian>
#include <libheif/heif.h>
#include <memory>

namespace HeifFixtures {

namespace {

// Appends the low `bytes` bytes of value, most significant first: put(out, 0x0102, 2) appends 01
// 02, and any higher bytes are dropped.
void put(QByteArray& out, quint64 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// Reads `bytes` bytes at `at` as a big-endian unsigned number, so get of 01 02 with 2 gives
// 0x0102; the bytes must lie inside data.
quint64 get(QByteArrayView data, qsizetype at, int bytes)
{
    quint64 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | quint8(data[at + i]);
    return value;
}

// The 32-bit size field counts the 8-byte header, so a 12-byte payload gives a box of size 20.
QByteArray box(const char* type, const QByteArray& payload)
{
    QByteArray out;
    put(out, quint64(payload.size()) + 8, 4);
    out += QByteArray(type, 4);
    return out + payload;
}

// A full box puts one version byte and 24 bits of flags in front of its payload.
QByteArray fullBox(const char* type, int version, quint32 flags, const QByteArray& payload)
{
    QByteArray head;
    put(head, quint64(version), 1);
    put(head, flags, 3);
    return box(type, head + payload);
}

// offset is where the box starts, size is its whole length including the header, and header is 16
// instead of 8 when a 64-bit size follows the type.
struct Span {
    QByteArray type;
    qsizetype offset = 0;
    qsizetype size = 0;
    qsizetype header = 8;
};

// The boxes filling [begin, end), or none when one runs past it.
std::optional<QList<Span>> spans(QByteArrayView data, qsizetype begin, qsizetype end)
{
    QList<Span> found;
    while (begin < end) {
        // Fewer than 8 bytes left cannot hold a box header, so leftover bytes make the whole list
        // fail.
        if (end - begin < 8)
            return std::nullopt;
        Span span{data.sliced(begin + 4, 4).toByteArray(), begin, qsizetype(get(data, begin, 4)),
                  8};
        // Size 1 means the real size is the 64-bit value after the type; size 0 means the box runs
        // to the end of the range.
        if (span.size == 1) {
            span.size = qsizetype(get(data, begin + 8, 8));
            span.header = 16;
        } else if (span.size == 0) {
            span.size = end - begin;
        }
        // A box smaller than its own header, or longer than the room left, fails the whole list
        // rather than being cut.
        if (span.size < span.header || span.size > end - begin)
            return std::nullopt;
        found << span;
        begin += span.size;
    }
    return found;
}

// One picture coded by libheif alone: its properties (but its size and turn) and its data.
struct Coded {
    // Whole property boxes with their headers; essential holds, at the same index, whether each is
    // marked essential.
    QList<QByteArray> properties;
    QList<bool> essential;
    QByteArray data;
};

// heif_writer callback: userdata is the QByteArray given to heif_context_write, and every chunk
// libheif writes is appended to it.
heif_error appendTo(heif_context*, const void* data, size_t size, void* userdata)
{
    static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Codes the picture as a one-item HEIC with the HEVC encoder: monochrome when grey, RGB otherwise.
// It returns nullopt if any libheif step fails, or if the result is not a single hvc1 picture.
std::optional<Coded> encode(const QImage& source, bool grey, int quality)
{
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                        &heif_context_free);
    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder)
            .code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoder(rawEncoder,
                                                                           &heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder.get(), quality);
    heif_image* rawImage = nullptr;
    // The conversion leaves 8 bits per channel, matching the plane layout asked of libheif: 1 byte
    // per pixel for grey, 3 for RGB.
    const QImage pixels =
        source.convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    if (heif_image_create(pixels.width(), pixels.height(),
                          grey ? heif_colorspace_monochrome : heif_colorspace_RGB,
                          grey ? heif_chroma_monochrome : heif_chroma_interleaved_RGB, &rawImage)
            .code != heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, &heif_image_release);
    const heif_channel channel = grey ? heif_channel_Y : heif_channel_interleaved;
    heif_image_add_plane(image.get(), channel, pixels.width(), pixels.height(), 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), channel, &stride);
    const int lineBytes = pixels.width() * (grey ? 1 : 3);
    // Rows are copied one at a time because the plane's stride may be wider than a row of pixels.
    for (int y = 0; y < pixels.height(); ++y)
        memcpy(plane + y * stride, pixels.constScanLine(y), size_t(lineBytes));
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, &rawHandle)
            .code != heif_error_Ok)
        return std::nullopt;
    // The handle is not needed: the coded data is read back from the written file instead.
    heif_image_handle_release(rawHandle);
    QByteArray file;
    heif_writer writer{1, &appendTo};
    if (heif_context_write(context.get(), &writer, &file).code != heif_error_Ok)
        return std::nullopt;
    const Layout layout = describe(file);
    // pitm holds a 2-byte item id after its 8-byte header and 4 bytes of version and flags.
    const quint32 primary = quint32(get(layout.metaBoxes.value("pitm"), 12, 2));
    // A picture coded in one piece, not wrapped in a grid that cuts it to size.
    if (!layout.ok || layout.itemTypes.value(primary) != "hvc1")
        return std::nullopt;
    Coded coded;
    coded.data = layout.itemData.value(primary);
    const QList<int> indices = layout.associations.value(primary);
    // Drops the size, rotation and mirror properties so the caller can attach its own; essential
    // is read at the same index i so both lists stay aligned.
    for (qsizetype i = 0; i < indices.size(); ++i) {
        // ipma indices start at 1, so index 1 is properties[0].
        const QByteArray property = layout.properties.value(indices[i] - 1);
        const QByteArray type = property.mid(4, 4);
        if (type == "ispe" || type == "irot" || type == "imir")
            continue;
        coded.properties << property;
        coded.essential << layout.essential.value(primary).value(i);
    }
    return coded;
}

// Image spatial extents: width, then height, as 32-bit numbers.
QByteArray ispe(QSize size)
{
    QByteArray payload;
    put(payload, quint64(size.width()), 4);
    put(payload, quint64(size.height()), 4);
    return fullBox("ispe", 0, 0, payload);
}

// properties holds 1-based indices into Properties, with essential alongside. An item with inIdat
// set keeps its data in the meta box's idat, not in mdat.
struct Item {
    quint32 id = 0;
    QByteArray type;
    bool hidden = false;
    QByteArray contentType;
    QList<int> properties;
    QList<bool> essential;
    QByteArray data;
    bool inIdat = false;
};

Item newItem(quint32 id, const char* type, bool hidden = false)
{
    Item item;
    item.id = id;
    item.type = type;
    item.hidden = hidden;
    return item;
}

class Properties {
public:
    // Returns the box's 1-based index; an identical box gets the index it already has, so the 48
    // tiles of equal size share one ispe entry. metaBox writes each index in 7 bits.
    int add(const QByteArray& property)
    {
        const qsizetype found = m_boxes.indexOf(property);
        if (found >= 0)
            return int(found) + 1;
        m_boxes << property;
        return int(m_boxes.size());
    }
    QByteArray ipco() const
    {
        QByteArray payload;
        for (const QByteArray& property : m_boxes)
            payload += property;
        return box("ipco", payload);
    }

private:
    QList<QByteArray> m_boxes;
};

// Appends the coded picture's properties in their order, each with its essential flag.
void associate(Item& item, Properties& properties, const Coded& coded)
{
    for (qsizetype i = 0; i < coded.properties.size(); ++i) {
        item.properties << properties.add(coded.properties[i]);
        item.essential << coded.essential[i];
    }
}

// Builds the meta box: a pict handler, a dref with one self-contained url entry (flag 1), the
// primary item, the item infos, the references, the properties with their associations, the idat,
// and iloc last. payloadStart is the file offset where mdat's data begins.
QByteArray metaBox(const QList<Item>& items, quint32 primary, const QByteArray& references,
                   const Properties& properties, const QByteArray& idat, qsizetype payloadStart,
                   bool baseOffsets)
{
    QByteArray hdlr;
    put(hdlr, 0, 4);
    hdlr += "pict";
    put(hdlr, 0, 12);
    hdlr += '\0';
    QByteArray dref;
    put(dref, 1, 4);
    dref += fullBox("url ", 0, 1, {});
    QByteArray pitm;
    put(pitm, primary, 2);
    QByteArray iinf;
    put(iinf, quint64(items.size()), 2);
    for (const Item& item : items) {
        QByteArray infe;
        put(infe, item.id, 2);
        put(infe, 0, 2);
        infe += item.type;
        infe += '\0';
        // A mime item names its content type after its item type; flag 1 on infe hides the item.
        if (item.type == "mime")
            infe += item.contentType + '\0';
        iinf += fullBox("infe", 2, item.hidden ? 1 : 0, infe);
    }
    // ipma version 0 with flags 0: 16-bit item ids and 1-byte entries, with bit 7 marking an
    // essential property.
    QByteArray ipma;
    put(ipma, quint64(items.size()), 4);
    for (const Item& item : items) {
        put(ipma, item.id, 2);
        put(ipma, quint64(item.properties.size()), 1);
        for (qsizetype i = 0; i < item.properties.size(); ++i)
            put(ipma, quint64(item.properties[i]) | (item.essential[i] ? 0x80 : 0), 1);
    }
    QByteArray iloc;
    // iloc version 1: 0x44 gives 4-byte offsets and lengths. The next byte gives 4-byte base
    // offsets only when baseOffsets is set, and index size 0.
    put(iloc, 0x44, 1);
    put(iloc, baseOffsets ? 0x40 : 0x00, 1);
    put(iloc, quint64(items.size()), 2);
    qsizetype at = 0;
    for (const Item& item : items) {
        put(iloc, item.id, 2);
        // Construction method 1 reads from idat, 0 from the file; each item has one extent.
        put(iloc, item.inIdat ? 1 : 0, 2);
        put(iloc, 0, 2);
        if (baseOffsets)
            put(iloc, item.inIdat ? 0 : quint64(payloadStart), 4);
        put(iloc, 1, 2);
        // mdat items follow one another in items order, the same order build() fills mdat. With
        // payloadStart 1000 and sizes 300 and 200, the offsets are 1000 and 1300, or base 1000
        // with offsets 0 and 300. An idat item sits at offset 0, so at most one item should use
        // idat.
        const qsizetype offset = item.inIdat ? 0 : (baseOffsets ? at : payloadStart + at);
        put(iloc, quint64(offset), 4);
        put(iloc, quint64(item.data.size()), 4);
        if (!item.inIdat)
            at += item.data.size();
    }
    const QByteArray children =
        fullBox("hdlr", 0, 0, hdlr) + box("dinf", fullBox("dref", 0, 0, dref)) +
        fullBox("pitm", 0, 0, pitm) + fullBox("iinf", 0, 0, iinf) + references +
        box("iprp", properties.ipco() + fullBox("ipma", 0, 0, ipma)) + box("idat", idat) +
        fullBox("iloc", 1, 0, iloc);
    return fullBox("meta", 0, 0, children);
}

// One reference entry: the from id, a 16-bit count, then each target id in 16 bits, as iref
// version 0 expects.
QByteArray referenceBox(const char* type, quint32 from, const QList<quint32>& to)
{
    QByteArray payload;
    put(payload, from, 2);
    put(payload, quint64(to.size()), 2);
    for (quint32 id : to)
        put(payload, id, 2);
    return box(type, payload);
}

} // namespace

// Returns an empty array for a null picture, an empty tile size or any failed encode; *ids is
// written only when the file is complete.
QByteArray build(const PhoneHeic& phone, Ids* ids)
{
    if (phone.picture.isNull() || phone.tile.isEmpty())
        return {};
    // The grid cuts what its tiles cover to the picture's size, as a phone's 512x512 tiles
    // cover 4032x3024.
    const int columns = (phone.picture.width() + phone.tile.width() - 1) / phone.tile.width();
    const int rows = (phone.picture.height() + phone.tile.height() - 1) / phone.tile.height();
    Properties properties;
    QList<Item> items;
    QList<quint32> tiles;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const auto coded =
                encode(phone.picture.copy(column * phone.tile.width(), row * phone.tile.height(),
                                          phone.tile.width(), phone.tile.height()),
                       false, phone.quality);
            if (!coded)
                return {};
            // Item ids run from 1 in the order items are added. Tiles are hidden, so only the grid
            // shows as the picture.
            Item tile = newItem(quint32(items.size() + 1), "hvc1", true);
            associate(tile, properties, *coded);
            tile.properties << properties.add(ispe(phone.tile));
            tile.essential << false;
            tile.data = coded->data;
            tiles << tile.id;
            items << tile;
        }
    }
    Ids made;
    QList<int> turn;
    // irot keeps two bits of the rotation and imir holds the mirror byte. turnItem adds them as
    // essential to the grid, the thumbnail, the second picture and the gain map, but not to the
    // tiles.
    if (phone.rotation != 0)
        turn << properties.add(box("irot", QByteArray(1, char(phone.rotation & 3))));
    if (phone.mirror)
        turn << properties.add(box("imir", QByteArray(1, char(*phone.mirror))));
    const auto turnItem = [&turn](Item& item) {
        for (int property : turn) {
            item.properties << property;
            item.essential << true;
        }
    };

    Item grid = newItem(quint32(items.size() + 1), "grid");
    made.grid = grid.id;
    // The colr box has type prof and carries the sRGB ICC profile.
    grid.properties << properties.add(
        box("colr", QByteArray("prof") + QColorSpace(QColorSpace::SRgb).iccProfile()));
    grid.essential << false;
    grid.properties << properties.add(ispe(phone.picture.size()));
    grid.essential << false;
    turnItem(grid);
    // Grid payload: version and flags (0, so 16-bit sizes), rows minus one, columns minus one,
    // then the output width and height, which the tiles are cropped to.
    put(grid.data, 0, 2);
    put(grid.data, quint64(rows - 1), 1);
    put(grid.data, quint64(columns - 1), 1);
    put(grid.data, quint64(phone.picture.width()), 2);
    put(grid.data, quint64(phone.picture.height()), 2);
    // The grid's data is stored in idat, so it takes no space in mdat.
    grid.inIdat = true;
    items << grid;

    // dimg lists the tiles row by row, the order the loop made them in.
    QByteArray references = referenceBox("dimg", grid.id, tiles);
    std::optional<Coded> thumbnail;
    // The thumbnail is scaled to the exact size asked for, ignoring aspect ratio. It is linked to
    // the grid by a thmb reference, and a failed encode fails the whole build.
    if (!phone.thumbnail.isEmpty()) {
        thumbnail = encode(
            phone.picture.scaled(phone.thumbnail, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
            false, phone.quality);
        if (!thumbnail)
            return {};
        Item item = newItem(quint32(items.size() + 1), "hvc1");
        associate(item, properties, *thumbnail);
        item.properties << properties.add(ispe(phone.thumbnail));
        item.essential << false;
        turnItem(item);
        item.data = thumbnail->data;
        made.thumbnail = item.id;
        references += referenceBox("thmb", item.id, {grid.id});
        items << item;
    }
    if (!phone.gainMap.isEmpty()) {
        // The gain map is coded as grey. Its auxC type property is essential, and an auxl
        // reference ties it to the grid.
        const auto coded = encode(
            phone.picture.scaled(phone.gainMap, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
            true, phone.quality);
        if (!coded)
            return {};
        Item item = newItem(quint32(items.size() + 1), "hvc1", true);
        associate(item, properties, *coded);
        item.properties << properties.add(ispe(phone.gainMap));
        item.essential << false;
        turnItem(item);
        item.properties << properties.add(
            fullBox("auxC", 0, 0, QByteArray("urn:com:apple:photo:2020:aux:hdrgainmap") + '\0'));
        item.essential << true;
        item.data = coded->data;
        made.gainMap = item.id;
        references += referenceBox("auxl", item.id, {grid.id});
        items << item;
    }
    if (!phone.exif.isEmpty()) {
        Item item = newItem(quint32(items.size() + 1), "Exif", true);
        // The first 4 bytes give the offset 6 from there to the TIFF header, which skips the
        // "Exif\0\0" prefix.
        put(item.data, 6, 4);
        item.data += QByteArray("Exif\0\0", 6) + phone.exif;
        made.exif = item.id;
        references += referenceBox("cdsc", item.id, {grid.id});
        items << item;
    }
    if (phone.xmp) {
        // XMP goes in a hidden mime item with content type application/rdf+xml, described for the
        // grid by cdsc.
        Item item = newItem(quint32(items.size() + 1), "mime", true);
        item.contentType = "application/rdf+xml";
        item.data = "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                    "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
                    "xmp:CreatorTool=\"Orvanta fixture\"/></rdf:RDF></x:xmpmeta>"
                    "<?xpacket end=\"w\"?>";
        made.xmp = item.id;
        references += referenceBox("cdsc", item.id, {grid.id});
        items << item;
    }
    // A visible second picture, coded like the thumbnail and referenced by nothing. It is added
    // only when a thumbnail was coded, because it reuses that thumbnail's data.
    if (phone.secondPicture && thumbnail) {
        Item item = newItem(quint32(items.size() + 1), "hvc1");
        associate(item, properties, *thumbnail);
        item.properties << properties.add(ispe(phone.thumbnail));
        item.essential << false;
        turnItem(item);
        item.data = thumbnail->data;
        made.second = item.id;
        items << item;
    }
    const QByteArray iref = fullBox("iref", 0, 0, references);
    // ftyp: major brand heic, minor version 0, compatible brands mif1, heic and miaf, 20 bytes in
    // all.
    const QByteArray ftyp = box("ftyp", QByteArray("heic\0\0\0\0mif1heicmiaf", 20));
    // The data's place follows from the meta box's size, which does not depend on it.
    const qsizetype metaSize =
        metaBox(items, grid.id, iref, properties, grid.data, 0, phone.baseOffsets).size();
    // mdat's data starts after ftyp, meta, any free box and mdat's 8-byte header: with ftyp 28,
    // meta 900 and no free box, that is 936.
    const qsizetype payloadStart =
        ftyp.size() + metaSize + (phone.freeAfterMeta > 0 ? phone.freeAfterMeta : 0) + 8;
    QByteArray mdat;
    for (const Item& item : items)
        if (!item.inIdat)
            mdat += item.data;
    QByteArray file = ftyp + metaBox(items, grid.id, iref, properties, grid.data, payloadStart,
                                     phone.baseOffsets);
    // freeAfterMeta counts the whole free box, including its 8-byte header.
    if (phone.freeAfterMeta > 0)
        file += box("free", QByteArray(phone.freeAfterMeta - 8, '\0'));
    // Trailing boxes come after mdat, so they move none of the offsets in iloc.
    file += box("mdat", mdat) + phone.trailingBoxes;
    if (ids)
        *ids = made;
    return file;
}

// Parses the top boxes, meta's children, item types, properties, associations and each item's
// bytes. ok is set only when every step succeeds; an early return leaves what was read so far. A
// repeated top box type keeps only its last box.
Layout describe(const QByteArray& file)
{
    Layout layout;
    const auto top = spans(file, 0, file.size());
    if (!top)
        return layout;
    QByteArrayView data(file);
    Span meta;
    for (const Span& span : *top) {
        layout.topTypes << span.type;
        layout.topBoxes[span.type] = file.mid(span.offset, span.size);
        if (span.type == "meta")
            meta = span;
    }
    // meta is a full box, so its children start 4 bytes after its header. With no meta box, the
    // size check below stops here.
    const auto children = spans(data, meta.offset + meta.header + 4, meta.offset + meta.size);
    if (meta.size == 0 || !children)
        return layout;
    QByteArray idat;
    Span iloc;
    for (const Span& child : *children) {
        layout.metaBoxes[child.type] = file.mid(child.offset, child.size);
        if (child.type == "idat")
            idat = file.mid(child.offset + 8, child.size - 8);
        if (child.type == "iloc")
            iloc = child;
        if (child.type == "iinf") {
            // iinf version 0 counts entries in 16 bits, later versions in 32. infe version 2 has
            // 16-bit ids, others 32-bit. The 4-byte type follows the id and a 2-byte protection
            // index.
            const int version = quint8(data[child.offset + 8]);
            const auto entries =
                spans(data, child.offset + 12 + (version == 0 ? 2 : 4), child.offset + child.size);
            for (const Span& infe : entries.value_or(QList<Span>())) {
                const int infeVersion = quint8(data[infe.offset + 8]);
                const int idSize = infeVersion == 2 ? 2 : 4;
                const auto id = quint32(get(data, infe.offset + 12, idSize));
                layout.itemTypes[id] = file.mid(infe.offset + 12 + idSize + 2, 4);
            }
        }
        if (child.type == "iprp") {
            const auto inner = spans(data, child.offset + 8, child.offset + child.size);
            for (const Span& part : inner.value_or(QList<Span>())) {
                if (part.type == "ipco") {
                    const auto boxes = spans(data, part.offset + 8, part.offset + part.size);
                    // Properties are collected in ipco order, so index n in ipma is properties[n -
                    // 1].
                    for (const Span& property : boxes.value_or(QList<Span>()))
                        layout.properties << file.mid(property.offset, property.size);
                }
                if (part.type != "ipma")
                    continue;
                const int version = quint8(data[part.offset + 8]);
                // Flag bit 0 selects 2-byte entries with a 15-bit index; otherwise entries are 1
                // byte with a 7-bit index. The top bit marks the property as essential.
                const bool wide = get(data, part.offset + 9, 3) & 1;
                qsizetype at = part.offset + 12;
                const quint64 count = get(data, at, 4);
                at += 4;
                for (quint64 i = 0; i < count; ++i) {
                    const auto id = quint32(get(data, at, version == 0 ? 2 : 4));
                    at += version == 0 ? 2 : 4;
                    const int n = quint8(data[at++]);
                    for (int j = 0; j < n; ++j) {
                        const quint64 value = get(data, at, wide ? 2 : 1);
                        at += wide ? 2 : 1;
                        const quint64 bit = wide ? 0x8000 : 0x80;
                        layout.associations[id] << int(value & (bit - 1));
                        layout.essential[id] << ((value & bit) != 0);
                    }
                }
            }
        }
    }
    if (iloc.size == 0)
        return layout;
    const int version = quint8(data[iloc.offset + 8]);
    // The field sizes come from nibbles. Versions 1 and 2 add an index size and a construction
    // method, and version 2 widens ids to 32 bits.
    const int offsetSize = quint8(data[iloc.offset + 12]) >> 4;
    const int lengthSize = quint8(data[iloc.offset + 12]) & 15;
    const int baseSize = quint8(data[iloc.offset + 13]) >> 4;
    const int indexSize = version > 0 ? quint8(data[iloc.offset + 13]) & 15 : 0;
    const int idSize = version < 2 ? 2 : 4;
    qsizetype at = iloc.offset + 14;
    const quint64 count = get(data, at, idSize);
    at += idSize;
    for (quint64 i = 0; i < count; ++i) {
        const auto id = quint32(get(data, at, idSize));
        at += idSize;
        int method = 0;
        if (version > 0) {
            method = int(get(data, at, 2) & 15);
            at += 2;
        }
        at += 2; // data reference
        const quint64 base = get(data, at, baseSize);
        at += baseSize;
        const quint64 extents = get(data, at, 2);
        at += 2;
        QByteArray bytes;
        for (quint64 j = 0; j < extents; ++j) {
            at += indexSize;
            const quint64 offset = base + get(data, at, offsetSize);
            at += offsetSize;
            const quint64 length = get(data, at, lengthSize);
            at += lengthSize;
            // Method 1 reads from idat; any other method reads from the whole file. The extents
            // are joined in order.
            const QByteArray& source = method == 1 ? idat : file;
            // An extent past the end of its source stops parsing, leaving ok false.
            if (offset + length > quint64(source.size()))
                return layout;
            bytes += source.mid(qsizetype(offset), qsizetype(length));
        }
        layout.itemData[id] = bytes;
    }
    layout.ok = true;
    return layout;
}

// The four-character type of each property associated with the item, in association order; an
// index with no property gives an empty type.
QList<QByteArray> propertyTypes(const Layout& layout, quint32 item)
{
    QList<QByteArray> types;
    for (int index : layout.associations.value(item))
        types << layout.properties.value(index - 1).mid(4, 4);
    return types;
}

} // namespace HeifFixtures
