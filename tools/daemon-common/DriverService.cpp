#include "DriverService.h"

#include "core/DriverCommands.h"
#include "core/DriverEventRec.h"
#include "platform/DriverConnection.h"
#include "platform/SocketIO.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace DriverService {

ReadResult ReadRequest(int fd, Request* request, std::chrono::milliseconds frameTimeout)
{
    unsigned char header[12];
    // The first byte may take as long as the caller likes; the rest of the frame follows at once.
    if (!RecvAll(fd, header, 1) || !RecvAll(fd, header + 1, sizeof header - 1, frameTimeout))
        return ReadResult::Closed;
    request->selector = qFromLittleEndian<uint32_t>(header);
    const uint32_t inputSize = qFromLittleEndian<uint32_t>(header + 4);
    request->capacity = qFromLittleEndian<uint32_t>(header + 8);
    if (inputSize > DriverConnection::kMaxPayload || request->capacity > DriverConnection::kMaxPayload)
        return ReadResult::Oversized;
    request->input = QByteArray(qsizetype(inputSize), '\0');
    if (inputSize > 0 && !RecvAll(fd, request->input.data(), inputSize, frameTimeout))
        return ReadResult::Closed;
    return ReadResult::Request;
}

bool SendReply(int fd, const Request& request, int32_t status, const QByteArray& output)
{
    const QByteArray body = output.left(qsizetype(request.capacity));
    unsigned char header[8];
    qToLittleEndian<int32_t>(status, header);
    qToLittleEndian<uint32_t>(uint32_t(body.size()), header + 4);
    return SendAll(fd, header, sizeof header) && (body.isEmpty() || SendAll(fd, body.constData(), size_t(body.size())));
}

std::optional<QByteArray> DiskNameOfRequest(const QByteArray& input)
{
    if (input.size() < 20)
        return std::nullopt;
    return FixedFieldText(input.constData() + 4, 16);
}

QByteArray DiskInfoReply(uint32_t capacity, uint64_t diskID, const QByteArray& label)
{
    QByteArray output(qsizetype(std::min<uint32_t>(capacity, DriverCommands::kDiskIDOutputSize)), '\0');
    constexpr qsizetype idOffset = DriverCommands::kDiskIDOutputIDOffset;
    constexpr qsizetype labelOffset = DriverCommands::kDiskIDOutputLabelOffset;
    if (output.size() >= idOffset + 8)
        qToLittleEndian<uint64_t>(diskID, output.data() + idOffset);
    if (output.size() > labelOffset) {
        const QByteArray cut = label.left(output.size() - labelOffset);
        std::memcpy(output.data() + labelOffset, cut.constData(), size_t(cut.size()));
    }
    return output;
}

std::optional<uint64_t> VolumeIDOfRebuildRequest(const QByteArray& input)
{
    if (input.size() < 8)
        return std::nullopt;
    return qFromLittleEndian<uint64_t>(input.constData());
}

} // namespace DriverService
