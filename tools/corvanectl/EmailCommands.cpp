// test-email, push-email-settings, cancel-email, configure-email and scramble-password: the
// e-mail settings and the test e-mail with its progress reports.
#include "AgentLink.h"
#include "Commands.h"
#include "ConfigureEmail.h"
#include "Conventions.h"
#include "platform/Identity.h"
#include "prefs/PasswordScrambling.h"
#include "util/PropertyList.h"

#include <QCoreApplication>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <optional>
#include <termios.h>
#include <unistd.h>

namespace Ctl {

namespace {

// The watcher is exported at this path, and the same path is handed to the agent by
// setApplicationControllerPtr, so both uses must agree.
const char* const kResponsePath = "/com/corvane/corvanectl/Response";

QString stateText(int state)
{
    static const char* const names[] = {"idle", "connecting", "authenticating", "starting SSL", "SSL established",
        "starting TLS", "TLS established", "sending", "closing", "finished"};
    // State 9 is "finished", the report that ends the test in handleTestEmailResult; any number
    // outside 0 to 9 prints as unknown.
    return state >= 0 && state <= 9 ? QLatin1String(names[state]) : QStringLiteral("unknown");
}

QString errorText(int error)
{
    // Codes not listed, such as 1 to 3 and 9, print as unknown error; any nonzero code still marks
    // the test as failed.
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
    // Stays kExitTimedOut until finish stores a code; testEmail returns this value once the event
    // loop ends.
    int exitCode = kExitTimedOut;

public Q_SLOTS:
    // Called by the agent for each progress report, and Q_NOREPLY means the agent does not wait
    // for an answer. An error in any report makes the test fail, even if a later report says none.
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
        // For example, reports (7, 0) then (9, 0) end with 0, while (1, 4) then (9, 0) end with
        // kExitTestFailed.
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
        // Each error report restarts the five seconds, so the test ends as failed five seconds
        // after the last error report if no finished report arrives.
        connect(&fSettleTimer, &QTimer::timeout, this, [this] { finish(kExitTestFailed); });
    }
    // Stores the code that testEmail returns and asks the event loop running in testEmail to end
    // with it.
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
    // The object is registered before the agent learns its path, so reports sent right after
    // sendTestEmailToServer already find it on the bus.
    if (!agent.connection().registerObject(
            QLatin1String(kResponsePath), &watcher, QDBusConnection::ExportScriptableSlots))
        return fail(kExitAgentUnreachable, QStringLiteral("cannot export the response object on the bus"));
    // When the agent's name leaves the bus, the wait ends at once with kExitAgentUnreachable
    // instead of running into the timeout.
    QDBusServiceWatcher agentWatcher(
        QLatin1String(Identity::kAgentIdentifier), agent.connection(), QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&agentWatcher, &QDBusServiceWatcher::serviceUnregistered, &watcher, [&] {
        watcher.finish(fail(kExitAgentUnreachable, QStringLiteral("the agent left the bus before the test finished")));
    });

    // Each call returns 0 or an exit status; on a failure the function returns before any timer
    // starts or the event loop runs.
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
    // For example, timeoutSeconds 60 starts a 60000 ms single-shot timer, and reminders print at
    // 15, 30 and 45 seconds before it fires.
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
    // Blocks until finish calls QCoreApplication::exit; the agent's reports, the watcher and the
    // timers are all served only inside this loop.
    QCoreApplication::exec();
    return watcher.exitCode;
}

int pushEmailSettings(AgentLink& agent, const QVariant& settings)
{
    // busValue converts the settings and the result is wrapped in a QDBusVariant, sent under the
    // key EmailPreferencesDictionary; the call's 0 or exit status is returned unchanged.
    return agent.call("setPreferenceObjectForKey",
        {QVariant::fromValue(QDBusVariant(busValue(settings))), QStringLiteral("EmailPreferencesDictionary")});
}

} // namespace

int testEmailCommand(Invocation& invocation, const QStringList& args)
{
    bool primary = true;
    for (const QString& a : args) {
        // Only --secondary is accepted, and giving it twice changes nothing.
        if (a == QLatin1String("--secondary"))
            primary = false;
        else
            return usageError(QStringLiteral("unknown argument %1 for test-email").arg(a));
    }
    if (int rc = invocation.agent->check())
        return rc;
    return testEmail(*invocation.agent, primary, invocation.timeoutSeconds);
}

int pushEmailSettingsCommand(Invocation& invocation, const QStringList& args)
{
    if (args.size() != 1)
        return usageError(QStringLiteral("push-email-settings takes one property-list file"));
    // The checks run in order: the file exists, it parses, its root is a dictionary, then the
    // agent is reachable, so a bad file is reported without contacting the agent.
    if (int rc = requireExistingPath(args.first(), QStringLiteral("the settings file")))
        return rc;
    QString error;
    const std::optional<QVariant> settings = PropertyList::read(args.first(), &error);
    if (!settings)
        return usageError(QStringLiteral("cannot read %1: %2").arg(args.first(), error));
    // A property list whose root is an array or a string is refused here instead of being sent.
    if (settings->metaType().id() != QMetaType::QVariantMap)
        return usageError(QStringLiteral("%1 does not hold a dictionary").arg(args.first()));
    if (int rc = invocation.agent->check())
        return rc;
    if (int rc = pushEmailSettings(*invocation.agent, *settings))
        return rc;
    out() << "The agent took the e-mail settings of " << args.first() << "." << Qt::endl;
    return kExitOK;
}

int cancelEmailCommand(Invocation& invocation, const QStringList& args)
{
    if (!args.isEmpty())
        return usageError(QStringLiteral("%1 takes no arguments").arg(invocation.command));
    if (int rc = invocation.agent->check())
        return rc;
    // The agent call's status is the exit status, and nothing is printed on success.
    return invocation.agent->call("cancelCurrentEmail", {});
}

int configureEmailCommand(Invocation& invocation, const QStringList& args)
{
    AgentLink& agent = *invocation.agent;
    ConfigureEmailAgent link;
    link.busName = agent.busName();
    // The lambdas capture agent and invocation by reference, so configureEmail can use them only
    // until this function returns.
    link.agentRunning = [&] { return agent.agentRunning(); };
    link.push = [&](const QVariantMap& settings) { return pushEmailSettings(agent, settings); };
    // The test run from configure-email always uses the primary server.
    link.sendTestEmail = [&] { return testEmail(agent, true, invocation.timeoutSeconds); };
    return configureEmail(args, link);
}

int scramblePasswordCommand(Invocation&, const QStringList& args)
{
    if (!args.isEmpty())
        return usageError(QStringLiteral("scramble-password takes no arguments; it reads standard input"));
    // Echo is turned off only when standard input is a terminal; piped input is read whole
    // instead.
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
    // On a terminal only the first line is read; from a pipe everything is read, so only one
    // trailing line end is removed and any earlier lines become part of the password.
    QByteArray bytes = interactive ? input.readLine() : input.readAll();
    if (interactive) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    // One trailing line end belongs to the input, not to the password.
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    // Together with the check above, "secret\r\n" becomes "secret", and a lone trailing "\r" is
    // removed too.
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    QString password = QString::fromUtf8(bytes);
    // The raw bytes are zeroed once the QString holds the password, so this buffer no longer holds
    // it in clear.
    std::memset(bytes.data(), 0, size_t(bytes.size()));
    if (password.isEmpty())
        return usageError(QStringLiteral("no password on standard input"));
    // The length is counted in UTF-16 units as QString::size counts them, so a character outside
    // the basic plane counts as two.
    if (password.size() > kMaxPasswordUnits)
        return usageError(QStringLiteral("the password is longer than %1 UTF-16 units").arg(kMaxPasswordUnits));
    QString keyError;
    const std::optional<PasswordScramblingKey> key = ReadPasswordScramblingKey(&keyError);
    if (!key)
        return fail(kExitTestFailed, QStringLiteral("cannot read the password scrambling key %1").arg(keyError));
    const std::optional<QByteArray> block = ObfuscatePassword(password, *key);
    // A missing block is reported with the same over-length message as the check above.
    if (!block)
        return usageError(QStringLiteral("the password is longer than %1 UTF-16 units").arg(kMaxPasswordUnits));
    // The scrambled block is printed as Base64 on one line of standard output.
    out() << block->toBase64() << Qt::endl;
    return kExitOK;
}

} // namespace Ctl

#include "EmailCommands.moc"
