/*
 * Builds notification e-mails from error records and hands them to the post office.
 * composeEmailWithErrorRecord refreshes the host name and addresses, checks that the creator is
 * set up and enabled and that preferences allow the event, then picks localized subject, header
 * and text keys by driver event code or e-mail notification number. It fills the placeholders (raw
 * in the subject, HTML-escaped in header and text), appends the disk and volume templates and the
 * record's message, and wraps the result in the HTML page chosen by the record's status display
 * state. createEmailWithErrorRecord sends test messages through CVPostOffice and everything else
 * through the shared post office.
 */
#include "notify/EmailCreator.h"

#include "notify/CVPostOffice.h"
#include "notify/EmailCreatorText.h"
#include "notify/MailPage.h"
#include "platform/Localized.h"
#include "platform/NetworkChangeWatch.h"
#include "prefs/Preferences.h"
#include "util/Conversions.h"

#include <QMutex>
#include <QSysInfo>

#include <array>
#include <atomic>

namespace {

// The shared creator, set by each constructor and cleared only by the instance still registered.
std::atomic<EmailCreator*> gEmailCreatorPtr{nullptr};

// Guards the two replaceable machine-info sources; an empty source means the system one is used.
QMutex gMachineInfoSourcesLock;
EmailCreator::HostNameSource gHostNameSource;
EmailCreator::AddressSource gAddressSource;

const QString kNotSpecified = QStringLiteral("not specified");

// A lookup that never answers a null string: an absent key gives "" like the empty fallback.
QString lookUp(const char* key)
{
    // A null or empty key skips the catalogue lookup entirely.
    if (!key || !*key)
        return QString(QLatin1String(""));
    const QString text = Localized(key);
    return text.isNull() ? QString(QLatin1String("")) : text;
}

std::optional<QString> systemHostName()
{
    // Always gives a value; the optional lets a replacement source fail, which ends
    // initializeMachineInfoStrings early.
    return QSysInfo::machineHostName();
}

QList<EmailCreatorAddressEntry> readSystemAddresses()
{
    // One entry per address, each tagged with its interface's name and flags, in interface order.
    QList<EmailCreatorAddressEntry> entries;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces)
        for (const QNetworkAddressEntry& entry : interface.addressEntries())
            entries.append(EmailCreatorAddressEntry{interface.name(), interface.flags(), entry.ip()});
    return entries;
}

// Every message reads the addresses afresh, but the kernel's list (a full routing-socket dump)
// is asked for only after the kernel announced a change; in between the last list still holds.
QList<EmailCreatorAddressEntry> systemAddresses()
{
    // The lock serialises callers so the cached list is never read while being replaced.
    static QMutex lock;
    static NetworkChangeWatch watch;
    static QList<EmailCreatorAddressEntry> entries;
    QMutexLocker locker(&lock);
    if (watch.changedSinceLastCheck())
        entries = readSystemAddresses();
    return entries;
}

bool isEthernetOrWiFiName(const QString& name)
{
    // Only interfaces whose names start with en, eth or wl are considered for the addresses in a
    // message.
    return name.startsWith(QLatin1String("en")) || name.startsWith(QLatin1String("eth")) ||
        name.startsWith(QLatin1String("wl"));
}

enum class SubjectKind { Error, Alert, Test };

struct TextRow {
    SubjectKind subject;
    const char* headerKey; // nullptr: none (the header becomes the subject)
    const char* textKey;   // nullptr with a body template kind: that template
};

// The subject, header and text of a driver event code; false for a code without a row.
bool rowForEventCode(int32_t code, bool aggregated, TextRow* row)
{
    // Fills an alert row and returns true so each case below is a single return.
    const auto alert = [row](const char* header, const char* text) {
        *row = TextRow{SubjectKind::Alert, header, text};
        return true;
    };
    switch (code) {
    case 12:
    case 21:
    case 22:
    case 32:
    case 70:
    case 71:
    case 72:
        *row = TextRow{SubjectKind::Error, nullptr, nullptr};
        return true;
    case 14:
        return alert("kEmailHeaderCorvane3PlusDiskEjectsDetected", "kCVDisksDisappearingErrorEmailMessage");
    case 20:
        return alert(
            "kEmailHeaderCorvaneMirrorMissingSecondaryDisk", "kCVMirrorVolumeMissingDisksDriverErrorEmailMessage");
    case 23:
    case 24:
        return alert("kEmailHeaderCorvaneDiskMissing", "kCorvaneDiskMissingEmailMessage");
    case 25:
        // An aggregated disappearance record uses the _Multiple header and text.
        if (aggregated)
            return alert("kEmailHeaderCorvaneDiskEjectDetected_Multiple",
                "kCVVolumeDiskDisappearedDriverErrorEmailMessage_Multiple");
        return alert("kEmailHeaderCorvaneDiskEjectDetected", "kCVVolumeDiskDisappearedDriverErrorEmailMessage");
    case 26:
        return alert("kEmailHeaderCorvaneRAIDFailed", "kCVVolumeDiskFailedDriverErrorEmailMessage");
    case 30:
    case 31:
        return alert("kEmailHeaderCorvaneIOErrorDetected", "kCVDiskIOErrorEmailMessage");
    case 40:
    case 41:
    case 42:
    case 44:
    case 45:
    case 46:
        // No keys: the generic alert text is used and the header becomes the subject.
        return alert(nullptr, nullptr);
    case 43:
    case 47:
        return alert("kEmailHeaderCorvaneRebuildComplete", "kCVRebuildCompleteEmailMessage");
    case 48:
    case 49:
    case 50:
        return alert("kEmailHeaderCorvaneRebuildFailed", "kCVRebuildDiskDriverErrorEmailMessage");
    case 62:
    case 63:
    case 64:
    case 65:
    case 66:
        return alert("kEmailHeaderCorvaneValidateComplete", "kCVValidateCompletedEmailMessage");
    case 67:
    case 68:
        return alert("kEmailHeaderCorvaneValidateFailed", "kCVValidateDiskDriverErrorEmailMessage");
    case 86:
        return alert("kEmailHeaderCorvaneSMARTFailureDetected", "kCVDiskFailedSMARTTestEmailMessage");
    case 87:
        return alert("kEmailHeaderCorvanePredictedFailureDetected", "kCVDiskPredictedFailureUsingSMARTEmailMessage");
    case 88:
        return alert("kEmailHeaderCorvaneSSDError", "kCV_SSD_WriteLimitExceededWarningEmailMessage");
    case 89:
        return alert("kEmailHeaderCorvaneFlashMediaFailure", "kCV_SSD_WriteLimitExceededErrorEmailMessage");
    case 90:
        return alert("kEmailHeaderCorvaneVerifyComplete", "kCVDiskVerifyCompletedEmailMessage");
    case 91:
        return alert("kEmailHeaderCorvaneCertifyComplete", "kCVDiskCertifyCompletedEmailMessage");
    case 92:
        return alert("kEmailHeaderCorvaneCertifyFailed", "kCVDiskCertifyFailedEmailMessage");
    case 93:
        return alert("kEmailHeaderCorvaneVerifyFailed", "kCVDiskVerifyFailedEmailMessage");
    case 94:
        return alert("kEmailHeaderCorvaneExcessHoursError", "kCVExcessHoursOnDiskEmailMessage");
    case 95:
        // Has its own text but no header, so the header falls back to the subject.
        return alert(nullptr, "kCV_NVMe_CriticalWarning");
    case 96:
        return alert("kEmailHeaderCorvaneSSDNVMeWornOut", "kCV_NVMe_CriticalWarning_AvailableSpare_EmailMessage");
    case 97:
        return alert("kEmailHeaderCorvaneSSDNVMeOverheating", "kCV_NVMe_CriticalWarning_Temperature_EmailMessage");
    case 98:
        return alert(
            "kEmailHeaderCorvaneSSDNVMeHardwareFailure", "kCV_NVMe_CriticalWarning_SubsystemReliability_EmailMessage");
    case 99:
        return alert("kEmailHeaderCorvaneDiskHungReadError", "kDriverEventCodeCVDiskHangReadEmailMessage");
    case 100:
        return alert("kEmailHeaderCorvaneDiskHungWriteError", "kDriverEventCodeCVDiskHangWriteEmailMessage");
    default:
        // A code without a row makes getSubject fail, so no e-mail is made.
        return false;
    }
}

// Description keys of the event codes 12 to 100, indexed by code minus 12.
constexpr int kFirstDescribedEventCode = 12;
// 89 slots for codes 12 to 100; code 25, for example, sits at index 13. Slots not set stay null
// and lookUp turns them into an empty description.
constexpr int kLastDescribedEventCode = 100;

const char* descriptionKeyForEventCode(int32_t code)
{
    static const auto table = [] {
        std::array<const char*, kLastDescribedEventCode - kFirstDescribedEventCode + 1> t{};
        const auto set = [&t](int c, const char* key) { t[size_t(c - kFirstDescribedEventCode)] = key; };
        set(12, "kCVEventQueueFullDriverErrorEmailText");
        set(14, "kCVDisksDisappearingErrorEmailTopic");
        set(20, "kCVMirrorVolumeMissingDisksDriverErrorEmailText");
        set(21, "kCVMirrorPrimaryFailedNewPrimaryDriverErrorEmailText");
        set(22, "kCVMirrorPrimaryFailedNoNewPrimaryDriverErrorEmailText");
        set(23, "kCVVolumeMissingDisksMountDriverErrorEmailText");
        set(24, "kCVVolumeMissingDisksNoMountDriverErrorEmailText");
        set(25, "kCVVolumeDiskDisappearedDriverErrorEmailText");
        set(26, "kCVVolumeDiskFailedDriverErrorEmailText");
        set(30, "kCVDiskReadDriverErrorEmailText");
        set(31, "kCVDiskWriteDriverErrorEmailText");
        set(32, "kCVSuppressingReadWriteDiskErrorEmailText");
        set(40, "kCVRebuildMirrorOutOfSyncDriverErrorEmailText");
        set(41, "kCVRebuildMirrorStartedDriverErrorEmailText");
        set(42, "kCVRebuildMirrorStartedAutomaticallyDriverErrorEmailText");
        set(43, "kCVRebuildMirrorDoneDriverErrorEmailText");
        set(44, "kCVRebuildRAID_OutOfSyncDriverErrorEmailText");
        set(45, "kCVRebuildRAID_StartedDriverErrorEmailText");
        set(46, "kCVRebuildRAID_StartedAutomaticallyDriverErrorEmailText");
        set(47, "kCVRebuildRAID_DoneDriverErrorEmailText");
        set(48, "kCVRebuildDiskReadDriverErrorEmailText");
        set(49, "kCVRebuildDiskWriteDriverErrorEmailText");
        set(50, "kCVRebuildUserErrorEmailTopic");
        // Codes 62 to 66 share one topic key.
        for (int c = 62; c <= 66; ++c)
            set(c, "kCVValidationCompletedEmailTopic");
        set(67, "kCVValidationFailedEmailTopic");
        set(68, "kCVValidationFailedEmailTopic");
        set(70, "kCVOldPartitionTypeDriverErrorEmailText");
        set(71, "kCVInvalidStatusPartitionDriverErrorEmailText");
        set(72, "kCVUnsupportedStatusPartitionDriverErrorEmailText");
        set(86, "kCVDiskFailedSMART_TestEmailText");
        set(87, "kCVDiskPredictedFailureUsingSMART_EmailText");
        set(88, "kCV_SSD_WriteLimitExceededWarningEmailText");
        set(89, "kCV_SSD_WriteLimitExceededErrorEmailText");
        set(90, "kCVDiskVerifyCompletedEmailTopic");
        set(91, "kCVDiskCertifyCompletedEmailTopic");
        set(92, "kCVDiskCertifyFailedEmailTopic");
        set(93, "kCVDiskVerifyFailedEmailTopic");
        set(94, "kCVExcessHoursOnDiskEmailTopic");
        set(96, "kCV_NVMe_CriticalWarningEmailTitle_AvailableSpare");
        set(97, "kCV_NVMe_CriticalWarningEmailTitle_Temperature");
        set(98, "kCV_NVMe_CriticalWarningEmailTitle_SubsystemReliability");
        set(99, "kDriverEventCodeCVDiskHangReadEmailTopic");
        set(100, "kDriverEventCodeCVDiskHangWriteEmailTopic");
        return t;
    }();
    // Codes outside 12 to 100 have no key.
    if (code < kFirstDescribedEventCode || code > kLastDescribedEventCode)
        return nullptr;
    return table[size_t(code - kFirstDescribedEventCode)];
}

const char* descriptionKeyForEmailNotificationNumber(uint32_t number)
{
    static const char* const table[7] = {
        "kSendTestEmailToPrimaryServerEmailNotificationEmailText",
        "kSendTestEmailToAlternateServerEmailNotificationEmailText",
        "kMacRebootedEmailNotificationEmailText",
        "kHighNetworkTrafficEmailNotificationEmailText",
        "kHighCPU_LoadEmailNotificationEmailText",
        "kVolumeAlmostFullEmailNotificationEmailText",
        "kEmailWithPeriodicActivityReportNotificationEmailTopic",
    };
    // Notification numbers 1 to 7 map to index number minus one, so number 3 gives the third key;
    // 0 and anything above 7 give null.
    if (number < 1 || number > 7)
        return nullptr;
    return table[number - 1];
}

const char* learnMorePageForEventCode(int32_t code)
{
    // The page name is appended to the notification pages address by urlStringForDriverEventCode;
    // null sends the reader to the article category instead.
    switch (code) {
    case 14:
        return "disk-surprise-eject-3";
    case 20:
        return "missing-secondary-disk";
    case 23:
    case 24:
        return "raid-disk-missing";
    case 25:
        return "disk-surprise-eject";
    case 26:
        return "raid-disk-failed";
    case 30:
    case 31:
        return "io-error";
    case 48:
    case 49:
    case 50:
        return "rebuild-failed";
    case 67:
    case 68:
        return "validate-failed";
    case 86:
        return "smart-failure";
    case 87:
        return "predicted-failure";
    case 88:
        return "media-wear-ssd";
    case 89:
    case 96:
        return "flash-media-failure";
    case 92:
        return "certify-failed";
    case 93:
        return "verify-failed";
    case 94:
        return "excess-disk-power-on-hours";
    case 97:
        return "flash-media-overheating";
    case 98:
        return "flash-hardware-failure";
    case 99:
        return "disk-hung-read";
    case 100:
        return "disk-hung-write";
    default:
        return nullptr;
    }
}

// The subject, header and text being composed. Values go into the subject as they are and into
// the header and text (which end up inside the HTML page) escaped for HTML.
struct Composition {
    EmailCreatorText subject;
    EmailCreatorText header;
    EmailCreatorText text;

    // Applied to all three parts at once so a placeholder is filled the same way in each.
    void replace(const char* placeholder, const QString& value)
    {
        const QString name = QString::fromLatin1(placeholder);
        const QString escaped = value.toHtmlEscaped();
        subject.replacePlaceholder(name, value);
        header.replacePlaceholder(name, escaped);
        text.replacePlaceholder(name, escaped);
    }
};

} // namespace

bool EmailCreatorFindAddresses(const QList<EmailCreatorAddressEntry>& entries, QString* ipv4, QString* ipv6)
{
    // Walks the entries in order; outputs are written only when an IPv4 and an IPv6 address are
    // found on the same interface, and are left untouched otherwise.
    QString ipv4Text;
    QString ipv6Text;
    QString ipv4Interface;
    QString ipv6Interface;
    bool haveIPv4 = false;
    bool haveIPv6 = false;
    for (const EmailCreatorAddressEntry& entry : entries) {
        if (entry.address.isNull())
            continue;
        // An interface with either the up or the running flag passes this check.
        if (!(entry.flags & (QNetworkInterface::IsUp | QNetworkInterface::IsRunning)))
            continue;
        if (entry.flags & (QNetworkInterface::IsLoopBack | QNetworkInterface::IsPointToPoint))
            continue;
        if (!isEthernetOrWiFiName(entry.interfaceName))
            continue;
        const QAbstractSocket::NetworkLayerProtocol protocol = entry.address.protocol();
        if (protocol == QAbstractSocket::IPv4Protocol) {
            // A later IPv4 address replaces an earlier one, even from another interface.
            ipv4Text = entry.address.toString().left(511);
            ipv4Interface = entry.interfaceName;
            haveIPv4 = true;
        } else if (protocol == QAbstractSocket::IPv6Protocol) {
            // Only the first IPv6 address met on an interface is taken; further ones on the
            // interface last taken are skipped.
            if (entry.interfaceName != ipv6Interface) {
                ipv6Text = entry.address.toString().left(511);
                ipv6Interface = entry.interfaceName;
                haveIPv6 = true;
            }
        } else {
            continue;
        }
        // For example, en0 IPv4 then en0 IPv6 succeeds at the second entry; IPv4 on en0 and IPv6
        // on en1 keeps looking.
        if (haveIPv4 && haveIPv6 && ipv4Interface == ipv6Interface) {
            if (ipv4)
                *ipv4 = ipv4Text;
            if (ipv6)
                *ipv6 = ipv6Text;
            return true;
        }
    }
    return false;
}

EmailCreator::EmailCreator()
{
    // Every string starts empty rather than null, so later isEmpty checks and replacements work
    // before any lookup succeeds.
    fHostNamePtr = fPhysicalLocationPtr = fIPv4AddressStringPtr = fIPv6AddressStringPtr = QString(QLatin1String(""));
    fErrorSubjectPtr = fErrorTextPtr = fAlertSubjectPtr = fAlertTextPtr = QString(QLatin1String(""));
    fDiskDescriptionStringPtr = fVolumeDescriptionStringPtr = QString(QLatin1String(""));

    fAlertSubjectPtr = Localized("kAlertEmailSubject");
    fAlertTextPtr = Localized("kAlertEmailMessage");
    fErrorSubjectPtr = Localized("kErrorEmailSubject");
    fErrorTextPtr = Localized("kErrorEmailMessage");
    fDiskDescriptionStringPtr = Localized("kDiskDescription");
    fVolumeDescriptionStringPtr = Localized("kVolumeDescription");
    // Any missing catalogue entry leaves the creator uninitialised, and
    // composeEmailWithErrorRecord then makes no e-mail.
    fInitialized = !fAlertSubjectPtr.isNull() && !fAlertTextPtr.isNull() && !fErrorSubjectPtr.isNull() &&
        !fErrorTextPtr.isNull() && !fDiskDescriptionStringPtr.isNull() && !fVolumeDescriptionStringPtr.isNull();
    gEmailCreatorPtr = this;
}

EmailCreator::~EmailCreator()
{
    EmailCreator* expected = this;
    // Clears the shared pointer only if a newer creator has not replaced it.
    gEmailCreatorPtr.compare_exchange_strong(expected, nullptr);
}

EmailCreator* EmailCreator::emailCreatorPtr()
{
    return gEmailCreatorPtr;
}

void EmailCreator::setEnabled(bool enabled)
{
    fEnabled = enabled;
}

void EmailCreator::setAddresseesArray(const QVariantList& addressees)
{
    fAddresseesArrayPtr = addressees;
}

void EmailCreator::setPhysicalLocationString(const QString& location)
{
    // A null location is stored as empty, so the location phrase is left out.
    fPhysicalLocationPtr = location.isNull() ? QString(QLatin1String("")) : location;
}

void EmailCreator::setMachineInfoSources(HostNameSource hostName, AddressSource addresses)
{
    QMutexLocker lock(&gMachineInfoSourcesLock);
    // Passing empty functions brings back the system sources.
    gHostNameSource = std::move(hostName);
    gAddressSource = std::move(addresses);
}

void EmailCreator::initializeMachineInfoStrings()
{
    HostNameSource hostNameSource;
    AddressSource addressSource;
    {
        QMutexLocker lock(&gMachineInfoSourcesLock);
        // The sources are copied under the lock and called after it is released, so a slow source
        // does not hold the lock.
        hostNameSource = gHostNameSource ? gHostNameSource : HostNameSource(systemHostName);
        addressSource = gAddressSource ? gAddressSource : AddressSource(systemAddresses);
    }

    const std::optional<QString> hostName = hostNameSource();
    // Without a host name, the strings from the previous call (or the initial empty ones) stay in
    // place.
    if (!hostName)
        return;
    fHostNamePtr = hostName->left(511);

    QString ipv4;
    QString ipv6;
    // When no interface has both address kinds, the address strings keep their previous values and
    // the host name stays unquoted.
    if (!EmailCreatorFindAddresses(addressSource(), &ipv4, &ipv6))
        return;
    // An IPv4 address that fails validation is shown as "not specified"; a found host name is
    // shown in quotes.
    fIPv4AddressStringPtr = IsValidIPv4Address(ipv4) ? ipv4 : kNotSpecified;
    fIPv6AddressStringPtr = ipv6.isEmpty() ? kNotSpecified : ipv6;
    fHostNamePtr = fHostNamePtr.isEmpty() ? kNotSpecified : StringWithQuotes(fHostNamePtr);
}

bool EmailCreator::suppressEmailForEventCode(int32_t eventCode) const
{
    // Codes outside 14 to 100 are never mailed, so code 12 is dropped even though it has a text
    // row; without preferences nothing is mailed.
    if (eventCode < 14 || eventCode > 100)
        return true;
    const Preferences* prefs = Preferences::preferencesPtr();
    if (!prefs)
        return true;
    using Notifications = EmailSettings::NotificationSettings;
    EmailSettings::EventSwitch eventSwitch = nullptr;
    switch (eventCode) {
    case 14:
    case 21:
    case 22:
    case 25:
    case 26:
        eventSwitch = &Notifications::fEmailOnDiskFails;
        break;
    case 20:
        eventSwitch = &Notifications::fEmailOnMirrorVolumeMissingDisk;
        break;
    case 23:
    case 24:
        eventSwitch = &Notifications::fEmailOnRAID_VolumeMissingDisk;
        break;
    case 30:
    case 31:
    case 32:
    case 99:
    case 100:
        eventSwitch = &Notifications::fEmailOnDiskAndVolumeErrors;
        break;
    case 40:
    case 41:
    case 42:
    case 43:
    case 44:
    case 45:
    case 46:
    case 47:
        eventSwitch = &Notifications::fEmailOnRebuildStartStop;
        break;
    case 48:
    case 49:
    case 50:
        eventSwitch = &Notifications::fEmailOnRebuildFails;
        break;
    case 62:
    case 63:
    case 64:
    case 65:
    case 66:
        eventSwitch = &Notifications::fEmailOnValidationComplete;
        break;
    case 67:
    case 68:
        eventSwitch = &Notifications::fEmailOnValidationFailed;
        break;
    case 86:
    case 95:
    case 96:
    case 97:
    case 98:
        eventSwitch = &Notifications::fEmailOnFailedSMART_Test;
        break;
    case 87:
        eventSwitch = &Notifications::fEmailOnPredictedDiskFailureUsingSMART;
        break;
    case 88:
    case 89:
        eventSwitch = &Notifications::fEmailOnSSD_WhichExceedsWriteLimit;
        break;
    case 90:
        eventSwitch = &Notifications::fEmailOnVerificationComplete;
        break;
    case 91:
        eventSwitch = &Notifications::fEmailOnCertificationComplete;
        break;
    case 92:
        eventSwitch = &Notifications::fEmailOnCertificationFailed;
        break;
    case 93:
        eventSwitch = &Notifications::fEmailOnVerificationFailed;
        break;
    case 94:
        eventSwitch = &Notifications::fEmailOnSMARTExcessPowerOnHours;
        break;
    default:
        break;
    }
    // A code in range with no switch (15, for example) is suppressed; the others are mailed only
    // when their preference is on.
    return !(eventSwitch && prefs->emailSettings().mails(eventSwitch));
}

bool EmailCreator::suppressEmailForEmailNotificationNumber(uint32_t emailNotificationNumber) const
{
    // Number 3 depends on the reboot preference, the other listed numbers are always mailed, and
    // any other number is suppressed.
    switch (emailNotificationNumber) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
        return false;
    case 3: {
        const Preferences* prefs = Preferences::preferencesPtr();
        return !(prefs && prefs->emailSettings().mails(&EmailSettings::NotificationSettings::fEmailOnMacReboots));
    }
    default:
        return true;
    }
}

bool EmailCreator::getSubject(QString* subject, QString* header, QString* text, const ErrorRecord& record) const
{
    // Missing output pointers make the call fail without touching the record.
    if (!subject || !header || !text)
        return false;
    const int32_t eventCode = int32_t(record.eventCode());
    if (eventCode != 0) {
        TextRow row{};
        if (!rowForEventCode(eventCode, record.isAggregated(), &row))
            return false;
        *subject = row.subject == SubjectKind::Error ? fErrorSubjectPtr : fAlertSubjectPtr;
        if (row.headerKey)
            *header = lookUp(row.headerKey);
        if (row.textKey)
            *text = lookUp(row.textKey);
        else
            *text = row.subject == SubjectKind::Error ? fErrorTextPtr : fAlertTextPtr;
    } else {
        // Only consulted when the event code is zero, so a nonzero code always wins.
        switch (record.emailNotificationNumber()) {
        case 1:
        case 2:
            *subject = lookUp("kTestEmailSubject");
            *text = lookUp("kTestEmailMessage");
            break;
        case 3:
        case 4:
        case 5:
        case 6:
            *subject = fAlertSubjectPtr;
            *text = fAlertTextPtr;
            break;
        // The periodic report has an empty text; its body comes from the record's message string
        // appended later.
        case 7:
            *subject = fAlertSubjectPtr;
            *text = QString(QLatin1String(""));
            break;
        default:
            return false;
        }
    }
    // An empty header, including a header key whose lookup gave "", becomes the subject.
    if (header->isEmpty())
        *header = *subject;
    return true;
}

QString EmailCreator::errorDescriptionFromErrorRecord(const ErrorRecord& record) const
{
    const int32_t eventCode = int32_t(record.eventCode());
    // Same precedence as getSubject: a nonzero event code uses its table, otherwise the
    // notification number's table; no key gives "".
    if (eventCode != 0)
        return lookUp(descriptionKeyForEventCode(eventCode));
    return lookUp(descriptionKeyForEmailNotificationNumber(record.emailNotificationNumber()));
}

QString EmailCreator::urlStringForDriverEventCode(int32_t eventCode)
{
    if (const char* page = learnMorePageForEventCode(eventCode))
        return QString::fromLatin1(MailPage::kNotificationPagesURL) + QString::fromLatin1(page);
    return QString::fromLatin1(MailPage::kArticleCategoryURL);
}

QString EmailCreator::createHTMLEmailForStatusDisplayState(
    int32_t statusDisplayState, const QString& header, const QString& message, const QString& learnMoreURLString)
{
    const MailPage::Variant variant = MailPage::VariantForStatusDisplayState(statusDisplayState);
    // The catalogue is loaded once per process, so its words for the page are looked up once.
    static const struct {
        QString support = Localized("kSupport");
        QString chatWithUs = Localized("kChatWithUs");
        QString learnMore = Localized("kLearnMore");
        QString zelSupport = Localized("kZelSupport");
        QString siteTerms = Localized("kSiteTerms");
        QString privacyPolicy = Localized("kPrivacyPolicy");
        QString unsubscribe = Localized("kUnsubscribe");
    } words;
    // The argument count depends on the variant: green pages take 7 arguments, red pages 10 (with
    // the learn-more pair and support line), and the others 9.
    QStringList arguments{words.support, words.chatWithUs, header, message};
    if (variant != MailPage::Variant::Green)
        arguments << learnMoreURLString.toHtmlEscaped() << words.learnMore;
    if (variant == MailPage::Variant::Red)
        arguments << words.zelSupport;
    arguments << words.siteTerms << words.privacyPolicy << words.unsubscribe;
    return MailPage::FillFormat(MailPage::PageFormat(variant), arguments);
}

std::optional<EmailCreatorMessage> EmailCreator::composeEmailWithErrorRecord(const ErrorRecord& record)
{
    QString subject;
    QString header;
    QString text;
    const QString unknown = lookUp("kUnknown");

    // Machine info is refreshed on every call, before the enabled check, so it is read even when
    // no e-mail results.
    initializeMachineInfoStrings();
    if (!fInitialized || !fEnabled)
        return std::nullopt;

    const int32_t eventCode = int32_t(record.eventCode());
    if (eventCode != 0) {
        if (suppressEmailForEventCode(eventCode))
            return std::nullopt;
    } else if (record.emailNotificationNumber() != 0) {
        if (suppressEmailForEmailNotificationNumber(record.emailNotificationNumber()))
            return std::nullopt;
    } else {
        // A record with neither an event code nor a notification number makes no e-mail.
        return std::nullopt;
    }

    if (!getSubject(&subject, &header, &text, record))
        return std::nullopt;

    Composition c{EmailCreatorText(subject), EmailCreatorText(header), EmailCreatorText(text)};
    const QString description = errorDescriptionFromErrorRecord(record);
    // The same description is also returned in message.description and in the digest line.
    c.replace("$errordescription", description);

    c.replace("$hostname", fHostNamePtr);
    QString location;
    // Without a location the placeholder is replaced by an empty string.
    if (!fPhysicalLocationPtr.isEmpty())
        location = lookUp("kLocationPhrase").arg(fPhysicalLocationPtr);
    c.replace("$hostlocation", location);
    c.replace("$timestamp", record.timeStamp());
    c.replace("$ipv4_address", fIPv4AddressStringPtr);
    c.replace("$ipv6_address", fIPv6AddressStringPtr);

    // Appended as a template so its placeholder is filled by the replace that follows; the volume
    // template is handled the same way.
    c.text.appendTemplate(QStringLiteral("\n") + fDiskDescriptionStringPtr);
    const std::optional<QString>& disk = record.diskDescriptionString();
    c.replace("$disk_description", disk && !disk->isEmpty() ? *disk : unknown);

    c.text.appendTemplate(QStringLiteral("\n") + fVolumeDescriptionStringPtr);
    const QString quotedVolumeName = StringWithQuotes(record.volumeName());
    // An unnamed volume shows "unknown" for its name, device name and ID; a named volume with ID 0
    // gets an empty ID.
    if (quotedVolumeName.isEmpty()) {
        c.replace("$volumename", unknown);
        c.replace("$volumebsdname", unknown);
        c.replace("$volume_id", unknown);
    } else {
        c.replace("$volumename", quotedVolumeName);
        c.replace("$volumebsdname", record.volumeBSDName().isEmpty() ? unknown : record.volumeBSDName());
        QString volumeID;
        if (record.volumeID() != 0) {
            // 24 bytes, zero-filled, hold the hex digits of a 64-bit value and the terminator.
            char hex[24] = {};
            const uint64_t id = record.volumeID();
            ConvertUInt64ToHexString(&id, hex, false);
            volumeID = QString::fromLatin1(hex);
        }
        c.replace("$volume_id", volumeID);
    }

    // The message string is the caller's own HTML (the activity report, for one): appended as it is.
    if (record.messageStringPtr())
        c.text.appendValue(QStringLiteral("\n\n") + *record.messageStringPtr());

    EmailCreatorMessage message;
    message.subject = c.subject.toString();
    message.header = c.header.toString();
    message.text = c.text.toString();
    message.description = description;
    // For example, "<timestamp>  code 25  disk <disk>  volume <name>  <description>"; a
    // notification record shows n3 in place of the code.
    message.digestLine = QStringLiteral("%1  code %2  disk %3  volume %4  %5")
                             .arg(record.timeStamp(),
                                 eventCode != 0 ? QString::number(eventCode)
                                                : QStringLiteral("n%1").arg(record.emailNotificationNumber()),
                                 disk && !disk->isEmpty() ? *disk : unknown,
                                 record.volumeName().isEmpty() ? unknown : record.volumeName(), description);
    message.statusDisplayState = record.statusDisplayState();
    const QString page = createHTMLEmailForStatusDisplayState(
        record.statusDisplayState(), message.header, message.text, urlStringForDriverEventCode(eventCode));
    // The page is framed by CRLF pairs before it goes to the post office.
    message.body = QStringLiteral("\r\n") + page + QStringLiteral("\r\n");
    const uint32_t number = record.emailNotificationNumber();
    // Numbers 1 and 2 are test messages; number 2 uses the alternate server, all others the
    // primary.
    message.testMessage = number == 1 || number == 2;
    message.usePrimaryServer = number != 2;
    return message;
}

void EmailCreator::createEmailWithErrorRecord(const ErrorRecord& record)
{
    const std::optional<EmailCreatorMessage> message = composeEmailWithErrorRecord(record);
    if (!message)
        return;
    if (message->testMessage) {
        // Test messages go only through CVPostOffice; if the shared post office is not one, the
        // test message is not sent.
        if (CVPostOffice* office = CVPostOffice::cvPostOfficePtr())
            office->sendTestMessage(message->body, message->subject, fAddresseesArrayPtr, message->usePrimaryServer);
    } else if (PostOffice* office = PostOffice::postOfficePtr()) {
        office->sendMessage(
            message->body, message->subject, message->description, fAddresseesArrayPtr, message->digestLine);
    }
}

void EmailCreator::createEmailWithErrorRecord(const ErrorRecordPtr& record)
{
    // A null record is ignored.
    if (record)
        createEmailWithErrorRecord(*record);
}
