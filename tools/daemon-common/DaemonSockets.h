#pragma once
// The listening sockets of a RAID daemon program: the event socket the agent reads records from
// and the driver socket it sends commands to.
#include <QString>

#include <atomic>

#include <sys/types.h>

// Binds and listens on a Unix stream socket at path, replacing a stale socket file there and
// creating the folder if needed; the socket file gets the given mode. Returns the descriptor, or
// -1 with *error set.
int ListenOnUnixSocket(const QString& path, mode_t mode, QString* error);

// Waits up to timeoutMs (negative: until *stop becomes true) for one connection; -1 on timeout or
// stop. Checks *stop every 100 ms.
int AcceptConnection(int listenFd, int timeoutMs, const std::atomic<bool>& stop);

// The peer's user id and whether it may act (not only read): root, or a member of the admin
// group. False when the credentials cannot be read.
bool PeerMayAct(int fd, const char* adminGroup, uid_t* peerUid);
