#pragma once
// The driver service's side of the command exchange of platform/DriverConnection.h: reading one
// request frame and writing its reply, and the payloads of the commands a service answers.
#include <QByteArray>

#include <chrono>
#include <cstdint>
#include <optional>

namespace DriverService {

// Reply statuses: success, a command the service could not carry out, a selector it does not know.
inline constexpr int32_t kSuccess = 0;
inline constexpr int32_t kFailed = 1;
inline constexpr int32_t kUnsupported = -1;

struct Request {
    uint32_t selector = 0;
    uint32_t capacity = 0; // the most output bytes the caller takes
    QByteArray input;
};

enum class ReadResult { Request, Closed, Oversized };

// Reads one request. A frame that does not complete within frameTimeout once its first byte is
// there counts as Closed; a size beyond DriverConnection::kMaxPayload is Oversized (the stream can
// no longer be followed and must be dropped).
ReadResult ReadRequest(int fd, Request* request, std::chrono::milliseconds frameTimeout);
// Writes the reply; output beyond the request's capacity is cut. False when the peer is gone.
bool SendReply(int fd, const Request& request, int32_t status, const QByteArray& output);

// Command 6: the BSD name asked for (at most 16 bytes, up to the first zero); none when the input
// is too short to hold it.
std::optional<QByteArray> DiskNameOfRequest(const QByteArray& input);
// Command 6's answer: the disk ID at offset 20 and the label from offset 28, within capacity.
QByteArray DiskInfoReply(uint32_t capacity, uint64_t diskID, const QByteArray& label);
// Command 17: the volume ID; none when the input is too short.
std::optional<uint64_t> VolumeIDOfRebuildRequest(const QByteArray& input);

} // namespace DriverService
