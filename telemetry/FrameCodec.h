#pragma once
// Frame delimiting of the job protocol: an unsigned LEB128 length prefix, then the binary
// encoding of one Zel.Jobs.Frame. Shared by the agent's transport and the worker program.
#include "Jobs.pb.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

constexpr uint32_t kMaxFrameLength = 5242880; // 5 MiB, allowed in both directions

// The length prefix of a frame body of `length` bytes.
std::string encodeFrameLength(uint32_t length);

// Serialises a frame and checks the size limit; throws JobTransportError(frameTooBig).
std::string serializeFrame(const Zel::Jobs::Frame& frame);

// Writes prefix and body of one frame to fd, retrying short writes. The caller holds whatever
// lock keeps frames of different threads apart. A closed pipe fails with SystemError(EPIPE)
// instead of raising SIGPIPE. Throws JobTransportError or SystemError.
void writeFrame(int fd, const Zel::Jobs::Frame& frame);

// Reads frames from a byte source shaped like read(2): returns the number of bytes read, 0 at
// end of stream, or -1 with errno set.
class FrameReader {
public:
    using ReadFunction = std::function<ssize_t(void* buffer, size_t count)>;
    explicit FrameReader(ReadFunction read) : fRead(std::move(read)) { }
    // A reader of a file descriptor that retries interrupted reads.
    static FrameReader forFileDescriptor(int fd);

    // The next length prefix; 0 when the stream ends cleanly before it. Throws ReadError or
    // JobTransportError (truncatedVarint, varintTooLong).
    uint32_t readLength();
    // Exactly `length` bytes; throws ReadError (eof inside the body, posix).
    std::string readBody(uint32_t length);
    // The next frame. Returns false when reading must stop without an error: a clean end of
    // stream, a length of 0 or a length over the limit. Throws on read, framing or decoding
    // errors (FrameDecodeError).
    bool readFrame(Zel::Jobs::Frame& frame);

private:
    ssize_t readSome(void* buffer, size_t count);
    ReadFunction fRead;
};
