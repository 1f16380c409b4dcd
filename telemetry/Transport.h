#pragma once
// The link between the job client and a worker: frames out through send(), frames and one
// "stopped" notice in through the delegate, always on the main thread.
#include "Jobs.pb.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

using LogSink = std::function<void(const QString&)>;

class Transport;

class TransportDelegate {
public:
    virtual ~TransportDelegate() = default;
    virtual void transportDidReceiveFrame(const Zel::Jobs::Frame& frame) = 0;
    // `transport` identifies the endpoint that stopped.
    virtual void transportDidStop(const Transport* transport) = 0;
};

class Transport {
public:
    virtual ~Transport() = default;
    virtual void setDelegate(std::weak_ptr<TransportDelegate> delegate) = 0;
    // Startable transports launch their peer here; throws on failure.
    virtual void start() { }
    // Writes one frame; throws JobTransportError(frameTooBig) or a write error.
    virtual void send(const Zel::Jobs::Frame& frame) = 0;
    virtual void dispose() = 0;
};

// The delegate slot of a transport, shared with whatever delivers its events later, so a
// delegate cleared in the meantime receives nothing.
class DelegateSlot {
public:
    void set(std::weak_ptr<TransportDelegate> delegate);
    std::shared_ptr<TransportDelegate> get() const;

private:
    mutable std::mutex fLock;
    std::weak_ptr<TransportDelegate> fDelegate;
};

// Re-posts a transport's events to the main thread, where they reach the delegate current then.
class MainThreadCallbacks {
public:
    MainThreadCallbacks(std::shared_ptr<DelegateSlot> slot, const Transport* transport)
        : fSlot(std::move(slot)), fTransport(transport)
    {
    }
    void frameReceived(Zel::Jobs::Frame frame) const;
    void stopped() const;

private:
    std::shared_ptr<DelegateSlot> fSlot;
    const Transport* fTransport;
};

// Two endpoints inside one process; a frame sent on one reaches the other's delegate.
class InProcessFrameTransport : public Transport, public std::enable_shared_from_this<InProcessFrameTransport> {
public:
    InProcessFrameTransport();
    // Two endpoints that know each other as peers.
    static std::pair<std::shared_ptr<InProcessFrameTransport>, std::shared_ptr<InProcessFrameTransport>> makePair();

    void setPeer(std::weak_ptr<InProcessFrameTransport> peer);
    void setDelegate(std::weak_ptr<TransportDelegate> delegate) override;
    void send(const Zel::Jobs::Frame& frame) override;
    void dispose() override;
    bool isDisposed() const;

private:
    mutable std::mutex fLock;
    std::weak_ptr<InProcessFrameTransport> fPeer;
    bool fDisposed = false;
    std::shared_ptr<DelegateSlot> fDelegate;
};
