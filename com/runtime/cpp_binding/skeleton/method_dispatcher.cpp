#include "oz/com/cpp_binding/skeleton/method_dispatcher.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "method_call_execution.h"
#include "method_call_queue.h"
#include "nx/com/recycling_allocator.h"
#include "oz/com/cpp_binding/skeleton/method_processor.h"
#include "oz/com/cpp_binding/skeleton/pport.h"
#include "oz/com/cpp_binding/skeleton/service_port.h"
#include "oz/com/exceptions.h"
#include "oz/com/log/trace_records.h"
#include "oz/com/static_thread_pool.h"
#include "oz/com/task_dispatcher.h"

namespace oz::com::cpp_binding::skeleton {

namespace {

constexpr std::uint8_t level_error = 2;
constexpr std::uint8_t reply_code_stopped = 0xFF;

// The handler the service port hands out, one copy per call. Its weak
// reference is not trivially copyable, so std::function keeps each copy on
// the heap; that storage comes from the recycled blocks instead of a malloc
// and free per call.
class Call_handler {
public:
    explicit Call_handler(std::weak_ptr<Method_dispatcher> dispatcher) : m_dispatcher(std::move(dispatcher)) {}

    static void* operator new(std::size_t bytes) { return nx::com::recycling::allocate(bytes); }
    static void operator delete(void* block, std::size_t bytes) noexcept
    {
        nx::com::recycling::deallocate(block, bytes);
    }

    std::shared_ptr<nx::com::runtime::Method_call> operator()(std::uint16_t method_id,
                                                              nx::com::runtime::Serialized_payload payload,
                                                              oz::com::connector::Reply_handler&& reply) const
    {
        if (const auto self = m_dispatcher.lock()) {
            return self->handle_method_call(method_id, std::move(payload), std::move(reply));
        }
        // Dropped unanswered, as by a stopped dispatcher.
        Method_dispatcher::Reply dropped = std::move(reply);
        return {};
    }

private:
    std::weak_ptr<Method_dispatcher> m_dispatcher;
};

} // namespace

// The polls that run now: a stop waits for those of other threads that
// began before it answered the waiting calls. Its mutex nests nothing and is
// never held while a handler runs.
class Method_dispatcher::Polls {
public:
    // Counts one poll from before it takes a call until its handler has
    // returned.
    class Scope {
    public:
        explicit Scope(std::shared_ptr<Polls> polls) : m_polls(std::move(polls))
        {
            std::lock_guard<std::mutex> lock(m_polls->m_mutex);
            m_ticket = m_polls->m_next++;
            m_polls->m_running.push_back(Poll{m_ticket, std::this_thread::get_id()});
        }
        ~Scope()
        {
            {
                std::lock_guard<std::mutex> lock(m_polls->m_mutex);
                std::erase_if(m_polls->m_running, [this](const Poll& poll) { return poll.ticket == m_ticket; });
            }
            m_polls->m_ended.notify_all();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::shared_ptr<Polls> m_polls;
        std::uint64_t m_ticket{0};
    };

    bool running_in_this_thread() const
    {
        const auto self = std::this_thread::get_id();
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::any_of(m_running.begin(), m_running.end(), [self](const Poll& poll) { return poll.thread == self; });
    }
    // The ticket the next poll gets: those a stop waits for have lower ones.
    std::uint64_t next_ticket() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_next;
    }
    // Ends once no poll with a ticket below `before` runs on another thread,
    // that is once their handlers have returned.
    void wait_for_others(std::uint64_t before) const
    {
        const auto self = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ended.wait(lock, [&] {
            return std::none_of(m_running.begin(), m_running.end(),
                                [&](const Poll& poll) { return poll.ticket < before && poll.thread != self; });
        });
    }

private:
    struct Poll {
        std::uint64_t ticket;
        std::thread::id thread;
    };

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_ended;
    std::uint64_t m_next{0};
    std::vector<Poll> m_running;
};

Method_dispatcher::Method_dispatcher(Pport& port, std::unique_ptr<Method_processor> processor)
    : m_port(port), m_service_port(port.get_service_port()), m_methods(port.get_description().method_id_bound),
      m_processor(std::move(processor)), m_queue(std::make_shared<Method_call_queue>(port)),
      m_polls(std::make_shared<Polls>())
{}

Method_dispatcher::~Method_dispatcher()
{
    close();
    m_queue.reset();
    m_processor.reset();
    // The executors of earlier offers go with m_retired. Closed as they are,
    // one of them waits only when this runs inside a task of another: a
    // strand then waits for its queued turn, which finds nothing to do and
    // is over as soon as a pool thread takes it.
}

void Method_dispatcher::register_method(std::uint16_t method_id, Handler handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Beyond the interface's methods there is no entry to fill.
    if (method_id < m_methods.size()) {
        m_methods[method_id] = std::move(handler);
    }
}

void Method_dispatcher::reply_method(Reply& reply, const std::shared_ptr<std::vector<std::uint8_t>>& payload,
                                     std::uint8_t code)
{
    if (!reply) {
        throw std::bad_function_call();
    }
    reply(code,
          nx::com::runtime::Serialized_payload{nx::com::runtime::serialization_type_default,
                                               nx::com::runtime::Payload_view(payload)});
}

void Method_dispatcher::set_consumer_end_handler(Consumer_end_handler handler)
{
    std::lock_guard<std::mutex> lock(m_consumers_mutex);
    std::swap(m_consumer_end_handler, handler);
    // The replaced handler goes after the lock is released.
}

void Method_dispatcher::consumer_disconnected(const oz::com::connector::Caller& caller)
{
    {
        std::lock_guard<std::mutex> lock(m_consumers_mutex);
        const auto found = m_connection_calls.find(caller.connection);
        if (found != m_connection_calls.end()) {
            // Told once the last of them has left, to the handler set then.
            found->second.ended = caller;
            return;
        }
        if (!m_consumer_end_handler) {
            return;
        }
    }
    post_consumer_end(caller);
}

void Method_dispatcher::call_left(std::uint64_t connection) noexcept
{
    std::optional<oz::com::connector::Caller> ended;
    {
        std::lock_guard<std::mutex> lock(m_consumers_mutex);
        const auto found = m_connection_calls.find(connection);
        if (found == m_connection_calls.end() || --found->second.calls != 0) {
            return;
        }
        ended = found->second.ended;
        m_connection_calls.erase(found);
    }
    if (ended) {
        try {
            post_consumer_end(*ended);
        } catch (...) {
            // Nothing to tell it with: the pool could not take the task.
            m_port.get_logger().log("Method dispatcher could not tell of a consumer's end", level_error);
        }
    }
}

Call_origin Method_dispatcher::counted_origin(const oz::com::connector::Caller* caller)
{
    if (caller == nullptr || caller->connection == 0) {
        return Call_origin(caller, {});
    }
    // Counted whether or not a handler is set yet: one set while the call
    // waits or runs must still hear of the end only after it.
    std::lock_guard<std::mutex> lock(m_consumers_mutex);
    ++m_connection_calls[caller->connection].calls;
    return Call_origin(caller, weak_from_this());
}

void Method_dispatcher::post_consumer_end(const oz::com::connector::Caller& caller)
{
    oz::com::static_thread_pool::Deferred_wakeups deferred;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A stopped dispatcher tells nobody; its processor's stop waits for
    // what was posted before.
    if (!m_started) {
        return;
    }
    m_processor->post_notice([weak_self = weak_from_this(), caller] {
        const auto self = weak_self.lock();
        if (!self) {
            return;
        }
        Consumer_end_handler handler;
        {
            std::lock_guard<std::mutex> consumers(self->m_consumers_mutex);
            handler = self->m_consumer_end_handler;
        }
        if (!handler) {
            return;
        }
        try {
            handler(caller);
        } catch (const std::exception& e) {
            self->m_port.get_logger().log(std::string("Consumer end handler failed: ") + e.what(), level_error);
        } catch (...) {
            self->m_port.get_logger().log("Consumer end handler failed", level_error);
        }
    });
}

void Method_dispatcher::start(const std::function<void()>& then)
{
    std::weak_ptr<Method_dispatcher> weak_self = shared_from_this();
    std::lock_guard<std::mutex> lifecycle(m_lifecycle_mutex);
    if (m_closed) {
        throw oz::com::Illegal_state_exception("the skeleton is going away: its methods take no calls any more");
    }
    if (const auto service_port = m_service_port.lock()) {
        service_port->set_method_call_handler(Call_handler(weak_self));
        service_port->set_consumer_end_notifier([weak_self](const oz::com::connector::Caller& caller) {
            if (const auto self = weak_self.lock()) {
                self->consumer_disconnected(caller);
            }
        });
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_started = true;
    }
    if (then) {
        then();
    }
}

void Method_dispatcher::stop(const std::function<void()>& first) noexcept { stop_calls(first, false); }

void Method_dispatcher::close() noexcept { stop_calls({}, true); }

void Method_dispatcher::stop_calls(const std::function<void()>& first, bool for_good) noexcept
{
    using Executors = std::vector<std::shared_ptr<oz::com::Task_dispatcher>>;
    // Whether a finished executor goes now; each goes after the lock.
    const auto take_finished = [](Executors& retired) {
        Executors finished;
        std::erase_if(retired, [&finished](const std::shared_ptr<oz::com::Task_dispatcher>& executor) {
            if (!executor->finished()) {
                return false;
            }
            finished.push_back(executor);
            return true;
        });
        return finished;
    };
    std::uint64_t offer = 0;
    bool inside = false;
    Executors draining;
    try {
        Executors finished;
        {
            std::lock_guard<std::mutex> lifecycle(m_lifecycle_mutex);
            if (first) {
                try {
                    first();
                } catch (const std::exception& e) {
                    m_port.get_logger().log(std::string("Method dispatcher stop: ") + e.what(), level_error);
                } catch (...) {
                    m_port.get_logger().log("Method dispatcher stop: unknown exception", level_error);
                }
            }
            m_closed = m_closed || for_good;
            if (const auto service_port = m_service_port.lock()) {
                service_port->unset_method_call_handler();
                service_port->set_consumer_end_notifier(nullptr);
            }
            m_retired.reserve(m_retired.size() + 1);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_started = false;
                // No call is queued or posted from here on: every call of
                // this offer either had its task posted to the executor
                // retired here, or waits to be polled.
                offer = m_offer++;
                if (auto previous = m_processor->retire()) {
                    m_retired.push_back(std::move(previous));
                }
            }
            inside = std::any_of(m_retired.begin(), m_retired.end(),
                                 [](const auto& executor) { return executor->running_in_this_thread(); }) ||
                m_polls->running_in_this_thread();
            finished = take_finished(m_retired);
            draining = m_retired;
        }
        finished.clear();
        if (!inside) {
            for (const auto& executor : draining) {
                // Ends once the handlers of the calls accepted so far have
                // returned (none of them is this thread), or once the pool
                // stopped and drops their tasks.
                executor->wait_until_finished();
            }
        } else if (for_good) {
            // The owner's members go next: no handler may start any more,
            // and those that run on other threads are waited for. Tasks
            // that have not started find no call.
            answer_waiting(offer);
            for (const auto& executor : draining) {
                // Ends once the handlers that other threads run return; this
                // thread's own is not waited for.
                executor->wait_while_running_elsewhere();
            }
        }
        answer_waiting(offer);
        if (!inside || for_good) {
            // A poll that began before the waiting calls were answered may
            // have taken one of this offer; a later one finds none of it.
            // Ends once their handlers, on the application's threads, have
            // returned; this thread's own is not waited for.
            m_polls->wait_for_others(m_polls->next_ticket());
        }
        draining.clear();
        {
            std::lock_guard<std::mutex> lifecycle(m_lifecycle_mutex);
            finished = take_finished(m_retired);
        }
    } catch (const std::exception& e) {
        m_port.get_logger().log(std::string("Method dispatcher stop failed: ") + e.what(), level_error);
    } catch (...) {
        m_port.get_logger().log("Method dispatcher stop failed", level_error);
    }
}

void Method_dispatcher::answer_waiting(std::uint64_t last)
{
    m_queue->clear(
        [](Method_call_queue::Slot& call) {
            auto& reply = std::get<2>(call);
            if (reply) {
                reply(reply_code_stopped, nx::com::runtime::Serialized_payload{});
            }
        },
        last);
}

std::shared_ptr<nx::com::runtime::Method_call>
Method_dispatcher::handle_method_call(std::uint16_t method_id, nx::com::runtime::Serialized_payload payload,
                                      Reply reply)
{
    // The call's task is posted under the lock; the pool thread that runs it
    // is woken once every lock of this path is free again.
    oz::com::static_thread_pool::Deferred_wakeups deferred;
    // Before the lock: a call that is not queued leaves once the lock is
    // free, and its leaving may post the end of its connection.
    Call_origin origin;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_started) {
        return {};
    }
    if (method_id >= m_methods.size()) {
        lock.unlock();
        const auto& info = m_port.get_service_info();
        m_port.get_logger().log_incident(
            level_error, log::record::Method_call_request_invalid_id{info.service_id, info.instance_id, method_id});
        return {};
    }
    origin = counted_origin(oz::com::connector::current_caller());
    auto call = m_queue->enqueue_method_call(m_methods[method_id], method_id, std::move(payload), std::move(reply),
                                             origin, m_offer);
    if (call) {
        // The task refers to the queue only weakly: a task left behind by a
        // dispatcher that is gone finds nothing to do.
        m_processor->post([queue = std::weak_ptr<Method_call_queue>(m_queue), offer = m_offer] {
            const auto owner = queue.lock();
            if (!owner) {
                return;
            }
            try {
                run_next_method_call(*owner, offer);
            } catch (...) {
                // Logged and answered already; the pool must not see it.
            }
        });
    }
    return call;
}

bool Method_dispatcher::process_next_method_call_sync()
{
    // Held here: a handler may let go of the skeleton, and so of this
    // dispatcher.
    const auto queue = m_queue;
    const Polls::Scope polling(m_polls);
    return execute_next_method_call(*queue);
}

nx::com::Future<bool> Method_dispatcher::process_next_method_call()
{
    if (m_processor->mode() != Method_call_processing_mode::poll) {
        throw oz::com::Illegal_state_exception("incorrect method call processing mode");
    }
    nx::com::Promise<bool> promise;
    auto future = promise.get_future();
    try {
        promise.set_value(process_next_method_call_sync());
    } catch (...) {
        promise.set_exception(std::current_exception());
    }
    return future;
}

} // namespace oz::com::cpp_binding::skeleton
