/*
 * Tests the monitor application's controller and its helpers. These cover argument parsing for
 * suppressing dialogs, the help-hint-to-anchor table and the help page's sections, composing event
 * log lines from error records, and the restart marker file's format and refusals. A fixture runs
 * real controllers against a private message bus inside a temporary root. It sets one-millisecond
 * timers so the initialization sequence finishes quickly.
 */
#include "TestSupport.h"
#include "../platform/ControlBusPrivateBus.h"
#include "app/CVMonController.h"
#include "app/EventLogLines.h"
#include "core/DaemonInterface.h"
#include "platform/ControlBus.h"
#include "platform/Identity.h"
#include "platform/Localized.h"
#include "prefs/Preferences.h"
#include "platform/Paths.h"
#include "notify/EmailCreator.h"
#include "util/PropertyList.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

TEST(Arguments, NodialogsComparesTheFirstNineCharacters)
{
    // Any argument, the program path included, matches when it starts with the nine characters of
    // nodialogs. The eight-character nodialog does not match, and neither does a leading dash or a
    // path that only contains the word.
    struct Case {
        QStringList arguments;
        bool suppress;
    } cases[] = {
        {{"corvane-monitor"}, false}, {{"corvane-monitor", "nodialogs"}, true},
        {{"corvane-monitor", "nodialogsPlease"}, true}, {{"corvane-monitor", "nodialog"}, false},
        {{"corvane-monitor", "-nodialogs"}, false}, {{"/opt/nodialogs/corvane-monitor"}, false},
        {{"nodialogs-monitor"}, true}, // the program path counts as well
    };
    for (const Case& c : cases)
        EXPECT_EQ(CVMonController::argumentsRequestNoDialogs(c.arguments), c.suppress)
            << c.arguments.join(' ').toStdString();
}

TEST(HelpAnchors, HintsIndexTheTableAndOthersGiveTheStartPage)
{
    Zel_AppController app;
    EXPECT_EQ(app.helpAnchorStringFromHelpHint(1), "Corvane_Help");
    EXPECT_EQ(app.helpAnchorStringFromHelpHint(2), "WhatIsCorvane");
    EXPECT_EQ(app.helpAnchorStringFromHelpHint(15), "Corvane_Monitor");
    EXPECT_EQ(app.helpAnchorStringFromHelpHint(31), "Corvane_Log");
    EXPECT_EQ(app.helpAnchorStringFromHelpHint(86), "GettingHelp");
    // Hints outside 1 to 86, such as 87 or a negative number, give the same start page as hint 1.
    EXPECT_EQ(app.helpAnchorStringFromHelpHint(87), "Corvane_Help");
    EXPECT_EQ(app.helpAnchorStringFromHelpHint(-3), "Corvane_Help");
    EXPECT_EQ(app.helpBookName(), "Corvane.help");
}

// Every page a dialog's Help button can open is there and says, in plain words, what the event
// means, how serious it is and what to do next.
TEST(HelpAnchors, EveryAnchorHasASectionThatSaysHowSeriousAndWhatToDo)
{
    Zel_AppController app;
    const QString help = QString::fromUtf8(readFile(sourcePath("resources/help/index.html")));
    ASSERT_FALSE(help.isEmpty());
    // Covers every hint in the table; the previous test shows 87 is the first one past it.
    for (int hint = 1; hint <= 86; ++hint) {
        const QString anchor = app.helpAnchorStringFromHelpHint(hint);
        // The anchor is escaped so its characters are taken literally, and the lazy capture stops
        // at the first closing section tag, so the checks read only that anchor's section.
        const QRegularExpression section(
            QStringLiteral("<section id=\"%1\">(.*?)</section>").arg(QRegularExpression::escape(anchor)));
        const QRegularExpressionMatch match = section.match(help);
        ASSERT_TRUE(match.hasMatch()) << "no section for " << anchor.toStdString();
        const QString text = match.captured(1);
        EXPECT_TRUE(text.contains("<strong>How serious:</strong>")) << anchor.toStdString();
        EXPECT_TRUE(text.contains("<strong>What to do:</strong>")) << anchor.toStdString();
        EXPECT_FALSE(text.contains("This page explains")) << anchor.toStdString();
    }
}

namespace {

// Builds a record with only the four fields that line composition reads.
ErrorRecord recordWith(uint32_t code, const QString& description, const std::optional<QString>& message, bool append)
{
    ErrorRecord record;
    record.setEventCode(code);
    record.setDiskDescriptionString(description);
    record.setMessageString(message);
    record.setAppendMessageString(append);
    return record;
}

} // namespace

TEST(EventLogLines, DescriptionAndMessageFillTheTemplateOnce)
{
    // With append set, the message follows the template's text directly, as in "self-test.(3
    // errors)". Without it, the message is placed after a space, as in "self-test. 3 errors".
    const auto appended = ComposeEventLogLine(recordWith(86, "disk0", QString("(3 errors)"), true));
    ASSERT_TRUE(appended);
    EXPECT_TRUE(appended->isError);
    EXPECT_EQ(appended->text, "disk0 failed its SMART self-test.(3 errors)");

    const auto formatted = ComposeEventLogLine(recordWith(86, "disk0", QString("3 errors"), false));
    ASSERT_TRUE(formatted);
    EXPECT_EQ(formatted->text, "disk0 failed its SMART self-test. 3 errors");

    // The cycle's lines name no disk: a cycle covers them all.
    const auto cycle = ComposeEventLogLine(recordWith(85, "unknown disk", std::nullopt, false));
    ASSERT_TRUE(cycle);
    EXPECT_FALSE(cycle->isError);
    EXPECT_EQ(cycle->text, "Finished the SMART check of the disks with errors.");

    // Text from outside (a disk label) is never read as a template.
    const auto hostile = ComposeEventLogLine(recordWith(86, "label %2 %s %n", QString("MSG"), false));
    ASSERT_TRUE(hostile);
    EXPECT_TRUE(hostile->isError);
    EXPECT_TRUE(hostile->text.contains("label %2 %s %n")) << hostile->text.toStdString();
    EXPECT_EQ(hostile->text.count("MSG"), 1);
}

TEST(EventLogLines, OnlyTheTabledEventCodesAreLogged)
{
    // Codes 82 to 89, 95 and 98 are logged, and from 86 up they are errors. Codes 90, 99 and 13
    // give no line.
    const struct {
        uint32_t code;
        bool logged;
        bool isError;
    } cases[] = {{82, true, false}, {83, true, false}, {84, true, false}, {85, true, false}, {86, true, true},
        {87, true, true}, {88, true, true}, {89, true, true}, {90, false, false}, {95, true, true}, {98, true, true},
        {99, false, false}, {13, false, false}};
    for (const auto& c : cases) {
        const auto line = ComposeEventLogLine(recordWith(c.code, "d", std::nullopt, false));
        EXPECT_EQ(line.has_value(), c.logged) << c.code;
        if (line) {
            EXPECT_EQ(line->isError, c.isError) << c.code;
        }
    }
    // A record that carries only an alert panel number and no event code gives no line.
    ErrorRecord alert;
    alert.setAlertPanelNumber(3);
    EXPECT_FALSE(ComposeEventLogLine(alert));
}

TEST(FillTemplateOnce, PlaceholdersWithoutArgumentsVanish)
{
    // Trace: %1 becomes X; %2 becomes the literal "%1", which is not expanded again; %3 has no
    // argument and becomes empty. A percent sign not followed by a digit stays as written.
    EXPECT_EQ(FillTemplateOnce("a %1 b %2 c %3", {"X", "%1"}), "a X b %1 c ");
    EXPECT_EQ(FillTemplateOnce("100% sure %", {}), "100% sure %");
}

TEST(RestartMarker, FourBytesMeanAlreadyStarted)
{
    TempRoot root;
    EXPECT_TRUE(CVMonController::restartMarkerMissing());
    ASSERT_TRUE(CVMonController::writeRestartMarker());
    EXPECT_FALSE(CVMonController::restartMarkerMissing());
    // A written marker is exactly four zero bytes.
    EXPECT_EQ(readFile(Paths::restartMarkerPath()), QByteArray(4, '\0'));
    // Written by its owner only: no other user can forge a restart notice.
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(Paths::restartMarkerPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    QFile marker(Paths::restartMarkerPath());
    ASSERT_TRUE(marker.open(QIODevice::Append));
    marker.write("x");
    marker.close();
    // Appending one byte makes the file five bytes long, and it is then reported missing.
    EXPECT_TRUE(CVMonController::restartMarkerMissing()); // any other length counts as missing
}

TEST(RestartMarker, SymbolicLinkIsNeitherTrustedNorFollowed)
{
    TempRoot root;
    const QString target = root.file("elsewhere");
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("abcd");
    t.close();
    ASSERT_TRUE(QFile::link(target, Paths::restartMarkerPath()));
    // A link is reported missing even though its target holds four bytes. The write is refused,
    // and the target keeps its contents.
    EXPECT_TRUE(CVMonController::restartMarkerMissing());
    EXPECT_FALSE(CVMonController::writeRestartMarker());
    EXPECT_EQ(readFile(target), "abcd");
}

TEST(RestartMarker, FIFOOrAnotherUsersFileIsRefusedWithoutBlocking)
{
    TempRoot root;
    QDir().mkpath(Paths::runtimeFolder());
    const QByteArray path = QFile::encodeName(Paths::restartMarkerPath());
    // Nobody reads the FIFO: an open without O_NONBLOCK would wait forever.
    ASSERT_EQ(::mkfifo(path.constData(), 0666), 0);
    // The FIFO counts as missing, the write is refused, and the lstat below shows the FIFO is
    // still in place.
    EXPECT_TRUE(CVMonController::restartMarkerMissing());
    EXPECT_FALSE(CVMonController::writeRestartMarker());
    struct stat st { };
    ASSERT_EQ(::lstat(path.constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // Changing a file's owner needs root, so this half runs only as root. A regular file owned by
    // another uid is refused and left holding "xy".
    if (::geteuid() == 0) {
        ASSERT_EQ(::unlink(path.constData()), 0);
        QFile other(Paths::restartMarkerPath());
        ASSERT_TRUE(other.open(QIODevice::WriteOnly));
        other.write("xy");
        other.close();
        ASSERT_EQ(::chown(path.constData(), 65534, 65534), 0);
        EXPECT_FALSE(CVMonController::writeRestartMarker());
        EXPECT_EQ(readFile(Paths::restartMarkerPath()), "xy");
    }
}

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every fixture test needs the private bus that fBus starts.
        ASSERT_TRUE(fBus.isRunning());
        // The log lock file is the process's, fixed by its first log; every test has a root of its own.
        ASSERT_TRUE(LogFile::SetLockFilePathname(Paths::logLockFilePath().toUtf8().constData()));
        // Helpers are taken from the build's binary directory.
        qputenv("CORVANE_HELPER_DIR", qgetenv("CORVANE_BUILD_BIN"));
        // The update monitor reads a local list that does not exist: no network.
        qputenv("CORVANE_VERSIONS_URL", QUrl::fromLocalFile(fRoot.file("CurrentVersions.xml")).toString().toUtf8());
    }
    void TearDown() override
    {
        qunsetenv("CORVANE_HELPER_DIR");
        qunsetenv("CORVANE_VERSIONS_URL");
    }

    // Each controller gets its own connection to the private bus. EXPECT is used instead of ASSERT
    // because gtest's ASSERT only works in functions returning void.
    std::unique_ptr<CVMonController> make(bool prelogin)
    {
        CVMonController::Options options;
        options.initializationTick = std::chrono::milliseconds(1);
        options.driverStatusPause = std::chrono::milliseconds(1);
        options.prelogin = prelogin;
        options.bus = fBus.connect();
        QString error;
        auto controller = CVMonController::create(options, &error);
        EXPECT_TRUE(controller) << error.toStdString();
        return controller;
    }

    // fRoot is constructed before fBus and destroyed after it.
    TempRoot fRoot;
    PrivateBus fBus;
};

TEST_F(ControllerTest, AfterLoginInitializationRunsAtOnceAndOnlyOnce)
{
    auto controller = make(false);
    ASSERT_TRUE(controller);
    EXPECT_FALSE(controller->canCheckForErrors());
    EXPECT_FALSE(controller->daemonInterfacePtr()->canCheckForErrors());
    // After login, this call runs initialization at once, before returning.
    controller->startInitializationTimer();
    EXPECT_TRUE(controller->initialized());
    EXPECT_TRUE(controller->canCheckForErrors());
    EXPECT_TRUE(controller->daemonInterfacePtr()->canCheckForErrors());
    EXPECT_FALSE(CVMonController::restartMarkerMissing());
    EXPECT_NE(controller->updateControllerPtr(), nullptr) << "the update monitor runs after login";

    int runs = 0;
    // The handler is connected after the first run, so it counts only the runs that later calls
    // might start; none happen.
    QObject::connect(controller.get(), &CVMonController::delayedInitializationFinished, [&] { ++runs; });
    controller->startInitializationTimer();
    controller->startInitializationTimer();
    EXPECT_EQ(runs, 0);
}

TEST_F(ControllerTest, BeforeLoginInitializationWaitsForTheSixtiethTick)
{
    auto controller = make(true);
    ASSERT_TRUE(controller);
    // Before login, the call only starts the timer; the marker is written only when initialization
    // finishes.
    controller->startInitializationTimer();
    EXPECT_FALSE(controller->initialized());
    EXPECT_TRUE(CVMonController::restartMarkerMissing());
    bool finished = false;
    uint32_t ticksWhenFinished = 0;
    QObject::connect(controller.get(), &CVMonController::delayedInitializationFinished, [&] {
        finished = true;
        ticksWhenFinished = controller->secondsAfterAgentStarted();
    });
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    // Initialization finishes on the sixtieth tick, and no update monitor is created at the login
    // window.
    EXPECT_EQ(ticksWhenFinished, 60u);
    EXPECT_TRUE(controller->canCheckForErrors());
    EXPECT_EQ(controller->updateControllerPtr(), nullptr) << "no update monitor at the login window";
    EXPECT_FALSE(CVMonController::restartMarkerMissing());
}

TEST_F(ControllerTest, ExistingMarkerIsKept)
{
    ASSERT_TRUE(CVMonController::writeRestartMarker());
    const QDateTime before = QFileInfo(Paths::restartMarkerPath()).lastModified();
    auto controller = make(false);
    ASSERT_TRUE(controller);
    controller->startInitializationTimer();
    // An unchanged modification time shows that an existing marker is not rewritten.
    EXPECT_EQ(QFileInfo(Paths::restartMarkerPath()).lastModified(), before);
}

TEST_F(ControllerTest, SecondInstanceOnTheSameBusIsRefused)
{
    auto first = make(false);
    ASSERT_TRUE(first);
    // These options are defaults except for a new connection to the same bus, where the first
    // controller already runs.
    CVMonController::Options options;
    options.bus = fBus.connect();
    QString error;
    EXPECT_FALSE(CVMonController::create(options, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(ControllerTest, LaunchLineReachesTheSharedLog)
{
    auto controller = make(false);
    ASSERT_TRUE(controller);
    controller->applicationDidFinishLaunching();
    ASSERT_TRUE(waitUntil([] { return readFile(Paths::sharedLogPath()).contains("Launching application"); }));
    // Other start-up lines (the first SMART check) may come before or after it.
    const QString log = QString::fromUtf8(readFile(Paths::sharedLogPath()));
    // The line must start the log or follow a newline, carry the date and time prefix, and report
    // isRunningPrelogin as 0.
    EXPECT_TRUE(log.contains(QRegularExpression(
        R"((^|\n)\d{4}\.\d\d\.\d\d - \d\d:\d\d:\d\d - Corvane Monitor: Launching application: Corvane Monitor version 1\.0; isRunningPrelogin: 0\n)")))
        << log.toStdString();
}

TEST_F(ControllerTest, AgentLinesAreWrittenByTheAgentItselfOneDatedLineEach)
{
    // No log tool anywhere: the agent needs none for its own lines.
    qputenv("CORVANE_HELPER_DIR", fRoot.file("nothing-here").toUtf8());
    auto controller = make(false);
    ASSERT_TRUE(controller);
    // The first call, with (true, false), goes to the email log. Its CR LF and the forged dated
    // prefix must not produce a second entry.
    CVMonController::writeStringToLog(
        QStringLiteral("SERVER: 250 ok\r\n2026.01.01 - 00:00:00 - Corvane Monitor: forged"), true, false);
    CVMonController::writeStringToLog(QStringLiteral("shared \x1b[2J line"), false, true);
    LogFile::Flush();
    qunsetenv("CORVANE_HELPER_DIR");
    const QByteArray email = readFile(Paths::emailLogPath());
    // A single newline shows that CR and LF were written as the escapes \r and \n, keeping the
    // forged text inside one dated line.
    EXPECT_EQ(email.count('\n'), 1) << email.toStdString();
    EXPECT_TRUE(
        email.endsWith(" - Corvane Monitor: SERVER: 250 ok\\r\\n2026.01.01 - 00:00:00 - Corvane Monitor: forged\n"))
        << email.toStdString();
    // The second call, with (false, true), goes to the shared log, and the escape character is
    // written as \x1b.
    EXPECT_TRUE(readFile(Paths::sharedLogPath()).contains(" - Corvane Monitor: shared \\x1b[2J line\n"));
}

TEST_F(ControllerTest, PushedEmailSettingsReachThePreferences)
{
    auto controller = make(false);
    ASSERT_TRUE(controller);
    ASSERT_FALSE(controller->preferencesPtr()->emailSettings().fEmailNotificationEnabled);

    QDBusConnection caller = fBus.connect();
    // The call reaches the agent's control interface with the settings as a variant dictionary and
    // the preference key as its second argument.
    QDBusMessage call = QDBusMessage::createMethodCall(Identity::kAgentIdentifier, ControlBus::kObjectPath,
        ControlBus::kControlInterface, "setPreferenceObjectForKey");
    const QVariantMap settings{{"EmailNotificationEnabled", true}, {"SendersEmailAddress", "raid@example.org"}};
    call << QVariant::fromValue(QDBusVariant(settings)) << QString("EmailPreferencesDictionary");
    // Without auto-start, the bus does not try to launch a service for the call.
    call.setAutoStartService(false);
    ASSERT_TRUE(caller.send(call));
    // The call is delivered asynchronously, so the test polls until the preferences show the
    // change.
    ASSERT_TRUE(waitUntil([&] { return controller->preferencesPtr()->emailSettings().fEmailNotificationEnabled; }));
    QString name, address;
    controller->preferencesPtr()->emailSettings().sendersFullNameAndEmailAddress(&name, &address);
    EXPECT_EQ(address, "raid@example.org");

    // An empty addressee list replaces the one before: nobody is mailed any more.
    auto push = [&](const QVariantList& addressees) {
        // Each push reuses the same call and replaces only its arguments, adding the addressee
        // list. An ASSERT inside this lambda ends only the lambda.
        QDBusMessage message = call;
        QVariantMap pushed = settings;
        pushed.insert("AddresseesArray", addressees);
        message.setArguments({QVariant::fromValue(QDBusVariant(pushed)), QString("EmailPreferencesDictionary")});
        ASSERT_TRUE(caller.send(message));
    };
    EmailCreator* creator = EmailCreator::emailCreatorPtr();
    ASSERT_NE(creator, nullptr);
    push({QVariantMap{{"Name", "Ops"}, {"Address", "ops@example.com"}}});
    ASSERT_TRUE(waitUntil([&] { return creator->addresseesArray().size() == 1; }));
    // An empty list must clear the single addressee pushed just before.
    push({});
    EXPECT_TRUE(waitUntil([&] { return creator->addresseesArray().isEmpty(); }));
}

TEST_F(ControllerTest, PartsStoppingAtTearDownStillWriteToTheSharedLog)
{
    // With telemetry on, the first step of initialization starts the worker; the bridge stops it
    // when the controller goes, and says so in the shared log, whose route must outlive it.
    qputenv("XDG_CONFIG_HOME", fRoot.file("config").toUtf8());
    // A proxy at a closed local port makes an upload fail at once.
    qputenv("https_proxy", "http://127.0.0.1:9"); // a statistics upload fails at once, off the network
    const QString defaults = Paths::userDefaultsPath(QLatin1String(Identity::kMainApplicationDefaultsDomain));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(defaults).path()));
    // Writing this key to the user defaults under the temporary config home turns telemetry on.
    ASSERT_TRUE(PropertyList::write(defaults, QVariantMap{{"CVCollectSystemInfo", true}}));
    auto controller = make(false);
    ASSERT_TRUE(controller);
    controller->startInitializationTimer();
    // The log is flushed on every poll, so a line that is still buffered is seen.
    const bool started = waitUntil([] {
        LogFile::Flush();
        return readFile(Paths::sharedLogPath()).contains("Transport started");
    });
    // Destroying the controller stops the worker, which writes the stopping line.
    controller.reset();
    LogFile::Flush();
    // The variables are unset before the ASSERT below, because a failed ASSERT ends the test and
    // would leave them set.
    qunsetenv("https_proxy");
    qunsetenv("XDG_CONFIG_HOME");
    const QByteArray log = readFile(Paths::sharedLogPath());
    ASSERT_TRUE(started) << log.toStdString();
    EXPECT_TRUE(log.contains("Transport stopping")) << log.toStdString();
}
