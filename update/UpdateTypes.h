#pragma once
// Codes the update monitor reports to its completion targets, and the target interface.
#include <cstdint>

namespace UpdateOperation {
enum : int32_t {
    kNone = 0,
    kVersionsList = 1,
    kReleaseNotes = 2,
    kImageFile = 3,
};
}

namespace UpdateState {
enum : int32_t {
    kIdle = 0,
    kRunning = 1,
    kRetrying = 3, // reported to the target only
    kFinished = 4,
};
}

namespace UpdateError {
enum : int32_t {
    kNone = 0,
    kCouldNotStartOrSave = 1, // a download could not be started, or its file could not be saved
    kBadVersionsList = 2,     // not a property list, or no usable entry
    kCancelled = 3,
    kNotConnected = 4,
    kServerUnavailable = 5, // timed out, host not found, refused, or an error answer
    kFileMissing = 6,       // missing, empty, a directory, unreadable, or no data
    kAllURLsTried = 7,
};
}

// Type of a chosen release: 1 the update (same major version line), 2 the upgrade.
namespace UpdateType {
enum : int32_t {
    kUpdate = 1,
    kUpgrade = 2,
};
}

// Told about every state change of the monitor's operations, on the main thread.
class UpdateDownloadTarget {
public:
    virtual ~UpdateDownloadTarget() = default;
    virtual void downloadCompleteWithOperation(
        int32_t operation, int32_t state, int32_t error, int32_t percentDone) = 0;
};
