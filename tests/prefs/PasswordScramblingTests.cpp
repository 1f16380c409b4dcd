// The scrambled password block: round trips, lengths, layout.
#include "prefs/PasswordScrambling.h"

#include <gtest/gtest.h>

namespace {

TEST(PasswordScrambling, RoundTripsEveryLengthUpTo64Units)
{
    // Mixed units: ASCII, Latin-1, BMP and a surrogate pair (two units).
    const QString alphabet = QString::fromUtf8("aZ9ä€\xF0\x9D\x84\x9E-x");
    for (int length = 1; length <= kMaxPasswordUnits; ++length) {
        QString password;
        while (password.size() < length)
            password.append(alphabet.at(password.size() % alphabet.size()));
        const std::optional<QByteArray> block = ObfuscatePassword(password);
        ASSERT_TRUE(block) << length;
        EXPECT_EQ(block->size(), kScrambledPasswordSize);
        EXPECT_FALSE(block->contains(password.toUtf8())) << length;
        const std::optional<QString> back = UnobfuscatePassword(*block);
        ASSERT_TRUE(back) << length;
        EXPECT_EQ(*back, password) << length;
    }
}

TEST(PasswordScrambling, BlockLayoutIsLittleEndianUnitsThenZeroes)
{
    const QByteArray block = *ObfuscatePassword(QStringLiteral("A\u20ac"));
    QByteArray plain = block;
    for (int i = 0; i < kScrambledPasswordSize; ++i)
        plain[i] = char(uint8_t(plain[i]) ^ kPasswordScramblingKey[size_t(i)]);
    EXPECT_EQ(plain.left(4), QByteArray("\x41\x00\xac\x20", 4));
    EXPECT_EQ(plain.mid(4), QByteArray(kScrambledPasswordSize - 4, '\0'));
}

TEST(PasswordScrambling, RefusedInputs)
{
    EXPECT_FALSE(ObfuscatePassword(QString(65, 'x')));
    EXPECT_FALSE(ObfuscatePassword(QString()));
    EXPECT_TRUE(ObfuscatePassword(QLatin1String("")));

    EXPECT_FALSE(UnobfuscatePassword(QByteArray()));
    for (int size : {0, 1, 63, 65, 127, 129, 256})
        EXPECT_FALSE(UnobfuscatePassword(QByteArray(size, '\x11'))) << size;

    // The key itself unscrambles to zeroes: the empty password.
    const QByteArray key(reinterpret_cast<const char*>(kPasswordScramblingKey.data()), kScrambledPasswordSize);
    const std::optional<QString> empty = UnobfuscatePassword(key);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());

    // A 64-byte block fills the first half of the block.
    const std::optional<QString> shortBlock = UnobfuscatePassword(ObfuscatePassword(QStringLiteral("secret"))->left(kShortScrambledPasswordSize));
    ASSERT_TRUE(shortBlock);
    EXPECT_EQ(*shortBlock, "secret");
}

} // namespace
