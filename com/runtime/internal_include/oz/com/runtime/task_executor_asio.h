#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>

#include "oz/com/task_executor.h"

namespace asio {
class io_context;
} // namespace asio

namespace oz::com::runtime {

// Queues the task on the event loop: it runs later on the loop's thread, in
// posting order, never inside the call. Throws oz::com::Invalid_argument_exception
// for an empty task, which would otherwise fail on the worker thread. A task
// posted after the loop has ended is destroyed unrun with the loop.
void post_to_event_loop(asio::io_context& event_loop, std::move_only_function<void()> task);

// The root's way onto its worker thread, handed to the connector and below.
class Task_executor_asio final : public oz::com::Task_executor {
public:
    explicit Task_executor_asio(std::shared_ptr<asio::io_context> event_loop);

    // Once closed, destroys the task unrun at once, on the posting thread:
    // the loop runs nothing more, and a task left in its queue would keep
    // whoever waits for it (a port's stop) waiting for good, as the waiter
    // itself keeps the loop, and so the task, alive.
    void post(std::move_only_function<void()>&& task) override;
    bool running_in_this_thread() const noexcept override;
    // Refuses every later post. A loop end posted after it runs once every
    // task posted before it has run.
    void close() noexcept;

private:
    std::shared_ptr<asio::io_context> m_event_loop;
    // Posts share it, the close takes it alone: no post is half made while
    // the loop's end is queued.
    mutable std::shared_mutex m_mutex;
    bool m_closed{false};
};

} // namespace oz::com::runtime
