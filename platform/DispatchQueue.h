#pragma once
// A serial queue: blocks run one after another, in order, on a thread of the queue's own.
// The shared concurrent pool runs independent blocks on Qt's global thread pool.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class DispatchQueue {
public:
    explicit DispatchQueue(std::string label = {});
    ~DispatchQueue(); // runs what is queued, then joins the thread
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    void async(std::function<void()> block);
    // Runs block on the queue and waits for it; called from the queue itself it runs at once.
    void sync(const std::function<void()>& block);
    bool isCurrent() const;
    const std::string& label() const { return fLabel; }

private:
    void run();
    std::string fLabel;
    std::mutex fBlocksLock;
    std::condition_variable fBlocksCondition;
    std::deque<std::function<void()>> fBlocks;
    bool fStopping = false;
    std::thread fThread;
};

// Runs block on the shared background pool.
void dispatchGlobalAsync(std::function<void()> block);
