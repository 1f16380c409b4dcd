/*
 * Turns job frames into length-prefixed byte streams and back for the pipes between the agent and
 * its worker. writeFrame serialises a frame, checks it against kMaxFrameLength and writes a LEB128
 * length and then the body. FrameReader pulls bytes through a read(2)-shaped function: readFrame
 * reads a length with readLength, reads the body with readBody and then parses it.
 */
#include "telemetry/FrameCodec.h"
#include "telemetry/JobErrors.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

// Emits 7 bits per byte, low bits first, and sets the high bit on every byte but the last. For
// example, 300 becomes 0xAC (44 | 0x80) followed by 0x02, and a value below 128 is one byte.
std::string encodeFrameLength(uint32_t length)
{
    std::string prefix;
    uint32_t value = length;
    while (value >= 0x80) {
        prefix.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    prefix.push_back(static_cast<char>(value & 0x7F));
    return prefix;
}

std::string serializeFrame(const Zel::Jobs::Frame& frame)
{
    // The size is checked before serialising, so a frame that is too large is never encoded.
    const size_t size = frame.ByteSizeLong();
    if (size > kMaxFrameLength)
        throw JobTransportError(JobTransportError::frameTooBig);
    std::string body;
    if (!frame.SerializeToString(&body))
        throw FrameDecodeError(static_cast<qsizetype>(size));
    return body;
}

// Writes all of data; SIGPIPE is blocked on this thread for the duration and a pending one is
// consumed, so a worker that has gone away shows up as EPIPE and not as a dead agent.
static void writeAll(int fd, const std::string& data)
{
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was already pending before this write belongs to someone else and is left
    // alone.
    const bool wasPending = sigismember(&pending, SIGPIPE);

    int failure = 0;
    size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failure = errno;
            break;
        }
        written += static_cast<size_t>(n);
    }
    if (failure == EPIPE && !wasPending) {
        const timespec zero{0, 0};
        // Takes the SIGPIPE that the failed write raised while it was blocked, so that restoring
        // the mask does not deliver it. A zero timeout makes this a poll.
        while (sigtimedwait(&pipeSignal, nullptr, &zero) < 0 && errno == EINTR) { }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (failure)
        throw SystemError(QStringLiteral("Writing to the worker"), failure);
}

void writeFrame(int fd, const Zel::Jobs::Frame& frame)
{
    const std::string body = serializeFrame(frame);
    // The prefix gives the body's length in bytes.
    writeAll(fd, encodeFrameLength(static_cast<uint32_t>(body.size())));
    writeAll(fd, body);
}

FrameReader FrameReader::forFileDescriptor(int fd)
{
    // The fd is captured by value; the reader neither owns it nor closes it.
    return FrameReader([fd](void* buffer, size_t count) -> ssize_t {
        for (;;) {
            const ssize_t n = ::read(fd, buffer, count);
            if (n >= 0 || errno != EINTR)
                return n;
        }
    });
}

ssize_t FrameReader::readSome(void* buffer, size_t count)
{
    return fRead(buffer, count);
}

uint32_t FrameReader::readLength()
{
    uint32_t value = 0;
    // A 32-bit value takes at most five 7-bit groups. Tracing 0xAC 0x02: the first byte adds 44
    // and continues, and the second adds 2<<7, giving 300.
    for (int i = 0; i < 5; ++i) {
        unsigned char byte = 0;
        const ssize_t n = readSome(&byte, 1);
        if (n < 0)
            throw ReadError::posixError(errno);
        if (n == 0) {
            // End of stream before any byte is a clean end. After a partial prefix it is a
            // truncation.
            if (i == 0)
                return 0;
            throw JobTransportError(JobTransportError::truncatedVarint);
        }
        if (i == 4) {
            if (byte & 0x80)
                throw JobTransportError(JobTransportError::varintTooLong);
            return value | (static_cast<uint32_t>(byte) << 28);
        }
        value |= static_cast<uint32_t>(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80))
            return value;
    }
    return value; // not reached
}

std::string FrameReader::readBody(uint32_t length)
{
    // The whole body is allocated up front. readFrame limits the length before this call.
    std::string body(length, '\0');
    size_t received = 0;
    while (received < length) {
        const ssize_t n = readSome(body.data() + received, length - received);
        if (n < 0)
            throw ReadError::posixError(errno);
        if (n == 0)
            throw ReadError::endOfFile();
        received += static_cast<size_t>(n);
    }
    return body;
}

bool FrameReader::readFrame(Zel::Jobs::Frame& frame)
{
    const uint32_t length = readLength();
    // An encoded length of 0 gives the same result as a clean end of stream: reading stops.
    if (length == 0 || length > kMaxFrameLength)
        return false;
    const std::string body = readBody(length);
    // Clear resets the caller's frame first, so fields from an earlier frame do not remain after
    // the parse.
    frame.Clear();
    if (!frame.ParseFromString(body))
        throw FrameDecodeError(static_cast<qsizetype>(length));
    return true;
}
