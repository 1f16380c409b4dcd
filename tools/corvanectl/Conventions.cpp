/*
 * Provides the plumbing every command shares: one buffered standard-output stream, error lines on
 * standard error, range-checked integer parsing, path checks, and the folding of agent maps into
 * health bits that become part of the exit status. fail flushes out() before writing to standard
 * error, so output already queued appears ahead of the error line. The health functions work in
 * one direction: diskHealthBits and statusHealthBits turn maps into an int of HealthBit flags, and
 * healthObject and healthText turn that int into the --json object or the printed words.
 */
#include "Conventions.h"

#include "util/Conversions.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QStringList>
#include <QVariantList>

#include <cstdio>

namespace Ctl {

// A function-local static, so every command writes through one stream and one buffer; it is
// created on first use and must be flushed before anything goes to standard error.
QTextStream& out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Returns code unchanged, so callers can write return fail(...) and the status goes straight to
// the exit.
int fail(int code, const QString& message)
{
    out().flush();
    std::fprintf(stderr, "corvanectl: %s\n", message.toLocal8Bit().constData());
    return code;
}

int usageError(const QString& message)
{
    return fail(kExitUsage, message + QStringLiteral(" (see corvanectl --help)"));
}

std::optional<qint64> parseInteger(const QString& text, qint64 min, qint64 max)
{
    bool ok = false;
    // Base 0 lets a 0x prefix select hexadecimal; for example, "0x2" with the range 1 to 3 gives
    // 2, while "4" parses but fails the range check and gives none.
    const qint64 value = text.toLongLong(&ok, 0);
    if (!ok || value < min || value > max)
        return std::nullopt;
    return value;
}

int requireExistingPath(const QString& path, const QString& what)
{
    // A dangling link counts as missing too: nothing can be read through it.
    if (QFileInfo::exists(path))
        return 0;
    return fail(kExitNoFile, QStringLiteral("%1 %2 does not exist").arg(what, path));
}

int diskHealthBits(const QVariantMap& disk)
{
    // A disk whose smart map is missing or says unsupported adds no bits, whatever its other
    // fields hold.
    const QVariantMap smart = disk.value(QStringLiteral("smart")).toMap();
    if (!smart.value(QStringLiteral("supported")).toBool())
        return 0;
    int bits = 0;
    // A missing "passed" reads as false, so a supported disk without that field counts as failed.
    if (!smart.value(QStringLiteral("passed")).toBool())
        bits |= kHealthDiskFailed;
    if (smart.value(QStringLiteral("failurePredicted")).toBool())
        bits |= kHealthDiskPredictedToFail;
    // Worn out, wearing out, a critical warning or too many hours: the disk still works but the
    // judgement raises an event about it.
    if (bits == 0 && !smart.value(QStringLiteral("healthy")).toBool())
        bits |= kHealthWarning;
    return bits;
}

int statusHealthBits(const QVariantMap& status)
{
    int bits = 0;
    // The counts in the summary and each listed disk's own bits are ORed together, so a disk
    // counted there and also flagged in its map still yields 8 only once.
    if (status.value(QStringLiteral("numberDisksFailedSMART")).toUInt() > 0)
        bits |= kHealthDiskFailed;
    if (status.value(QStringLiteral("numberDisksPredictedToFail")).toUInt() > 0)
        bits |= kHealthDiskPredictedToFail;
    for (const QVariant& disk : status.value(QStringLiteral("disks")).toList())
        bits |= diskHealthBits(disk.toMap());
    // A driverDisplayState of 2 adds the warning bit and 3 or more the RAID error bit; 0, 1 and
    // negative values add nothing.
    if (status.contains(QStringLiteral("driverDisplayState"))) {
        const int driver = status.value(QStringLiteral("driverDisplayState")).toInt();
        if (driver >= 3)
            bits |= kHealthRAIDError;
        else if (driver == 2)
            bits |= kHealthWarning;
    }
    return bits;
}

QVariantMap healthObject(int bits)
{
    return {
        {QStringLiteral("diskFailed"), (bits & kHealthDiskFailed) != 0},
        {QStringLiteral("diskPredictedToFail"), (bits & kHealthDiskPredictedToFail) != 0},
        {QStringLiteral("warning"), (bits & kHealthWarning) != 0},
        {QStringLiteral("raidError"), (bits & kHealthRAIDError) != 0},
    };
}

// Parts follow bit order; for example, 8|32 gives "a disk failed, warning" and 0 gives "good".
QString healthText(int bits)
{
    QStringList parts;
    if (bits & kHealthDiskFailed)
        parts << QStringLiteral("a disk failed");
    if (bits & kHealthDiskPredictedToFail)
        parts << QStringLiteral("a disk is predicted to fail");
    if (bits & kHealthWarning)
        parts << QStringLiteral("warning");
    if (bits & kHealthRAIDError)
        parts << QStringLiteral("RAID error");
    return parts.isEmpty() ? QStringLiteral("good") : parts.join(QStringLiteral(", "));
}

// Takes the map by value, so the inserted formatVersion does not touch the caller's map; a
// formatVersion key already in it is overwritten.
void printJson(QVariantMap document)
{
    document.insert(QStringLiteral("formatVersion"), kJsonFormatVersion);
    out() << QJsonDocument::fromVariant(document).toJson(QJsonDocument::Indented);
    out().flush();
}

// For example, "a\nb" becomes "    a\n    b"; a trailing newline leaves a last line of just four
// spaces.
QString indented(const QString& text)
{
    QString result = text;
    result.replace(QLatin1Char('\n'), QStringLiteral("\n    "));
    return QStringLiteral("    ") + result;
}

QString diskSizeText(quint64 bytes)
{
    return ConvertUInt64ToSizeString(bytes);
}

} // namespace Ctl
