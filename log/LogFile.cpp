#include "log/LogFile.h"

#include "log/LogLine.h"
#include "platform/ConsoleUser.h"
#include "platform/Paths.h"
#include "util/Conversions.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

#include <QStringEncoder>

namespace {

// Process-wide queue state. The mutex and the condition variable are plain statically
// initialized objects without destructors, so the writer thread, which never ends, can still be
// waiting on them while the process exits.
LogEntryRec* gRootLogEntryRecPtr = nullptr; // oldest entry
LogEntryRec* gLastLogEntryRecPtr = nullptr; // newest entry, so appending costs no walk
LogEntryRec* gFreeLogEntryRecPtr = nullptr; // written entries kept for reuse
int gFreeLogEntryCount = 0;
std::atomic<int32_t> gNumberLogEntriesOnQueue{0};
pthread_mutex_t gLogMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gLogThreadSleepCondition = PTHREAD_COND_INITIALIZER;
std::atomic<uint32_t> gThreadStarted{0};
pthread_t gLogThread;
char gLockFilePathname[LogFile::kMaxTextSize] = {}; // guarded by gLogMutex
int gLockFileDescriptor = -1;                       // writer thread only

constexpr mode_t kFileMode = 0664;
constexpr int kLockFileAttempts = 1000;
// Written entries are kept for reuse: while lines keep coming, up to kMaxFreeEntries (a burst
// then costs no allocation and no page fault per line); once the writer runs out of work, all but
// kIdleFreeEntries are given back.
constexpr int kMaxFreeEntries = 65536;
constexpr int kIdleFreeEntries = 256;

struct MutexLocker {
    MutexLocker() { pthread_mutex_lock(&gLogMutex); }
    ~MutexLocker() { pthread_mutex_unlock(&gLogMutex); }
};

// Copies at most destSize - 1 bytes, never ending inside a UTF-8 character, and terminates.
void CopyTruncated(char* dest, size_t destSize, const char* src, size_t srcLength)
{
    const size_t n = Utf8PrefixLength(src, srcLength, destSize - 1);
    std::memcpy(dest, src, n);
    dest[n] = '\0';
}

// Gives the file its mode and the console user, as far as this process may. Without a known
// console user the file keeps its owner. Only root can give a file away; an unprivileged
// process that could open the file keeps its owner (and, for a file of another user, its mode)
// rather than losing the line.
bool SetModeAndOwner(int fd, const struct stat& st)
{
    const uid_t self = ::geteuid();
    const bool privileged = self == 0;
    if ((st.st_mode & 07777) != kFileMode && (privileged || st.st_uid == self)) {
        if (::fchmod(fd, kFileMode) != 0)
            return false;
    }
    if (!privileged) // the console user is asked only where a file can be given away
        return true;
    const std::optional<ConsoleUserInfo> user = ConsoleUser::instance().current();
    if (!user)
        return true;
    if (st.st_uid == user->uid && st.st_gid == user->gid)
        return true;
    return ::fchown(fd, user->uid, user->gid) == 0;
}

// Opens a file of a shared folder for appending, never through a symbolic link, and only a
// regular file. The lock file is locked exclusively before this returns (waiting for other
// holders). -1 on failure.
int OpenFile(const char* path, bool isLockFile)
{
    int fd;
    do {
        fd = ::open(path, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    if (isLockFile) {
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd);
                return -1;
            }
        }
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !SetModeAndOwner(fd, st)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool OpenLockFile()
{
    char path[LogFile::kMaxTextSize];
    {
        MutexLocker locker;
        std::memcpy(path, gLockFilePathname, sizeof path);
    }
    if (!path[0])
        return false;
    for (int attempt = 0; attempt < kLockFileAttempts; ++attempt) {
        gLockFileDescriptor = OpenFile(path, true);
        if (gLockFileDescriptor >= 0)
            return true;
        ::usleep(1000);
    }
    return false;
}

void CloseLockFile()
{
    if (gLockFileDescriptor >= 0) {
        ::close(gLockFileDescriptor); // releases the lock
        gLockFileDescriptor = -1;
    }
}

// A log of kRestartSize bytes or more becomes NAME.0 (replacing the older copy), so the log
// starts afresh and the last generation survives. Where the rename is refused the log is
// deleted, as the rule always allowed.
void RestartIfTooLarge(const char* path)
{
    struct stat st;
    if (::lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < LogFile::kRestartSize)
        return;
    char old[LogFile::kMaxTextSize + 2];
    if (std::snprintf(old, sizeof old, "%s.0", path) < int(sizeof old) && ::rename(path, old) == 0)
        return;
    ::unlink(path);
}

// The whole queue in one hold of the mutex.
LogEntryRec* TakeAllEntries()
{
    MutexLocker locker;
    LogEntryRec* entries = gRootLogEntryRecPtr;
    gRootLogEntryRecPtr = gLastLogEntryRecPtr = nullptr;
    return entries;
}

// Puts entries taken but not handled back at the head of the queue, ahead of newer ones.
void ReturnEntriesToQueue(LogEntryRec* first)
{
    if (!first)
        return;
    LogEntryRec* last = first;
    while (last->fNextPtr)
        last = last->fNextPtr;
    MutexLocker locker;
    last->fNextPtr = gRootLogEntryRecPtr;
    gRootLogEntryRecPtr = first;
    if (!gLastLogEntryRecPtr)
        gLastLogEntryRecPtr = last;
}

// Keeps written entries for reuse (up to kMaxFreeEntries); frees the rest.
void ReleaseEntries(LogEntryRec* first)
{
    LogEntryRec* surplus = nullptr;
    {
        MutexLocker locker;
        while (first) {
            LogEntryRec* next = first->fNextPtr;
            if (gFreeLogEntryCount < kMaxFreeEntries) {
                first->fNextPtr = gFreeLogEntryRecPtr;
                gFreeLogEntryRecPtr = first;
                ++gFreeLogEntryCount;
            } else {
                first->fNextPtr = surplus;
                surplus = first;
            }
            first = next;
        }
    }
    while (surplus) {
        LogEntryRec* next = surplus->fNextPtr;
        delete surplus;
        surplus = next;
    }
}

void ReleaseIdleEntries()
{
    LogEntryRec* surplus = nullptr;
    {
        MutexLocker locker;
        if (gFreeLogEntryCount <= kIdleFreeEntries)
            return;
        LogEntryRec* last = gFreeLogEntryRecPtr;
        for (int i = 1; i < kIdleFreeEntries; ++i)
            last = last->fNextPtr;
        surplus = last->fNextPtr;
        last->fNextPtr = nullptr;
        gFreeLogEntryCount = kIdleFreeEntries;
    }
    while (surplus) {
        LogEntryRec* next = surplus->fNextPtr;
        delete surplus;
        surplus = next;
    }
}

LogEntryRec* ReuseOrAllocateEntry()
{
    {
        MutexLocker locker;
        if (LogEntryRec* entry = gFreeLogEntryRecPtr) {
            gFreeLogEntryRecPtr = entry->fNextPtr;
            --gFreeLogEntryCount;
            return entry;
        }
    }
    return new (std::nothrow) LogEntryRec;
}

// Writes text as UTF-8 into a field of fieldSize bytes, cut between characters and terminated,
// without a temporary copy.
void CopyUtf8(char* field, size_t fieldSize, const QString& text)
{
    QStringEncoder encoder(QStringEncoder::Utf8);
    char* out = field;
    char* const limit = field + fieldSize - 1;
    QStringView rest(text);
    // A UTF-16 unit becomes at most 3 bytes, and one more when it completes a surrogate pair
    // begun in the piece before; encode in pieces that surely fit.
    while (!rest.isEmpty() && limit - out >= 4) {
        qsizetype take = std::min<qsizetype>(rest.size(), (limit - out - 1) / 3);
        if (take < rest.size() && rest.at(take - 1).isHighSurrogate() && take > 1)
            --take; // keep a surrogate pair together
        out = encoder.appendToBuffer(out, rest.first(take));
        rest = rest.sliced(take);
    }
    // What still fits of the next characters, one at a time.
    while (!rest.isEmpty()) {
        const qsizetype take = rest.size() > 1 && rest.at(0).isHighSurrogate() ? 2 : 1;
        char piece[8];
        char* end = encoder.appendToBuffer(piece, rest.first(take));
        if (end - piece > limit - out)
            break;
        std::memcpy(out, piece, size_t(end - piece));
        out += end - piece;
        rest = rest.sliced(take);
    }
    *out = '\0';
}

// The message without the line breaks it ends with: the entry's own line end takes their place.
size_t MessageLength(const LogEntryRec* entry)
{
    size_t length = ::strnlen(entry->fMessage, sizeof entry->fMessage);
    while (length > 0 && (entry->fMessage[length - 1] == '\n' || entry->fMessage[length - 1] == '\r'))
        --length;
    return length;
}

// The lines of one write: formatted in place, handed to writev together.
constexpr int kLinesPerWrite = 64;

} // namespace

struct WriteBatch {
    char lines[kLinesPerWrite][LogFile::kMaxLineSize + 1];
    iovec pieces[kLinesPerWrite];
    int count = 0;
    size_t bytes = 0;
};

namespace {

} // namespace

// ---- configuration ----

LogFile::LogFile()
    : fPathname(nullptr),
      fFileDescriptor(-1),
      fProcessName(nullptr),
      fDisplayProcessName(false),
      fDisplayUSecResolutionTimestamp(false),
      fFallbackPathname(nullptr),
      fDroppedLineCount(0)
{
}

LogFile::~LogFile()
{
    Flush();
    CloseLogFile();
    std::free(fPathname);
    std::free(fProcessName);
    std::free(fFallbackPathname);
}

bool LogFile::SetText(char*& field, const char* text)
{
    if (!text || ::strnlen(text, kMaxTextSize) >= kMaxTextSize)
        return false;
    char* copy = ::strdup(text);
    if (!copy)
        return false;
    std::free(field);
    field = copy;
    return true;
}

bool LogFile::SetPathname(const char* pathname)
{
    return SetText(fPathname, pathname);
}
bool LogFile::SetProcessName(const char* processName)
{
    return SetText(fProcessName, processName);
}
bool LogFile::SetFallbackPathname(const char* pathname)
{
    return SetText(fFallbackPathname, pathname);
}

bool LogFile::SetLockFilePathname(const char* pathname)
{
    if (!pathname || ::strnlen(pathname, kMaxTextSize) >= kMaxTextSize)
        return false;
    MutexLocker locker;
    CopyTruncated(gLockFilePathname, sizeof gLockFilePathname, pathname, std::strlen(pathname));
    return true;
}

QByteArray LogFile::LockFilePathname()
{
    MutexLocker locker;
    return QByteArray(gLockFilePathname);
}

bool LogFile::Init(const char* pathname)
{
    if (!SetPathname(pathname))
        return false;
    if (!SetProcessName(program_invocation_short_name))
        return false;
    if (!SetFallbackPathname(Paths::fallbackLogPath().toUtf8().constData()))
        return false;
    const QByteArray lockPath = Paths::logLockFilePath().toUtf8();
    if (lockPath.size() >= int(kMaxTextSize))
        return false;
    MutexLocker locker;
    if (!gLockFilePathname[0])
        CopyTruncated(gLockFilePathname, sizeof gLockFilePathname, lockPath.constData(), size_t(lockPath.size()));
    return true;
}

// ---- writing ----

LogEntryRec* LogFile::CreateAndInitializeLogEntry()
{
    LogEntryRec* entry = ReuseOrAllocateEntry();
    if (!entry)
        return nullptr;
    std::memset(static_cast<void*>(entry), 0, sizeof *entry);
    entry->fOwnerPtr = this;
    entry->fTime = CurrentAbsoluteTime();
    return entry;
}

bool LogFile::QueueEntry(bool flush, LogEntryRec* entry)
{
    AddLogEntryRecToList(entry);
    if (flush)
        Flush();
    return true;
}

bool LogFile::WriteString(bool flush, const char* format, ...)
{
    if (!StartLogThread())
        return false;
    LogEntryRec* entry = CreateAndInitializeLogEntry();
    if (!entry)
        return false;
    va_list arguments;
    va_start(arguments, format);
    if (std::vsnprintf(entry->fMessage, sizeof entry->fMessage, format, arguments) < 0)
        entry->fMessage[0] = '\0';
    va_end(arguments);
    return QueueEntry(flush, entry);
}

bool LogFile::WriteStringWithProcessName(bool flush, const char* processName, const char* format, ...)
{
    if (!StartLogThread())
        return false;
    LogEntryRec* entry = CreateAndInitializeLogEntry();
    if (!entry)
        return false;
    if (processName)
        CopyTruncated(entry->fProcessName, sizeof entry->fProcessName, processName, std::strlen(processName));
    va_list arguments;
    va_start(arguments, format);
    if (std::vsnprintf(entry->fMessage, sizeof entry->fMessage, format, arguments) < 0)
        entry->fMessage[0] = '\0';
    va_end(arguments);
    return QueueEntry(flush, entry);
}

bool LogFile::WriteCFString(bool flush, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const QString text = QString::vasprintf(format, arguments);
    va_end(arguments);
    return WriteQStringWithProcessName(flush, QString(), text);
}

bool LogFile::WriteCFStringWithProcessName(bool flush, const QString& processName, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const QString text = QString::vasprintf(format, arguments);
    va_end(arguments);
    return WriteQStringWithProcessName(flush, processName, text);
}

bool LogFile::WriteQString(bool flush, const QString& text)
{
    return WriteQStringWithProcessName(flush, QString(), text);
}

bool LogFile::WriteQStringWithProcessName(bool flush, const QString& processName, const QString& text)
{
    if (!StartLogThread())
        return false;
    LogEntryRec* entry = CreateAndInitializeLogEntry();
    if (!entry)
        return false;
    CopyUtf8(entry->fProcessName, sizeof entry->fProcessName, processName);
    CopyUtf8(entry->fMessage, sizeof entry->fMessage, text);
    return QueueEntry(flush, entry);
}

bool LogFile::WriteQStringWithFields(bool flush, const QString& text, const LogLineFields& fields)
{
    if (!StartLogThread())
        return false;
    LogEntryRec* entry = CreateAndInitializeLogEntry();
    if (!entry)
        return false;
    CopyUtf8(entry->fMessage, sizeof entry->fMessage, text);
    entry->fIsError = fields.isError;
    entry->fHasEventCode = fields.eventCode.has_value();
    entry->fEventCode = fields.eventCode.value_or(0);
    CopyUtf8(entry->fDisk, sizeof entry->fDisk, fields.disk);
    CopyUtf8(entry->fVolume, sizeof entry->fVolume, fields.volume);
    return QueueEntry(flush, entry);
}

void LogFile::AddLogEntryRecToList(LogEntryRec* entry)
{
    MutexLocker locker;
    entry->fNextPtr = nullptr;
    if (gLastLogEntryRecPtr)
        gLastLogEntryRecPtr->fNextPtr = entry;
    else
        gRootLogEntryRecPtr = entry;
    gLastLogEntryRecPtr = entry;
    // The writer sleeps only on an empty queue (it checks under this mutex), so only the first
    // line after it needs to wake it; a wake-up per line cost a context switch per line.
    if (gNumberLogEntriesOnQueue.fetch_add(1) == 0)
        pthread_cond_signal(&gLogThreadSleepCondition);
}

void LogFile::Flush()
{
    while (gNumberLogEntriesOnQueue.load() != 0) {
        pthread_mutex_lock(&gLogMutex);
        pthread_cond_signal(&gLogThreadSleepCondition);
        pthread_mutex_unlock(&gLogMutex);
        ::usleep(200);
    }
}

bool LogFile::StartLogThread()
{
    uint32_t expected = 0;
    if (!gThreadStarted.compare_exchange_strong(expected, 1))
        return true;
    // Signals stay with the program's own threads.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    const bool started = pthread_create(&gLogThread, &attributes, &LogFile::LogThread, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started)
        gThreadStarted.store(0); // a later write may try again
    return started;
}

// ---- writer thread ----

void* LogFile::LogThread(void*)
{
    for (;;) {
        int32_t taken = 0;
        LogFile* previousOwner = nullptr;

        LogEntryRec* entries = TakeAllEntries();
        if (entries) {
            if (!OpenLockFile()) {
                // This entry is dropped; later ones are tried again with the next batch.
                LogEntryRec* rest = entries->fNextPtr;
                entries->fNextPtr = nullptr;
                ReturnEntriesToQueue(rest);
                if (entries->fMessage[0])
                    entries->fOwnerPtr->fDroppedLineCount.fetch_add(1);
                ReleaseEntries(entries);
                taken = 1;
            } else {
                // Lines that arrive while a batch is written join it under the same lock hold.
                bool ownerOpen = false;
                while (entries) {
                    for (LogEntryRec* first = entries; first;) {
                        LogFile* owner = first->fOwnerPtr;
                        LogEntryRec* end = first;
                        while (end && end->fOwnerPtr == owner) {
                            end = end->fNextPtr;
                            ++taken;
                        }
                        if (owner != previousOwner) {
                            if (previousOwner)
                                previousOwner->CloseLogFile();
                            previousOwner = owner;
                            ownerOpen = owner->OpenLogFile();
                        }
                        if (ownerOpen) {
                            owner->WriteOutLogEntries(first, end);
                        } else {
                            for (const LogEntryRec* e = first; e != end; e = e->fNextPtr)
                                if (e->fMessage[0])
                                    owner->fDroppedLineCount.fetch_add(1);
                        }
                        for (const LogEntryRec* e = first; e != end; e = e->fNextPtr)
                            owner->SendToJournal(e);
                        first = end;
                    }
                    ReleaseEntries(entries);
                    entries = TakeAllEntries();
                }
            }
        }

        CloseLockFile();
        if (previousOwner)
            previousOwner->CloseLogFile();
        // Only now may Flush return and the owners go away.
        gNumberLogEntriesOnQueue.fetch_sub(taken);
        if (gNumberLogEntriesOnQueue.load() == 0)
            ReleaseIdleEntries();

        pthread_mutex_lock(&gLogMutex);
        if (gNumberLogEntriesOnQueue.load() == 0)
            pthread_cond_wait(&gLogThreadSleepCondition, &gLogMutex);
        pthread_mutex_unlock(&gLogMutex);
    }
    return nullptr;
}

bool LogFile::OpenLogFile()
{
    CloseLogFile();
    if (!fPathname)
        return false;
    RestartIfTooLarge(fPathname);
    fFileDescriptor = OpenFile(fPathname, false);
    if (fFileDescriptor >= 0)
        return true;
    if (!fFallbackPathname || !fFallbackPathname[0] || std::strcmp(fPathname, fFallbackPathname) == 0)
        return false;
    RestartIfTooLarge(fFallbackPathname);
    fFileDescriptor = OpenFile(fFallbackPathname, false);
    return fFileDescriptor >= 0;
}

void LogFile::CloseLogFile()
{
    if (fFileDescriptor >= 0) {
        ::close(fFileDescriptor);
        fFileDescriptor = -1;
    }
}

size_t LogFile::FormatLogEntry(const LogEntryRec* entry, char* line) const
{
    if (!entry->fMessage[0])
        return 0;
    // The line always ends in a newline and never exceeds kMaxLineSize bytes: an over-long line
    // loses the end of its text, never its newline, so the next line starts on a line of its own.
    constexpr size_t kTextLimit = kMaxLineSize - 1;
    ConvertTimeToString(line, kMaxLineSize + 1, fDisplayUSecResolutionTimestamp ? 1000000 : 1, entry->fTime);
    size_t length = ::strnlen(line, kTextLimit);
    auto append = [&](const char* text) {
        length = AppendEscapedLogText(line, length, kTextLimit, text, std::strlen(text));
    };
    if (fDisplayProcessName) {
        const char* name = entry->fProcessName[0] ? entry->fProcessName : fProcessName;
        if (name && name[0]) {
            append(" - ");
            append(name);
        }
    }
    append(": ");
    length = AppendEscapedLogText(line, length, kTextLimit, entry->fMessage, MessageLength(entry));
    line[length++] = '\n';
    return length;
}

// Writes the batch's lines with writev. A write that fails part-way is cut back to the end of
// the last whole line (no torn line stays for the next writer to append to), and the lines it
// lost are counted as dropped. False when the log cannot take more lines now.
bool LogFile::WritePendingLines(WriteBatch& batch)
{
    const int count = batch.count;
    batch.count = 0;
    batch.bytes = 0;
    if (count == 0)
        return true;
    struct stat st;
    const off_t before = ::fstat(fFileDescriptor, &st) == 0 ? st.st_size : -1;
    size_t written = 0, total = 0;
    for (int i = 0; i < count; ++i)
        total += batch.pieces[i].iov_len;
    int next = 0; // first piece not yet written completely
    while (written < total) {
        const ssize_t n = ::writev(fFileDescriptor, batch.pieces + next, count - next);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += size_t(n);
        // Advance over the pieces written, and into the one written in part.
        size_t left = size_t(n);
        while (next < count && left >= batch.pieces[next].iov_len) {
            left -= batch.pieces[next].iov_len;
            ++next;
        }
        if (next < count && left > 0) {
            batch.pieces[next].iov_base = static_cast<char*>(batch.pieces[next].iov_base) + left;
            batch.pieces[next].iov_len -= left;
        }
    }
    if (written == total)
        return true;
    // next is the first line not written whole; the lines before it are.
    size_t whole = 0;
    for (int i = 0; i < next; ++i)
        whole += size_t(batch.pieces[i].iov_len);
    if (before >= 0 && written > whole) {
        while (::ftruncate(fFileDescriptor, before + off_t(whole)) != 0 && errno == EINTR) { }
    }
    fDroppedLineCount.fetch_add(uint64_t(count - next));
    return false;
}

void LogFile::WriteOutLogEntries(const LogEntryRec* first, const LogEntryRec* end)
{
    static WriteBatch batch; // writer thread only
    batch.count = 0;
    batch.bytes = 0;
    struct stat st;
    off_t size = ::fstat(fFileDescriptor, &st) == 0 ? st.st_size : 0;
    for (const LogEntryRec* entry = first; entry != end; entry = entry->fNextPtr) {
        if (!entry->fMessage[0])
            continue;
        // The size rule holds for every line: none goes into a log that has reached the limit.
        if (size + off_t(batch.bytes) >= kRestartSize) {
            WritePendingLines(batch);
            size = ::fstat(fFileDescriptor, &st) == 0 ? st.st_size : 0;
            if (size >= kRestartSize) {
                // Still under the lock file: no other writer comes between the size and the rename.
                if (!OpenLogFile()) {
                    for (const LogEntryRec* e = entry; e != end; e = e->fNextPtr)
                        if (e->fMessage[0])
                            fDroppedLineCount.fetch_add(1);
                    return;
                }
                size = ::fstat(fFileDescriptor, &st) == 0 ? st.st_size : 0;
            }
        }
        char* line = batch.lines[batch.count];
        const size_t length = FormatLogEntry(entry, line);
        batch.pieces[batch.count] = iovec{line, length};
        ++batch.count;
        batch.bytes += length;
        if (batch.count == kLinesPerWrite) {
            WritePendingLines(batch);
            size = ::fstat(fFileDescriptor, &st) == 0 ? st.st_size : 0;
        }
    }
    WritePendingLines(batch);
}

void LogFile::SendToJournal(const LogEntryRec* entry) const
{
    if (!fJournalPtr || !entry->fMessage[0])
        return;
    char message[kMaxLineSize + 1];
    const size_t length = AppendEscapedLogText(message, 0, kMaxLineSize, entry->fMessage, MessageLength(entry));
    message[length] = '\0';
    const char* slash = fPathname ? std::strrchr(fPathname, '/') : nullptr;
    JournalEntry journal;
    journal.priority = entry->fIsError ? LOG_ERR : LOG_INFO;
    journal.message = message;
    journal.logName = slash ? slash + 1 : (fPathname ? fPathname : "");
    journal.hasEventCode = entry->fHasEventCode;
    journal.eventCode = entry->fEventCode;
    journal.disk = entry->fDisk;
    journal.volume = entry->fVolume;
    fJournalPtr->send(journal);
}

// ---- debug log ----

DebugLogFile* DebugLogFile::gDebugLogFilePtr = nullptr;

DebugLogFile::DebugLogFile()
{
    SetDisplayProcessName(true);
    SetDisplayUSecResolutionTimestamp(true);
}

DebugLogFile* DebugLogFile::DebugLogFilePtr()
{
    static DebugLogFile* const debugLog = [] {
        auto* log = new DebugLogFile; // lives as long as the process, like the writer thread
        log->Init(Paths::debugLogPath().toUtf8().constData());
        gDebugLogFilePtr = log;
        return log;
    }();
    return debugLog;
}
