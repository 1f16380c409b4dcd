#include "ui/HeadlessDialogPresenter.h"

namespace {
QString oneLine(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text.trimmed();
}
} // namespace

QString HeadlessDialogPresenter::logLine(const DialogContent& content)
{
    return QStringLiteral("Dialog: %1 - %2").arg(oneLine(content.title), oneLine(content.prompt));
}

void HeadlessDialogPresenter::show(const DialogContent& content, DialogPresenterCallbacks callbacks)
{
    fContent = content;
    fCallbacks = std::move(callbacks);
    fShown = true;
    if (fLog)
        fLog(logLine(fContent));
}

bool HeadlessDialogPresenter::pressButton(int button, bool suppressChecked, QString* reason)
{
    if (!fShown) {
        if (reason)
            *reason = QStringLiteral("no dialog is shown");
        return false;
    }
    if (!fContent.canPress(button, suppressChecked, reason))
        return false;
    // The callback may close (and destroy) this presenter: take a copy first.
    const auto clicked = fCallbacks.buttonClicked;
    if (clicked)
        clicked(button, suppressChecked);
    return true;
}
