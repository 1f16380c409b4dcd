/*
 * Reads one settings property list through a chain of checks. lstat examines the path itself. open
 * with O_NOFOLLOW and fstat then confirm that the opened file is the same inode. The whole file is
 * read and parsed. Each outcome is a SettingsFileStatus, and once the file is open the result also
 * carries its mode bits and owner.
 */
#include "prefs/SettingsFile.h"
#include "util/PropertyList.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor on every return path of ReadSettingsFile. Copying is deleted so the
// descriptor is closed exactly once.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fFd(fd) { }
    ~FileDescriptor()
    {
        if (fFd >= 0)
            ::close(fFd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fFd; }

private:
    int fFd;
};

} // namespace

SettingsFileResult ReadSettingsFile(const QString& path, bool requireRootOwner)
{
    SettingsFileResult result;
    const QByteArray native = QFile::encodeName(path);
    // An empty encoded path is reported as PathTooLong as well.
    if (native.isEmpty() || native.size() > kMaxSettingsPathBytes) {
        result.status = SettingsFileStatus::PathTooLong;
        return result;
    }

    struct stat linkInfo { };
    // lstat describes a symbolic link itself, not its target. A link therefore fails the
    // regular-file test below, unless the root-owner check refuses it first.
    if (::lstat(native.constData(), &linkInfo) != 0) {
        result.status = errno == ENOENT ? SettingsFileStatus::Missing : SettingsFileStatus::Unreadable;
        return result;
    }
    // Directories and zero-length files are reported Empty before ownership is checked.
    if (S_ISDIR(linkInfo.st_mode) || (S_ISREG(linkInfo.st_mode) && linkInfo.st_size == 0)) {
        result.status = SettingsFileStatus::Empty;
        return result;
    }
    if (requireRootOwner && linkInfo.st_uid != 0) {
        result.status = SettingsFileStatus::NotOwnedByRoot;
        return result;
    }
    if (!S_ISREG(linkInfo.st_mode)) {
        result.status = SettingsFileStatus::Unreadable;
        return result;
    }

    // O_NOFOLLOW refuses a link put in place after lstat. O_NONBLOCK keeps the open from blocking
    // if a FIFO was swapped in.
    FileDescriptor fd(::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat info { };
    // The device and inode must match what lstat saw, so a file replaced between the two calls is
    // refused. The owner is checked again on the opened file.
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || info.st_dev != linkInfo.st_dev ||
        info.st_ino != linkInfo.st_ino || !S_ISREG(info.st_mode) || (requireRootOwner && info.st_uid != 0)) {
        result.status = SettingsFileStatus::Unreadable;
        return result;
    }
    result.permissions = unsigned(info.st_mode & 07777);
    result.owner = info.st_uid;
    // The size is taken again from the opened file, which may have been truncated since lstat.
    if (info.st_size == 0) {
        result.status = SettingsFileStatus::Empty;
        return result;
    }
    // Files over 64 MiB are refused as Unreadable.
    if (info.st_size > 64 * 1024 * 1024) {
        result.status = SettingsFileStatus::Unreadable;
        return result;
    }

    // Read exactly the size asked for; a short read or a file that grew meanwhile is not used.
    QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    char extra = 0;
    if (done != bytes.size() || ::read(fd.get(), &extra, 1) != 0) {
        result.status = SettingsFileStatus::Unreadable;
        return result;
    }

    // Any property-list type is accepted here; callers check for a dictionary themselves.
    std::optional<QVariant> value = PropertyList::fromData(bytes);
    if (!value) {
        result.status = SettingsFileStatus::NotPropertyList;
        return result;
    }
    result.status = SettingsFileStatus::Read;
    result.value = *value;
    return result;
}
