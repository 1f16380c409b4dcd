// CorvaneTool: appends one line to the shared Corvane log or to the e-mail log.
//
//   CorvaneTool [--process-name NAME] -log TEXT
//   CorvaneTool [--process-name NAME] -emaillog TEXT
//
// Exit status: 0 the line was written, 1 it could not be written, 2 usage error.
#include "log/LogFile.h"
#include "platform/Identity.h"
#include "platform/Localized.h"
#include "platform/Paths.h"

#include <cstdio>
#include <cstring>

namespace {

[[noreturn]] void UsageError(const QString& problem)
{
    const QString line = QStringLiteral("CorvaneTool: %1 (%2)").arg(problem, Localized("kCorvaneToolUsage"));
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::exit(2);
}

void PrintHelp()
{
    const QString help = Localized("kCorvaneToolUsage") + QLatin1Char('\n') +
        Localized("kCorvaneToolHelp")
            .arg(Paths::sharedLogPath(), Paths::emailLogPath(), QString::fromUtf8(Identity::kAgentDisplayName));
    std::fprintf(stdout, "%s\n", help.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char** argv)
{
    enum class Target { None, SharedLog, EmailLog };
    Target target = Target::None;
    const char* text = nullptr;
    const char* processName = Identity::kAgentDisplayName;

    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
            PrintHelp();
            return 0;
        }
        if (std::strcmp(argument, "--version") == 0) {
            std::printf("CorvaneTool %s\n", CORVANE_VERSION);
            return 0;
        }
        const bool isLog = std::strcmp(argument, "-log") == 0;
        const bool isEmailLog = std::strcmp(argument, "-emaillog") == 0;
        const bool isProcessName = std::strcmp(argument, "--process-name") == 0;
        if (!isLog && !isEmailLog && !isProcessName)
            UsageError(Localized("kCorvaneToolUnknownArgument").arg(QString::fromLocal8Bit(argument)));
        if (i + 1 >= argc)
            UsageError(Localized("kCorvaneToolMissingValue").arg(QString::fromLocal8Bit(argument)));
        const char* value = argv[++i];
        if (isProcessName) {
            processName = value;
            continue;
        }
        if (target != Target::None)
            UsageError(Localized("kCorvaneToolOneTarget"));
        target = isLog ? Target::SharedLog : Target::EmailLog;
        text = value;
    }
    if (target == Target::None)
        UsageError(Localized("kCorvaneToolNoTarget"));
    if (!text[0])
        UsageError(Localized("kCorvaneToolEmptyText"));

    const QString path = target == Target::SharedLog ? Paths::sharedLogPath() : Paths::emailLogPath();
    LogFile log;
    if (!log.Init(path.toUtf8().constData())) {
        std::fprintf(stderr, "CorvaneTool: %s\n", Localized("kCorvaneToolBadPath").arg(path).toLocal8Bit().constData());
        return 1;
    }
    log.SetDisplayProcessName(true);
    const bool queued = log.WriteStringWithProcessName(true, processName, "%s", text);
    if (!queued || log.DroppedLineCount() != 0) {
        std::fprintf(stderr, "CorvaneTool: %s\n",
            Localized("kCorvaneToolNotWritten")
                .arg(path, QString::fromUtf8(log.FallbackPathname()), QString::fromUtf8(LogFile::LockFilePathname()))
                .toLocal8Bit()
                .constData());
        return 1;
    }
    return 0;
}
