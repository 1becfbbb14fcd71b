#pragma once
// Who drives the main queue.
//
// By default nobody does: blocks queued on the main queue wait until a thread
// calls dispatch::main() (never returns) or runMainUntil(). A window host
// (the Qt event loop) installs a MainQueueDriver instead: the dispatch layer
// calls wake() from any thread whenever main-queue work is pending, and the
// driver answers by calling drainMainQueue() on its own (main) thread.

#include <chrono>
#include <functional>

namespace dispatch {

class MainQueueDriver {
public:
    virtual ~MainQueueDriver() = default;
    // Called from any thread; must not run the blocks itself.
    virtual void wake() = 0;
};

// Installs or removes (nullptr) the driver. The driver must outlive its installation.
void setMainQueueDriver(MainQueueDriver* driver);

// Runs the main-queue blocks that are pending now (not those they queue), on
// the calling thread, which becomes the main thread. Returns how many ran.
int drainMainQueue();

// Runs the main queue on the calling thread for ever.
[[noreturn]] void main();

// Runs the main queue on the calling thread until `done` returns true (checked
// after every block and at least every few milliseconds) or the timeout passes.
// Returns the last value of `done`.
bool runMainUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// True on the thread that last drove the main queue; before any did, on the
// process's first thread.
bool isMainThread();

} // namespace dispatch
