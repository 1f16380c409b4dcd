#include "log/Journal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/uio.h>
#include <cstring>
#include <systemd/sd-journal.h>

namespace {

// Each field is copied as "NAME=value" into one buffer; the values are never read as formats.
class SdJournal : public JournalSink {
public:
    bool send(const JournalEntry& entry) override
    {
        char storage[4096];
        iovec fields[8];
        int n = 0;
        size_t used = 0;
        auto add = [&](const char* name, const char* value) {
            if (!value || !value[0])
                return;
            const size_t nameLength = std::strlen(name), valueLength = std::strlen(value);
            if (used + nameLength + valueLength > sizeof storage)
                return;
            char* field = storage + used;
            std::memcpy(field, name, nameLength);
            std::memcpy(field + nameLength, value, valueLength);
            used += nameLength + valueLength;
            fields[n++] = iovec{field, nameLength + valueLength};
        };
        char priority[16], code[16];
        std::snprintf(priority, sizeof priority, "%d", entry.priority);
        std::snprintf(code, sizeof code, "%u", unsigned(entry.eventCode));
        add("MESSAGE=", entry.message);
        add("PRIORITY=", priority);
        add("SYSLOG_IDENTIFIER=", program_invocation_short_name);
        add("CORVANE_LOG=", entry.logName);
        if (entry.hasEventCode)
            add("CORVANE_EVENT_CODE=", code);
        add("CORVANE_DISK=", entry.disk);
        add("CORVANE_VOLUME=", entry.volume);
        return sd_journal_sendv(fields, n) == 0;
    }
};

} // namespace

std::shared_ptr<JournalSink> SystemJournal()
{
    static const std::shared_ptr<JournalSink> journal = std::make_shared<SdJournal>();
    return journal;
}

bool JournalOutputWanted()
{
    const char* asked = std::getenv("CORVANE_JOURNAL");
    if (asked && asked[0])
        return std::strcmp(asked, "0") != 0;
    const char* stream = std::getenv("JOURNAL_STREAM");
    return stream && stream[0];
}
