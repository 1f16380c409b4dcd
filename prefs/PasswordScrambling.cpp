/*
 * Reads the shared 128-byte key from its settings file and converts between a password and its
 * scrambled 128-byte block with that key. Both conversions take a key obtained from
 * ReadPasswordScramblingKey. Both directions share CombineWithKey, a byte-wise exclusive or, so
 * applying it twice with the same key restores the original bytes.
 */
#include "prefs/PasswordScrambling.h"

#include "platform/Paths.h"
#include "prefs/SettingsFile.h"

#include <QVariantMap>

#include <cstring>

std::optional<PasswordScramblingKey> ReadPasswordScramblingKey(QString* error)
{
    const QString path = Paths::applicationSupportFile(QLatin1String(kPasswordScramblingFile));
    // Every failure goes through fail. It writes "path: reason" only when the caller passed an
    // error string, and it always yields none.
    auto fail = [&](const char* why) -> std::optional<PasswordScramblingKey> {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, QLatin1String(why));
        return std::nullopt;
    };
    // true asks for root's file, as the NotOwnedByRoot case shows.
    const SettingsFileResult file = ReadSettingsFile(path, true);
    switch (file.status) {
    case SettingsFileStatus::Read:
        break;
    case SettingsFileStatus::Missing:
        return fail("missing");
    case SettingsFileStatus::NotOwnedByRoot:
        return fail("not owned by root");
    case SettingsFileStatus::NotPropertyList:
        return fail("not a property list");
    default:
        return fail("cannot be read");
    }
    const QVariant key = file.value.toMap().value(QStringLiteral("Key"));
    // A top level that is not a dictionary, a missing Key, a Key that is not data and data of the
    // wrong length all end here.
    if (file.value.metaType().id() != QMetaType::QVariantMap || key.metaType().id() != QMetaType::QByteArray ||
        key.toByteArray().size() != kScrambledPasswordSize)
        return fail("its Key is not 128 bytes of data");
    PasswordScramblingKey result;
    std::memcpy(result.data(), key.toByteArray().constData(), result.size());
    return result;
}

static void CombineWithKey(uint8_t* block, const PasswordScramblingKey& key)
{
    for (int i = 0; i < kScrambledPasswordSize; ++i)
        block[i] ^= key[size_t(i)];
}

std::optional<QByteArray> ObfuscatePassword(const QString& password, const PasswordScramblingKey& key)
{
    // A password of exactly 64 units fills all 128 bytes, leaving no room for a terminating zero
    // unit. The reading loop stops at 64 units for this case.
    if (password.isNull() || password.size() > kMaxPasswordUnits)
        return std::nullopt;
    uint8_t block[kScrambledPasswordSize] = {};
    for (qsizetype i = 0; i < password.size(); ++i) {
        const char16_t unit = password.at(i).unicode();
        // Each UTF-16 unit is stored low byte first. Example: U+00E9 becomes bytes E9 00 at
        // offsets 2i and 2i+1.
        block[2 * i] = uint8_t(unit & 0xff);
        block[2 * i + 1] = uint8_t(unit >> 8);
    }
    // The rest of the block, terminating unit included, is already zero.
    CombineWithKey(block, key);
    QByteArray result(reinterpret_cast<const char*>(block), kScrambledPasswordSize);
    // The plain bytes are zeroed before returning; only the scrambled copy leaves the function.
    std::memset(block, 0, sizeof block);
    return result;
}

std::optional<QString> UnobfuscatePassword(const QByteArray& block, const PasswordScramblingKey& key)
{
    if (block.isNull() || (block.size() != kScrambledPasswordSize && block.size() != kShortScrambledPasswordSize))
        return std::nullopt;
    uint8_t plain[kScrambledPasswordSize] = {};
    // Only the block's own bytes are copied. For a 64-byte block, the rest of the buffer stays
    // zero before the key is applied.
    std::memcpy(plain, block.constData(), size_t(block.size()));
    CombineWithKey(plain, key);
    QString password;
    // Stops at the first zero unit or after 64 units, whichever comes first.
    for (int i = 0; i < kMaxPasswordUnits; ++i) {
        const char16_t unit = char16_t(plain[2 * i] | (plain[2 * i + 1] << 8));
        if (unit == 0)
            break;
        password.append(QChar(unit));
    }
    // Clears the unscrambled bytes from the stack before the QString is returned.
    std::memset(plain, 0, sizeof plain);
    return password;
}
