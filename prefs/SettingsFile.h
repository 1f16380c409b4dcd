#pragma once
// Reading one settings property list from the application support folder: the path is at most
// 1023 bytes, a symbolic link is never followed, and a file that must be root's is read only
// when it is.
#include <QString>
#include <QVariant>

#include <optional>
#include <sys/types.h>

enum class SettingsFileStatus {
    Read, // value holds the parsed property list
    PathTooLong,
    Missing,
    Empty, // zero bytes long, or a directory
    NotOwnedByRoot,
    Unreadable, // not a regular file, cannot be opened, or changed while being read
    NotPropertyList,
};

struct SettingsFileResult {
    SettingsFileStatus status = SettingsFileStatus::Missing;
    QVariant value;
    unsigned permissions = 0;   // the file's mode bits (07777) once it was opened
    std::optional<uid_t> owner; // the file's owner once it was opened
};

inline constexpr int kMaxSettingsPathBytes = 1023;

SettingsFileResult ReadSettingsFile(const QString& path, bool requireRootOwner);
