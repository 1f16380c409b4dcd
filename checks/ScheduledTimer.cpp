/*
 * Runs an action on a schedule that can be longer than one QTimer wait. start records the next
 * fire time and arms a single-shot QTimer for at most one day. timeout either re-arms for the rest
 * of a long wait or, once the time is reached, moves the fire time forward and then calls the
 * action.
 */
#include "checks/ScheduledTimer.h"

#include <algorithm>

namespace {
constexpr std::chrono::milliseconds kLongestStep = std::chrono::hours(24);
}

ScheduledTimer::ScheduledTimer(std::function<void()> action) : fAction(std::move(action))
{
    fTimer.setSingleShot(true);
    fTimer.setTimerType(Qt::CoarseTimer);
    QObject::connect(&fTimer, &QTimer::timeout, [this] { timeout(); });
}

void ScheduledTimer::start(std::chrono::milliseconds firstDelay, std::chrono::milliseconds interval)
{
    fActive = true;
    // A negative interval is stored as zero, which timeout reads as fire once.
    fInterval = std::max(interval, std::chrono::milliseconds(0));
    fNextFire = Clock::now() + std::max(firstDelay, std::chrono::milliseconds(0));
    arm();
}

void ScheduledTimer::stop()
{
    fActive = false;
    fTimer.stop();
}

std::chrono::milliseconds ScheduledTimer::remaining() const
{
    if (!fActive)
        return std::chrono::milliseconds(0);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(fNextFire - Clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

void ScheduledTimer::arm()
{
    // When the fire time is already past, remaining() is zero, so the QTimer fires on the next
    // pass of the loop; a longer wait is cut into steps of at most kLongestStep.
    fTimer.start(std::min(remaining(), kLongestStep));
}

void ScheduledTimer::timeout()
{
    if (!fActive)
        return;
    const Clock::time_point now = Clock::now();
    if (now < fNextFire) {
        arm(); // one step of a long wait
        return;
    }
    if (fInterval.count() > 0) {
        // The next firing after now, on the grid of the first fire date.
        const auto late = now - fNextFire;
        // Skips every missed firing. Example: interval 10 s, fire time T, now T+25 s;
        // late/fInterval is 2, so the next fire time becomes T+30 s.
        fNextFire += fInterval * (late / fInterval + 1);
        arm();
    } else {
        // A one-shot schedule is marked inactive before the action runs, so the action can start
        // it again.
        fActive = false;
    }
    // Last: the action may stop or restart this timer.
    fAction();
}
