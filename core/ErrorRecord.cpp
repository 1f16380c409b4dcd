/*
 * Holds one event's data and turns it into display text. Setters keep the current value when given
 * zero, absent or empty input. The time stamp is formatted only when it is first read, and the
 * disk description is built from the stored fields plus the disk's registry entry. The helpers in
 * the anonymous namespace read that entry's interconnect, location and bus properties for
 * buildDiskDescriptionString. identicalError compares two records by their numberings and their
 * disk and volume fields, and the static factories hand creation to EventRecordFactory.
 */
#include "core/ErrorRecord.h"

#include "core/EventRecordFactory.h"
#include "platform/Localized.h"
#include "platform/Registry.h"
#include "util/Conversions.h"

#include <QLocale>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <mutex>

namespace {

// Bus kinds of a disk: 0 other, 1 PCI, 2 SATA, 3 ATA, 4 FireWire, 5 SCSI, 6 SAS, 7 Fibre Channel,
// 8 USB, 9 fast USB. Without "Protocol Characteristics" / "Physical Interconnect" the disk is
// not on a supported bus (none).
std::optional<int> busKindOfEntry(const RegistryEntry& entry)
{
    // Both levels must have the expected type. A missing dictionary or a non-text interconnect
    // yields nullopt, which buildDiskDescriptionString treats as no supported bus, so it adds no
    // location, bus or size.
    const std::optional<QVariant> protocol = entry.searchProperty(QStringLiteral("Protocol Characteristics"));
    if (!protocol || protocol->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant interconnectValue = protocol->toMap().value(QStringLiteral("Physical Interconnect"));
    if (interconnectValue.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString interconnect = interconnectValue.toString();
    // Matching is by substring and the first hit wins, so the order matters. "SATA" is tested
    // before "ATA" because it contains it, and a text holding both "PCI" and "USB" counts as PCI.
    auto has = [&](const char* text) { return interconnect.contains(QLatin1String(text)); };
    if (has("PCI"))
        return 1;
    if (has("SCSI"))
        return 5;
    if (has("SAS"))
        return 6;
    if (has("Fibre Channel Interface"))
        return 7;
    if (has("SATA"))
        return 2;
    if (has("ATA"))
        return 3;
    if (has("FireWire"))
        return 4;
    if (has("USB")) {
        // Reads a property as an integer. An absent or non-numeric value gives nullopt, so the
        // next key is tried, and with neither key the disk counts as plain USB (8).
        auto number = [&](const char* key) -> std::optional<qlonglong> {
            const std::optional<QVariant> v = entry.searchProperty(QLatin1String(key));
            bool ok = false;
            const qlonglong n = v ? v->toLongLong(&ok) : 0;
            if (!ok)
                return std::nullopt;
            return n;
        };
        // Example: Device Speed 2 gives 8 and Device Speed 3 gives 9. USBSpeed is consulted only
        // when Device Speed is missing or not a number.
        if (const auto speed = number("Device Speed"))
            return *speed >= 3 ? 9 : 8;
        if (const auto speed = number("USBSpeed"))
            return *speed >= 4 ? 9 : 8;
        return 8;
    }
    // This name is tested only after USB, so an interconnect text holding both names is treated as
    // USB.
    if (has("Apple Fabric"))
        return 1;
    // An interconnect text with none of the names gives kind 0, which busNameKey maps to no bus
    // phrase.
    return 0;
}

// The disk's physical location, at most 63 bytes of text.
QString locationOfEntry(const RegistryEntry& entry)
{
    if (const std::optional<QVariant> location = entry.searchProperty(QStringLiteral("io-device-location"))) {
        // A text value is taken as its UTF-8 bytes and any other value as raw bytes.
        QByteArray bytes =
            location->typeId() == QMetaType::QString ? location->toString().toUtf8() : location->toByteArray();
        bytes.truncate(63);
        // Cutting at the first NUL after truncation hides C-style padding. For example, 70 bytes
        // with a NUL at byte 10 leave 10 bytes.
        const qsizetype zero = bytes.indexOf('\0');
        if (zero >= 0)
            bytes.truncate(zero);
        // A cut through a multi-byte character drops the broken tail.
        return QString::fromUtf8(bytes).remove(QChar(QChar::ReplacementCharacter));
    }
    // This is checked only when there is no location property, and the property's presence, not
    // its value, decides.
    if (entry.searchProperty(QStringLiteral("Thunderbolt Path")))
        return QStringLiteral("Thunderbolt");
    return QString();
}

const char* busNameKey(int busKind)
{
    static const char* const names[] = {nullptr, "PCI bus", "SATA bus", "ATA bus", "FireWire bus", "SCSI bus",
        "SAS bus", "Fibre Channel bus", "USB2 bus", "USB3 bus"};
    // Kind 0 and anything outside 1..9 give nullptr, so no bus phrase is appended.
    return busKind >= 1 && busKind <= 9 ? names[busKind] : nullptr;
}

} // namespace

// The BSD names, the volume name and the time stamp start as localized placeholders, so their
// getters return readable text before any setter has run.
ErrorRecord::ErrorRecord()
    : fDiskBSDNamePtr(Localized("kDefaultDiskBSDName")),
      fVolumeNamePtr(Localized("kDefaultVolumeName")),
      fVolumeBSDNamePtr(Localized("kDefaultVolumeBSDName")),
      fTimeStampPtr(Localized("kDefaultTimeStamp"))
{
}

// ---------------------------------------------------------------------------------------------
// Setters with rules

void ErrorRecord::setEventCode(uint32_t code)
{
    // Zero would make validEventCode false, so it never overwrites a code that is already set.
    if (code != 0)
        fEventCode = code;
}

void ErrorRecord::setDiskBSDNameAndLabel(const char* bsdName, const char* label)
{
    // Invalid UTF-8 stores an empty string rather than keeping the old value, unlike
    // setVolumeBSDName.
    if (bsdName)
        fDiskBSDNamePtr = ConvertUTF8CString(bsdName).value_or(QString());
    if (label)
        fDiskLabelPtr = ConvertUTF8CString(label).value_or(QString());
}

void ErrorRecord::setDiskSerialNumber(const std::optional<QString>& serial)
{
    if (serial)
        fDiskSerialNumberPtr = serial;
}

void ErrorRecord::setDiskDescriptionString(const std::optional<QString>& description)
{
    // Empty descriptions are refused, so a built or aggregated description cannot be wiped by an
    // empty one.
    if (description && !description->isEmpty())
        fDiskDescriptionPtr = description;
}

void ErrorRecord::setVolumeName(const char* name)
{
    if (name)
        fVolumeNamePtr = ConvertUTF8CString(name).value_or(QString());
}

void ErrorRecord::setVolumeBSDName(const char* name)
{
    if (!name)
        return;
    if (std::optional<QString> text = ConvertUTF8CString(name))
        fVolumeBSDNamePtr = *text;
}

void ErrorRecord::setTimeStamp(uint32_t secondsSince1970)
{
    // Only the seconds are stored. timeStamp formats them on the next read, so a new nonzero value
    // replaces the text at that read.
    if (secondsSince1970 != 0)
        fTimeStampSeconds = secondsSince1970;
}

const QString& ErrorRecord::timeStamp() const
{
    // Records are shared between threads; readers of one record must not format it twice at once.
    static std::mutex formatting;
    // This one static mutex serializes the formatting of every record, not only this record's.
    std::lock_guard lock(formatting);
    // Nonzero seconds mean a value is pending. It is formatted once and then cleared, so later
    // reads return the cached text without touching the formatter.
    if (fTimeStampSeconds != 0) {
        const QString text = formatTimeStamp(fTimeStampSeconds);
        // An empty result leaves the previous text in place, which is the localized default on
        // first use.
        if (!text.isEmpty())
            fTimeStampPtr = text;
        fTimeStampSeconds = 0;
    }
    return fTimeStampPtr;
}

QString ErrorRecord::formatTimeStamp(uint32_t secondsSince1970)
{
    // The user's locale as the environment names it (LC_ALL, LC_TIME, LANG), in ICU's form.
    const QString localeName = QLocale::system().name();
    // Each thread keeps its own formatter and rebuilds it only when the system locale name
    // changes, so one is created per thread and locale.
    thread_local QString cachedLocaleName;
    thread_local std::unique_ptr<icu::DateFormat> formatter;
    if (!formatter || cachedLocaleName != localeName) {
        const icu::Locale locale(localeName.toLatin1().constData());
        formatter.reset(
            icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kMedium, locale));
        cachedLocaleName = localeName;
    }
    // Creating the formatter can return null; the empty result then leaves timeStamp's text
    // unchanged.
    if (!formatter)
        return QString();
    icu::UnicodeString text;
    // UDate counts milliseconds as a double. For example, 86400 seconds become 86400000.0, one day
    // after 1970.
    formatter->format(UDate(double(secondsSince1970) * 1000.0), text);
    // ICU stores UTF-16 code units, the same 16-bit units QChar holds, so the buffer is copied
    // without conversion.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// ---------------------------------------------------------------------------------------------
// Status display state

int32_t ErrorRecord::statusDisplayStateForEventCode(int32_t eventCode, int32_t defaultDisplayState)
{
    // The grouping into states 1 to 3 comes only from this table, and any other code, 0 included,
    // returns the caller's default. For example, 43 gives 1 and 5 gives defaultDisplayState.
    switch (eventCode) {
    case 43:
    case 47:
    case 62:
    case 63:
    case 64:
    case 65:
    case 66:
        return 1;
    case 14:
    case 20:
    case 21:
    case 25:
    case 30:
    case 31:
    case 32:
    case 50:
    case 67:
    case 68:
    case 88:
    case 93:
    case 94:
    case 99:
    case 100:
        return 2;
    case 23:
    case 24:
    case 26:
    case 48:
    case 49:
    case 86:
    case 87:
    case 89:
    case 95:
    case 96:
    case 97:
    case 98:
        return 3;
    default:
        return defaultDisplayState;
    }
}

void ErrorRecord::setStatusDisplayStateUsingDriverEventCode(int32_t eventCode, int32_t defaultDisplayState)
{
    fStatusDisplayState = statusDisplayStateForEventCode(eventCode, defaultDisplayState);
}

// ---------------------------------------------------------------------------------------------
// Disk description

void ErrorRecord::buildDiskDescriptionString()
{
    // The BSD name is always present (its default is a localized text); an empty name read from a
    // record still starts the description, which then begins with the label, serial or ID part.
    fDiskDescriptionPtr.reset();
    // Parts are appended in a fixed order: name, label, serial, ID, then location, bus and size
    // from the registry. An empty label or serial is left out.
    QString text = fDiskBSDNamePtr;
    if (fDiskLabelPtr && !fDiskLabelPtr->isEmpty())
        text += Localized("kDiskLabelPhrase").arg(StringWithQuotes(*fDiskLabelPtr));
    if (fDiskSerialNumberPtr && !fDiskSerialNumberPtr->isEmpty())
        text += Localized("kDiskSerialNumberPhrase").arg(*fDiskSerialNumberPtr);
    // Only a nonzero disk ID adds the ID part, written in hexadecimal.
    if (fDiskID != 0) {
        char hex[24];
        ConvertUInt64ToHexString(&fDiskID, hex, false);
        text += QStringLiteral(", Corvane ID: ") + QLatin1String(hex);
    }

    // The registry is searched only for a nonempty BSD name. With no shared registry or no
    // matching entry, the description ends after the ID part.
    const std::shared_ptr<const Registry> registry = Registry::shared();
    const RegistryEntryPtr entry =
        registry && !fDiskBSDNamePtr.isEmpty() ? registry->entryForBSDName(fDiskBSDNamePtr) : nullptr;
    const std::optional<int> busKind = entry ? busKindOfEntry(*entry) : std::nullopt;
    const std::optional<QVariant> size = entry ? entry->property(QStringLiteral("Size")) : std::nullopt;
    // All three must be present. A disk without a supported bus or without a Size property gets
    // none of the location, bus or size parts.
    if (entry && busKind && size) {
        const QString location = locationOfEntry(*entry);
        if (!location.isEmpty())
            text += Localized("kDiskLocationPhrase").arg(location);
        if (const char* bus = busNameKey(*busKind))
            text += QStringLiteral(", ") + Localized(bus);
        bool isNumber = false;
        const qlonglong bytes = size->toLongLong(&isNumber);
        const int type = size->typeId();
        // A numeric text or byte array would convert as well, so the type check keeps only true
        // numbers. A Size of "1000" stored as text adds no size part.
        if (isNumber && type != QMetaType::QString && type != QMetaType::QByteArray) {
            char sizeText[256];
            ConvertUInt64ToSizeString(uint64_t(bytes), sizeText, sizeof sizeText);
            text += QStringLiteral(", ") + QString::fromUtf8(sizeText);
        }
    }
    // The result is stored even when it is only the BSD name, so the field is set after every
    // build.
    fDiskDescriptionPtr = text;
}

// ---------------------------------------------------------------------------------------------
// Identity

bool ErrorRecord::identicalError(const ErrorRecord& other) const
{
    // The alert numbers must match. For 11 and 13 the message does not matter; otherwise the
    // messages decide only when both records have one.
    auto alertPanelTest = [&] {
        if (other.fAlertPanelNumber != fAlertPanelNumber)
            return false;
        if (fAlertPanelNumber == 11 || fAlertPanelNumber == 13)
            return true;
        if (fMessageStringPtr && other.fMessageStringPtr)
            return *fMessageStringPtr == *other.fMessageStringPtr;
        return true;
    };

    // With an event code, the codes, the disk BSD name, the volume name and the volume ID must all
    // match, and then the disk IDs. The alert test is added only when this record has an alert
    // number.
    if (validEventCode()) {
        if (other.fEventCode != fEventCode || other.fDiskBSDNamePtr != fDiskBSDNamePtr ||
            other.fVolumeNamePtr != fVolumeNamePtr || other.fVolumeID != fVolumeID)
            return false;
        if (!validAlertPanelNumber())
            return other.fDiskID == fDiskID;
        if (other.fDiskID != fDiskID)
            return false;
        return alertPanelTest();
    }
    // Without an event code and without an alert number, the records count as identical whatever
    // the other holds. With an alert number, only the alert test decides.
    if (!validAlertPanelNumber())
        return true;
    return alertPanelTest();
}

// ---------------------------------------------------------------------------------------------
// Factories

ErrorRecordPtr ErrorRecord::createEventRecordWithDriverEventRec(const DriverEventRec& rec)
{
    // All five factories forward. The first three go to EventRecordFactory's static functions, and
    // the last two go to the given factory instance.
    return EventRecordFactory::createEventRecordWithDriverEventRec(rec);
}

ErrorRecordPtr ErrorRecord::createEventRecordWithAlertPanelNumber(
    uint32_t alertPanelNumber, const std::optional<QString>& message)
{
    return EventRecordFactory::createEventRecordWithAlertPanelNumber(alertPanelNumber, message);
}

ErrorRecordPtr ErrorRecord::createEventRecordWithEmailNotificationNumber(
    uint32_t emailNotificationNumber, const std::optional<QString>& message)
{
    return EventRecordFactory::createEventRecordWithEmailNotificationNumber(emailNotificationNumber, message);
}

ErrorRecordPtr ErrorRecord::createEventRecordWithEventCode(
    const EventRecordFactory& factory, uint32_t eventCode, const char* bsdName)
{
    return factory.createEventRecordWithEventCode(eventCode, bsdName);
}

ErrorRecordPtr ErrorRecord::createEventRecordWithCorvaneEventRec(
    const EventRecordFactory& factory, const CorvaneEventRec* rec, const char* bsdName)
{
    return factory.createEventRecordWithCorvaneEventRec(rec, bsdName);
}
