// Versions-list bytes through parsing, release choice, localised texts and download file names.
#include "update/VersionsList.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QVariantList entries;
    if (!ParseVersionsList(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), &entries))
        return 0;
    VersionsListRules rules;
    rules.bundleIdentifier = QStringLiteral("com.corvane.monitor");
    ConvertStringToNumVersion("5.2", &rules.runningVersion);
    const ReleaseChoice choice = ChooseReleases(entries, rules);
    const QStringList languages = {QStringLiteral("fr-CA"), QStringLiteral("zh-Hans-CN"), QStringLiteral("en")};
    for (const QVariantMap& entry : {choice.update, choice.upgrade}) {
        (void)LocalizedReleaseString(entry, QStringLiteral("Update Description"), languages);
        for (const char* key : {"Release Notes URL", "Image File URL"}) {
            for (const QString& url : ReleaseURLs(entry, QString::fromLatin1(key))) {
                const QString name = SafeDownloadFilename(url);
                if (name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
                    __builtin_trap();
            }
        }
    }
    for (const QVariant& item : entries) {
        for (const char* key : {"Release Notes URL", "Image File URL"}) {
            for (const QString& url : ReleaseURLs(item.toMap(), QString::fromLatin1(key))) {
                const QString name = SafeDownloadFilename(url);
                if (name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
                    __builtin_trap();
            }
        }
    }
    return 0;
}
