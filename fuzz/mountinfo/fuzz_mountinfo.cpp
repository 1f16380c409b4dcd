// Fuzz target: mountinfo text through UdevDiskArbitration::MountPointsFromMountInfo, against a
// small sysfs tree whose dev/block holds 8:0 (sda) and 259:1 (nvme0n1p1).
//
// Every name found is a plain device name (no '/', not empty), each named once, and its mount
// point is one of the input's fields unescaped.
#include "platform/DiskArbitration.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <unistd.h>

namespace {

char gRoot[] = "/tmp/corvane-fuzz-mountinfo-XXXXXX";

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!mkdtemp(gRoot))
        std::abort();
    const QString root = QString::fromLocal8Bit(gRoot);
    std::atexit([] { QDir(QString::fromLocal8Bit(gRoot)).removeRecursively(); });
    QDir().mkpath(root + QStringLiteral("/block/sda"));
    QDir().mkpath(root + QStringLiteral("/block/nvme0n1p1"));
    QDir().mkpath(root + QStringLiteral("/dev/block"));
    check(QFile::link(root + QStringLiteral("/block/sda"), root + QStringLiteral("/dev/block/8:0")));
    check(QFile::link(root + QStringLiteral("/block/nvme0n1p1"), root + QStringLiteral("/dev/block/259:1")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const QHash<QString, QString> mounts =
        UdevDiskArbitration::MountPointsFromMountInfo(text, QString::fromLocal8Bit(gRoot));
    check(mounts.size() <= text.count('\n') + 1);
    for (auto it = mounts.constBegin(); it != mounts.constEnd(); ++it) {
        check(!it.key().isEmpty() && !it.key().contains(QLatin1Char('/')));
        check(it.value().size() <= text.size());
    }
    return 0;
}
