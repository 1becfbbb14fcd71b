#include "platform/dispatch/detail/Runtime.h"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <thread>

namespace dispatch::detail {
namespace {

// An io_context run by a few detached threads; deliberately leaked.
struct Pool {
    explicit Pool(unsigned threads) : guard(asio::make_work_guard(context))
    {
        for (unsigned i = 0; i < threads; ++i)
            std::thread([this] { context.run(); }).detach();
    }
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> guard;
};

Pool& workers()
{
    // Blocks may wait on each other across queues, so keep more threads than
    // a small machine has cores.
    static Pool* pool = new Pool(std::clamp(std::thread::hardware_concurrency(), 4u, 16u));
    return *pool;
}

Pool& io()
{
    static Pool* pool = new Pool(1);
    return *pool;
}

thread_local const Queue* tlsCurrentQueue = nullptr;

} // namespace

ScopedCurrentQueue::ScopedCurrentQueue(const Queue* queue) : previous_(tlsCurrentQueue)
{
    tlsCurrentQueue = queue;
}

ScopedCurrentQueue::~ScopedCurrentQueue()
{
    tlsCurrentQueue = previous_;
}

const Queue* currentQueue()
{
    return tlsCurrentQueue;
}

void postToWorkers(std::function<void()> fn)
{
    asio::post(workers().context, std::move(fn));
}

asio::io_context& ioContext()
{
    return io().context;
}

} // namespace dispatch::detail
