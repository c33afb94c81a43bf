#include <utility>

#include "oz/com/cpp_binding/skeleton/method_processor.h"
#include "oz/com/strand.h"
#include "oz/com/thread_pool_view.h"

namespace oz::com::cpp_binding::skeleton {

Method_processor::~Method_processor() = default;

void Method_processor::stop()
{
    if (const auto previous = retire()) {
        previous->wait_until_finished();
    }
}

namespace detail {

Noop_method_processor::Noop_method_processor(oz::com::static_thread_pool& pool)
    : m_pool(&pool), m_view(std::make_shared<oz::com::Thread_pool_view>(pool))
{}

Noop_method_processor::~Noop_method_processor()
{
    if (m_view) {
        m_view->wait_until_finished();
    }
}

Method_call_processing_mode Noop_method_processor::mode() const { return Method_call_processing_mode::poll; }

std::shared_ptr<oz::com::Task_dispatcher> Noop_method_processor::retire()
{
    if (!m_view) {
        return {};
    }
    auto previous = std::exchange(m_view, std::make_shared<oz::com::Thread_pool_view>(*m_pool));
    previous->close();
    return previous;
}

bool Noop_method_processor::running_in_this_thread() const { return m_view && m_view->running_in_this_thread(); }

void Noop_method_processor::post(std::move_only_function<void()>) {}

void Noop_method_processor::post_notice(std::move_only_function<void()> task)
{
    if (m_view) {
        m_view->internal_post(std::move(task));
    }
}

Parallel_method_processor::Parallel_method_processor(oz::com::static_thread_pool& pool)
    : m_pool(pool), m_view(std::make_shared<oz::com::Thread_pool_view>(pool))
{}

Parallel_method_processor::~Parallel_method_processor()
{
    // Queued jobs may share the view; wait here rather than wherever the
    // last of them lets go of it.
    m_view->wait_until_finished();
}

Method_call_processing_mode Parallel_method_processor::mode() const { return Method_call_processing_mode::event; }

std::shared_ptr<oz::com::Task_dispatcher> Parallel_method_processor::retire()
{
    auto previous = std::exchange(m_view, std::make_shared<oz::com::Thread_pool_view>(m_pool));
    previous->close();
    return previous;
}

bool Parallel_method_processor::running_in_this_thread() const { return m_view->running_in_this_thread(); }

void Parallel_method_processor::post(std::move_only_function<void()> task) { m_view->internal_post(std::move(task)); }

Sequential_method_processor::Sequential_method_processor(oz::com::static_thread_pool& pool)
    : m_pool(pool), m_strand(std::make_shared<oz::com::Strand>(pool))
{}

Sequential_method_processor::~Sequential_method_processor() = default;

Method_call_processing_mode Sequential_method_processor::mode() const
{
    return Method_call_processing_mode::event_single_thread;
}

std::shared_ptr<oz::com::Task_dispatcher> Sequential_method_processor::retire()
{
    // A strand whose last owner lets go from inside its own task finishes
    // that task safely.
    auto previous = std::exchange(m_strand, std::make_shared<oz::com::Strand>(m_pool));
    previous->close();
    return previous;
}

bool Sequential_method_processor::running_in_this_thread() const { return m_strand->running_in_this_thread(); }

void Sequential_method_processor::post(std::move_only_function<void()> task)
{
    m_strand->internal_post(std::move(task));
}

} // namespace detail

std::unique_ptr<Method_processor> make_method_processor(Method_call_processing_mode mode,
                                                        oz::com::static_thread_pool& pool)
{
    switch (mode) {
    case Method_call_processing_mode::event:
        return std::make_unique<detail::Parallel_method_processor>(pool);
    case Method_call_processing_mode::event_single_thread:
        return std::make_unique<detail::Sequential_method_processor>(pool);
    default:
        return std::make_unique<detail::Noop_method_processor>(pool);
    }
}

} // namespace oz::com::cpp_binding::skeleton
