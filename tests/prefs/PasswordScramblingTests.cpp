// The scrambled password block: round trips, lengths, layout.
#include "TestSupport.h"
#include "prefs/PasswordScrambling.h"
#include "util/PropertyList.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QVariantMap>

namespace {

// A deterministic key in which every byte is derived from its index, wrapping through uint8_t. It
// differs from the shipped key, which the last test relies on.
PasswordScramblingKey testKey()
{
    PasswordScramblingKey key;
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uint8_t(i * 37 + 11);
    return key;
}

TEST(PasswordScrambling, RoundTripsEveryLengthUpTo64Units)
{
    // Mixed units: ASCII, Latin-1, BMP and a surrogate pair (two units).
    const QString alphabet = QString::fromUtf8("aZ9ä€\xF0\x9D\x84\x9E-x");
    // Lengths count UTF-16 units. Units are appended one at a time from the alphabet, so some
    // lengths end on half of the surrogate pair, and the round trip must keep that lone unit too.
    for (int length = 1; length <= kMaxPasswordUnits; ++length) {
        QString password;
        while (password.size() < length)
            password.append(alphabet.at(password.size() % alphabet.size()));
        const std::optional<QByteArray> block = ObfuscatePassword(password, testKey());
        ASSERT_TRUE(block) << length;
        // Every block has the same fixed size, whatever the password length, so the length is not
        // visible from the size.
        EXPECT_EQ(block->size(), kScrambledPasswordSize);
        if (length >= 3) { // a shorter text may meet its bytes in the scrambled block by chance
            EXPECT_FALSE(block->contains(password.toUtf8())) << length;
        }
        const std::optional<QString> back = UnobfuscatePassword(*block, testKey());
        ASSERT_TRUE(back) << length;
        EXPECT_EQ(*back, password) << length;
    }
}

TEST(PasswordScrambling, BlockLayoutIsLittleEndianUnitsThenZeroes)
{
    // The password is two units, an ASCII letter and the euro sign.
    const QByteArray block = *ObfuscatePassword(QStringLiteral("A\u20ac"), testKey());
    QByteArray plain = block;
    // XOR with the key at the same index undoes the scrambling, which shows the block is the plain
    // bytes XORed byte by byte with the key.
    for (int i = 0; i < kScrambledPasswordSize; ++i)
        plain[i] = char(uint8_t(plain[i]) ^ testKey()[size_t(i)]);
    // Each unit is stored low byte first, and the rest of the block is zero padding.
    EXPECT_EQ(plain.left(4), QByteArray("\x41\x00\xac\x20", 4));
    EXPECT_EQ(plain.mid(4), QByteArray(kScrambledPasswordSize - 4, '\0'));
}

TEST(PasswordScrambling, RefusedInputs)
{
    // 65 units is one over the limit. A null QString is refused, while an empty but non-null
    // string is accepted.
    EXPECT_FALSE(ObfuscatePassword(QString(65, 'x'), testKey()));
    EXPECT_FALSE(ObfuscatePassword(QString(), testKey()));
    EXPECT_TRUE(ObfuscatePassword(QLatin1String(""), testKey()));

    EXPECT_FALSE(UnobfuscatePassword(QByteArray(), testKey()));
    // Every size but the two accepted block sizes is refused, including sizes one byte either side
    // of each.
    for (int size : {0, 1, 63, 65, 127, 129, 256})
        EXPECT_FALSE(UnobfuscatePassword(QByteArray(size, '\x11'), testKey())) << size;

    // The key itself unscrambles to zeroes: the empty password.
    const QByteArray key(reinterpret_cast<const char*>(testKey().data()), kScrambledPasswordSize);
    const std::optional<QString> empty = UnobfuscatePassword(key, testKey());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());

    // A 64-byte block fills the first half of the block.
    const std::optional<QString> shortBlock = UnobfuscatePassword(
        ObfuscatePassword(QStringLiteral("secret"), testKey())->left(kShortScrambledPasswordSize), testKey());
    ASSERT_TRUE(shortBlock);
    EXPECT_EQ(*shortBlock, "secret");
}

TEST(PasswordScrambling, KeyComesFromTheRootOwnedSetting)
{
    TempRoot root;
    const QString path = root.file("var/lib/corvane/PasswordScrambling.plist");
    QString error;
    // No key file has been written under the temporary root yet, so the error names the missing
    // file.
    EXPECT_FALSE(ReadPasswordScramblingKey(&error));
    EXPECT_TRUE(error.endsWith("missing")) << error.toStdString();

    // One byte short of the required size. The error must name the 128 bytes expected.
    ASSERT_TRUE(PropertyList::write(path, QVariantMap{{"Key", QByteArray(127, 'k')}}));
    EXPECT_FALSE(ReadPasswordScramblingKey(&error));
    EXPECT_TRUE(error.contains("128 bytes")) << error.toStdString();

    QFile::remove(path);
    // The key shipped with the sources, which must pass the reader's checks.
    ASSERT_TRUE(QFile::copy(sourcePath("resources/settings/PasswordScrambling.plist"), path));
    const std::optional<PasswordScramblingKey> key = ReadPasswordScramblingKey(&error);
    ASSERT_TRUE(key) << error.toStdString();
    // The shipped key reads back what the main application wrote with it.
    const std::optional<QByteArray> block = ObfuscatePassword("hunter2", *key);
    ASSERT_TRUE(block);
    EXPECT_EQ(UnobfuscatePassword(*block, *key), QString("hunter2"));
    // Decoding with a different key must not give the text back, so the round trip above depends
    // on the shipped key.
    EXPECT_NE(UnobfuscatePassword(*block, testKey()), QString("hunter2"));
}

} // namespace
