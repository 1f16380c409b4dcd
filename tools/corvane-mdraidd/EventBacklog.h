#pragma once
// Records raised while no agent reads the event socket, kept in order up to a bound. When the
// bound is reached further records are dropped and one "event queue full" record (code 12),
// counting the dropped ones, closes the backlog, as the driver's own queue does.
#include "core/DriverEventRec.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class EventBacklog {
public:
    explicit EventBacklog(size_t capacity);

    // Keeps the record, or counts it as dropped when the backlog is full.
    void push(const DriverEventRec& record);
    // Everything kept, oldest first, the queue-full record last; the backlog is empty afterwards.
    std::vector<DriverEventRec> takeAll();
    bool empty() const { return fRecords.empty() && fDropped == 0; }
    size_t size() const { return fRecords.size(); }
    uint64_t dropped() const { return fDropped; }

private:
    size_t fCapacity;
    std::deque<DriverEventRec> fRecords;
    uint64_t fDropped = 0;
    uint32_t fFirstDropTime = 0;
};
