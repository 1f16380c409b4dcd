#include "metrics/MetricsTextfile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writeAll(int fd, const QByteArray& text)
{
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

bool WriteMetricsTextfile(const QString& path, const QByteArray& text, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QFileInfo target(path);
    const QString folderName = target.absolutePath();
    const QByteArray name = QFile::encodeName(target.fileName());
    const int folder =
        ::open(QFile::encodeName(folderName).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        const int why = errno;
        if (why == ENOENT)
            return fail(QStringLiteral("the folder %1 does not exist").arg(folderName));
        if (why == ELOOP || why == ENOTDIR)
            return fail(QStringLiteral("%1 is not a folder (a symbolic link is not followed)").arg(folderName));
        return fail(QStringLiteral("cannot open the folder %1: %2").arg(folderName, errnoText(why)));
    }
    // A name starting with a dot and not ending in ".prom", so the collector skips it while it
    // is being written.
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = '.' + name + '.' + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        fd = ::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const int why = errno;
        ::close(folder);
        return fail(QStringLiteral("cannot create a file in %1: %2").arg(folderName, errnoText(why)));
    }
    // node_exporter reads the file as its own user, whatever the agent's umask.
    bool ok = ::fchmod(fd, 0644) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    int why = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = errno;
    }
    if (ok && ::renameat(folder, temporary.constData(), folder, name.constData()) != 0) {
        ok = false;
        why = errno;
    }
    if (!ok)
        ::unlinkat(folder, temporary.constData(), 0);
    ::close(folder);
    if (!ok)
        return fail(QStringLiteral("cannot write %1: %2").arg(path, errnoText(why)));
    return true;
}
