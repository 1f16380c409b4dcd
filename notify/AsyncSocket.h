#pragma once
// Event-driven TCP socket with an optional STARTTLS upgrade.
//
// Every socket works on one long-lived socket thread shared by the process (its serial queue);
// operations may be called from any thread and are queued there. Every completed operation is reported to the delegate
// on the shared background pool, one event at a time and in order: connected before any read, reads in the order
// queued, secured after the operations queued before startTLS, and the disconnected event last and
// exactly once for every connection that was started.
#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

// Error domain and codes of the socket's own errors.
inline constexpr const char* kGCDAsyncSocketErrorDomain = "GCDAsyncSocketErrorDomain";
// System call failures carry the error number in this domain.
inline constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";
// TLS failures carry the TLS layer's status code in this domain.
inline constexpr const char* kStreamSSLErrorDomain = "kCFStreamErrorDomainSSL";
// Name resolution failures carry the resolver's code in this domain.
inline constexpr const char* kStreamNetDBErrorDomain = "kCFStreamErrorDomainNetDB";

enum GCDAsyncSocketError : int {
    GCDAsyncSocketNoError = 0,
    GCDAsyncSocketBadConfigError = 1,
    GCDAsyncSocketBadParamError = 2,
    GCDAsyncSocketConnectTimeoutError = 3,
    GCDAsyncSocketReadTimeoutError = 4,
    GCDAsyncSocketWriteTimeoutError = 5,
    GCDAsyncSocketReadMaxedOutError = 6,
    GCDAsyncSocketClosedError = 7,
    GCDAsyncSocketOtherError = 8,
};

// TLS status codes reported in kStreamSSLErrorDomain.
inline constexpr int kSSLHandshakeFailed = -9806;   // the handshake broke off
inline constexpr int kSSLCertChainRefused = -9807;  // the delegate did not trust the server
inline constexpr int kSSLPeerHandshakeFail = -9824; // the peer refused the handshake

// An error object: a domain and a code. A default-constructed one means "no error".
struct SocketError {
    QString domain;
    int code = 0;
    QString description;

    bool isNull() const { return domain.isEmpty(); }
    static SocketError socketError(GCDAsyncSocketError code, const QString& description)
    {
        return {QString::fromLatin1(kGCDAsyncSocketErrorDomain), code, description};
    }
};

// Keys of the settings dictionary given to startTLS.
inline constexpr const char* kGCDAsyncSocketManuallyEvaluateTrust = "GCDAsyncSocketManuallyEvaluateTrust";
inline constexpr const char* kCFStreamSSLPeerName = "kCFStreamSSLPeerName";
// Path of a PEM file with extra trusted CA certificates, added to the system store.
inline constexpr const char* kAsyncSocketExtraCAFile = "CorvaneSSLExtraCAFile";

// What the platform's verification of the server's certificate chain found.
struct SocketTrust {
    // Results of an evaluation.
    enum Result : int {
        kInvalid = 0,
        kProceed = 1,
        kDeny = 3,
        kUnspecified = 4, // chain and host name verified against the trusted anchors
        kRecoverableTrustFailure = 5,
        kFatalTrustFailure = 6,
        kOtherError = 7,
    };
    QString peerName;
    QList<QSslCertificate> certificateChain;
    QList<QSslError> errors;

    // Unspecified when the chain verified and names the peer, a recoverable failure otherwise.
    Result evaluate() const;
};

class AsyncSocket;

class AsyncSocketDelegate {
public:
    virtual ~AsyncSocketDelegate() = default;
    virtual void socketDidConnectToHost(AsyncSocket* sock, const QString& host, quint16 port);
    virtual void socketDidReadData(AsyncSocket* sock, const QByteArray& data, long tag);
    virtual void socketDidReadPartialDataOfLength(AsyncSocket* sock, quint64 length, long tag);
    virtual void socketDidWriteDataWithTag(AsyncSocket* sock, long tag);
    virtual void socketDidWritePartialDataOfLength(AsyncSocket* sock, quint64 length, long tag);
    // Asked during the handshake when manual trust evaluation is on; the handshake waits until
    // completionHandler is called (from any thread) with true (trust) or false (refuse).
    virtual void socketDidReceiveTrust(
        AsyncSocket* sock, const SocketTrust& trust, std::function<void(bool)> completionHandler);
    virtual void socketDidSecure(AsyncSocket* sock);
    virtual void socketDidDisconnect(AsyncSocket* sock, const SocketError& error);
};

class AsyncSocket : public std::enable_shared_from_this<AsyncSocket> {
public:
    // The delegate is held weakly: a delegate that is gone receives nothing.
    static std::shared_ptr<AsyncSocket> create(std::weak_ptr<AsyncSocketDelegate> delegate);
    ~AsyncSocket();
    AsyncSocket(const AsyncSocket&) = delete;
    AsyncSocket& operator=(const AsyncSocket&) = delete;

    // Starts resolving and connecting; a connection not made within timeoutSeconds (negative: no
    // limit) is closed with GCDAsyncSocketConnectTimeoutError. False with *error when the request
    // cannot be started (no host, port 0, socket already in use).
    bool connectToHost(const QString& host, quint16 port, SocketError* error = nullptr, double timeoutSeconds = -1);
    // Negative timeout: none.
    void readDataWithTimeout(double timeoutSeconds, long tag);
    void writeData(const QByteArray& data, double timeoutSeconds, long tag);
    // With kGCDAsyncSocketManuallyEvaluateTrust true the delegate is asked whether to trust the
    // server once the handshake has verified the chain; until it answers, nothing is read or
    // written on the secured channel. Otherwise a chain or host name that does not verify fails
    // the handshake.
    void startTLS(const QVariantMap& settings);
    bool isConnected() const { return fConnected.load(); }
    void disconnect();
    void setDelegate(std::weak_ptr<AsyncSocketDelegate> delegate);

    struct Core; // lives on the socket's thread

private:
    explicit AsyncSocket(std::weak_ptr<AsyncSocketDelegate> delegate);
    friend struct Core;

    // Event delivery: one drainer at a time on the shared pool keeps the events in order.
    void deliver(std::function<void(AsyncSocketDelegate&, AsyncSocket*)> event);
    void drainEvents();

    struct CoreDeleter {
        void operator()(Core* core) const;
    };
    std::unique_ptr<Core, CoreDeleter> fCore; // lives on the socket thread
    std::atomic<bool> fConnected{false};
    std::atomic<bool> fConnectStarted{false};

    std::mutex fDelegateLock;
    std::weak_ptr<AsyncSocketDelegate> fDelegate;
    std::mutex fEventsLock;
    std::vector<std::function<void(AsyncSocketDelegate&, AsyncSocket*)>> fEvents;
    bool fDraining = false;
};
