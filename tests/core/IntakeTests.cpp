// The daemon reader and the driver commands against real sockets: the daemon simulator, and a
// small in-test driver for replies the simulator never gives.
#include "CoreTestSupport.h"
#include "core/DaemonInterface.h"
#include "core/DriverCommands.h"
#include "core/EventRecordFactory.h"
#include "platform/DriverConnection.h"
#include "platform/FakeRegistry.h"
#include "platform/MainThread.h"
#include "platform/Paths.h"
#include "platform/SocketIO.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Short timings given to every reader built here. The tests' waits of a few hundred milliseconds
// count on the reader retrying and reconnecting within them.
const DaemonInterface::Timing kFast{10ms, 50ms, 50ms};

class IntakeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Descriptions look the disks up; a registry without entries keeps them to the record's facts.
        Registry::setShared(FakeRegistry::fromVariant(QVariantList{}));
    }
    // Clears the shared registry so that no later test sees this one's.
    void TearDown() override { Registry::setShared(nullptr); }

    // A reader whose records are collected on the main thread.
    std::unique_ptr<DaemonInterface> startReader(bool canCheck = true)
    {
        // Reads from the event socket path, served either by the Simulator or by a test's own
        // listener.
        auto reader = std::make_unique<DaemonInterface>(Paths::eventSocketPath(), kFast);
        // Every record must arrive on the main thread; a delivery from any other thread fails the
        // test.
        reader->setErrorRecordHandler([this](const ErrorRecordPtr& r) {
            EXPECT_TRUE(isMainThread());
            fRecords.push_back(r);
        });
        // With false, the reader stays unconnected until a later setCanCheckForErrors(true).
        reader->setCanCheckForErrors(canCheck);
        return reader;
    }

    TempRoot fRoot;
    // Records in the order they were delivered.
    std::vector<ErrorRecordPtr> fRecords;
};

} // namespace

TEST_F(IntakeTest, RecordInThreePiecesAndRecordsInOrder)
{
    // The first script line has the simulator send its bytes in the listed pieces. The reader has
    // to join the pieces of the first record and deliver both records in order over a single
    // connection.
    Simulator sim(fRoot,
        "chunks 50 50 92\n"
        "code=30 disk=sda label=Data diskid=0x1234 volume=Vol volbsd=sda2 volid=7 count=3 dialog=1 "
        "state=1 time=1700000000 junk=0xAB\n"
        "code=43 disk=sdb volid=9 state=3\n");
    ASSERT_TRUE(sim.started()) << sim.output().toStdString();
    auto reader = startReader();
    ASSERT_TRUE(waitUntil([&] { return fRecords.size() == 2; })) << sim.output().toStdString();
    const ErrorRecord& first = *fRecords[0];
    EXPECT_EQ(first.eventCode(), 30u);
    EXPECT_EQ(first.diskBSDName(), "sda");
    EXPECT_EQ(first.diskLabel(), QString("Data"));
    EXPECT_EQ(first.diskID(), 0x1234u);
    EXPECT_EQ(first.volumeName(), "Vol");
    EXPECT_EQ(first.volumeBSDName(), "sda2");
    EXPECT_EQ(first.volumeID(), 7u);
    EXPECT_EQ(first.count(), 3u);
    EXPECT_TRUE(first.displayDialog());
    // The test expects state=1 from the script to read back as 2, and state=3 in the second record
    // to read back as 1.
    EXPECT_EQ(first.statusDisplayState(), 2);
    EXPECT_EQ(first.timeStamp(), ErrorRecord::formatTimeStamp(1700000000));
    EXPECT_EQ(fRecords[1]->eventCode(), 43u);
    EXPECT_EQ(fRecords[1]->statusDisplayState(), 1);
    // The second record has no dialog field and reads back without the dialog flag.
    EXPECT_FALSE(fRecords[1]->displayDialog());
    EXPECT_EQ(reader->connectionCount(), 1);
}

TEST_F(IntakeTest, CutRecordIsDroppedAndReaderReconnects)
{
    // The simulator closes after 100 bytes and cuts the first record. The reader drops the partial
    // record, connects again and receives only code 31, which makes two connections in all.
    Simulator sim(fRoot, "close-after 100\ncode=30 disk=sda\ncode=31 disk=sdb\n");
    ASSERT_TRUE(sim.started());
    auto reader = startReader();
    ASSERT_TRUE(waitUntil([&] { return !fRecords.empty(); })) << sim.output().toStdString();
    ASSERT_EQ(fRecords.size(), 1u);
    EXPECT_EQ(fRecords[0]->eventCode(), 31u);
    EXPECT_EQ(reader->connectionCount(), 2);
}

TEST_F(IntakeTest, RecordsOfOneReadReachTheMainThreadTogetherInOrder)
{
    // A daemon that writes 300 records back to back, the last in two pieces.
    const QByteArray path = Paths::eventSocketPath().toLocal8Bit();
    // Builds its own listener at the event socket path so the test controls how the bytes are
    // split.
    QDir().mkpath(QFileInfo(Paths::eventSocketPath()).absolutePath());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // address{} zeroed sun_path, so the copied path stays terminated as long as it is shorter than
    // the field.
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    constexpr int kRecords = 300;
    QByteArray stream;
    for (int n = 0; n < kRecords; ++n) {
        DriverEventRec rec{};
        rec.fEventCode = 30;
        // Each record carries its index in fCount so the delivery order can be checked.
        rec.fCount = uint64_t(n);
        SetFixedFieldText(rec.fDiskBSDName, sizeof rec.fDiskBSDName, "sda");
        stream += DriverEventRecToBytes(rec);
    }
    std::thread daemon([&] {
        const int client = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(client, 0);
        // Sends all but the last 100 bytes, then the rest after 50 ms, so the final record arrives
        // in two reads.
        ASSERT_EQ(SendAll(client, stream.constData(), size_t(stream.size() - 100)), true);
        std::this_thread::sleep_for(50ms);
        ASSERT_EQ(SendAll(client, stream.constData() + stream.size() - 100, 100), true);
        ::shutdown(client, SHUT_WR);
        char byte;
        (void)::read(client, &byte, 1); // until the reader closes its end
        ::close(client);
    });
    auto reader = startReader();
    const bool all = waitUntil([&] { return fRecords.size() == size_t(kRecords); });
    // One hand-off per read: a few, not one per record.
    const int handOffs = reader->handOffCount();
    // Destroying the reader closes its socket. That ends the daemon thread's blocking read, so
    // join can return.
    reader.reset();
    daemon.join();
    ::close(listener);
    ASSERT_TRUE(all) << fRecords.size();
    for (int n = 0; n < kRecords; ++n)
        ASSERT_EQ(fRecords[size_t(n)]->count(), uint64_t(n));
    // With 300 records, the hand-offs must number between 300/64 = 4 and 300/10 = 30, so records
    // are grouped per read and not handed off one by one.
    EXPECT_GE(handOffs, kRecords / 64);
    EXPECT_LE(handOffs, kRecords / 10);
}

TEST_F(IntakeTest, NothingIsReadBeforeCanCheckForErrors)
{
    // The reader exists before the simulator but is not yet allowed to check.
    auto reader = startReader(false);
    Simulator sim(fRoot, "code=12\n");
    ASSERT_TRUE(sim.started());
    // The simulator sees no client within 300 ms, and the reader holds no socket.
    EXPECT_FALSE(sim.waitForOutput("client connected", 300ms));
    EXPECT_EQ(reader->socketDescriptor(), -1);
    // Allowing checks makes the reader connect and deliver the simulator's code 12 record.
    reader->setCanCheckForErrors(true);
    ASSERT_TRUE(waitUntil([&] { return fRecords.size() == 1; }));
    EXPECT_EQ(fRecords[0]->eventCode(), 12u);
}

TEST_F(IntakeTest, ReaderWaitsForAbsentDaemon)
{
    auto reader = startReader();
    // With no daemon, the reader counts no connection within 200 ms.
    EXPECT_FALSE(waitUntil([&] { return reader->connectionCount() > 0; }, 200ms));
    EXPECT_EQ(reader->socketDescriptor(), -1); // no socket left open between attempts
    // Once the simulator starts, the reader connects through its own retries and delivers code 25.
    Simulator sim(fRoot, "code=25 disk=sdc\n");
    ASSERT_TRUE(sim.started());
    ASSERT_TRUE(waitUntil([&] { return fRecords.size() == 1; }));
    EXPECT_EQ(fRecords[0]->eventCode(), 25u);
}

TEST_F(IntakeTest, DriverCommandsThroughSimulator)
{
    // The simulator knows disk sda with ID 0x1234 and label "Data Disk", and it reports status
    // state 3.
    Simulator sim(fRoot, "wait-client\n", {"--disk", "sda=0x1234:Data Disk", "--status-state", "3"});
    ASSERT_TRUE(sim.started());
    auto reader = startReader();
    ASSERT_TRUE(sim.waitForOutput("client connected"));

    DriverCommands commands;
    uint64_t id = 1;
    char label[32];
    // Filled with 0x55 so that any byte the command did not write stands out.
    std::memset(label, 0x55, sizeof label);
    commands.requestFromDriverDiskID(&id, label, sizeof label, "sda");
    EXPECT_EQ(id, 0x1234u);
    EXPECT_STREQ(label, "Data Disk");
    // Each command connects and disconnects by itself, so afterwards the lock is free and no data
    // port is held.
    EXPECT_TRUE(commands.connectionLockIsFree());
    EXPECT_EQ(commands.dataPort(), 0u);

    commands.requestFromDriverDiskID(&id, label, sizeof label, "sdz"); // unknown to the driver
    // An unknown disk gives ID 0 and clears the whole label buffer, all 32 bytes.
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(QByteArray(label, sizeof label), QByteArray(sizeof label, '\0'));

    commands.startMirrorRebuildForVolumeWithID(77);
    EXPECT_TRUE(sim.waitForOutput("rebuild volume=77"));

    // Command 27: the state comes back as an event with code 13.
    commands.requestStatusDisplayStateFromDriver();
    ASSERT_TRUE(waitUntil([&] { return fRecords.size() == 1; })) << sim.output().toStdString();
    EXPECT_EQ(fRecords[0]->eventCode(), 13u);
    EXPECT_EQ(fRecords[0]->statusDisplayState(), 3);

    // A record about a disk asks the driver for the disk's ID and label.
    const EventRecordFactory records(&commands, {});
    const ErrorRecordPtr made = ErrorRecord::createEventRecordWithEventCode(records, 86, "sda");
    EXPECT_EQ(made->diskID(), 0x1234u);
    EXPECT_EQ(made->diskLabel(), QString("Data Disk"));
    EXPECT_EQ(made->statusDisplayState(), 3);
    // The description ends with the disk ID as 16 zero-padded hex digits, so 0x1234 becomes
    // 0000000000001234.
    EXPECT_TRUE(made->diskDescriptionString()->endsWith(", Corvane ID: 0000000000001234"));
    EXPECT_TRUE(commands.connectionLockIsFree());
}

TEST_F(IntakeTest, DriverAbsentOrRefusingGivesDefaults)
{
    DriverCommands absent;
    uint64_t id = 9;
    char label[32];
    std::memset(label, 0x55, sizeof label);
    // With no driver listening, the ID is set to 0 and every 0x55 byte of the label is cleared.
    absent.requestFromDriverDiskID(&id, label, sizeof label, "sda");
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(QByteArray(label, sizeof label), QByteArray(sizeof label, '\0'));
    EXPECT_TRUE(absent.connectionLockIsFree());
    absent.connectToDriver();
    // connectToDriver found no driver, so sending command 27 fails.
    EXPECT_FALSE(absent.sendCommandToDriver(27, nullptr, 0, nullptr, nullptr));
    absent.disconnectFromDriver();
    EXPECT_TRUE(absent.connectionLockIsFree());

    // With no driver, a record about a disk is still made: empty label, disk ID 0.
    const EventRecordFactory records(&absent, {});
    const ErrorRecordPtr made = ErrorRecord::createEventRecordWithEventCode(records, 90, "sda");
    EXPECT_EQ(made->diskID(), 0u);
    EXPECT_EQ(made->diskLabel(), QString(""));

    // A simulator that refuses the opening handshake, even though it knows sda.
    Simulator sim(fRoot, {}, {"--refuse-handshake", "--disk", "sda=5:X"});
    ASSERT_TRUE(sim.started());
    DriverCommands refused;
    refused.requestFromDriverDiskID(&id, label, sizeof label, "sda");
    EXPECT_EQ(id, 0u);
    // The refused open, command 0, ends the request before command 6, the disk ID request, is
    // sent. The caller gets the defaults and the lock is released.
    EXPECT_TRUE(sim.waitForOutput("command 0 (open): refused"));
    EXPECT_FALSE(sim.output().contains("command 6"));
    EXPECT_TRUE(refused.connectionLockIsFree());
}

TEST_F(IntakeTest, OperationRecordTable)
{
    // Each case maps an operation record's kind and operation to an expected event code and status
    // display state. Code 0 marks a pair for which no record may be made.
    struct Case {
        int32_t kind, operation;
        uint32_t code;
        int32_t state;
    } cases[] = {
        {114, 66, 92, 2},
        {117, 65, 99, 2},
        {117, 1, 99, 2},
        {118, 66, 100, 2},
        {205, 65, 90, 1},
        {205, 66, 91, 1},
        {206, 65, 93, 2},
        {206, 66, 92, 2},
        {107, 65, 0, 0},
        {114, 65, 0, 0},
        {205, 67, 0, 0},
        {999, 65, 0, 0},
    };
    // With no driver, records are made from the operation record alone.
    const EventRecordFactory records(nullptr, {});
    for (const Case& c : cases) {
        CorvaneEventRec rec{};
        rec.fKind = c.kind;
        rec.fOperation = c.operation;
        rec.fVolumeID = 42;
        const ErrorRecordPtr r = ErrorRecord::createEventRecordWithCorvaneEventRec(records, &rec, "sda");
        if (c.code == 0) {
            EXPECT_FALSE(r) << c.kind << "/" << c.operation;
            continue;
        }
        ASSERT_TRUE(r) << c.kind << "/" << c.operation;
        EXPECT_EQ(r->eventCode(), c.code);
        EXPECT_EQ(r->statusDisplayState(), c.state);
        EXPECT_EQ(r->volumeID(), 42u);
        // Records made from operation records never ask for a dialog.
        EXPECT_FALSE(r->displayDialog());
    }
    // A null operation record gives no record.
    EXPECT_FALSE(ErrorRecord::createEventRecordWithCorvaneEventRec(records, nullptr, "sda"));
}

namespace {

// A driver service that answers each request with a reply chosen by the test, recording requests.
class ScriptedDriver {
public:
    using Reply = std::function<QByteArray(uint32_t selector, const QByteArray& input, uint32_t capacity)>;

    // Binds the driver socket path after removing any stale file, then serves on its own thread
    // until destroyed. A bind or listen failure is reported as a test failure.
    explicit ScriptedDriver(Reply reply) : fReply(std::move(reply))
    {
        const QByteArray path = Paths::driverSocketPath().toLocal8Bit();
        QDir().mkpath(Paths::runtimeFolder());
        fListen = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        ::unlink(path.constData());
        if (::bind(fListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fListen, 4) != 0)
            ADD_FAILURE() << "cannot listen on " << path.constData();
        fThread = std::thread([this] { serve(); });
    }
    // Shutting down the listening socket makes the blocked accept fail, so serve returns and the
    // join completes.
    ~ScriptedDriver()
    {
        ::shutdown(fListen, SHUT_RDWR);
        ::close(fListen);
        fThread.join();
    }
    // Returns a copy taken under the lock, because serve appends from its own thread.
    std::vector<std::pair<uint32_t, QByteArray>> requests()
    {
        std::lock_guard<std::mutex> guard(fMutex);
        return fRequests;
    }

private:
    // Keeps reading until size bytes have come. End of stream or an error before that gives false.
    static bool readAll(int fd, void* data, size_t size)
    {
        char* p = static_cast<char*>(data);
        while (size > 0) {
            const ssize_t n = ::read(fd, p, size);
            if (n <= 0)
                return false;
            p += n;
            size -= size_t(n);
        }
        return true;
    }
    // Serves one connection at a time. A connection lasts until the client closes, a read fails,
    // or the reply is null or cannot be sent.
    void serve()
    {
        for (;;) {
            const int fd = ::accept(fListen, nullptr, nullptr);
            if (fd < 0)
                return;
            for (;;) {
                // Each request starts with three little-endian 32-bit fields: the selector, the
                // input length and the caller's output capacity.
                unsigned char header[12];
                if (!readAll(fd, header, sizeof header))
                    break;
                const uint32_t selector = qFromLittleEndian<uint32_t>(header);
                QByteArray input(qFromLittleEndian<uint32_t>(header + 4), '\0');
                if (!readAll(fd, input.data(), size_t(input.size())))
                    break;
                {
                    std::lock_guard<std::mutex> guard(fMutex);
                    fRequests.emplace_back(selector, input);
                }
                // The reply is chosen from the selector, input and capacity and sent unchanged, so
                // tests can send malformed replies.
                const QByteArray reply = fReply(selector, input, qFromLittleEndian<uint32_t>(header + 8));
                // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising
                // SIGPIPE.
                if (reply.isNull() || ::send(fd, reply.constData(), size_t(reply.size()), MSG_NOSIGNAL) < 0)
                    break; // a null reply hangs up
            }
            ::close(fd);
        }
    }

    Reply fReply;
    int fListen = -1;
    std::thread fThread;
    // Guards fRequests, which serve fills and requests() copies.
    std::mutex fMutex;
    std::vector<std::pair<uint32_t, QByteArray>> fRequests;
};

// Builds a reply from a 32-bit status and a 32-bit output size, both little-endian, followed by
// the output. A claimedSize of 0 or more replaces the real size, so a reply can announce bytes it
// never sends.
QByteArray reply(int32_t status, const QByteArray& output, int32_t claimedSize = -1)
{
    QByteArray r(8, '\0');
    qToLittleEndian<int32_t>(status, r.data());
    qToLittleEndian<uint32_t>(uint32_t(claimedSize < 0 ? output.size() : claimedSize), r.data() + 4);
    return r + output;
}

} // namespace

TEST_F(IntakeTest, CommandBuffersAreExact)
{
    // A 960-byte answer with the disk ID at offset 20 and the label at offset 28.
    QByteArray answer(960, '\0');
    qToLittleEndian<uint64_t>(0x0102030405060708ull, answer.data() + 20);
    std::memcpy(answer.data() + 28, "Label", 5);
    ScriptedDriver driver([&](uint32_t selector, const QByteArray&, uint32_t) {
        return selector == 6 ? reply(0, answer) : reply(0, {});
    });
    DriverCommands commands;
    uint64_t id = 0;
    char label[4];
    commands.requestFromDriverDiskID(&id, label, sizeof label, "abcdefghijklmnopqrst"); // 20 bytes
    EXPECT_EQ(id, 0x0102030405060708ull);
    EXPECT_EQ(QByteArray(label, 4), "Labe"); // at most the buffer size, unterminated
    commands.startMirrorRebuildForVolumeWithID(0x1122334455667788ull);

    const auto requests = driver.requests();
    // Each of the two commands runs as three requests: selector 0, then its own selector, then 1.
    ASSERT_EQ(requests.size(), 6u);
    const uint32_t expectedSelectors[] = {0, 6, 1, 0, 17, 1};
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].first, expectedSelectors[i]);
    // The disk ID request input is 260 bytes: 1 in the first byte, then the disk name from offset
    // 4, cut here from 20 bytes to 16.
    QByteArray expected6(260, '\0');
    expected6[0] = 1;
    std::memcpy(expected6.data() + 4, "abcdefghijklmnop", 16);
    EXPECT_EQ(requests[1].second, expected6);
    // The rebuild request input is 24 bytes: the volume ID little-endian in the first 8, and 2 in
    // byte 8.
    QByteArray expected17(24, '\0');
    qToLittleEndian<uint64_t>(0x1122334455667788ull, expected17.data());
    expected17[8] = 2;
    EXPECT_EQ(requests[4].second, expected17);
    // The opening request carries no input.
    EXPECT_TRUE(requests[0].second.isEmpty());
}

TEST_F(IntakeTest, GarbageOrHangUpFailsOnlyTheCommand)
{
    // A well-formed 960-byte answer whose ID byte is 9, used only behind a failure status.
    QByteArray good(960, '\0');
    good[20] = 9;
    // Each case is a reply to the disk ID request that must fail only that command: output over
    // the size limit, a 2-byte reply shorter than the header, a claim of 960 bytes with only 10
    // sent, a hang-up, and a failure status with good data.
    const struct Case {
        const char* what;
        QByteArray replyTo6;
    } cases[] = {
        {"size beyond capacity", reply(0, QByteArray(961, 'x'))},
        {"short reply", QByteArray("\0\0", 2)},
        {"claimed size not sent", reply(0, QByteArray(10, 'x'), 960)},
        {"hang-up", QByteArray()},
        {"failure status", reply(-3, good)},
    };
    for (const Case& c : cases) {
        // A new driver for each pass. The previous one is destroyed at the end of its pass, which
        // closes its socket.
        ScriptedDriver driver(
            [&](uint32_t selector, const QByteArray&, uint32_t) { return selector == 6 ? c.replyTo6 : reply(0, {}); });
        // Commands here build their connection with a 300 ms reply timeout, so the case that
        // claims more than it sends ends instead of waiting.
        DriverCommands commands([] {
            auto connection = std::make_unique<DriverConnection>(Paths::driverSocketPath());
            connection->setReplyTimeout(300ms); // a driver that goes silent mid-reply
            return connection;
        });
        // Connecting once confirms the driver is reachable, so the failure that follows comes from
        // the reply alone.
        commands.connectToDriver();
        ASSERT_NE(commands.dataPort(), 0u) << c.what;
        commands.disconnectFromDriver();
        uint64_t id = 5;
        char label[32];
        std::memset(label, 1, sizeof label);
        commands.requestFromDriverDiskID(&id, label, sizeof label, "sda");
        // Every case leaves the defaults: ID 0, the label zeroed and the lock free.
        EXPECT_EQ(id, 0u) << c.what;
        EXPECT_EQ(QByteArray(label, 32), QByteArray(32, '\0')) << c.what;
        EXPECT_TRUE(commands.connectionLockIsFree()) << c.what;
    }
}

namespace {

// A listener at a socket path that answers every connection with the given bytes and keeps it
// open. With asUser it serves as that user (the credentials a peer sees are the ones of listen()),
// as a member of the corvane group would after binding the path first.
class SquattingListener {
public:
    // Binds in the parent, then forks a child that listens and answers. The parent waits for the
    // child's byte on the pipe, so no connection is tried before listen().
    SquattingListener(const QString& path, const QByteArray& reply, std::optional<uid_t> asUser)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QByteArray native = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // On failure, fReady stays false and the destructor has no child to stop.
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return;
        int listening[2];
        if (::pipe(listening) != 0)
            return;
        fPid = ::fork();
        if (fPid == 0) {
            // The group is dropped before the user, because a process that is no longer root
            // cannot change its group. A failed drop ends the child with status 1 and sends no
            // byte on the pipe.
            if (asUser && (::setgid(*asUser) != 0 || ::setuid(*asUser) != 0))
                ::_exit(1);
            ::listen(fd, 4);
            (void)!::write(listening[1], "l", 1);
            // Accepts forever, writes the reply to each client and never closes it. The child ends
            // only when killed.
            for (;;) {
                const int client = ::accept(fd, nullptr, nullptr);
                if (client >= 0)
                    (void)!::write(client, reply.constData(), size_t(reply.size())); // kept open until the exit
            }
        }
        ::close(fd);
        ::close(listening[1]);
        char byte = 0;
        fReady = fPid > 0 && ::read(listening[0], &byte, 1) == 1; // connections before listen() are refused
        ::close(listening[0]);
    }
    // Kills the child and reaps it, so no process is left serving the path.
    ~SquattingListener()
    {
        if (fPid > 0) {
            ::kill(fPid, SIGKILL);
            ::waitpid(fPid, nullptr, 0);
        }
    }
    bool ready() const { return fReady; }

private:
    pid_t fPid = -1;
    bool fReady = false;
};

} // namespace

TEST_F(IntakeTest, SocketsServedByAnotherUserAreRefusedWithALogLine)
{
    // setuid in the listener needs root, so the test is skipped otherwise.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to serve a socket as another user";
    // A code 30 record, sent to every client of the events listener.
    DriverEventRec forged{};
    forged.fEventCode = 30;
    const QByteArray record = DriverEventRecToBytes(forged);
    // Shared with the reader's detached thread, which may outlive an iteration.
    struct Lines {
        std::mutex lock;
        QStringList lines;
    };
    // Both callbacks hold the log lines through a shared pointer, so the lines stay valid if the
    // reader's thread logs after this pass ends.
    auto shared = std::make_shared<Lines>();
    auto log = [shared](const QString& line) {
        std::lock_guard lock(shared->lock);
        shared->lines << line;
    };
    auto logged = [shared] {
        std::lock_guard lock(shared->lock);
        return shared->lines;
    };

    // Runs once with the listeners serving as user 65534 and once as root.
    for (const bool squatter : {true, false}) {
        SCOPED_TRACE(squatter ? "another user" : "root");
        // Removes socket files left by the previous pass so the listeners can bind.
        QFile::remove(Paths::eventSocketPath());
        QFile::remove(Paths::driverSocketPath());
        fRecords.clear();
        {
            std::lock_guard lock(shared->lock);
            shared->lines.clear();
        }
        // 65534 is used as both the user ID and the group ID of the listener.
        const std::optional<uid_t> user = squatter ? std::optional<uid_t>(65534) : std::nullopt;
        SquattingListener events(Paths::eventSocketPath(), record, user);
        // The driver listener answers every client with 8 zero bytes.
        SquattingListener driver(Paths::driverSocketPath(), QByteArray(8, '\0'), user);
        ASSERT_TRUE(events.ready() && driver.ready());

        auto reader = std::make_unique<DaemonInterface>(Paths::eventSocketPath(), kFast);
        reader->setRefusalLog(log);
        reader->setErrorRecordHandler([this](const ErrorRecordPtr& r) { fRecords.push_back(r); });
        reader->setCanCheckForErrors(true);
        DriverConnection connection(Paths::driverSocketPath(), log);
        // The driver connection opens only when the listener runs as root.
        EXPECT_EQ(connection.open(), !squatter);
        if (squatter) {
            // Several connection attempts, one line each for the two sockets.
            EXPECT_FALSE(waitUntil([&] { return !fRecords.empty(); }, 400ms));
            EXPECT_EQ(reader->connectionCount(), 0);
            const QStringList refused = logged();
            // Exactly two lines despite repeated attempts: one for the event socket and one for
            // the driver socket.
            ASSERT_EQ(refused.size(), 2) << refused.join(QStringLiteral(" | ")).toStdString();
            for (const QString& line : refused)
                EXPECT_TRUE(line.contains(QStringLiteral("of user 65534, not by the RAID daemon")))
                    << line.toStdString();
        } else {
            // When root serves, the record arrives and nothing is logged.
            EXPECT_TRUE(waitUntil([&] { return fRecords.size() == 1; }));
            EXPECT_TRUE(logged().isEmpty());
        }
    }
}
