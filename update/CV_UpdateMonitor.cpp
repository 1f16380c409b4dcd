/*
 * Sets up the agent's update monitor with the agent identifier. One shared instance is created on
 * demand, with the application object as its parent. The versions-list URLs come first from a
 * local override, which is used only if it and its marker file pass ownership checks, then from
 * the remote URL.
 */
#include "update/CV_UpdateMonitor.h"

#include "platform/Identity.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QUrl>

#include <sys/stat.h>

namespace {

// The QPointer clears itself if the instance is destroyed, so the next cvUpdateMonitorPtr call
// creates a new one.
QPointer<CV_UpdateMonitor> gCVUpdateMonitorPtr;

bool isRegularFileOwnedBy(const QString& path, uid_t owner)
{
    struct stat st { };
    // lstat looks at a symbolic link itself, and a link is not a regular file, so a link never
    // passes.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == owner;
}

} // namespace

CV_UpdateMonitor::CV_UpdateMonitor(Options options, QObject* parent) : Zel_UpdateMonitor(std::move(options), parent)
{
    setBundleIdentifier(QString::fromLatin1(Identity::kAgentIdentifier));
}

CV_UpdateMonitor* CV_UpdateMonitor::cvUpdateMonitorPtr()
{
    if (!gCVUpdateMonitorPtr)
        gCVUpdateMonitorPtr = new CV_UpdateMonitor({}, QCoreApplication::instance());
    return gCVUpdateMonitorPtr;
}

QStringList CV_UpdateMonitor::currentVersionFileURLArray(const QString& remoteURL, uid_t requiredOwner)
{
    QStringList urls;
    const QString overridePath = Paths::applicationSupportFile(QStringLiteral("CurrentVersions.xml"));
    const QString markerPath = Paths::applicationSupportFile(QStringLiteral("TestCurrentVersionsEnabled"));
    // Both files must pass before the override is used. It is added as a fully encoded file URL,
    // and NetworkDownloader reads that scheme directly. With no remote URL and no override, the
    // list is empty.
    if (isRegularFileOwnedBy(markerPath, requiredOwner) && isRegularFileOwnedBy(overridePath, requiredOwner))
        urls << QUrl::fromLocalFile(overridePath).toString(QUrl::FullyEncoded);
    if (!remoteURL.isEmpty())
        urls << remoteURL;
    return urls;
}
