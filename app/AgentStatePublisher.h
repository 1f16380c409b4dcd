#pragma once
// Publishes the agent's status and dialog queue on its control bus each time they change, so
// front ends and tools follow the monitor without polling it.
//
// Anything that may change the state (a disk list or SMART notification, a dialog shown, closed
// or queued, the status display redrawn) calls stateMayHaveChanged(), from any thread; the maps
// are rebuilt once on the main thread after the current event, and the bus sends a signal only
// for a map that differs from the one it sent last.
#include <QObject>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <vector>

#include "platform/NotificationCenter.h"

class ControlBus;

class AgentStatePublisher : public QObject {
    Q_OBJECT
public:
    struct Sources {
        std::function<QVariantMap()> status;
        std::function<QVariantMap()> dialogs;
    };
    // Observes the disk list's and the SMART checks' notifications in the default center.
    AgentStatePublisher(ControlBus& bus, Sources sources, QObject* parent = nullptr);
    ~AgentStatePublisher() override;

    void stateMayHaveChanged();
    // Rebuilds and publishes now.
    void publish();

private:
    ControlBus& fBus;
    Sources fSources;
    std::atomic<bool> fScheduled{false};
    std::vector<NotificationCenter::ObserverId> fObservers;
};
