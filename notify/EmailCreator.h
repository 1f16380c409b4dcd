#pragma once
// Turns one ErrorRecord into one notification e-mail: decides whether the record is mailed,
// picks subject, header line and text for its event code or e-mail notification number, fills in
// the machine's name, location, addresses, the time stamp and the disk and volume, wraps the
// result into the HTML page of the record's status display state and hands it to the post office.
//
// One instance per process, created by the monitor controller and reached through
// emailCreatorPtr(). Compositions rewrite the machine fields, so they run on one thread (the main
// thread) one at a time.
#include "core/ErrorRecord.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <optional>

// One address of one network interface, as the address lookup walks them.
struct EmailCreatorAddressEntry {
    QString interfaceName;
    QNetworkInterface::InterfaceFlags flags;
    QHostAddress address;
};

// Walks the entries in order and records the first IPv4 and IPv6 address of one Ethernet or
// Wi-Fi interface ("en...", "eth...", "wl..."; up or running; not loopback or point-to-point).
// Stops as soon as both were recorded from the same interface; false when that never happens.
bool EmailCreatorFindAddresses(const QList<EmailCreatorAddressEntry>& entries, QString* ipv4, QString* ipv6);

// A finished message as the composer hands it to the post office.
struct EmailCreatorMessage {
    QString subject;
    QString header;      // with its placeholders filled, as shown on the page
    QString text;        // the message text shown on the page
    QString body;        // CRLF, the page, CRLF
    QString description; // short description for the post office's log lines
    QString digestLine;  // time, code, disk and volume: the event's line in a digest e-mail
    int32_t statusDisplayState = 0;
    bool testMessage = false;
    bool usePrimaryServer = true;
};

class EmailCreator {
public:
    EmailCreator(); // looks up the templates and becomes the shared instance
    ~EmailCreator();
    EmailCreator(const EmailCreator&) = delete;
    EmailCreator& operator=(const EmailCreator&) = delete;

    static EmailCreator* emailCreatorPtr();

    void setEnabled(bool enabled);
    bool isEnabled() const { return fEnabled; }
    bool isInitialized() const { return fInitialized; }
    void setAddresseesArray(const QVariantList& addressees);
    const QVariantList& addresseesArray() const { return fAddresseesArrayPtr; }
    // A null string (no location in the settings) is stored as "".
    void setPhysicalLocationString(const QString& location);

    // The main entry: composes the record's e-mail and hands it to the post office, or does
    // nothing when the record is not mailed.
    void createEmailWithErrorRecord(const ErrorRecord& record);
    void createEmailWithErrorRecord(const ErrorRecordPtr& record);
    // Composition without the hand-over; none when the record is not mailed.
    std::optional<EmailCreatorMessage> composeEmailWithErrorRecord(const ErrorRecord& record);

    void initializeMachineInfoStrings();
    const QString& hostName() const { return fHostNamePtr; }
    const QString& ipv4AddressString() const { return fIPv4AddressStringPtr; }
    const QString& ipv6AddressString() const { return fIPv6AddressStringPtr; }

    bool suppressEmailForEventCode(int32_t eventCode) const;
    bool suppressEmailForEmailNotificationNumber(uint32_t emailNotificationNumber) const;
    bool getSubject(QString* subject, QString* header, QString* text, const ErrorRecord& record) const;
    QString errorDescriptionFromErrorRecord(const ErrorRecord& record) const;
    static QString urlStringForDriverEventCode(int32_t eventCode);
    static QString createHTMLEmailForStatusDisplayState(
        int32_t statusDisplayState, const QString& header, const QString& message, const QString& learnMoreURLString);

    // Where the machine info comes from; the defaults ask the system. An empty function restores
    // the default. The host-name source answers none when the name cannot be read.
    using HostNameSource = std::function<std::optional<QString>()>;
    using AddressSource = std::function<QList<EmailCreatorAddressEntry>()>;
    static void setMachineInfoSources(HostNameSource hostName, AddressSource addresses);

private:
    bool fInitialized = false;
    bool fEnabled = false;
    QString fHostNamePtr;
    QString fPhysicalLocationPtr;
    QString fIPv4AddressStringPtr;
    QString fIPv6AddressStringPtr;
    QString fErrorSubjectPtr;
    QString fErrorTextPtr;
    QString fAlertSubjectPtr;
    QString fAlertTextPtr;
    QString fDiskDescriptionStringPtr;
    QString fVolumeDescriptionStringPtr;
    QVariantList fAddresseesArrayPtr;
};
