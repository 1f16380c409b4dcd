#include "telemetry/JobsClientBridge.h"

#include "Telemetry.pb.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>

#include <cmath>
#include <mutex>

namespace {

std::mutex gProvidersLock;
std::function<bool()> gEnabledProvider;
std::function<JobsClientBridge::Properties()> gGlobalPropertiesProvider;
LogSink gBridgeLogSink;

const QString kWorkerName = QStringLiteral("Corvane-Worker");

} // namespace

JobsClientBridge* JobsClientBridge::jobsClientBridgePtr()
{
    static JobsClientBridge* gShared = [] {
        JobsClientOptions options;
        {
            std::lock_guard lock(gProvidersLock);
            options.log = gBridgeLogSink;
        }
        return new JobsClientBridge(workerPath(), options);
    }();
    return gShared;
}

QString JobsClientBridge::workerPath()
{
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') + kWorkerName;
        if (QFileInfo(beside).isFile())
            return beside;
    }
    return Paths::helperProgram(kWorkerName);
}

JobsClientBridge::JobsClientBridge(const QString& workerPath, JobsClientOptions options)
    : fClient(workerPath, std::move(options))
{
}

bool JobsClientBridge::startAndReturnError(QString* error)
{
    try {
        fClient.start();
        return true;
    } catch (const std::exception& e) {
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
    std::function<bool()> enabled;
    std::function<Properties()> global;
    {
        std::lock_guard lock(gProvidersLock);
        enabled = gEnabledProvider;
        global = gGlobalPropertiesProvider;
    }
    if (!enabled || !enabled())
        return false;

    Properties merged = global ? global() : Properties();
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
        fClient.job(event).start();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void JobsClientBridge::setIsEnabled(std::function<bool()> provider)
{
    std::lock_guard lock(gProvidersLock);
    gEnabledProvider = std::move(provider);
}

void JobsClientBridge::setGlobalProperties(std::function<Properties()> provider)
{
    std::lock_guard lock(gProvidersLock);
    gGlobalPropertiesProvider = std::move(provider);
}

void JobsClientBridge::setLogSink(LogSink sink)
{
    std::lock_guard lock(gProvidersLock);
    gBridgeLogSink = std::move(sink);
}

QString JobsClientBridge::sha256(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString JobsClientBridge::approximateSizeString(quint64 bytes)
{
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
    return QString::number(static_cast<qint64>(std::trunc(p))) + QLatin1Char('%');
}
