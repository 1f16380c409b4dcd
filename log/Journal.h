#pragma once
// The system journal as a second home for log lines: when the agent runs under systemd, each line
// it writes to its logs is also sent to the journal, with its priority and, for a line that comes
// from an event record, the record's event code, disk and volume as fields of their own.
#include <cstdint>
#include <memory>

// One line as the journal receives it. Texts are NUL-terminated UTF-8; empty means absent.
struct JournalEntry {
    int priority = 6;         // syslog priority: 3 for an error line, 6 otherwise
    const char* message = ""; // the line's text, escaped as in the log file
    const char* logName = ""; // the log file's name, as CORVANE_LOG
    bool hasEventCode = false;
    uint32_t eventCode = 0;
    const char* disk = "";
    const char* volume = "";
};

class JournalSink {
public:
    virtual ~JournalSink() = default;
    // Called on the log writer thread; false when the journal refused the entry.
    virtual bool send(const JournalEntry& entry) = 0;
};

// The systemd journal through sd_journal_send.
std::shared_ptr<JournalSink> SystemJournal();

// True when lines should also go to the journal: CORVANE_JOURNAL=1 asks for it, CORVANE_JOURNAL=0
// refuses it, otherwise only under systemd with the output connected to the journal
// (JOURNAL_STREAM set). Tests and the demo run without it unless they ask.
bool JournalOutputWanted();
