#pragma once
// Property lists (XML and binary read, XML write) between files and QVariant, on libplist.
//
// Types: dict <-> QVariantMap (QVariantHash is written too), array <-> QVariantList (QStringList
// is written too), string <-> QString, true/false <-> bool, integer <-> qlonglong, or qulonglong
// for unsigned values above 2^63 - 1 (any signed or unsigned Qt integer is written), real <->
// double (float is written too), date <-> QDateTime in UTC (written as whole seconds, floored;
// binary files are read with their fractions to the millisecond), data <-> QByteArray.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace PropertyList {

// Reads an XML or binary property list. Refuses a symbolic link as the final path component and
// anything but a regular file. On failure returns nullopt and a one-line reason in *error.
std::optional<QVariant> read(const QString& path, QString* error = nullptr);

// Writes value as an XML property list: a temporary file in the same folder, synced, then renamed
// over path, so a crash leaves either the old or the new file. An existing file keeps its mode
// and, where the caller may, its owner; a new file gets mode 0644.
bool write(const QString& path, const QVariant& value, QString* error = nullptr);

// Parses XML or binary property-list bytes.
std::optional<QVariant> fromData(const QByteArray& xmlOrBinary, QString* error = nullptr);

// The XML text of value; empty when value holds a type a property list cannot carry.
QByteArray toXml(const QVariant& value);
QByteArray toXml(const QVariant& value, QString* error);

} // namespace PropertyList
