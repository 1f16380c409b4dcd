#pragma once
// How the settings readers take a property-list value: a number is any integer, real or boolean
// (a property list's boolean is a number to its readers); any other value counts as absent.
#include <QString>
#include <QVariant>

#include <cstdint>

bool IsPropertyListNumber(const QVariant& value);
bool IsPropertyListReal(const QVariant& value);
// The boolean value of a number; anything else is false.
bool BoolFromPropertyListValue(const QVariant& value);
// The number as an unsigned 64-bit value (negative numbers wrap); anything else is 0.
uint64_t UnsignedFromPropertyListValue(const QVariant& value);
// The number as a double, unsigned 64-bit values included.
double DoubleFromPropertyListValue(const QVariant& value);
// The string; a null QString for anything else.
QString StringFromPropertyListValue(const QVariant& value);
