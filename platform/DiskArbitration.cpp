#include "platform/DiskArbitration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <libudev.h>

#include <fcntl.h>
#include <unistd.h>

const char* const kDiskDescriptionVolumeNameKey = "VolumeName";
const char* const kDiskDescriptionVolumePathKey = "VolumePath";
const char* const kDiskDescriptionMediaKindKey = "MediaKind";
const char* const kDiskDescriptionVolumeUUIDKey = "VolumeUUID";

QStringList ChangedDiskDescriptionKeys(const DiskDescription& before, const DiskDescription& after)
{
    QStringList keys;
    if (before.volumeName != after.volumeName)
        keys << QLatin1String(kDiskDescriptionVolumeNameKey);
    if (before.volumePath != after.volumePath)
        keys << QLatin1String(kDiskDescriptionVolumePathKey);
    if (before.mediaKind != after.mediaKind)
        keys << QLatin1String(kDiskDescriptionMediaKindKey);
    if (before.volumeUUID != after.volumeUUID)
        keys << QLatin1String(kDiskDescriptionVolumeUUIDKey);
    return keys;
}

std::unique_ptr<DiskArbitration> DiskArbitration::createSystemSession()
{
    return std::make_unique<UdevDiskArbitration>();
}

// ---- the udev session ----------------------------------------------------------------------

namespace {

QString readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.read(256)).trimmed();
}

// Mount points in mountinfo escape space, tab, newline and backslash as three octal digits.
QString unescapeMountField(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.append(char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
        } else {
            out.append(field[i]);
        }
    }
    return QString::fromUtf8(out);
}

QString propertyOf(udev_device* device, const char* key)
{
    const char* value = udev_device_get_property_value(device, key);
    return value ? QString::fromUtf8(value) : QString();
}

std::optional<QString> nonEmpty(const QString& text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

struct UdevDiskArbitration::Private {
    QString mountInfoPath;
    QString sysRoot;

    mutable std::mutex lock; // guards descriptions and mounts
    QHash<QString, DiskDescription> descriptions;
    QHash<QString, QString> mounts;

    DiskArbitrationCallbacks callbacks;
    udev* udevContext = nullptr;
    udev_monitor* monitor = nullptr;
    int mountInfoFd = -1;
    std::unique_ptr<QSocketNotifier> monitorNotifier;
    std::unique_ptr<QSocketNotifier> mountNotifier;

    DiskDescription describe(udev_device* device) const;
    QByteArray readMountInfo() const;
    void deviceEvent();
    void mountsChanged();
    void release();
};

DiskDescription UdevDiskArbitration::Private::describe(udev_device* device) const
{
    DiskDescription description;
    const QString name = QString::fromUtf8(udev_device_get_sysname(device));
    const QString sysPath = QString::fromUtf8(udev_device_get_syspath(device));
    description.mediaKind = QStringLiteral("IOMedia");
    const char* devType = udev_device_get_devtype(device);
    description.mediaWhole = !devType || qstrcmp(devType, "partition") != 0;

    bool ok = false;
    const qulonglong sectors = readSmallFile(sysPath + QStringLiteral("/size")).toULongLong(&ok);
    if (ok)
        description.mediaSize = sectors * 512ull;
    // A partition has no queue of its own; the whole disk's answers for it.
    QString blockSize = readSmallFile(sysPath + QStringLiteral("/queue/logical_block_size"));
    if (blockSize.isEmpty())
        blockSize = readSmallFile(QFileInfo(sysPath).path() + QStringLiteral("/queue/logical_block_size"));
    const uint blockSizeValue = blockSize.toUInt(&ok);
    if (ok && blockSizeValue > 0)
        description.mediaBlockSize = blockSizeValue;

    const QString fsType = propertyOf(device, "ID_FS_TYPE");
    description.volumeKind = nonEmpty(fsType);
    description.volumeName = nonEmpty(propertyOf(device, "ID_FS_LABEL"));
    description.volumeUUID = nonEmpty(propertyOf(device, "ID_FS_UUID"));
    description.mediaEncrypted =
        fsType == QLatin1String("crypto_LUKS") || propertyOf(device, "DM_UUID").startsWith(QLatin1String("CRYPT-"));
    {
        std::lock_guard<std::mutex> guard(lock);
        description.volumePath = nonEmpty(mounts.value(name));
    }
    return description;
}

QByteArray UdevDiskArbitration::Private::readMountInfo() const
{
    QByteArray text;
    if (mountInfoFd >= 0) {
        if (::lseek(mountInfoFd, 0, SEEK_SET) != 0)
            return text;
        char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(mountInfoFd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, n);
        }
        return text;
    }
    QFile file(mountInfoPath);
    if (file.open(QIODevice::ReadOnly))
        text = file.readAll();
    return text;
}

void UdevDiskArbitration::Private::deviceEvent()
{
    udev_device* device = udev_monitor_receive_device(monitor);
    if (!device)
        return;
    const QString name = QString::fromUtf8(udev_device_get_sysname(device));
    const QString action = QString::fromUtf8(udev_device_get_action(device) ? udev_device_get_action(device) : "");
    if (action == QLatin1String("remove")) {
        bool known = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            known = descriptions.remove(name) > 0;
        }
        udev_device_unref(device);
        if (known && callbacks.diskDisappeared)
            callbacks.diskDisappeared(name);
        return;
    }
    const DiskDescription description = describe(device);
    udev_device_unref(device);
    std::optional<DiskDescription> before;
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto it = descriptions.constFind(name);
        if (it != descriptions.constEnd())
            before = *it;
        descriptions.insert(name, description);
    }
    if (!before) {
        if (callbacks.diskAppeared)
            callbacks.diskAppeared(name);
        return;
    }
    const QStringList keys = ChangedDiskDescriptionKeys(*before, description);
    if (!keys.isEmpty() && callbacks.diskDescriptionChanged)
        callbacks.diskDescriptionChanged(name, keys);
}

void UdevDiskArbitration::Private::mountsChanged()
{
    const QHash<QString, QString> now = MountPointsFromMountInfo(readMountInfo(), sysRoot);
    QStringList changed;
    {
        std::lock_guard<std::mutex> guard(lock);
        QStringList names = mounts.keys() + now.keys();
        names.removeDuplicates();
        for (const QString& name : names) {
            if (mounts.value(name) == now.value(name))
                continue;
            const auto it = descriptions.find(name);
            if (it == descriptions.end())
                continue;
            it->volumePath = nonEmpty(now.value(name));
            changed << name;
        }
        mounts = now;
    }
    changed.sort();
    for (const QString& name : changed) {
        if (callbacks.diskDescriptionChanged)
            callbacks.diskDescriptionChanged(name, {QLatin1String(kDiskDescriptionVolumePathKey)});
    }
}

void UdevDiskArbitration::Private::release()
{
    monitorNotifier.reset();
    mountNotifier.reset();
    if (monitor)
        udev_monitor_unref(monitor);
    monitor = nullptr;
    if (udevContext)
        udev_unref(udevContext);
    udevContext = nullptr;
    if (mountInfoFd >= 0)
        ::close(mountInfoFd);
    mountInfoFd = -1;
}

UdevDiskArbitration::UdevDiskArbitration(QString mountInfoPath, QString sysRoot) : d(std::make_unique<Private>())
{
    d->mountInfoPath = std::move(mountInfoPath);
    d->sysRoot = std::move(sysRoot);
}

UdevDiskArbitration::~UdevDiskArbitration()
{
    d->release();
}

bool UdevDiskArbitration::start(DiskArbitrationCallbacks callbacks, QString* error)
{
    d->release();
    d->callbacks = std::move(callbacks);
    d->udevContext = udev_new();
    if (!d->udevContext) {
        if (error)
            *error = QStringLiteral("udev is not available");
        return false;
    }

    // The monitor is set up before the enumeration so nothing between the two is missed; a
    // device seen twice only counts once.
    d->monitor = udev_monitor_new_from_netlink(d->udevContext, "udev");
    if (d->monitor) {
        if (udev_monitor_filter_add_match_subsystem_devtype(d->monitor, "block", nullptr) < 0 ||
            udev_monitor_enable_receiving(d->monitor) < 0) {
            udev_monitor_unref(d->monitor);
            d->monitor = nullptr;
        }
    }

    // Mounts first, so the announced descriptions carry their volume paths.
    d->mountInfoFd = ::open(QFile::encodeName(d->mountInfoPath).constData(), O_RDONLY | O_CLOEXEC);
    {
        const QHash<QString, QString> mounts = MountPointsFromMountInfo(d->readMountInfo(), d->sysRoot);
        std::lock_guard<std::mutex> guard(d->lock);
        d->mounts = mounts;
    }

    QStringList announced;
    udev_enumerate* enumerate = udev_enumerate_new(d->udevContext);
    if (enumerate) {
        udev_enumerate_add_match_subsystem(enumerate, "block");
        udev_enumerate_scan_devices(enumerate);
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
        {
            udev_device* device = udev_device_new_from_syspath(d->udevContext, udev_list_entry_get_name(entry));
            if (!device)
                continue;
            const QString name = QString::fromUtf8(udev_device_get_sysname(device));
            const DiskDescription description = d->describe(device);
            udev_device_unref(device);
            std::lock_guard<std::mutex> guard(d->lock);
            if (!d->descriptions.contains(name)) {
                d->descriptions.insert(name, description);
                announced << name;
            }
        }
        udev_enumerate_unref(enumerate);
    }

    if (d->monitor) {
        d->monitorNotifier = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(d->monitor), QSocketNotifier::Read);
        QObject::connect(d->monitorNotifier.get(), &QSocketNotifier::activated, [this] { d->deviceEvent(); });
    }
    if (d->mountInfoFd >= 0) {
        // The mount table signals a change with POLLPRI.
        d->mountNotifier = std::make_unique<QSocketNotifier>(d->mountInfoFd, QSocketNotifier::Exception);
        QObject::connect(d->mountNotifier.get(), &QSocketNotifier::activated, [this] { d->mountsChanged(); });
    }

    for (const QString& name : announced) {
        if (d->callbacks.diskAppeared)
            d->callbacks.diskAppeared(name);
    }
    return true;
}

void UdevDiskArbitration::stop()
{
    d->release();
    d->callbacks = {};
}

std::optional<DiskDescription> UdevDiskArbitration::copyDescription(const QString& bsdName) const
{
    std::lock_guard<std::mutex> guard(d->lock);
    const auto it = d->descriptions.constFind(bsdName);
    if (it == d->descriptions.constEnd())
        return std::nullopt;
    return *it;
}

QHash<QString, QString> UdevDiskArbitration::MountPointsFromMountInfo(const QByteArray& text, const QString& sysRoot)
{
    QHash<QString, QString> result;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const qsizetype separator = fields.indexOf(QByteArray("-"));
        if (fields.size() < 7 || separator < 6 || separator + 2 >= fields.size())
            continue;
        QString name;
        const QByteArray majorMinor = fields[2];
        if (!majorMinor.startsWith("0:")) {
            const QString link = sysRoot + QStringLiteral("/dev/block/") + QString::fromLatin1(majorMinor);
            const QFileInfo info(link);
            if (info.exists())
                name = QFileInfo(info.canonicalFilePath()).fileName();
        }
        const QString source = unescapeMountField(fields[separator + 2]);
        if (name.isEmpty() && source.startsWith(QLatin1String("/dev/"))) {
            const QString canonical = QFileInfo(source).canonicalFilePath();
            name = QFileInfo(canonical.isEmpty() ? source : canonical).fileName();
        }
        if (name.isEmpty() || result.contains(name))
            continue;
        result.insert(name, unescapeMountField(fields[4]));
    }
    return result;
}

// ---- the fake session ----------------------------------------------------------------------

namespace {
// Lives on the thread that started a fake session; callbacks are queued to it.
class FakeSessionContext : public QObject { };
std::mutex gFakeContextLock;
QHash<const FakeDiskArbitration*, QPointer<QObject>> gFakeContexts;

void deliver(const FakeDiskArbitration* session, std::function<void()> fn)
{
    QPointer<QObject> context;
    {
        std::lock_guard<std::mutex> guard(gFakeContextLock);
        context = gFakeContexts.value(session);
    }
    if (context)
        QMetaObject::invokeMethod(context.data(), std::move(fn), Qt::QueuedConnection);
}
} // namespace

bool FakeDiskArbitration::start(DiskArbitrationCallbacks callbacks, QString*)
{
    QStringList announce;
    {
        std::lock_guard<std::mutex> guard(fLock);
        fCallbacks = std::move(callbacks);
        fStarted = true;
        announce = fOrder;
    }
    {
        std::lock_guard<std::mutex> guard(gFakeContextLock);
        gFakeContexts.insert(this, new FakeSessionContext);
    }
    for (const QString& name : announce) {
        if (fCallbacks.diskAppeared)
            fCallbacks.diskAppeared(name);
    }
    return true;
}

void FakeDiskArbitration::stop()
{
    QPointer<QObject> context;
    {
        std::lock_guard<std::mutex> guard(gFakeContextLock);
        context = gFakeContexts.take(this);
    }
    delete context.data();
    std::lock_guard<std::mutex> guard(fLock);
    fStarted = false;
    fCallbacks = {};
}

bool FakeDiskArbitration::started() const
{
    std::lock_guard<std::mutex> guard(fLock);
    return fStarted;
}

std::optional<DiskDescription> FakeDiskArbitration::copyDescription(const QString& bsdName) const
{
    std::lock_guard<std::mutex> guard(fLock);
    const auto it = fDisks.constFind(bsdName);
    if (it == fDisks.constEnd())
        return std::nullopt;
    return *it;
}

void FakeDiskArbitration::addDisk(const QString& bsdName, const DiskDescription& description)
{
    std::function<void(const QString&)> appeared;
    {
        std::lock_guard<std::mutex> guard(fLock);
        fDisks.insert(bsdName, description);
        if (!fOrder.contains(bsdName))
            fOrder << bsdName;
        appeared = fCallbacks.diskAppeared;
    }
    if (appeared)
        deliver(this, [appeared, bsdName] { appeared(bsdName); });
}

void FakeDiskArbitration::removeDisk(const QString& bsdName)
{
    std::function<void(const QString&)> disappeared;
    {
        std::lock_guard<std::mutex> guard(fLock);
        fDisks.remove(bsdName);
        fOrder.removeAll(bsdName);
        disappeared = fCallbacks.diskDisappeared;
    }
    if (disappeared)
        deliver(this, [disappeared, bsdName] { disappeared(bsdName); });
}

void FakeDiskArbitration::changeDisk(const QString& bsdName, const DiskDescription& description)
{
    QStringList keys;
    {
        std::lock_guard<std::mutex> guard(fLock);
        keys = ChangedDiskDescriptionKeys(fDisks.value(bsdName), description);
        fDisks.insert(bsdName, description);
    }
    if (!keys.isEmpty())
        announceChange(bsdName, keys);
}

void FakeDiskArbitration::announceChange(const QString& bsdName, const QStringList& keys)
{
    std::function<void(const QString&, const QStringList&)> changed;
    {
        std::lock_guard<std::mutex> guard(fLock);
        changed = fCallbacks.diskDescriptionChanged;
    }
    if (changed)
        deliver(this, [changed, bsdName, keys] { changed(bsdName, keys); });
}
