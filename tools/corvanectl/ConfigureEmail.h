#pragma once
// corvanectl configure-email: builds the e-mail settings dictionary from flags (and questions on a
// terminal), checks it, writes root's EmailPreferences.plist atomically with a safe mode, and
// hands it to the running agent.
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

namespace Ctl {

// One per-event switch of "NotificationSettings" the agent acts on, with the default a new
// settings file gets.
struct NotificationSwitch {
    const char* key;
    bool defaultValue;
    const char* meaning;
};
const std::vector<NotificationSwitch>& notificationSwitches();

// Keys the settings file may carry that the agent reads but acts on nowhere.
const QStringList& acceptedButUnusedNotificationKeys();

// What the command needs from the agent link: push the dictionary (0 or an exit status; the
// agent not running is told apart by agentRunning), and run the test e-mail.
struct ConfigureEmailAgent {
    std::function<bool()> agentRunning;
    std::function<int(const QVariantMap&)> push;
    std::function<int()> sendTestEmail;
    QString busName; // "system bus" or "session bus", for messages
};

int configureEmail(const QStringList& args, const ConfigureEmailAgent& agent);

// The help of configure-email in corvanectl --help: what it does (line breaks where the lines
// end), and its options, laid out as printed.
QString configureEmailDescription();
QString configureEmailOptionsHelp();

// Reads one line from standard input; without echo when it is a terminal (prompt on standard
// error first). A trailing line end is not part of the result. None at end of input.
std::optional<QByteArray> readSecretLine(const char* prompt);

} // namespace Ctl
