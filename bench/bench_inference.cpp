// Speed of the inference process's own encoder runs, without the program around them, at
// fixed thread counts, for the side-by-side comparison with ONNX Runtime in
// bench/compare_inference.sh.
//
//   bench_inference <folder with ClipVisionEncoder.pt and ClipTextEncoder.pt> [runs] [threads]
//
// threads: a comma-separated list of thread counts, 0 for the helper's own rule (default
// 1,2,4,8,0).
#include "platform/ml/helper/TorchModel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace orv::ml;

namespace {

// Buffers that the tensor views point into. They must outlive every predict call that uses those
// views. The pixels are 150,528 floats of 0.1; ids and mask hold 77 zeros until main fills them.
struct Input {
    std::vector<float> pixels = std::vector<float>(3 * 224 * 224, 0.1f);
    std::vector<int64_t> ids = std::vector<int64_t>(77, 0);
    std::vector<int64_t> mask = std::vector<int64_t>(77, 0);
};

struct Timing {
    double medianMs = 0.0;
    std::vector<float> output; // the first output of the last run
};

// Runs one untimed predict first, then times each of runs calls. The median is taken by sorting
// and picking index size/2. For example, runs = 10 gives index 5, the upper of the two middle
// times. main guarantees runs is at least 1, so the vector is never empty.
Timing timed(helper::TorchModel& model, const std::vector<wire::TensorView>& inputs, int runs)
{
    model.predict(inputs);
    Timing timing;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        helper::TorchModel::PredictResult result = model.predict(inputs);
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        // Only alternative 0 of the result holds outputs. A failed call leaves the previous output
        // in place. The first output's bytes are copied as floats, and any trailing bytes short of
        // a whole float are dropped.
        if (auto* outputs = std::get_if<0>(&result); outputs && !outputs->empty()) {
            const auto& bytes = outputs->front().bytes;
            timing.output.resize(bytes.size() / sizeof(float));
            std::memcpy(timing.output.data(), bytes.data(), timing.output.size() * sizeof(float));
        }
    }
    std::sort(times.begin(), times.end());
    timing.medianMs = times[times.size() / 2];
    return timing;
}

// The largest difference from the vector of the first thread count; 0 when the bits agree.
double maxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    // A size mismatch, such as an empty output against a real one, shows as infinity rather than a
    // number.
    if (a.size() != b.size())
        return INFINITY;
    double largest = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max(largest, double(std::abs(a[i] - b[i])));
    return largest;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_inference <model folder> [runs]\n");
        return 2;
    }
    const std::string folder = argv[1];
    // Defaults to 10. A value that is zero, negative or not a number becomes 1.
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    std::vector<int> threadCounts;
    // strtol reads each number, and negatives become 0, meaning automatic. A character that is not
    // a number yields a 0 entry and is stepped over. For example, "1,x" gives 1 and 0, while "1,"
    // gives just 1.
    for (const char* list = argc > 3 ? argv[3] : "1,2,4,8,0"; *list;) {
        char* end = nullptr;
        threadCounts.push_back(std::max(0, int(std::strtol(list, &end, 10))));
        list = *end == ',' ? end + 1 : end;
        if (end == list && *list)
            ++list;
    }
    Input input;
    // Four ids with mask 1; the remaining 73 positions are padding with mask 0.
    input.ids[0] = 49406;
    input.ids[1] = 320;
    input.ids[2] = 2368;
    input.ids[3] = 49407;
    std::fill(input.mask.begin(), input.mask.begin() + 4, 1);
    const std::vector<wire::TensorView> pixels{{"pixel_values",
                                                wire::DType::Float32,
                                                {1, 3, 224, 224},
                                                input.pixels.data(),
                                                input.pixels.size() * sizeof(float)}};
    const std::vector<wire::TensorView> text{
        {"input_ids", wire::DType::Int64, {1, 77}, input.ids.data(), 77 * sizeof(int64_t)},
        {"attention_mask", wire::DType::Int64, {1, 77}, input.mask.data(), 77 * sizeof(int64_t)}};
    // The same tower on 77 tokens and no padding: what a text costs when nothing can be
    // cut off (and what ONNX Runtime pays for every text, padded or not).
    std::vector<int64_t> fullIds(77, 320);
    fullIds[0] = 49406;
    fullIds[76] = 49407;
    std::vector<int64_t> fullMask(77, 1);
    const std::vector<wire::TensorView> fullText{
        {"input_ids", wire::DType::Int64, {1, 77}, fullIds.data(), 77 * sizeof(int64_t)},
        {"attention_mask", wire::DType::Int64, {1, 77}, fullMask.data(), 77 * sizeof(int64_t)}};

    auto vision =
        helper::TorchModel::load(folder + "/ClipVisionEncoder.pt", "image_features", pixels);
    auto textModel =
        helper::TorchModel::load(folder + "/ClipTextEncoder.pt", "text_features", text);
    // Alternative 0 of each result is the loaded model.
    if (vision.index() != 0 || textModel.index() != 0) {
        std::fprintf(stderr, "the encoders did not load\n");
        return 1;
    }
    auto& visionModel = *std::get<0>(vision);
    auto& textEncoder = *std::get<0>(textModel);
    std::printf("libtorch setup: text padding trimmed %s\n",
                textEncoder.setup().trimsPadding ? "yes" : "no");
    // These are only read for the report, not set.
    const char* policy = std::getenv("OMP_WAIT_POLICY");
    const char* spin = std::getenv("GOMP_SPINCOUNT");
    std::vector<float> firstImage, firstText;
    for (int threads : threadCounts) {
        // The thread count is set before each group of three timings, so all three measure the
        // same setting.
        helper::setPredictionThreadsForBenchmark(threads);
        const Timing image = timed(visionModel, pixels, runs);
        const Timing txt = timed(textEncoder, text, runs);
        const Timing full = timed(textEncoder, fullText, runs);
        // Outputs from the first thread count are the reference for every later count, so the
        // first row always reports 0.
        if (firstImage.empty()) {
            firstImage = image.output;
            firstText = txt.output;
        }
        // The strings from std::to_string are temporaries that last until the end of this
        // statement, so their c_str pointers stay valid during the printf.
        std::printf(
            "libtorch threads=%s OMP_WAIT_POLICY=%s GOMP_SPINCOUNT=%s image %.1f ms text %.1f ms "
            "(77 tokens unpadded %.1f ms) max difference from threads=%s: image %.3g "
            "text %.3g\n",
            threads ? std::to_string(threads).c_str() : "auto", policy ? policy : "(unset)",
            spin ? spin : "(unset)", image.medianMs, txt.medianMs, full.medianMs,
            threadCounts.front() ? std::to_string(threadCounts.front()).c_str() : "auto",
            maxDifference(firstImage, image.output), maxDifference(firstText, txt.output));
        // Each row is written as soon as its thread count finishes, even when the output is piped.
        std::fflush(stdout);
    }
    return 0;
}
