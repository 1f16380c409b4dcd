#pragma once
// The link to a running agent: its control interface (the calls the main application makes) and
// its diagnostics interface (state for corvanectl to show, buttons for it to press) on one bus.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace Ctl {

// "system bus" or "session bus", for messages.
QString busName(bool system);

// Whether the monitor (the agent running as root) serves on the system bus.
bool monitorOnSystemBus();

// Dates cannot travel over D-Bus; the agent reads them as seconds since 2001 anyway. Maps and
// lists are converted element by element.
QVariant busValue(const QVariant& value);

class AgentLink {
public:
    explicit AgentLink(bool system);

    QDBusConnection& connection() { return fConnection; }
    QString busName() const { return Ctl::busName(fSystem); }

    // Whether the agent's name is on the bus, without a word about it.
    bool agentRunning();

    // 0, or the exit code after printing why the agent cannot be reached.
    int check();

    // Calls one method of the control interface and waits for the agent to admit it; 0 or the
    // exit code after printing why it failed.
    int call(const char* method, const QVariantList& arguments);

    // Calls a diagnostics method and hands back its reply; nullopt after printing why it failed,
    // with the exit code in rc.
    std::optional<QDBusMessage> callDiagnostics(const char* method, const QVariantList& arguments, int* rc);

    // A diagnostics method that answers with one map: that map (empty when the reply carries
    // nothing), or nullopt as callDiagnostics.
    std::optional<QVariantMap> diagnosticsMap(const char* method, int* rc);

private:
    bool fSystem;
    QDBusConnection fConnection;
};

} // namespace Ctl
