#include "platform/ml/InferenceProtocol.h"

#include <QDir>
#include <QtTest>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

using namespace orv::ml::wire;

namespace {

int openDescriptorCount()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                   .size());
}

// Sends one packet with any number of descriptors, as a misbehaving peer might.
bool sendWithDescriptors(int socket, const std::vector<char>& bytes, const std::vector<int>& fds)
{
    iovec vector{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
    return sendmsg(socket, &message, MSG_NOSIGNAL) == ssize_t(bytes.size());
}

} // namespace

// What the program reads from its inference process, and the process from the program,
// is checked before it is trusted: lengths, shapes and descriptors come from the peer.
class tst_InferenceProtocol : public QObject {
    Q_OBJECT

private slots:
    void textLengthIsCheckedBeforeAllocating();
    void tensorBlocks_data();
    void tensorBlocks();
    void packetsWithSeveralDescriptorsAreRefusedAndClosed();
};

void tst_InferenceProtocol::textLengthIsCheckedBeforeAllocating()
{
    Writer good;
    good.text("pixel_values").u32(7);
    Reader reader(good.bytes());
    QCOMPARE(reader.text(), std::optional<std::string>("pixel_values"));
    QCOMPARE(reader.u32(), std::optional<uint32_t>(7));

    // A length of nearly 4 GiB in a packet of a few bytes.
    Writer lying;
    lying.u32(0xFFFFFFF0u).u32(1);
    Reader liar(lying.bytes());
    QCOMPARE(liar.text(), std::nullopt);
    QCOMPARE(liar.u32(), std::nullopt);
}

void tst_InferenceProtocol::tensorBlocks_data()
{
    QTest::addColumn<QList<qint64>>("shape");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("an image batch") << QList<qint64>{1, 3, 4, 4} << true;
    QTest::newRow("empty") << QList<qint64>{0, 512} << true;
    // Each extent is within bounds but the product wraps around to zero elements.
    QTest::newRow("extents whose product wraps") << QList<qint64>{1LL << 32, 1LL << 32} << false;
    QTest::newRow("product over the limit") << QList<qint64>{1LL << 21, 1LL << 21} << false;
}

void tst_InferenceProtocol::tensorBlocks()
{
    QFETCH(QList<qint64>, shape);
    QFETCH(bool, accepted);
    qint64 elements = 1;
    for (qint64 extent : shape)
        elements = (extent > 0 && elements > (qint64(1) << 40) / extent) ? 0 : elements * extent;
    // The data as the peer claims it: only as much as a real block could hold.
    std::vector<float> values(accepted ? size_t(elements) : 0, 0.5f);
    TensorView view;
    view.name = "pixel_values";
    view.shape.assign(shape.begin(), shape.end());
    view.data = values.data();
    view.bytes = values.size() * sizeof(float);
    std::optional<TensorBlock> sent = TensorBlock::write({view});
    QVERIFY(sent);

    const int copy = dup(sent->descriptor());
    std::optional<TensorBlock> received = TensorBlock::map(copy);
    QCOMPARE(received.has_value(), accepted);
    if (!accepted)
        return;
    QCOMPARE(received->tensors().size(), size_t(1));
    const TensorView& tensor = received->tensors().front();
    QCOMPARE(tensor.name, std::string("pixel_values"));
    QCOMPARE(tensor.shape, view.shape);
    QCOMPARE(tensor.bytes, view.bytes);
    if (tensor.bytes)
        QCOMPARE(static_cast<const float*>(tensor.data)[0], 0.5f);
}

void tst_InferenceProtocol::packetsWithSeveralDescriptorsAreRefusedAndClosed()
{
    int pair[2];
    QCOMPARE(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    const std::vector<char> bytes{1, 2, 3, 4};

    // One descriptor arrives with its packet.
    int one[2];
    QCOMPARE(pipe(one), 0);
    QVERIFY(sendWithDescriptors(pair[0], bytes, {one[0]}));
    std::optional<Packet> packet = receivePacket(pair[1]);
    QVERIFY(packet);
    QVERIFY(packet->descriptor >= 0);
    close(packet->descriptor);

    // Two are none of ours: the packet is refused and neither leaks.
    const int before = openDescriptorCount();
    QVERIFY(sendWithDescriptors(pair[0], bytes, {one[0], one[1]}));
    QCOMPARE(receivePacket(pair[1]), std::nullopt);
    QCOMPARE(openDescriptorCount(), before);

    close(one[0]);
    close(one[1]);
    close(pair[0]);
    close(pair[1]);
}

QTEST_GUILESS_MAIN(tst_InferenceProtocol)
#include "tst_inferenceprotocol.moc"
