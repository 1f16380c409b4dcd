/*
 * Holds the one table of corvanectl's commands and builds --help from it. Each entry ties a name
 * to its help rows, the agent use, whether it takes --json, its run function and optional extra
 * help. buildCommands fills the table on the first call of commands(), and findCommand and
 * helpText both read that same table. helpText places each command's rows, laid out by helpRows so
 * descriptions start at column 31, between a fixed head and tail.
 */
#include "CommandTable.h"

#include "Commands.h"
#include "ConfigureEmail.h"
#include "platform/Identity.h"

namespace Ctl {

namespace {

// The column where the descriptions of --help start.
constexpr int kTextColumn = 31;

// The order here is the order of --help, and findCommand takes the first match, so a duplicated
// name would hide the later entry. kCaller follows --system alone, kMonitor may go to the monitor
// on the system bus, kRoots goes to the system instance under root, and kNoAgent opens no link;
// kJsonWithoutArguments allows --json only when no arguments follow, as with update alone.
std::vector<Command> buildCommands()
{
    using enum AgentUse;
    using enum JsonOutput;
    // configure-email's description and extra help come from functions called while the table is
    // built, so they run once, at the first use of commands().
    std::vector<Command> table = {
        {"test-email",
            {{"test-email [--secondary]",
                "send a test e-mail through the primary (or secondary) SMTP\n"
                "server and print each progress report; exit 0 when it finished\n"
                "without error"}},
            kCaller, kNoJson, testEmailCommand},
        {"push-email-settings",
            {{"push-email-settings FILE",
                "hand the e-mail settings dictionary in the property list FILE\n"
                "to the agent"}},
            kCaller, kNoJson, pushEmailSettingsCommand},
        {"set-preference",
            {{"set-preference KEY VALUE",
                "push one value: CVUpdateLaterTimeStamp or\n"
                "CVLastCheckForUpdatesTimeStamp (seconds since 2001-01-01 UTC,\n"
                "or an ISO 8601 date such as 2026-09-11T14:37:00Z),\n"
                "CVCheckForUpdatesInterval (seconds)"}},
            kCaller, kNoJson, setPreferenceCommand},
        {"cancel-email", {{"cancel-email", "cancel the e-mail being sent"}}, kCaller, kNoJson, cancelEmailCommand},
        {"read-driver-preferences", {{"read-driver-preferences", "make the agent re-read the driver settings file"}},
            kCaller, kNoJson, readDriverPreferencesCommand},
        {"operation",
            {{"operation --kind K --operation O --volume-id N [--bsd NAME]",
                "hand the agent an operation record (operation 65 verify,\n"
                "66 certify; kind 107 volume unmounted, 114 certify error,\n"
                "117/118 disk hung on a read/write, 205 completed, 206 failed)"}},
            kCaller, kNoJson, operationCommand},
        {"dialogs",
            {{"dialogs",
                "show the dialog on screen (title, prompt, numbered buttons) and\n"
                "the dialogs waiting behind it"}},
            kMonitor, kJson, dialogsCommand},
        {"press",
            {{"press N [--suppress]",
                "press button N (1-3) of the dialog on screen; --suppress ticks\n"
                "its \"do not show again\" check box first"}},
            kMonitor, kNoJson, pressCommand},
        {"update",
            {{"update",
                 "show the update window: the offer, its numbered files with\n"
                 "their check boxes, Download, the progress of a download"},
                {"update download [--files N,...] [--update-notes] [--update-image] [--upgrade-notes]\n"
                 "                [--upgrade-image]",
                    "download the chosen files (1 update release notes, 2 update\n"
                    "image, 3 upgrade release notes, 4 upgrade image; none given:\n"
                    "the files checked in the window) and print the progress until\n"
                    "the window closes; exit 1 when the download stopped"},
                {"update check [--files N,...]", "check exactly these files in the window (none: uncheck all)"},
                {"update later", "Update Later: close the window, offer again in three days"},
                {"update cancel", "cancel the running download, else close the window"}},
            kMonitor, kJsonWithoutArguments, updateCommand},
        {"status",
            {{"status",
                "show the agent's status: the status item's state, whether all\n"
                "disks passed SMART, and each disk of its disk list with its bus,\n"
                "make, model, serial number, size and SMART verdict; the exit\n"
                "status carries the health bits below"}},
            kMonitor, kJson, statusCommand},
        {"smart",
            {{"smart NAME [--simulate-disks FOLDER]",
                "read the SMART status of disk NAME (sda, nvme0n1) now, without\n"
                "the agent, and print every field of the record and its verdict;\n"
                "read-only: it sends IDENTIFY, RETURN STATUS, READ DATA and READ\n"
                "THRESHOLDS (NVMe: Get Log Page and Identify) and never enables,\n"
                "disables, saves or tests anything (a disk with SMART switched\n"
                "off is reported as such); a disk in standby spins up for it;\n"
                "a real disk needs root (the rights to open /dev/NAME and send it\n"
                "raw commands); --simulate-disks reads the disk simulation in\n"
                "FOLDER (registry.plist and SMART byte files) instead; the exit\n"
                "status carries the disk's health bits below"}},
            kNoAgent, kJson, smartCommand},
        {"scramble-password",
            {{"scramble-password",
                "read a password from standard input and print its scrambled\n"
                "block in Base64, for <data> of OutgoingServerPassword"}},
            kNoAgent, kNoJson, scramblePasswordCommand},
        {"configure-email", {{"configure-email [OPTIONS]", configureEmailDescription()}}, kRoots, kNoJson,
            configureEmailCommand, configureEmailOptionsHelp()},
    };
    return table;
}

// Lays each row out in two columns: with kTextColumn at 31, a last synopsis line shorter than 29
// characters is padded to 29 after two spaces, so its description starts at column 31. For
// example, "cancel-email" (12 characters) gets 17 spaces of padding. Earlier lines of a multi-line
// synopsis, as in update download, stand alone, and later description lines are indented by 31
// spaces.
QString helpRows(const Command& command)
{
    const QString indent(kTextColumn, QLatin1Char(' '));
    QString text;
    for (const HelpRow& row : command.help) {
        const QStringList synopsis = row.synopsis.split(QLatin1Char('\n'));
        const QStringList lines = row.text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i + 1 < synopsis.size(); ++i)
            text += QStringLiteral("  ") + synopsis.at(i) + QLatin1Char('\n');
        // A synopsis too long for the column puts its description on the next line.
        const QString& last = synopsis.last();
        // Strictly less than 29 keeps at least one space before the description: a 28-character
        // synopsis gets one space, while a 29-character one moves its description to the next
        // line.
        if (last.size() < kTextColumn - 2)
            text += QStringLiteral("  ") + last.leftJustified(kTextColumn - 2);
        else
            text += QStringLiteral("  ") + last + QLatin1Char('\n') + indent;
        // split always yields at least one element, even for empty text, so first() here and
        // last() above always have a line to take.
        text += lines.first() + QLatin1Char('\n');
        for (qsizetype i = 1; i < lines.size(); ++i)
            text += indent + lines.at(i) + QLatin1Char('\n');
    }
    // moreHelp is appended as it stands after the rows, with no indentation added.
    return text + command.moreHelp;
}

// %1 is filled with the agent's bus name in helpText.
const char* const kHelpHead =
    "usage: corvanectl [--system | --session] [--timeout SECONDS] [--json] COMMAND [ARGUMENTS]\n"
    "       corvanectl --help | --version\n"
    "\n"
    "Drives the running Corvane Monitor agent (bus name %1) the way the Corvane application does.\n"
    "\n"
    "Commands:\n";

// Appended unchanged after every command's rows.
const char* const kHelpTail =
    "\n"
    "Options:\n"
    "  --system           talk to the agent on the system bus (the monitor, running as root)\n"
    "                     instead of the session bus\n"
    "  --session          talk to the agent on the session bus (your desktop instance)\n"
    "                     Without either, dialogs, press, update and status go to the monitor\n"
    "                     on the system bus when it runs there, the other commands to the\n"
    "                     session bus\n"
    "  --timeout SECONDS  how long test-email waits for the agent's reports, and update download\n"
    "                     for the download to end (default 120)\n"
    "  --json             status, dialogs, smart and update (without an action) print one JSON\n"
    "                     object instead of text; its fields are listed in corvanectl(1) and keep\n"
    "                     their meaning while formatVersion stays 1\n"
    "  -h, --help         show this help\n"
    "  --version          show the version\n"
    "\n"
    "Exit status: the value of the low three bits says whether the command worked:\n"
    "  0 done\n"
    "  1 failed: the test e-mail failed, the update download stopped, the disk failed the SMART read\n"
    "  2 usage error\n"
    "  3 the agent is not reachable (not running, or no bus)\n"
    "  4 refused: by the agent, or the button cannot be pressed, the update window cannot take the\n"
    "    action, smart found no such disk, no SMART on it or no right to read it, configure-email\n"
    "    not run as root\n"
    "  5 time-out: no test result, or no end of the download, in time\n"
    "  6 a file or folder named on the command line does not exist\n"
    "status and smart, once they have read the state, exit with 0 or the sum of these bits:\n"
    "  8 a disk failed its own SMART test\n"
    "  16 a disk predicts its own failure\n"
    "  32 a warning: a worn or wearing SSD, an NVMe critical warning, too many power-on hours, or\n"
    "     the RAID driver in its warning state\n"
    "  64 RAID error: the RAID driver in its error state\n"
    "A script tests health with: rc=$?; [ $rc -ge 8 ] && echo \"disk trouble: $rc\"\n";

} // namespace

const std::vector<Command>& commands()
{
    // A function-local static is built once, on the first call, with initialization that C++ makes
    // thread-safe, so pointers into it from findCommand stay valid for the rest of the program.
    static const std::vector<Command> table = buildCommands();
    return table;
}

// Linear search with exact, case-sensitive comparison; an unknown or empty name gives nullptr, and
// runCommandLine checks --json before reporting it, so --json with an unknown name already fails
// on --json.
const Command* findCommand(const QString& name)
{
    for (const Command& command : commands()) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

QString helpText()
{
    // The agent identifier replaces %1 before the rows are added, so a percent sign in a
    // description can never be taken for a placeholder.
    QString text = QString::fromLatin1(kHelpHead).arg(QLatin1String(Identity::kAgentIdentifier));
    // Rows follow in table order.
    for (const Command& command : commands())
        text += helpRows(command);
    return text + QLatin1String(kHelpTail);
}

} // namespace Ctl
