#include "telemetry/StatisticsCollector.h"

#include "platform/Localized.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "prefs/Preferences.h"
#include "util/Conversions.h"
#include "util/PropertyList.h"

#include <QDebug>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <cmath>

#include <curl/curl.h>

namespace {

StatisticsCollector* gStatisticsCollectorPtr = nullptr;

const QString kVersionKey = QStringLiteral("Statistics Version");
const QString kTimestampKey = QStringLiteral("Timestamp");
const QString kNonceKey = QStringLiteral("nonce");
const QString kEnclosuresKey = QStringLiteral("Enclosures");

const QStringList& raidCounterKeys()
{
    static const QStringList keys{
        QStringLiteral("AppleRAID RAID 0"), QStringLiteral("AppleRAID RAID 1"), QStringLiteral("AppleRAID Concatenated"),
        QStringLiteral("Corvane nonRAID"),  QStringLiteral("Corvane RAID 0"),   QStringLiteral("Corvane RAID 1"),
        QStringLiteral("Corvane RAID 4"),   QStringLiteral("Corvane RAID 5"),   QStringLiteral("Corvane RAID 6"),
        QStringLiteral("Corvane RAID 6+"),  QStringLiteral("Corvane RAID 1+0"),
    };
    return keys;
}

bool isHeaderKey(const QString& key)
{
    return key == kVersionKey || key == kTimestampKey || key == kNonceKey;
}

bool isNumber(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::Bool: case QMetaType::Int: case QMetaType::UInt: case QMetaType::Long: case QMetaType::ULong:
    case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::Double: case QMetaType::Float:
    case QMetaType::Short: case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// A loaded "Timestamp": its text back to seconds (the current time when it does not parse).
QVariant timestampFromStored(const QVariant& stored, int64_t now)
{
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
    return stamp.toLongLong() < now - StatisticsCollector::kUploadInterval;
}

size_t discardBody(char*, size_t size, size_t count, void*)
{
    return size * count;
}

int abortWhenStopping(void* stopping, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<std::atomic<bool>*>(stopping)->load() ? 1 : 0;
}

} // namespace

StatisticsCollector::StatisticsCollector(StatisticsCollectorServices services, StatisticsCollectorOptions options)
    : fServices(std::move(services)), fOptions(std::move(options))
{
    // libcurl keeps a reference count of its global state; ours lasts as long as the collector.
    curl_global_init(CURL_GLOBAL_ALL);
    gStatisticsCollectorPtr = this;
    fComputerPath = fOptions.computerStatisticsPath.isEmpty()
        ? Paths::applicationSupportFile(QStringLiteral("ComputerStatistics.plist"))
        : fOptions.computerStatisticsPath;
    fDiskPath = fOptions.diskStatisticsPath.isEmpty()
        ? Paths::applicationSupportFile(QStringLiteral("DiskStatistics.plist"))
        : fOptions.diskStatisticsPath;
    if (fOptions.serviceSettings) {
        fSettings = *fOptions.serviceSettings;
    } else {
        QString error;
        fSettings = ReadStatisticsServiceSettings(Paths::applicationSupportFile(QLatin1String(kStatisticsServicesFile)),
                                                  fOptions.allowPlainHttp, &error);
        if (!error.isEmpty())
            qInfo().noquote() << "Statistics services:" << error;
    }

    fNonce = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    fComputerStatistics = {{kVersionKey, kStatisticsVersion}, {kTimestampKey, qint64(0)}, {kEnclosuresKey, QVariantMap()}};
    fDiskStatistics = {{kVersionKey, kStatisticsVersion}, {kNonceKey, fNonce}, {kTimestampKey, qint64(0)}};
    loadFiles();

    fObserver = NotificationCenter::defaultCenter().addObserver(QStringLiteral("SMART Test On All Disks Finished"), nullptr,
                                                                [this](const Notification&) { smartTestCompleted(); });
    fTimer = std::make_unique<QTimer>();
    fTimer->setInterval(fOptions.sendInterval);
    QObject::connect(fTimer.get(), &QTimer::timeout, [this] { sendStatisticsToServers(); });
    fTimer->start();
}

StatisticsCollector::~StatisticsCollector()
{
    fTimer.reset();
    NotificationCenter::defaultCenter().removeObserver(fObserver);
    fStopping = true;
    waitForUploads();
    {
        std::lock_guard<std::mutex> guard(fThreadLock);
        if (fUploadThread.joinable())
            fUploadThread.join();
    }
    if (gStatisticsCollectorPtr == this)
        gStatisticsCollectorPtr = nullptr;
    curl_global_cleanup();
}

StatisticsCollector* StatisticsCollector::statisticsCollectorPtr()
{
    return gStatisticsCollectorPtr;
}

void StatisticsCollector::loadFiles()
{
    const int64_t now = nowSeconds();
    QVariantMap machine = StatisticsMachineInformation(
        fOptions.machineFacts ? *fOptions.machineFacts : ReadStatisticsMachineFacts(), fOptions.agentVersion);
    machine.insert(QStringLiteral("Corvane Boot Volume"),
                   fServices.corvaneBootVolume ? fServices.corvaneBootVolume() : StatisticsBootVolumeIsCorvane());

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
    if (!prefs || !prefs->sendStatisticsToServer())
        return false;
    std::lock_guard<std::mutex> guard(fThreadLock);
    // An attempt still running (both uploads are bounded by time-outs) covers this one.
    if (fUploadRunning || fStopping)
        return false;
    if (fUploadThread.joinable())
        fUploadThread.join(); // finished: it cleared fUploadRunning as its last step
    fUploadRunning = true;
    fEmailNotificationEnabled = prefs->emailNotificationEnabled();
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
    fThreadIdle.wait(lock, [this] { return !fUploadRunning; });
}

void StatisticsCollector::uploadThread()
{
    if (fServices.addDiskStatisticsToCollector)
        fServices.addDiskStatisticsToCollector();
    if (!fStopping)
        sendDiskStatistics();
    if (!fStopping)
        sendComputerStatistics();
    std::lock_guard<std::mutex> guard(fThreadLock);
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
        const double lastUpload = fDiskStatistics.value(kTimestampKey).toDouble();
        QVariantList disks;
        for (auto it = fDiskStatistics.constBegin(); it != fDiskStatistics.constEnd(); ++it) {
            if (isHeaderKey(it.key()) || it.value().metaType().id() != QMetaType::QVariantMap)
                continue;
            if (it.value().toMap().value(kTimestampKey).toDouble() >= lastUpload)
                disks.append(it.value());
        }
        upload.insert(kNonceKey, fNonce);
        upload.insert(QStringLiteral("disks"), disks);
    }
    QString error;
    const QByteArray body = PropertyList::toXml(upload, &error);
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
        fDiskStatistics.insert(kTimestampKey, qint64(nowSeconds()));
        toWrite = fDiskStatistics;
    }
    writeFile(fDiskPath, toWrite);
    log(Localized("kCVMonitorSendingSMART_DataToServerString"), false);
}

void StatisticsCollector::sendComputerStatistics()
{
    const int64_t now = nowSeconds();
    {
        std::lock_guard<std::mutex> guard(fDictionaryLock);
        if (!uploadDue(fComputerStatistics, now))
            return;
    }
    const QString url = fSettings.computerStatisticsURL();
    if (fSettings.analyticsAuthorization.isEmpty()) {
        log(QStringLiteral("Error sending computer statistics to %1, curl error = \"%2\"")
                .arg(url, QStringLiteral("no analytics authorization in %1").arg(QLatin1String(kStatisticsServicesFile))),
            true);
        return;
    }

    // Everything that asks other objects runs before the dictionary lock is taken.
    const bool emailEnabled = fEmailNotificationEnabled;
    const int numberDisks = fServices.numberDisks ? fServices.numberDisks() : 0;
    const uint32_t numberCorvaneDisks = fServices.numberCorvaneDisks ? fServices.numberCorvaneDisks() : 0;
    const QVariantMap enclosures = enclosureDescriptions();

    std::optional<QByteArray> json;
    {
        std::lock_guard<std::mutex> guard(fDictionaryLock);
        fComputerStatistics.insert(QStringLiteral("Email Notification Enabled"), emailEnabled);
        fComputerStatistics.insert(QStringLiteral("Application Type"), QStringLiteral("Corvane"));
        fComputerStatistics.insert(QStringLiteral("Current Number Disks"), numberDisks);
        fComputerStatistics.insert(QStringLiteral("CurrentNumber Corvane Disks"), numberCorvaneDisks);
        updateDiskCounts(&fComputerStatistics);
        fComputerStatistics.insert(kEnclosuresKey, enclosures);
        fComputerStatistics.insert(kNonceKey, fNonce);
        json = StatisticsJSONFromDictionary(fComputerStatistics);
    }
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
        log(QStringLiteral("Error sending computer statistics to %1, curl error = \"%2\"").arg(url, result.error), true);
        return;
    }
    const std::map<QString, int> counts = fServices.raidVolumeCounts ? fServices.raidVolumeCounts()
                                                                     : StatisticsRAIDVolumeCountsFromRegistry();
    QVariantMap toWrite;
    {
        std::lock_guard<std::mutex> guard(fDictionaryLock);
        fComputerStatistics.insert(kTimestampKey, qint64(nowSeconds()));
        toWrite = fComputerStatistics;
        // The high-water marks start again from what is mounted now.
        for (const QString& key : raidCounterKeys())
            fComputerStatistics.remove(key);
        updateRAID_VolumeCountsLocked(&fComputerStatistics, counts);
    }
    writeFile(fComputerPath, toWrite);
    log(Localized("kCVMonitorSendingStatisticsToServerString"), false);
}

StatisticsCollector::PostResult StatisticsCollector::post(const QString& url, const QByteArray& body,
                                                          const std::vector<QByteArray>& headers)
{
    PostResult result;
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = QStringLiteral("cannot create a transfer");
        return result;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_slist* headerList = nullptr;
    for (const QByteArray& header : headers)
        headerList = curl_slist_append(headerList, header.constData());
    const QByteArray urlBytes = url.toUtf8();

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, fOptions.allowPlainHttp ? "http,https" : "https");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "POST");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(fOptions.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(fOptions.transferTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenStopping);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &fStopping);

    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        result.error = QString::fromUtf8(errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
    } else {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        result.ok = status >= 200 && status <= 299;
        if (!result.ok)
            result.error = QStringLiteral("HTTP status %1").arg(status);
    }
    curl_slist_free_all(headerList);
    curl_easy_cleanup(curl);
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

QVariantMap StatisticsCollector::enclosureDescriptions()
{
    QVariantMap enclosures;
    if (!fServices.diskMediaEntries)
        return enclosures;
    QSet<QString> seen;
    for (const RegistryEntryPtr& media : fServices.diskMediaEntries()) {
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
    const std::map<QString, int> counts = fServices.raidVolumeCounts ? fServices.raidVolumeCounts()
                                                                     : StatisticsRAIDVolumeCountsFromRegistry();
    std::lock_guard<std::mutex> guard(fDictionaryLock);
    updateRAID_VolumeCountsLocked(&fComputerStatistics, counts);
}

void StatisticsCollector::incrementVolumeLockedEventCount()
{
    const QString key = QStringLiteral("Volumes Locked To Prevent Corruption");
    std::lock_guard<std::mutex> guard(fDictionaryLock);
    const QVariant stored = fComputerStatistics.value(key);
    fComputerStatistics.insert(key, qulonglong(isNumber(stored) ? stored.toULongLong() + 1 : 1));
}

void StatisticsCollector::addDiskToDictionary(const QString& key, const QVariantMap& statistics)
{
    if (key.isEmpty() || statistics.isEmpty() || isHeaderKey(key))
        return;
    std::lock_guard<std::mutex> guard(fDictionaryLock);
    fDiskStatistics.insert(key, statistics);
}

std::optional<QVariantMap> StatisticsCollector::statisticsDictionaryFoDisk(const QString& key) const
{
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
        std::lock_guard<std::mutex> guard(fDictionaryLock);
        computer = fComputerStatistics;
        disk = fDiskStatistics;
    }
    writeFile(fComputerPath, computer);
    writeFile(fDiskPath, disk);
}

bool StatisticsCollector::writeFile(const QString& path, const QVariantMap& dictionary) const
{
    QVariantMap copy = dictionary;
    copy.insert(kTimestampKey, StatisticsTimestampText(dictionary.value(kTimestampKey).toLongLong()));
    QString error;
    if (!PropertyList::write(path, copy, &error)) {
        qWarning().noquote() << "Statistics:" << error;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

int64_t StatisticsCollector::nowSeconds() const
{
    const QDateTime now = fOptions.now ? fOptions.now() : QDateTime::currentDateTimeUtc();
    return int64_t(std::floor(AbsoluteTimeFromDateTime(now)));
}

const Preferences* StatisticsCollector::preferences() const
{
    return fServices.preferences ? fServices.preferences() : Preferences::preferencesPtr();
}

void StatisticsCollector::log(const QString& text, bool isError) const
{
    const auto sink = fServices.writeToLog;
    postToMainThread([sink, text, isError] {
        if (sink)
            sink(text, isError);
        else if (isError)
            qWarning().noquote() << text;
        else
            qInfo().noquote() << text;
    });
}
