// corvane-monitor: the background agent of the Corvane RAID system.
#include "app/CVMonController.h"
#include "app/DesktopLibrary.h"
#include "app/FrontEnd.h"
#include "app/Presenters.h"
#include "platform/Paths.h"
#include "platform/DesktopNotifications.h"
#include "platform/Identity.h"
#include "platform/MonitorClient.h"
#include "ui/HeadlessDialogPresenter.h"
#include "ui/HeadlessUpdateWindowPresenter.h"
#include "platform/SimulatedDisks.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QLibrary>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <optional>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

void printUsage(FILE* out)
{
    std::fprintf(out,
        "usage: corvane-monitor [nodialogs] [--simulate-disks FOLDER] [--help] [--version]\n"
        "  The background agent of the Corvane RAID system: watches the RAID driver's events\n"
        "  and the disks, and tells the user through dialogs, the status icon, e-mail and the\n"
        "  shared log. An argument beginning with \"nodialogs\" suppresses every dialog.\n"
        "  --simulate-disks FOLDER  watch the simulated disks of FOLDER (a registry.plist and\n"
        "                           SMART files per disk) instead of this machine's disks\n"
        "  --version                show the version\n"
        "  Run as root it is the monitor, serving the system bus. A user's instance beside a\n"
        "  running monitor is its front end: it shows the monitor's state and dialogs and\n"
        "  monitors nothing itself; with no monitor on the system bus it works alone.\n"
        "  Environment: CORVANE_ROOT puts every file of the agent under that folder.\n"
        "  Exit status: 0 stopped in order, 1 could not start, 2 usage error.\n");
}

// SIGTERM and SIGINT end the event loop so the agent shuts down in order.
void quitOnTerminationSignals(QCoreApplication& app)
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    if (pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0)
        return;
    const int fd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0)
        return;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [fd, &app] {
        signalfd_siginfo info;
        while (::read(fd, &info, sizeof info) == ssize_t(sizeof info)) { }
        // exit(), not quit(): quit() first asks every window to close, and an open dialog
        // refuses, which would leave the agent running after a stop request.
        app.exit(0);
    });
}

// What a headless window shows goes to the shared log through the agent's own log file: one
// writer keeps the lines of a window together and in order, where a tool started per line
// would not.
void writePresenterLine(const QString& line)
{
    CVMonController* monitor = CVMonController::cvMonControllerPtr();
    if (monitor && monitor->logFilePtr())
        monitor->logFilePtr()->WriteQString(false, line);
    else
        CVMonController::writeStringToLog(line, false, false);
}

// The front end: no monitoring of its own, the monitor's state and dialogs in this session.
// presenters: the desktop's, or none when headless.
int runFrontEnd(QCoreApplication& app, const std::optional<Presenters>& presenters)
{
    MonitorClient monitor(QDBusConnection::systemBus());
    DesktopNotifications notifications(QDBusConnection::sessionBus(), QLatin1String(Identity::kAgentDisplayName));
    auto report = [](const QString& line) { std::fprintf(stderr, "corvane-monitor: %s\n", qPrintable(line)); };
    FrontEnd::Parts parts{monitor, &notifications, {}, nullptr, QDBusConnection::sessionBus(), report};
    if (presenters) {
        parts.dialogPresenter = presenters->dialog;
        if (presenters->statusItem)
            parts.statusItem = presenters->statusItem();
    } else {
        parts.dialogPresenter = [report] {
            return std::make_unique<HeadlessDialogPresenter>([report](const QString& line) { report(line); });
        };
    }
    FrontEnd front(std::move(parts));
    QString error;
    if (!front.start(&error)) {
        std::fprintf(stderr, "corvane-monitor: %s\n", qPrintable(error));
        return 1;
    }
    std::fprintf(stderr, "corvane-monitor: showing the monitor of this computer (front end)\n");
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QString simulationFolder;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printUsage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("corvane-monitor %s\n", CORVANE_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--simulate-disks") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fprintf(stderr, "corvane-monitor: --simulate-disks needs a folder (try --help)\n");
                return 2;
            }
            simulationFolder = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        if (argv[i][0] == '-') {
            std::fprintf(stderr, "corvane-monitor: unknown option %s (try --help)\n", argv[i]);
            return 2;
        }
    }
    // The agent holds the SMTP password in memory: no core dump of it, and no ptrace or
    // /proc/<pid>/mem access by other processes of the same user.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        std::fprintf(stderr, "corvane-monitor: cannot turn core dumps off: %s\n", std::strerror(errno));

    // The agent matches a few short names now and then: compiling each pattern to machine code
    // costs more resident memory (the JIT compiler and its code pages) than it saves time.
    if (qEnvironmentVariableIsEmpty("QT_ENABLE_REGEXP_JIT"))
        qputenv("QT_ENABLE_REGEXP_JIT", "0");

    // Without a desktop session the agent runs headless on QCoreApplication, mapping no GUI
    // library: dialogs are listed and answered through corvanectl and written to the shared log,
    // the status item's state is kept for diagnostics. With a display the desktop library brings
    // the QApplication, the windows and the tray icon.
    const bool desktop = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    std::unique_ptr<QCoreApplication> application;
    Presenters presenters;
    CorvaneDesktopOnActivation onActivation = nullptr;
    if (desktop) {
        QLibrary library(Paths::helperProgram(QLatin1String(kCorvaneDesktopLibrary)));
        library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        auto create =
            reinterpret_cast<CorvaneDesktopCreateApplication>(library.resolve("corvane_desktop_create_application"));
        auto desktopPresenters =
            reinterpret_cast<CorvaneDesktopPresenters>(library.resolve("corvane_desktop_presenters"));
        onActivation = reinterpret_cast<CorvaneDesktopOnActivation>(library.resolve("corvane_desktop_on_activation"));
        if (!create || !desktopPresenters || !onActivation) {
            std::fprintf(
                stderr, "corvane-monitor: cannot load the desktop library: %s\n", qPrintable(library.errorString()));
            return 1;
        }
        application.reset(create(&argc, argv));
        desktopPresenters(&presenters);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
        presenters.dialog = [] {
            return std::make_unique<HeadlessDialogPresenter>([](const QString& line) { writePresenterLine(line); });
        };
        presenters.updateWindow = [] {
            return std::make_unique<HeadlessUpdateWindowPresenter>(
                [](const QString& line) { writePresenterLine(line); });
        };
    }
    QCoreApplication& app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("Corvane Monitor"));
    quitOnTerminationSignals(app);

    QString error;
    // A user's instance beside a running monitor is its front end.
    const bool frontEnd = ::geteuid() != 0 && qgetenv("CORVANE_BUS") != "system" &&
        MonitorClient::monitorIsRunning(QDBusConnection::systemBus());
    if (frontEnd)
        return runFrontEnd(app, desktop ? std::optional<Presenters>(presenters) : std::nullopt);

    CVMonController::Options options;
    options.suppressAllDialogs = CVMonController::argumentsRequestNoDialogs(arguments);
    options.presenters = std::move(presenters);
    if (!simulationFolder.isEmpty()) {
        options.diskArbitration = InstallSimulatedDisksFromFolder(simulationFolder, &error);
        if (!options.diskArbitration) {
            std::fprintf(stderr, "corvane-monitor: %s\n", qPrintable(error));
            return 2;
        }
    }
    std::unique_ptr<CVMonController> controller = CVMonController::create(options, &error);
    if (!controller) {
        std::fprintf(stderr, "corvane-monitor: %s\n", qPrintable(error));
        return 1;
    }
    CVMonController* monitor = controller.get();

    // Every way the agent learns that the session is ready leads to the one initialization.
    if (onActivation)
        onActivation(
            monitor, [](QObject* context) { static_cast<CVMonController*>(context)->startInitializationTimer(); });
    monitor->watchSessionActivation();
    QTimer::singleShot(0, monitor, &CVMonController::startInitializationTimer);
    monitor->applicationDidFinishLaunching();

    QObject::connect(
        &app, &QCoreApplication::aboutToQuit, monitor, [monitor] { monitor->applicationShouldTerminate(); });
    const int status = app.exec();
    controller.reset();
    return status;
}
