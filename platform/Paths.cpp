#include "platform/Paths.h"
#include "platform/Identity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace Paths {

QString root()
{
    QString r = qEnvironmentVariable("CORVANE_ROOT");
    while (r.size() > 1 && r.endsWith(QLatin1Char('/')))
        r.chop(1);
    if (r == QLatin1String("/"))
        r.clear();
    return r;
}

QString underRoot(const QString& absolutePath)
{
    return root() + absolutePath;
}

QString applicationSupportFolder()
{
    return underRoot(QStringLiteral("/var/lib/corvane"));
}
QString applicationSupportFile(const QString& name)
{
    return applicationSupportFolder() + QLatin1Char('/') + name;
}
QString logFolder()
{
    return underRoot(QStringLiteral("/var/log/corvane"));
}
QString sharedLogPath()
{
    return logFolder() + QStringLiteral("/Corvane.log");
}
QString emailLogPath()
{
    return logFolder() + QStringLiteral("/Corvane_Email.log");
}
QString runtimeFolder()
{
    return underRoot(QStringLiteral("/run/corvane"));
}
QString restartMarkerPath()
{
    return runtimeFolder() + QStringLiteral("/restart-marker");
}
QString logLockFilePath()
{
    return runtimeFolder() + QStringLiteral("/Corvane.log.lock");
}
QString fallbackLogPath()
{
    return runtimeFolder() + QStringLiteral("/Zel.log");
}
QString debugLogPath()
{
    return runtimeFolder() + QStringLiteral("/Zel_Debug.log");
}
QString eventSocketFolder()
{
    return runtimeFolder() + QLatin1Char('/') + QLatin1String(Identity::kDaemonIdentifier);
}
QString eventSocketPath()
{
    return eventSocketFolder() + QStringLiteral("/driverevents");
}
QString driverSocketPath()
{
    return runtimeFolder() + QStringLiteral("/driver.sock");
}

static QString runningBinaryFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2);
}

QString helperProgramsFolder()
{
    const QString env = qEnvironmentVariable("CORVANE_HELPER_DIR");
    if (!env.isEmpty())
        return env;
    // In a build tree every program is built into one folder; an installed agent uses libexec.
    const QString own = runningBinaryFolder();
    if (!own.isEmpty() && QFileInfo::exists(own + QStringLiteral("/CorvaneTool")))
        return own;
    return underRoot(QStringLiteral(CORVANE_LIBEXECDIR));
}

QString helperProgram(const QString& name)
{
    return helperProgramsFolder() + QLatin1Char('/') + name;
}

QString userDefaultsFolder()
{
    if (::geteuid() == 0)
        return applicationSupportFolder() + QStringLiteral("/defaults");
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/corvane");
}

QString userDefaultsPath(const QString& domain)
{
    return userDefaultsFolder() + QLatin1Char('/') + domain + QStringLiteral(".plist");
}

QString userDefaultsPathOfUser(uid_t uid, const QString& home, const QString& domain)
{
    const QString folder =
        uid == 0 ? applicationSupportFolder() + QStringLiteral("/defaults") : home + QStringLiteral("/.config/corvane");
    return folder + QLatin1Char('/') + domain + QStringLiteral(".plist");
}

} // namespace Paths
