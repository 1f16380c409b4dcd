#include "MdDriverCommands.h"

#include "core/DriverCommands.h"

MdDriverCommands::MdDriverCommands(const MdSysfs& sysfs, const MdEventMapper& mapper) : fSysfs(sysfs), fMapper(mapper)
{
}

MdDriverCommands::Answer MdDriverCommands::handle(
    const DriverService::Request& request, bool peerMayAct, uint32_t timeStamp) const
{
    Answer answer;
    switch (request.selector) {
    case DriverCommands::kOpenHandshake:
    case DriverCommands::kCloseHandshake:
        break;
    case DriverCommands::kDiskIDAndLabel: {
        const std::optional<QByteArray> name = DriverService::DiskNameOfRequest(request.input);
        const MdMember* member = name ? fMapper.knownMember(*name) : nullptr;
        if (!member) {
            answer.status = DriverService::kFailed;
            answer.logLine = name ? QStringLiteral("disk %1 is no member of an md array").arg(QString::fromUtf8(*name))
                                  : QStringLiteral("disk request too short");
            break;
        }
        answer.output = DriverService::DiskInfoReply(request.capacity, member->diskID, member->label);
        break;
    }
    case DriverCommands::kStartMirrorRebuild: {
        const std::optional<uint64_t> volumeID = DriverService::VolumeIDOfRebuildRequest(request.input);
        answer.status = DriverService::kFailed;
        if (!volumeID) {
            answer.logLine = QStringLiteral("rebuild request too short");
            break;
        }
        const MdArray* known = fMapper.knownVolume(*volumeID);
        // Judge the array as it is now, not as last reported.
        const std::optional<MdArray> array = known ? fSysfs.readArray(known->kernelName) : std::nullopt;
        if (!array || array->volumeID != *volumeID) {
            answer.logLine = QStringLiteral("rebuild refused: no md array has volume ID %1")
                                 .arg(*volumeID, 16, 16, QLatin1Char('0'));
            break;
        }
        const QString which = QString::fromUtf8(array->kernelName);
        if (!peerMayAct) {
            answer.logLine = QStringLiteral("rebuild of %1 refused: the caller may not change arrays").arg(which);
        } else if (array->syncRunning()) {
            answer.logLine = QStringLiteral("rebuild of %1 refused: a %2 is running")
                                 .arg(which, QString::fromUtf8(array->syncAction));
        } else if (array->degraded > 0) {
            answer.logLine =
                QStringLiteral("rebuild of %1 refused: it is missing members; add a disk to rebuild it").arg(which);
        } else if (!array->resyncPending) {
            answer.logLine = QStringLiteral("rebuild of %1 refused: it is in sync").arg(which);
        } else {
            QString error;
            if (fSysfs.writeSyncAction(array->kernelName, "repair", &error)) {
                answer.status = DriverService::kSuccess;
                answer.logLine = QStringLiteral("rebuild of %1 started (repair)").arg(which);
            } else {
                answer.logLine = QStringLiteral("rebuild of %1 failed: %2").arg(which, error);
            }
        }
        break;
    }
    case DriverCommands::kReportStatusDisplayState: {
        const int32_t state = MdStatusDisplayState(fSysfs.readArrays());
        DriverEventRec rec = MdEventRecord(13, nullptr, nullptr, timeStamp);
        rec.fDefaultDisplayState = state;
        answer.event = rec;
        answer.logLine = QStringLiteral("status display state %1 reported").arg(state);
        break;
    }
    default:
        answer.status = DriverService::kUnsupported;
        answer.logLine = QStringLiteral("command %1 refused: not supported for md arrays").arg(request.selector);
        break;
    }
    return answer;
}
