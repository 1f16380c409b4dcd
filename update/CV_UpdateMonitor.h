#pragma once
// The agent's update monitor: watches for releases of the agent itself, one shared instance.
#include "update/Zel_UpdateMonitor.h"

#include <sys/types.h>

class CV_UpdateMonitor : public Zel_UpdateMonitor {
    Q_OBJECT
public:
    explicit CV_UpdateMonitor(Options options = {}, QObject* parent = nullptr);

    // The shared instance, created on first use on the main thread and owned by the application
    // object.
    static CV_UpdateMonitor* cvUpdateMonitorPtr();

    // The versions-list URLs to try, in order: the local override "CurrentVersions.xml" in the
    // application support folder first when it and the marker file "TestCurrentVersionsEnabled"
    // beside it are regular files owned by requiredOwner (the super-user), then remoteURL.
    static QStringList currentVersionFileURLArray(const QString& remoteURL, uid_t requiredOwner = 0);
};
