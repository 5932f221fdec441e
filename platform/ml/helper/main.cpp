// orvanta-inference: runs the CLIP encoders for every window of one Orvanta process, so
// the program itself never loads the inference runtime. Started by the program with its
// control connection on descriptor 3; see platform/ml/InferenceProtocol.h.
#include "platform/ml/InferenceProtocol.h"
#include "platform/ml/helper/ModelRegistry.h"

#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

using namespace orv::ml;

namespace {

std::vector<char> failure(const std::string& text)
{
    // libtorch's messages can be long; a reply must fit in one packet.
    constexpr size_t kMaxText = 4096;
    wire::Writer reply;
    reply.u32(uint32_t(wire::Status::Failed)).text(text.substr(0, kMaxText));
    return reply.bytes();
}

std::vector<char> success()
{
    wire::Writer reply;
    reply.u32(uint32_t(wire::Status::Ok));
    return reply.bytes();
}

std::optional<wire::TensorBlock> blockOf(wire::Packet& packet)
{
    if (packet.descriptor < 0)
        return std::nullopt;
    return wire::TensorBlock::map(std::exchange(packet.descriptor, -1));
}

// Answers one request; `descriptor` is set when the answer carries a block.
std::vector<char> answer(helper::ModelRegistry& registry, wire::Packet& packet,
                         std::optional<wire::TensorBlock>& outputs)
{
    wire::Reader request(packet.bytes);
    const std::optional<uint32_t> op = request.u32();
    switch (op ? wire::Op(*op) : wire::Op(0)) {
    case wire::Op::Load: {
        const std::optional<std::string> path = request.text();
        const std::optional<std::string> soleOutputName = request.text();
        std::optional<wire::TensorBlock> warmUp = blockOf(packet);
        if (!path || !soleOutputName)
            break;
        static const std::vector<wire::TensorView> none;
        auto loaded = registry.load(*path, *soleOutputName, warmUp ? warmUp->tensors() : none);
        if (auto* error = std::get_if<std::string>(&loaded))
            return failure(*error);
        wire::Writer reply;
        reply.u32(uint32_t(wire::Status::Ok)).u64(std::get<uint64_t>(loaded));
        return reply.bytes();
    }
    case wire::Op::Predict: {
        const std::optional<uint64_t> id = request.u64();
        std::optional<wire::TensorBlock> inputs = blockOf(packet);
        if (!id || !inputs)
            break;
        std::shared_ptr<helper::TorchModel> model = registry.find(*id);
        if (!model)
            return failure("the model is not loaded in the inference process");
        helper::TorchModel::PredictResult result = model->predict(inputs->tensors());
        if (auto* error = std::get_if<std::string>(&result))
            return failure(*error);
        std::vector<wire::TensorView> views;
        for (const helper::OwnedTensor& tensor : std::get<0>(result))
            views.push_back(
                {tensor.name, tensor.type, tensor.shape, tensor.bytes.data(), tensor.bytes.size()});
        outputs = wire::TensorBlock::write(views);
        if (!outputs)
            return failure("the outputs could not be handed over");
        return success();
    }
    case wire::Op::Release: {
        const std::optional<uint64_t> id = request.u64();
        if (!id)
            break;
        registry.release(*id);
        return success();
    }
    case wire::Op::Status: {
        std::string library;
        const bool optimised = helper::optimisedBlasLoaded(&library);
        const helper::ModelRegistry::Counts counts = registry.counts();
        wire::Writer reply;
        reply.u32(uint32_t(wire::Status::Ok))
            .u32(optimised ? 1 : 0)
            .text(library)
            .u32(counts.loaded)
            .u32(counts.filesRead);
        return reply.bytes();
    }
    case wire::Op::Attach:
        break;
    }
    return failure("malformed request");
}

// Serves one connection until the program closes it.
void serve(helper::ModelRegistry& registry, int socket)
{
    while (std::optional<wire::Packet> packet = wire::receivePacket(socket)) {
        std::optional<wire::TensorBlock> outputs;
        const std::vector<char> reply = answer(registry, *packet, outputs);
        if (packet->descriptor >= 0)
            close(packet->descriptor);
        if (!wire::sendPacket(socket, reply, outputs ? outputs->descriptor() : -1))
            break;
    }
    close(socket);
}

} // namespace

int main()
{
    struct stat info {};
    if (fstat(wire::kControlDescriptor, &info) != 0 || !S_ISSOCK(info.st_mode)) {
        std::fprintf(stderr, "orvanta-inference is started by Orvanta, not by hand.\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    static helper::ModelRegistry registry;

    // The control connection only hands over new connections; when it closes, the
    // program is gone and so is every reason to run.
    while (std::optional<wire::Packet> packet = wire::receivePacket(wire::kControlDescriptor)) {
        wire::Reader request(packet->bytes);
        if (request.u32() == uint32_t(wire::Op::Attach) && packet->descriptor >= 0)
            std::thread(serve, std::ref(registry), packet->descriptor).detach();
        else if (packet->descriptor >= 0)
            close(packet->descriptor);
    }
    // Models in use by predictions still running need no orderly teardown.
    std::fflush(nullptr);
    _exit(0);
}
