#include "metrics/MetricsTextfile.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool WriteMetricsTextfile(const QString& path, const QByteArray& text, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QFileInfo target(path);
    if (!target.dir().exists())
        return fail(QStringLiteral("the folder %1 does not exist").arg(target.absolutePath()));
    // Not ending in ".prom", so the collector skips it while it is being written.
    QTemporaryFile temporary(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    if (!temporary.open())
        return fail(QStringLiteral("cannot create a file in %1: %2").arg(target.absolutePath(), temporary.errorString()));
    const int fd = temporary.handle();
    // node_exporter reads the file as its own user.
    if (::fchmod(fd, 0644) != 0 || temporary.write(text) != text.size() || !temporary.flush() || ::fsync(fd) != 0)
        return fail(QStringLiteral("cannot write %1: %2").arg(temporary.fileName(), QString::fromLocal8Bit(std::strerror(errno))));
    if (::rename(QFile::encodeName(temporary.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return fail(QStringLiteral("cannot rename to %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    temporary.setAutoRemove(false);
    return true;
}
