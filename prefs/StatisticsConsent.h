#pragma once
// Whether the monitor may send usage statistics. The monitor runs as root for every user of the
// machine, so the choice is that of the user at the console: "CVCollectSystemInfo" in that user's
// defaults of the main application's domain, the file their own instance writes. The file lies
// in a folder the user controls: a symbolic link is never followed, and a file the user does not
// own is not theirs to decide with. Anything short of a clear yes is a no.
#include "platform/ConsoleUser.h"

#include <QString>

#include <functional>

class StatisticsConsent {
public:
    struct Answer {
        bool allowed = false;
        QString reason; // one sentence for the shared log
    };

    // consoleUser outlives this object. log receives the reason each time the answer's reason
    // changes (and the first time); unset: nothing is logged.
    explicit StatisticsConsent(const ConsoleUser& consoleUser, std::function<void(const QString& line)> log = {});

    // Reads the console user's defaults again on every call, so a change of the user at the
    // console or of their choice counts from the next upload decision on.
    Answer evaluate() const;
    // evaluate(), logging a changed reason (main thread).
    bool allowed();

private:
    const ConsoleUser& fConsoleUser;
    std::function<void(const QString&)> fLog;
    QString fLastReason;
};
