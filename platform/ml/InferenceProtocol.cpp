/*
 * Implements the wire format between the program and the inference helper. Writer appends integers
 * in native byte order and length-prefixed text, and Reader takes them back with every length
 * checked against what is there. sendPacket and receivePacket move one packet, with at most one
 * descriptor, over the connected socket, and waitReadable bounds the wait for it. TensorBlock
 * carries tensors in a sealed memfd: write lays out a table of names, types, shapes, offsets and
 * sizes followed by the data, and map checks the seals and every table entry before handing out
 * views into its mapping. A block owns its descriptor and mapping, and reset releases both.
 */
#include "platform/ml/InferenceProtocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace orv::ml::wire {

namespace {

constexpr uint32_t kBlockMagic = 0x4F565442; // "OVTB"
// Every tensor's data starts at a multiple of this from the start of the block, and map refuses
// any offset that is not.
constexpr size_t kAlignment = 64;
// Far above any packet of ours; a larger one is refused, not truncated.
constexpr size_t kMaxPacket = 64 * 1024;
// Once these are set, the block can neither shrink, grow nor be written. write adds F_SEAL_SEAL as
// well, so the seals can no longer be lifted.
constexpr unsigned kRequiredSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

// Rounds up to the next multiple of kAlignment, so 100 gives 128 and 128 stays 128.
size_t alignUp(size_t value)
{
    return (value + kAlignment - 1) / kAlignment * kAlignment;
}

// Accepts the whole numeric range from Float32 to Int64 inclusive, so map refuses a type value
// outside that range.
bool validType(uint32_t value)
{
    return value >= uint32_t(DType::Float32) && value <= uint32_t(DType::Int64);
}

} // namespace

size_t elementSize(DType type)
{
    switch (type) {
    case DType::Float32:
    case DType::Int32:
        return 4;
    case DType::Float64:
    case DType::Int64:
        return 8;
    }
    // Reached only for a value that is none of the enumerators.
    return 0;
}

Writer& Writer::u32(uint32_t value)
{
    const char* raw = reinterpret_cast<const char*>(&value);
    m_bytes.insert(m_bytes.end(), raw, raw + sizeof value);
    return *this;
}

Writer& Writer::u64(uint64_t value)
{
    const char* raw = reinterpret_cast<const char*>(&value);
    m_bytes.insert(m_bytes.end(), raw, raw + sizeof value);
    return *this;
}

Writer& Writer::text(std::string_view value)
{
    u32(uint32_t(value.size()));
    m_bytes.insert(m_bytes.end(), value.begin(), value.end());
    return *this;
}

// A failure moves the offset past the end, so every later read fails as well; a caller can read
// several fields and check them together. For example, with a size of 10, an offset of 8 and a
// request for 4 bytes, only 2 are left, so the read fails and the offset becomes 11.
std::optional<std::string_view> Reader::next(size_t size)
{
    // Every length comes from the peer: checked against what is there before it is used.
    if (m_offset > m_size || m_size - m_offset < size) {
        m_offset = m_size + 1;
        return std::nullopt;
    }
    const std::string_view bytes(m_data + m_offset, size);
    m_offset += size;
    return bytes;
}

// Copies rather than casts, since a field in the buffer need not be aligned for its type.
bool Reader::take(void* out, size_t size)
{
    const std::optional<std::string_view> bytes = next(size);
    if (!bytes)
        return false;
    std::memcpy(out, bytes->data(), size);
    return true;
}

std::optional<uint32_t> Reader::u32()
{
    uint32_t value = 0;
    return take(&value, sizeof value) ? std::optional(value) : std::nullopt;
}

std::optional<uint64_t> Reader::u64()
{
    uint64_t value = 0;
    return take(&value, sizeof value) ? std::optional(value) : std::nullopt;
}

std::optional<std::string> Reader::text()
{
    const std::optional<uint32_t> size = u32();
    if (!size)
        return std::nullopt;
    const std::optional<std::string_view> bytes = next(*size);
    if (!bytes)
        return std::nullopt;
    return std::string(*bytes);
}

// Sends the whole packet in one sendmsg, with `descriptor` passed as SCM_RIGHTS when it is not
// negative. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE, and the call is
// retried when a signal interrupts it.
bool sendPacket(int socket, const std::vector<char>& bytes, int descriptor)
{
    iovec vector{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (descriptor >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
    }
    ssize_t sent;
    do {
        sent = sendmsg(socket, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == ssize_t(bytes.size());
}

// Reads one whole packet into a buffer of kMaxPacket bytes. MSG_CMSG_CLOEXEC keeps received
// descriptors out of any process spawned later.
std::optional<Packet> receivePacket(int socket)
{
    Packet packet;
    packet.bytes.resize(kMaxPacket);
    iovec vector{packet.bytes.data(), packet.bytes.size()};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    // Room for more descriptors than a packet of ours carries, so that every one that
    // arrives is seen and closed instead of leaking.
    constexpr size_t kMaxDescriptors = 8;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received;
    do {
        received = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    // Descriptors are collected before the result is judged, so that every failure path can close
    // them.
    std::vector<int> descriptors;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
            header->cmsg_len < CMSG_LEN(0))
            continue;
        // The count comes from the header's length; a length of CMSG_LEN(0) plus 8 holds two
        // descriptors.
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int descriptor = -1;
            std::memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            descriptors.push_back(descriptor);
        }
    }
    // An empty packet is never sent, so zero bytes means the peer has gone; a packet with
    // more than one descriptor is none of ours.
    if (received <= 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || descriptors.size() > 1) {
        for (int descriptor : descriptors)
            close(descriptor);
        return std::nullopt;
    }
    if (!descriptors.empty())
        packet.descriptor = descriptors.front();
    // Trims the buffer to the bytes that actually arrived.
    packet.bytes.resize(size_t(received));
    return packet;
}

// The time left is recomputed after each interrupted poll, so signals cannot stretch the deadline.
// A deadline that has already passed polls once with a timeout of 0.
bool waitReadable(int socket, int milliseconds)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{socket, POLLIN, 0};
        const int ready = poll(&entry, 1, int(std::max<int64_t>(0, left.count())));
        if (ready > 0)
            return true; // data, or the peer's end, which the read then reports
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return true; // let the read report the broken socket
    }
}

TensorBlock::~TensorBlock()
{
    reset();
}

TensorBlock::TensorBlock(TensorBlock&& other) noexcept
{
    *this = std::move(other);
}

// Releases this block's own mapping and descriptor first, and leaves `other` empty, so that its
// destructor frees nothing.
TensorBlock& TensorBlock::operator=(TensorBlock&& other) noexcept
{
    if (this != &other) {
        reset();
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_address = std::exchange(other.m_address, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_tensors = std::move(other.m_tensors);
    }
    return *this;
}

void TensorBlock::reset()
{
    if (m_address)
        munmap(m_address, m_size);
    if (m_descriptor >= 0)
        close(m_descriptor);
    m_address = nullptr;
    m_descriptor = -1;
    m_size = 0;
    m_tensors.clear();
}

// Works in two passes. The first sizes the table so the data offsets are known; each entry holds
// the name's 4-byte length and the name, 4 bytes each for type and rank, 8 per extent, then 8 for
// the offset and 8 for the size. One tensor "x" of rank 2 gives 8 + 4 + 1 + 4 + 4 + 16 + 8 + 8 =
// 53 bytes of table, so its data starts at 64; 100 bytes of data end at 164, which rounds up to
// 192.
std::optional<TensorBlock> TensorBlock::write(const std::vector<TensorView>& tensors)
{
    Writer table;
    table.u32(kBlockMagic).u32(uint32_t(tensors.size()));
    size_t tableSize = table.bytes().size();
    for (const TensorView& tensor : tensors)
        tableSize += 4 + tensor.name.size() + 4 + 4 + 8 * tensor.shape.size() + 8 + 8;
    size_t offset = alignUp(tableSize);
    for (const TensorView& tensor : tensors) {
        table.text(tensor.name).u32(uint32_t(tensor.type)).u32(uint32_t(tensor.shape.size()));
        for (int64_t extent : tensor.shape)
            table.u64(uint64_t(extent));
        table.u64(offset).u64(tensor.bytes);
        offset = alignUp(offset + tensor.bytes);
    }
    // At least one alignment unit, so that even a block with no tensors has a size above zero,
    // which map requires.
    const size_t size = std::max(offset, kAlignment);

    TensorBlock block;
    block.m_descriptor = memfd_create("orvanta-tensors", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    // On any early return, the block's destructor closes the descriptor.
    if (block.m_descriptor < 0 || ftruncate(block.m_descriptor, off_t(size)) != 0)
        return std::nullopt;
    void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, block.m_descriptor, 0);
    if (address == MAP_FAILED)
        return std::nullopt;
    char* base = static_cast<char*>(address);
    std::memcpy(base, table.bytes().data(), table.bytes().size());
    // Rewinds to the same offsets the table recorded.
    offset = alignUp(tableSize);
    for (const TensorView& tensor : tensors) {
        if (tensor.bytes)
            std::memcpy(base + offset, tensor.data, tensor.bytes);
        offset = alignUp(offset + tensor.bytes);
    }
    // The shared writable mapping is removed before sealing, because Linux refuses F_SEAL_WRITE
    // while such a mapping exists.
    munmap(address, size);
    // Sealed, the receiver can map the block without fearing it shrinks under the mapping.
    if (fcntl(block.m_descriptor, F_ADD_SEALS, kRequiredSeals | F_SEAL_SEAL) != 0)
        return std::nullopt;
    return block;
}

std::optional<TensorBlock> TensorBlock::map(int descriptor)
{
    // The block owns `descriptor` from here on, so it is closed on every failed return as well.
    TensorBlock block;
    block.m_descriptor = descriptor;
    const int seals = fcntl(descriptor, F_GET_SEALS);
    struct stat info {};
    if (seals < 0 || (unsigned(seals) & kRequiredSeals) != kRequiredSeals ||
        fstat(descriptor, &info) != 0 || info.st_size <= 0)
        return std::nullopt;
    block.m_size = size_t(info.st_size);
    // Private and writable: a model that works on its input in place gets its own copy
    // of the page instead of a fault.
    void* address = mmap(nullptr, block.m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE, descriptor, 0);
    if (address == MAP_FAILED)
        return std::nullopt;
    block.m_address = address;

    const char* base = static_cast<const char*>(address);
    Reader reader(base, block.m_size);
    const std::optional<uint32_t> magic = reader.u32();
    const std::optional<uint32_t> count = reader.u32();
    if (magic != kBlockMagic || !count)
        return std::nullopt;
    // Every field comes from the other process, so each one is checked before it is used.
    for (uint32_t i = 0; i < *count; ++i) {
        TensorView tensor;
        const std::optional<std::string> name = reader.text();
        const std::optional<uint32_t> type = reader.u32();
        const std::optional<uint32_t> rank = reader.u32();
        if (!name || !type || !validType(*type) || !rank || *rank > 16)
            return std::nullopt;
        tensor.name = *name;
        tensor.type = DType(*type);
        uint64_t elements = 1;
        for (uint32_t d = 0; d < *rank; ++d) {
            const std::optional<uint64_t> extent = reader.u64();
            // Caps each extent and the running element count at 2^40, so a product stays far below
            // the range of uint64_t.
            constexpr uint64_t kLimit = uint64_t(1) << 40;
            // Checked before multiplying, so that no product of extents can wrap around.
            if (!extent || *extent > kLimit || (*extent != 0 && elements > kLimit / *extent))
                return std::nullopt;
            tensor.shape.push_back(int64_t(*extent));
            elements *= *extent;
        }
        const std::optional<uint64_t> offset = reader.u64();
        const std::optional<uint64_t> bytes = reader.u64();
        // The size must fit between the offset and the end of the block, and must equal the
        // element count times the element size. Since elements is at most 2^40 and an element is
        // at most 8 bytes, that product cannot wrap.
        if (!offset || !bytes || *offset % kAlignment != 0 || *offset > block.m_size ||
            *bytes > block.m_size - *offset || *bytes != elements * elementSize(tensor.type))
            return std::nullopt;
        // Views point into this block's mapping and stay valid only while the block lives.
        tensor.data = base + *offset;
        tensor.bytes = *bytes;
        block.m_tensors.push_back(std::move(tensor));
    }
    return block;
}

} // namespace orv::ml::wire
