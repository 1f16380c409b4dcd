#include "EventBacklog.h"

#include "MdEventMapper.h"

EventBacklog::EventBacklog(size_t capacity) : fCapacity(capacity)
{
}

void EventBacklog::push(const DriverEventRec& record)
{
    if (fRecords.size() < fCapacity && fDropped == 0) {
        fRecords.push_back(record);
        return;
    }
    // Once something was dropped, later records wait behind the gap no longer: keeping them would
    // put them out of order with what was lost.
    if (fDropped++ == 0)
        fFirstDropTime = record.fTimeStamp;
}

std::vector<DriverEventRec> EventBacklog::takeAll()
{
    std::vector<DriverEventRec> all(fRecords.begin(), fRecords.end());
    if (fDropped > 0)
        all.push_back(MdEventRecord(12, nullptr, nullptr, fFirstDropTime, fDropped));
    fRecords.clear();
    fDropped = 0;
    fFirstDropTime = 0;
    return all;
}
