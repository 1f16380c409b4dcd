/*
 * Builds in-memory fixtures for the disk tests. AtaPage and NvmeLog assemble 512-byte SMART pages
 * field by field through chained setters. entry, media and diskDevice nest QVariantMaps into the
 * tree that FakeRegistry::fromVariant reads. installRegistry wraps the top-level entries under an
 * "Entries" key and, when parsing succeeds, makes the result the process-wide shared Registry.
 */
#pragma once
// Byte fixtures for SMART pages and registry trees for the disk tests.
#include "platform/FakeRegistry.h"
#include "platform/Registry.h"
#include "platform/SmartDevice.h"

#include <QByteArray>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>

// A 512-byte ATA SMART data page with a correct checksum.
class AtaPage {
public:
    AtaPage() : fBytes(512, '\0') { fBytes[0] = 0x10; } // revision 16
    // Each call fills the next 12-byte slot after the 2-byte header, so the first attribute sits
    // at bytes 2 to 13: id, a fixed flag byte, current and worst values, then the raw value as six
    // little-endian bytes. A worst of 0 means "same as current".
    AtaPage& attribute(uint8_t id, uint8_t current, uint64_t raw, uint8_t worst = 0)
    {
        char* entry = fBytes.data() + 2 + fCount * 12;
        entry[0] = char(id);
        entry[1] = 0x32;
        entry[3] = char(current);
        entry[4] = char(worst ? worst : current);
        for (int i = 0; i < 6; ++i)
            entry[5 + i] = char((raw >> (8 * i)) & 0xFF);
        ++fCount;
        return *this;
    }
    QByteArray bytes() const
    {
        QByteArray page = fBytes;
        // Byte 511 is chosen so all 512 bytes sum to zero modulo 256. An empty page sums to 0x10
        // from the revision byte, which gives 0xF0. fBytes is left alone, so attributes can still
        // be added afterwards.
        uint8_t sum = 0;
        for (int i = 0; i < 511; ++i)
            sum = uint8_t(sum + uint8_t(page[i]));
        page[511] = char(uint8_t(0x100 - sum));
        return page;
    }
    const uint8_t* data()
    {
        // Refreshed on every call, so the returned pointer is valid only until the next data()
        // call or the page's destruction.
        fCached = bytes();
        return reinterpret_cast<const uint8_t*>(fCached.constData());
    }

private:
    QByteArray fBytes;
    QByteArray fCached;
    int fCount = 0;
};

// A 512-byte NVMe SMART / health information log.
class NvmeLog {
public:
    NvmeLog() : fBytes(512, '\0') { }
    NvmeLog& criticalWarning(uint8_t bits)
    {
        fBytes[0] = char(bits);
        return *this;
    }
    NvmeLog& temperature(uint16_t kelvin)
    {
        put(1, kelvin, 2);
        return *this;
    }
    NvmeLog& percentageUsed(uint8_t percent)
    {
        fBytes[5] = char(percent);
        return *this;
    }
    NvmeLog& dataUnitsRead(uint64_t units, uint64_t high = 0)
    {
        put(32, units, 8);
        put(40, high, 8);
        return *this;
    }
    NvmeLog& dataUnitsWritten(uint64_t units)
    {
        put(48, units, 8);
        return *this;
    }
    NvmeLog& powerOnHours(uint64_t hours)
    {
        put(128, hours, 8);
        return *this;
    }
    NvmeLog& mediaErrors(uint64_t count)
    {
        put(160, count, 8);
        return *this;
    }
    QByteArray bytes() const { return fBytes; }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(fBytes.constData()); }

private:
    // Writes the low size bytes of value, little-endian, at offset. dataUnitsRead calls it twice
    // to fill a 16-byte counter as low and high halves.
    void put(int offset, uint64_t value, int size)
    {
        for (int i = 0; i < size; ++i)
            fBytes[offset + i] = char((value >> (8 * i)) & 0xFF);
    }
    QByteArray fBytes;
};

inline QVariantMap entry(const QString& className, const QVariantMap& properties, const QVariantList& children = {},
    const QStringList& superclasses = {})
{
    QVariantMap e{{"Class", className}, {"Properties", properties}};
    if (!children.isEmpty())
        e.insert("Children", children);
    if (!superclasses.isEmpty())
        e.insert("Superclasses", superclasses);
    return e;
}

inline QVariantMap media(const QString& bsdName, QVariantMap properties = {}, const QVariantList& children = {})
{
    properties.insert("BSD Name", bsdName);
    // Defaults to the same size the disk tests pass as their media description.
    if (!properties.contains("Size"))
        properties.insert("Size", qulonglong(500107862016ull));
    return entry("IOMedia", properties, children, {"IOStorage", "IOService"});
}

// A disk device above its whole-disk media entry.
inline QVariantMap diskDevice(const QString& interconnect, QVariantMap properties, const QVariantMap& mediaEntry)
{
    // An empty interconnect leaves out Protocol Characteristics entirely, which gives a device
    // with no interconnect at all.
    if (!interconnect.isEmpty())
        properties.insert("Protocol Characteristics", QVariantMap{{"Physical Interconnect", interconnect}});
    return entry("IOBlockStorageDevice", properties, {mediaEntry}, {"IOService"});
}

inline std::shared_ptr<FakeRegistry> installRegistry(const QVariantList& entries)
{
    QString error;
    // The error text is dropped. A null result tells the caller that parsing failed and leaves the
    // shared registry as it was.
    auto registry = FakeRegistry::fromVariant(QVariantMap{{"Entries", entries}}, &error);
    if (registry)
        Registry::setShared(registry);
    return registry;
}
