#include "notify/AsyncSocket.h"

#include "notify/TrustAnchors.h"
#include "platform/DispatchQueue.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkProxy>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <deque>
#include <netdb.h>

// Default delegate operations do nothing.
void AsyncSocketDelegate::socketDidConnectToHost(AsyncSocket*, const QString&, quint16)
{
}
void AsyncSocketDelegate::socketDidReadData(AsyncSocket*, const QByteArray&, long)
{
}
void AsyncSocketDelegate::socketDidReadPartialDataOfLength(AsyncSocket*, quint64, long)
{
}
void AsyncSocketDelegate::socketDidWriteDataWithTag(AsyncSocket*, long)
{
}
void AsyncSocketDelegate::socketDidWritePartialDataOfLength(AsyncSocket*, quint64, long)
{
}
void AsyncSocketDelegate::socketDidReceiveTrust(
    AsyncSocket*, const SocketTrust&, std::function<void(bool)> completionHandler)
{
    completionHandler(false);
}
void AsyncSocketDelegate::socketDidSecure(AsyncSocket*)
{
}
void AsyncSocketDelegate::socketDidDisconnect(AsyncSocket*, const SocketError&)
{
}

SocketTrust::Result SocketTrust::evaluate() const
{
    if (certificateChain.isEmpty())
        return kInvalid;
    return errors.isEmpty() ? kUnspecified : kRecoverableTrustFailure;
}

namespace {

struct Operation {
    enum Kind { Read, Write, TLS } kind;
    quint64 id;
    double timeout = -1;
    long tag = 0;
    QByteArray data;      // bytes to write
    QVariantMap settings; // TLS settings
    bool started = false;
};

SocketError errorFromSocket(QAbstractSocket::SocketError err, const QString& text)
{
    auto posix = [&](int code) { return SocketError{QString::fromLatin1(kPOSIXErrorDomain), code, text}; };
    switch (err) {
    case QAbstractSocket::ConnectionRefusedError:
        return posix(ECONNREFUSED);
    case QAbstractSocket::SocketTimeoutError:
        return posix(ETIMEDOUT);
    case QAbstractSocket::NetworkError:
        return posix(ENETUNREACH);
    case QAbstractSocket::SocketAccessError:
        return posix(EACCES);
    case QAbstractSocket::SocketResourceError:
        return posix(ENOBUFS);
    case QAbstractSocket::AddressInUseError:
        return posix(EADDRINUSE);
    case QAbstractSocket::SocketAddressNotAvailableError:
        return posix(EADDRNOTAVAIL);
    case QAbstractSocket::HostNotFoundError:
        return SocketError{QString::fromLatin1(kStreamNetDBErrorDomain), EAI_NONAME, text};
    case QAbstractSocket::RemoteHostClosedError:
        return SocketError::socketError(GCDAsyncSocketClosedError, QStringLiteral("Socket closed by remote peer"));
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return SocketError{QString::fromLatin1(kStreamSSLErrorDomain), kSSLPeerHandshakeFail, text};
    default:
        return SocketError::socketError(GCDAsyncSocketOtherError, text);
    }
}

// The one thread every socket works on, started with the first socket and stopped when the
// application object goes away. Connections are served one after another (and side by side when
// there are several); a message no longer costs a thread.
QThread& SocketThread()
{
    static QThread* const thread = [] {
        auto* t = new QThread;
        t->setObjectName(QStringLiteral("AsyncSocket"));
        t->start();
        qAddPostRoutine([] {
            QThread* socketThread = &SocketThread();
            socketThread->quit();
            socketThread->wait();
        });
        return t;
    }();
    return *thread;
}

} // namespace

// The working half of the socket. It lives on the socket's thread; everything below runs there.
struct AsyncSocket::Core : QObject {
    AsyncSocket* fOwner;
    bool fShutDown = false; // the owner is gone: calls still queued do nothing
    QSslSocket* fSocket = nullptr;
    QTimer* fReadTimer = nullptr;
    QTimer* fWriteTimer = nullptr;
    QTimer* fConnectTimer = nullptr;
    std::deque<Operation> fReads;
    std::deque<Operation> fWrites;
    QByteArray fBuffer;
    QString fHost;
    quint16 fPort = 0;
    quint64 fNextId = 1;
    bool fConnectedOnThread = false;
    bool fPeerClosed = false;
    bool fOpen = false; // a connection was started and its disconnected event is still owed
    // TLS in progress
    bool fTLSStarted = false;
    bool fManualTrust = false;
    bool fAwaitingTrust = false;
    QList<QSslError> fSslErrors;

    explicit Core(AsyncSocket* owner) : fOwner(owner) { moveToThread(&SocketThread()); }

    template <typename F> void post(F&& fn)
    {
        QMetaObject::invokeMethod(
            this,
            [this, fn = std::forward<F>(fn)]() mutable {
                if (!fShutDown)
                    fn();
            },
            Qt::QueuedConnection);
    }

    void ensureTimers()
    {
        if (fReadTimer)
            return;
        fReadTimer = new QTimer(this);
        fReadTimer->setSingleShot(true);
        connect(fReadTimer, &QTimer::timeout, this, [this] {
            close(SocketError::socketError(GCDAsyncSocketReadTimeoutError, QStringLiteral("Read operation timed out")));
        });
        // A server that never answers the connection request (packets dropped) would otherwise
        // hold the connection for the system's TCP retry time.
        fConnectTimer = new QTimer(this);
        fConnectTimer->setSingleShot(true);
        connect(fConnectTimer, &QTimer::timeout, this, [this] {
            if (!fConnectedOnThread)
                close(SocketError::socketError(
                    GCDAsyncSocketConnectTimeoutError, QStringLiteral("Attempt to connect to host timed out")));
        });
        fWriteTimer = new QTimer(this);
        fWriteTimer->setSingleShot(true);
        connect(fWriteTimer, &QTimer::timeout, this, [this] {
            close(
                SocketError::socketError(GCDAsyncSocketWriteTimeoutError, QStringLiteral("Write operation timed out")));
        });
    }

    void startConnect(const QString& host, quint16 port, double timeout)
    {
        ensureTimers();
        if (timeout >= 0)
            fConnectTimer->start(std::chrono::milliseconds(qint64(timeout * 1000)));
        fHost = host;
        fPort = port;
        fOpen = true;
        fPeerClosed = false;
        fConnectedOnThread = false;
        fBuffer.clear();
        fSocket = new QSslSocket(this);
        fSocket->setProxy(QNetworkProxy::NoProxy);
        connect(fSocket, &QSslSocket::connected, this, [this] {
            // SMTP is a dialogue of short lines: with Nagle's algorithm each reply waited for the
            // server's delayed ACK of the line before it (about 40 ms a message).
            fSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            fConnectTimer->stop();
            fConnectedOnThread = true;
            fOwner->fConnected = true;
            QString host = fHost;
            quint16 port = fPort;
            fOwner->deliver(
                [host, port](AsyncSocketDelegate& d, AsyncSocket* s) { d.socketDidConnectToHost(s, host, port); });
            pump();
        });
        connect(fSocket, &QSslSocket::readyRead, this, [this] {
            fBuffer += fSocket->readAll();
            pump();
        });
        connect(fSocket, &QSslSocket::bytesWritten, this, [this] { pump(); });
        connect(fSocket, &QSslSocket::encryptedBytesWritten, this, [this] { pump(); });
        connect(fSocket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
            // The decision is the delegate's: let the handshake finish, hold the channel, and ask.
            if (fManualTrust) {
                fSslErrors += errors;
                fSocket->ignoreSslErrors(errors);
            }
        });
        connect(fSocket, &QSslSocket::encrypted, this, [this] { handshakeDone(); });
        connect(fSocket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError err) {
            if (err == QAbstractSocket::RemoteHostClosedError) {
                peerClosed();
                return;
            }
            close(errorFromSocket(err, fSocket->errorString()));
        });
        connect(fSocket, &QSslSocket::disconnected, this, [this] { peerClosed(); });
        fSocket->connectToHost(host, port);
    }

    // The peer closed its side. What was received is still handed to queued reads; the close is
    // reported when an operation is waiting on the connection, or when the next one is queued.
    void peerClosed()
    {
        if (!fSocket)
            return;
        if (!fConnectedOnThread) {
            close(SocketError::socketError(GCDAsyncSocketClosedError, QStringLiteral("Socket closed by remote peer")));
            return;
        }
        if (fSocket->bytesAvailable() > 0)
            fBuffer += fSocket->readAll();
        fPeerClosed = true;
        pump();
    }

    qint64 pendingWriteBytes() const { return fSocket->bytesToWrite() + fSocket->encryptedBytesToWrite(); }

    void enqueueRead(double timeout, long tag)
    {
        if (!fOpen)
            return;
        Operation op{Operation::Read, fNextId++, timeout, tag, {}, {}, false};
        fReads.push_back(op);
        pump();
    }

    void enqueueWrite(const QByteArray& data, double timeout, long tag)
    {
        if (!fOpen || data.isEmpty())
            return;
        fWrites.push_back(Operation{Operation::Write, fNextId++, timeout, tag, data, {}, false});
        pump();
    }

    void enqueueTLS(const QVariantMap& settings)
    {
        if (!fOpen)
            return;
        Operation op{Operation::TLS, fNextId++, -1, 0, {}, settings, false};
        fReads.push_back(op);
        fWrites.push_back(op);
        pump();
    }

    void pump()
    {
        if (!fSocket || !fConnectedOnThread)
            return;
        // Reads complete in order with everything available.
        while (!fReads.empty() && fReads.front().kind == Operation::Read) {
            Operation& read = fReads.front();
            if (!fBuffer.isEmpty()) {
                QByteArray data = std::exchange(fBuffer, QByteArray());
                long tag = read.tag;
                fReads.pop_front();
                fReadTimer->stop();
                fOwner->deliver(
                    [data, tag](AsyncSocketDelegate& d, AsyncSocket* s) { d.socketDidReadData(s, data, tag); });
                continue;
            }
            if (!read.started) {
                read.started = true;
                if (read.timeout >= 0)
                    fReadTimer->start(std::chrono::milliseconds(qint64(read.timeout * 1000)));
            }
            break;
        }
        // Writes go out one after another.
        while (!fWrites.empty() && fWrites.front().kind == Operation::Write) {
            Operation& write = fWrites.front();
            if (!write.started) {
                if (fPeerClosed)
                    break;
                write.started = true;
                fSocket->write(write.data);
                if (write.timeout >= 0)
                    fWriteTimer->start(std::chrono::milliseconds(qint64(write.timeout * 1000)));
            }
            if (pendingWriteBytes() > 0)
                break;
            long tag = write.tag;
            fWrites.pop_front();
            fWriteTimer->stop();
            fOwner->deliver([tag](AsyncSocketDelegate& d, AsyncSocket* s) { d.socketDidWriteDataWithTag(s, tag); });
        }
        if (fPeerClosed && (!fReads.empty() || !fWrites.empty())) {
            close(SocketError::socketError(GCDAsyncSocketClosedError, QStringLiteral("Socket closed by remote peer")));
            return;
        }
        // A TLS upgrade starts once everything queued before it is done.
        if (!fReads.empty() && !fWrites.empty() && fReads.front().kind == Operation::TLS &&
            fWrites.front().kind == Operation::TLS && !fTLSStarted)
            beginTLS(fReads.front().settings);
    }

    void beginTLS(const QVariantMap& settings)
    {
        fTLSStarted = true;
        fManualTrust = settings.value(QString::fromLatin1(kGCDAsyncSocketManuallyEvaluateTrust)).toBool();
        fSslErrors.clear();
        const QString caFile = settings.value(QString::fromLatin1(kAsyncSocketExtraCAFile)).toString();
        QString problem;
        const std::optional<QSslConfiguration> config = TrustAnchors::configurationFor(caFile, &problem);
        if (!config) {
            close(SocketError{QString::fromLatin1(kStreamSSLErrorDomain), kSSLHandshakeFailed, problem});
            return;
        }
        fSocket->setSslConfiguration(*config);
        const QString peerName = settings.value(QString::fromLatin1(kCFStreamSSLPeerName)).toString();
        fSocket->setPeerVerifyName(peerName.isEmpty() ? fHost : peerName);
        fSocket->startClientEncryption();
    }

    void handshakeDone()
    {
        if (!fManualTrust) {
            finishTLS();
            return;
        }
        fAwaitingTrust = true;
        SocketTrust trust;
        trust.peerName = fSocket->peerVerifyName();
        trust.certificateChain = fSocket->peerCertificateChain();
        trust.errors = fSslErrors;
        QPointer<Core> self(this);
        auto answered = std::make_shared<std::atomic<bool>>(false);
        auto completion = [self, answered](bool trusted) {
            if (answered->exchange(true))
                return;
            if (!self)
                return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, trusted] {
                    if (!self || !self->fAwaitingTrust || !self->fSocket)
                        return;
                    self->fAwaitingTrust = false;
                    if (trusted)
                        self->finishTLS();
                    else
                        self->close(SocketError{QString::fromLatin1(kStreamSSLErrorDomain), kSSLCertChainRefused,
                            QStringLiteral("The server's certificate is not trusted")});
                },
                Qt::QueuedConnection);
        };
        fOwner->deliver([trust, completion](
                            AsyncSocketDelegate& d, AsyncSocket* s) { d.socketDidReceiveTrust(s, trust, completion); });
    }

    void finishTLS()
    {
        fTLSStarted = false;
        if (!fReads.empty() && fReads.front().kind == Operation::TLS)
            fReads.pop_front();
        if (!fWrites.empty() && fWrites.front().kind == Operation::TLS)
            fWrites.pop_front();
        fOwner->deliver([](AsyncSocketDelegate& d, AsyncSocket* s) { d.socketDidSecure(s); });
        pump();
    }

    // Closes the connection at once and owes the delegate nothing more than one disconnected event.
    void close(const SocketError& error)
    {
        fReads.clear();
        fWrites.clear();
        fBuffer.clear();
        fTLSStarted = false;
        fAwaitingTrust = false;
        if (fReadTimer) {
            fReadTimer->stop();
            fWriteTimer->stop();
            fConnectTimer->stop();
        }
        if (fSocket) {
            QObject::disconnect(fSocket, nullptr, this, nullptr);
            fSocket->abort();
            fSocket->deleteLater();
            fSocket = nullptr;
        }
        fConnectedOnThread = false;
        fPeerClosed = false;
        fOwner->fConnected = false;
        if (fOpen) {
            fOpen = false;
            fOwner->fConnectStarted = false;
            fOwner->deliver([error](AsyncSocketDelegate& d, AsyncSocket* s) { d.socketDidDisconnect(s, error); });
        }
    }

    // Teardown without events; the owner is going away.
    void shutdown()
    {
        fShutDown = true;
        fOpen = false;
        close(SocketError{});
        delete fSocket;
        delete fReadTimer;
        delete fWriteTimer;
        fReadTimer = fWriteTimer = nullptr;
    }
};

std::shared_ptr<AsyncSocket> AsyncSocket::create(std::weak_ptr<AsyncSocketDelegate> delegate)
{
    return std::shared_ptr<AsyncSocket>(new AsyncSocket(std::move(delegate)));
}

AsyncSocket::AsyncSocket(std::weak_ptr<AsyncSocketDelegate> delegate)
    : fCore(new Core(this)), fDelegate(std::move(delegate))
{
}

void AsyncSocket::CoreDeleter::operator()(Core* core) const
{
    core->deleteLater();
}

AsyncSocket::~AsyncSocket()
{
    Core* core = fCore.release();
    if (QThread::currentThread() == core->thread()) {
        // Never expected: the socket thread holds no reference to the socket.
        core->shutdown();
        core->deleteLater();
        return;
    }
    QMetaObject::invokeMethod(
        core, [core] { core->shutdown(); }, Qt::BlockingQueuedConnection);
    // Deleted on its thread; calls queued before it find it shut down.
    core->deleteLater();
}

bool AsyncSocket::connectToHost(const QString& host, quint16 port, SocketError* error, double timeoutSeconds)
{
    auto fail = [&](GCDAsyncSocketError code, const char* text) {
        if (error)
            *error = SocketError::socketError(code, QString::fromLatin1(text));
        return false;
    };
    if (host.trimmed().isEmpty())
        return fail(GCDAsyncSocketBadParamError,
            "Invalid host parameter (nil or \"\"). Should be a domain name or IP address string.");
    if (port == 0)
        return fail(GCDAsyncSocketBadParamError, "Invalid port parameter (0).");
    if (fConnectStarted.exchange(true))
        return fail(GCDAsyncSocketBadConfigError,
            "Attempting to connect while connected or accepting connections. Disconnect first.");
    Core* core = fCore.get();
    core->post([core, host, port, timeoutSeconds] { core->startConnect(host, port, timeoutSeconds); });
    return true;
}

void AsyncSocket::readDataWithTimeout(double timeoutSeconds, long tag)
{
    Core* core = fCore.get();
    core->post([core, timeoutSeconds, tag] { core->enqueueRead(timeoutSeconds, tag); });
}

void AsyncSocket::writeData(const QByteArray& data, double timeoutSeconds, long tag)
{
    if (data.isEmpty())
        return;
    Core* core = fCore.get();
    core->post([core, data, timeoutSeconds, tag] { core->enqueueWrite(data, timeoutSeconds, tag); });
}

void AsyncSocket::startTLS(const QVariantMap& settings)
{
    Core* core = fCore.get();
    core->post([core, settings] { core->enqueueTLS(settings); });
}

void AsyncSocket::disconnect()
{
    Core* core = fCore.get();
    core->post([core] { core->close(SocketError{}); });
}

void AsyncSocket::setDelegate(std::weak_ptr<AsyncSocketDelegate> delegate)
{
    std::lock_guard lock(fDelegateLock);
    fDelegate = std::move(delegate);
}

void AsyncSocket::deliver(std::function<void(AsyncSocketDelegate&, AsyncSocket*)> event)
{
    {
        std::lock_guard lock(fEventsLock);
        fEvents.push_back(std::move(event));
        if (fDraining)
            return;
        fDraining = true;
    }
    // The strong reference goes straight to the pool, so the last one is never dropped on the
    // socket's own thread.
    std::shared_ptr<AsyncSocket> self = weak_from_this().lock();
    if (!self) {
        std::lock_guard lock(fEventsLock);
        fDraining = false; // going away
        return;
    }
    dispatchGlobalAsync([self = std::move(self)] { self->drainEvents(); });
}

void AsyncSocket::drainEvents()
{
    for (;;) {
        std::function<void(AsyncSocketDelegate&, AsyncSocket*)> event;
        {
            std::lock_guard lock(fEventsLock);
            if (fEvents.empty()) {
                fDraining = false;
                return;
            }
            event = std::move(fEvents.front());
            fEvents.erase(fEvents.begin());
        }
        std::shared_ptr<AsyncSocketDelegate> delegate;
        {
            std::lock_guard lock(fDelegateLock);
            delegate = fDelegate.lock();
        }
        if (delegate)
            event(*delegate, this);
    }
}
