/*
 * Keeps two statistics dictionaries, one for the computer and one keyed by disk, loaded from
 * property-list files at construction and topped up with current machine facts. A timer and the
 * two gate events call sendStatisticsToServers, which starts at most one background upload thread
 * at a time. That thread stores the listed disks' records, posts the disk statistics as XML and
 * then the computer statistics as JSON, each only when its stored time stamp is older than
 * kUploadInterval, and on success stamps the time and writes that file. fDictionaryLock guards the
 * dictionaries and the nonce, fThreadLock guards the thread state, and the destructor stops the
 * timer before waiting out any running upload.
 */
#include "telemetry/StatisticsCollector.h"

#include "platform/Localized.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "prefs/Preferences.h"
#include "util/Conversions.h"
#include "util/PropertyList.h"

#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <cmath>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set by the constructor; the destructor clears it only while it still points at that collector.
StatisticsCollector* gStatisticsCollectorPtr = nullptr;

const QString kVersionKey = QStringLiteral("Statistics Version");
const QString kTimestampKey = QStringLiteral("Timestamp");
const QString kNonceKey = QStringLiteral("nonce");
const QString kEnclosuresKey = QStringLiteral("Enclosures");

// High-water counters of mounted RAID volume kinds; after each successful computer upload they are
// dropped and rebuilt from what is mounted then.
const QStringList& raidCounterKeys()
{
    static const QStringList keys{
        QStringLiteral("AppleRAID RAID 0"),
        QStringLiteral("AppleRAID RAID 1"),
        QStringLiteral("AppleRAID Concatenated"),
        QStringLiteral("Corvane nonRAID"),
        QStringLiteral("Corvane RAID 0"),
        QStringLiteral("Corvane RAID 1"),
        QStringLiteral("Corvane RAID 4"),
        QStringLiteral("Corvane RAID 5"),
        QStringLiteral("Corvane RAID 6"),
        QStringLiteral("Corvane RAID 6+"),
        QStringLiteral("Corvane RAID 1+0"),
    };
    return keys;
}

// These keys share the disk dictionary with per-disk records, so disk walks skip them and
// addDiskToDictionary refuses them as disk keys.
bool isHeaderKey(const QString& key)
{
    return key == kVersionKey || key == kTimestampKey || key == kNonceKey;
}

bool isNumber(const QVariant& v)
{
    // Bool counts as a number, so a stored true/false flag passes the numeric checks below.
    switch (v.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// A loaded "Timestamp": its text back to seconds (the current time when it does not parse).
QVariant timestampFromStored(const QVariant& stored, int64_t now)
{
    // writeFile stores the time stamp as text; this turns it back. An unparseable text yields now,
    // which makes that upload not due again until a full interval has passed.
    if (stored.metaType().id() == QMetaType::QString)
        return qint64(StatisticsTimestampFromText(stored.toString()).value_or(now));
    if (isNumber(stored))
        return qint64(stored.toLongLong());
    return qint64(now);
}

// Whether an upload of this dictionary is due; a missing time stamp never is.
bool uploadDue(const QVariantMap& dictionary, int64_t now)
{
    const QVariant stamp = dictionary.value(kTimestampKey);
    if (!isNumber(stamp))
        return false;
    // Strictly older than one interval: the initial stamp of 0 is due once now exceeds
    // kUploadInterval, while a stamp exactly one interval old is not yet due.
    return stamp.toLongLong() < now - StatisticsCollector::kUploadInterval;
}

} // namespace

StatisticsCollector::StatisticsCollector(StatisticsCollectorServices services, StatisticsCollectorOptions options)
    : fServices(std::move(services)), fOptions(std::move(options))
{
    gStatisticsCollectorPtr = this;
    fComputerPath = fOptions.computerStatisticsPath.isEmpty()
        ? Paths::applicationSupportFile(QStringLiteral("ComputerStatistics.plist"))
        : fOptions.computerStatisticsPath;
    fDiskPath = fOptions.diskStatisticsPath.isEmpty()
        ? Paths::applicationSupportFile(QStringLiteral("DiskStatistics.plist"))
        : fOptions.diskStatisticsPath;
    // Without an explicit setting, the files count as owned only when the folder holding the
    // computer file exists and belongs to the effective user; when not owned, nothing is written
    // and sendStatisticsToServers returns false.
    if (fOptions.ownsFiles) {
        fOwnsFiles = *fOptions.ownsFiles;
    } else {
        struct stat folder { };
        fOwnsFiles = ::stat(QFile::encodeName(QFileInfo(fComputerPath).absolutePath()).constData(), &folder) == 0 &&
            folder.st_uid == ::geteuid();
    }
    if (fOptions.serviceSettings) {
        fSettings = *fOptions.serviceSettings;
    } else {
        QString error;
        // A settings read error is only logged; construction goes on with whatever settings came
        // back.
        fSettings = ReadStatisticsServiceSettings(
            Paths::applicationSupportFile(QLatin1String(kStatisticsServicesFile)), fOptions.allowPlainHttp, &error);
        if (!error.isEmpty())
            qInfo().noquote() << "Statistics services:" << error;
    }

    // A fresh nonce for this run; loadFiles replaces it with a non-empty stored one.
    fNonce = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Defaults that loaded values overlay; a time stamp of 0 makes the first upload due.
    fComputerStatistics = {
        {kVersionKey, kStatisticsVersion}, {kTimestampKey, qint64(0)}, {kEnclosuresKey, QVariantMap()}};
    fDiskStatistics = {{kVersionKey, kStatisticsVersion}, {kNonceKey, fNonce}, {kTimestampKey, qint64(0)}};
    loadFiles();

    // The observer and timer capture this; the destructor removes and resets them before the
    // members they touch go away.
    fObserver = NotificationCenter::defaultCenter().addObserver(QStringLiteral("SMART Test On All Disks Finished"),
        nullptr, [this](const Notification&) { smartTestCompleted(); });
    fTimer = std::make_unique<QTimer>();
    fTimer->setInterval(fOptions.sendInterval);
    // Fires on the constructing thread's event loop; every tick tries an upload regardless of the
    // gate flags.
    QObject::connect(fTimer.get(), &QTimer::timeout, [this] { sendStatisticsToServers(); });
    fTimer->start();
}

StatisticsCollector::~StatisticsCollector()
{
    // The timer goes first so no new attempt starts while the running one is stopped and joined.
    fTimer.reset();
    NotificationCenter::defaultCenter().removeObserver(fObserver);
    stopUploads();
    {
        std::lock_guard<std::mutex> guard(fThreadLock);
        if (fUploadThread.joinable())
            fUploadThread.join();
    }
    if (gStatisticsCollectorPtr == this)
        gStatisticsCollectorPtr = nullptr;
}

StatisticsCollector* StatisticsCollector::statisticsCollectorPtr()
{
    return gStatisticsCollectorPtr;
}

void StatisticsCollector::loadFiles()
{
    const int64_t now = nowSeconds();
    // Machine facts are gathered on every load and inserted after the stored file, so current
    // facts replace stored ones.
    QVariantMap machine = StatisticsMachineInformation(
        fOptions.machineFacts ? *fOptions.machineFacts : ReadStatisticsMachineFacts(), fOptions.agentVersion);
    machine.insert(QStringLiteral("Corvane Boot Volume"),
        fServices.corvaneBootVolume ? fServices.corvaneBootVolume() : StatisticsBootVolumeIsCorvane());

    // Accepts only a dictionary whose version number equals kStatisticsVersion; any other file is
    // ignored and the defaults stay.
    auto load = [&](const QString& path) -> std::optional<QVariantMap> {
        const std::optional<QVariant> value = PropertyList::read(path);
        if (!value || value->metaType().id() != QMetaType::QVariantMap)
            return std::nullopt;
        QVariantMap map = value->toMap();
        const QVariant version = map.value(kVersionKey);
        if (!isNumber(version) || version.toDouble() != kStatisticsVersion)
            return std::nullopt;
        if (map.contains(kTimestampKey))
            map.insert(kTimestampKey, timestampFromStored(map.value(kTimestampKey), now));
        return map;
    };

    std::lock_guard<std::mutex> guard(fDictionaryLock);
    if (const auto computer = load(fComputerPath)) {
        for (auto it = computer->constBegin(); it != computer->constEnd(); ++it)
            fComputerStatistics.insert(it.key(), it.value());
    }
    for (auto it = machine.constBegin(); it != machine.constEnd(); ++it)
        fComputerStatistics.insert(it.key(), it.value());
    if (const auto disk = load(fDiskPath)) {
        for (auto it = disk->constBegin(); it != disk->constEnd(); ++it)
            fDiskStatistics.insert(it.key(), it.value());
        const QVariant nonce = disk->value(kNonceKey);
        // A stored non-empty nonce survives restarts; otherwise the fresh nonce is written over
        // whatever the file held.
        if (nonce.metaType().id() == QMetaType::QString && !nonce.toString().isEmpty())
            fNonce = nonce.toString();
        fDiskStatistics.insert(kNonceKey, fNonce);
    }
}

QString StatisticsCollector::nonce() const
{
    std::lock_guard<std::mutex> guard(fDictionaryLock);
    return fNonce;
}

QVariantMap StatisticsCollector::computerStatistics() const
{
    std::lock_guard<std::mutex> guard(fDictionaryLock);
    return fComputerStatistics;
}

QVariantMap StatisticsCollector::diskStatistics() const
{
    std::lock_guard<std::mutex> guard(fDictionaryLock);
    return fDiskStatistics;
}

// ---------------------------------------------------------------------------------------------
// Gate and attempts

void StatisticsCollector::startSendingStatisticsToServer()
{
    // Whichever of the two events arrives second triggers a single attempt; repeats of either
    // change nothing.
    const bool opens = !fSendingRequested && fSMART_TestsFinished;
    fSendingRequested = true;
    if (opens)
        sendStatisticsToServers();
}

void StatisticsCollector::smartTestCompleted()
{
    const bool opens = !fSMART_TestsFinished && fSendingRequested;
    fSMART_TestsFinished = true;
    if (opens)
        sendStatisticsToServers();
}

bool StatisticsCollector::gateOpen() const
{
    return fSendingRequested && fSMART_TestsFinished;
}

bool StatisticsCollector::sendStatisticsToServers()
{
    const Preferences* prefs = preferences();
    if (!fOwnsFiles || !prefs)
        return false;
    // The sendingAllowed service, when set, replaces the preference.
    if (!(fServices.sendingAllowed ? fServices.sendingAllowed() : prefs->sendStatisticsToServer()))
        return false;
    std::lock_guard<std::mutex> guard(fThreadLock);
    // An attempt still running (both uploads are bounded by time-outs) covers this one.
    if (fUploadRunning || fStopping)
        return false;
    // A finished thread must be joined before the std::thread is reassigned; assigning over a
    // joinable thread terminates the program.
    if (fUploadThread.joinable())
        fUploadThread.join(); // finished: it cleared fUploadRunning as its last step
    fUploadRunning = true;
    // Read here on the calling thread so the upload thread does not touch preferences.
    fEmailNotificationEnabled = prefs->emailSettings().fEmailNotificationEnabled;
    fUploadThread = std::thread([this] { uploadThread(); });
    return true;
}

bool StatisticsCollector::uploadInProgress() const
{
    std::lock_guard<std::mutex> guard(fThreadLock);
    return fUploadRunning;
}

void StatisticsCollector::waitForUploads()
{
    std::unique_lock<std::mutex> lock(fThreadLock);
    // Woken by the last step of uploadThread.
    fThreadIdle.wait(lock, [this] { return !fUploadRunning; });
}

void StatisticsCollector::stopUploads()
{
    // No shown code clears fStopping: once set, sendStatisticsToServers refuses every later
    // attempt, and the running one ends at its next check or within the 100 ms poll in post.
    fStopping = true;
    waitForUploads();
}

void StatisticsCollector::uploadThread()
{
    // One look at the disk list per attempt: its disks' counters are kept, then counted.
    const std::vector<ListedDiskStatistics> disks =
        fServices.listedDisks ? fServices.listedDisks() : std::vector<ListedDiskStatistics>();
    for (const ListedDiskStatistics& disk : disks) {
        // Disks without a key are not stored, but sendComputerStatistics still counts them in the
        // current number of disks.
        if (disk.key)
            addDiskToDictionary(*disk.key, disk.statistics);
    }
    // Disk records are added before either upload, so the computer totals include this attempt's
    // disks.
    if (!fStopping)
        sendDiskStatistics();
    if (!fStopping)
        sendComputerStatistics(disks);
    std::lock_guard<std::mutex> guard(fThreadLock);
    // Cleared as the very last step under the lock, which is what lets sendStatisticsToServers
    // join at once.
    fUploadRunning = false;
    fThreadIdle.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Uploads

void StatisticsCollector::sendDiskStatistics()
{
    const int64_t now = nowSeconds();
    QVariantMap upload;
    {
        std::lock_guard<std::mutex> guard(fDictionaryLock);
        if (!uploadDue(fDiskStatistics, now))
            return;
        // Only disks whose own time stamp is at least the last upload's are sent: with a last
        // upload of 1000, a disk stamped 990 is left out and one stamped 1000 goes. A disk without
        // a stamp reads as 0 and goes only while the last upload is 0.
        const double lastUpload = fDiskStatistics.value(kTimestampKey).toDouble();
        QVariantList disks;
        for (auto it = fDiskStatistics.constBegin(); it != fDiskStatistics.constEnd(); ++it) {
            if (isHeaderKey(it.key()) || it.value().metaType().id() != QMetaType::QVariantMap)
                continue;
            if (it.value().toMap().value(kTimestampKey).toDouble() >= lastUpload)
                disks.append(it.value());
        }
        // The body carries just the nonce and the disk list, none of the header values.
        upload.insert(kNonceKey, fNonce);
        upload.insert(QStringLiteral("disks"), disks);
    }
    QString error;
    const QByteArray body = PropertyList::toXml(upload, &error);
    // An empty body counts as a failed conversion; the time stamp stays old, so the next attempt
    // tries again.
    if (body.isEmpty()) {
        log(error, true);
        return;
    }
    const QString url = fSettings.diskStatisticsURL();
    const PostResult result = post(url, body, {QByteArrayLiteral("Content-Type: application/xml")});
    if (!result.ok) {
        log(QStringLiteral("Error sending disk statistics to %1, error string = \"%2\"").arg(url, result.error), true);
        return;
    }
    QVariantMap toWrite;
    {
        std::lock_guard<std::mutex> guard(fDictionaryLock);
        // Stamped with the time after the post succeeded, and the file is written only on success.
        fDiskStatistics.insert(kTimestampKey, qint64(nowSeconds()));
        toWrite = fDiskStatistics;
    }
    writeFile(fDiskPath, toWrite);
    log(Localized("kCVMonitorSendingSMART_DataToServerString"), false);
}

void StatisticsCollector::sendComputerStatistics(const std::vector<ListedDiskStatistics>& disks)
{
    const int64_t now = nowSeconds();
    {
        std::lock_guard<std::mutex> guard(fDictionaryLock);
        if (!uploadDue(fComputerStatistics, now))
            return;
    }
    const QString url = fSettings.computerStatisticsURL();
    // Without an authorization value nothing is posted and no statistics change.
    if (fSettings.analyticsAuthorization.isEmpty()) {
        log(QStringLiteral("Error sending computer statistics to %1, curl error = \"%2\"")
                .arg(url,
                    QStringLiteral("no analytics authorization in %1").arg(QLatin1String(kStatisticsServicesFile))),
            true);
        return;
    }

    // Everything that asks other objects runs before the dictionary lock is taken.
    const bool emailEnabled = fEmailNotificationEnabled;
    const int numberDisks = int(disks.size());
    uint32_t numberCorvaneDisks = 0;
    for (const ListedDiskStatistics& disk : disks)
        numberCorvaneDisks += disk.statistics.value(QStringLiteral("corvane")).toBool() ? 1 : 0;
    // Asks the enclosure service or registry, so it runs before the dictionary lock is taken.
    const QVariantMap enclosures = enclosureDescriptions(disks);

    std::optional<QByteArray> json;
    {
        std::lock_guard<std::mutex> guard(fDictionaryLock);
        // These current figures stay in the dictionary even when the post below fails.
        fComputerStatistics.insert(QStringLiteral("Email Notification Enabled"), emailEnabled);
        fComputerStatistics.insert(QStringLiteral("Application Type"), QStringLiteral("Corvane"));
        fComputerStatistics.insert(QStringLiteral("Current Number Disks"), numberDisks);
        fComputerStatistics.insert(QStringLiteral("CurrentNumber Corvane Disks"), numberCorvaneDisks);
        updateDiskCounts(&fComputerStatistics);
        fComputerStatistics.insert(kEnclosuresKey, enclosures);
        fComputerStatistics.insert(kNonceKey, fNonce);
        json = StatisticsJSONFromDictionary(fComputerStatistics);
    }
    // Nothing is posted when the dictionary holds values that cannot become JSON.
    if (!json) {
        log(QStringLiteral("Error sending computer statistics to %1, curl error = \"%2\"")
                .arg(url, QStringLiteral("the statistics cannot be written as JSON")),
            true);
        return;
    }
    const PostResult result = post(url, *json,
        {QByteArrayLiteral("Authorization: ") + fSettings.analyticsAuthorization.toLatin1(),
            QByteArrayLiteral("Content-Type: application/json")});
    if (!result.ok) {
        log(QStringLiteral("Error sending computer statistics to %1, curl error = \"%2\"").arg(url, result.error),
            true);
        return;
    }
    // Fetched before the lock, since it may query the registry.
    const std::map<QString, int> counts =
        fServices.raidVolumeCounts ? fServices.raidVolumeCounts() : StatisticsRAIDVolumeCountsFromRegistry();
    QVariantMap toWrite;
    {
        std::lock_guard<std::mutex> guard(fDictionaryLock);
        fComputerStatistics.insert(kTimestampKey, qint64(nowSeconds()));
        // The file keeps the high-water marks just uploaded, while the in-memory counters restart
        // from the current counts.
        toWrite = fComputerStatistics;
        // The high-water marks start again from what is mounted now.
        for (const QString& key : raidCounterKeys())
            fComputerStatistics.remove(key);
        updateRAID_VolumeCountsLocked(&fComputerStatistics, counts);
    }
    writeFile(fComputerPath, toWrite);
    log(Localized("kCVMonitorSendingStatisticsToServerString"), false);
}

StatisticsCollector::PostResult StatisticsCollector::post(
    const QString& url, const QByteArray& body, const std::vector<QByteArray>& headers)
{
    PostResult result;
    const QUrl address(url);
    const QString scheme = address.scheme().toLower();
    // Requires a valid address with a host and the https scheme, or http only when allowPlainHttp
    // is set.
    if (!address.isValid() || address.host().isEmpty() ||
        !(scheme == QLatin1String("https") || (fOptions.allowPlainHttp && scheme == QLatin1String("http")))) {
        result.error = QStringLiteral("the address %1 is not an HTTPS address").arg(url);
        return result;
    }
    // The upload thread has no event loop of its own: the manager and the loop below live and
    // end with this call. TLS verifies the chain and the host name (Qt's default).
    QNetworkAccessManager manager;
    QNetworkRequest request(address);
    // Redirects are not followed: a 3xx status comes back as is and, being outside 200 to 299,
    // fails the post.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Silence for the connect time-out ends the attempt; so does the whole transfer time-out.
    request.setTransferTimeout(int(std::chrono::milliseconds(fOptions.connectTimeout).count()));
    for (const QByteArray& header : headers) {
        const qsizetype colon = header.indexOf(':');
        if (colon > 0)
            request.setRawHeader(header.left(colon).trimmed(), header.mid(colon + 1).trimmed());
    }
    QNetworkReply* reply = manager.sendCustomRequest(request, QByteArrayLiteral("POST"), body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer whole;
    whole.setSingleShot(true);
    // Aborts once transferTimeout has passed in total, however much data is still moving.
    QObject::connect(&whole, &QTimer::timeout, reply, [reply] { reply->abort(); });
    whole.start(std::chrono::milliseconds(fOptions.transferTimeout));
    // The collector's destructor asks the attempt to stop.
    QTimer stopping;
    QObject::connect(&stopping, &QTimer::timeout, reply, [this, reply] {
        if (fStopping)
            reply->abort();
    });
    // Polls every 100 ms, since fStopping is a flag and cannot wake this loop.
    stopping.start(std::chrono::milliseconds(100));
    // A reply that finished at once must not wait for a finished signal that already fired.
    if (!reply->isFinished())
        loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status > 0) {
        result.ok = status >= 200 && status <= 299;
        if (!result.ok)
            result.error = QStringLiteral("HTTP status %1").arg(status);
    } else if (!whole.isActive() && reply->error() == QNetworkReply::OperationCanceledError) {
        result.error = QStringLiteral("no answer within %1 seconds").arg(fOptions.transferTimeout.count());
    } else {
        result.error = reply->errorString();
    }
    // Deleted before the manager on this stack frame is destroyed.
    delete reply;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Counters

void StatisticsCollector::updateDiskCounts(QVariantMap* computer)
{
    uint64_t total = 0, corvane = 0, failed = 0, predicted = 0;
    for (auto it = fDiskStatistics.constBegin(); it != fDiskStatistics.constEnd(); ++it) {
        if (isHeaderKey(it.key()) || it.value().metaType().id() != QMetaType::QVariantMap)
            continue;
        const QVariantMap disk = it.value().toMap();
        ++total;
        if (isNumber(disk.value(QStringLiteral("corvane"))))
            corvane += disk.value(QStringLiteral("corvane")).toBool() ? 1 : 0;
        const QVariant success = disk.value(QStringLiteral("smartTestSuccess"));
        if (!isNumber(success))
            continue;
        // Failed and predicted counts exclude each other: a disk whose test failed counts as
        // failed even when it also predicts failure; only passing disks can add to the predicted
        // count.
        if (!success.toBool()) {
            ++failed;
        } else if (isNumber(disk.value(QStringLiteral("predictedFailure")))) {
            predicted += disk.value(QStringLiteral("predictedFailure")).toBool() ? 1 : 0;
        }
    }
    computer->insert(QStringLiteral("Total Number Disks"), qulonglong(total));
    computer->insert(QStringLiteral("Total Number Corvane Disks"), qulonglong(corvane));
    computer->insert(QStringLiteral("Total Failed SMART Disks"), qulonglong(failed));
    computer->insert(QStringLiteral("Total Predicted To Fail Disks"), qulonglong(predicted));
}

// Each enclosure counts once by identifier, however many disks sit in it; the result maps a
// description to the number of distinct enclosures having it, so two disks in one box give 1 and
// two boxes with the same description give 2.
QVariantMap StatisticsCollector::enclosureDescriptions(const std::vector<ListedDiskStatistics>& disks)
{
    QVariantMap enclosures;
    QSet<QString> seen;
    for (const ListedDiskStatistics& disk : disks) {
        const RegistryEntryPtr& media = disk.media;
        if (!media)
            continue;
        const std::optional<StatisticsEnclosure> enclosure =
            fServices.enclosureForDisk ? fServices.enclosureForDisk(media) : StatisticsEnclosureForDisk(media);
        if (!enclosure || seen.contains(enclosure->identifier))
            continue;
        seen.insert(enclosure->identifier);
        enclosures.insert(enclosure->description, enclosures.value(enclosure->description).toLongLong() + 1);
    }
    return enclosures;
}

// Only raises a counter: with 2 stored, a current count of 1 keeps 2 and 3 stores 3; a count of 0
// or an absent kind leaves the stored value.
void StatisticsCollector::updateRAID_VolumeCountsLocked(QVariantMap* computer, const std::map<QString, int>& counts)
{
    for (const QString& key : raidCounterKeys()) {
        const auto it = counts.find(key);
        const int now = it == counts.end() ? 0 : it->second;
        if (now <= 0)
            continue;
        const QVariant stored = computer->value(key);
        if (!isNumber(stored) || stored.toLongLong() < now)
            computer->insert(key, now);
    }
}

void StatisticsCollector::updateRAID_VolumeCounts()
{
    // The counts are fetched before the lock; only the merge runs under it.
    const std::map<QString, int> counts =
        fServices.raidVolumeCounts ? fServices.raidVolumeCounts() : StatisticsRAIDVolumeCountsFromRegistry();
    std::lock_guard<std::mutex> guard(fDictionaryLock);
    updateRAID_VolumeCountsLocked(&fComputerStatistics, counts);
}

void StatisticsCollector::incrementVolumeLockedEventCount()
{
    const QString key = QStringLiteral("Volumes Locked To Prevent Corruption");
    std::lock_guard<std::mutex> guard(fDictionaryLock);
    const QVariant stored = fComputerStatistics.value(key);
    // A missing or non-numeric value starts the counter at 1.
    fComputerStatistics.insert(key, qulonglong(isNumber(stored) ? stored.toULongLong() + 1 : 1));
}

void StatisticsCollector::addDiskToDictionary(const QString& key, const QVariantMap& statistics)
{
    // An empty record, an empty key or a header key is ignored; otherwise the disk's whole
    // previous record is replaced.
    if (key.isEmpty() || statistics.isEmpty() || isHeaderKey(key))
        return;
    std::lock_guard<std::mutex> guard(fDictionaryLock);
    fDiskStatistics.insert(key, statistics);
}

std::optional<QVariantMap> StatisticsCollector::statisticsDictionaryFoDisk(const QString& key) const
{
    // Header keys and non-dictionary values give nothing, so only disk records are returned.
    if (isHeaderKey(key))
        return std::nullopt;
    std::lock_guard<std::mutex> guard(fDictionaryLock);
    const QVariant value = fDiskStatistics.value(key);
    if (value.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
}

// ---------------------------------------------------------------------------------------------
// Files

void StatisticsCollector::writeStatisticsDictionariesToDisk()
{
    QVariantMap computer, disk;
    {
        // Copies are taken under the lock, and the slow file writes run after it is released.
        std::lock_guard<std::mutex> guard(fDictionaryLock);
        computer = fComputerStatistics;
        disk = fDiskStatistics;
    }
    writeFile(fComputerPath, computer);
    writeFile(fDiskPath, disk);
}

bool StatisticsCollector::writeFile(const QString& path, const QVariantMap& dictionary) const
{
    if (!fOwnsFiles)
        return false;
    QVariantMap copy = dictionary;
    // Only the copy gets the text time stamp; the caller's dictionary keeps its seconds, and
    // timestampFromStored reverses this on load.
    copy.insert(kTimestampKey, StatisticsTimestampText(dictionary.value(kTimestampKey).toLongLong()));
    QString error;
    if (!PropertyList::write(path, copy, &error)) {
        log(QStringLiteral("Cannot write the statistics file %1: %2").arg(path, error), true);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

int64_t StatisticsCollector::nowSeconds() const
{
    // fOptions.now replaces the wall clock when set; the result is floored to whole seconds.
    const QDateTime now = fOptions.now ? fOptions.now() : QDateTime::currentDateTimeUtc();
    return int64_t(std::floor(AbsoluteTimeFromDateTime(now)));
}

const Preferences* StatisticsCollector::preferences() const
{
    return fServices.preferences ? fServices.preferences() : Preferences::preferencesPtr();
}

void StatisticsCollector::log(const QString& text, bool isError) const
{
    // The sink is captured by value so the posted write never reads this collector.
    const auto sink = fServices.writeToLog;
    auto write = [sink, text, isError] {
        if (sink)
            sink(text, isError);
        else if (isError)
            qWarning().noquote() << text;
        else
            qInfo().noquote() << text;
    };
    // On the main thread at once: the last write happens as the event loop ends.
    if (isMainThread())
        write();
    else
        postToMainThread(std::move(write));
}
