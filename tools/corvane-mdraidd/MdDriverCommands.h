#pragma once
// The driver commands as the md daemon answers them: the handshakes, a member's disk ID and
// label (6), "start a rebuild" of an out-of-sync array as a repair (17), and the status display
// state (27, answered on the event socket). Anything else is refused as unsupported.
#include "MdArray.h"
#include "MdEventMapper.h"
#include "MdSysfs.h"

#include "core/DriverEventRec.h"
#include "tools/daemon-common/DriverService.h"

#include <QString>

#include <optional>

class MdDriverCommands {
public:
    struct Answer {
        int32_t status = DriverService::kSuccess;
        QByteArray output;
        std::optional<DriverEventRec> event; // to write to the event socket (command 27)
        QString logLine;                     // what was done, for the journal; empty for handshakes
    };

    MdDriverCommands(const MdSysfs& sysfs, const MdEventMapper& mapper);

    // peerMayAct: the caller may change arrays (root or the admin group); reading needs nothing.
    Answer handle(const DriverService::Request& request, bool peerMayAct, uint32_t timeStamp) const;

private:
    const MdSysfs& fSysfs;
    const MdEventMapper& fMapper;
};
