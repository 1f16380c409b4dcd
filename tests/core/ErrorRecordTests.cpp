/*
 * Tests ErrorRecord: byte conversion of the driver and operation event records, and how records
 * are filled from them. They also cover the event-code state table, the disk description text,
 * identicalError and the setter rules. Fixture tests install a registry read from a file, which
 * supplies the location, bus and size parts of descriptions. Records about a disk also consult
 * driver commands and a serial-number look-up, both faked here.
 */
#include "TestSupport.h"
#include "core/DriverCommands.h"
#include "core/ErrorRecord.h"
#include "core/EventRecordFactory.h"
#include "platform/FakeRegistry.h"
#include "platform/Localized.h"
#include "util/Conversions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

class ErrorRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If the fixture file cannot be read, SetUp fails the test and shows the reader's error
        // text.
        QString error;
        auto registry =
            FakeRegistry::fromFile(sourcePath(QStringLiteral("tests/core/fixtures/registry.plist")), &error);
        ASSERT_TRUE(registry) << error.toStdString();
        Registry::setShared(registry);
    }
    // The shared registry is cleared so later tests do not see this fixture.
    void TearDown() override { Registry::setShared(nullptr); }
};

DriverEventRec makeRec()
{
    // Every field gets a non-default value. The default display state of 1 differs from the state
    // that code 30 forces, which shows the table takes precedence.
    DriverEventRec rec{};
    rec.fEventCode = 30;
    rec.fDisplayDialog = 1;
    rec.fTimeStamp = 1700000000;
    rec.fCount = 3;
    rec.fDefaultDisplayState = 1;
    rec.fDiskID = 0x1234;
    rec.fVolumeID = 77;
    SetFixedFieldText(rec.fDiskBSDName, "sda");
    SetFixedFieldText(rec.fDiskLabel, "Data");
    SetFixedFieldText(rec.fVolumeName, "Archive");
    SetFixedFieldText(rec.fVolumeBSDName, "sda2");
    return rec;
}

// Answers the disk-ID request for the disks it knows, as the driver would; records every request.
class FakeDriverCommands : public DriverCommands {
public:
    // Every request is recorded. Outputs are cleared first, so unknown disks get ID 0 and an empty
    // label. Only "sdc" gets an ID and a label, whose six bytes carry no terminator and rely on
    // the memset.
    void requestFromDriverDiskID(uint64_t* diskID, char* label, uint32_t labelBufferSize, const char* bsdName) override
    {
        asked.push_back(bsdName);
        *diskID = 0;
        std::memset(label, 0, labelBufferSize);
        if (std::strcmp(bsdName, "sdc") == 0) {
            *diskID = 0xC0FFEE;
            std::memcpy(label, "Photos", 6);
        }
    }
    std::vector<std::string> asked;
};

} // namespace

TEST(DriverEventRecWire, AnyBytesRoundTripAndFieldsAreLittleEndian)
{
    // A fixed seed gives the same bytes on every run.
    std::mt19937 random(7);
    unsigned char bytes[kDriverEventRecSize];
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(random());
    const DriverEventRec rec = DriverEventRecFromBytes(bytes);
    // Random bytes must convert to a record and back unchanged, whatever their values.
    EXPECT_EQ(DriverEventRecToBytes(rec), QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes));

    std::memset(bytes, 0, sizeof bytes);
    bytes[2] = 1;
    bytes[12] = 0x1E;                                                       // event code 30
    bytes[40] = 0xFE, bytes[41] = 0xFF, bytes[42] = 0xFF, bytes[43] = 0xFF; // state -2
    bytes[48] = 0x34, bytes[49] = 0x12, bytes[55] = 0x80;                   // disk ID
    // In a zeroed buffer only the marked fields are set, so the values read back show where each
    // field sits and that multi-byte fields are little-endian.
    const DriverEventRec parsed = DriverEventRecFromBytes(bytes);
    EXPECT_EQ(parsed.fEventCode, 30u);
    EXPECT_EQ(parsed.fDefaultDisplayState, -2);
    EXPECT_EQ(parsed.fDiskID, 0x8000000000001234ull);
    EXPECT_EQ(parsed.fDisplayDialog, 1);

    // The operation record must round-trip arbitrary bytes the same way.
    unsigned char op[kCorvaneEventRecSize];
    for (unsigned char& b : op)
        b = static_cast<unsigned char>(random());
    EXPECT_EQ(
        CorvaneEventRecToBytes(CorvaneEventRecFromBytes(op)), QByteArray(reinterpret_cast<const char*>(op), sizeof op));
}

TEST_F(ErrorRecordTest, DriverRecordFillsEveryField)
{
    const ErrorRecordPtr r = ErrorRecord::createEventRecordWithDriverEventRec(makeRec());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->eventCode(), 30u);
    EXPECT_EQ(r->diskBSDName(), "sda");
    EXPECT_EQ(r->diskLabel(), QString("Data"));
    EXPECT_EQ(r->volumeName(), "Archive");
    EXPECT_EQ(r->volumeBSDName(), "sda2");
    EXPECT_EQ(r->diskID(), 0x1234u);
    EXPECT_EQ(r->volumeID(), 77u);
    EXPECT_EQ(r->count(), 3u);
    EXPECT_TRUE(r->displayDialog());
    EXPECT_EQ(r->statusDisplayState(), 2); // code 30 fixes 2 whatever the default
    EXPECT_EQ(r->timeStamp(), ErrorRecord::formatTimeStamp(1700000000));
    EXPECT_TRUE(r->timeStamp().contains("2023")) << r->timeStamp().toStdString();
    // Records built straight from a driver record get no serial number.
    EXPECT_FALSE(r->diskSerialNumber());
    // The catalogue's phrase carries its own leading separator.
    EXPECT_TRUE(r->diskDescriptionString()->startsWith("sda labeled ")) << r->diskDescriptionString()->toStdString();
    // The description order is BSD name, label phrase, Corvane ID as 16 zero-padded hex digits,
    // then the registry's location, bus and size.
    EXPECT_EQ(r->diskDescriptionString(),
        "sda" + Localized("kDiskLabelPhrase").arg(StringWithQuotes("Data")) +
            ", Corvane ID: 0000000000001234, located at Bay 2, SATA bus, 931 GB");
}

// The text is made when first read: it must stand for the last non-zero time set before each read.
TEST_F(ErrorRecordTest, TimeStampTextFollowsTheLastTimeSet)
{
    ErrorRecord record;
    record.setTimeStamp(1700000000);
    record.setTimeStamp(1600000000);
    record.setTimeStamp(0);
    // The copy is taken before the text is ever read, so it must still produce the text for the
    // last non-zero time.
    const ErrorRecord copy = record;
    EXPECT_EQ(record.timeStamp(), ErrorRecord::formatTimeStamp(1600000000));
    EXPECT_EQ(copy.timeStamp(), ErrorRecord::formatTimeStamp(1600000000));
    record.setTimeStamp(1700000000);
    EXPECT_EQ(record.timeStamp(), ErrorRecord::formatTimeStamp(1700000000));
    // A zero time is ignored, so the text stays at the last non-zero time.
    record.setTimeStamp(0);
    EXPECT_EQ(record.timeStamp(), ErrorRecord::formatTimeStamp(1700000000));
}

TEST_F(ErrorRecordTest, DriverRecordEdgeCases)
{
    DriverEventRec rec = makeRec();
    rec.fEventCode = 0;
    rec.fTimeStamp = 0;
    // Text fields that fill their field have no terminator and must not run into the next field.
    std::memset(rec.fDiskBSDName, 'n', sizeof rec.fDiskBSDName);
    std::memset(rec.fVolumeBSDName, 'v', sizeof rec.fVolumeBSDName);
    const char invalidUTF8[] = "\xC3\x28";
    SetFixedFieldText(rec.fVolumeName, invalidUTF8);
    const ErrorRecordPtr r = ErrorRecord::createEventRecordWithDriverEventRec(rec);
    EXPECT_EQ(r->eventCode(), 0u);
    // A zero driver time stamp yields the localized default text; the next line checks that the
    // key was actually translated and not returned as-is.
    EXPECT_EQ(r->timeStamp(), Localized("kDefaultTimeStamp"));
    EXPECT_NE(r->timeStamp(), "kDefaultTimeStamp");
    EXPECT_EQ(r->diskBSDName(), QString(16, 'n'));
    EXPECT_EQ(r->volumeBSDName(), QString(16, 'v'));
    // An invalid UTF-8 volume name comes out empty.
    EXPECT_EQ(r->volumeName(), "");

    // An invalid volume BSD name is ignored; an empty disk name still starts the description.
    DriverEventRec empty = makeRec();
    SetFixedFieldText(empty.fDiskBSDName, "");
    SetFixedFieldText(empty.fVolumeBSDName, invalidUTF8);
    const ErrorRecordPtr e = ErrorRecord::createEventRecordWithDriverEventRec(empty);
    EXPECT_EQ(e->diskBSDName(), "");
    EXPECT_EQ(e->volumeBSDName(), Localized("kDefaultVolumeBSDName"));
    // With an empty BSD name, the description begins with the label phrase, and no registry part
    // follows.
    EXPECT_EQ(e->diskDescriptionString(),
        Localized("kDiskLabelPhrase").arg(StringWithQuotes("Data")) + ", Corvane ID: 0000000000001234");
}

TEST_F(ErrorRecordTest, DescriptionTable)
{
    // The label phrase is built once here for the expected strings.
    const QString label = Localized("kDiskLabelPhrase").arg(StringWithQuotes("L"));
    struct Case {
        const char* bsd;
        const char* label;
        const char* serial;
        uint64_t id;
        QString expected;
    } cases[] = {
        {"sdb", nullptr, nullptr, 0, "sdb, USB 3 bus, 0.49 KB"},
        {"sdc", nullptr, nullptr, 0, "sdc"}, // bus unknown: no registry part
        {"nvme0n1", "", "", 0, "nvme0n1, located at Thunderbolt, PCI bus, 1.40 GB"},
        {"disk9", "L", "S1", 0xABCDEF, "disk9" + label + ", serial number S1, Corvane ID: 0000000000ABCDEF"},
        {"disk9", nullptr, "S1", 0, "disk9, serial number S1"},
    };
    for (const Case& c : cases) {
        ErrorRecord r;
        r.setDiskBSDNameAndLabel(c.bsd, c.label);
        if (c.serial)
            r.setDiskSerialNumber(QString(c.serial));
        r.setDiskID(c.id);
        r.buildDiskDescriptionString();
        EXPECT_EQ(r.diskDescriptionString().value_or("<none>"), c.expected) << c.bsd;
    }
    // Text supplied from outside is inserted, never read as a template.
    ErrorRecord r;
    // Placeholders in the label, such as "%1 %2", are inserted as-is and never expanded.
    r.setDiskBSDNameAndLabel("disk9", "%1 %2");
    r.buildDiskDescriptionString();
    EXPECT_EQ(r.diskDescriptionString(), "disk9" + Localized("kDiskLabelPhrase").arg(StringWithQuotes("%1 %2")));
}

TEST_F(ErrorRecordTest, AlertAndEmailRecordsHaveNoDescription)
{
    // Alert records show a dialog and get a current time stamp; e-mail records show no dialog.
    // Neither kind has a disk description.
    const ErrorRecordPtr alert = ErrorRecord::createEventRecordWithAlertPanelNumber(3, QString("m"));
    EXPECT_TRUE(alert->displayDialog());
    EXPECT_EQ(alert->alertPanelNumber(), 3u);
    EXPECT_FALSE(alert->diskDescriptionString());
    EXPECT_NE(alert->timeStamp(), Localized("kDefaultTimeStamp"));
    const ErrorRecordPtr mail = ErrorRecord::createEventRecordWithEmailNotificationNumber(7, std::nullopt);
    EXPECT_FALSE(mail->displayDialog());
    EXPECT_EQ(mail->emailNotificationNumber(), 7u);
    EXPECT_FALSE(mail->diskDescriptionString());
    EXPECT_FALSE(mail->messageStringPtr());
}

TEST_F(ErrorRecordTest, RecordsAboutADiskAskTheDriverAndTheDiskList)
{
    FakeDriverCommands driver;
    std::vector<QString> serialsAsked;
    // The look-up records each name it is asked about and returns a serial only for "sdc".
    const EventRecordFactory records(&driver, [&](const QString& bsdName) -> std::optional<QString> {
        serialsAsked.push_back(bsdName);
        return bsdName == "sdc" ? std::optional<QString>("SN-1") : std::nullopt;
    });

    // "sdc" is known to driver and disk list but not to the registry: no location, bus or size.
    const ErrorRecordPtr known = ErrorRecord::createEventRecordWithEventCode(records, 86, "sdc");
    EXPECT_EQ(known->diskID(), 0xC0FFEEu);
    EXPECT_EQ(known->diskLabel(), QString("Photos"));
    EXPECT_EQ(known->diskSerialNumber(), QString("SN-1"));
    // Code 86 takes state 3 from the table.
    EXPECT_EQ(known->statusDisplayState(), 3);
    EXPECT_FALSE(known->displayDialog());
    EXPECT_NE(known->timeStamp(), Localized("kDefaultTimeStamp"));
    EXPECT_EQ(known->diskDescriptionString(),
        "sdc" + Localized("kDiskLabelPhrase").arg(StringWithQuotes("Photos")) +
            Localized("kDiskSerialNumberPhrase").arg(QStringLiteral("SN-1")) + ", Corvane ID: 0000000000C0FFEE");

    // A disk neither knows: ID 0, an empty label, no serial; a code without a state of its own gets 1.
    const ErrorRecordPtr unknown = ErrorRecord::createEventRecordWithEventCode(records, 83, "sdz");
    EXPECT_EQ(unknown->diskID(), 0u);
    EXPECT_EQ(unknown->diskLabel(), QString(""));
    EXPECT_FALSE(unknown->diskSerialNumber());
    EXPECT_EQ(unknown->statusDisplayState(), 1);
    EXPECT_EQ(unknown->diskDescriptionString(), QString("sdz"));

    // Without a BSD name nobody is asked and the name keeps its default.
    const ErrorRecordPtr unnamed = ErrorRecord::createEventRecordWithEventCode(records, 84, nullptr);
    EXPECT_EQ(unnamed->diskBSDName(), Localized("kDefaultDiskBSDName"));
    EXPECT_EQ(unnamed->diskLabel(), QString(""));

    // An operation record goes the same way; its table's state and volume ID replace the record's.
    CorvaneEventRec certifyError{};
    certifyError.fKind = 114;
    certifyError.fOperation = 66;
    certifyError.fVolumeID = 5;
    // The expectations show that this kind and operation yield event code 92, state 2 and volume
    // ID 5. The disk data comes from the driver and the look-up, as for code records.
    const ErrorRecordPtr operation = ErrorRecord::createEventRecordWithCorvaneEventRec(records, &certifyError, "sdc");
    ASSERT_TRUE(operation);
    EXPECT_EQ(operation->eventCode(), 92u);
    EXPECT_EQ(operation->statusDisplayState(), 2); // code 92 alone would give 1
    EXPECT_EQ(operation->volumeID(), 5u);
    EXPECT_EQ(operation->diskID(), 0xC0FFEEu);
    EXPECT_EQ(operation->diskSerialNumber(), QString("SN-1"));

    // Each named record asked both services exactly once, in creation order.
    EXPECT_EQ(driver.asked, (std::vector<std::string>{"sdc", "sdz", "sdc"}));
    EXPECT_EQ(serialsAsked, (std::vector<QString>{"sdc", "sdz", "sdc"}));

    // Without driver commands or a look-up, records are still made, with ID 0 and an empty label.
    const EventRecordFactory bare(nullptr, {});
    const ErrorRecordPtr alone = bare.createEventRecordWithEventCode(86, "sdc");
    EXPECT_EQ(alone->diskID(), 0u);
    EXPECT_EQ(alone->diskLabel(), QString(""));
    EXPECT_FALSE(alone->diskSerialNumber());
}

TEST(ErrorRecordState, TableOfEventCodes)
{
    // The first three groups always map to 1, 2 and 3, whatever default is passed. Codes outside
    // the table, including 0 and negative values, return the default unchanged.
    for (int code : {43, 47, 62, 63, 64, 65, 66})
        EXPECT_EQ(ErrorRecord::statusDisplayStateForEventCode(code, 3), 1) << code;
    for (int code : {14, 20, 21, 25, 30, 31, 32, 50, 67, 68, 88, 93, 94, 99, 100})
        EXPECT_EQ(ErrorRecord::statusDisplayStateForEventCode(code, 1), 2) << code;
    for (int code : {23, 24, 26, 48, 49, 86, 87, 89, 95, 96, 97, 98})
        EXPECT_EQ(ErrorRecord::statusDisplayStateForEventCode(code, 1), 3) << code;
    for (int code : {0, 10, 13, 15, 22, 33, 42, 51, 69, 85, 90, 92, 101, -5})
        EXPECT_EQ(ErrorRecord::statusDisplayStateForEventCode(code, 7), 7) << code;
}

TEST(ErrorRecordIdentity, Table)
{
    struct Side {
        uint32_t code = 0, alert = 0;
        const char* bsd = "disk1";
        const char* volume = "V";
        uint64_t volumeID = 1, diskID = 5;
        std::optional<QString> message = std::nullopt;
    };
    // Each side is built through the setters; unset fields share the same BSD name, volume name
    // and IDs, so each row differs only in what it names.
    auto make = [](const Side& s) {
        ErrorRecord r;
        r.setEventCode(s.code);
        r.setAlertPanelNumber(s.alert);
        r.setDiskBSDNameAndLabel(s.bsd, nullptr);
        r.setVolumeName(s.volume);
        r.setVolumeID(s.volumeID);
        r.setDiskID(s.diskID);
        r.setMessageString(s.message);
        return r;
    };
    struct Case {
        const char* what;
        Side mine, other;
        bool identical;
    } cases[] = {
        {"same event, messages differ", {.code = 30, .message = "a"}, {.code = 30, .message = "b"}, true},
        {"disk IDs differ", {.code = 30}, {.code = 30, .diskID = 6}, false},
        {"codes differ", {.code = 30}, {.code = 31}, false},
        {"BSD names differ", {.code = 30}, {.code = 30, .bsd = "disk2"}, false},
        {"volume names differ", {.code = 30}, {.code = 30, .volume = "W"}, false},
        {"volume IDs differ", {.code = 30}, {.code = 30, .volumeID = 2}, false},
        {"code and alert, messages differ", {.code = 30, .alert = 12, .message = "a"},
            {.code = 30, .alert = 12, .message = "b"}, false},
        {"code and alert 11", {.code = 30, .alert = 11, .message = "a"}, {.code = 30, .alert = 11, .message = "b"},
            true},
        {"alert 11, messages differ", {.alert = 11, .message = "a"}, {.alert = 11, .message = "b"}, true},
        {"alert 12, messages differ", {.alert = 12, .message = "a"}, {.alert = 12, .message = "b"}, false},
        {"alert 12, one message missing", {.alert = 12, .message = "a"}, {.alert = 12}, true},
        {"alert numbers differ", {.alert = 12}, {.alert = 13}, false},
        {"no numbers at all", {}, {.code = 30, .alert = 4, .diskID = 9}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(make(c.mine).identicalError(make(c.other)), c.identical) << c.what;
}

TEST(ErrorRecordSetters, Rules)
{
    // A new record starts with the localized default BSD and volume names.
    ErrorRecord r;
    EXPECT_EQ(r.diskBSDName(), Localized("kDefaultDiskBSDName"));
    EXPECT_EQ(r.volumeName(), Localized("kDefaultVolumeName"));
    r.setEventCode(12);
    // A zero event code is ignored, so 12 stays.
    r.setEventCode(0);
    EXPECT_EQ(r.eventCode(), 12u);
    // A null BSD name keeps the default name but still sets the label.
    r.setDiskBSDNameAndLabel(nullptr, "L");
    EXPECT_EQ(r.diskBSDName(), Localized("kDefaultDiskBSDName"));
    // An invalid UTF-8 name becomes empty, and the null label leaves the earlier label in place.
    r.setDiskBSDNameAndLabel("\xFF", nullptr);
    EXPECT_EQ(r.diskBSDName(), "");
    EXPECT_EQ(r.diskLabel(), QString("L"));
    r.setDiskDescriptionString(QString("d"));
    // Empty and absent descriptions are ignored, and so is an absent serial number below, so
    // earlier values stay.
    r.setDiskDescriptionString(QString());
    r.setDiskDescriptionString(std::nullopt);
    EXPECT_EQ(r.diskDescriptionString(), QString("d"));
    r.setDiskSerialNumber(QString("S"));
    r.setDiskSerialNumber(std::nullopt);
    EXPECT_EQ(r.diskSerialNumber(), QString("S"));
    // A null volume name leaves the default in place.
    r.setVolumeName(nullptr);
    EXPECT_EQ(r.volumeName(), Localized("kDefaultVolumeName"));
}
