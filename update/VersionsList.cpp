/*
 * Reads the published versions list and picks releases from it. ParseVersionsList turns XML
 * property-list bytes into a list of entries and refuses binary data, NUL bytes and rootless or
 * empty lists. ChooseReleases keeps the entries that pass IsUsableReleaseDictionary, match the
 * bundle identifier and are newer than the running version, and sorts them into update and
 * upgrade. The remaining helpers read a chosen entry: its URL list, a string in the user's
 * language, and a file name taken from a download URL.
 */
#include "update/VersionsList.h"

#include "util/PropertyList.h"

#include <QMetaType>
#include <QUrl>

namespace {

bool isString(const QVariantMap& entry, const char* key)
{
    const auto it = entry.constFind(QString::fromLatin1(key));
    return it != entry.constEnd() && it->typeId() == QMetaType::QString;
}

// Accepts one string, a string list or a list of strings. A single non-string item, an empty list
// or any URL that is invalid, has no host or has a scheme outside the list rejects the whole key.
// The scheme is lowercased before the lookup, so schemes must be listed in lowercase.
bool hasUsableURLs(const QVariantMap& entry, const char* key, const QStringList& schemes)
{
    const QVariant value = entry.value(QString::fromLatin1(key));
    QStringList urls;
    if (value.typeId() == QMetaType::QString) {
        urls << value.toString();
    } else if (value.typeId() == QMetaType::QStringList) {
        urls = value.toStringList();
    } else if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant& item : value.toList()) {
            if (item.typeId() != QMetaType::QString)
                return false;
            urls << item.toString();
        }
    } else {
        return false;
    }
    if (urls.isEmpty())
        return false;
    for (const QString& text : urls) {
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty() || !schemes.contains(url.scheme().toLower()))
            return false;
    }
    return true;
}

} // namespace

bool ParseVersionsList(const QByteArray& data, QVariantList* entries, QString* reason)
{
    // Cleared first, so entries is empty whenever false is returned; reason is optional.
    entries->clear();
    // The list is published as XML; a binary list from the network is refused before any parser
    // sees it (shared references in one expand without bound).
    if (data.startsWith("bplist")) {
        if (reason)
            *reason = QStringLiteral("a binary property list (the versions list is XML)");
        return false;
    }
    // A NUL byte never belongs in XML, and libplist aborts the process on one inside a string.
    if (data.contains('\0')) {
        if (reason)
            *reason = QStringLiteral("not a property list (NUL byte in XML text)");
        return false;
    }
    QString error;
    const std::optional<QVariant> root = PropertyList::fromData(data, &error);
    if (!root) {
        if (reason)
            *reason = error.isEmpty() ? QStringLiteral("not a property list") : error;
        return false;
    }
    QVariantList list;
    // A single dictionary at the root is treated as a one-entry list.
    if (root->typeId() == QMetaType::QVariantMap)
        list << *root;
    else if (root->typeId() == QMetaType::QVariantList)
        list = root->toList();
    else {
        if (reason)
            *reason = QStringLiteral("the root is neither a dictionary nor an array");
        return false;
    }
    // Only the first element is checked here; later non-dictionary or unusable elements are
    // skipped by ChooseReleases.
    if (list.isEmpty() || list.first().typeId() != QMetaType::QVariantMap || list.first().toMap().isEmpty()) {
        if (reason)
            *reason = QStringLiteral("the list holds no release entry");
        return false;
    }
    *entries = list;
    return true;
}

bool IsUsableReleaseDictionary(const QVariantMap& entry, const QStringList& acceptedDownloadSchemes)
{
    using namespace VersionsListKey;
    // All six keys must be present and hold strings.
    for (const char* key : {kBundleIdentifier, kNewVersionDescription, kUpdateDescription, kUpdateFeatures,
             kReleaseNotesDescription, kImageFileDescription}) {
        if (!isString(entry, key))
            return false;
    }
    // The upgrade texts may be missing, but when present they must be strings.
    for (const char* key : {kUpgradeDescription, kUpgradeFeatures}) {
        if (entry.contains(QString::fromLatin1(key)) && !isString(entry, key))
            return false;
    }
    return hasUsableURLs(entry, kReleaseNotesURL, acceptedDownloadSchemes) &&
        hasUsableURLs(entry, kImageFileURL, acceptedDownloadSchemes);
}

ReleaseChoice ChooseReleases(const QVariantList& entries, const VersionsListRules& rules)
{
    using namespace VersionsListKey;
    ReleaseChoice choice;
    const uint32_t running = rules.runningVersion.packed();
    const uint8_t runningMajor = rules.runningVersion.majorRev;
    const uint8_t runningMinorAndBug = rules.runningVersion.minorAndBugRev;

    for (const QVariant& item : entries) {
        if (item.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap entry = item.toMap();
        if (!IsUsableReleaseDictionary(entry, rules.acceptedDownloadSchemes))
            continue;
        if (entry.value(QString::fromLatin1(kBundleIdentifier))
                .toString()
                .compare(rules.bundleIdentifier, Qt::CaseInsensitive) != 0)
            continue;
        if (!isString(entry, kBundleVersion))
            continue;
        // The version text is read from a 16-byte buffer: at most 15 characters count.
        const QByteArray versionText = entry.value(QString::fromLatin1(kBundleVersion)).toString().toUtf8().left(15);
        NumVersion version;
        if (!ConvertStringToNumVersion(versionText.constData(), &version))
            continue;
        const uint32_t packed = version.packed();
        // Only strictly newer versions count, unless alwaysFindUpdateAvailable also admits the
        // running version itself.
        if (!(packed > running || (rules.alwaysFindUpdateAvailable && packed == running)))
            continue;

        // A final release with a higher major version is the upgrade; any other final release is
        // the update. A pre-release counts only as an update to the running major and
        // minor-and-bug version. Later entries overwrite earlier ones in the same slot.
        const bool finalRelease = version.stage == finalStage;
        if (finalRelease && version.majorRev > runningMajor) {
            choice.upgrade = entry;
            choice.upgradeAvailable = true;
        } else if (finalRelease) {
            choice.update = entry;
            choice.updateAvailable = true;
        } else if (version.majorRev == runningMajor && version.minorAndBugRev == runningMinorAndBug) {
            choice.update = entry;
            choice.updateAvailable = true;
        }
    }
    return choice;
}

QStringList ReleaseURLs(const QVariantMap& entry, const QString& key)
{
    // Unlike hasUsableURLs, non-string items in a list are skipped instead of rejecting the key;
    // any other type gives an empty list.
    const QVariant value = entry.value(key);
    if (value.typeId() == QMetaType::QString)
        return {value.toString()};
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    QStringList urls;
    if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant& item : value.toList()) {
            if (item.typeId() == QMetaType::QString)
                urls << item.toString();
        }
    }
    return urls;
}

QString ReleaseLanguageCode(const QString& preferredLanguage)
{
    // Example: "zh_Hant_TW" becomes "zh-Hant-TW", which has three parts and yields "zh-Hant".
    // "fr-CA" yields "fr", and "de" stays "de".
    QString normalized = preferredLanguage;
    normalized.replace(QLatin1Char('_'), QLatin1Char('-'));
    const QStringList parts = normalized.split(QLatin1Char('-'));
    if (parts.size() == 3)
        return parts[0] + QLatin1Char('-') + parts[1];
    return parts.value(0);
}

QString LocalizedReleaseString(const QVariantMap& entry, const QString& key, const QStringList& preferredLanguages)
{
    QVariantMap localized;
    // The first preferred language with a dictionary under its code wins. Reaching "en" stops the
    // search, so English and every language after it use the entry's own strings.
    for (const QString& language : preferredLanguages) {
        const QString code = ReleaseLanguageCode(language);
        if (code == QLatin1String("en"))
            break;
        const QVariant sub = entry.value(code);
        if (sub.typeId() == QMetaType::QVariantMap) {
            localized = sub.toMap();
            break;
        }
    }
    // A missing or non-string localized value falls back to the entry's own string, and then to an
    // empty string.
    const QVariant text = localized.value(key);
    if (text.typeId() == QMetaType::QString)
        return text.toString();
    const QVariant own = entry.value(key);
    return own.typeId() == QMetaType::QString ? own.toString() : QString();
}

QString SafeDownloadFilename(const QString& url)
{
    const QString path = QUrl(url).path(QUrl::FullyDecoded);
    // With no slash or backslash, cut is -1 and the whole path is kept. A path ending in a
    // separator yields an empty name.
    qsizetype cut = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    QString name = path.mid(cut + 1);
    qsizetype dots = 0;
    // Leading dots are removed, so "..notes.rtf" becomes "notes.rtf" and a name of only dots
    // becomes empty.
    while (dots < name.size() && name[dots] == QLatin1Char('.'))
        ++dots;
    name.remove(0, dots);
    for (const QChar c : name) {
        // Any control character makes the whole name unusable, and an empty string is returned.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return QString();
    }
    if (name.toUtf8().size() > 255)
        return QString();
    return name;
}
