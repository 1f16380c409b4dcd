/*
 * Carries frames between two endpoints in one process and hands every event to a delegate on the
 * main thread. send() serializes the frame first, reads the peer under the endpoint's lock, and
 * posts the frame through a MainThreadCallbacks built on the peer's DelegateSlot. dispose() marks
 * the endpoint once and posts one stopped notice to its own delegate. Each posted job looks the
 * delegate up only when it runs, so a delegate released or replaced in the meantime is what
 * counts.
 */
#include "telemetry/Transport.h"
#include "telemetry/FrameCodec.h"

#include "platform/MainThread.h"

void DelegateSlot::set(std::weak_ptr<TransportDelegate> delegate)
{
    std::lock_guard lock(fLock);
    fDelegate = std::move(delegate);
}

std::shared_ptr<TransportDelegate> DelegateSlot::get() const
{
    std::lock_guard lock(fLock);
    // Returns null once the delegate has been destroyed, so every caller checks the result.
    return fDelegate.lock();
}

void MainThreadCallbacks::frameReceived(Zel::Jobs::Frame frame) const
{
    // The lambda holds its own reference to the slot, so the job stays valid after this temporary
    // and the transport are gone.
    auto slot = fSlot;
    // Copies of the lambda share this one frame through the shared_ptr.
    auto shared = std::make_shared<Zel::Jobs::Frame>(std::move(frame));
    postToMainThread([slot, shared] {
        if (auto delegate = slot->get())
            delegate->transportDidReceiveFrame(*shared);
    });
}

void MainThreadCallbacks::stopped() const
{
    auto slot = fSlot;
    // Passed only as an identity; the job does not keep the transport alive.
    const Transport* transport = fTransport;
    postToMainThread([slot, transport] {
        if (auto delegate = slot->get())
            delegate->transportDidStop(transport);
    });
}

InProcessFrameTransport::InProcessFrameTransport() : fDelegate(std::make_shared<DelegateSlot>())
{
}

std::pair<std::shared_ptr<InProcessFrameTransport>, std::shared_ptr<InProcessFrameTransport>>
InProcessFrameTransport::makePair()
{
    auto a = std::make_shared<InProcessFrameTransport>();
    auto b = std::make_shared<InProcessFrameTransport>();
    // Each side holds the other weakly, so the pair forms no ownership cycle; once one side is
    // destroyed, the other's send finds no peer and returns.
    a->setPeer(b);
    b->setPeer(a);
    return {a, b};
}

void InProcessFrameTransport::setPeer(std::weak_ptr<InProcessFrameTransport> peer)
{
    std::lock_guard lock(fLock);
    fPeer = std::move(peer);
}

void InProcessFrameTransport::setDelegate(std::weak_ptr<TransportDelegate> delegate)
{
    fDelegate->set(std::move(delegate));
}

bool InProcessFrameTransport::isDisposed() const
{
    std::lock_guard lock(fLock);
    return fDisposed;
}

void InProcessFrameTransport::send(const Zel::Jobs::Frame& frame)
{
    // The same size limit as on a pipe, so both transports refuse the same frames.
    serializeFrame(frame);
    std::shared_ptr<InProcessFrameTransport> peer;
    {
        std::lock_guard lock(fLock);
        if (fDisposed)
            return;
        // The own lock is released before peer->isDisposed() takes the peer's lock, so two
        // endpoint locks are never held at once.
        peer = fPeer.lock();
    }
    if (!peer || peer->isDisposed())
        return;
    MainThreadCallbacks(peer->fDelegate, peer.get()).frameReceived(frame);
}

void InProcessFrameTransport::dispose()
{
    {
        std::lock_guard lock(fLock);
        if (fDisposed)
            return;
        // Set under the lock, so only the first of several dispose calls, from any thread, posts a
        // stopped notice.
        fDisposed = true;
    }
    MainThreadCallbacks(fDelegate, this).stopped();
}
