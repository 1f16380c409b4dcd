#include "log/LogFile.h"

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
#include <unistd.h>

namespace {

// Process-wide queue state. The mutex and the condition variable are plain statically
// initialized objects without destructors, so the writer thread, which never ends, can still be
// waiting on them while the process exits.
LogEntryRec* gRootLogEntryRecPtr = nullptr; // oldest entry
LogEntryRec* gLastLogEntryRecPtr = nullptr; // newest entry, so appending costs no walk
std::atomic<int32_t> gNumberLogEntriesOnQueue{0};
pthread_mutex_t gLogMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gLogThreadSleepCondition = PTHREAD_COND_INITIALIZER;
std::atomic<uint32_t> gThreadStarted{0};
pthread_t gLogThread;
char gLockFilePathname[LogFile::kMaxTextSize] = {}; // guarded by gLogMutex
int gLockFileDescriptor = -1;                       // writer thread only

constexpr mode_t kFileMode = 0664;
constexpr int kLockFileAttempts = 1000;

struct MutexLocker {
    MutexLocker() { pthread_mutex_lock(&gLogMutex); }
    ~MutexLocker() { pthread_mutex_unlock(&gLogMutex); }
};

// Copies at most destSize - 1 bytes and terminates.
void CopyTruncated(char* dest, size_t destSize, const char* src, size_t srcLength)
{
    const size_t n = srcLength < destSize - 1 ? srcLength : destSize - 1;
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
    const std::optional<ConsoleUserInfo> user = ConsoleUser::instance().current();
    if (!user)
        return true;
    if (st.st_uid == user->uid && st.st_gid == user->gid)
        return true;
    if (!privileged)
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

// A log of kRestartSize bytes or more is deleted, so the log starts afresh.
void RestartIfTooLarge(const char* path)
{
    struct stat st;
    if (::lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= LogFile::kRestartSize)
        ::unlink(path);
}

LogEntryRec* TakeHeadEntry()
{
    MutexLocker locker;
    LogEntryRec* entry = gRootLogEntryRecPtr;
    if (entry) {
        gRootLogEntryRecPtr = entry->fNextPtr;
        if (!gRootLogEntryRecPtr)
            gLastLogEntryRecPtr = nullptr;
        entry->fNextPtr = nullptr;
    }
    return entry;
}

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

bool LogFile::SetPathname(const char* pathname) { return SetText(fPathname, pathname); }
bool LogFile::SetProcessName(const char* processName) { return SetText(fProcessName, processName); }
bool LogFile::SetFallbackPathname(const char* pathname) { return SetText(fFallbackPathname, pathname); }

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
    auto* entry = new (std::nothrow) LogEntryRec{};
    if (!entry)
        return nullptr;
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
    const QByteArray name = processName.toUtf8();
    CopyTruncated(entry->fProcessName, sizeof entry->fProcessName, name.constData(), size_t(name.size()));
    const QByteArray message = text.toUtf8();
    CopyTruncated(entry->fMessage, sizeof entry->fMessage, message.constData(), size_t(message.size()));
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
    gNumberLogEntriesOnQueue.fetch_add(1);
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
        bool ownerOpen = false;

        LogEntryRec* entry = TakeHeadEntry();
        if (entry) {
            if (!OpenLockFile()) {
                // Later entries are tried again with the next batch.
                if (entry->fMessage[0])
                    entry->fOwnerPtr->fDroppedLineCount.fetch_add(1);
                delete entry;
                taken = 1;
            } else {
                while (entry) {
                    LogFile* owner = entry->fOwnerPtr;
                    if (owner != previousOwner) {
                        if (previousOwner)
                            previousOwner->CloseLogFile();
                        previousOwner = owner;
                        ownerOpen = owner->OpenLogFile();
                    }
                    if (ownerOpen)
                        owner->WriteOutLogEntry(entry);
                    else if (entry->fMessage[0])
                        owner->fDroppedLineCount.fetch_add(1);
                    delete entry;
                    ++taken;
                    entry = TakeHeadEntry();
                }
            }
        }

        CloseLockFile();
        if (previousOwner)
            previousOwner->CloseLogFile();
        // Only now may Flush return and the owners go away.
        gNumberLogEntriesOnQueue.fetch_sub(taken);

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

void LogFile::WriteOutLogEntry(const LogEntryRec* entry)
{
    if (!entry->fMessage[0])
        return;

    // The line always ends in a newline and never exceeds kMaxLineSize bytes: an over-long line
    // loses the end of its text, never its newline, so the next line starts on a line of its own.
    constexpr size_t kTextLimit = kMaxLineSize - 1;
    char line[kMaxLineSize + 1];
    ConvertTimeToString(line, sizeof line, fDisplayUSecResolutionTimestamp ? 1000000 : 1, entry->fTime);
    size_t length = ::strnlen(line, kTextLimit);
    auto append = [&](const char* text) {
        while (*text && length < kTextLimit)
            line[length++] = *text++;
    };
    if (fDisplayProcessName) {
        const char* name = entry->fProcessName[0] ? entry->fProcessName : fProcessName;
        if (name && name[0]) {
            append(" - ");
            append(name);
        }
    }
    append(": ");
    append(entry->fMessage);
    line[length++] = '\n';

    size_t written = 0;
    while (written < length) {
        const ssize_t n = ::write(fFileDescriptor, line + written, length - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fDroppedLineCount.fetch_add(1);
            return;
        }
        written += size_t(n);
    }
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
