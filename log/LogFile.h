#pragma once
// Time-stamped lines appended to a log file that several processes write at once.
//
// A write never touches the disk on the caller's thread: the line becomes a LogEntryRec on a
// process-wide queue and one writer thread per process drains that queue. Around each batch the
// writer holds an exclusive advisory lock on a shared lock file, so lines of different processes
// never interleave inside a line, and the log files are open only during a batch, so other
// processes may rotate or read them in between.
//
// Every entry is one dated line: control characters inside a text are escaped (log/LogLine.h)
// and a cut never splits a UTF-8 character. The writer writes each batch of an owner with one
// writev; a log that has reached kRestartSize is renamed to NAME.0 (replacing the older copy)
// before the next line goes into it; a write that fails half-way is cut back to the last whole
// line and the lines it lost are counted as dropped.
//
// Configure an object (Init, the setters) before writing through it; the writer thread reads
// the configuration while it drains the queue.
#include "log/Journal.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <sys/types.h>

class LogFile;
struct WriteBatch;

// What the journal is told about a line besides its text.
struct LogLineFields {
    bool isError = false;
    std::optional<uint32_t> eventCode; // set when the line comes from an event record
    QString disk;
    QString volume;
};

// One queued line. Entries are kept for reuse once written, so a line costs no allocation.
struct LogEntryRec {
    LogEntryRec* fNextPtr;
    LogFile* fOwnerPtr;
    char fProcessName[128]; // empty unless the caller named a process for this line
    char fMessage[1024];
    double fTime; // seconds since 2001-01-01 00:00 UTC, taken when the entry was made
    // For the journal only.
    bool fIsError;
    bool fHasEventCode;
    uint32_t fEventCode;
    char fDisk[64];
    char fVolume[128];
};

class LogFile {
public:
    static constexpr size_t kMaxTextSize = 1024;            // texts of this many bytes or more are refused
    static constexpr size_t kMaxLineSize = 1023;            // a written line never exceeds this, newline included
    static constexpr off_t kRestartSize = 10 * 1024 * 1024; // a log this large becomes NAME.0 before the next line

    LogFile();
    virtual ~LogFile(); // waits until the queue is written, so no queued line outlives its owner

    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Sets the pathname, the process name (the executable's own name), the fallback log, and the
    // process-wide lock file path if none is set yet. False as soon as one step fails.
    virtual bool Init(const char* pathname);

    // Formats the message with printf rules (cut to 1023 bytes) and queues it; with flush, waits
    // until the queue is written. False when the writer thread cannot start or memory runs out.
    virtual bool WriteString(bool flush, const char* format, ...) __attribute__((format(printf, 3, 4)));
    virtual bool WriteStringWithProcessName(bool flush, const char* processName, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // The same with Qt's printf (QString::asprintf: %s is UTF-8); the text is stored as UTF-8.
    virtual bool WriteCFString(bool flush, const char* format, ...) __attribute__((format(printf, 3, 4)));
    virtual bool WriteCFStringWithProcessName(bool flush, const QString& processName, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // A zero-filled entry owned by this object, time set to now; nullptr when memory runs out.
    virtual LogEntryRec* CreateAndInitializeLogEntry();

    // Queues text as it is (never read as a format).
    bool WriteQString(bool flush, const QString& text);
    bool WriteQStringWithProcessName(bool flush, const QString& processName, const QString& text);
    // The same with the fields the journal is given (priority from isError, the record's event
    // code, disk and volume).
    bool WriteQStringWithFields(bool flush, const QString& text, const LogLineFields& fields);

    // Every line written through this object is also sent to this journal (none: not).
    void SetJournal(std::shared_ptr<JournalSink> journal) { fJournalPtr = std::move(journal); }

    // Each refuses (false, old value kept) a text of kMaxTextSize bytes or more.
    bool SetPathname(const char* pathname);
    bool SetProcessName(const char* processName);
    bool SetFallbackPathname(const char* pathname);
    void SetDisplayProcessName(bool display) { fDisplayProcessName = display; }
    void SetDisplayUSecResolutionTimestamp(bool display) { fDisplayUSecResolutionTimestamp = display; }

    const char* Pathname() const { return fPathname; }
    const char* ProcessName() const { return fProcessName; }
    const char* FallbackPathname() const { return fFallbackPathname; }
    bool DisplayProcessName() const { return fDisplayProcessName; }
    bool DisplayUSecResolutionTimestamp() const { return fDisplayUSecResolutionTimestamp; }

    // Lines of this object that reached neither its log nor the fallback log, whole.
    uint64_t DroppedLineCount() const { return fDroppedLineCount.load(); }

    // Process-wide: the lock file that orders batches of all processes writing the same logs.
    static bool SetLockFilePathname(const char* pathname);
    static QByteArray LockFilePathname();

    // Waits until every queued line of the process is written (or dropped).
    static void Flush();
    // Starts the writer thread once per process; true when it runs.
    static bool StartLogThread();

private:
    static void* LogThread(void*);
    static void AddLogEntryRecToList(LogEntryRec* entry);
    static bool SetText(char*& field, const char* text);

    bool QueueEntry(bool flush, LogEntryRec* entry);
    bool OpenLogFile();
    void CloseLogFile();
    // Writes the lines of [first, end), all owned by this object, to its open log.
    void WriteOutLogEntries(const LogEntryRec* first, const LogEntryRec* end);
    // One line, escaped and cut, in a buffer of kMaxLineSize + 1 bytes; its length (0: none).
    size_t FormatLogEntry(const LogEntryRec* entry, char* line) const;
    bool WritePendingLines(WriteBatch& batch);
    void SendToJournal(const LogEntryRec* entry) const;

    char* fPathname;
    int fFileDescriptor;
    char* fProcessName;
    bool fDisplayProcessName;
    bool fDisplayUSecResolutionTimestamp;
    char* fFallbackPathname;
    std::atomic<uint64_t> fDroppedLineCount;
    std::shared_ptr<JournalSink> fJournalPtr;
};

// A log with its own path and fuller time stamps (microseconds, process name).
class DebugLogFile : public LogFile {
public:
    DebugLogFile();
    // The debug log of the process, created and initialized on first use.
    static DebugLogFile* DebugLogFilePtr();

private:
    static DebugLogFile* gDebugLogFilePtr;
};
