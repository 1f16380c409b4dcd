#pragma once
// The scrambled form of the e-mail server password in the e-mail settings: the password's UTF-16
// code units, little-endian, from the start of a 128-byte block, a zero unit after a password of
// fewer than 64 units, zero bytes after that, the whole block combined by exclusive or with the
// scrambling key. The main application (and corvanectl) write it; the agent reads it.
// Only a disguise against casual reading: the settings file itself is root's and not world-readable.
//
// The key is a setting shared by every program that writes or reads the scrambled form: the
// root-owned property list "PasswordScrambling.plist" in the application support folder, whose
// "Key" entry holds 128 bytes of data. The package installs it.
#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

inline constexpr int kScrambledPasswordSize = 128;
inline constexpr int kShortScrambledPasswordSize = 64; // accepted when read
inline constexpr int kMaxPasswordUnits = 64;
inline constexpr const char* kPasswordScramblingFile = "PasswordScrambling.plist";

using PasswordScramblingKey = std::array<uint8_t, kScrambledPasswordSize>;

// Reads the key setting; none (with a reason) when the file is missing, not root's, not a
// property list, or its "Key" is not 128 bytes of data.
std::optional<PasswordScramblingKey> ReadPasswordScramblingKey(QString* error = nullptr);

// The 128-byte block, or none when the password is absent (a null QString) or longer than 64
// UTF-16 units.
std::optional<QByteArray> ObfuscatePassword(const QString& password, const PasswordScramblingKey& key);

// The password, or none when the block is absent (a null QByteArray) or neither 128 nor 64 bytes
// long. A block whose first unit unscrambles to zero gives the empty string.
std::optional<QString> UnobfuscatePassword(const QByteArray& block, const PasswordScramblingKey& key);
