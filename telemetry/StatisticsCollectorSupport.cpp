// The fixed rules of the statistics: service settings, model names, version cut, time stamp text,
// the JSON form of the computer upload, machine facts, enclosures and RAID volume counts.
#include "telemetry/StatisticsCollector.h"

#include "platform/Registry.h"
#include "prefs/SettingsFile.h"
#include "util/Conversions.h"

#include <QDate>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QSysInfo>
#include <QTime>
#include <QTimeZone>

#include <cmath>
#include <cstdio>

#include <sys/utsname.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------
// Service settings

namespace {

bool acceptableServiceURL(const QString& url, bool allowPlainHttp)
{
    if (url.startsWith(QLatin1String("https://")) && url.size() > 8)
        return true;
    return allowPlainHttp && url.startsWith(QLatin1String("http://")) && url.size() > 7;
}

// Strips every trailing slash, not just one, so the fixed path appended by the two URL builders
// always joins with exactly one slash.
QString withoutTrailingSlash(QString url)
{
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

} // namespace

// The project identifier is inserted as it is; ReadStatisticsServiceSettings only accepts letters,
// digits, '-' and '_', so it needs no percent-encoding, while the event name already carries its
// encoded space.
QString StatisticsServiceSettings::computerStatisticsURL() const
{
    return withoutTrailingSlash(analyticsServiceURL) + QStringLiteral("/3.0/projects/") + analyticsProjectIdentifier +
        QStringLiteral("/events/User%20Statistics");
}

// Same base handling as computerStatisticsURL: trailing slashes are removed before the fixed API
// path is appended.
QString StatisticsServiceSettings::diskStatisticsURL() const
{
    return withoutTrailingSlash(diskStatisticsServiceURL) + QStringLiteral("/api/1/disks");
}

// Starts from the compiled-in defaults, and each key of the file then replaces its default on its
// own, so one bad value never discards the others.
StatisticsServiceSettings ReadStatisticsServiceSettings(const QString& path, bool allowPlainHttp, QString* error)
{
    StatisticsServiceSettings settings;
    // Only a root-owned file is read; the result status tells a wrong owner apart from a missing
    // or unreadable file for the error text below.
    const SettingsFileResult result = ReadSettingsFile(path, /*requireRootOwner=*/true);
    // A file that reads but whose top level is not a dictionary is treated like a missing one:
    // defaults are returned and *error is filled.
    if (result.status != SettingsFileStatus::Read || result.value.metaType().id() != QMetaType::QVariantMap) {
        if (error) {
            *error = result.status == SettingsFileStatus::NotOwnedByRoot
                ? QStringLiteral("%1 is not owned by root").arg(path)
                : QStringLiteral("%1 is missing or not a settings dictionary").arg(path);
        }
        return settings;
    }
    const QVariantMap d = result.value.toMap();
    // Yields a value only when the key holds a QString; a number or a dictionary under a known key
    // counts as absent and keeps the default.
    auto string = [&](const char* key) -> std::optional<QString> {
        const QVariant v = d.value(QLatin1String(key));
        if (v.metaType().id() != QMetaType::QString)
            return std::nullopt;
        return v.toString();
    };
    if (auto url = string("AnalyticsServiceURL"); url && acceptableServiceURL(*url, allowPlainHttp))
        settings.analyticsServiceURL = *url;
    if (auto url = string("DiskStatisticsServiceURL"); url && acceptableServiceURL(*url, allowPlainHttp))
        settings.diskStatisticsServiceURL = *url;
    // Between 1 and 128 characters; an empty identifier is refused and the default project stays.
    static const QRegularExpression identifierPattern(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    if (auto project = string("AnalyticsProjectIdentifier"); project && identifierPattern.match(*project).hasMatch())
        settings.analyticsProjectIdentifier = *project;
    // A header value must not carry line breaks or other control characters.
    static const QRegularExpression headerPattern(QStringLiteral("^[\\x20-\\x7E]{1,1024}$"));
    // Printable ASCII (0x20 to 0x7E) and at most 1024 characters; a value that fails leaves the
    // authorization empty, and then the computer statistics are not uploaded.
    if (auto key = string("AnalyticsAuthorization"); key && headerPattern.match(*key).hasMatch())
        settings.analyticsAuthorization = *key;
    return settings;
}

// ---------------------------------------------------------------------------------------------
// Model names and versions

QString StatisticsMacModelWithMacType(const QString& macType)
{
    // Each prefix is tested before any shorter prefix it begins with, because the first startsWith
    // that matches wins. The two version cut-offs compare whole strings as text, character by
    // character.
    if (macType.startsWith(QLatin1String("Macmini")))
        return macType > QLatin1String("Macmini8,1") ? QStringLiteral("Mac Mini (2018)") : QStringLiteral("Mac Mini");
    if (macType.startsWith(QLatin1String("MacPro")))
        return macType > QLatin1String("MacPro5,1") ? QStringLiteral("MacPro Cylinder")
                                                    : QStringLiteral("MacPro Tower");
    if (macType.startsWith(QLatin1String("iMacPro")))
        return QStringLiteral("iMac Pro");
    if (macType.startsWith(QLatin1String("iMac")))
        return QStringLiteral("iMac");
    if (macType.startsWith(QLatin1String("MacBookPro")))
        return QStringLiteral("MacBook Pro");
    if (macType.startsWith(QLatin1String("MacBookAir")))
        return QStringLiteral("MacBook Air");
    if (macType.startsWith(QLatin1String("MacBook")))
        return QStringLiteral("MacBook");
    return QStringLiteral("Unknown");
}

// Keeps the text up to, but not including, the second '.': for "11.7.10" first is 2, second is 4,
// and left(4) gives "11.7". "12" and "12.1" come back unchanged.
QString StatisticsSystemMajorVersion(const QString& version)
{
    const qsizetype first = version.indexOf(QLatin1Char('.'));
    if (first < 0)
        return version;
    const qsizetype second = version.indexOf(QLatin1Char('.'), first + 1);
    return second < 0 ? version : version.left(second);
}

// ---------------------------------------------------------------------------------------------
// Time stamp text

QString StatisticsTimestampText(int64_t absoluteSeconds)
{
    // Shifts from the 2001-based seconds in the header to Unix epoch seconds and always formats in
    // UTC, so the suffix is the fixed " +0000".
    const QDateTime date =
        QDateTime::fromSecsSinceEpoch(absoluteSeconds + int64_t(kAbsoluteTimeIntervalSince1970), QTimeZone::utc());
    return date.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

std::optional<int64_t> StatisticsTimestampFromText(const QString& text)
{
    // Captures 1 to 6 are the date and time; capture 7 is set only for "Z", and captures 8 to 10
    // give the sign, hours and minutes of a numeric zone, with or without a colon.
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2}) (?:(Z)|([+-])(\\d{2}):?(\\d{2}))$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    // An empty capture 7 means a numeric zone. With "Z" the offset stays 0.
    if (m.captured(7).isEmpty()) {
        const int hours = m.captured(9).toInt();
        const int minutes = m.captured(10).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // The offset is the zone's distance ahead of UTC: "+05:30" gives 19800 and "-02:00" gives
        // -7200. Subtracting it below turns a local 05:30 under "+05:30" into 00:00 UTC.
        offset = (hours * 3600 + minutes * 60) * (m.captured(8) == QLatin1String("-") ? -1 : 1);
    }
    const QDateTime utc(date, time, QTimeZone::utc());
    // The date and time are first read as if they were UTC, then corrected by the zone offset and
    // moved back to the 2001-based count that StatisticsTimestampText takes.
    return utc.toSecsSinceEpoch() - offset - int64_t(kAbsoluteTimeIntervalSince1970);
}

// ---------------------------------------------------------------------------------------------
// JSON

namespace {

// The text must stay strictly below this size; the checks use >= because this budget also counts a
// terminating zero.
constexpr qsizetype kJSONBufferSize = 1048576; // including the terminating zero

void appendJSONString(QByteArray* out, const QString& text)
{
    out->append('"');
    for (const char c : text.toUtf8()) {
        const unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out->append("\\\"");
            break;
        case '\\':
            out->append("\\\\");
            break;
        case '\b':
            out->append("\\b");
            break;
        case '\f':
            out->append("\\f");
            break;
        case '\n':
            out->append("\\n");
            break;
        case '\r':
            out->append("\\r");
            break;
        case '\t':
            out->append("\\t");
            break;
        default:
            if (u < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
                out->append(escaped);
            } else {
                out->append(c);
            }
        }
    }
    out->append('"');
}

bool appendJSONValue(QByteArray* out, const QVariant& value);

// QMap iterates in ascending key order, so members come out sorted by key. The first failing value
// ends the whole conversion.
bool appendJSONObject(QByteArray* out, const QVariantMap& map)
{
    out->append('{');
    bool first = true;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!first)
            out->append(',');
        first = false;
        appendJSONString(out, it.key());
        out->append(':');
        if (!appendJSONValue(out, it.value()))
            return false;
        // The size is checked after each member, so building stops soon after the budget is passed
        // rather than after the whole tree is written.
        if (out->size() >= kJSONBufferSize)
            return false;
    }
    out->append('}');
    return true;
}

// Every call reports failure with false instead of writing partial text. The caller then throws
// away the whole buffer, so a false from any depth discards everything.
bool appendJSONValue(QByteArray* out, const QVariant& value)
{
    char number[64];
    // Dispatch is on the variant's stored type, not on whether it could be converted, so a numeric
    // string stays a JSON string and an unlisted type such as a date fails the whole conversion.
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        out->append("null");
        return true;
    case QMetaType::Bool:
        out->append(value.toBool() ? "true" : "false");
        return true;
    // Every signed integer type is widened to long long and every unsigned one to unsigned long
    // long, so no value is cut short before printing.
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(value.toLongLong()));
        out->append(number);
        return true;
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(value.toULongLong()));
        out->append(number);
        return true;
    case QMetaType::Double: {
        const double d = value.toDouble();
        // JSON has no NaN or infinity, so a non-finite double or float fails the upload text
        // rather than producing invalid JSON.
        if (!std::isfinite(d))
            return false;
        std::snprintf(number, sizeof number, "%lf", d);
        out->append(number);
        return true;
    }
    case QMetaType::Float: {
        const float f = value.toFloat();
        if (!std::isfinite(f))
            return false;
        std::snprintf(number, sizeof number, "%f", double(f));
        out->append(number);
        return true;
    }
    case QMetaType::QString:
        appendJSONString(out, value.toString());
        return true;
    case QMetaType::QVariantMap:
        return appendJSONObject(out, value.toMap());
    // Elements are checked like object members: one failing element or a passed budget ends the
    // conversion.
    case QMetaType::QVariantList: {
        out->append('[');
        bool first = true;
        for (const QVariant& element : value.toList()) {
            if (!first)
                out->append(',');
            first = false;
            if (!appendJSONValue(out, element) || out->size() >= kJSONBufferSize)
                return false;
        }
        out->append(']');
        return true;
    }
    default:
        return false;
    }
}

} // namespace

// The last check covers the closing brace added after the final size test inside appendJSONObject.
std::optional<QByteArray> StatisticsJSONFromDictionary(const QVariantMap& dictionary)
{
    QByteArray out;
    // An empty dictionary gives "{}".
    if (!appendJSONObject(&out, dictionary) || out.size() >= kJSONBufferSize)
        return std::nullopt;
    return out;
}

// ---------------------------------------------------------------------------------------------
// Machine facts

namespace {

// Returns an empty string when the file cannot be opened, which is common for the DMI serial
// without privileges. Reads at most 4096 bytes and trims the trailing newline.
QString readSysText(const char* path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(4096)).trimmed();
}

// Returns the value of the first line whose text before '=' equals the key exactly, so "NAME" does
// not match "PRETTY_NAME".
QString osReleaseValue(const QByteArray& text, const char* key)
{
    for (const QByteArray& rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        const qsizetype eq = line.indexOf('=');
        // eq <= 0 skips lines with no '=' and lines starting with '=', such as blank lines.
        if (eq <= 0 || line.left(eq) != key)
            continue;
        QByteArray value = line.mid(eq + 1);
        // Strips one pair of matching outer quotes, single or double: NAME="Some OS" gives Some
        // OS, while a lone quote is kept.
        if (value.size() >= 2 && (value.startsWith('"') || value.startsWith('\'')) && value.endsWith(value.at(0)))
            value = value.mid(1, value.size() - 2);
        return QString::fromUtf8(value);
    }
    return {};
}

} // namespace

// Each fact is read on its own, and a source that fails leaves only that field empty or zero.
StatisticsMachineFacts ReadStatisticsMachineFacts()
{
    StatisticsMachineFacts facts;
    facts.vendor = readSysText("/sys/class/dmi/id/sys_vendor");
    facts.productName = readSysText("/sys/class/dmi/id/product_name");
    facts.serialNumber = readSysText("/sys/class/dmi/id/product_serial");
    // Physical memory is page count times page size; a sysconf failure (-1) leaves memoryBytes at
    // 0.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && pageSize > 0)
        facts.memoryBytes = uint64_t(pages) * uint64_t(pageSize);
    facts.cpuArchitecture = QSysInfo::currentCpuArchitecture();
    // /etc/os-release is tried first, then /usr/lib/os-release. When neither opens, the text is
    // empty and both fields stay empty.
    QFile osRelease(QStringLiteral("/etc/os-release"));
    if (!osRelease.open(QIODevice::ReadOnly)) {
        osRelease.setFileName(QStringLiteral("/usr/lib/os-release"));
        (void)osRelease.open(QIODevice::ReadOnly);
    }
    const QByteArray text = osRelease.isOpen() ? osRelease.read(65536) : QByteArray();
    facts.osName = osReleaseValue(text, "NAME");
    facts.osVersion = osReleaseValue(text, "VERSION_ID");
    struct utsname names { };
    if (::uname(&names) == 0)
        facts.kernelRelease = QString::fromUtf8(names.release);
    facts.localeName = QLocale::system().name();
    return facts;
}

// Builds the machine entries of the computer statistics. Each value is a string, and empty facts
// become empty strings rather than missing keys.
QVariantMap StatisticsMachineInformation(const StatisticsMachineFacts& facts, const QString& agentVersion)
{
    QVariantMap info;
    info.insert(QStringLiteral("Manufacturer"), facts.vendor);
    info.insert(QStringLiteral("Mac Type"), facts.productName);
    info.insert(QStringLiteral("Mac Model"), StatisticsMacModelWithMacType(facts.productName));
    // The serial is the only entry left out when its fact is empty.
    if (!facts.serialNumber.isEmpty())
        info.insert(QStringLiteral("Mac Serial Number"), facts.serialNumber);
    char size[9];
    ConvertUInt64ToSizeString(facts.memoryBytes, size, sizeof size);
    info.insert(QStringLiteral("Bytes Of RAM"), QString::fromLatin1(size));
    // Both 64-bit and 32-bit x86 names count as "Intel"; every other architecture, arm64 included,
    // is "unknown".
    const bool intel =
        facts.cpuArchitecture.startsWith(QLatin1String("x86")) || facts.cpuArchitecture == QLatin1String("i386");
    info.insert(QStringLiteral("System CPU Type"), intel ? QStringLiteral("Intel") : QStringLiteral("unknown"));
    NumVersion version{};
    char versionText[16] = {};
    // When the agent version does not convert, versionText keeps its zero start and the entry is
    // an empty string.
    if (ConvertStringToNumVersion(agentVersion.toLatin1().constData(), &version))
        ConvertNumVersionToString(version, versionText, sizeof versionText, false);
    info.insert(QStringLiteral("Corvane Version"), QString::fromLatin1(versionText));
    info.insert(QStringLiteral("OS Type"), facts.osName);
    info.insert(QStringLiteral("System Version"), facts.osVersion);
    info.insert(QStringLiteral("System Major Version"), StatisticsSystemMajorVersion(facts.osVersion));
    info.insert(QStringLiteral("System Build Number"), facts.kernelRelease);
    // "en_US" gives Language "en" and Region "US"; with no '_' the region is empty, since
    // QStringList::value returns an empty string past the end.
    const QStringList locale = facts.localeName.split(QLatin1Char('_'));
    info.insert(QStringLiteral("Language"), locale.value(0));
    info.insert(QStringLiteral("Region"), locale.value(1));
    return info;
}

// ---------------------------------------------------------------------------------------------
// Registry facts

namespace {

// A missing property or a value that is not a QString both give an empty string.
QString stringProperty(const RegistryEntryPtr& entry, const QString& key)
{
    const std::optional<QVariant> value = entry->property(key);
    return value && value->metaType().id() == QMetaType::QString ? value->toString() : QString();
}

// Walks from the entry up to the root; the key only has to be present, whatever its value. A null
// start gives false.
bool carriesCorvaneVolumeID(RegistryEntryPtr entry)
{
    for (; entry; entry = entry->parent()) {
        if (entry->property(QStringLiteral("Corvane Volume ID")))
            return true;
    }
    return false;
}

} // namespace

// The first entry going up that holds a characteristics dictionary with the maker as vendor
// decides, whether or not it has a product name. Vendor matching ignores case and surrounding
// spaces.
std::optional<StatisticsEnclosure> StatisticsEnclosureForDisk(const RegistryEntryPtr& media)
{
    for (RegistryEntryPtr entry = media; entry; entry = entry->parent()) {
        const std::optional<QVariant> characteristics = entry->property(QStringLiteral("Device Characteristics"));
        // Entries without a characteristics dictionary are passed over, and the walk moves on to
        // their parent.
        if (!characteristics || characteristics->metaType().id() != QMetaType::QVariantMap)
            continue;
        const QVariantMap c = characteristics->toMap();
        if (c.value(QStringLiteral("Vendor Name"))
                .toString()
                .trimmed()
                .compare(QLatin1String("Corvane"), Qt::CaseInsensitive) != 0)
            continue;
        const QString product = c.value(QStringLiteral("Product Name")).toString().trimmed();
        // A vendor match without a product name gives no enclosure; the entries above it are not
        // searched.
        if (product.isEmpty())
            return std::nullopt;
        const QString serial = stringProperty(entry, QStringLiteral("USB Serial Number"));
        // The identifier is the USB serial number of the same entry when present, otherwise the
        // product name. The description is always the product name with the maker's prefix.
        return StatisticsEnclosure{serial.isEmpty() ? product : serial, QStringLiteral("Corvane ") + product};
    }
    return std::nullopt;
}

// With no shared registry the map is empty, which callers get in the same form as no RAID volumes.
std::map<QString, int> StatisticsRAIDVolumeCountsFromRegistry()
{
    std::map<QString, int> counts;
    const std::shared_ptr<const Registry> registry = Registry::shared();
    if (!registry)
        return counts;
    static const std::map<QString, QString> platformLevels{
        {QStringLiteral("Stripe"), QStringLiteral("AppleRAID RAID 0")},
        {QStringLiteral("Mirror"), QStringLiteral("AppleRAID RAID 1")},
        {QStringLiteral("Concat"), QStringLiteral("AppleRAID Concatenated")},
    };
    static const QStringList productLevels{
        QStringLiteral("nonRAID"),
        QStringLiteral("RAID 0"),
        QStringLiteral("RAID 1"),
        QStringLiteral("RAID 4"),
        QStringLiteral("RAID 5"),
        QStringLiteral("RAID 6"),
        QStringLiteral("RAID 6+"),
        QStringLiteral("RAID 1+0"),
    };
    // A single media entry can add to both counts: once through its parent's platform RAID level
    // and once through its own product RAID level.
    for (const RegistryEntryPtr& media : registry->entriesMatchingClass(QStringLiteral("IOMedia"))) {
        const std::optional<QVariant> raid = media->property(QStringLiteral("RAID"));
        // Only a real boolean true counts. An unknown level name on the parent is not counted
        // under any key.
        if (raid && raid->metaType().id() == QMetaType::Bool && raid->toBool()) {
            if (RegistryEntryPtr parent = media->parent()) {
                const auto it = platformLevels.find(stringProperty(parent, QStringLiteral("AppleRAID-LevelName")));
                if (it != platformLevels.end())
                    ++counts[it->second];
            }
        }
        // A product level outside the listed eight, or a missing one, is not counted.
        if (media->property(QStringLiteral("Corvane Volume ID"))) {
            const QString level = stringProperty(media, QStringLiteral("RAID Level"));
            if (productLevels.contains(level))
                ++counts[QStringLiteral("Corvane ") + level];
        }
    }
    return counts;
}

// Takes the block device behind "/" and looks it up in the registry by its name.
bool StatisticsBootVolumeIsCorvane()
{
    const QString device = QString::fromLocal8Bit(QStorageInfo::root().device());
    // A root device outside /dev, such as an overlay or a network mount, gives false.
    if (!device.startsWith(QLatin1String("/dev/")))
        return false;
    const std::shared_ptr<const Registry> registry = Registry::shared();
    // Cuts "/dev/" (5 characters), so "/dev/sda1" is looked up as "sda1". A missing registry or
    // entry gives false.
    return registry && carriesCorvaneVolumeID(registry->entryForBSDName(device.mid(5)));
}
