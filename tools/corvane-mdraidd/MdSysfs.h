#pragma once
// Reads md arrays and their members from sysfs, and writes the one attribute the daemon changes
// (sync_action). Both roots are parameters so tests run on a tree of plain files.
#include "MdArray.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class MdSysfs {
public:
    // sysfsRoot is where /sys is ("/sys"), devRoot where /dev is ("/dev").
    MdSysfs(QString sysfsRoot, QString devRoot);

    // Every md device that has an md folder, sorted by kernel name.
    std::vector<MdArray> readArrays() const;
    std::optional<MdArray> readArray(const QByteArray& kernelName) const;

    // The attributes the kernel notifies (poll for POLLPRI) for this array: array_state,
    // degraded, sync_action, and each member's state and errors.
    QStringList notifiedAttributes(const MdArray& array) const;
    // sync_completed: sectors done and total; none when no sync runs.
    std::optional<std::pair<uint64_t, uint64_t>> readSyncCompleted(const QByteArray& kernelName) const;
    // Writes action into sync_action ("repair", "check", ...); false with *error on failure.
    bool writeSyncAction(const QByteArray& kernelName, const QByteArray& action, QString* error) const;

    QString arrayFolder(const QByteArray& kernelName) const;

private:
    void readMemberIdentity(const MdArray& array, MdMember* member) const;
    QByteArray volumeName(const QByteArray& kernelName) const;

    QString fSysfsRoot;
    QString fDevRoot;
};

// A non-zero 64-bit ID that depends only on the text (FNV-1a), so it is the same at every boot.
uint64_t StableID64(const QByteArray& text);
// "t10.ATA QEMU HARDDISK" style strings lose their padding; unprintable bytes are dropped.
QByteArray CleanIdentityText(const QByteArray& raw);
