// The global options of corvanectl and the dispatch of the command through the table.
#include "AgentLink.h"
#include "CommandTable.h"
#include "Conventions.h"

#include <algorithm>
#include <optional>
#include <unistd.h>

namespace Ctl {

namespace {

bool isHelp(const QString& argument)
{
    return argument == QLatin1String("--help") || argument == QLatin1String("-h");
}

// The bus a command's agent link uses, from --system and --session.
bool useSystemBus(AgentUse use, bool system, bool session)
{
    switch (use) {
    case AgentUse::kMonitor:
        return system || (!session && monitorOnSystemBus());
    case AgentUse::kRoots:
        // Root's settings file is the system instance's: sudo corvanectl configure-email reaches
        // it without --system (CORVANE_BUS=session keeps a private session bus, as in tests).
        return system || (::geteuid() == 0 && qEnvironmentVariable("CORVANE_BUS") != QLatin1String("session"));
    case AgentUse::kNoAgent:
    case AgentUse::kCaller:
        break;
    }
    return system;
}

} // namespace

int runCommandLine(QStringList args)
{
    bool system = false;
    bool session = false;
    Invocation invocation;
    while (!args.isEmpty() && args.first().startsWith(QLatin1Char('-'))) {
        const QString option = args.takeFirst();
        if (isHelp(option)) {
            out() << helpText();
            return kExitOK;
        }
        if (option == QLatin1String("--version")) {
            out() << "corvanectl " << CORVANE_VERSION << Qt::endl;
            return kExitOK;
        }
        if (option == QLatin1String("--system")) {
            system = true;
        } else if (option == QLatin1String("--session")) {
            session = true;
        } else if (option == QLatin1String("--json")) {
            invocation.json = true;
        } else if (option == QLatin1String("--timeout")) {
            const std::optional<qint64> value =
                args.isEmpty() ? std::nullopt : parseInteger(args.takeFirst(), 1, 86400);
            if (!value)
                return usageError(QStringLiteral("--timeout takes a number of seconds from 1 to 86400"));
            invocation.timeoutSeconds = int(*value);
        } else {
            return usageError(QStringLiteral("unknown option %1").arg(option));
        }
    }
    if (system && session)
        return usageError(QStringLiteral("--system and --session exclude each other"));
    if (args.isEmpty())
        return usageError(QStringLiteral("no command given"));
    invocation.command = args.takeFirst();
    const Command* command = findCommand(invocation.command);
    if (std::any_of(args.begin(), args.end(), isHelp)) {
        out() << helpText();
        return kExitOK;
    }
    // --json may also follow the command; only the commands that show a state take it.
    if (args.removeAll(QStringLiteral("--json")) > 0)
        invocation.json = true;
    const JsonOutput json = command ? command->json : JsonOutput::kNoJson;
    if (invocation.json &&
        (json == JsonOutput::kNoJson || (json == JsonOutput::kJsonWithoutArguments && !args.isEmpty())))
        return usageError(QStringLiteral("--json goes with status, dialogs, smart and update (without an action)"));
    if (!command)
        return usageError(QStringLiteral("unknown command %1").arg(invocation.command));

    std::optional<AgentLink> agent;
    if (command->agent != AgentUse::kNoAgent) {
        agent.emplace(useSystemBus(command->agent, system, session));
        invocation.agent = &*agent;
    }
    return command->run(invocation, args);
}

} // namespace Ctl
