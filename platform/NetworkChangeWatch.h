#pragma once
// Tells whether the machine's network interfaces or their addresses may have changed since the
// last question: the kernel announces every link and address change on its routing socket, so a
// caller may keep what it read from the interfaces until the next announcement instead of asking
// the kernel for the whole list each time.
//
// Not thread-safe: one owner asks at a time.
class NetworkChangeWatch {
public:
    NetworkChangeWatch(); // subscribes; without a routing socket every question answers true
    ~NetworkChangeWatch();
    NetworkChangeWatch(const NetworkChangeWatch&) = delete;
    NetworkChangeWatch& operator=(const NetworkChangeWatch&) = delete;

    // True on the first question, after any announcement since the previous one, when
    // announcements were lost, and whenever the kernel cannot be watched.
    bool changedSinceLastCheck();

private:
    int fSocket = -1;
    bool fChecked = false;
};
