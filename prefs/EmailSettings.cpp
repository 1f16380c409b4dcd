/*
 * Fills the settings from a dictionary through two tables that pair a key with a member, one table
 * for the top level and one for the nested "NotificationSettings" dictionary, and answers
 * questions from the result. fill walks a table, looks up each key and converts the value
 * according to the member's declared type. Adding a setting therefore takes one table row whose
 * member has one of the four variant types. extractFromDictionary runs the top-level table first.
 * It then builds a fresh notification record and installs it only when the nested value is a
 * dictionary. mails, the sender readers and periodicActivityReportStartDate only read what was
 * filled here.
 */
#include "prefs/EmailSettings.h"

#include "prefs/PropertyListValues.h"

#include <array>
#include <type_traits>
#include <variant>

namespace {

// One key of a settings dictionary and the field it fills; the field's type says how the value
// is taken: a boolean or number (absent or of another type: false or 0), or the value as found.
template <class Record> struct Field {
    const char* key;
    // std::visit in fill selects the conversion from the alternative a row holds, so two members
    // of the same type share one code path.
    std::variant<bool Record::*, uint32_t Record::*, uint64_t Record::*, QVariant Record::*> member;
};

using Notifications = EmailSettings::NotificationSettings;

// Eight rows. Their QVariant members are the ones extractFromDictionary clears when no dictionary
// arrives; the two boolean rows are left alone in that case.
const std::array<Field<EmailSettings>, 8> kTopLevelFields = {{
    {"EmailNotificationEnabled", &EmailSettings::fEmailNotificationEnabled},
    {"SMTP_LoggingEnabled", &EmailSettings::fLogSMTP_Commands},
    {"SendersFullName", &EmailSettings::fSendersFullNamePtr},
    {"SendersEmailAddress", &EmailSettings::fSendersEmailAddressPtr},
    {"MachinePhysicalLocation", &EmailSettings::fMachinePhysicalLocationPtr},
    {"PrimarySMTPServer", &EmailSettings::fPrimarySMTP_ServerDictionaryPtr},
    {"SecondarySMTPServer", &EmailSettings::fSecondarySMTP_ServerDictionaryPtr},
    {"AddresseesArray", &EmailSettings::fAddresseeArrayPtr},
}};

// Thirty rows, one for each NotificationSettings member. Many keys differ from the member names,
// and the dictionary must carry the key string.
const std::array<Field<Notifications>, 30> kNotificationFields = {{
    {"DiskAndVolumeErrors", &Notifications::fEmailOnDiskAndVolumeErrors},
    {"NotifyOnFailedSMART_Test", &Notifications::fEmailOnFailedSMART_Test},
    {"NotifyOnPredictedDiskFailureUsingSMART", &Notifications::fEmailOnPredictedDiskFailureUsingSMART},
    {"NotifyOnSSD_WhichExceedsWriteLimit", &Notifications::fEmailOnSSD_WhichExceedsWriteLimit},
    {"DiskFails", &Notifications::fEmailOnDiskFails},
    {"EmailOnCertificationComplete", &Notifications::fEmailOnCertificationComplete},
    {"EmailOnCertificationFailed", &Notifications::fEmailOnCertificationFailed},
    {"EmailOnVerificationComplete", &Notifications::fEmailOnVerificationComplete},
    {"EmailOnVerificationFailed", &Notifications::fEmailOnVerificationFailed},
    {"EmailOnValidationComplete", &Notifications::fEmailOnValidationComplete},
    {"EmailOnValidationFailed", &Notifications::fEmailOnValidationFailed},
    {"EmailOnSMARTExcessPowerOnHours", &Notifications::fEmailOnSMARTExcessPowerOnHours},
    {"RebuildStartStop", &Notifications::fEmailOnRebuildStartStop},
    {"RebuildsFails", &Notifications::fEmailOnRebuildFails},
    {"MirrorVolumeMissingDisk", &Notifications::fEmailOnMirrorVolumeMissingDisk},
    {"RAID_VolumeMissingDisk", &Notifications::fEmailOnRAID_VolumeMissingDisk},
    {"MacReboots", &Notifications::fEmailOnMacReboots},
    {"AlmostFullVolume", &Notifications::fEmailOnAlmostFullVolume},
    {"VolumeFullCheckPeriod", &Notifications::fAmostFullVolumeCheckInterval},
    {"VolumeFullThreshold", &Notifications::fAlmostFullVolumeThreshold},
    {"HighNetworkTraffic", &Notifications::fEmailOnHighNetworkTraffic},
    {"HighNetworkTrafficCheckPeriod", &Notifications::fHighNetworkTrafficCheckInterval},
    {"HighNetworkTrafficThreshold", &Notifications::fHighNetworkTrafficThresholdPercent},
    {"HighCPU_Load", &Notifications::fEmailOnHighCPU_Load},
    {"HighCPU_LoadCheckPeriod", &Notifications::fCPU_LoadCheckInterval},
    {"HighCPU_LoadThreshold", &Notifications::fCPU_LoadThresholdPercent},
    {"PeriodicActivityReport", &Notifications::fEmailWithPeriodicActivityReport},
    {"PeriodicActivityReportPeriod", &Notifications::fPeriodicActivityReportInterval},
    {"PeriodicActivityReportStartDay", &Notifications::fPeriodicActivityReportStartDay},
    {"PeriodicActivityReportStartTime", &Notifications::fPeriodicActivityReportStartTimeOfDay},
}};

// Writes the member of every row whether or not its key is present, so no earlier value survives a
// fill. For the notification record, this is why a missing key resets its member.
template <class Record, size_t N>
void fill(Record* record, const QVariantMap& dictionary, const std::array<Field<Record>, N>& fields)
{
    for (const Field<Record>& field : fields) {
        // QMap::value gives a default-constructed, invalid QVariant for a missing key. That value
        // goes through the same conversion as any other.
        const QVariant value = dictionary.value(QLatin1String(field.key));
        std::visit(
            [&](auto member) {
                using Value = std::remove_reference_t<decltype(record->*member)>;
                if constexpr (std::is_same_v<Value, bool>)
                    record->*member = BoolFromPropertyListValue(value);
                else if constexpr (std::is_same_v<Value, QVariant>)
                    record->*member = value;
                else
                    record->*member = Value(UnsignedFromPropertyListValue(value));
            },
            field.member);
    }
}

} // namespace

void EmailSettings::extractFromDictionary(const std::optional<QVariantMap>& dictionary)
{
    if (!dictionary) {
        // std::get_if picks out only the rows whose alternative is a QVariant member. The boolean
        // rows are skipped, and the notification record is not touched.
        for (const Field<EmailSettings>& field : kTopLevelFields) {
            if (const auto* member = std::get_if<QVariant EmailSettings::*>(&field.member))
                (this->**member).clear();
        }
        return;
    }
    fill(this, *dictionary, kTopLevelFields);
    // This key is in neither table. It is read separately so that its type can be checked before
    // the notification record is replaced.
    const QVariant notifications = dictionary->value(QStringLiteral("NotificationSettings"));
    // A missing or non-dictionary value returns here after the top-level fields have already been
    // taken over, so the old notification record stays.
    if (notifications.metaType().id() != QMetaType::QVariantMap)
        return;
    // Filled into a default record and assigned in one step. Because the table covers all thirty
    // members, nothing from the old record carries over.
    NotificationSettings taken;
    fill(&taken, notifications.toMap(), kNotificationFields);
    fNotificationSettings = taken;
}

bool EmailSettings::mails(EventSwitch eventSwitch) const
{
    // Example: with the master switch on, the SSD switch on and fEmailOnFailedSMART_Test off, the
    // first test passes but the SMART check below returns false.
    if (!fEmailNotificationEnabled || !(fNotificationSettings.*eventSwitch))
        return false;
    // Predicted failure and SSD wear are reported as SMART failures: they follow that switch too.
    if (eventSwitch == &NotificationSettings::fEmailOnPredictedDiskFailureUsingSMART ||
        eventSwitch == &NotificationSettings::fEmailOnSSD_WhichExceedsWriteLimit)
        return fNotificationSettings.fEmailOnFailedSMART_Test;
    return true;
}

// Either pointer may be null to skip that value.
void EmailSettings::sendersFullNameAndEmailAddress(QString* fullName, QString* emailAddress) const
{
    if (fullName)
        *fullName = StringFromPropertyListValue(fSendersFullNamePtr);
    if (emailAddress)
        *emailAddress = StringFromPropertyListValue(fSendersEmailAddressPtr);
}

QString EmailSettings::physicalLocationStringPtr() const
{
    return StringFromPropertyListValue(fMachinePhysicalLocationPtr);
}

QDateTime EmailSettings::periodicActivityReportStartDate(const QDateTime& now) const
{
    // Weekdays are numbered 1 (Sunday) to 7 (Saturday), as the main application stores them.
    const QDateTime local = now.toLocalTime();
    const QDate today = local.date();
    if (!today.isValid())
        return now;
    // Qt numbers Monday 1 through Sunday 7. Taking it modulo 7 and adding 1 maps Sunday 7 to 1,
    // Monday 1 to 2 and Saturday 6 to 7.
    const int weekday = today.dayOfWeek() % 7 + 1;
    const uint32_t start = fNotificationSettings.fPeriodicActivityReportStartTimeOfDay;
    // The start time is split into hour, minute and second. The hour is kept whole, not reduced to
    // 0–23, so the days it spans can be added below.
    const int64_t hour = start / 3600;
    const int minute = int((start % 3600) / 60);
    const int second = int(start % 60);
    // Hours beyond the day carry into the following days, as calendar components do.
    const QDate day =
        today.addDays(int64_t(fNotificationSettings.fPeriodicActivityReportStartDay) - weekday + hour / 24);
    const QDateTime result(day, QTime(int(hour % 24), minute, second), Qt::LocalTime);
    // An invalid combined date and time falls back to now, as an invalid today does above.
    return result.isValid() ? result : now;
}
