/*
 * Test helpers. waitUntil polls a predicate while pumping the Qt event loop. TempRoot points
 * CORVANE_ROOT at a fresh temporary folder holding the standard folders for its lifetime, then
 * restores the previous value. The path helpers join names onto folders given by environment
 * variables.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline)
{
    QDeadlineTimer timer(deadline);
    while (!pred()) {
        if (timer.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Both the old value and whether it was set are saved, so the destructor can tell an unset
// variable from an empty one.
TempRoot::TempRoot() : fPrevious(qgetenv("CORVANE_ROOT")), fHadPrevious(qEnvironmentVariableIsSet("CORVANE_ROOT"))
{
    for (const char* folder : {"var/lib/corvane", "var/log/corvane", "run/corvane"})
        QDir(fDir.path()).mkpath(QString::fromLatin1(folder));
    qputenv("CORVANE_ROOT", fDir.path().toUtf8());
}

TempRoot::~TempRoot()
{
    if (fHadPrevious)
        qputenv("CORVANE_ROOT", fPrevious);
    else
        qunsetenv("CORVANE_ROOT");
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString buildBinary(const QString& name)
{
    return qEnvironmentVariable("CORVANE_BUILD_BIN") + QLatin1Char('/') + name;
}

QString sourcePath(const QString& relative)
{
    return qEnvironmentVariable("CORVANE_SOURCE_DIR") + QLatin1Char('/') + relative;
}
