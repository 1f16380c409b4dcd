#include "app/AgentStatePublisher.h"

#include "disks/Disk.h"
#include "disks/DiskList.h"
#include "platform/ControlBus.h"

AgentStatePublisher::AgentStatePublisher(ControlBus& bus, Sources sources, QObject* parent)
    : QObject(parent), fBus(bus), fSources(std::move(sources))
{
    for (const char* name : {kDiskAppearedNotification, kDiskDisappearedNotification, kDiskChangedNotification,
             kDiskStatusChangedNotification, kSMART_TestOnAllDisksFinishedNotification, kSMART_TestStartedNotification,
             kSMART_TestFinishedNotification}) {
        fObservers.push_back(NotificationCenter::defaultCenter().addObserver(
            QLatin1String(name), nullptr, [this](const Notification&) { stateMayHaveChanged(); }));
    }
}

AgentStatePublisher::~AgentStatePublisher()
{
    for (NotificationCenter::ObserverId id : fObservers)
        NotificationCenter::defaultCenter().removeObserver(id);
}

void AgentStatePublisher::stateMayHaveChanged()
{
    if (fScheduled.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this, [this] { publish(); }, Qt::QueuedConnection);
}

void AgentStatePublisher::publish()
{
    fScheduled = false;
    if (fSources.status)
        fBus.publishStatus(fSources.status());
    if (fSources.dialogs)
        fBus.publishDialogs(fSources.dialogs());
}
