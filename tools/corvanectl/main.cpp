// corvanectl: drives a running Corvane Monitor agent through its control interface on D-Bus,
// the way the main Corvane application does: test e-mails with their progress, pushed settings,
// operation records; shows and answers the agent's dialogs; shows the agent's status and disks;
// reads one disk's SMART status directly (no agent needed); and scrambles an e-mail password for
// the settings file.
#include "Conventions.h"
#include "ConfigureEmail.h"
#include "disks/StatusDiagnostics.h"
#include "platform/ControlBus.h"
#include "platform/Identity.h"
#include "platform/SimulatedDisks.h"
#include "prefs/PasswordScrambling.h"
#include "util/Conversions.h"
#include "util/PropertyList.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <tuple>
#include <cstring>
#include <optional>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace Ctl;

const char* const kHelp =
    "usage: corvanectl [--system | --session] [--timeout SECONDS] [--json] COMMAND [ARGUMENTS]\n"
    "       corvanectl --help | --version\n"
    "\n"
    "Drives the running Corvane Monitor agent (bus name %1) the way the Corvane application does.\n"
    "\n"
    "Commands:\n"
    "  test-email [--secondary]     send a test e-mail through the primary (or secondary) SMTP\n"
    "                               server and print each progress report; exit 0 when it finished\n"
    "                               without error\n"
    "  push-email-settings FILE     hand the e-mail settings dictionary in the property list FILE\n"
    "                               to the agent\n"
    "  set-preference KEY VALUE     push one value: CVUpdateLaterTimeStamp or\n"
    "                               CVLastCheckForUpdatesTimeStamp (seconds since 2001-01-01 UTC,\n"
    "                               or an ISO 8601 date such as 2026-09-11T14:37:00Z),\n"
    "                               CVCheckForUpdatesInterval (seconds)\n"
    "  cancel-email                 cancel the e-mail being sent\n"
    "  read-driver-preferences      make the agent re-read the driver settings file\n"
    "  operation --kind K --operation O --volume-id N [--bsd NAME]\n"
    "                               hand the agent an operation record (operation 65 verify,\n"
    "                               66 certify; kind 107 volume unmounted, 114 certify error,\n"
    "                               117/118 disk hung on a read/write, 205 completed, 206 failed)\n"
    "  dialogs                      show the dialog on screen (title, prompt, numbered buttons) and\n"
    "                               the dialogs waiting behind it\n"
    "  press N [--suppress]         press button N (1-3) of the dialog on screen; --suppress ticks\n"
    "                               its \"do not show again\" check box first\n"
    "  update                       show the update window: the offer, its numbered files with\n"
    "                               their check boxes, Download, the progress of a download\n"
    "  update download [--files N,...] [--update-notes] [--update-image] [--upgrade-notes]\n"
    "                  [--upgrade-image]\n"
    "                               download the chosen files (1 update release notes, 2 update\n"
    "                               image, 3 upgrade release notes, 4 upgrade image; none given:\n"
    "                               the files checked in the window) and print the progress until\n"
    "                               the window closes; exit 1 when the download stopped\n"
    "  update check [--files N,...] check exactly these files in the window (none: uncheck all)\n"
    "  update later                 Update Later: close the window, offer again in three days\n"
    "  update cancel                cancel the running download, else close the window\n"
    "  status                       show the agent's status: the status item's state, whether all\n"
    "                               disks passed SMART, and each disk of its disk list with its bus,\n"
    "                               make, model, serial number, size and SMART verdict; the exit\n"
    "                               status carries the health bits below\n"
    "  smart NAME [--simulate-disks FOLDER]\n"
    "                               read the SMART status of disk NAME (sda, nvme0n1) now, without\n"
    "                               the agent, and print every field of the record and its verdict;\n"
    "                               read-only: it sends IDENTIFY, RETURN STATUS, READ DATA and READ\n"
    "                               THRESHOLDS (NVMe: Get Log Page and Identify) and never enables,\n"
    "                               disables, saves or tests anything (a disk with SMART switched\n"
    "                               off is reported as such); a disk in standby spins up for it;\n"
    "                               a real disk needs root (the rights to open /dev/NAME and send it\n"
    "                               raw commands); --simulate-disks reads the disk simulation in\n"
    "                               FOLDER (registry.plist and SMART byte files) instead; the exit\n"
    "                               status carries the disk's health bits below\n"
    "  scramble-password            read a password from standard input and print its scrambled\n"
    "                               block in Base64, for <data> of OutgoingServerPassword\n"
    "%2"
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

QString helpText()
{
    return QString::fromLatin1(kHelp).arg(QLatin1String(Identity::kAgentIdentifier), configureEmailHelp());
}

// Set by --json: the commands that show a state print it as one JSON object.
bool gJson = false;

const char* const kResponsePath = "/com/corvane/corvanectl/Response";

QString busName(bool system)
{
    return system ? QStringLiteral("system bus") : QStringLiteral("session bus");
}

// ---------------------------------------------------------------------------------------------
// Talking to the agent

class AgentLink {
public:
    explicit AgentLink(bool system)
        : fSystem(system), fConnection(system ? QDBusConnection::systemBus() : QDBusConnection::sessionBus())
    {
    }

    QDBusConnection& connection() { return fConnection; }

    // 0, or the exit code after printing why the agent cannot be reached.
    int check()
    {
        if (!fConnection.isConnected())
            return fail(kExitAgentUnreachable,
                QStringLiteral("cannot connect to the %1: %2")
                    .arg(busName(fSystem), fConnection.lastError().message()));
        QDBusConnectionInterface* bus = fConnection.interface();
        if (!bus || !bus->isServiceRegistered(QLatin1String(Identity::kAgentIdentifier)).value())
            return fail(kExitAgentUnreachable,
                QStringLiteral("the Corvane Monitor agent is not running on the %1").arg(busName(fSystem)));
        return 0;
    }

    // Calls one method of the control interface and waits for the agent to admit it.
    int call(const char* method, const QVariantList& arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(Identity::kAgentIdentifier),
            QLatin1String(ControlBus::kObjectPath), QLatin1String(ControlBus::kControlInterface),
            QLatin1String(method));
        message.setArguments(arguments);
        message.setAutoStartService(false);
        const QDBusMessage reply = fConnection.call(message, QDBus::Block, 15000);
        if (reply.type() != QDBusMessage::ErrorMessage)
            return 0;
        const QString name = reply.errorName();
        if (name == QDBusError::errorString(QDBusError::AccessDenied))
            return fail(kExitRefused, QStringLiteral("the agent refused the call: %1").arg(reply.errorMessage()));
        if (name == QDBusError::errorString(QDBusError::InvalidArgs))
            return fail(kExitRefused, QStringLiteral("the agent rejected the call: %1").arg(reply.errorMessage()));
        return fail(
            kExitAgentUnreachable, QStringLiteral("the call to the agent failed: %1").arg(reply.errorMessage()));
    }

    // Calls a diagnostics method and hands back its reply; nullopt after printing why it failed.
    std::optional<QDBusMessage> callDiagnostics(const char* method, const QVariantList& arguments, int* rc)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(Identity::kAgentIdentifier),
            QLatin1String(ControlBus::kDiagnosticsPath), QLatin1String(ControlBus::kDiagnosticsInterface),
            QLatin1String(method));
        message.setArguments(arguments);
        message.setAutoStartService(false);
        const QDBusMessage reply = fConnection.call(message, QDBus::Block, 15000);
        if (reply.type() != QDBusMessage::ErrorMessage)
            return reply;
        const QString name = reply.errorName();
        if (name == QDBusError::errorString(QDBusError::AccessDenied) &&
            reply.errorMessage().startsWith(QLatin1String("Rejected send message")))
            *rc = fail(kExitRefused,
                QStringLiteral("the %1 refused the call: only root, the agent's own user and the "
                               "admin group may act on the agent (%2)")
                    .arg(busName(fSystem), reply.errorMessage()));
        else if (name == QDBusError::errorString(QDBusError::AccessDenied))
            *rc = fail(kExitRefused, QStringLiteral("the agent refused the call: %1").arg(reply.errorMessage()));
        else if (name == QDBusError::errorString(QDBusError::Failed) ||
            name == QDBusError::errorString(QDBusError::NotSupported) ||
            name == QDBusError::errorString(QDBusError::InvalidArgs))
            *rc = fail(kExitRefused, reply.errorMessage());
        else
            *rc = fail(
                kExitAgentUnreachable, QStringLiteral("the call to the agent failed: %1").arg(reply.errorMessage()));
        return std::nullopt;
    }

private:
    bool fSystem;
    QDBusConnection fConnection;
};

// ---------------------------------------------------------------------------------------------
// test-email

QString stateText(int state)
{
    static const char* const names[] = {"idle", "connecting", "authenticating", "starting SSL", "SSL established",
        "starting TLS", "TLS established", "sending", "closing", "finished"};
    return state >= 0 && state <= 9 ? QLatin1String(names[state]) : QStringLiteral("unknown");
}

QString errorText(int error)
{
    switch (error) {
    case 0:
        return QStringLiteral("none");
    case 4:
        return QStringLiteral("cannot reach the server");
    case 5:
        return QStringLiteral("the server refused");
    case 6:
        return QStringLiteral("failure while sending");
    case 7:
        return QStringLiteral("secure connection failed");
    case 8:
        return QStringLiteral("connection lost");
    case 10:
        return QStringLiteral("no answer from the server (it may expect SSL from the start)");
    case 11:
    case 12:
    case 13:
    case 14:
        return QStringLiteral("login failed");
    default:
        return QStringLiteral("unknown error");
    }
}

// The response object the agent reports to while the test runs.
class TestEmailWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.corvane.monitor.MonitorResponse")

public:
    int exitCode = kExitTimedOut;

public Q_SLOTS:
    Q_SCRIPTABLE Q_NOREPLY void handleTestEmailResult(int state, int error, const QString& response)
    {
        QString line = QStringLiteral("state %1 (%2), error %3 (%4)")
                           .arg(state)
                           .arg(stateText(state))
                           .arg(error)
                           .arg(errorText(error));
        if (!response.isEmpty())
            line += QStringLiteral(": ") + response;
        out() << line << Qt::endl;
        if (error != 0)
            fErrorSeen = true;
        if (state == 9) {
            finish(fErrorSeen ? kExitTestFailed : kExitOK);
        } else if (fErrorSeen) {
            // A failed test may end without a "finished" report: give it a moment for more.
            fSettleTimer.start(5000);
        }
    }
    Q_SCRIPTABLE Q_NOREPLY void openCVMonitorPreferences()
    {
        out() << "the agent asks to open its preferences" << Qt::endl;
    }

public:
    TestEmailWatcher()
    {
        fSettleTimer.setSingleShot(true);
        connect(&fSettleTimer, &QTimer::timeout, this, [this] { finish(kExitTestFailed); });
    }
    void finish(int code)
    {
        exitCode = code;
        QCoreApplication::exit(code);
    }

private:
    bool fErrorSeen = false;
    QTimer fSettleTimer;
};

int testEmail(AgentLink& agent, bool primary, int timeoutSeconds)
{
    TestEmailWatcher watcher;
    if (!agent.connection().registerObject(
            QLatin1String(kResponsePath), &watcher, QDBusConnection::ExportScriptableSlots))
        return fail(kExitAgentUnreachable, QStringLiteral("cannot export the response object on the bus"));
    QDBusServiceWatcher agentWatcher(
        QLatin1String(Identity::kAgentIdentifier), agent.connection(), QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&agentWatcher, &QDBusServiceWatcher::serviceUnregistered, &watcher, [&] {
        watcher.finish(fail(kExitAgentUnreachable, QStringLiteral("the agent left the bus before the test finished")));
    });

    if (int rc = agent.call(
            "setApplicationControllerPtr", {QVariant::fromValue(QDBusObjectPath(QLatin1String(kResponsePath)))}))
        return rc;
    out() << "Sending a test e-mail through the " << (primary ? "primary" : "secondary") << " server; waiting up to "
          << timeoutSeconds << " seconds for the agent's reports..." << Qt::endl;
    if (int rc = agent.call("sendTestEmailToServer", {primary}))
        return rc;

    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &watcher, [&] {
        watcher.finish(fail(kExitTimedOut,
            QStringLiteral("no final test result from the agent within %1 seconds; the agent "
                           "sends no test e-mail while e-mail is off or no %2 server is set "
                           "(corvanectl configure-email)")
                .arg(timeoutSeconds)
                .arg(primary ? QStringLiteral("primary") : QStringLiteral("secondary"))));
    });
    timeout.start(timeoutSeconds * 1000);
    // A long wait says what it waits for, so a silent agent is not mistaken for a hung tool.
    QElapsedTimer waited;
    waited.start();
    QTimer reminder;
    QObject::connect(&reminder, &QTimer::timeout, &watcher, [&] {
        out() << "still waiting for the agent's report on the test e-mail (" << waited.elapsed() / 1000 << " of "
              << timeoutSeconds << " seconds)" << Qt::endl;
    });
    reminder.start(15000);
    QCoreApplication::exec();
    return watcher.exitCode;
}

// ---------------------------------------------------------------------------------------------
// Values for the bus

// Dates cannot travel over D-Bus; the agent reads them as seconds since 2001 anyway.
QVariant busValue(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::QDateTime:
        return AbsoluteTimeFromDateTime(value.toDateTime());
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = busValue(it.value());
        return map;
    }
    case QMetaType::QVariantList: {
        QVariantList list = value.toList();
        for (QVariant& element : list)
            element = busValue(element);
        return list;
    }
    default:
        return value;
    }
}

std::optional<double> parseTimeStamp(const QString& text)
{
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (ok && std::isfinite(seconds))
        return seconds;
    QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid())
        date = QDateTime::fromString(text, Qt::ISODate);
    if (!date.isValid())
        return std::nullopt;
    return AbsoluteTimeFromDateTime(date);
}

// ---------------------------------------------------------------------------------------------
// scramble-password

int scramblePassword()
{
    const bool interactive = ::isatty(STDIN_FILENO);
    termios saved{};
    if (interactive) {
        std::fputs("Password: ", stderr);
        std::fflush(stderr);
        if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= tcflag_t(~ECHO);
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        }
    }
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return fail(kExitUsage, QStringLiteral("cannot read standard input"));
    QByteArray bytes = interactive ? input.readLine() : input.readAll();
    if (interactive) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    // One trailing line end belongs to the input, not to the password.
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    QString password = QString::fromUtf8(bytes);
    std::memset(bytes.data(), 0, size_t(bytes.size()));
    if (password.isEmpty())
        return usageError(QStringLiteral("no password on standard input"));
    if (password.size() > kMaxPasswordUnits)
        return usageError(QStringLiteral("the password is longer than %1 UTF-16 units").arg(kMaxPasswordUnits));
    QString keyError;
    const std::optional<PasswordScramblingKey> key = ReadPasswordScramblingKey(&keyError);
    if (!key)
        return fail(kExitTestFailed, QStringLiteral("cannot read the password scrambling key %1").arg(keyError));
    const std::optional<QByteArray> block = ObfuscatePassword(password, *key);
    if (!block)
        return usageError(QStringLiteral("the password is longer than %1 UTF-16 units").arg(kMaxPasswordUnits));
    out() << block->toBase64() << Qt::endl;
    return kExitOK;
}

// ---------------------------------------------------------------------------------------------
// operation

std::optional<qint64> parseInteger(const QString& text, qint64 min, qint64 max)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 0);
    if (!ok || value < min || value > max)
        return std::nullopt;
    return value;
}

int operation(AgentLink& agent, const QStringList& args)
{
    std::optional<qint64> kind, op;
    std::optional<quint64> volumeID;
    QString bsdName;
    for (int i = 0; i < args.size(); ++i) {
        const QString& option = args.at(i);
        if (i + 1 >= args.size())
            return usageError(QStringLiteral("%1 needs a value").arg(option));
        const QString value = args.at(++i);
        if (option == QLatin1String("--kind")) {
            if (!(kind = parseInteger(value, INT32_MIN, INT32_MAX)))
                return usageError(QStringLiteral("--kind takes a 32-bit number, not \"%1\"").arg(value));
        } else if (option == QLatin1String("--operation")) {
            if (!(op = parseInteger(value, INT32_MIN, INT32_MAX)))
                return usageError(QStringLiteral("--operation takes a 32-bit number, not \"%1\"").arg(value));
        } else if (option == QLatin1String("--volume-id")) {
            bool ok = false;
            const quint64 id = value.toULongLong(&ok, 0);
            if (!ok)
                return usageError(QStringLiteral("--volume-id takes an unsigned 64-bit number, not \"%1\"").arg(value));
            volumeID = id;
        } else if (option == QLatin1String("--bsd")) {
            bsdName = value;
            if (bsdName.isEmpty() || bsdName.toUtf8().size() > 15)
                return usageError(QStringLiteral("--bsd takes a BSD name of 1 to 15 bytes"));
        } else {
            return usageError(QStringLiteral("unknown option %1 for operation").arg(option));
        }
    }
    if (!kind || !op || !volumeID)
        return usageError(QStringLiteral("operation needs --kind, --operation and --volume-id"));

    // The 136-byte record in host (little-endian) order: operation at 0, kind at 4, volume
    // identifier at 56; everything else zero.
    QByteArray record(ControlBus::kCorvaneEventRecSize, '\0');
    const qint32 operation32 = qint32(*op), kind32 = qint32(*kind);
    const quint64 volume = *volumeID;
    std::memcpy(record.data(), &operation32, 4);
    std::memcpy(record.data() + 4, &kind32, 4);
    std::memcpy(record.data() + 56, &volume, 8);
    if (int rc = agent.check())
        return rc;
    return agent.call("handleCorvaneEventRec", {record, bsdName});
}

// ---------------------------------------------------------------------------------------------
// dialogs, press

QString indented(const QString& text)
{
    QString result = text;
    result.replace(QLatin1Char('\n'), QStringLiteral("\n    "));
    return QStringLiteral("    ") + result;
}

int dialogs(AgentLink& agent)
{
    int rc = 0;
    const std::optional<QDBusMessage> reply = agent.callDiagnostics("dialogs", {}, &rc);
    if (!reply)
        return rc;
    const QVariantMap state = reply->arguments().isEmpty()
        ? QVariantMap()
        : ControlBus::plainVariantFromDBus(reply->arguments().first()).toMap();
    if (gJson) {
        QVariantMap document = state;
        if (!document.contains(QStringLiteral("dialog")) || document.value(QStringLiteral("dialog")).toMap().isEmpty())
            document.insert(QStringLiteral("dialog"), QVariant::fromValue(nullptr));
        printJson(document);
        return kExitOK;
    }
    const QVariantMap dialog = state.value(QStringLiteral("dialog")).toMap();
    if (dialog.isEmpty()) {
        out() << "No dialog on screen." << Qt::endl;
    } else {
        static const char* const levels[] = {"information", "caution", "stop"};
        const int level = dialog.value(QStringLiteral("alertLevel")).toInt();
        out() << "Dialog on screen (" << (level >= 0 && level <= 2 ? levels[level] : "caution") << "):" << Qt::endl;
        out() << "  Title:  " << dialog.value(QStringLiteral("title")).toString() << Qt::endl;
        out() << "  Prompt:" << Qt::endl << indented(dialog.value(QStringLiteral("prompt")).toString()) << Qt::endl;
        const QString timeStamp = dialog.value(QStringLiteral("timeStamp")).toString();
        if (!timeStamp.isEmpty())
            out() << "  " << timeStamp << Qt::endl;
        const QString moreInfo = dialog.value(QStringLiteral("moreInfoText")).toString();
        if (!moreInfo.isEmpty())
            out() << "  Link:   " << moreInfo << " <" << dialog.value(QStringLiteral("moreInfoURL")).toString() << ">"
                  << Qt::endl;
        const QVariantList buttons = dialog.value(QStringLiteral("buttons")).toList();
        QStringList shown;
        for (int i = 0; i < buttons.size(); ++i) {
            if (!buttons.at(i).toString().isEmpty())
                shown << QStringLiteral("%1 \"%2\"").arg(i + 1).arg(buttons.at(i).toString());
        }
        out() << "  Buttons: " << shown.join(QStringLiteral(", ")) << Qt::endl;
        if (dialog.value(QStringLiteral("suppressCheckbox")).toBool())
            out() << "  Check box: \"" << dialog.value(QStringLiteral("suppressCheckboxText")).toString()
                  << "\" (press N --suppress to tick it)" << Qt::endl;
        const QString record = dialog.value(QStringLiteral("record")).toString();
        if (!record.isEmpty())
            out() << "  About:  " << record << Qt::endl;
    }
    const QVariantList pending = state.value(QStringLiteral("pending")).toList();
    out() << "Pending dialogs: " << state.value(QStringLiteral("pendingCount")).toInt() << Qt::endl;
    for (int i = 0; i < pending.size(); ++i)
        out() << "  " << (i + 1) << ". " << pending.at(i).toString() << Qt::endl;
    return kExitOK;
}

int press(AgentLink& agent, const QStringList& args)
{
    std::optional<qint64> button;
    bool suppress = false;
    for (const QString& a : args) {
        if (a == QLatin1String("--suppress")) {
            suppress = true;
        } else if (!button) {
            if (!(button = parseInteger(a, 1, 3)))
                return usageError(QStringLiteral("press takes a button number from 1 to 3, not \"%1\"").arg(a));
        } else {
            return usageError(QStringLiteral("unknown argument %1 for press").arg(a));
        }
    }
    if (!button)
        return usageError(QStringLiteral("press needs a button number from 1 to 3"));
    if (int rc = agent.check())
        return rc;
    int rc = 0;
    if (!agent.callDiagnostics("pressDialogButton", {int(*button), suppress}, &rc))
        return rc;
    out() << "Pressed button " << *button << (suppress ? " with the check box ticked." : ".") << Qt::endl;
    return kExitOK;
}

// ---------------------------------------------------------------------------------------------
// update

std::optional<QVariantMap> updateWindowState(AgentLink& agent, int* rc)
{
    const std::optional<QDBusMessage> reply = agent.callDiagnostics("updateWindow", {}, rc);
    if (!reply)
        return std::nullopt;
    return reply->arguments().isEmpty() ? QVariantMap()
                                        : ControlBus::plainVariantFromDBus(reply->arguments().first()).toMap();
}

QList<int> intList(const QVariant& value)
{
    QList<int> result;
    for (const QVariant& element : value.toList())
        result << element.toInt();
    return result;
}

void printSection(const QVariantMap& window, const char* key, int firstBox)
{
    const QVariantMap section = window.value(QLatin1String(key)).toMap();
    if (section.isEmpty())
        return;
    const QList<int> checked = intList(window.value(QStringLiteral("checked")));
    out() << Qt::endl << "  " << section.value(QStringLiteral("title")).toString() << Qt::endl;
    for (const char* text : {"description", "features"}) {
        const QString value = section.value(QLatin1String(text)).toString();
        if (!value.isEmpty())
            out() << indented(value) << Qt::endl;
    }
    out() << "    " << section.value(QStringLiteral("filesPrompt")).toString() << Qt::endl;
    const QString titles[2] = {section.value(QStringLiteral("releaseNotes")).toString(),
        section.value(QStringLiteral("imageFile")).toString()};
    for (int i = 0; i < 2; ++i) {
        const int box = firstBox + i;
        out() << "      [" << (checked.contains(box) ? "x" : " ") << "] " << box << "  " << titles[i] << Qt::endl;
    }
}

QString progressLine(const QVariantMap& window)
{
    return QStringLiteral("%1 (%2%)")
        .arg(window.value(QStringLiteral("sheetStatus")).toString())
        .arg(window.value(QStringLiteral("percent")).toInt());
}

int showUpdateWindow(AgentLink& agent)
{
    int rc = 0;
    const std::optional<QVariantMap> state = updateWindowState(agent, &rc);
    if (!state)
        return rc;
    const QVariantMap window = state->value(QStringLiteral("window")).toMap();
    if (gJson) {
        QVariantMap document = *state;
        if (window.isEmpty())
            document.insert(QStringLiteral("window"), QVariant::fromValue(nullptr));
        printJson(document);
        return kExitOK;
    }
    if (window.isEmpty()) {
        out() << "No update window." << Qt::endl;
        return kExitOK;
    }
    out() << "Update window: " << window.value(QStringLiteral("title")).toString() << Qt::endl;
    out() << indented(window.value(QStringLiteral("prompt")).toString()).mid(2) << Qt::endl;
    printSection(window, "update", 1);
    printSection(window, "upgrade", 3);
    out() << Qt::endl;
    if (window.value(QStringLiteral("downloading")).toBool()) {
        out() << "  Downloading: " << window.value(QStringLiteral("sheetPrompt")).toString() << Qt::endl;
        out() << "    " << progressLine(window) << Qt::endl;
        out() << "  (corvanectl update cancel stops the download)" << Qt::endl;
    } else {
        out() << "  Download: "
              << (window.value(QStringLiteral("downloadEnabled")).toBool() ? "enabled" : "disabled, no file is checked")
              << Qt::endl;
    }
    for (const QString& file : window.value(QStringLiteral("openedFiles")).toStringList())
        out() << "  Downloaded: " << file << Qt::endl;
    out() << "  Download folder: " << window.value(QStringLiteral("downloadFolder")).toString() << Qt::endl;
    return kExitOK;
}

// "1,3" and the named flags into box numbers; nullopt after printing a usage error into rc.
std::optional<QList<int>> parseUpdateFiles(const QString& command, const QStringList& args, int* rc)
{
    static const std::pair<const char*, int> flags[] = {
        {"--update-notes", 1}, {"--update-image", 2}, {"--upgrade-notes", 3}, {"--upgrade-image", 4}};
    QList<int> files;
    auto add = [&](int box) {
        if (!files.contains(box))
            files << box;
    };
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        bool known = false;
        for (const auto& [flag, box] : flags) {
            if (a == QLatin1String(flag)) {
                add(box);
                known = true;
            }
        }
        if (known)
            continue;
        if (a == QLatin1String("--files")) {
            if (i + 1 >= args.size()) {
                *rc = usageError(QStringLiteral("--files needs file numbers such as 1,3"));
                return std::nullopt;
            }
            for (const QString& part : args.at(++i).split(QLatin1Char(','))) {
                const std::optional<qint64> box = parseInteger(part.trimmed(), 1, 4);
                if (!box) {
                    *rc = usageError(QStringLiteral("--files takes file numbers from 1 to 4, not \"%1\"").arg(part));
                    return std::nullopt;
                }
                add(int(*box));
            }
            continue;
        }
        *rc = usageError(QStringLiteral("unknown argument %1 for update %2").arg(a, command));
        return std::nullopt;
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Waits for the download the agent started and prints its progress.
int followUpdateDownload(AgentLink& agent, int closedBefore, int timeoutSeconds)
{
    QString lastPrompt, lastProgress;
    QStringList seenFiles;
    auto reportFiles = [&](const QVariantMap& window) {
        for (const QString& file : window.value(QStringLiteral("openedFiles")).toStringList()) {
            if (!seenFiles.contains(file)) {
                seenFiles << file;
                out() << "  saved " << file << Qt::endl;
            }
        }
    };
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + qint64(timeoutSeconds) * 1000;
    for (;;) {
        int rc = 0;
        const std::optional<QVariantMap> state = updateWindowState(agent, &rc);
        if (!state)
            return rc;
        if (state->value(QStringLiteral("closedWindows")).toInt() > closedBefore) {
            const QVariantMap last = state->value(QStringLiteral("lastClosed")).toMap();
            reportFiles(last);
            if (last.value(QStringLiteral("downloadFileState")).toInt() == 5) {
                out() << "All chosen files are downloaded to "
                      << last.value(QStringLiteral("downloadFolder")).toString() << "; the update window closed."
                      << Qt::endl;
                return kExitOK;
            }
            return fail(kExitTestFailed, QStringLiteral("the update window closed before the download finished"));
        }
        const QVariantMap window = state->value(QStringLiteral("window")).toMap();
        if (window.isEmpty())
            return fail(kExitTestFailed, QStringLiteral("the update window went away during the download"));
        reportFiles(window);
        if (!window.value(QStringLiteral("downloading")).toBool())
            return fail(kExitTestFailed,
                QStringLiteral("the download stopped: it was cancelled or failed "
                               "(the agent raises an alert; see corvanectl dialogs)"));
        const QString prompt = window.value(QStringLiteral("sheetPrompt")).toString();
        if (prompt != lastPrompt) {
            out() << prompt << Qt::endl;
            lastPrompt = prompt;
            lastProgress.clear();
        }
        const QString progress = progressLine(window);
        if (progress != lastProgress) {
            out() << "  " << progress << Qt::endl;
            lastProgress = progress;
        }
        if (QDateTime::currentMSecsSinceEpoch() >= deadline)
            return fail(kExitTimedOut,
                QStringLiteral("the download did not end within %1 seconds; the agent carries on "
                               "(corvanectl update cancel stops it)")
                    .arg(timeoutSeconds));
        QThread::msleep(200);
    }
}

int update(AgentLink& agent, const QStringList& args, int timeoutSeconds)
{
    if (args.isEmpty()) {
        if (int rc = agent.check())
            return rc;
        return showUpdateWindow(agent);
    }
    const QString action = args.first();
    const QStringList rest = args.mid(1);
    QList<int> files;
    if (action == QLatin1String("download") || action == QLatin1String("check")) {
        int rc = 0;
        const std::optional<QList<int>> parsed = parseUpdateFiles(action, rest, &rc);
        if (!parsed)
            return rc;
        files = *parsed;
    } else if (action == QLatin1String("later") || action == QLatin1String("cancel")) {
        if (!rest.isEmpty())
            return usageError(QStringLiteral("update %1 takes no arguments").arg(action));
    } else {
        return usageError(
            QStringLiteral("unknown update action %1; the actions are download, check, later and cancel").arg(action));
    }
    if (int rc = agent.check())
        return rc;

    int rc = 0;
    const std::optional<QVariantMap> before = updateWindowState(agent, &rc);
    if (!before)
        return rc;
    const QVariantMap window = before->value(QStringLiteral("window")).toMap();
    if (window.isEmpty())
        return fail(kExitRefused, QStringLiteral("no update window is open"));
    const bool wasDownloading = window.value(QStringLiteral("downloading")).toBool();
    if (!agent.callDiagnostics("updateWindowAction", {action, QVariant::fromValue(files)}, &rc))
        return rc;

    if (action == QLatin1String("check")) {
        QStringList numbers;
        for (int box : files)
            numbers << QString::number(box);
        out() << (files.isEmpty() ? QStringLiteral("No file is checked now.")
                                  : QStringLiteral("Checked files: %1.").arg(numbers.join(QStringLiteral(", "))))
              << Qt::endl;
        return kExitOK;
    }
    if (action == QLatin1String("later")) {
        out() << "The update window closed; the offer comes back in three days." << Qt::endl;
        return kExitOK;
    }
    if (action == QLatin1String("cancel")) {
        out() << (wasDownloading ? "The download was cancelled; the update window stays open."
                                 : "The update window closed.")
              << Qt::endl;
        return kExitOK;
    }
    out() << "Downloading the chosen files; waiting up to " << timeoutSeconds << " seconds..." << Qt::endl;
    return followUpdateDownload(agent, before->value(QStringLiteral("closedWindows")).toInt(), timeoutSeconds);
}

// ---------------------------------------------------------------------------------------------
// status, smart

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

QString stateWithName(const QVariantMap& map, const char* key)
{
    return QStringLiteral("%1 (%2)")
        .arg(map.value(QLatin1String(key)).toInt())
        .arg(map.value(QLatin1String(key) + QStringLiteral("Name")).toString());
}

// "Samsung SSD 970 EVO Plus, serial S4EW..., PCI (bus 1), solid-state, 1 TB"
QString diskIdentity(const QVariantMap& disk)
{
    QStringList parts;
    const QString name =
        QStringList{disk.value(QStringLiteral("make")).toString(), disk.value(QStringLiteral("model")).toString()}
            .join(QLatin1Char(' '))
            .trimmed();
    parts << (name.isEmpty() ? QStringLiteral("unknown make and model") : name);
    const QString serial = disk.value(QStringLiteral("serialNumber")).toString();
    parts << (serial.isEmpty() ? QStringLiteral("no serial number") : QStringLiteral("serial ") + serial);
    parts << QStringLiteral("%1 (bus %2)")
                 .arg(disk.value(QStringLiteral("bus")).toString())
                 .arg(disk.value(QStringLiteral("busType")).toUInt());
    parts << (disk.value(QStringLiteral("ssd")).toBool() ? QStringLiteral("solid-state") : QStringLiteral("hard disk"));
    parts << disk.value(QStringLiteral("size")).toString();
    if (disk.value(QStringLiteral("corvaneDisk")).toBool())
        parts << QStringLiteral("Corvane RAID disk");
    return parts.join(QStringLiteral(", "));
}

QString mediaLifeText(const QVariantMap& smart)
{
    const int life = smart.value(QStringLiteral("mediaLifeRemaining")).toInt();
    return life == kSMART_MediaLifeUnknown ? QStringLiteral("unknown") : QStringLiteral("%1 %").arg(life);
}

// "worn out: own test passed, no failure predicted, wear level 3 (end of life), 0 % life left"
QString smartSummary(const QVariantMap& smart, bool checked)
{
    if (!smart.value(QStringLiteral("supported")).toBool())
        return checked ? QStringLiteral("not supported") : QStringLiteral("not read yet");
    QStringList parts;
    parts << (smart.value(QStringLiteral("passed")).toBool() ? QStringLiteral("own test passed")
                                                             : QStringLiteral("own test FAILED"));
    parts << (smart.value(QStringLiteral("failurePredicted")).toBool() ? QStringLiteral("failure predicted")
                                                                       : QStringLiteral("no failure predicted"));
    parts << QStringLiteral("wear level %1 (%2)")
                 .arg(smart.value(QStringLiteral("wearLevel")).toInt())
                 .arg(smart.value(QStringLiteral("wearLevelName")).toString());
    if (smart.value(QStringLiteral("mediaLifeRemaining")).toInt() != kSMART_MediaLifeUnknown)
        parts << mediaLifeText(smart) + QStringLiteral(" life left");
    if (!smart.value(QStringLiteral("dataAvailable")).toBool())
        parts << QStringLiteral("no detailed data");
    return smart.value(QStringLiteral("verdict")).toString().toUpper() + QStringLiteral(": ") +
        parts.join(QStringLiteral(", "));
}

int status(AgentLink& agent)
{
    int rc = 0;
    const std::optional<QDBusMessage> reply = agent.callDiagnostics("status", {}, &rc);
    if (!reply)
        return rc;
    const QVariantMap state = reply->arguments().isEmpty()
        ? QVariantMap()
        : ControlBus::plainVariantFromDBus(reply->arguments().first()).toMap();
    const int health = statusHealthBits(state);
    if (gJson) {
        QVariantMap document = state;
        document.insert(QStringLiteral("exitStatus"), health);
        document.insert(QStringLiteral("health"), healthObject(health));
        printJson(document);
        return health;
    }
    QStringList line;
    line << QStringLiteral("Status display: ") +
            (state.contains(QStringLiteral("displayState")) ? stateWithName(state, "displayState")
                                                            : QStringLiteral("no status item"));
    if (state.contains(QStringLiteral("diskListDisplayState")))
        line << QStringLiteral("disks ") + stateWithName(state, "diskListDisplayState");
    if (state.contains(QStringLiteral("driverDisplayState")))
        line << QStringLiteral("driver ") + stateWithName(state, "driverDisplayState");
    out() << line.join(QStringLiteral("; ")) << Qt::endl;
    if (!state.value(QStringLiteral("hasDiskList")).toBool()) {
        out() << "No disk list yet." << Qt::endl;
        return health;
    }
    out() << "All disks passed SMART: " << yesNo(state.value(QStringLiteral("allDisksPassedSMART")).toBool()) << " ("
          << state.value(QStringLiteral("numberDisksFailedSMART")).toUInt() << " failed, "
          << state.value(QStringLiteral("numberDisksPredictedToFail")).toUInt() << " predicted to fail)" << Qt::endl;
    const QVariantList disks = state.value(QStringLiteral("disks")).toList();
    out() << "Disks: " << disks.size();
    if (const uint corvane = state.value(QStringLiteral("numberCorvaneDisks")).toUInt())
        out() << " (" << corvane << " of the Corvane RAID system)";
    out() << Qt::endl;
    int width = 0;
    for (const QVariant& value : disks)
        width = std::max(width, int(value.toMap().value(QStringLiteral("bsdName")).toString().size()));
    for (const QVariant& value : disks) {
        const QVariantMap disk = value.toMap();
        const QVariantMap smart = disk.value(QStringLiteral("smart")).toMap();
        out() << "  " << disk.value(QStringLiteral("bsdName")).toString().leftJustified(width) << "  "
              << diskIdentity(disk) << Qt::endl;
        out() << "  " << QString(width, QLatin1Char(' ')) << "  SMART "
              << smartSummary(smart, disk.value(QStringLiteral("smartTestComplete")).toBool()) << Qt::endl;
    }
    out() << "Health: " << healthText(health) << " (exit status " << health << ")" << Qt::endl;
    return health;
}

QString bytesText(quint64 bytes)
{
    const QString number = QString::number(bytes);
    return bytes >= 1000 && bytes < 1000000000000000ull
        ? number + QStringLiteral(" (") + ConvertUInt64ToSizeString(bytes) + QLatin1Char(')')
        : number;
}

QString criticalWarningText(int bits)
{
    static const char* const meanings[] = {"available spare below threshold", "temperature out of range",
        "reliability degraded", "read-only", "volatile memory backup failed", "persistent memory read-only"};
    QStringList set;
    for (int bit = 0; bit < 8; ++bit) {
        if (bits & (1 << bit))
            set << (bit < 6 ? QString::fromLatin1(meanings[bit]) : QStringLiteral("bit %1").arg(bit));
    }
    const QString hex = QStringLiteral("0x%1").arg(bits, 2, 16, QLatin1Char('0'));
    return set.isEmpty() ? hex + QStringLiteral(" (none)")
                         : hex + QStringLiteral(" (") + set.join(QStringLiteral(", ")) + QLatin1Char(')');
}

void printSmartRecord(const QVariantMap& disk)
{
    const QVariantMap smart = disk.value(QStringLiteral("smart")).toMap();
    auto row = [](const char* label, const QString& value) {
        out() << "    " << QString::fromLatin1(label).leftJustified(33) << value << Qt::endl;
    };
    auto number = [&](const char* key) { return smart.value(QLatin1String(key)).toString(); };
    const bool nvme = smart.value(QStringLiteral("nvmeRecord")).toBool();
    const bool bytes = smart.value(QStringLiteral("rawTotalsAreBytes")).toBool();
    constexpr quint64 kSaturated = quint64(std::numeric_limits<qint64>::max());

    out() << "SMART status of " << disk.value(QStringLiteral("bsdName")).toString() << ": "
          << smart.value(QStringLiteral("verdict")).toString().toUpper() << Qt::endl;
    out() << "  Disk: " << diskIdentity(disk) << Qt::endl;
    const QString firmware = disk.value(QStringLiteral("firmware")).toString();
    if (!firmware.isEmpty())
        out() << "        firmware " << firmware << Qt::endl;
    out() << "        capacity " << disk.value(QStringLiteral("sizeBytes")).toULongLong() << " bytes" << Qt::endl;

    out() << Qt::endl << "  SMART status record" << Qt::endl;
    row("Supported", yesNo(smart.value(QStringLiteral("supported")).toBool()));
    row("Passed (the disk's own test)",
        smart.value(QStringLiteral("passed")).toBool()
            ? QStringLiteral("yes")
            : (nvme ? QStringLiteral("no, a critical warning is set") : QStringLiteral("no, a threshold is exceeded")));
    row("Data available", yesNo(smart.value(QStringLiteral("dataAvailable")).toBool()));
    row("Failure predicted", yesNo(smart.value(QStringLiteral("failurePredicted")).toBool()));
    row("Media life remaining", mediaLifeText(smart));
    row("Power-on hours", number("powerOnHours"));
    row("Reallocated sectors", number("reallocatedSectors"));
    row("Reallocation events", number("reallocationEvents"));
    row("Unreliable (pending) sectors", number("unreliableSectors"));
    row(nvme ? "Media and data integrity errors" : "Uncorrectable errors", number("uncorrectableErrors"));
    for (const auto& [rawKey, totalKey, what] : {std::tuple{"rawTotalWritten", "totalBytesWritten", "written"},
             std::tuple{"rawTotalRead", "totalBytesRead", "read"}}) {
        const quint64 raw = smart.value(QLatin1String(rawKey)).toULongLong();
        const quint64 total = smart.value(QLatin1String(totalKey)).toULongLong();
        const QString rawLabel = QStringLiteral("Raw total %1").arg(QLatin1String(what));
        const QString totalLabel = QStringLiteral("Total bytes %1").arg(QLatin1String(what));
        QString rawText;
        if (raw == kSaturated)
            rawText = QStringLiteral("%1 (the counter overflowed)").arg(raw);
        else if (raw == 0 && !bytes)
            rawText = QStringLiteral("0 (not reported)");
        else
            rawText = QString::number(raw) + (bytes ? QStringLiteral(" bytes") : QStringLiteral(" disk units"));
        row(rawLabel.toLatin1().constData(), rawText);
        QString totalText;
        if (total == 0 && raw != 0)
            totalText = QStringLiteral("not known (no unit for this model)");
        else if (total == std::numeric_limits<quint64>::max())
            totalText = QStringLiteral("more than 18 EB (too large to count)");
        else
            totalText = bytesText(total);
        row(totalLabel.toLatin1().constData(), totalText);
    }
    row("Raw totals are bytes", yesNo(bytes));
    const int kelvin = smart.value(QStringLiteral("temperature")).toInt();
    row("Temperature",
        kelvin ? QStringLiteral("%1 K (%2 °C)").arg(kelvin).arg(kelvin - 273) : QStringLiteral("not reported"));
    row("Critical warning", criticalWarningText(smart.value(QStringLiteral("criticalWarning")).toInt()));
    row("NVMe record", yesNo(nvme));

    out() << Qt::endl << "  Judgement" << Qt::endl;
    row("Verdict", smart.value(QStringLiteral("verdict")).toString());
    row("Counts as passed (all disks)", yesNo(smart.value(QStringLiteral("countsAsPassed")).toBool()));
    row("Status display state", stateWithName(smart, "displayState"));
    row("Wear level",
        QStringLiteral("%1 (%2)")
            .arg(smart.value(QStringLiteral("wearLevel")).toInt())
            .arg(smart.value(QStringLiteral("wearLevelName")).toString()));
    row("Healthy", yesNo(smart.value(QStringLiteral("healthy")).toBool()));
    const QVariantList events = smart.value(QStringLiteral("events")).toList();
    if (events.isEmpty())
        row("Events of a SMART check", QStringLiteral("none"));
    for (int i = 0; i < events.size(); ++i) {
        const QVariantMap event = events.at(i).toMap();
        const int code = event.value(QStringLiteral("code")).toInt();
        QString text = code
            ? QStringLiteral("%1 %2").arg(code).arg(event.value(QStringLiteral("telemetryEvent")).toString())
            : QStringLiteral("telemetry %1").arg(event.value(QStringLiteral("telemetryEvent")).toString());
        const QString measurement = event.value(QStringLiteral("measurementName")).toString();
        if (!measurement.isEmpty())
            text +=
                QStringLiteral(" (%1 %2)").arg(measurement).arg(event.value(QStringLiteral("measurement")).toDouble());
        row(i == 0 ? "Events of a SMART check" : "", text);
    }
}

// The record as text or JSON; the exit status carries the disk's health bits.
int showSmartRecord(const QVariantMap& disk)
{
    const int health = diskHealthBits(disk);
    if (gJson) {
        printJson({{QStringLiteral("exitStatus"), health}, {QStringLiteral("health"), healthObject(health)},
            {QStringLiteral("disk"), disk}});
        return health;
    }
    printSmartRecord(disk);
    out() << Qt::endl << "Health: " << healthText(health) << " (exit status " << health << ")" << Qt::endl;
    return health;
}

int smart(const QStringList& args)
{
    QString name, folder;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--simulate-disks")) {
            if (i + 1 >= args.size())
                return usageError(QStringLiteral("--simulate-disks needs a folder"));
            folder = args.at(++i);
        } else if (a.startsWith(QLatin1String("--"))) {
            return usageError(QStringLiteral("unknown option %1 for smart").arg(a));
        } else if (name.isEmpty()) {
            name = a;
        } else {
            return usageError(QStringLiteral("smart takes one disk name"));
        }
    }
    if (name.isEmpty())
        return usageError(QStringLiteral("smart needs a disk name such as sda or nvme0n1"));
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    if (!folder.isEmpty()) {
        if (int rc = requireExistingPath(folder, QStringLiteral("the disk simulation folder")))
            return rc;
        QString error;
        if (!InstallSimulatedDisksFromFolder(folder, &error))
            return usageError(error);
    }
    const SMART_DiskReading reading = StatusDiagnostics::readDiskSMART(name);
    switch (reading.outcome) {
    case SMART_DiskReading::kRead:
        return showSmartRecord(reading.disk);
    case SMART_DiskReading::kBadName:
        return usageError(reading.reason);
    case SMART_DiskReading::kReadFailed:
        return fail(kExitTestFailed, reading.reason);
    case SMART_DiskReading::kNoDisk:
    case SMART_DiskReading::kNotWatched:
    case SMART_DiskReading::kNoSMART:
    case SMART_DiskReading::kAccessDenied:
        break;
    }
    return fail(kExitRefused, reading.reason);
}

// ---------------------------------------------------------------------------------------------

// Whether the monitor (the agent running as root) serves on the system bus.
bool monitorOnSystemBus()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    QDBusConnectionInterface* interface = bus.isConnected() ? bus.interface() : nullptr;
    return interface && interface->isServiceRegistered(QLatin1String(Identity::kAgentIdentifier)).value();
}

int run(QStringList args)
{
    bool system = false;
    bool session = false;
    int timeoutSeconds = 120;
    auto isHelp = [](const QString& a) { return a == QLatin1String("--help") || a == QLatin1String("-h"); };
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
            gJson = true;
        } else if (option == QLatin1String("--timeout")) {
            const std::optional<qint64> value =
                args.isEmpty() ? std::nullopt : parseInteger(args.takeFirst(), 1, 86400);
            if (!value)
                return usageError(QStringLiteral("--timeout takes a number of seconds from 1 to 86400"));
            timeoutSeconds = int(*value);
        } else {
            return usageError(QStringLiteral("unknown option %1").arg(option));
        }
    }
    if (system && session)
        return usageError(QStringLiteral("--system and --session exclude each other"));
    if (args.isEmpty())
        return usageError(QStringLiteral("no command given"));
    const QString command = args.takeFirst();
    // The monitor's state and dialogs are everybody's to see: a desktop instance beside it only
    // shows them.
    const bool monitorCommand = command == QLatin1String("dialogs") || command == QLatin1String("press") ||
        command == QLatin1String("update") || command == QLatin1String("status");
    if (!system && !session && monitorCommand)
        system = monitorOnSystemBus();
    if (std::any_of(args.begin(), args.end(), isHelp)) {
        out() << helpText();
        return kExitOK;
    }
    // --json may also follow the command; only the commands that show a state take it.
    if (args.removeAll(QStringLiteral("--json")) > 0)
        gJson = true;
    static const QStringList jsonCommands = {
        QStringLiteral("status"), QStringLiteral("dialogs"), QStringLiteral("smart"), QStringLiteral("update")};
    if (gJson && (!jsonCommands.contains(command) || (command == QLatin1String("update") && !args.isEmpty())))
        return usageError(QStringLiteral("--json goes with status, dialogs, smart and update (without an action)"));

    if (command == QLatin1String("configure-email")) {
        // Root's settings file is the system instance's: sudo corvanectl configure-email reaches
        // it without --system (CORVANE_BUS=session keeps a private session bus, as in tests).
        const bool systemBus =
            system || (::geteuid() == 0 && qEnvironmentVariable("CORVANE_BUS") != QLatin1String("session"));
        AgentLink agent(systemBus);
        ConfigureEmailAgent link;
        link.busName = busName(systemBus);
        link.agentRunning = [&] {
            QDBusConnectionInterface* bus = agent.connection().isConnected() ? agent.connection().interface() : nullptr;
            return bus && bus->isServiceRegistered(QLatin1String(Identity::kAgentIdentifier)).value();
        };
        link.push = [&](const QVariantMap& settings) {
            return agent.call("setPreferenceObjectForKey",
                {QVariant::fromValue(QDBusVariant(busValue(settings))), QStringLiteral("EmailPreferencesDictionary")});
        };
        link.sendTestEmail = [&] { return testEmail(agent, true, timeoutSeconds); };
        return configureEmail(args, link);
    }
    if (command == QLatin1String("smart"))
        return smart(args);
    if (command == QLatin1String("scramble-password")) {
        if (!args.isEmpty())
            return usageError(QStringLiteral("scramble-password takes no arguments; it reads standard input"));
        return scramblePassword();
    }

    AgentLink agent(system);
    if (command == QLatin1String("test-email")) {
        bool primary = true;
        for (const QString& a : args) {
            if (a == QLatin1String("--secondary"))
                primary = false;
            else
                return usageError(QStringLiteral("unknown argument %1 for test-email").arg(a));
        }
        if (int rc = agent.check())
            return rc;
        return testEmail(agent, primary, timeoutSeconds);
    }
    if (command == QLatin1String("push-email-settings")) {
        if (args.size() != 1)
            return usageError(QStringLiteral("push-email-settings takes one property-list file"));
        if (int rc = requireExistingPath(args.first(), QStringLiteral("the settings file")))
            return rc;
        QString error;
        const std::optional<QVariant> settings = PropertyList::read(args.first(), &error);
        if (!settings)
            return usageError(QStringLiteral("cannot read %1: %2").arg(args.first(), error));
        if (settings->metaType().id() != QMetaType::QVariantMap)
            return usageError(QStringLiteral("%1 does not hold a dictionary").arg(args.first()));
        if (int rc = agent.check())
            return rc;
        if (int rc = agent.call("setPreferenceObjectForKey",
                {QVariant::fromValue(QDBusVariant(busValue(*settings))), QStringLiteral("EmailPreferencesDictionary")}))
            return rc;
        out() << "The agent took the e-mail settings of " << args.first() << "." << Qt::endl;
        return kExitOK;
    }
    if (command == QLatin1String("set-preference")) {
        if (args.size() != 2)
            return usageError(QStringLiteral("set-preference takes a key and a value"));
        const QString& key = args.at(0);
        const QString& text = args.at(1);
        QVariant value;
        if (key == QLatin1String("CVUpdateLaterTimeStamp") || key == QLatin1String("CVLastCheckForUpdatesTimeStamp")) {
            const std::optional<double> seconds = parseTimeStamp(text);
            if (!seconds)
                return usageError(
                    QStringLiteral("%1 takes seconds since 2001-01-01 UTC or an ISO 8601 date, not \"%2\"")
                        .arg(key, text));
            value = *seconds;
        } else if (key == QLatin1String("CVCheckForUpdatesInterval")) {
            bool ok = false;
            const double seconds = text.toDouble(&ok);
            if (!ok || !std::isfinite(seconds) || seconds < 0)
                return usageError(QStringLiteral("%1 takes a number of seconds, not \"%2\"").arg(key, text));
            value = seconds;
        } else {
            return usageError(QStringLiteral("unknown key %1; the keys are CVUpdateLaterTimeStamp, "
                                             "CVLastCheckForUpdatesTimeStamp and CVCheckForUpdatesInterval")
                                  .arg(key));
        }
        if (int rc = agent.check())
            return rc;
        return agent.call("setPreferenceObjectForKey", {QVariant::fromValue(QDBusVariant(value)), key});
    }
    if (command == QLatin1String("cancel-email") || command == QLatin1String("read-driver-preferences")) {
        if (!args.isEmpty())
            return usageError(QStringLiteral("%1 takes no arguments").arg(command));
        if (int rc = agent.check())
            return rc;
        return agent.call(
            command == QLatin1String("cancel-email") ? "cancelCurrentEmail" : "readDriverPreferences", {});
    }
    if (command == QLatin1String("operation"))
        return operation(agent, args);
    if (command == QLatin1String("dialogs")) {
        if (!args.isEmpty())
            return usageError(QStringLiteral("dialogs takes no arguments"));
        if (int rc = agent.check())
            return rc;
        return dialogs(agent);
    }
    if (command == QLatin1String("press"))
        return press(agent, args);
    if (command == QLatin1String("update"))
        return update(agent, args, timeoutSeconds);
    if (command == QLatin1String("status")) {
        if (!args.isEmpty())
            return usageError(QStringLiteral("status takes no arguments"));
        if (int rc = agent.check())
            return rc;
        return status(agent);
    }
    return usageError(QStringLiteral("unknown command %1").arg(command));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    const int rc = run(args);
    out().flush();
    return rc;
}

#include "main.moc"
