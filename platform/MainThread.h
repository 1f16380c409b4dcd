#pragma once
// Hand work from any thread to the Qt main thread.
#include <functional>

// Runs fn on the main thread and returns when it has run. Called on the main thread (or before
// the application object exists) it runs fn at once.
void runOnMainThreadAndWait(const std::function<void()>& fn);

// Queues fn for the main thread's event loop and returns at once. Without an application object
// fn runs at once on the calling thread.
void postToMainThread(std::function<void()> fn);

bool isMainThread();
