#pragma once
// The shared-log line of an event record.
#include "core/ErrorRecord.h"

#include <QString>
#include <QStringList>

#include <optional>

struct EventLogLine {
    QString text;
    bool isError = false;
};

// The catalogue key and error flag of an event code that is logged, or none.
std::optional<std::pair<const char*, bool>> EventLogKeyForEventCode(uint32_t eventCode);

// The record's line: the key's text with %1 = the disk description and %2 = the message
// (unless the message is appended as it is), filled in one pass so inserted text is never read
// as a template. None for records whose event code is not logged.
std::optional<EventLogLine> ComposeEventLogLine(const ErrorRecord& record);

// Fills %1..%9 of templ from args in a single pass; placeholders without an argument vanish.
QString FillTemplateOnce(const QString& templ, const QStringList& args);
