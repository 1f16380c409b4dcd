#pragma once
// Helpers shared by the test executables.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

// Runs the event loop until pred() holds or the deadline passes; returns pred()'s last value.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds deadline = std::chrono::seconds(10));

// A private CORVANE_ROOT for one test: created empty with the standard folders, removed after.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    QString path() const { return fDir.path(); }
    QString file(const QString& relative) const { return fDir.path() + QLatin1Char('/') + relative; }

private:
    QTemporaryDir fDir;
    QByteArray fPrevious;
    bool fHadPrevious;
};

QByteArray readFile(const QString& path);
QString buildBinary(const QString& name); // a program of the build tree
QString sourcePath(const QString& relative);
