// Arbitrary bytes as daemon event records and operation records, through parsing and ErrorRecord
// creation. The registry is an empty fixture so descriptions depend on the record alone.
#include "core/DriverEventRec.h"
#include "core/ErrorRecord.h"
#include "core/EventRecordFactory.h"
#include "platform/FakeRegistry.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        Registry::setShared(FakeRegistry::fromVariant(QVariantList{}));
        return true;
    }();
    (void)ready;

    // Consecutive 192-byte records as the reader assembles them; a tail shorter than a record is dropped.
    for (size_t offset = 0; offset + kDriverEventRecSize <= size; offset += kDriverEventRecSize) {
        const DriverEventRec rec = DriverEventRecFromBytes(data + offset);
        if (DriverEventRecToBytes(rec) != QByteArray(reinterpret_cast<const char*>(data + offset), kDriverEventRecSize))
            __builtin_trap();
        ErrorRecordPtr record = ErrorRecord::createEventRecordWithDriverEventRec(rec);
        if (!record)
            __builtin_trap();
        (void)record->identicalError(*record);
    }
    if (size >= kCorvaneEventRecSize) {
        const CorvaneEventRec op = CorvaneEventRecFromBytes(data);
        char name[16] = {};
        std::memcpy(name, data + kCorvaneEventRecSize - 16, 15);
        // No driver: the fuzzer exercises the mapping and the record, not the driver link.
        static const EventRecordFactory records(nullptr, {});
        (void)records.createEventRecordWithCorvaneEventRec(&op, name);
    }
    return 0;
}
