#pragma once

#include <functional>
#include <memory>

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

    void post(std::move_only_function<void()>&& task) override;
    bool running_in_this_thread() const noexcept override;

private:
    std::shared_ptr<asio::io_context> m_event_loop;
};

} // namespace oz::com::runtime
