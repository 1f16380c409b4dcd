#pragma once
// Disk arbitration: which block devices exist, when they appear, disappear or change, and what
// is known about each (size, block size, the file system on it and where it is mounted).
//
// A session delivers its callbacks on the thread that started it, from that thread's Qt event
// loop: existing disks are announced during start(), later changes as they happen. The Linux
// session watches the udev "block" subsystem and /proc/self/mountinfo (a mount or unmount is a
// description change with the volume path key). FakeDiskArbitration is driven by tests and the
// simulation.
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Keys of the description values a description-changed callback names.
extern const char* const kDiskDescriptionVolumeNameKey; // "VolumeName"
extern const char* const kDiskDescriptionVolumePathKey; // "VolumePath"
extern const char* const kDiskDescriptionMediaKindKey;  // "MediaKind"
extern const char* const kDiskDescriptionVolumeUUIDKey; // "VolumeUUID"

// What is known about one block device; values that are not known stay empty.
struct DiskDescription {
    std::optional<uint64_t> mediaSize;      // bytes
    std::optional<uint32_t> mediaBlockSize; // bytes (logical block size)
    bool mediaWhole = true;                 // a whole disk, not a partition
    QString mediaKind;                      // "IOMedia" for every block device
    std::optional<QString> volumePath;      // where the file system is mounted
    std::optional<QString> volumeKind;      // file-system type (ext4, vfat, crypto_LUKS ...)
    std::optional<QString> volumeName;      // file-system label
    std::optional<QString> volumeUUID;
    bool mediaEncrypted = false; // LUKS container or dm-crypt mapping

    friend bool operator==(const DiskDescription&, const DiskDescription&) = default;
};

// The watched keys whose values differ between two descriptions.
QStringList ChangedDiskDescriptionKeys(const DiskDescription& before, const DiskDescription& after);

struct DiskArbitrationCallbacks {
    std::function<void(const QString& bsdName)> diskAppeared;
    std::function<void(const QString& bsdName)> diskDisappeared;
    std::function<void(const QString& bsdName, const QStringList& keys)> diskDescriptionChanged;
};

class DiskArbitration {
public:
    virtual ~DiskArbitration() = default;

    // Starts the session on the calling thread, which must run a Qt event loop afterwards.
    // Existing disks are announced before start() returns. False when the session cannot watch
    // the system (the reason in *error).
    virtual bool start(DiskArbitrationCallbacks callbacks, QString* error = nullptr) = 0;
    // Stops delivering callbacks; call on the thread that started the session.
    virtual void stop() = 0;
    // The description of a device as last seen; any thread. None for an unknown name.
    virtual std::optional<DiskDescription> copyDescription(const QString& bsdName) const = 0;

    // A new session over the running system (udev and mountinfo).
    static std::unique_ptr<DiskArbitration> createSystemSession();
};

// The Linux session. The roots are parameters so tests can point the mount table elsewhere.
class UdevDiskArbitration : public DiskArbitration {
public:
    explicit UdevDiskArbitration(
        QString mountInfoPath = QStringLiteral("/proc/self/mountinfo"), QString sysRoot = QStringLiteral("/sys"));
    ~UdevDiskArbitration() override;

    bool start(DiskArbitrationCallbacks callbacks, QString* error = nullptr) override;
    void stop() override;
    std::optional<DiskDescription> copyDescription(const QString& bsdName) const override;

    // Mount points by device name from mountinfo text (the first mount of each device wins).
    // Devices are named through "major:minor" under sysRoot/dev/block, else by a /dev/ source.
    static QHash<QString, QString> MountPointsFromMountInfo(const QByteArray& text, const QString& sysRoot);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// A session whose disks are put in and taken out by hand, from any thread. Disks added before
// start() are announced during it; later changes are queued to the thread that started the
// session and delivered from its event loop, as a real session would.
class FakeDiskArbitration : public DiskArbitration {
public:
    bool start(DiskArbitrationCallbacks callbacks, QString* error = nullptr) override;
    void stop() override;
    std::optional<DiskDescription> copyDescription(const QString& bsdName) const override;

    // Before start(): the disk is announced at start. After: announced at once.
    void addDisk(const QString& bsdName, const DiskDescription& description);
    void removeDisk(const QString& bsdName);
    // Replaces the description and reports the watched keys that changed (nothing when none did).
    void changeDisk(const QString& bsdName, const DiskDescription& description);
    // Reports a change with the given keys as they are.
    void announceChange(const QString& bsdName, const QStringList& keys);
    bool started() const;

private:
    mutable std::mutex fLock;
    QHash<QString, DiskDescription> fDisks;
    QStringList fOrder;
    DiskArbitrationCallbacks fCallbacks;
    bool fStarted = false;
};
