#pragma once
// The update window without a desktop: the offer is written to the shared log, line by line, and
// the window stays readable and answerable through `corvanectl update` (see
// UpdateWindowDiagnostics). Downloaded files cannot be opened here; their paths go to the log.
#include "ui/UpdateWindowPresenter.h"

class HeadlessUpdateWindowPresenter : public UpdateWindowPresenter {
public:
    using LogSink = std::function<void(const QString& line)>;

    // log may be empty: nothing is written then.
    explicit HeadlessUpdateWindowPresenter(LogSink log) : fLog(std::move(log)) { }

    void showWindow(const UpdateWindowContent& content, Zel_UpdateAvailableWindowController* controller) override;
    void openFile(const QString& path) override;
    void closeWindow() override;

    // The log lines of an offer: one per non-empty line of its summary, the first naming the
    // window, each free of line breaks.
    static QStringList logLines(const UpdateWindowContent& content);

private:
    void write(const QString& line) const;

    LogSink fLog;
};
