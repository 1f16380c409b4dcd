/*
 * Runs the daemon simulator as a child process rooted at the test's TempRoot, optionally with a
 * scenario written into that root and extra arguments. The constructor waits until the output
 * contains "listening". Standard output is appended to fOutput on each read, so waitForOutput
 * matches text printed at any point. Destruction terminates the process and kills it if it does
 * not exit in time.
 */
#pragma once
// The daemon simulator as a child process of a test, with its output collected.
#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

class Simulator {
public:
    Simulator(const TempRoot& root, const QByteArray& scenario, QStringList extraArguments = {})
    {
        QStringList arguments{QStringLiteral("--root"), root.path()};
        if (!scenario.isEmpty()) {
            const QString path = root.file(QStringLiteral("scenario.txt"));
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(scenario);
            arguments << QStringLiteral("--scenario") << path;
        }
        arguments << extraArguments;
        fProcess.setProcessChannelMode(QProcess::SeparateChannels);
        fProcess.start(buildBinary(QStringLiteral("corvane-daemon-sim")), arguments);
        // fStarted is false if the process does not start within 10 s, or if it never prints
        // "listening" within waitForOutput's default 10 s.
        fStarted = fProcess.waitForStarted(10000) && waitForOutput("listening");
    }
    ~Simulator()
    {
        fProcess.terminate();
        if (!fProcess.waitForFinished(5000))
            fProcess.kill();
        fProcess.waitForFinished(2000);
    }
    bool started() const { return fStarted; }
    QString output()
    {
        // readAllStandardOutput() consumes what it returns, so earlier text survives only through
        // this accumulated copy.
        fOutput += QString::fromUtf8(fProcess.readAllStandardOutput());
        return fOutput;
    }
    bool waitForOutput(const QString& text, std::chrono::milliseconds deadline = std::chrono::seconds(10))
    {
        return waitUntil([&] { return output().contains(text); }, deadline);
    }

private:
    QProcess fProcess;
    QString fOutput;
    bool fStarted = false;
};
