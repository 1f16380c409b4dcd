#pragma once
// A repeating timer with a first fire date, for intervals of any length (QTimer alone cannot wait
// more than about 24 days). It waits in steps of at most one day on the current thread's event
// loop. A fire date in the past fires on the next pass of the loop; firings missed while the
// process was busy are dropped, not caught up.
#include <QTimer>

#include <chrono>
#include <functional>

class ScheduledTimer {
public:
    explicit ScheduledTimer(std::function<void()> action);
    ~ScheduledTimer() = default;
    ScheduledTimer(const ScheduledTimer&) = delete;
    ScheduledTimer& operator=(const ScheduledTimer&) = delete;

    // Fires after firstDelay (zero or negative: at the next pass), then every interval; an
    // interval of zero or less fires once. Replaces an earlier schedule.
    void start(std::chrono::milliseconds firstDelay, std::chrono::milliseconds interval);
    void stop();
    bool isActive() const { return fActive; }
    std::chrono::milliseconds interval() const { return fInterval; }
    // Time left until the next firing (zero when due or stopped).
    std::chrono::milliseconds remaining() const;

private:
    using Clock = std::chrono::steady_clock;
    void arm();
    void timeout();

    std::function<void()> fAction;
    QTimer fTimer;
    Clock::time_point fNextFire{};
    std::chrono::milliseconds fInterval{0};
    bool fActive = false;
};
