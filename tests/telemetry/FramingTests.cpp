// Frame delimiting: length prefixes, limits and the reader's error cases.
#include "telemetry/FrameCodec.h"
#include "telemetry/JobErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

// A reader over a fixed byte string, handing out at most `chunk` bytes per read.
FrameReader bufferReader(std::string bytes, size_t chunk = 1 << 20)
{
    auto data = std::make_shared<std::string>(std::move(bytes));
    auto offset = std::make_shared<size_t>(0);
    return FrameReader([data, offset, chunk](void* buffer, size_t count) -> ssize_t {
        const size_t n = std::min({count, chunk, data->size() - *offset});
        std::memcpy(buffer, data->data() + *offset, n);
        *offset += n;
        return static_cast<ssize_t>(n);
    });
}

Zel::Jobs::Frame requestOfSize(size_t encodedSize)
{
    // Grow an opaque payload until the whole frame has exactly the wanted size.
    Zel::Jobs::Frame frame;
    auto* payload = frame.mutable_request()->mutable_payload();
    payload->set_type_url("type.googleapis.com/Zel.Jobs.WellKnown.Echo");
    size_t valueSize = encodedSize - 64;
    for (int attempt = 0; attempt < 8; ++attempt) {
        payload->set_value(std::string(valueSize, 'x'));
        const size_t size = frame.ByteSizeLong();
        if (size == encodedSize)
            return frame;
        valueSize = valueSize + encodedSize - size; // only the varint widths around it shift
    }
    ADD_FAILURE() << "cannot build a frame of " << encodedSize << " bytes";
    return frame;
}

} // namespace

TEST(FrameLength, PrefixesAreLeb128)
{
    const std::vector<std::pair<uint32_t, std::string>> cases = {
        {0, std::string("\x00", 1)},
        {1, "\x01"},
        {127, "\x7F"},
        {128, "\x80\x01"},
        {300, "\xAC\x02"},
        {kMaxFrameLength, "\x80\x80\xC0\x02"},
    };
    for (const auto& [length, bytes] : cases) {
        EXPECT_EQ(encodeFrameLength(length), bytes) << length;
        EXPECT_EQ(bufferReader(bytes).readLength(), length) << length;
    }
}

TEST(FrameLength, ReaderErrors)
{
    // Clean end before a prefix.
    EXPECT_EQ(bufferReader("").readLength(), 0u);
    // End after a continuation byte.
    try {
        bufferReader("\x80").readLength();
        FAIL() << "expected truncatedVarint";
    } catch (const JobTransportError& e) {
        EXPECT_EQ(e.kind(), JobTransportError::truncatedVarint);
    }
    // Five bytes with the high bit set.
    try {
        bufferReader("\xFF\xFF\xFF\xFF\xFF").readLength();
        FAIL() << "expected varintTooLong";
    } catch (const JobTransportError& e) {
        EXPECT_EQ(e.kind(), JobTransportError::varintTooLong);
    }
    // A fifth byte without the high bit ends the varint; its low four bits land at bit 28.
    EXPECT_EQ(bufferReader("\xFF\xFF\xFF\xFF\x7F").readLength(), 0xFFFFFFFFu);
    // A failing read carries errno.
    FrameReader failing([](void*, size_t) -> ssize_t {
        errno = EIO;
        return -1;
    });
    try {
        failing.readLength();
        FAIL() << "expected a posix error";
    } catch (const ReadError& e) {
        EXPECT_EQ(e.kind(), ReadError::posix);
        EXPECT_EQ(e.errorNumber(), EIO);
    }
}

TEST(FrameReading, RoundTripAndStops)
{
    Zel::Jobs::Frame frame;
    frame.mutable_jobstarted()->set_jobid(std::string(16, '\x01'));
    const std::string body = serializeFrame(frame);
    const std::string wire = encodeFrameLength(static_cast<uint32_t>(body.size())) + body;

    // Two frames delivered one byte at a time, then a clean end.
    FrameReader reader = bufferReader(wire + wire, 1);
    Zel::Jobs::Frame got;
    ASSERT_TRUE(reader.readFrame(got));
    EXPECT_EQ(got.jobstarted().jobid(), frame.jobstarted().jobid());
    ASSERT_TRUE(reader.readFrame(got));
    EXPECT_FALSE(reader.readFrame(got));

    // A zero prefix stops reading even when more bytes follow.
    EXPECT_FALSE(bufferReader(std::string("\x00", 1) + wire).readFrame(got));
    // So does a length over the limit, without reading the body.
    EXPECT_FALSE(bufferReader(encodeFrameLength(kMaxFrameLength + 1) + "abc").readFrame(got));

    // End of stream inside the body.
    try {
        bufferReader(wire.substr(0, wire.size() - 1)).readFrame(got);
        FAIL() << "expected eof";
    } catch (const ReadError& e) {
        EXPECT_EQ(e.kind(), ReadError::eof);
    }
    // A body that is no Frame (an unterminated length-delimited field).
    EXPECT_THROW(bufferReader(encodeFrameLength(3) + "\x0A\x7F\x01").readFrame(got), FrameDecodeError);
}

TEST(FrameWriting, FiveMebibyteBoundary)
{
    Zel::Jobs::Frame frame = requestOfSize(kMaxFrameLength);
    ASSERT_EQ(frame.ByteSizeLong(), kMaxFrameLength);
    const std::string body = serializeFrame(frame);
    EXPECT_EQ(body.size(), kMaxFrameLength);

    // The largest frame also reads back.
    Zel::Jobs::Frame got;
    ASSERT_TRUE(bufferReader(encodeFrameLength(kMaxFrameLength) + body).readFrame(got));
    EXPECT_EQ(got.request().payload().value().size(), frame.request().payload().value().size());

    Zel::Jobs::Frame tooBig = requestOfSize(kMaxFrameLength + 1);
    try {
        serializeFrame(tooBig);
        FAIL() << "expected frameTooBig";
    } catch (const JobTransportError& e) {
        EXPECT_EQ(e.kind(), JobTransportError::frameTooBig);
    }
}

TEST(FrameWriting, DefaultProgressEncodesToTheIdentifierAlone)
{
    const std::string id(16, '\x5A');
    Zel::Jobs::ProgressMessage progress;
    progress.set_jobid(id);
    progress.set_state(Zel::Jobs::ProgressMessage::NotStarted);
    progress.set_normalizedpercent(0);
    progress.set_completedwork(0);
    progress.set_totalwork(0);
    EXPECT_EQ(progress.SerializeAsString(), std::string("\x0A\x10", 2) + id);
}
