// update: the update window the agent shows, its file check boxes, and a download followed until
// the window closes.
#include "AgentLink.h"
#include "Commands.h"
#include "Conventions.h"

#include <QDateTime>
#include <QThread>

#include <algorithm>
#include <optional>

namespace Ctl {

namespace {

QList<int> intList(const QVariant& value)
{
    QList<int> result;
    for (const QVariant& element : value.toList())
        result << element.toInt();
    return result;
}

void printSection(const QVariantMap& window, const char* key, int firstBox)
{
    const QVariantMap section = window.value(QLatin1String(key)).toMap();
    if (section.isEmpty())
        return;
    const QList<int> checked = intList(window.value(QStringLiteral("checked")));
    out() << Qt::endl << "  " << section.value(QStringLiteral("title")).toString() << Qt::endl;
    for (const char* text : {"description", "features"}) {
        const QString value = section.value(QLatin1String(text)).toString();
        if (!value.isEmpty())
            out() << indented(value) << Qt::endl;
    }
    out() << "    " << section.value(QStringLiteral("filesPrompt")).toString() << Qt::endl;
    const QString titles[2] = {section.value(QStringLiteral("releaseNotes")).toString(),
        section.value(QStringLiteral("imageFile")).toString()};
    for (int i = 0; i < 2; ++i) {
        const int box = firstBox + i;
        out() << "      [" << (checked.contains(box) ? "x" : " ") << "] " << box << "  " << titles[i] << Qt::endl;
    }
}

QString progressLine(const QVariantMap& window)
{
    return QStringLiteral("%1 (%2%)")
        .arg(window.value(QStringLiteral("sheetStatus")).toString())
        .arg(window.value(QStringLiteral("percent")).toInt());
}

int showUpdateWindow(AgentLink& agent, bool json)
{
    int rc = 0;
    const std::optional<QVariantMap> state = agent.diagnosticsMap("updateWindow", &rc);
    if (!state)
        return rc;
    const QVariantMap window = state->value(QStringLiteral("window")).toMap();
    if (json) {
        QVariantMap document = *state;
        if (window.isEmpty())
            document.insert(QStringLiteral("window"), QVariant::fromValue(nullptr));
        printJson(document);
        return kExitOK;
    }
    if (window.isEmpty()) {
        out() << "No update window." << Qt::endl;
        return kExitOK;
    }
    out() << "Update window: " << window.value(QStringLiteral("title")).toString() << Qt::endl;
    out() << indented(window.value(QStringLiteral("prompt")).toString()).mid(2) << Qt::endl;
    printSection(window, "update", 1);
    printSection(window, "upgrade", 3);
    out() << Qt::endl;
    if (window.value(QStringLiteral("downloading")).toBool()) {
        out() << "  Downloading: " << window.value(QStringLiteral("sheetPrompt")).toString() << Qt::endl;
        out() << "    " << progressLine(window) << Qt::endl;
        out() << "  (corvanectl update cancel stops the download)" << Qt::endl;
    } else {
        out() << "  Download: "
              << (window.value(QStringLiteral("downloadEnabled")).toBool() ? "enabled" : "disabled, no file is checked")
              << Qt::endl;
    }
    for (const QString& file : window.value(QStringLiteral("openedFiles")).toStringList())
        out() << "  Downloaded: " << file << Qt::endl;
    out() << "  Download folder: " << window.value(QStringLiteral("downloadFolder")).toString() << Qt::endl;
    return kExitOK;
}

// "1,3" and the named flags into box numbers; nullopt after printing a usage error into rc.
std::optional<QList<int>> parseUpdateFiles(const QString& command, const QStringList& args, int* rc)
{
    static const std::pair<const char*, int> flags[] = {
        {"--update-notes", 1}, {"--update-image", 2}, {"--upgrade-notes", 3}, {"--upgrade-image", 4}};
    QList<int> files;
    auto add = [&](int box) {
        if (!files.contains(box))
            files << box;
    };
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        bool known = false;
        for (const auto& [flag, box] : flags) {
            if (a == QLatin1String(flag)) {
                add(box);
                known = true;
            }
        }
        if (known)
            continue;
        if (a == QLatin1String("--files")) {
            if (i + 1 >= args.size()) {
                *rc = usageError(QStringLiteral("--files needs file numbers such as 1,3"));
                return std::nullopt;
            }
            for (const QString& part : args.at(++i).split(QLatin1Char(','))) {
                const std::optional<qint64> box = parseInteger(part.trimmed(), 1, 4);
                if (!box) {
                    *rc = usageError(QStringLiteral("--files takes file numbers from 1 to 4, not \"%1\"").arg(part));
                    return std::nullopt;
                }
                add(int(*box));
            }
            continue;
        }
        *rc = usageError(QStringLiteral("unknown argument %1 for update %2").arg(a, command));
        return std::nullopt;
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Waits for the download the agent started and prints its progress.
int followUpdateDownload(AgentLink& agent, int closedBefore, int timeoutSeconds)
{
    QString lastPrompt, lastProgress;
    QStringList seenFiles;
    auto reportFiles = [&](const QVariantMap& window) {
        for (const QString& file : window.value(QStringLiteral("openedFiles")).toStringList()) {
            if (!seenFiles.contains(file)) {
                seenFiles << file;
                out() << "  saved " << file << Qt::endl;
            }
        }
    };
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + qint64(timeoutSeconds) * 1000;
    for (;;) {
        int rc = 0;
        const std::optional<QVariantMap> state = agent.diagnosticsMap("updateWindow", &rc);
        if (!state)
            return rc;
        if (state->value(QStringLiteral("closedWindows")).toInt() > closedBefore) {
            const QVariantMap last = state->value(QStringLiteral("lastClosed")).toMap();
            reportFiles(last);
            if (last.value(QStringLiteral("downloadFileState")).toInt() == 5) {
                out() << "All chosen files are downloaded to "
                      << last.value(QStringLiteral("downloadFolder")).toString() << "; the update window closed."
                      << Qt::endl;
                return kExitOK;
            }
            return fail(kExitTestFailed, QStringLiteral("the update window closed before the download finished"));
        }
        const QVariantMap window = state->value(QStringLiteral("window")).toMap();
        if (window.isEmpty())
            return fail(kExitTestFailed, QStringLiteral("the update window went away during the download"));
        reportFiles(window);
        if (!window.value(QStringLiteral("downloading")).toBool())
            return fail(kExitTestFailed,
                QStringLiteral("the download stopped: it was cancelled or failed "
                               "(the agent raises an alert; see corvanectl dialogs)"));
        const QString prompt = window.value(QStringLiteral("sheetPrompt")).toString();
        if (prompt != lastPrompt) {
            out() << prompt << Qt::endl;
            lastPrompt = prompt;
            lastProgress.clear();
        }
        const QString progress = progressLine(window);
        if (progress != lastProgress) {
            out() << "  " << progress << Qt::endl;
            lastProgress = progress;
        }
        if (QDateTime::currentMSecsSinceEpoch() >= deadline)
            return fail(kExitTimedOut,
                QStringLiteral("the download did not end within %1 seconds; the agent carries on "
                               "(corvanectl update cancel stops it)")
                    .arg(timeoutSeconds));
        QThread::msleep(200);
    }
}

} // namespace

int updateCommand(Invocation& invocation, const QStringList& args)
{
    AgentLink& agent = *invocation.agent;
    if (args.isEmpty()) {
        if (int rc = agent.check())
            return rc;
        return showUpdateWindow(agent, invocation.json);
    }
    const QString action = args.first();
    const QStringList rest = args.mid(1);
    QList<int> files;
    if (action == QLatin1String("download") || action == QLatin1String("check")) {
        int rc = 0;
        const std::optional<QList<int>> parsed = parseUpdateFiles(action, rest, &rc);
        if (!parsed)
            return rc;
        files = *parsed;
    } else if (action == QLatin1String("later") || action == QLatin1String("cancel")) {
        if (!rest.isEmpty())
            return usageError(QStringLiteral("update %1 takes no arguments").arg(action));
    } else {
        return usageError(
            QStringLiteral("unknown update action %1; the actions are download, check, later and cancel").arg(action));
    }
    if (int rc = agent.check())
        return rc;

    int rc = 0;
    const std::optional<QVariantMap> before = agent.diagnosticsMap("updateWindow", &rc);
    if (!before)
        return rc;
    const QVariantMap window = before->value(QStringLiteral("window")).toMap();
    if (window.isEmpty())
        return fail(kExitRefused, QStringLiteral("no update window is open"));
    const bool wasDownloading = window.value(QStringLiteral("downloading")).toBool();
    if (!agent.callDiagnostics("updateWindowAction", {action, QVariant::fromValue(files)}, &rc))
        return rc;

    if (action == QLatin1String("check")) {
        QStringList numbers;
        for (int box : files)
            numbers << QString::number(box);
        out() << (files.isEmpty() ? QStringLiteral("No file is checked now.")
                                  : QStringLiteral("Checked files: %1.").arg(numbers.join(QStringLiteral(", "))))
              << Qt::endl;
        return kExitOK;
    }
    if (action == QLatin1String("later")) {
        out() << "The update window closed; the offer comes back in three days." << Qt::endl;
        return kExitOK;
    }
    if (action == QLatin1String("cancel")) {
        out() << (wasDownloading ? "The download was cancelled; the update window stays open."
                                 : "The update window closed.")
              << Qt::endl;
        return kExitOK;
    }
    out() << "Downloading the chosen files; waiting up to " << invocation.timeoutSeconds << " seconds..." << Qt::endl;
    return followUpdateDownload(
        agent, before->value(QStringLiteral("closedWindows")).toInt(), invocation.timeoutSeconds);
}

} // namespace Ctl
