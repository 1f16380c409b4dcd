/*
 * Runs the worker as a child process that exchanges frames over its standard input and output.
 * start() spawns it with input, output and error pipes plus a wake pipe, then starts two threads.
 * A reader thread decodes frames from the child's output and hands them to MainThreadCallbacks. A
 * forwarder thread copies the child's error output into the log. send() writes frames to the
 * child's input under fLock. dispose() closes that input, waits up to fExitGrace before killing
 * the child, closes the wake pipe's write end to wake both threads, joins them outside the lock
 * and then closes the remaining descriptors.
 */
#include "telemetry/DedicatedProcessTransport.h"
#include "telemetry/FrameCodec.h"
#include "telemetry/JobErrors.h"

#include <QStringDecoder>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The agent's own environment is passed unchanged to the spawned worker.
extern char** environ;

namespace {

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    // Resetting to -1 makes a second close a no-op; closeAll and dispose rely on this.
    fd = -1;
}

// Waits until fd or the wake pipe is readable. Returns 1 for fd, 0 when woken, -1 on error.
int waitReadable(int fd, int wakeFd)
{
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // Waits without a timeout. The wake pipe turns readable, at end of file, once dispose
        // closes its write end.
        const int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // Any event on fd, hang-up or error included, is checked first, so pending data is still
        // read when the wake arrives at the same time.
        if (fds[0].revents)
            return 1;
        if (fds[1].revents)
            return 0;
    }
}

void runReader(int fd, int wakeFd, std::shared_ptr<std::atomic<bool>> cancelled, MainThreadCallbacks callbacks)
{
    // The read function FrameReader uses. A wake is reported as a failed read with errno set to
    // ECANCELED. A read interrupted by a signal is simply retried.
    FrameReader reader([fd, wakeFd](void* buffer, size_t count) -> ssize_t {
        for (;;) {
            const int ready = waitReadable(fd, wakeFd);
            if (ready < 0)
                return -1;
            if (ready == 0) {
                errno = ECANCELED;
                return -1;
            }
            const ssize_t n = ::read(fd, buffer, count);
            if (n >= 0 || errno != EINTR)
                return n;
        }
    });
    try {
        // The cancel flag is checked only between frames; a frame being read is cut short only by
        // the wake pipe.
        while (!cancelled->load()) {
            Zel::Jobs::Frame frame;
            if (!reader.readFrame(frame))
                break;
            callbacks.frameReceived(std::move(frame));
        }
    } catch (const std::exception&) {
        // Any read, framing or decoding error ends the reader; the stopped notice says it all.
    }
    // stopped() is sent on every way out of the loop: end of file, read or framing error, or
    // cancellation.
    callbacks.stopped();
}

void runErrorForwarder(int fd, int wakeFd, LogSink log)
{
    // Output is read in chunks of up to 4096 bytes. The decoder is stateless, so a UTF-8 character
    // split across two chunks makes both chunks fail decoding, and they are written raw to stderr.
    // A line split across chunks becomes two log lines.
    char buffer[4096];
    for (;;) {
        // Returns on a wake, a poll error or a hang-up with nothing left to read.
        if (waitReadable(fd, wakeFd) != 1)
            return;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        const QByteArray chunk(buffer, n);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder(chunk);
        if (!decoder.hasError() && log) {
            // One log line per line of output; the log adds its own line ends.
            for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                log(QStringLiteral("[worker] ") + line);
            continue;
        }
        // Not text, or no log to put it in: pass the bytes through unchanged.
        ssize_t written = 0;
        while (written < n) {
            // Raw bytes go to the agent's own stderr, and a partial write continues from where it
            // stopped.
            const ssize_t w = ::write(STDERR_FILENO, buffer + written, static_cast<size_t>(n - written));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            written += w;
        }
    }
}

} // namespace

DedicatedProcessTransport::DedicatedProcessTransport(QString serverAppPath, LogSink log)
    : fServerAppPath(std::move(serverAppPath)), fLog(std::move(log)), fDelegate(std::make_shared<DelegateSlot>())
{
}

DedicatedProcessTransport::~DedicatedProcessTransport()
{
    dispose();
}

void DedicatedProcessTransport::setDelegate(std::weak_ptr<TransportDelegate> delegate)
{
    fDelegate->set(std::move(delegate));
}

void DedicatedProcessTransport::log(const QString& text) const
{
    if (fLog)
        fLog(text);
}

pid_t DedicatedProcessTransport::processIdentifier() const
{
    return fServerProcess;
}

void DedicatedProcessTransport::start()
{
    std::lock_guard lock(fLock);
    // Does nothing while a child is already running.
    if (fServerProcess > 0)
        return;

    int input[2] = {-1, -1}, output[2] = {-1, -1}, error[2] = {-1, -1}, wake[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* pipe : {input, output, error, wake}) {
            closeFd(pipe[0]);
            closeFd(pipe[1]);
        }
    };
    // Every pipe end is close-on-exec, so none leaks into the child. The dup2 actions give the
    // child its stdin, stdout and stderr without that flag.
    if (::pipe2(input, O_CLOEXEC) < 0 || ::pipe2(output, O_CLOEXEC) < 0 || ::pipe2(error, O_CLOEXEC) < 0 ||
        ::pipe2(wake, O_CLOEXEC) < 0) {
        // errno is saved because the close calls in closeAll may change it.
        const int failure = errno;
        closeAll();
        throw SystemError(QStringLiteral("Creating the worker's pipes"), failure);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // The child starts with no blocked signals and SIGPIPE at its default action.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, pipeSignal;
    sigemptyset(&none);
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The child runs as "<path> transport stdio".
    const QByteArray path = fServerAppPath.toLocal8Bit();
    char transportArg[] = "transport";
    char stdioArg[] = "stdio";
    char* argv[] = {const_cast<char*>(path.constData()), transportArg, stdioArg, nullptr};
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, so result is what goes into
    // SystemError.
    const int result = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0) {
        closeAll();
        throw SystemError(QStringLiteral("Launching %1").arg(fServerAppPath), result);
    }

    // The parent closes the child's ends. This lets the reader and forwarder see end of file when
    // the child exits, and lets the child see end of file on stdin once fInputPipe is closed.
    closeFd(input[0]);
    closeFd(output[1]);
    closeFd(error[1]);
    fServerProcess = pid;
    fInputPipe = input[1];
    fOutputPipe = output[0];
    fErrorPipe = error[0];
    fWakePipe[0] = wake[0];
    fWakePipe[1] = wake[1];
    log(QStringLiteral("Transport started (pid %1)").arg(pid));

    // Each start gets a fresh flag, so a thread left from an earlier run keeps its own.
    fReadCancelled = std::make_shared<std::atomic<bool>>(false);
    // The threads get the descriptor numbers by value but do not own them; dispose closes them
    // after joining.
    fReader = std::thread(runReader, fOutputPipe, fWakePipe[0], fReadCancelled, MainThreadCallbacks(fDelegate, this));
    fErrorForwarder = std::thread(runErrorForwarder, fErrorPipe, fWakePipe[0], fLog);
}

void DedicatedProcessTransport::send(const Zel::Jobs::Frame& frame)
{
    std::lock_guard lock(fLock);
    if (fInputPipe < 0) {
        serializeFrame(frame); // an oversized frame is refused even when nothing would be written
        return;
    }
    // Holding fLock keeps a write from overlapping dispose closing the pipe.
    writeFrame(fInputPipe, frame);
}

void DedicatedProcessTransport::waitForExit()
{
    using namespace std::chrono;
    // Polls every 5 ms until the child is reaped or fExitGrace passes. It stops early on a waitpid
    // error other than EINTR, such as no such child. Otherwise it sends SIGKILL and blocks until
    // the killed child is reaped.
    const auto deadline = steady_clock::now() + fExitGrace;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(fServerProcess, &status, WNOHANG);
        if (r == fServerProcess || (r < 0 && errno != EINTR))
            return;
        if (steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(milliseconds(5));
    }
    log(QStringLiteral("Worker did not exit; killing it"));
    ::kill(fServerProcess, SIGKILL);
    while (::waitpid(fServerProcess, nullptr, 0) < 0 && errno == EINTR) { }
}

void DedicatedProcessTransport::dispose()
{
    std::unique_lock lock(fLock);
    if (fReadCancelled)
        fReadCancelled->store(true);
    if (fServerProcess > 0) {
        int status = 0;
        pid_t r;
        // A result of 0 means the child still runs. A result equal to the pid means it had already
        // exited and is now reaped, so only the cleanup below follows.
        while ((r = ::waitpid(fServerProcess, &status, WNOHANG)) < 0 && errno == EINTR) { }
        if (r == 0) {
            log(QStringLiteral("Transport stopping"));
            // Closing the child's stdin is what tells the worker to exit.
            closeFd(fInputPipe);
            waitForExit();
        }
    }
    // Resetting the pid lets start() run again and makes a second dispose skip the wait.
    fServerProcess = -1;
    // Also closes the input on the path where the child had already exited.
    closeFd(fInputPipe);
    // Wake the reader and the forwarder in case something else still holds the pipes open.
    closeFd(fWakePipe[1]);
    std::thread reader = std::move(fReader);
    std::thread forwarder = std::move(fErrorForwarder);
    // The threads are joined without holding fLock, so callers such as send are not blocked for
    // the length of the join.
    lock.unlock();
    if (reader.joinable())
        reader.join();
    if (forwarder.joinable())
        forwarder.join();
    lock.lock();
    // The read ends are closed only after both joins, so neither thread can poll a descriptor
    // number that has been closed or reused.
    closeFd(fOutputPipe);
    closeFd(fErrorPipe);
    closeFd(fWakePipe[0]);
}
