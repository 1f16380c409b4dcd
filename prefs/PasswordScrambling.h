#pragma once
// The scrambled form of the e-mail server password in the e-mail settings: the password's UTF-16
// code units, little-endian, from the start of a 128-byte block, a zero unit after a password of
// fewer than 64 units, zero bytes after that, the whole block combined by exclusive or with
// kPasswordScramblingKey. The main application (and corvanectl) write it; the agent reads it.
// Only a disguise against casual reading: the settings file itself is root's and not world-readable.
#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

inline constexpr int kScrambledPasswordSize = 128;
inline constexpr int kShortScrambledPasswordSize = 64; // accepted when read
inline constexpr int kMaxPasswordUnits = 64;

// The key shared by every program that writes or reads the scrambled form.
extern const std::array<uint8_t, kScrambledPasswordSize> kPasswordScramblingKey;

// The 128-byte block, or none when the password is absent (a null QString) or longer than 64
// UTF-16 units.
std::optional<QByteArray> ObfuscatePassword(const QString& password);

// The password, or none when the block is absent (a null QByteArray) or neither 128 nor 64 bytes
// long. A block whose first unit unscrambles to zero gives the empty string.
std::optional<QString> UnobfuscatePassword(const QByteArray& block);
