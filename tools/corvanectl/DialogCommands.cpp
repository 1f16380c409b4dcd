// dialogs and press: the agent's dialog on screen, the dialogs waiting behind it, and its buttons.
#include "AgentLink.h"
#include "Commands.h"
#include "Conventions.h"

#include <optional>

namespace Ctl {

namespace {

// Fetches the agent's "dialogs" diagnostics map; when that fails, diagnosticsMap has put the
// status in rc, and that status becomes the exit status.
int showDialogs(AgentLink& agent, bool json)
{
    int rc = 0;
    const std::optional<QVariantMap> state = agent.diagnosticsMap("dialogs", &rc);
    if (!state)
        return rc;
    if (json) {
        QVariantMap document = *state;
        // An absent or empty dialog becomes an explicit JSON null, so --json readers always find
        // "dialog" and never an empty object.
        if (!document.contains(QStringLiteral("dialog")) || document.value(QStringLiteral("dialog")).toMap().isEmpty())
            document.insert(QStringLiteral("dialog"), QVariant::fromValue(nullptr));
        printJson(document);
        return kExitOK;
    }
    const QVariantMap dialog = state->value(QStringLiteral("dialog")).toMap();
    if (dialog.isEmpty()) {
        out() << "No dialog on screen." << Qt::endl;
    } else {
        static const char* const levels[] = {"information", "caution", "stop"};
        const int level = dialog.value(QStringLiteral("alertLevel")).toInt();
        // Levels outside 0 to 2 print as caution; a missing alertLevel reads as 0 and prints as
        // information.
        out() << "Dialog on screen (" << (level >= 0 && level <= 2 ? levels[level] : "caution") << "):" << Qt::endl;
        out() << "  Title:  " << dialog.value(QStringLiteral("title")).toString() << Qt::endl;
        out() << "  Prompt:" << Qt::endl << indented(dialog.value(QStringLiteral("prompt")).toString()) << Qt::endl;
        const QString timeStamp = dialog.value(QStringLiteral("timeStamp")).toString();
        if (!timeStamp.isEmpty())
            out() << "  " << timeStamp << Qt::endl;
        const QString moreInfo = dialog.value(QStringLiteral("moreInfoText")).toString();
        if (!moreInfo.isEmpty())
            out() << "  Link:   " << moreInfo << " <" << dialog.value(QStringLiteral("moreInfoURL")).toString() << ">"
                  << Qt::endl;
        const QVariantList buttons = dialog.value(QStringLiteral("buttons")).toList();
        QStringList shown;
        // Buttons are numbered by index plus one to match press's 1 to 3; empty slots are skipped
        // but still use up their number, so "", "OK" shows only 2 "OK".
        for (int i = 0; i < buttons.size(); ++i) {
            if (!buttons.at(i).toString().isEmpty())
                shown << QStringLiteral("%1 \"%2\"").arg(i + 1).arg(buttons.at(i).toString());
        }
        out() << "  Buttons: " << shown.join(QStringLiteral(", ")) << Qt::endl;
        if (dialog.value(QStringLiteral("suppressCheckbox")).toBool())
            out() << "  Check box: \"" << dialog.value(QStringLiteral("suppressCheckboxText")).toString()
                  << "\" (press N --suppress to tick it)" << Qt::endl;
        const QString record = dialog.value(QStringLiteral("record")).toString();
        if (!record.isEmpty())
            out() << "  About:  " << record << Qt::endl;
    }
    const QVariantList pending = state->value(QStringLiteral("pending")).toList();
    // The count comes from pendingCount, not from the size of the list printed below, so the two
    // can differ.
    out() << "Pending dialogs: " << state->value(QStringLiteral("pendingCount")).toInt() << Qt::endl;
    for (int i = 0; i < pending.size(); ++i)
        out() << "  " << (i + 1) << ". " << pending.at(i).toString() << Qt::endl;
    return kExitOK;
}

} // namespace

int dialogsCommand(Invocation& invocation, const QStringList& args)
{
    // Arguments are checked before the agent, so a bad command line gives the usage status even
    // when no agent is running.
    if (!args.isEmpty())
        return usageError(QStringLiteral("dialogs takes no arguments"));
    if (int rc = invocation.agent->check())
        return rc;
    return showDialogs(*invocation.agent, invocation.json);
}

int pressCommand(Invocation& invocation, const QStringList& args)
{
    // Only one number is taken; --suppress may come before or after it, and a second number counts
    // as an unknown argument.
    std::optional<qint64> button;
    bool suppress = false;
    for (const QString& a : args) {
        if (a == QLatin1String("--suppress")) {
            suppress = true;
        } else if (!button) {
            // Assigns and tests in one step: text that is not a number from 1 to 3 leaves button
            // empty and ends with the usage status.
            if (!(button = parseInteger(a, 1, 3)))
                return usageError(QStringLiteral("press takes a button number from 1 to 3, not \"%1\"").arg(a));
        } else {
            return usageError(QStringLiteral("unknown argument %1 for press").arg(a));
        }
    }
    if (!button)
        return usageError(QStringLiteral("press needs a button number from 1 to 3"));
    AgentLink& agent = *invocation.agent;
    if (int rc = agent.check())
        return rc;
    int rc = 0;
    // Sends the button as an int along with the check-box flag; a false result means rc holds the
    // failure status to return.
    if (!agent.callDiagnostics("pressDialogButton", {int(*button), suppress}, &rc))
        return rc;
    out() << "Pressed button " << *button << (suppress ? " with the check box ticked." : ".") << Qt::endl;
    return kExitOK;
}

} // namespace Ctl
