#pragma once
// Who may be at the other end of the driver and event sockets. Both live in a runtime folder the
// corvane group can write to, so a member could bind the path before the daemon does and feed the
// agent forged events. Trusted peers: root, the agent's own user (nobody else can act for it), and
// the user the daemon's unit runs as when that is not root, named by CORVANE_DAEMON_USER (a user
// name or number) in the agent's environment.
#include <QString>

#include <optional>

// Nothing when the peer of the connected Unix socket fd is trusted; otherwise the reason, naming
// the peer's process and user, for the log line that refuses it.
std::optional<QString> UntrustedSocketPeer(int fd, const QString& socketPath);
