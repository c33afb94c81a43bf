#pragma once

#include <functional>
#include <memory>

#include "nx/com/interface.h"
#include "oz/com/cpp_binding/skeleton/method_call_processing_mode.h"

namespace oz::com {
class static_thread_pool;
class Strand;
class Task_dispatcher;
class Thread_pool_view;
} // namespace oz::com

namespace oz::com::cpp_binding::skeleton {

// Decides where and how concurrently a skeleton's method calls run. The
// method dispatcher serialises post and retire with its own lock, so the
// processors hold none.
class Method_processor : nx::com::Interface {
public:
    ~Method_processor() override;

    virtual Method_call_processing_mode mode() const = 0;
    // Leaves a fresh executor in place for the next offer and hands back the
    // one used so far, closed: it takes no more tasks, and those posted still
    // run. Null when there was none. Waits for nothing: the caller waits for
    // the old one's tasks without its locks.
    virtual std::shared_ptr<oz::com::Task_dispatcher> retire() = 0;
    // True while this thread runs a task of the executor in place.
    virtual bool running_in_this_thread() const = 0;
    // Retires the executor and lets every task posted so far finish (unless
    // called from one of them).
    void stop();
    virtual void post(std::move_only_function<void()> task) = 0;
    // A notice to the application, which runs in polling mode too; stop
    // waits for it as for the other tasks.
    virtual void post_notice(std::move_only_function<void()> task) { post(std::move(task)); }
};

namespace detail {

// Polling: tasks are dropped, the calls wait until the application asks.
// Notices run on the pool, if one is given (else they are dropped too).
class Noop_method_processor final : public Method_processor {
public:
    Noop_method_processor() = default;
    explicit Noop_method_processor(oz::com::static_thread_pool& pool);
    ~Noop_method_processor() override;

    Method_call_processing_mode mode() const override;
    std::shared_ptr<oz::com::Task_dispatcher> retire() override;
    bool running_in_this_thread() const override;
    void post(std::move_only_function<void()> task) override;
    void post_notice(std::move_only_function<void()> task) override;

private:
    oz::com::static_thread_pool* m_pool{nullptr};
    std::shared_ptr<oz::com::Thread_pool_view> m_view;
};

// Runs the tasks concurrently on the pool.
class Parallel_method_processor final : public Method_processor {
public:
    explicit Parallel_method_processor(oz::com::static_thread_pool& pool);
    ~Parallel_method_processor() override;

    Method_call_processing_mode mode() const override;
    std::shared_ptr<oz::com::Task_dispatcher> retire() override;
    bool running_in_this_thread() const override;
    void post(std::move_only_function<void()> task) override;

private:
    oz::com::static_thread_pool& m_pool;
    // Shared with the queued jobs, so a task that stops its own skeleton
    // keeps the view it runs on alive until it returns.
    std::shared_ptr<oz::com::Thread_pool_view> m_view;
};

// Runs the tasks one at a time in posting order on the pool.
class Sequential_method_processor final : public Method_processor {
public:
    explicit Sequential_method_processor(oz::com::static_thread_pool& pool);
    ~Sequential_method_processor() override;

    Method_call_processing_mode mode() const override;
    std::shared_ptr<oz::com::Task_dispatcher> retire() override;
    bool running_in_this_thread() const override;
    void post(std::move_only_function<void()> task) override;

private:
    oz::com::static_thread_pool& m_pool;
    // Shared with whoever waits for it once retired.
    std::shared_ptr<oz::com::Strand> m_strand;
};

} // namespace detail

// The processor of a mode over the provider pool: 1 parallel, 2 sequential,
// every other value polling.
std::unique_ptr<Method_processor> make_method_processor(Method_call_processing_mode mode,
                                                        oz::com::static_thread_pool& pool);

} // namespace oz::com::cpp_binding::skeleton
