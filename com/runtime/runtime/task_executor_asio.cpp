/*
 * Hands tasks to an asio event loop until the executor is closed, after which post drops them
 * silently. A shared mutex guards the closed flag: posts share it and close takes it alone, so
 * once close has returned no further task enters the loop through post.
 */
#include "oz/com/runtime/task_executor_asio.h"

#include <utility>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "oz/com/exceptions.h"

namespace oz::com::runtime {

void post_to_event_loop(asio::io_context& event_loop, std::move_only_function<void()> task)
{
    if (!task) {
        throw oz::com::Invalid_argument_exception("Task_executor::post: empty task");
    }
    // asio::post never runs the task inside this call, even on the loop's own thread.
    asio::post(event_loop, std::move(task));
}

Task_executor_asio::Task_executor_asio(std::shared_ptr<asio::io_context> event_loop)
    : m_event_loop(std::move(event_loop))
{}

void Task_executor_asio::post(std::move_only_function<void()>&& task)
{
    std::move_only_function<void()> refused;
    {
        std::shared_lock<std::shared_mutex> lock(m_mutex);
        if (!m_closed) {
            post_to_event_loop(*m_event_loop, std::move(task));
            return;
        }
        refused = std::move(task);
    }
    // Its captures go without the lock: their destructors may post again.
}

void Task_executor_asio::close() noexcept
{
    std::lock_guard<std::shared_mutex> lock(m_mutex);
    m_closed = true;
}

bool Task_executor_asio::running_in_this_thread() const noexcept
{
    return m_event_loop->get_executor().running_in_this_thread();
}

} // namespace oz::com::runtime
