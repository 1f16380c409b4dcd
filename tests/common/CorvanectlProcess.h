#pragma once
// corvanectl run as its own process against a given bus. This process's event loop keeps running
// while it waits, so a ControlBus of the test itself can answer the call.
#include "TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>

struct CorvanectlRun {
    int exitCode = -1; // -1: it crashed or did not finish in time
    QString output;    // standard output
    QString errors;    // standard error
};

inline CorvanectlRun runCorvanectl(const QStringList& arguments, const QString& busAddress,
    std::chrono::milliseconds timeout = std::chrono::seconds(60))
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    process.setProcessEnvironment(env);
    process.start(buildBinary(QStringLiteral("corvanectl")), arguments);
    waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeout);
    CorvanectlRun run;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}
