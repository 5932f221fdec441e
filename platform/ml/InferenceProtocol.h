#pragma once

// What the program and its inference process `orvanta-inference` say to each other. Both
// sides compile this file; it uses the standard library only, so the helper needs no Qt.
//
// The two speak over unix SOCK_SEQPACKET sockets: one message per packet, an optional file
// descriptor riding along. The program starts the helper with one end of a socket pair as
// descriptor 3 (the control connection); each further connection is a socket pair whose
// far end the program hands over on the control connection. The helper serves every
// connection on a thread of its own, one request at a time, and quits when the control
// connection closes. Tensors never travel in a packet: they are laid out in a sealed
// memfd that is passed along and mapped by the other side.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::ml::wire {

// The descriptor the helper finds its control connection on.
constexpr int kControlDescriptor = 3;

enum class Op : uint32_t {
    Attach = 1,  // control connection only; the descriptor is a new connection; no reply
    Load = 2,    // path, sole output name; descriptor: warm-up inputs -> model id
    Predict = 3, // model id; descriptor: inputs -> descriptor: outputs
    Release = 4, // model id -> empty reply
    Status = 5,  // -> BLAS check and model counts
};

enum class Status : uint32_t { Ok = 0, Failed = 1 };

enum class DType : uint8_t { Float32 = 1, Float64 = 2, Int32 = 3, Int64 = 4 };
size_t elementSize(DType type);

// A tensor lying in a mapped block: its bytes belong to the mapping.
struct TensorView {
    std::string name;
    DType type = DType::Float32;
    std::vector<int64_t> shape;
    const void* data = nullptr;
    size_t bytes = 0;
};

// Appends fixed-size values and strings to a packet.
class Writer {
public:
    Writer& u32(uint32_t value);
    Writer& u64(uint64_t value);
    Writer& text(std::string_view value);
    const std::vector<char>& bytes() const { return m_bytes; }

private:
    std::vector<char> m_bytes;
};

// Reads what a Writer wrote; every read checks the packet's bounds and fails the reader
// for good on the first overrun.
class Reader {
public:
    Reader(const char* data, size_t size) : m_data(data), m_size(size) {}
    explicit Reader(const std::vector<char>& bytes) : Reader(bytes.data(), bytes.size()) {}
    std::optional<uint32_t> u32();
    std::optional<uint64_t> u64();
    std::optional<std::string> text();

private:
    // The next `size` bytes, or none (and every later read fails) when fewer are left.
    std::optional<std::string_view> next(size_t size);
    bool take(void* out, size_t size);
    const char* m_data;
    size_t m_size;
    size_t m_offset = 0;
};

// A packet as it was received, with the descriptor that came with it (or -1, owned by
// the receiver).
struct Packet {
    std::vector<char> bytes;
    int descriptor = -1;
};

// Sends one packet, with a descriptor when `descriptor` >= 0. Never raises SIGPIPE.
bool sendPacket(int socket, const std::vector<char>& bytes, int descriptor = -1);
// The next packet; none when the peer has gone or the socket failed.
std::optional<Packet> receivePacket(int socket);
// Waits until a packet (or the peer's end) can be read; false when `milliseconds` passed
// first.
bool waitReadable(int socket, int milliseconds);

// A read-only shared block holding tensors: made by the sender, mapped by the receiver.
class TensorBlock {
public:
    TensorBlock() = default;
    ~TensorBlock();
    TensorBlock(TensorBlock&& other) noexcept;
    TensorBlock& operator=(TensorBlock&& other) noexcept;
    TensorBlock(const TensorBlock&) = delete;
    TensorBlock& operator=(const TensorBlock&) = delete;

    // Lays `tensors` out in a new sealed memfd; none when it cannot be made.
    static std::optional<TensorBlock> write(const std::vector<TensorView>& tensors);
    // Maps a received memfd (taking it over) and reads its table; none when it is not a
    // well-formed block.
    static std::optional<TensorBlock> map(int descriptor);

    int descriptor() const { return m_descriptor; }
    const std::vector<TensorView>& tensors() const { return m_tensors; }

private:
    void reset();
    int m_descriptor = -1;
    void* m_address = nullptr;
    size_t m_size = 0;
    std::vector<TensorView> m_tensors;
};

} // namespace orv::ml::wire
