/*
 * Keeps each undelivered message as one JSON file in a private folder and works out when a failed
 * message is tried next. open must succeed before the spool is used. store names new files by time
 * and a counter, so load, which sorts the names, returns entries in the order they were stored.
 * load also raises the counter past every stored name, so later ids still sort after them.
 */
#include "notify/MailSpool.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Files larger than this are treated as unreadable by load.
constexpr qint64 kMaxEntrySize = 16 * 1024 * 1024;
const QString kSuffix = QStringLiteral(".json");

} // namespace

std::optional<qint64> MailRetryPolicy::nextAttempt(int failures, qint64 firstFailureMs, qint64 nowMs) const
{
    // A count below 1 means no attempt has failed yet, so the message is due now.
    if (failures < 1)
        return nowMs;
    // The Nth failure uses delays[N-1], and any failure past the end of the list uses thereafter.
    // With the default policy, 2 failures wait 5 minutes and 6 failures wait 60 minutes.
    const std::chrono::milliseconds delay =
        size_t(failures) <= delays.size() ? delays[size_t(failures) - 1] : thereafter;
    const qint64 next = nowMs + delay.count();
    // Gives up once the next attempt would fall after firstFailureMs plus giveUpAfter. Example:
    // first failure at 0, now at 23h30 and a 60-minute delay gives 24h30, which is past 24h, so
    // the answer is nothing.
    if (next > firstFailureMs + giveUpAfter.count())
        return std::nullopt;
    return next;
}

MailSpool::MailSpool(QString folder) : fFolder(std::move(folder))
{
}

bool MailSpool::open(QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QByteArray path = QFile::encodeName(fFolder);
    // An existing path is accepted here and checked by the lines below.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // lstat does not follow a symbolic link, so a link put in place of the folder fails the
    // directory check.
    struct stat st { };
    if (::lstat(path.constData(), &st) != 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISDIR(st.st_mode))
        return fail(QStringLiteral("not a folder"));
    // Messages name the machine, its disks and the addressees: for the agent's eyes only.
    if (st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0)
        return fail(QStringLiteral("owned by another user or open to others"));
    return true;
}

QString MailSpool::pathForID(const QString& id) const
{
    return fFolder + QLatin1Char('/') + id + kSuffix;
}

QString MailSpool::store(const QVariantMap& entry, QString id)
{
    if (id.isEmpty()) {
        // Names sort in the order stored: time, then a counter for the same millisecond.
        id = QStringLiteral("%1-%2")
                 .arg(QDateTime::currentMSecsSinceEpoch(), 15, 10, QLatin1Char('0'))
                 .arg(++fCounter, 8, 10, QLatin1Char('0'));
    }
    // The id is kept only in the file name; load puts it back into the entry.
    QVariantMap copy = entry;
    copy.remove(QString::fromLatin1(kSpoolIDKey));
    // QSaveFile writes to a temporary file and replaces the target only on commit. A reader never
    // sees half an entry, and an earlier entry under the same id survives a failed write.
    QSaveFile file(pathForID(id));
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(QJsonObject::fromVariantMap(copy)).toJson(QJsonDocument::Compact));
    return file.commit() ? id : QString();
}

void MailSpool::remove(const QString& id)
{
    if (!id.isEmpty())
        QFile::remove(pathForID(id));
}

QList<QVariantMap> MailSpool::load(QStringList* unreadable)
{
    QList<QVariantMap> entries;
    // Only regular files ending in .json are read; symbolic links and files renamed to .corrupt
    // drop out.
    QStringList names = QDir(fFolder).entryList({QStringLiteral("*") + kSuffix}, QDir::Files | QDir::NoSymLinks);
    // The zero-padded time and counter make plain text order match the order stored.
    std::sort(names.begin(), names.end());
    for (const QString& name : names) {
        const QString path = fFolder + QLatin1Char('/') + name;
        QFile file(path);
        QJsonParseError parseError{};
        QJsonDocument document;
        // A file that cannot be opened, or that is larger than kMaxEntrySize, leaves the document
        // null and takes the corrupt path below.
        if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxEntrySize)
            document = QJsonDocument::fromJson(file.read(kMaxEntrySize), &parseError);
        if (!document.isObject()) {
            file.close();
            // The new name no longer matches *.json, so later loads skip the file.
            QFile::rename(path, path + QStringLiteral(".corrupt"));
            if (unreadable)
                *unreadable << name;
            continue;
        }
        QVariantMap entry = document.object().toVariantMap();
        // The id is the file name without .json. "digest.json" gives "digest", which has no
        // counter part and so counts as 0.
        QString id = name;
        id.chop(kSuffix.size());
        entry.insert(QString::fromLatin1(kSpoolIDKey), id);
        // Counters continue after the stored ones so that new names still sort last.
        fCounter = std::max<quint64>(fCounter, id.section(QLatin1Char('-'), 1).toULongLong());
        entries << entry;
    }
    return entries;
}
