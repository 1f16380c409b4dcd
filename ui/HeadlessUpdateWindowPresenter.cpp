#include "ui/HeadlessUpdateWindowPresenter.h"

namespace {

QString oneLine(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text.trimmed();
}

} // namespace

QStringList HeadlessUpdateWindowPresenter::logLines(const UpdateWindowContent& content)
{
    QStringList lines;
    // Each section text may span lines of its own; every log line stands alone.
    for (const QString& line : content.summaryText().split(QLatin1Char('\n'))) {
        const QString text = oneLine(line);
        if (!text.isEmpty())
            lines << text;
    }
    if (!lines.isEmpty())
        lines.first() = QStringLiteral("Update window: ") + lines.first();
    lines << QStringLiteral("Update window: choose with \"corvanectl update download\", \"corvanectl update later\" "
                            "or \"corvanectl update cancel\"");
    return lines;
}

void HeadlessUpdateWindowPresenter::write(const QString& line) const
{
    if (fLog)
        fLog(line);
}

void HeadlessUpdateWindowPresenter::showWindow(
    const UpdateWindowContent& content, Zel_UpdateAvailableWindowController* controller)
{
    UpdateWindowPresenter::showWindow(content, controller);
    for (const QString& line : logLines(content))
        write(line);
}

void HeadlessUpdateWindowPresenter::openFile(const QString& path)
{
    UpdateWindowPresenter::openFile(path);
    write(QStringLiteral("Update window: downloaded %1").arg(oneLine(path)));
}

void HeadlessUpdateWindowPresenter::closeWindow()
{
    const bool wasShown = fState.shown;
    UpdateWindowPresenter::closeWindow();
    if (wasShown)
        write(QStringLiteral("Update window: closed"));
}
