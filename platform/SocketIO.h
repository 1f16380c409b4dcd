#pragma once
// Whole-buffer transfers on a connected stream socket, retried across interruptions and short
// transfers. Writing never raises SIGPIPE: a peer that went away is a failed write.
#include <chrono>
#include <cstddef>

// False when the peer went away or the socket failed before every byte was sent.
bool SendAll(int fd, const void* data, size_t size);
// False when the stream ended, the socket failed, or (with a timeout) no byte arrived for that
// long; a negative timeout waits as long as it takes.
bool RecvAll(int fd, void* data, size_t size, std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));
