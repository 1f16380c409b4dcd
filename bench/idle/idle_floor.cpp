// The floors bench_idle sets the agent's memory against, measured in the same run:
//   bench_idle_floor_core     QCoreApplication with a network access manager and a session bus
//                             connection: the libraries the headless monitor needs, doing nothing
//   bench_idle_floor_widgets  a bare QApplication: what any Qt Widgets program of a desktop costs
// Each links only what it names, prints "ready" once set up and then idles until SIGTERM.
#ifdef CORVANE_FLOOR_WIDGETS
#include <QApplication>
#else
#include <QCoreApplication>
#include <QDBusConnection>
#include <QNetworkAccessManager>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
#ifdef CORVANE_FLOOR_WIDGETS
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
    QNetworkAccessManager network;
    if (!QDBusConnection::sessionBus().isConnected()) {
        std::fprintf(stderr, "bench_idle_floor_core: no session bus\n");
        return 1;
    }
#endif
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
