#pragma once

#include "platform/ml/InferenceProtocol.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace orv::ml {

// How long the helper's OpenMP threads spin for more work before they sleep, in libgomp's
// spins (roughly 100,000 to the millisecond): about a twentieth of a millisecond, unless
// the user's environment sets OMP_WAIT_POLICY or GOMP_SPINCOUNT. Measured with
// bench/compare_inference.sh: longer spins were no faster with free cores and slower on
// a machine with more threads than free cores.
inline constexpr const char* kHelperSpinCount = "5000";

// The program's one inference process, `orvanta-inference` beside the executable, which
// holds the encoders of every window. Started by the first request that needs it; when it
// dies, the requests in flight fail, the console says so once, and the next request starts
// a new one. Requests may come from any thread; each uses a connection of its own, so
// predictions of different models run side by side.
//
// libtorch runs in a process of its own because it cannot share ours: Debian's build loads
// Qt 5 Widgets through OpenCV's highgui, and Qt 5's start-up code in a process that runs
// Qt 6 binds to Qt 6 symbols and crashes before main (cmake/executable.map, which keeps our
// executables from exporting any, tells the same story). Besides, the weights are loaded
// once for all windows, and a crash inside the runtime costs only the requests in flight,
// not the user's window.
class InferenceProcess {
public:
    static InferenceProcess& shared();

    struct Reply {
        std::vector<char> bytes;                // after the status word
        std::optional<wire::TensorBlock> block; // the tensors that came with it
    };
    // What a request that did not get an answer gives: the failure's description, whether
    // it failed only because `generation` is no longer the running process, and whether
    // the process ended under it (it died, or stopped answering and was ended), so that
    // the same request may well succeed in the next one.
    struct Failure {
        QString description;
        bool stale = false;
        bool processEnded = false;
    };
    using Result = std::variant<Reply, Failure>;

    enum class Start { IfNeeded, Never };

    // Sends one request (with `block` when given) and waits for the answer. A request
    // that names a generation is refused when another process (or none) is running;
    // `servedBy`, when given, receives the generation that answered. An answer with a
    // failed status comes back as a Failure with the helper's description.
    Result request(const std::vector<char>& bytes, const wire::TensorBlock* block, Start start,
                   uint64_t generation = 0, uint64_t* servedBy = nullptr);

    // Tests shorten how long an answer may take before the helper counts as stuck.
    void setAnswerDeadlineForTesting(std::optional<int> milliseconds)
    {
        m_deadlineForTesting = milliseconds;
    }

    // The process running now: its id and generation (counting from 1); none when none.
    std::optional<pid_t> processId() const;
    uint64_t generation() const;

private:
    InferenceProcess() = default;

    struct Session {
        pid_t pid = -1;
        int control = -1;
        uint64_t generation = 0;
        std::vector<int> idle;
    };

    std::variant<int, QString> connectionFor(Start start, uint64_t generation, uint64_t* servedBy);
    std::optional<QString> startSession();
    void endSession(uint64_t generation);

    mutable std::mutex m_mutex;
    std::optional<Session> m_session;
    uint64_t m_lastGeneration = 0;
    std::atomic<std::optional<int>> m_deadlineForTesting;
};

} // namespace orv::ml
