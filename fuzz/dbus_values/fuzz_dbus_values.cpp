// Fuzz target: values pushed over the control interface, after Qt has taken them off the wire:
// any nesting of maps, lists, D-Bus variants, object paths and signatures around the basic types.
//
// Input: one byte choosing the key (the four keys the agent takes, or another), then the value as
// a prefix tree: a tag byte, then the tag's payload (see decode()). The value is made plain with
// ControlBus::plainVariantFromDBus and pushed with Preferences::setPreferenceObjectForKey.
// Checks: a plain value holds no D-Bus wrapper at any depth; the e-mail handler runs exactly
// when a dictionary is pushed for the e-mail key; what the settings keep is of the types read.
#include "platform/ControlBus.h"
#include "prefs/Preferences.h"
#include "platform/Paths.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusVariant>
#include <QDateTime>
#include <QDir>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

char gRoot[] = "/tmp/corvane-fuzz-dbus-XXXXXX";
Preferences* gPreferences = nullptr;
int gEmailChanges = 0;
int gTimeStamps = 0;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : fData(data), fSize(size) { }
    bool atEnd() const { return fAt >= fSize; }
    uint8_t byte() { return atEnd() ? 0 : fData[fAt++]; }
    QByteArray bytes(size_t count)
    {
        count = std::min(count, fSize - std::min(fAt, fSize));
        QByteArray out(reinterpret_cast<const char*>(fData + fAt), qsizetype(count));
        fAt += count;
        return out;
    }
    template <typename T> T number()
    {
        T value{};
        const QByteArray raw = bytes(sizeof(T));
        std::memcpy(&value, raw.constData(), size_t(raw.size()));
        return value;
    }

private:
    const uint8_t* fData;
    size_t fSize;
    size_t fAt = 0;
};

QVariant decode(Reader& in, int depth)
{
    if (depth > 12 || in.atEnd())
        return QVariant();
    switch (in.byte() % 15) {
    case 0:
        return QString::fromUtf8(in.bytes(in.byte()));
    case 1:
        return bool(in.byte() & 1);
    case 2:
        return in.number<int>();
    case 3:
        return in.number<qlonglong>();
    case 4:
        return in.number<qulonglong>();
    case 5:
        return in.number<double>();
    case 6:
        return in.bytes(in.byte());
    case 7: {
        QVariantMap map;
        for (int n = in.byte() % 24; n > 0 && !in.atEnd(); --n) {
            const QString key = QString::fromUtf8(in.bytes(in.byte() % 40));
            map.insert(key, decode(in, depth + 1));
        }
        return map;
    }
    case 8: {
        QVariantList list;
        for (int n = in.byte() % 24; n > 0 && !in.atEnd(); --n)
            list << decode(in, depth + 1);
        return list;
    }
    case 9:
        return QVariant::fromValue(QDBusVariant(decode(in, depth + 1)));
    case 10:
        return QVariant::fromValue(QDBusObjectPath(QStringLiteral("/com/corvane/monitor/%1").arg(in.byte())));
    case 11:
        return QVariant::fromValue(QDBusSignature(QStringLiteral("a{sv}")));
    case 12:
        return QDateTime::fromSecsSinceEpoch(in.number<qint32>(), Qt::UTC);
    case 13:
        return in.number<uint>();
    default:
        return QVariant();
    }
}

bool holdsWrapper(const QVariant& value)
{
    const int type = value.metaType().id();
    if (type == qMetaTypeId<QDBusVariant>() || type == qMetaTypeId<QDBusObjectPath>() ||
        type == qMetaTypeId<QDBusSignature>() || type == qMetaTypeId<QDBusArgument>())
        return true;
    if (type == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        for (const QVariant& element : map)
            if (holdsWrapper(element))
                return true;
    }
    if (type == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        for (const QVariant& element : list)
            if (holdsWrapper(element))
                return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!mkdtemp(gRoot))
        std::abort();
    setenv("CORVANE_ROOT", gRoot, 1);
    std::atexit([] { QDir(QString::fromLocal8Bit(gRoot)).removeRecursively(); });
    QDir().mkpath(Paths::applicationSupportFolder());
    // Before login: user defaults are left alone.
    gPreferences = new Preferences(Preferences::Services{[](const QString&) {}, [] { return true; }});
    Preferences::PreferenceObjectHandlers handlers;
    handlers.emailPreferencesChanged = [] { ++gEmailChanges; };
    handlers.updateLaterTimeStamp = [](const QDateTime&) { ++gTimeStamps; };
    handlers.lastCheckForUpdatesTimeStamp = [](const QDateTime&) { ++gTimeStamps; };
    handlers.checkForUpdatesInterval = [](double) { ++gTimeStamps; };
    gPreferences->setPreferenceObjectHandlers(handlers);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const keys[] = {"EmailPreferencesDictionary", "CVUpdateLaterTimeStamp",
        "CVLastCheckForUpdatesTimeStamp", "CVCheckForUpdatesInterval", "SomethingElse"};
    Reader in(data, size);
    const QString key = QString::fromLatin1(keys[in.byte() % 5]);
    const QVariant received = decode(in, 0);
    const QVariant plain = ControlBus::plainVariantFromDBus(received);
    check(!holdsWrapper(plain));

    const int emailBefore = gEmailChanges;
    gPreferences->setPreferenceObjectForKey(plain, key);
    const bool emailPush =
        key == QLatin1String("EmailPreferencesDictionary") && plain.metaType().id() == QMetaType::QVariantMap;
    check(gEmailChanges == emailBefore + (emailPush ? 1 : 0));
    if (emailPush) {
        QString name, address;
        gPreferences->emailSettings().sendersFullNameAndEmailAddress(&name, &address);
        const QVariant stored = plain.toMap().value(QStringLiteral("SendersEmailAddress"));
        check(stored.metaType().id() == QMetaType::QString ? address == stored.toString() : address.isNull());
        check(gPreferences->emailSettings()
                  .periodicActivityReportStartDate(QDateTime(QDate(2024, 3, 10), QTime(12, 0), Qt::UTC))
                  .isValid());
    }
    return 0;
}
