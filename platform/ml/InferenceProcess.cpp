#include "platform/ml/InferenceProcess.h"

#include "platform/Console.h"

#include <QFileInfo>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orv::ml {

namespace {

const QString kGone = QStringLiteral("the inference process ended unexpectedly");
const QString kNoAnswer = QStringLiteral("the inference process did not answer in time");

// How long an answer may take before the helper counts as stuck (a deadlock, a stopped
// process) and is replaced: far beyond what a load or a prediction takes on a busy machine.
int answerDeadlineMs(const std::vector<char>& request)
{
    const std::optional<uint32_t> op = wire::Reader(request).u32();
    switch (op ? wire::Op(*op) : wire::Op(0)) {
    case wire::Op::Load:
        return 600'000;
    case wire::Op::Predict:
        return 300'000;
    default:
        return 30'000;
    }
}

QString helperPath()
{
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    return QFileInfo(self.canonicalFilePath()).absolutePath() +
           QStringLiteral("/orvanta-inference");
}

QString exitText(int status)
{
    if (WIFSIGNALED(status))
        return QStringLiteral("信号 %1").arg(WTERMSIG(status));
    if (WIFEXITED(status))
        return QStringLiteral("退出码 %1").arg(WEXITSTATUS(status));
    return QStringLiteral("状态 %1").arg(status);
}

// The helper's environment: the program's, with OpenMP threads that spin only briefly
// when they run out of work and then sleep. Threads that spin on hold on to cores the next
// operator's team then waits for; on a busy machine that turns a tenth of a second into
// several. Threads that go to sleep at once must be woken for each of the hundreds of small
// operators in one embedding, which can cost as much as the operators; a fraction of a
// millisecond of spinning bridges most gaps between them. OpenMP reads this only when it
// starts, so it has to be in place before the helper runs. Settings of the user's own are
// left as they are.
std::vector<std::string> helperEnvironment()
{
    static const std::string waitPolicy = "OMP_WAIT_POLICY=";
    static const std::string spinCount = "GOMP_SPINCOUNT=";
    std::vector<std::string> variables;
    bool policySet = false;
    bool spinSet = false;
    for (char** entry = environ; entry && *entry; ++entry) {
        variables.emplace_back(*entry);
        policySet = policySet || variables.back().starts_with(waitPolicy);
        spinSet = spinSet || variables.back().starts_with(spinCount);
    }
    if (!policySet && !spinSet)
        variables.push_back(spinCount + kHelperSpinCount);
    if (!policySet)
        variables.push_back(waitPolicy + "PASSIVE");
    return variables;
}

void closeAll(std::vector<int>& descriptors)
{
    for (int descriptor : descriptors)
        close(descriptor);
    descriptors.clear();
}

} // namespace

InferenceProcess& InferenceProcess::shared()
{
    // Never destroyed: models released during the program's exit may still ask for it.
    static InferenceProcess* process = new InferenceProcess;
    return *process;
}

std::optional<pid_t> InferenceProcess::processId() const
{
    std::lock_guard lock(m_mutex);
    return m_session ? std::optional(m_session->pid) : std::nullopt;
}

uint64_t InferenceProcess::generation() const
{
    std::lock_guard lock(m_mutex);
    return m_session ? m_session->generation : 0;
}

std::optional<QString> InferenceProcess::startSession()
{
    const QString path = helperPath();
    if (!QFileInfo(path).isExecutable())
        return QStringLiteral("the inference helper \"%1\" is missing").arg(path);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return QStringLiteral("no socket for the inference process: %1")
            .arg(QString::fromLocal8Bit(strerror(errno)));
    // dup2 onto the same number would leave close-on-exec set.
    if (pair[1] == wire::kControlDescriptor) {
        const int moved = fcntl(pair[1], F_DUPFD_CLOEXEC, wire::kControlDescriptor + 1);
        close(pair[1]);
        pair[1] = moved;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], wire::kControlDescriptor);
    posix_spawn_file_actions_addclosefrom_np(&actions, wire::kControlDescriptor + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const QByteArray program = QFile::encodeName(path);
    char* arguments[] = {const_cast<char*>("orvanta-inference"), nullptr};
    std::vector<std::string> variables = helperEnvironment();
    std::vector<char*> environment;
    for (std::string& variable : variables)
        environment.push_back(variable.data());
    environment.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.constData(), &actions, &attributes, arguments,
                                  environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pair[1]);
    if (error != 0) {
        close(pair[0]);
        return QStringLiteral("the inference process could not be started: %1")
            .arg(QString::fromLocal8Bit(strerror(error)));
    }
    m_session = Session{pid, pair[0], ++m_lastGeneration, {}};
    return std::nullopt;
}

void InferenceProcess::endSession(uint64_t generation)
{
    std::lock_guard lock(m_mutex);
    if (!m_session || m_session->generation != generation)
        return;
    // A broken connection means the helper is gone or no longer to be trusted; either way
    // it is ended for good before a new one is started.
    kill(m_session->pid, SIGKILL);
    int status = 0;
    while (waitpid(m_session->pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(m_session->control);
    closeAll(m_session->idle);
    m_session.reset();
    orv::logLine(QStringLiteral("⚠️ 推理进程已退出（") + exitText(status) +
                 QStringLiteral("），下次调用时将重新启动"));
}

std::variant<int, QString> InferenceProcess::connectionFor(Start start, uint64_t generation,
                                                           uint64_t* servedBy)
{
    std::lock_guard lock(m_mutex);
    if (!m_session) {
        if (start == Start::Never || generation != 0)
            return QStringLiteral("the inference process is not running");
        if (std::optional<QString> error = startSession())
            return *error;
    }
    if (generation != 0 && generation != m_session->generation)
        return QStringLiteral("the inference process was restarted");
    *servedBy = m_session->generation;
    if (!m_session->idle.empty()) {
        const int connection = m_session->idle.back();
        m_session->idle.pop_back();
        return connection;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return QStringLiteral("no socket for the inference process: %1")
            .arg(QString::fromLocal8Bit(strerror(errno)));
    wire::Writer attach;
    attach.u32(uint32_t(wire::Op::Attach));
    const bool sent = wire::sendPacket(m_session->control, attach.bytes(), pair[1]);
    close(pair[1]);
    if (!sent) {
        close(pair[0]);
        return -1;
    }
    return pair[0];
}

InferenceProcess::Result InferenceProcess::request(const std::vector<char>& bytes,
                                                   const wire::TensorBlock* block, Start start,
                                                   uint64_t generation, uint64_t* servedBy)
{
    uint64_t serving = 0;
    int socket = -1;
    std::optional<wire::Packet> answer;
    for (int attempt = 0; !answer; ++attempt) {
        std::variant<int, QString> connection = connectionFor(start, generation, &serving);
        if (auto* error = std::get_if<QString>(&connection))
            return Failure{*error, generation != 0};
        socket = std::get<int>(connection);
        if (socket < 0 || !wire::sendPacket(socket, bytes, block ? block->descriptor() : -1)) {
            // The request never reached a helper, which died while nothing was asked of
            // it: this is the next call, so it may start a new one.
            if (socket >= 0)
                close(socket);
            endSession(serving);
            if (attempt == 0 && generation == 0 && start == Start::IfNeeded)
                continue;
            return Failure{kGone, generation != 0, true};
        }
        const std::optional<int> testDeadline = m_deadlineForTesting.load();
        if (!wire::waitReadable(socket, testDeadline ? *testDeadline : answerDeadlineMs(bytes))) {
            close(socket);
            endSession(serving);
            return Failure{kNoAnswer, false, true};
        }
        answer = wire::receivePacket(socket);
        if (!answer) {
            close(socket);
            endSession(serving);
            return Failure{kGone, false, true};
        }
    }
    if (servedBy)
        *servedBy = serving;
    {
        std::lock_guard lock(m_mutex);
        if (m_session && m_session->generation == serving)
            m_session->idle.push_back(socket);
        else
            close(socket);
    }

    Reply reply;
    if (answer->descriptor >= 0) {
        reply.block = wire::TensorBlock::map(answer->descriptor);
        if (!reply.block)
            return Failure{
                QStringLiteral("the inference process answered with unreadable tensors")};
    }
    wire::Reader reader(answer->bytes);
    const std::optional<uint32_t> status = reader.u32();
    if (status != uint32_t(wire::Status::Ok)) {
        const std::optional<std::string> text = status ? reader.text() : std::nullopt;
        return Failure{text ? QString::fromStdString(*text)
                            : QStringLiteral("the inference process gave no answer")};
    }
    reply.bytes.assign(answer->bytes.begin() + sizeof(uint32_t), answer->bytes.end());
    return reply;
}

} // namespace orv::ml
