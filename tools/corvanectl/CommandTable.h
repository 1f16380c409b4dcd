#pragma once
// The commands of corvanectl: one table of what each is called, how its help reads, which agent
// it talks to, whether it prints JSON, and the function that runs it. The command line, --help
// and the checks against the manual page and the shell completion all read this table, so a
// command cannot be added without its help.
#include <QString>
#include <QStringList>

#include <vector>

namespace Ctl {

class AgentLink;

// What a command gets besides its own arguments.
struct Invocation {
    QString command;            // the command's name
    bool json = false;          // --json given (only for a command whose table entry allows it)
    int timeoutSeconds = 120;   // --timeout
    AgentLink* agent = nullptr; // the link to the agent the command talks to; null when it needs none
};

using CommandHandler = int (*)(Invocation& invocation, const QStringList& args);

// Which agent a command talks to.
enum class AgentUse {
    kNoAgent, // none: the command works without an agent
    kCaller,  // the caller's desktop instance on the session bus, the monitor with --system
    kMonitor, // the monitor on the system bus when it runs there: its state and dialogs are
              // everybody's to see, and a desktop instance beside it only shows them
    kRoots,   // as root the system instance (unless CORVANE_BUS=session), else as kCaller: the
              // command writes root's settings file, which is the system instance's
};

enum class JsonOutput {
    kNoJson,               // --json is a usage error
    kJson,                 // --json prints the state as one JSON object
    kJsonWithoutArguments, // only the plain form does (the action forms print progress)
};

// One row of --help: the synopsis (line breaks for a long one, later lines indented as they
// should appear) and the description (line breaks where the lines end).
struct HelpRow {
    QString synopsis;
    QString text;
};

struct Command {
    QString name;
    std::vector<HelpRow> help; // the first row names the command itself
    AgentUse agent;
    JsonOutput json;
    CommandHandler run;
    QString moreHelp = {}; // rows of options printed after the help rows, already laid out
};

// Every command, in the order --help lists them.
const std::vector<Command>& commands();

// The command called name, or null.
const Command* findCommand(const QString& name);

// The whole text of corvanectl --help.
QString helpText();

// Parses the global options, picks the command from the table and runs it; the exit status.
int runCommandLine(QStringList args);

} // namespace Ctl
