/*
 * Reads and writes property lists through libplist and maps them to and from QVariant trees.
 * Reading bounds the size, checks a binary list's object table before libplist expands it, parses
 * with plist_from_memory and converts the node tree with toVariant. Writing builds nodes with
 * toNode, serializes them as XML with toXml, and write replaces the target through a temporary
 * file in the same folder, then a rename. Several helpers round-trip single nodes through
 * libplist's own writers and parsers to recover integer signs, exact dates and keys that its
 * accessors lose or abort on. Both directions cap nesting at kMaxDepth and report failures as text
 * through an optional error pointer.
 */
#include "util/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringList>
#include <QTimeZone>

#include <plist/plist.h>

#include <algorithm>
#include <vector>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PropertyList {

namespace {

// Dates in property lists count seconds from this many seconds after the Unix epoch.
constexpr double kSecondsFrom1970To2001 = 978307200.0;
constexpr int kMaxDepth = 256;                    // deeper nesting is refused, not recursed into
// This limit also bounds the lengths of string and data elements accepted in toVariant.
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024; // settings files are small; libplist takes 32-bit sizes
constexpr quint64 kMaxBinaryObjects = 1'000'000;  // objects a binary list may expand to

// Lets a unique_ptr own a node tree, so every early return frees it.
struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// For memory released with std::free, here libplist's data copies and iterators.
template <typename T> using MallocPtr = std::unique_ptr<T, FreeDeleter>;

void setError(QString* error, const QString& text)
{
    if (error != nullptr)
        *error = text;
}

// ---------------------------------------------------------------------------------------------
// libplist 2.2 keeps every integer as a uint64_t; the sign lives in a private width field that
// only its parsers set (8 bytes: signed, 16 bytes: unsigned above 2^63 - 1) and its writers read.
// Both directions below go through public functions only.

// For a value with the top bit set: was it written as a negative number?
bool integerNodeIsNegative(plist_t node)
{
    // The node is copied into a temporary array that owns the copy, and the array is written as
    // XML so the sign can be read from the text.
    PlistPtr array(plist_new_array());
    plist_array_append_item(array.get(), plist_copy(node));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(array.get(), &xml, &length);
    // Without XML the value is taken as negative, so the caller falls back to the signed reading.
    if (xml == nullptr)
        return true;
    // For example, -1 is stored as 0xFFFFFFFFFFFFFFFF and prints "<integer>-1", while 2^64 - 1
    // written as unsigned prints without a sign.
    const bool negative = std::strstr(xml, "<integer>-") != nullptr;
    plist_to_xml_free(xml);
    return negative;
}

// An unsigned integer above 2^63 - 1 that libplist writes without a sign: parsed from its text.
plist_t newLargeUnsignedNode(quint64 value)
{
    char xml[96];
    // The decimal text goes through libplist's own parser, which sets the unsigned width. The
    // 96-byte buffer fits the tags and at most 20 digits.
    const int length = std::snprintf(xml, sizeof xml, "<plist><integer>%" PRIu64 "</integer></plist>", uint64_t(value));
    plist_t node = nullptr;
    plist_from_xml(xml, uint32_t(length), &node);
    // A parse that yields no integer node returns null, which unsignedNode reports.
    if (node == nullptr || plist_get_node_type(node) != PLIST_UINT) {
        if (node != nullptr)
            plist_free(node);
        return nullptr;
    }
    return node;
}

// libplist 2.2 hands dates out as the integer part (toward zero) and the magnitude of the
// fraction, so the sign of a date within one second of the reference date is lost there; the
// binary form of the node keeps the exact double (marker 0x33 then 8 bytes big-endian after the
// 8-byte "bplist00" header).
double exactDateSecondsNearReference(plist_t node, double fallback)
{
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &bin, &length);
    double seconds = fallback;
    // The length of at least 17 guarantees the eight value bytes exist; on any mismatch the
    // fallback is kept.
    if (bin != nullptr && length >= 17 && std::memcmp(bin, "bplist00", 8) == 0 &&
        static_cast<unsigned char>(bin[8]) == 0x33) {
        uint64_t bits = 0;
        // The big-endian bytes are assembled into the bit pattern and then copied into the double
        // with memcpy.
        for (int i = 0; i < 8; ++i)
            bits = (bits << 8) | static_cast<unsigned char>(bin[9 + i]);
        std::memcpy(&seconds, &bits, sizeof seconds);
    }
    if (bin != nullptr)
        plist_to_bin_free(bin);
    return seconds;
}

// The text of a dictionary key, NUL bytes included. libplist 2.2 aborts the process when asked for
// a key read from a binary UTF-16 string holding U+0000, and it has no pointer-and-length accessor
// for keys; the key written on its own as a binary list reads back as a string node, which has.
std::optional<QString> keyText(plist_t keyNode)
{
    char* bin = nullptr;
    uint32_t binLength = 0;
    // The key is serialized as a one-object binary list and parsed back, so the round trip yields
    // a string node.
    plist_to_bin(keyNode, &bin, &binLength);
    plist_t string = nullptr;
    if (bin != nullptr) {
        plist_from_bin(bin, binLength, &string);
        plist_to_bin_free(bin);
    }
    PlistPtr owner(string);
    // A round trip that does not produce a string node makes the key unreadable, and the callers
    // treat that as an error.
    if (string == nullptr || plist_get_node_type(string) != PLIST_STRING)
        return std::nullopt;
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(string, &length);
    // A null text pointer is read as the empty string.
    return text ? QString::fromUtf8(text, qsizetype(length)) : QString(QLatin1String(""));
}

// ---------------------------------------------------------------------------------------------
// libplist -> QVariant

std::optional<QVariant> toVariant(plist_t node, int depth, QString* error)
{
    // The root is depth 0 and each container adds 1, so any node at depth 257 fails the
    // conversion.
    if (depth > kMaxDepth) {
        setError(error, QStringLiteral("nested deeper than %1 levels").arg(kMaxDepth));
        return std::nullopt;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return QVariant(value != 0);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // Only values with the top bit set are ambiguous. 0xFFFFFFFFFFFFFFFF becomes -1 when it
        // was written negative, and otherwise qulonglong 18446744073709551615. Smaller values are
        // always qlonglong.
        if (value > uint64_t(INT64_MAX) && !integerNodeIsNegative(node))
            return QVariant(qulonglong(value));
        return QVariant(qlonglong(int64_t(value)));
    }
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return QVariant(qulonglong(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return QVariant(value);
    }
    case PLIST_STRING: {
        // By pointer and length: a string holding a NUL byte (possible in binary lists) makes
        // libplist's copying accessor abort the process.
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        if (!text)
            return QVariant(QString(QLatin1String("")));
        // The limit keeps the length within qsizetype before the QString is built.
        if (length > uint64_t(kMaxFileSize)) {
            setError(error, QStringLiteral("string element too large"));
            return std::nullopt;
        }
        return QVariant(QString::fromUtf8(text, qsizetype(length)));
    }
    case PLIST_KEY: {
        std::optional<QString> text = keyText(node);
        if (!text) {
            setError(error, QStringLiteral("unreadable key"));
            return std::nullopt;
        }
        return QVariant(*text);
    }
    case PLIST_DATA: {
        char* raw = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &raw, &length);
        // Ownership of libplist's copy is taken at once, so both returns free it.
        MallocPtr<char> data(raw);
        if (length > uint64_t(kMaxFileSize)) {
            setError(error, QStringLiteral("data element too large"));
            return std::nullopt;
        }
        // A null data pointer gives an empty QByteArray.
        return QVariant(data ? QByteArray(data.get(), qsizetype(length)) : QByteArray(""));
    }
    case PLIST_DATE: {
        int32_t sec = 0;
        int32_t usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // The sign is restored from sec, so sec -2 with usec 500000 gives -2.5. When sec is 0 the
        // sign is unknown, so the exact double is read from the binary form instead.
        double seconds = double(sec) + (sec < 0 ? -1.0 : 1.0) * double(usec) / 1e6;
        if (sec == 0 && usec != 0)
            seconds = exactDateSecondsNearReference(node, seconds);
        // Rounded half up to whole milliseconds, shifted to the Unix epoch and returned as UTC.
        const double ms = std::floor(seconds * 1000.0 + 0.5) + kSecondsFrom1970To2001 * 1000.0;
        return QVariant(QDateTime::fromMSecsSinceEpoch(qint64(ms), QTimeZone::utc()));
    }
    case PLIST_ARRAY: {
        QVariantList list;
        // Capacity comes from the reported size, but the loop itself ends at the first null item.
        list.reserve(qsizetype(plist_array_get_size(node)));
        plist_array_iter iter = nullptr;
        plist_array_new_iter(node, &iter);
        MallocPtr<void> iterOwner(iter);
        for (;;) {
            plist_t item = nullptr;
            plist_array_next_item(node, iter, &item);
            if (item == nullptr)
                break;
            // A failing element aborts the whole conversion with its error, and the partial list
            // is discarded.
            std::optional<QVariant> value = toVariant(item, depth + 1, error);
            if (!value)
                return std::nullopt;
            list.append(std::move(*value));
        }
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        MallocPtr<void> iterOwner(iter);
        for (;;) {
            plist_t item = nullptr;
            plist_dict_next_item(node, iter, nullptr, &item); // keys go through keyText
            if (item == nullptr)
                break;
            plist_t keyNode = plist_dict_item_get_key(item);
            std::optional<QString> key;
            // The key must be a PLIST_KEY node; anything else counts as unreadable.
            if (keyNode != nullptr && plist_get_node_type(keyNode) == PLIST_KEY)
                key = keyText(keyNode);
            if (!key) {
                setError(error, QStringLiteral("unreadable dictionary key"));
                return std::nullopt;
            }
            std::optional<QVariant> value = toVariant(item, depth + 1, error);
            if (!value)
                return std::nullopt;
            // For a repeated key, QVariantMap::insert keeps the last value.
            map.insert(*key, std::move(*value));
        }
        return QVariant(map);
    }
    case PLIST_NONE:
    default:
        setError(error, QStringLiteral("element of unknown type"));
        return std::nullopt;
    }
}

// ---------------------------------------------------------------------------------------------
// QVariant -> libplist

PlistPtr toNode(const QVariant& value, int depth, QString* error);

// QVariantMap iterates its keys in sorted order, and each value is converted one level deeper.
PlistPtr dictFrom(const QVariantMap& map, int depth, QString* error)
{
    PlistPtr dict(plist_new_dict());
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        PlistPtr item = toNode(it.value(), depth + 1, error);
        if (!item) {
            if (error != nullptr)
                *error = QStringLiteral("key \"%1\": %2").arg(it.key(), *error);
            return nullptr;
        }
        // The dictionary takes the released node, and the key is passed as UTF-8.
        plist_dict_set_item(dict.get(), it.key().toUtf8().constData(), item.release());
    }
    return dict;
}

PlistPtr arrayFrom(const QVariantList& list, int depth, QString* error)
{
    PlistPtr array(plist_new_array());
    for (qsizetype i = 0; i < list.size(); ++i) {
        PlistPtr item = toNode(list.at(i), depth + 1, error);
        if (!item) {
            if (error != nullptr)
                *error = QStringLiteral("item %1: %2").arg(i).arg(*error);
            return nullptr;
        }
        plist_array_append_item(array.get(), item.release());
    }
    return array;
}

PlistPtr signedNode(qint64 value)
{
    // Written with its sign by libplist: nodes made here are 8 bytes wide.
    return PlistPtr(plist_new_uint(uint64_t(value)));
}

PlistPtr unsignedNode(quint64 value, QString* error)
{
    // Values up to INT64_MAX read back the same either way; larger ones need the parsed unsigned
    // node.
    if (value <= quint64(INT64_MAX))
        return PlistPtr(plist_new_uint(value));
    PlistPtr node(newLargeUnsignedNode(value));
    if (!node)
        setError(error, QStringLiteral("cannot represent the unsigned integer %1").arg(value));
    return node;
}

PlistPtr dateNode(const QDateTime& dateTime, QString* error)
{
    if (!dateTime.isValid()) {
        setError(error, QStringLiteral("invalid date"));
        return nullptr;
    }
    // Milliseconds relative to the reference date.
    const qint64 ms = dateTime.toMSecsSinceEpoch() - qint64(kSecondsFrom1970To2001) * 1000;
    // Whole seconds, floored: the XML form (the only one written) has no fractions, and libplist
    // would cut a fraction toward the reference date, moving earlier dates forward.
    const qint64 sec = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    // plist_new_date takes 32-bit seconds, so dates outside that range are refused rather than
    // wrapped.
    if (sec < INT32_MIN || sec > INT32_MAX) {
        setError(error,
            QStringLiteral("date %1 outside the range a property list can carry")
                .arg(dateTime.toUTC().toString(Qt::ISODate)));
        return nullptr;
    }
    // The microsecond part is always 0, matching the whole-second floor above.
    return PlistPtr(plist_new_date(int32_t(sec), 0));
}

PlistPtr toNode(const QVariant& value, int depth, QString* error)
{
    if (depth > kMaxDepth) {
        setError(error, QStringLiteral("nested deeper than %1 levels").arg(kMaxDepth));
        return nullptr;
    }
    switch (value.typeId()) {
    case QMetaType::QVariantMap:
        return dictFrom(value.toMap(), depth, error);
    case QMetaType::QVariantHash: {
        const QVariantHash hash = value.toHash();
        QVariantMap map; // sorted keys: the same value always gives the same file
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        return dictFrom(map, depth, error);
    }
    case QMetaType::QVariantList:
        return arrayFrom(value.toList(), depth, error);
    case QMetaType::QStringList: {
        PlistPtr array(plist_new_array());
        for (const QString& s : value.toStringList())
            plist_array_append_item(array.get(), plist_new_string(s.toUtf8().constData()));
        return array;
    }
    case QMetaType::QString:
        return PlistPtr(plist_new_string(value.toString().toUtf8().constData()));
    case QMetaType::Bool:
        return PlistPtr(plist_new_bool(value.toBool() ? 1 : 0));
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
        // Every signed width is widened to qint64.
        return signedNode(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        // Every unsigned width is widened to quint64.
        return unsignedNode(value.toULongLong(), error);
    case QMetaType::Double:
    case QMetaType::Float:
        // Float is widened to double.
        return PlistPtr(plist_new_real(value.toDouble()));
    case QMetaType::QDateTime:
        return dateNode(value.toDateTime(), error);
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        // The data is passed by pointer and size, so zero bytes inside it are kept.
        return PlistPtr(plist_new_data(data.constData(), uint64_t(data.size())));
    }
    // An invalid, empty QVariant.
    case QMetaType::UnknownType:
        setError(error, QStringLiteral("no value"));
        return nullptr;
    default:
        setError(error, QStringLiteral("type %1 has no property-list form").arg(QLatin1String(value.typeName())));
        return nullptr;
    }
}

// Maps frequent errno values to short texts; any other value uses strerror.
QString describeErrno(int code)
{
    switch (code) {
    case ENOENT:
        return QStringLiteral("no such file");
    case EACCES:
    case EPERM:
        return QStringLiteral("permission denied");
    case ELOOP:
        // read gets this from O_NOFOLLOW when the final path component is a symbolic link.
        return QStringLiteral("is a symbolic link, which is not followed");
    case EISDIR:
        return QStringLiteral("is a folder");
    default:
        return QString::fromLocal8Bit(std::strerror(code));
    }
}

bool writeAll(int fd, const char* data, size_t size)
{
    // Loops over short writes and retries on EINTR; any other error returns false with errno left
    // as write set it.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// libplist copies a shared object once for every reference to it while it reads a binary list,
// so a few hundred bytes of references to references expand to gigabytes, and a reference cycle
// never ends. The object table is walked first: the objects reachable from the top, counted once
// per path as libplist would build them, must stay within the budget, without a cycle.
bool binaryObjectTableWithinBudget(const QByteArray& bytes, quint64 budget, QString* reason)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const quint64 size = quint64(bytes.size());
    auto fail = [&](const QString& why) {
        *reason = why;
        return false;
    };
    // At least the 8-byte header and the 32-byte trailer must be present.
    if (size < 8 + 32)
        return fail(QStringLiteral("binary property list too short"));
    // Reads width bytes big-endian at offset at, refusing widths outside 1-8 and any read past the
    // end of the data.
    auto readUInt = [&](quint64 at, unsigned width, quint64* out) {
        if (width == 0 || width > 8 || at > size || size - at < width)
            return false;
        quint64 v = 0;
        for (unsigned i = 0; i < width; ++i)
            v = (v << 8) | data[at + i];
        *out = v;
        return true;
    };
    // Trailer layout: byte 6 is the offset width and byte 7 the reference width. Three big-endian
    // 8-byte fields follow: the object count, the top object and the start of the offset table.
    const unsigned char* trailer = data + size - 32;
    const unsigned offsetSize = trailer[6];
    const unsigned refSize = trailer[7];
    quint64 objectCount = 0, top = 0, tableOffset = 0;
    readUInt(size - 24, 8, &objectCount);
    readUInt(size - 16, 8, &top);
    readUInt(size - 8, 8, &tableOffset);
    // The division checks that objectCount offsets fit before the trailer without computing
    // objectCount * offsetSize, which could overflow.
    if (offsetSize == 0 || offsetSize > 8 || refSize == 0 || refSize > 8 || objectCount == 0 || top >= objectCount ||
        tableOffset >= size - 32 || (size - 32 - tableOffset) / offsetSize < objectCount)
        return fail(QStringLiteral("binary property list with a malformed trailer"));

    // Where an object's references start and how many there are (0 for a leaf).
    auto children = [&](quint64 object, quint64* first, quint64* count) {
        quint64 offset = 0;
        if (!readUInt(tableOffset + object * offsetSize, offsetSize, &offset) || offset >= size - 32)
            return false;
        // The high nibble is the object type. Only arrays (0xA), sets (0xC) and dictionaries (0xD)
        // hold references; every other type is a leaf.
        const unsigned char marker = data[offset];
        const unsigned type = marker >> 4;
        *count = 0;
        if (type != 0xA && type != 0xC && type != 0xD)
            return true;
        quint64 n = marker & 0xF;
        quint64 at = offset + 1;
        // A low nibble of 0xF means the count follows as an integer object with marker 0x1n and
        // 2^n bytes, so 0x11 announces a 2-byte count.
        if (n == 0xF) {
            if (at >= size || (data[at] >> 4) != 0x1)
                return false;
            const unsigned width = 1u << (data[at] & 0xF);
            if (!readUInt(at + 1, width, &n))
                return false;
            at += 1 + width;
        }
        if (type == 0xD) {
            // Checking n against size before doubling keeps n * 2 from overflowing.
            if (n > size)
                return false;
            n *= 2; // keys, then values
        }
        // All n references must fit between at and the end of the data.
        if (n > size || at > size || (size - at) / refSize < n)
            return false;
        *first = at;
        *count = n;
        return true;
    };

    // Depth-first with an explicit stack: expanded[i] is the size of object i's tree once known.
    std::vector<quint64> expanded(size_t(objectCount), 0);
    std::vector<unsigned char> state(size_t(objectCount), 0); // 0 new, 1 on the path, 2 done
    struct Frame {
        quint64 object, first, count, next, total;
    };
    std::vector<Frame> stack;
    auto push = [&](quint64 object) {
        // total starts at 1 for the object itself.
        Frame frame{object, 0, 0, 0, 1};
        if (!children(object, &frame.first, &frame.count))
            return false;
        state[size_t(object)] = 1;
        stack.push_back(frame);
        return true;
    };
    if (!push(top))
        return fail(QStringLiteral("binary property list with a malformed object"));
    while (!stack.empty()) {
        Frame& frame = stack.back();
        // Once all children are counted, the object's size is recorded, it is marked done, and the
        // size is added to its parent.
        if (frame.next == frame.count) {
            expanded[size_t(frame.object)] = frame.total;
            state[size_t(frame.object)] = 2;
            const quint64 total = frame.total;
            stack.pop_back();
            if (!stack.empty())
                stack.back().total = std::min(budget + 1, stack.back().total + total);
            if (!stack.empty() && stack.back().total > budget)
                return fail(QStringLiteral("binary property list expands to more than %1 objects").arg(budget));
            continue;
        }
        quint64 child = 0;
        // children already checked that every reference lies inside the data, so this read stays
        // within bounds.
        readUInt(frame.first + frame.next * refSize, refSize, &child);
        ++frame.next;
        if (child >= objectCount)
            return fail(QStringLiteral("binary property list with a reference out of range"));
        // A child still on the current path means the references loop back to an ancestor.
        if (state[size_t(child)] == 1)
            return fail(QStringLiteral("binary property list with a reference cycle"));
        // A finished child adds its known size without being walked again. For example, A
        // referencing B twice, where B's tree has 500 objects, counts 1 + 500 + 500 = 1001.
        if (state[size_t(child)] == 2) {
            frame.total = std::min(budget + 1, frame.total + expanded[size_t(child)]);
            if (frame.total > budget)
                return fail(QStringLiteral("binary property list expands to more than %1 objects").arg(budget));
            continue;
        }
        if (!push(child))
            return fail(QStringLiteral("binary property list with a malformed object"));
    }
    return true;
}

} // namespace

// -------------------------------------------------------------------------------------------------

std::optional<QVariant> fromData(const QByteArray& xmlOrBinary, QString* error)
{
    if (xmlOrBinary.isEmpty()) {
        setError(error, QStringLiteral("empty property list"));
        return std::nullopt;
    }
    if (xmlOrBinary.size() > kMaxFileSize) {
        setError(error, QStringLiteral("property list larger than %1 bytes").arg(kMaxFileSize));
        return std::nullopt;
    }
    // Only binary lists are checked in advance; XML goes straight to libplist.
    if (xmlOrBinary.startsWith("bplist")) {
        QString reason;
        if (!binaryObjectTableWithinBudget(xmlOrBinary, kMaxBinaryObjects, &reason)) {
            setError(error, reason);
            return std::nullopt;
        }
    }
    plist_t root = nullptr;
    // The 32-bit size cast holds, because the size is at most kMaxFileSize.
    plist_from_memory(xmlOrBinary.constData(), uint32_t(xmlOrBinary.size()), &root);
    PlistPtr owner(root);
    if (root == nullptr) {
        setError(error, QStringLiteral("not a valid property list (XML or binary)"));
        return std::nullopt;
    }
    QString reason;
    // toVariant writes into its own reason string, which is wrapped here with the outer message.
    std::optional<QVariant> value = toVariant(root, 0, &reason);
    if (!value)
        setError(error, QStringLiteral("malformed property list: %1").arg(reason));
    return value;
}

std::optional<QVariant> read(const QString& path, QString* error)
{
    // The path is converted to its local 8-bit file-system form for the POSIX calls.
    const QByteArray native = QFile::encodeName(path);
    auto fail = [&](const QString& reason) {
        setError(error, QStringLiteral("cannot read property list %1: %2").arg(path, reason));
        return std::nullopt;
    };
    if (native.isEmpty())
        return fail(QStringLiteral("no path"));

    // O_NONBLOCK: a FIFO put in the file's place must not hang the reader; regular files ignore it.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // O_NOFOLLOW makes a symbolic link at the final path component fail here with ELOOP.
    if (fd < 0)
        return fail(describeErrno(errno));
    // Closes the descriptor on every return path below.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};

    struct stat st { };
    // fstat runs on the open descriptor, so the checks apply to the very file that is read.
    if (::fstat(fd, &st) != 0)
        return fail(describeErrno(errno));
    if (!S_ISREG(st.st_mode))
        return fail(S_ISDIR(st.st_mode) ? describeErrno(EISDIR) : QStringLiteral("not a regular file"));
    if (st.st_size > kMaxFileSize)
        return fail(QStringLiteral("larger than %1 bytes").arg(kMaxFileSize));

    QByteArray bytes;
    // st_size only sizes the reservation; reading goes on until end of file.
    bytes.reserve(qsizetype(st.st_size));
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(describeErrno(errno));
        }
        if (n == 0)
            break;
        bytes.append(chunk, n);
        // The file can grow after fstat, so the limit is checked again while reading.
        if (bytes.size() > kMaxFileSize)
            return fail(QStringLiteral("larger than %1 bytes").arg(kMaxFileSize));
    }
    if (bytes.isEmpty())
        return fail(QStringLiteral("the file is empty"));

    QString reason;
    // fromData repeats the empty and size checks, then parses.
    std::optional<QVariant> value = fromData(bytes, &reason);
    if (!value)
        return fail(reason);
    return value;
}

QByteArray toXml(const QVariant& value, QString* error)
{
    QString reason;
    PlistPtr root = toNode(value, 0, &reason);
    if (!root) {
        setError(error, QStringLiteral("cannot write property list: %1").arg(reason));
        return {};
    }
    char* xml = nullptr;
    uint32_t length = 0;
    // Only XML is ever written, even when the list was read from a binary file.
    plist_to_xml(root.get(), &xml, &length);
    if (xml == nullptr) {
        setError(error, QStringLiteral("cannot write property list: libplist produced no XML"));
        return {};
    }
    QByteArray result(xml, qsizetype(length));
    plist_to_xml_free(xml);
    return result;
}

QByteArray toXml(const QVariant& value)
{
    // Errors are discarded; an empty result signals failure.
    return toXml(value, nullptr);
}

bool write(const QString& path, const QVariant& value, QString* error)
{
    auto fail = [&](const QString& reason) {
        setError(error, QStringLiteral("cannot write property list %1: %2").arg(path, reason));
        return false;
    };
    QString reason;
    const QByteArray xml = toXml(value, &reason);
    // Successful output is never empty, so an empty result means the conversion failed, and its
    // reason already names the write failure.
    if (xml.isEmpty()) {
        setError(error, reason);
        return false;
    }

    const QByteArray native = QFile::encodeName(path);
    // A path ending in "/" names a folder, not a file.
    if (native.isEmpty() || native.endsWith('/'))
        return fail(QStringLiteral("no file name"));
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    // The hidden temporary sits in the same folder, so the rename stays on one file system. For
    // example, "/a/b.plist" becomes "/a/.b.plist.XXXXXX", and mkostemp replaces the Xs.
    QByteArray tempName = folder + "/." + QFile::encodeName(info.fileName()) + ".XXXXXX";

    // mkostemp creates the file exclusively and replaces the Xs in tempName in place.
    const int fd = ::mkostemp(tempName.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(
            QStringLiteral("cannot create a temporary file in %1: %2").arg(info.absolutePath(), describeErrno(errno)));
    bool ok = writeAll(fd, xml.constData(), size_t(xml.size()));
    // errno is saved right after the write, before later calls can change it.
    int savedErrno = errno;

    // An existing file keeps its mode and, where allowed, its owner; the final name itself is
    // never followed (lstat), rename replaces whatever entry is there.
    struct stat old { };
    if (::lstat(native.constData(), &old) == 0 && S_ISREG(old.st_mode)) {
        // Only the permission bits are copied; the mask 07777 strips the file-type bits.
        if (ok && ::fchmod(fd, old.st_mode & 07777) != 0) {
            ok = false;
            savedErrno = errno;
        }
        if (ok && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
            (void)!::fchown(fd, old.st_uid, old.st_gid); // only root may; a user keeps the file as theirs
    } else if (ok && ::fchmod(fd, 0644) != 0) {
        ok = false;
        savedErrno = errno;
    }
    // The data is flushed before the rename, so the final name never points at unsynced contents.
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        savedErrno = errno;
    }
    // The descriptor is always closed, but a close error counts only when nothing failed earlier.
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    // rename swaps the new file in under the final name in one step.
    if (ok && ::rename(tempName.constData(), native.constData()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlink(tempName.constData());
        return fail(describeErrno(savedErrno));
    }

    // The rename itself survives a crash once the folder is synced.
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or synced does not change the result, which is already true.
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace PropertyList
