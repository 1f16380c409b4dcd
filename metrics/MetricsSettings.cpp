#include "metrics/MetricsSettings.h"

#include "platform/Paths.h"
#include "prefs/SettingsFile.h"

#include <QHostAddress>
#include <QVariantMap>

namespace {

bool isBool(const QVariant& v)
{
    return v.metaType().id() == QMetaType::Bool;
}
bool isString(const QVariant& v)
{
    return v.metaType().id() == QMetaType::QString;
}
bool isInteger(const QVariant& v)
{
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

} // namespace

MetricsSettings MetricsSettingsFromPropertyList(const QVariant& value, QStringList* problems)
{
    MetricsSettings settings;
    settings.textfilePath = Paths::underRoot(QString::fromLatin1(kDefaultMetricsTextfilePath));
    auto problem = [problems](const QString& text) {
        if (problems)
            *problems << text;
    };
    if (value.metaType().id() != QMetaType::QVariantMap) {
        problem(QStringLiteral("Metrics.plist does not hold a dictionary"));
        return settings;
    }
    const QVariantMap map = value.toMap();
    auto readBool = [&](const char* key, bool* out) {
        const QVariant v = map.value(QString::fromLatin1(key));
        if (!v.isValid())
            return;
        if (isBool(v))
            *out = v.toBool();
        else
            problem(QStringLiteral("Metrics.plist: %1 is not a boolean").arg(QLatin1String(key)));
    };
    readBool("TextfileEnabled", &settings.textfileEnabled);
    readBool("HTTPEnabled", &settings.httpEnabled);

    const QVariant path = map.value(QStringLiteral("TextfilePath"));
    if (path.isValid()) {
        if (isString(path) && path.toString().startsWith(QLatin1Char('/')) && !path.toString().contains(QChar(0)))
            settings.textfilePath = Paths::underRoot(path.toString());
        else
            problem(QStringLiteral("Metrics.plist: TextfilePath is not an absolute path"));
    }
    const QVariant address = map.value(QStringLiteral("HTTPAddress"));
    if (address.isValid()) {
        if (isString(address) && !QHostAddress(address.toString()).isNull())
            settings.httpAddress = address.toString();
        else
            problem(QStringLiteral("Metrics.plist: HTTPAddress is not an IP address"));
    }
    const QVariant port = map.value(QStringLiteral("HTTPPort"));
    if (port.isValid()) {
        const qlonglong n = port.toLongLong();
        if (isInteger(port) && n >= 1 && n <= 65535)
            settings.httpPort = uint16_t(n);
        else
            problem(QStringLiteral("Metrics.plist: HTTPPort is not a port number from 1 to 65535"));
    }
    return settings;
}

MetricsSettings ReadMetricsSettings(QStringList* problems)
{
    const SettingsFileResult file = ReadSettingsFile(
        Paths::applicationSupportFile(QString::fromLatin1(kMetricsSettingsFile)), /*requireRootOwner=*/true);
    switch (file.status) {
    case SettingsFileStatus::Read:
        return MetricsSettingsFromPropertyList(file.value, problems);
    case SettingsFileStatus::Missing:
        break;
    case SettingsFileStatus::NotOwnedByRoot:
        if (problems)
            *problems << QStringLiteral("Metrics.plist is not owned by root; metrics stay off");
        break;
    case SettingsFileStatus::NotPropertyList:
        if (problems)
            *problems << QStringLiteral("Metrics.plist is not a property list; metrics stay off");
        break;
    default:
        if (problems)
            *problems << QStringLiteral("Metrics.plist cannot be read; metrics stay off");
        break;
    }
    return MetricsSettingsFromPropertyList(QVariantMap(), nullptr);
}
