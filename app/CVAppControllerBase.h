#pragma once
// The agent's application base: its build date and the shared log file it owns.
#include "app/Zel_AppController.h"
#include "log/LogFile.h"

#include <QDateTime>

#include <memory>

class CVAppControllerBase : public Zel_AppController {
    Q_OBJECT
public:
    CVAppControllerBase();
    ~CVAppControllerBase() override;

    // Creates the log file for logPath; false when it cannot be initialized.
    bool initBase(const QString& logPath);

    const QString& buildDateString() const { return fBuildDateStringPtr; }
    const QDateTime& buildDate() const { return fBuildDatePtr; }
    LogFile* logFilePtr() const { return fLogFilePtr.get(); }

    // "HH:mm:ss MMM dd yyyy" of the compiler's __TIME__ and __DATE__.
    static QString compiledBuildDateString();
    static QDateTime parseBuildDate(const QString& text);

protected:
    QString fBuildDateStringPtr;
    QDateTime fBuildDatePtr;
    std::unique_ptr<LogFile> fLogFilePtr;
};
