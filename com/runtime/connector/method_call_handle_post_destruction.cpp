/*
 * Ends a call from the consumer's side: the destructor withdraws the reply, then lets go of the
 * provider's handle, directly or through a task.
 */
#include "method_call_handle_post_destruction.h"

#include <utility>

#include "oz/com/task_executor.h"
#include "reply_guard.h"

namespace oz::com::connector {

Method_call_handle_post_destruction::Method_call_handle_post_destruction(
    std::shared_ptr<oz::com::Task_executor> executor, std::shared_ptr<nx::com::runtime::Method_call> call,
    std::weak_ptr<Reply_guard> reply)
    : m_executor(std::move(executor)), m_call(std::move(call)), m_reply(std::move(reply))
{}

Method_call_handle_post_destruction::~Method_call_handle_post_destruction()
{
    // Before the provider's handle goes: releasing it may drop the reply.
    if (const auto reply = m_reply.lock()) {
        reply->withdraw();
    }
    if (!m_executor) {
        m_call.reset();
        return;
    }
    // The task does nothing but own the handle, which is released when the executor destroys the
    // task.
    m_executor->post([call = std::move(m_call)] {});
    m_executor.reset();
}

} // namespace oz::com::connector
