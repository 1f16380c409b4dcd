#include "platform/DispatchQueue.h"

#include <QThreadPool>

DispatchQueue::DispatchQueue(std::string label) : fLabel(std::move(label)), fThread([this] { run(); })
{
}

DispatchQueue::~DispatchQueue()
{
    {
        std::lock_guard lock(fBlocksLock);
        fStopping = true;
    }
    fBlocksCondition.notify_all();
    if (fThread.get_id() == std::this_thread::get_id())
        fThread.detach();
    else
        fThread.join();
}

void DispatchQueue::async(std::function<void()> block)
{
    {
        std::lock_guard lock(fBlocksLock);
        fBlocks.push_back(std::move(block));
    }
    fBlocksCondition.notify_one();
}

void DispatchQueue::sync(const std::function<void()>& block)
{
    if (isCurrent()) {
        block();
        return;
    }
    std::mutex doneLock;
    std::condition_variable doneCondition;
    bool done = false;
    async([&] {
        block();
        std::lock_guard lock(doneLock);
        done = true;
        doneCondition.notify_one();
    });
    std::unique_lock lock(doneLock);
    doneCondition.wait(lock, [&] { return done; });
}

bool DispatchQueue::isCurrent() const
{
    return fThread.get_id() == std::this_thread::get_id();
}

void DispatchQueue::run()
{
    for (;;) {
        std::function<void()> block;
        {
            std::unique_lock lock(fBlocksLock);
            fBlocksCondition.wait(lock, [this] { return fStopping || !fBlocks.empty(); });
            if (fBlocks.empty())
                return;
            block = std::move(fBlocks.front());
            fBlocks.pop_front();
        }
        block();
    }
}

void dispatchGlobalAsync(std::function<void()> block)
{
    QThreadPool::globalInstance()->start(std::move(block));
}
