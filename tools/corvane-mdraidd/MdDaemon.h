#pragma once
// The daemon's one loop: kernel notifications (udev events on block devices, POLLPRI on md
// attributes), the agent's event connections and its driver command connections, all on one
// thread, so the arrays, the event mapper and the backlog have a single owner.
#include "EventBacklog.h"
#include "MdDriverCommands.h"
#include "MdEventMapper.h"
#include "MdSysfs.h"

#include <QString>

#include <map>
#include <vector>

struct udev;
struct udev_monitor;

struct MdDaemonOptions {
    QString sysfsRoot = QStringLiteral("/sys");
    QString devRoot = QStringLiteral("/dev");
    size_t backlogCapacity = 1024;
    bool useUdev = true;
    const char* adminGroup = "sudo";
};

class MdDaemon {
public:
    explicit MdDaemon(MdDaemonOptions options);
    ~MdDaemon();
    MdDaemon(const MdDaemon&) = delete;
    MdDaemon& operator=(const MdDaemon&) = delete;

    // Opens the sockets at the agent's paths; false (logged) when they cannot be served.
    bool start();
    // Runs until SIGTERM or SIGINT; SIGHUP looks at every array again. Returns the exit code.
    int run();

private:
    void rescan();
    // keep: hold the record for the next agent when none is connected.
    void dispatch(const DriverEventRec& record, bool keep = true);
    bool sendToClient(int fd, const DriverEventRec& record);
    void acceptEventClient();
    void acceptDriverClient();
    bool serveDriverRequest(int fd);
    void updateWatches(const std::vector<MdArray>& arrays);
    void logProgress();
    void openUdev();
    void drainUdev();
    void closeAll();

    MdDaemonOptions fOptions;
    MdSysfs fSysfs;
    MdEventMapper fMapper;
    MdDriverCommands fCommands;
    EventBacklog fBacklog;

    int fEventListen = -1;
    int fDriverListen = -1;
    int fSignalFd = -1;
    bool fSocketsServed = false;
    udev* fUdev = nullptr;
    udev_monitor* fUdevMonitor = nullptr;
    struct EventClient {
        int fd;
        bool mayAct;
    };
    std::vector<EventClient> fEventClients;
    std::vector<int> fDriverClients;
    std::map<QString, int> fWatches; // notified attribute path -> descriptor

    int64_t fRescanAtMs = 0; // -1: none due
    int64_t fSafetyRescanAtMs = -1;
    int64_t fProgressAtMs = -1;
    std::map<QByteArray, std::pair<QByteArray, int>> fProgressStep; // array -> running sync, last tenth logged
    std::vector<MdArray> fArrays;
    bool fStateReportWanted = false; // asked for while no agent listened
};
