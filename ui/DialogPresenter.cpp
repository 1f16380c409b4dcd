#include "ui/DialogPresenter.h"
#include "ui/HeadlessDialogPresenter.h"

#include <QVariantList>

bool DialogContent::canPress(int button, bool suppressChecked, QString* reason) const
{
    auto refuse = [reason](const QString& text) {
        if (reason)
            *reason = text;
        return false;
    };
    if (button < 1 || button > 3)
        return refuse(QStringLiteral("there is no button %1; buttons are numbered 1 to 3").arg(button));
    if (!buttonIsShown(button))
        return refuse(QStringLiteral("button %1 is not shown in this dialog").arg(button));
    if (suppressChecked && !showSuppressCheckbox)
        return refuse(QStringLiteral("this dialog has no check box to keep it from being shown again"));
    return true;
}

QVariantMap DialogContent::toVariantMap() const
{
    QVariantList buttons;
    for (const QString& title : buttonTitles)
        buttons << title;
    return {
        {QStringLiteral("alertLevel"), alertLevel},
        {QStringLiteral("badge"), badgeName},
        {QStringLiteral("title"), title},
        {QStringLiteral("prompt"), prompt},
        {QStringLiteral("timeStamp"), timeStamp},
        {QStringLiteral("moreInfoText"), moreInfoText},
        {QStringLiteral("moreInfoURL"), moreInfoURL},
        {QStringLiteral("buttons"), buttons},
        {QStringLiteral("suppressCheckbox"), showSuppressCheckbox},
        {QStringLiteral("suppressCheckboxText"), suppressCheckboxText},
        {QStringLiteral("returnKeyButton"), returnKeyButton},
        {QStringLiteral("escapeKeyButton"), escapeKeyButton},
        {QStringLiteral("helpHint"), helpHint},
    };
}

std::unique_ptr<DialogPresenter> DialogPresenter::create()
{
    return std::make_unique<HeadlessDialogPresenter>(HeadlessDialogPresenter::LogSink{});
}
