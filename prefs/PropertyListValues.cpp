/*
 * Converts values of a parsed property list into the bool, unsigned, double and string forms the
 * settings readers use. Every integer, real and boolean metatype counts as a number. The bool and
 * unsigned converters check that first and give false or 0 for any other value. The string
 * converter accepts only a QString.
 */
#include "prefs/PropertyListValues.h"

#include <algorithm>
#include <limits>

bool IsPropertyListNumber(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

bool IsPropertyListReal(const QVariant& value)
{
    const int type = value.metaType().id();
    return type == QMetaType::Double || type == QMetaType::Float;
}

bool BoolFromPropertyListValue(const QVariant& value)
{
    if (!IsPropertyListNumber(value))
        return false;
    // Reals are compared as doubles, so 0.5 is true rather than being truncated to 0.
    if (IsPropertyListReal(value))
        return value.toDouble() != 0.0;
    // An unsigned 64-bit value is read as unsigned, so its full range is tested without a signed
    // conversion.
    if (value.metaType().id() == QMetaType::ULongLong)
        return value.toULongLong() != 0;
    return value.toLongLong() != 0;
}

uint64_t UnsignedFromPropertyListValue(const QVariant& value)
{
    if (!IsPropertyListNumber(value))
        return 0;
    if (IsPropertyListReal(value)) {
        const double d = value.toDouble();
        // A NaN fails d > 0.0 and is not below zero, so it gives 0. A negative real is clamped at
        // -9.2e18 and cast through int64_t, so -1.0 becomes 2^64−1.
        if (!(d > 0.0))
            return d < 0.0 ? uint64_t(int64_t(std::max(d, -9.2e18))) : 0;
        // Reals at or above 1.8e19 saturate to the maximum, because converting a double beyond the
        // uint64_t range is undefined.
        return d >= 1.8e19 ? std::numeric_limits<uint64_t>::max() : uint64_t(d);
    }
    if (value.metaType().id() == QMetaType::ULongLong)
        return value.toULongLong();
    // Signed integers and bools go through int64_t, so -1 wraps to 2^64−1 and true gives 1.
    return uint64_t(value.toLongLong());
}

double DoubleFromPropertyListValue(const QVariant& value)
{
    if (value.metaType().id() == QMetaType::ULongLong)
        return double(value.toULongLong());
    return value.toDouble();
}

QString StringFromPropertyListValue(const QVariant& value)
{
    return value.metaType().id() == QMetaType::QString ? value.toString() : QString();
}
