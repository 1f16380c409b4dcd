// The property-list codec: round trips of every type through files, binary input, and the errors.
#include "util/PropertyList.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QTemporaryDir>
#include <QTimeZone>

#include <plist/plist.h>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The binary form of an XML property list, made by libplist itself.
QByteArray binaryFromXml(const QByteArray& xml)
{
    plist_t root = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    if (root == nullptr)
        return {};
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    plist_free(root);
    QByteArray result(bin, qsizetype(length));
    plist_to_bin_free(bin);
    return result;
}

QByteArray binaryOf(plist_t root)
{
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bin, &length);
    plist_free(root);
    QByteArray result(bin, qsizetype(length));
    plist_to_bin_free(bin);
    return result;
}

class PropertyListFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(fDir.isValid()); }
    QString file(const QString& name) const { return fDir.filePath(name); }

    // Writes value, reads it back, and returns what came back (invalid on failure).
    QVariant roundTrip(const QVariant& value)
    {
        const QString path = file(QStringLiteral("roundtrip.plist"));
        QString error;
        EXPECT_TRUE(PropertyList::write(path, value, &error)) << qPrintable(error);
        const std::optional<QVariant> back = PropertyList::read(path, &error);
        EXPECT_TRUE(back.has_value()) << qPrintable(error);
        return back.value_or(QVariant());
    }

    QTemporaryDir fDir;
};

} // namespace

// Integers come back as qlonglong whenever they fit in a signed 64-bit value, even if written
// unsigned (4000000000ull comes back qlonglong). Only 2^63 and above stay qulonglong. A float
// widens to double. A date with an offset is converted to UTC (12:00 at +2 h becomes 10:00). On
// write, milliseconds are dropped rather than rounded, on either side of the reference date.
TEST_F(PropertyListFiles, ScalarsRoundTripWithTheirTypes)
{
    struct Case {
        QVariant written;
        QVariant read; // what comes back, type included
    } cases[] = {
        {true, true},
        {false, false},
        {QString(), QString()},
        {QStringLiteral("Disk \"1\" <a&b> \u00e9\u00df \u2603"),
            QStringLiteral("Disk \"1\" <a&b> \u00e9\u00df \u2603")},
        {42, qlonglong(42)},
        {0u, qlonglong(0)},
        {qlonglong(-1), qlonglong(-1)},
        {qlonglong(-5), qlonglong(-5)},
        {qlonglong(LLONG_MIN), qlonglong(LLONG_MIN)},
        {qlonglong(LLONG_MAX), qlonglong(LLONG_MAX)},
        {qulonglong(4000000000ull), qlonglong(4000000000ll)},
        {qulonglong(LLONG_MAX) + 1, qulonglong(LLONG_MAX) + 1}, // 2^63
        {qulonglong(ULLONG_MAX), qulonglong(ULLONG_MAX)},       // 2^64 - 1
        {0.1, 0.1},
        {-2.5, -2.5},
        {1e300, 1e300},
        {1.0f / 3.0f, double(1.0f / 3.0f)},
        {utc(2024, 3, 5, 14, 7, 9), utc(2024, 3, 5, 14, 7, 9)},
        {utc(1999, 12, 31, 23, 59, 50), utc(1999, 12, 31, 23, 59, 50)}, // before the reference date
        {utc(2001, 1, 1, 0, 0, 0), utc(2001, 1, 1, 0, 0, 0)},
        {QDateTime(QDate(2024, 7, 1), QTime(12, 0), QTimeZone(3600 * 2)), utc(2024, 7, 1, 10, 0, 0)},
        {utc(2024, 3, 5, 14, 7, 9, 750), utc(2024, 3, 5, 14, 7, 9)}, // whole seconds, floored
        {utc(2000, 12, 31, 23, 59, 59, 500), utc(2000, 12, 31, 23, 59, 59)},
        {QByteArray("\0\1\2\xff bytes", 10), QByteArray("\0\1\2\xff bytes", 10)},
        {QByteArray(), QByteArray()},
    };
    // Each case goes through the same file, so every iteration after the first also exercises
    // write replacing an existing file.
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.written.toString()));
        const QVariant back = roundTrip(c.written);
        // The type is checked apart from equality so that a value returning with the wrong type is
        // reported by itself.
        EXPECT_EQ(back.typeId(), c.read.typeId()) << back.typeName();
        EXPECT_EQ(back, c.read) << qPrintable(back.toString());
    }
}

// Equality alone cannot show the integer types inside nested lists, so the Counters entries are
// checked one by one for ULongLong and LongLong. The Deep entry nests four containers, well under
// the depth that DeepNestingIsRefusedNotRecursed refuses.
TEST_F(PropertyListFiles, NestedContainersRoundTrip)
{
    QVariantMap disk{
        {QStringLiteral("Name"), QStringLiteral("Disk 1")},
        {QStringLiteral("Size"), qlonglong(4000787030016)},
        {QStringLiteral("WWN"), QByteArray::fromHex("50014ee00abcdef9")},
        {QStringLiteral("LastCheck"), utc(2024, 3, 5, 14, 7, 9)},
        {QStringLiteral("Counters"), QVariantList{qulonglong(ULLONG_MAX), qlonglong(-1), 0.5, false}},
    };
    QVariantMap root{
        {QStringLiteral("Disks"), QVariantList{disk, QVariantMap(), QVariantList()}},
        {QStringLiteral("Version"), QStringLiteral("6.2.1")},
        {QStringLiteral("Empty"), QVariantMap()},
        {QStringLiteral("Deep"), QVariantList{QVariantList{QVariantList{QVariantMap{{QStringLiteral("x"), 1.5}}}}}},
    };
    const QVariant back = roundTrip(root);
    EXPECT_EQ(back, QVariant(root));
    const QVariantMap backDisk = back.toMap().value(QStringLiteral("Disks")).toList().at(0).toMap();
    EXPECT_EQ(backDisk.value(QStringLiteral("Counters")).toList().at(0).typeId(), QMetaType::ULongLong);
    EXPECT_EQ(backDisk.value(QStringLiteral("Counters")).toList().at(1).typeId(), QMetaType::LongLong);

    // Hashes and string lists are written as dictionaries and arrays.
    const QVariantHash hash{{QStringLiteral("b"), 2}, {QStringLiteral("a"), QStringList{"x", "y"}}};
    // A QVariantHash comes back as a QVariantMap, and a QStringList comes back as a QVariantList
    // of QString. The int 2 comes back as qlonglong, so the expected map spells those types out.
    const QVariant fromHash = roundTrip(hash);
    EXPECT_EQ(fromHash,
        QVariant(QVariantMap{{QStringLiteral("a"), QVariantList{QStringLiteral("x"), QStringLiteral("y")}},
            {QStringLiteral("b"), qlonglong(2)}}));
}

// A negative value is written as signed decimal. ULLONG_MAX is written as its full unsigned
// decimal rather than as -1, and the output starts with an XML declaration.
TEST_F(PropertyListFiles, XmlTextOfIntegersKeepsSign)
{
    const QByteArray xml = PropertyList::toXml(QVariantList{qlonglong(-1), qulonglong(ULLONG_MAX)});
    EXPECT_TRUE(xml.contains("<integer>-1</integer>")) << xml.constData();
    EXPECT_TRUE(xml.contains("<integer>18446744073709551615</integer>")) << xml.constData();
    EXPECT_TRUE(xml.startsWith("<?xml")) << xml.constData();
}

// The input is built by having libplist convert the codec's own XML into binary. read() then has
// to recognise the bplist00 form by itself and still keep the unsigned type of "huge".
TEST_F(PropertyListFiles, ReadsBinaryPropertyLists)
{
    const QVariantMap value{
        {QStringLiteral("negative"), qlonglong(-7)},
        {QStringLiteral("huge"), qulonglong(ULLONG_MAX)},
        {QStringLiteral("text"), QStringLiteral("\u00e9t\u00e9")},
        {QStringLiteral("when"), utc(2024, 3, 5, 14, 7, 9)},
        {QStringLiteral("data"), QByteArray("\0\1", 2)},
        {QStringLiteral("list"), QVariantList{true, 2.25}},
    };
    const QByteArray binary = binaryFromXml(PropertyList::toXml(value));
    ASSERT_TRUE(binary.startsWith("bplist00"));
    const QString path = file(QStringLiteral("binary.plist"));
    ASSERT_TRUE(writeBytes(path, binary));
    QString error;
    const std::optional<QVariant> back = PropertyList::read(path, &error);
    ASSERT_TRUE(back.has_value()) << qPrintable(error);
    EXPECT_EQ(*back, QVariant(value));
    EXPECT_EQ(back->toMap().value(QStringLiteral("huge")).typeId(), QMetaType::ULongLong);
}

// The corpus folder comes from CORVANE_SOURCE_DIR. If that variable is unset, the path is relative
// and the open assertion stops the test. A reason of "" means the file must load; otherwise the
// error must contain that text.
TEST(PropertyListBinary, SharedReferenceBombsAndCyclesAreRefusedBeforeParsing)
{
    const QString corpus = qEnvironmentVariable("CORVANE_SOURCE_DIR") + QStringLiteral("/fuzz/settings_plist/corpus/");
    struct Case {
        const char* file;
        const char* reason; // empty: read as usual
    } cases[] = {
        {"bomb_shared_references.bplist", "expands to more than 1000000 objects"},
        {"bomb_in_email_settings.bplist", "expands to more than 1000000 objects"},
        {"cycle.bplist", "reference cycle"},
        {"email_settings.bplist", ""},
        {"disk_preferences.bplist", ""},
    };
    for (const Case& c : cases) {
        QFile file(corpus + QString::fromLatin1(c.file));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.file;
        const QByteArray bytes = file.readAll();
        QString error;
        const std::optional<QVariant> value = PropertyList::fromData(bytes, &error);
        // Only the first character of reason is tested, which tells the empty-string cases apart
        // from the expected refusals.
        if (*c.reason) {
            EXPECT_FALSE(value) << c.file;
            EXPECT_TRUE(error.contains(QLatin1String(c.reason))) << c.file << ": " << error.toStdString();
        } else {
            EXPECT_TRUE(value) << c.file << ": " << error.toStdString();
        }
        // Every cut of the file is refused or read, never more.
        for (qsizetype cut = 1; cut < bytes.size(); cut += 7)
            (void)PropertyList::fromData(bytes.left(cut));
    }
}

// plist_new_date counts seconds and microseconds from 2001-01-01 UTC. For example, -1 s plus
// 500000 µs is -0.5 s, which is 23:59:59.500 the day before, and -10 s plus 250000 µs is -9.75 s,
// which is 23:59:50.250. Unlike write, reading keeps the milliseconds.
TEST_F(PropertyListFiles, BinaryDatesKeepMillisecondsOnBothSidesOfTheReferenceDate)
{
    struct Case {
        int32_t sec;
        int32_t usec;
        QDateTime expected;
    } cases[] = {
        {5, 250000, utc(2001, 1, 1, 0, 0, 5, 250)},
        {0, 500000, utc(2001, 1, 1, 0, 0, 0, 500)},
        {-1, 500000, utc(2000, 12, 31, 23, 59, 59, 500)}, // -0.5 s
        {-10, 250000, utc(2000, 12, 31, 23, 59, 50, 250)},
    };
    for (const Case& c : cases) {
        const std::optional<QVariant> back = PropertyList::fromData(binaryOf(plist_new_date(c.sec, c.usec)));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->toDateTime(), c.expected) << c.sec << " " << c.usec;
    }
}

// The same error string is reused by every check, and each check follows a fresh failure, so each
// message is tested from that one failure alone.
TEST_F(PropertyListFiles, ReadErrorsAreClear)
{
    QString error;
    EXPECT_FALSE(PropertyList::read(file(QStringLiteral("missing.plist")), &error).has_value());
    EXPECT_TRUE(error.contains(QStringLiteral("missing.plist"))) << qPrintable(error);
    EXPECT_TRUE(error.contains(QStringLiteral("no such file"))) << qPrintable(error);

    const QString garbage = file(QStringLiteral("garbage.plist"));
    ASSERT_TRUE(writeBytes(garbage, "this is not a property list\n"));
    EXPECT_FALSE(PropertyList::read(garbage, &error).has_value());
    EXPECT_TRUE(error.contains(QStringLiteral("not a valid property list"))) << qPrintable(error);

    const QString truncated = file(QStringLiteral("truncated.plist"));
    const QByteArray xml = PropertyList::toXml(QVariantMap{{QStringLiteral("a"), QVariantList{1, 2, 3}}});
    // Cutting the XML at half its length leaves open elements, so this is refused for being
    // unfinished rather than for not being XML, and the message must name the file.
    ASSERT_TRUE(writeBytes(truncated, xml.left(xml.size() / 2)));
    EXPECT_FALSE(PropertyList::read(truncated, &error).has_value());
    EXPECT_TRUE(error.contains(QStringLiteral("truncated.plist"))) << qPrintable(error);

    const QString badBinary = file(QStringLiteral("bad-binary.plist"));
    // The header is valid but the 40 0xff bytes cannot form a trailer or object table, so only a
    // non-empty error is required.
    ASSERT_TRUE(writeBytes(badBinary, QByteArray("bplist00") + QByteArray(40, '\xff')));
    EXPECT_FALSE(PropertyList::read(badBinary, &error).has_value());
    EXPECT_FALSE(error.isEmpty());

    const QString empty = file(QStringLiteral("empty.plist"));
    ASSERT_TRUE(writeBytes(empty, QByteArray()));
    EXPECT_FALSE(PropertyList::read(empty, &error).has_value());
    EXPECT_TRUE(error.contains(QStringLiteral("empty"))) << qPrintable(error);

    EXPECT_FALSE(PropertyList::read(fDir.path(), &error).has_value());
    EXPECT_TRUE(error.contains(QStringLiteral("folder"))) << qPrintable(error);

    // An empty path and a null error pointer are both accepted without a crash.
    EXPECT_FALSE(PropertyList::read(QString(), &error).has_value()); // no path
    EXPECT_FALSE(PropertyList::read(garbage).has_value());           // no error wanted: fine too
}

TEST_F(PropertyListFiles, UnreadableFileIsRefused)
{
    // Root reads files whatever their mode, so the refusal cannot happen there.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads files whatever their mode";
    const QString path = file(QStringLiteral("secret.plist"));
    ASSERT_TRUE(PropertyList::write(path, QVariantMap{{QStringLiteral("a"), 1}}));
    // Mode 0 removes every permission bit, so opening the file must fail with permission denied.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    QString error;
    EXPECT_FALSE(PropertyList::read(path, &error).has_value());
    EXPECT_TRUE(error.contains(QStringLiteral("permission denied"))) << qPrintable(error);
}

// The target reads fine on its own, so the refusal comes from the link itself and not from its
// content.
TEST_F(PropertyListFiles, SymbolicLinkIsNotFollowedOnRead)
{
    const QString target = file(QStringLiteral("real.plist"));
    ASSERT_TRUE(PropertyList::write(target, QVariantMap{{QStringLiteral("a"), 1}}));
    const QString link = file(QStringLiteral("link.plist"));
    ASSERT_TRUE(QFile::link(target, link));
    QString error;
    EXPECT_FALSE(PropertyList::read(link, &error).has_value());
    EXPECT_TRUE(error.contains(QStringLiteral("symbolic link"))) << qPrintable(error);
    EXPECT_TRUE(PropertyList::read(target).has_value());
}

TEST_F(PropertyListFiles, WriteReplacesAtomicallyAndLeavesNoTemporaryFile)
{
    const QString path = file(QStringLiteral("Settings.plist"));
    ASSERT_TRUE(PropertyList::write(path, QVariantMap{{QStringLiteral("v"), 1}}));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    ASSERT_TRUE(PropertyList::write(path, QVariantMap{{QStringLiteral("v"), 2}}));
    EXPECT_EQ(PropertyList::read(path).value_or(QVariant()).toMap().value(QStringLiteral("v")), QVariant(qlonglong(2)));
    // The mask 0x7777 keeps Qt's read, write and execute flags for owner, user, group and other. A
    // file rewritten after chmod 0600 must stay owner read/write only.
    EXPECT_EQ(QFileInfo(path).permissions() & 0x7777,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser)
        << "an existing file keeps its mode";
    // Listing hidden and system entries too shows that no temporary file is left beside the
    // result.
    EXPECT_EQ(QDir(fDir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
        QStringList{QStringLiteral("Settings.plist")});

    struct stat st { };
    const QString fresh = file(QStringLiteral("Fresh.plist"));
    ASSERT_TRUE(PropertyList::write(fresh, QVariantList{}));
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &st), 0);
    // A file created by write has no earlier mode to keep, so it must come out as exactly 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(PropertyListFiles, WriteReplacesASymbolicLinkInsteadOfItsTarget)
{
    const QString target = file(QStringLiteral("elsewhere.txt"));
    ASSERT_TRUE(writeBytes(target, "keep me"));
    const QString link = file(QStringLiteral("Settings.plist"));
    ASSERT_TRUE(QFile::link(target, link));
    // The link is replaced by a regular file, and the file it pointed at still holds "keep me".
    ASSERT_TRUE(PropertyList::write(link, QVariantMap{{QStringLiteral("v"), 1}}));
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep me"));
}

TEST_F(PropertyListFiles, WriteErrors)
{
    QString error;
    // A missing parent folder fails, and the message must name the file.
    EXPECT_FALSE(PropertyList::write(file(QStringLiteral("no/such/folder/x.plist")), QVariantMap(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("x.plist"))) << qPrintable(error);

    const QString path = file(QStringLiteral("unsupported.plist"));
    // An unsupported value is reported by its type name and by its quoted key, and no file may be
    // created.
    EXPECT_FALSE(PropertyList::write(path, QVariantMap{{QStringLiteral("p"), QPoint(1, 2)}}, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("QPoint"))) << qPrintable(error);
    EXPECT_TRUE(error.contains(QStringLiteral("\"p\""))) << qPrintable(error);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(PropertyList::write(path, QVariant(), &error));
    EXPECT_TRUE(PropertyList::toXml(QVariant()).isEmpty());
    // 2100-01-01 does not fit in 32-bit seconds, so write refuses it with a range error.
    EXPECT_FALSE(PropertyList::write(path, utc(2100, 1, 1, 0, 0, 0), &error)); // beyond 32-bit seconds
    EXPECT_TRUE(error.contains(QStringLiteral("range"))) << qPrintable(error);
    // None of the failed writes above may leave any file, temporary or partial, in the folder.
    EXPECT_EQ(QDir(fDir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
}

// 300 nested arrays must be refused with a "nested" error rather than walked recursively. Empty
// input is refused too.
TEST(PropertyListData, DeepNestingIsRefusedNotRecursed)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";
    for (int i = 0; i < 300; ++i)
        xml += "<array>";
    for (int i = 0; i < 300; ++i)
        xml += "</array>";
    xml += "</plist>";
    QString error;
    EXPECT_FALSE(PropertyList::fromData(xml, &error).has_value());
    EXPECT_TRUE(error.contains(QStringLiteral("nested"))) << qPrintable(error);
    EXPECT_FALSE(PropertyList::fromData(QByteArray(), &error).has_value());
}

TEST(PropertyListData, BinaryTextsHoldingNulBytesAreReadNotFatal)
{
    // {"a": "x\0y", "b": ["q\0"]} and {"k\0z": 1} in binary form, as a hostile file may hold them.
    const QByteArray strings = QByteArray::fromHex("62706c6973743030d2010203045161516253780079a105527100080d0f111517000"
                                                   "000000000010100000000000000060000000000000000000000000000001a");
    const QByteArray key = QByteArray::fromHex(
        "62706c6973743030d10102536b007a1001080b0f0000000000000101000000000000000300000000000000000000000000000011");
    // Reading this must succeed, with each text cut at its NUL byte.
    const std::optional<QVariant> value = PropertyList::fromData(strings);
    ASSERT_TRUE(value.has_value());
    // libplist ends the text at the NUL byte.
    EXPECT_EQ(value->toMap().value(QStringLiteral("a")).toString(), QStringLiteral("x"));
    EXPECT_EQ(value->toMap().value(QStringLiteral("b")).toList().value(0).toString(), QStringLiteral("q"));
    (void)PropertyList::fromData(key); // any result, but the process survives

    // {"a\0\u00e9": 1}: a UTF-16 key holding U+0000, which libplist's key accessor aborts on.
    const QByteArray wideKey = QByteArray::fromHex("62706c6973743030d10102630061000000e91001080b12"
                                                   "0000000000000101000000000000000300000000000000000000000000000014");
    const std::optional<QVariant> wide = PropertyList::fromData(wideKey);
    ASSERT_TRUE(wide.has_value());
    // The expected key is built from four explicit UTF-8 bytes so that its NUL is kept instead of
    // ending the string. The lookup therefore only matches if the whole key, NUL and é included,
    // survived.
    EXPECT_EQ(wide->toMap().value(QString::fromUtf8("a\0\xc3\xa9", 4)), QVariant(qlonglong(1)));
}
