#include "metrics/MetricsExporter.h"

#include "disks/Disk.h"
#include "disks/DiskList.h"
#include "metrics/MetricsEndpoint.h"
#include "metrics/MetricsText.h"
#include "metrics/MetricsTextfile.h"
#include "notify/PostOffice.h"

#include <QDateTime>

namespace {

double now()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

MetricsExporter::MetricsExporter(MetricsSettings settings, MetricsInputs inputs, QObject* parent)
    : QObject(parent), fSettings(std::move(settings)), fInputs(std::move(inputs)), fStartTime(now())
{
    fTextfileTimer.setSingleShot(true);
    fTextfileTimer.setInterval(fInputs.textfileDelay);
    connect(&fTextfileTimer, &QTimer::timeout, this, &MetricsExporter::writeTextfile);

    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Disk changes and SMART results arrive on the main thread.
    for (const char* name :
        {kDiskAppearedNotification, kDiskDisappearedNotification, kDiskChangedNotification,
            kDiskStatusChangedNotification, kDiskIO_CountUpdateFinishedNotification, kSMART_TestFinishedNotification}) {
        fObservers.push_back(
            center.addObserver(QLatin1String(name), nullptr, [this](const Notification&) { scheduleTextfile(); }));
    }
    fObservers.push_back(center.addObserver(
        QLatin1String(kSMART_TestOnAllDisksFinishedNotification), nullptr, [this](const Notification&) {
            fLastSMARTCycleTime = now();
            scheduleTextfile();
        }));
    // The post office reports from its own thread: "MessageSent" for each server tried, then
    // "MessageComplete" once per message, delivered or given up.
    fObservers.push_back(
        center.addObserver(QLatin1String(kMessageSentNotification), nullptr, [this](const Notification& n) {
            if (n.userInfo.value(QLatin1String(kMessageSentKey)).toBool())
                fCurrentMessageSent = true;
        }));
    fObservers.push_back(
        center.addObserver(QLatin1String(kMessageCompleteNotification), nullptr, [this](const Notification&) {
            if (fCurrentMessageSent.exchange(false))
                ++fEmailsSent;
            else
                ++fEmailsFailed;
            QMetaObject::invokeMethod(this, &MetricsExporter::scheduleTextfile, Qt::QueuedConnection);
        }));
}

MetricsExporter::~MetricsExporter()
{
    for (const NotificationCenter::ObserverId id : fObservers)
        NotificationCenter::defaultCenter().removeObserver(id);
}

bool MetricsExporter::start()
{
    bool ok = true;
    if (fSettings.httpEnabled) {
        fEndpoint = std::make_unique<MetricsEndpoint>([this] { return render(); });
        QString error;
        if (!fEndpoint->listen(QHostAddress(fSettings.httpAddress), fSettings.httpPort, &error)) {
            log(QStringLiteral("Metrics endpoint not started: %1").arg(error));
            fEndpoint.reset();
            ok = false;
        }
    }
    if (fSettings.textfileEnabled) {
        writeTextfile();
        ok = ok && fLastTextfileError.isEmpty();
    }
    return ok;
}

void MetricsExporter::noteDaemonRecord(const ErrorRecord& record)
{
    fLastDaemonRecordTime = now();
    if (record.validEventCode())
        ++fRaidEventsByCode[record.eventCode()];
    scheduleTextfile();
}

MetricsSnapshot MetricsExporter::snapshot() const
{
    MetricsSnapshot s;
    s.version = fInputs.version;
    s.startTime = fStartTime;
    if (fInputs.disks)
        for (const std::shared_ptr<Disk>& disk : fInputs.disks())
            s.disks.push_back(DiskMetricsFromDisk(*disk));
    if (fInputs.statusDisplayState)
        s.statusDisplayState = fInputs.statusDisplayState();
    s.raidEventsByCode = fRaidEventsByCode;
    s.dialogsPending = fInputs.dialogsPending ? uint64_t(std::max(0, fInputs.dialogsPending())) : 0;
    s.emailsQueued = fInputs.emailsQueued ? uint64_t(std::max(0, fInputs.emailsQueued())) : 0;
    s.emailsSent = fEmailsSent.load();
    s.emailsFailed = fEmailsFailed.load();
    s.lastSMARTCycleTime = fLastSMARTCycleTime;
    s.lastDaemonRecordTime = fLastDaemonRecordTime;
    return s;
}

QByteArray MetricsExporter::render() const
{
    return RenderMetricsText(snapshot());
}

uint16_t MetricsExporter::httpPort() const
{
    return fEndpoint ? fEndpoint->port() : 0;
}

void MetricsExporter::scheduleTextfile()
{
    if (fSettings.textfileEnabled && !fTextfileTimer.isActive())
        fTextfileTimer.start();
}

void MetricsExporter::writeTextfile()
{
    QString error;
    if (WriteMetricsTextfile(fSettings.textfilePath, render(), &error)) {
        fLastTextfileError.clear();
        return;
    }
    // Once per distinct problem: the file is rewritten after every change.
    if (error != fLastTextfileError)
        log(QStringLiteral("Metrics textfile not written: %1").arg(error));
    fLastTextfileError = error;
}

void MetricsExporter::log(const QString& line) const
{
    if (fInputs.writeToLog)
        fInputs.writeToLog(line);
}
