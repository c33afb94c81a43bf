#include "method_call_handle_post_destruction.h"

#include <utility>

#include "oz/com/task_executor.h"

namespace oz::com::connector {

Method_call_handle_post_destruction::Method_call_handle_post_destruction(
    std::shared_ptr<oz::com::Task_executor> executor, std::shared_ptr<nx::com::runtime::Method_call> call)
    : m_executor(std::move(executor)), m_call(std::move(call))
{}

Method_call_handle_post_destruction::~Method_call_handle_post_destruction()
{
    m_executor->post([call = std::move(m_call)] {});
    m_executor.reset();
}

} // namespace oz::com::connector
