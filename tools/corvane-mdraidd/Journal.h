#pragma once
// The daemon's log: the systemd journal, with the md array, member and event code as fields of
// their own; standard error when no journal listens (a rescue system, a test) or when asked.
#include <QByteArray>
#include <QString>

#include <cstdint>

namespace Journal {

void setUseStandardError(bool on);

// priority: syslog's (LOG_ERR, LOG_WARNING, LOG_NOTICE, LOG_INFO).
void log(int priority, const QString& message);
// One event record sent or kept, with its fields.
void logEvent(const QString& message, uint32_t eventCode, const QByteArray& array, const QByteArray& member);

} // namespace Journal
