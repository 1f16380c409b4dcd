#include "Journal.h"

#include <cstdio>
#include <ctime>

#include <syslog.h>
#include <systemd/sd-journal.h>

namespace {

bool gStandardError = false;

void toStandardError(int priority, const QByteArray& message)
{
    const char* level = priority <= LOG_ERR ? "error: " : priority == LOG_WARNING ? "warning: " : "";
    std::fprintf(stderr, "corvane-mdraidd: %s%s\n", level, message.constData());
    std::fflush(stderr);
}

// Control characters would split or forge journal lines read as text.
QByteArray oneLine(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    for (char& c : bytes)
        if (uint8_t(c) < 0x20 || c == 0x7f)
            c = '?';
    return bytes;
}

} // namespace

namespace Journal {

void setUseStandardError(bool on)
{
    gStandardError = on;
}

void log(int priority, const QString& message)
{
    const QByteArray line = oneLine(message);
    if (gStandardError ||
        sd_journal_send(
            "MESSAGE=%s", line.constData(), "PRIORITY=%i", priority, "SYSLOG_IDENTIFIER=corvane-mdraidd", nullptr) < 0)
        toStandardError(priority, line);
}

void logEvent(const QString& message, uint32_t eventCode, const QByteArray& array, const QByteArray& member)
{
    const QByteArray line = oneLine(message);
    if (gStandardError ||
        sd_journal_send("MESSAGE=%s", line.constData(), "PRIORITY=%i", LOG_NOTICE, "SYSLOG_IDENTIFIER=corvane-mdraidd",
            "CORVANE_EVENT_CODE=%u", eventCode, "CORVANE_MD_ARRAY=%s", oneLine(QString::fromUtf8(array)).constData(),
            "CORVANE_MD_MEMBER=%s", oneLine(QString::fromUtf8(member)).constData(), nullptr) < 0)
        toStandardError(LOG_NOTICE, line);
}

} // namespace Journal
