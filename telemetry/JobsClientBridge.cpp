/*
 * Turns named events into jobs for the worker process and offers small text helpers for event
 * values. Each bridge owns one JobsClient; the newest bridge registers itself in an atomic global,
 * which its destructor clears only while it still points at that bridge. A send checks the
 * providers, merges properties, packs a SendEvent message and submits it without waiting for the
 * job's outcome.
 */
#include "telemetry/JobsClientBridge.h"

#include "Telemetry.pb.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>

#include <cmath>
#include <atomic>

namespace {

// Written by the constructor and read from any thread, hence atomic.
std::atomic<JobsClientBridge*> gSharedBridge{nullptr};

const QString kWorkerName = QStringLiteral("Corvane-Worker");

} // namespace

JobsClientBridge* JobsClientBridge::jobsClientBridgePtr()
{
    return gSharedBridge.load();
}

QString JobsClientBridge::workerPath()
{
    // applicationDirPath needs an application object, so without one only the helper programs
    // folder is tried.
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') + kWorkerName;
        if (QFileInfo(beside).isFile())
            return beside;
    }
    return Paths::helperProgram(kWorkerName);
}

JobsClientBridge::JobsClientBridge(const QString& workerPath, JobsClientOptions options, Providers providers)
    : fProviders(std::move(providers)), fClient(workerPath, std::move(options))
{
    gSharedBridge.store(this);
}

JobsClientBridge::~JobsClientBridge()
{
    JobsClientBridge* self = this;
    // Clears the slot only while it still holds this bridge, so destroying an older bridge leaves
    // a newer one registered.
    gSharedBridge.compare_exchange_strong(self, nullptr);
    fClient.dispose();
}

bool JobsClientBridge::startAndReturnError(QString* error)
{
    try {
        fClient.start();
        return true;
    } catch (const std::exception& e) {
        // A launch failure becomes false plus its description; the caller may pass null to skip
        // the text.
        if (error)
            *error = errorDescription(e);
        return false;
    }
}

void JobsClientBridge::dispose()
{
    fClient.dispose();
}

bool JobsClientBridge::sendEventWithName(const QString& name)
{
    return sendEventWithName(name, {}, {});
}

bool JobsClientBridge::sendEventWithName(const QString& name, const Properties& properties)
{
    return sendEventWithName(name, properties, {});
}

bool JobsClientBridge::sendEventWithName(
    const QString& name, const Properties& properties, const Measurements& measurements)
{
    if (!fProviders.isEnabled || !fProviders.isEnabled())
        return false;

    // Global properties go in first, so an event property with the same key replaces the global
    // one.
    Properties merged = fProviders.globalProperties ? fProviders.globalProperties() : Properties();
    for (auto it = properties.begin(); it != properties.end(); ++it)
        merged.insert(it.key(), it.value());

    Zel::Telemetry::Messages::SendEvent event;
    event.set_eventname(name.toStdString());
    auto& wireProperties = *event.mutable_properties();
    for (auto it = merged.begin(); it != merged.end(); ++it)
        wireProperties[it.key().toStdString()] = it.value().toStdString();
    auto& wireMeasurements = *event.mutable_measurements();
    for (auto it = measurements.begin(); it != measurements.end(); ++it)
        wireMeasurements[it.key().toStdString()] = it.value();

    try {
        // The job handle is dropped: true means only that submission did not throw, not that the
        // worker delivered the event.
        fClient.job(event).start();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

QString JobsClientBridge::sha256(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString JobsClientBridge::approximateSizeString(quint64 bytes)
{
    // Decimal units: 1,200,000,000,000 bytes gives g = 1200 and "1 TB"; 999,999,999 bytes stays
    // below 1 GB and prints as "1000 MB".
    const double g = static_cast<double>(bytes) / 1000000000.0;
    if (g >= 1000)
        return QString::asprintf("%.0f TB", g / 1000);
    if (g >= 1)
        return QString::asprintf("%.0f GB", g);
    return QString::asprintf("%.0f MB", static_cast<double>(bytes) / 1000000.0);
}

QString JobsClientBridge::approximatePercentStringWithValue(quint64 value, quint64 total)
{
    if (total == 0)
        return QStringLiteral("0%");
    const double p = static_cast<double>(value) * 100.0 / static_cast<double>(total);
    // Truncates rather than rounds: 2 of 3 gives 66.67 and "66%"; a value above the total gives
    // more than 100%.
    return QString::number(static_cast<qint64>(std::trunc(p))) + QLatin1Char('%');
}
