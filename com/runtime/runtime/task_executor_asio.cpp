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
    asio::post(event_loop, std::move(task));
}

Task_executor_asio::Task_executor_asio(std::shared_ptr<asio::io_context> event_loop)
    : m_event_loop(std::move(event_loop))
{}

void Task_executor_asio::post(std::move_only_function<void()>&& task)
{
    post_to_event_loop(*m_event_loop, std::move(task));
}

bool Task_executor_asio::running_in_this_thread() const noexcept
{
    return m_event_loop->get_executor().running_in_this_thread();
}

} // namespace oz::com::runtime
