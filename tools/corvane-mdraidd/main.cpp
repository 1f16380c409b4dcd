// corvane-mdraidd: the RAID daemon and driver service for Linux md arrays.
#include "Journal.h"
#include "MdDaemon.h"

#include "MdEventMapper.h"
#include "MdSysfs.h"

#include <QString>

#include <cstdio>

namespace {

const char* const kUsage = R"(usage: corvane-mdraidd [options]

Watches every Linux software RAID (md) array and reports what happens to it to the Corvane
Monitor agent: serves the agent's event socket and driver socket (under CORVANE_ROOT), turns md
changes into driver event records (a member failing or removed, an array degraded, a rebuild
started or finished, a check finished, an array out of sync) and answers driver commands (disk
ID and label of a member, status display state, "start a rebuild" as an md repair).

Runs as root, in the foreground; logs to the systemd journal. SIGHUP looks at every array again.

Options:
  --root DIR       use DIR as CORVANE_ROOT (the sockets go below it)
  --sysfs DIR      where sysfs is mounted (default /sys)
  --dev DIR        where the device nodes are (default /dev; names come from DIR/md/NAME links)
  --backlog N      records kept while no agent is connected (default 1024)
  --no-udev        no udev events (arrays created or stopped are then seen every 30 seconds)
  --admin-group G  group whose members may start rebuilds besides root (default sudo)
  --log-stderr     log to standard error instead of the journal
  --list           print the arrays, their members and the status display state, then exit
  --help, -h       show this text
  --version        show the version
)";

int usageError(const QString& message)
{
    std::fprintf(stderr, "corvane-mdraidd: %s (see --help)\n", message.toUtf8().constData());
    return 2;
}

int listArrays(const MdDaemonOptions& options)
{
    const MdSysfs sysfs(options.sysfsRoot, options.devRoot);
    const std::vector<MdArray> arrays = sysfs.readArrays();
    for (const MdArray& array : arrays) {
        std::printf("%s name=%s level=%s state=%s degraded=%d sync=%s volume-id=%016llX\n",
            array.kernelName.constData(), array.name.constData(), array.level.constData(), array.arrayState.constData(),
            array.degraded, array.syncAction.constData(), static_cast<unsigned long long>(array.volumeID));
        for (const MdMember& member : array.members)
            std::printf("  %s%s%s%s errors=%llu disk-id=%016llX label=\"%s\"\n", member.kernelName.constData(),
                member.inSync ? " in_sync" : "", member.faulty ? " faulty" : "", member.spare ? " spare" : "",
                static_cast<unsigned long long>(member.errors), static_cast<unsigned long long>(member.diskID),
                member.label.constData());
    }
    std::printf("status display state %d\n", MdStatusDisplayState(arrays));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    MdDaemonOptions options;
    QByteArray adminGroup = "sudo";
    bool list = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= argc)
                return std::nullopt;
            return QString::fromLocal8Bit(argv[++i]);
        };
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == QLatin1String("--version")) {
            std::printf("corvane-mdraidd %s\n", CORVANE_VERSION);
            return 0;
        } else if (arg == QLatin1String("--root")) {
            const auto v = value();
            if (!v || v->isEmpty())
                return usageError(QStringLiteral("--root needs a folder"));
            qputenv("CORVANE_ROOT", v->toLocal8Bit());
        } else if (arg == QLatin1String("--sysfs")) {
            const auto v = value();
            if (!v || v->isEmpty())
                return usageError(QStringLiteral("--sysfs needs a folder"));
            options.sysfsRoot = *v;
        } else if (arg == QLatin1String("--dev")) {
            const auto v = value();
            if (!v || v->isEmpty())
                return usageError(QStringLiteral("--dev needs a folder"));
            options.devRoot = *v;
        } else if (arg == QLatin1String("--backlog")) {
            const auto v = value();
            bool ok = false;
            const int n = v ? v->toInt(&ok) : 0;
            if (!ok || n < 1 || n > 1000000)
                return usageError(QStringLiteral("--backlog needs a number from 1 to 1000000"));
            options.backlogCapacity = size_t(n);
        } else if (arg == QLatin1String("--no-udev")) {
            options.useUdev = false;
        } else if (arg == QLatin1String("--admin-group")) {
            const auto v = value();
            if (!v || v->isEmpty())
                return usageError(QStringLiteral("--admin-group needs a group name"));
            adminGroup = v->toLocal8Bit();
        } else if (arg == QLatin1String("--log-stderr")) {
            Journal::setUseStandardError(true);
        } else if (arg == QLatin1String("--list")) {
            list = true;
        } else {
            return usageError(QStringLiteral("unknown argument \"%1\"").arg(arg));
        }
    }
    options.adminGroup = adminGroup.constData();
    if (list)
        return listArrays(options);

    MdDaemon daemon(options);
    if (!daemon.start())
        return 1;
    return daemon.run();
}
