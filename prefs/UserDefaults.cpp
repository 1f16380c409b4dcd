/*
 * Keeps one defaults domain as a dictionary property list at fPath. Every read parses the whole
 * file again, so changes written by other processes show on the next call. setObjectForKey reads
 * the domain, edits one key and writes the whole dictionary back through setPersistentDomain. An
 * unreadable file is moved aside before anything replaces it.
 */
#include "prefs/UserDefaults.h"
#include "platform/Paths.h"
#include "util/PropertyList.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

UserDefaults::UserDefaults(const QString& domain) : fPath(Paths::userDefaultsPath(domain))
{
}

UserDefaults UserDefaults::atPath(const QString& path)
{
    return UserDefaults(path, AtPath{});
}

std::optional<QVariantMap> UserDefaults::persistentDomain() const
{
    // A missing file gives none without an attempt to parse.
    if (!QFileInfo::exists(fPath))
        return std::nullopt;
    const std::optional<QVariant> value = PropertyList::read(fPath);
    // A top level that is not a dictionary is treated like an unreadable file.
    if (!value || value->metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    return value->toMap();
}

bool UserDefaults::setPersistentDomain(const QVariantMap& domain, QString* error)
{
    const QString folder = QFileInfo(fPath).absolutePath();
    // mkpath creates any missing parent folders. Mode 0700 is applied only to the last folder, and
    // only when this call created it; an existing folder keeps its mode.
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder)) {
            if (error)
                *error = QStringLiteral("cannot create %1").arg(folder);
            return false;
        }
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return PropertyList::write(fPath, domain, error);
}

bool UserDefaults::removePersistentDomain()
{
    // A missing file counts as already removed.
    return !QFileInfo::exists(fPath) || QFile::remove(fPath);
}

QVariant UserDefaults::objectForKey(const QString& key) const
{
    const std::optional<QVariantMap> domain = persistentDomain();
    return domain ? domain->value(key) : QVariant();
}

bool UserDefaults::setObjectForKey(const QVariant& value, const QString& key, QString* movedAside)
{
    std::optional<QVariantMap> stored = persistentDomain();
    QFileInfo existing(fPath);
    // exists() follows links, so a dangling symbolic link is caught by isSymLink() and moved aside
    // as well. When no file exists, the domain simply starts empty.
    if (!stored && (existing.exists() || existing.isSymLink())) {
        // One bad byte must not cost every other setting of the domain: keep the file for repair.
        const QString aside = fPath + QStringLiteral(".corrupt-") +
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        // If the rename fails, nothing is written and the unreadable file stays in place.
        if (!QFile::rename(fPath, aside)) {
            if (movedAside)
                *movedAside = QStringLiteral(
                    "The defaults file %1 cannot be read and cannot be moved aside: it is left as it is.")
                                  .arg(fPath);
            return false;
        }
        if (movedAside)
            *movedAside = QStringLiteral("The defaults file %1 cannot be read: moved aside as %2.").arg(fPath, aside);
    }
    QVariantMap domain = stored.value_or(QVariantMap());
    // Removing a key that is absent still rewrites the file with the unchanged domain.
    if (value.isValid())
        domain.insert(key, value);
    else
        domain.remove(key);
    return setPersistentDomain(domain);
}
