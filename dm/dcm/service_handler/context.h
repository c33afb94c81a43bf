#pragma once

// The meeting point of the worker that runs a conversation's request on a
// handler and the thread that cancels it. A cancel raises the flag and gets
// a future that becomes ready when the running request has finished.
//
// One lock (`mutex`) covers the flag, the promise and the request's
// generation, so that cancel, finish and reset are serialised: a second
// cancel of the same request gets the same future instead of an exception,
// a cancel that arrives after the request finished gets a ready future (no
// window in which it would wait for a request that already ended), and a
// cancel of a request that a reset has replaced breaks like an abandoned
// promise. The lock is never held while anyone waits.
//
// The promise is made by the first cancel of a request, not for every
// request: almost no request is cancelled, and a promise costs an
// allocation and, when it is kept, a system call to wake waiters that are
// not there.

#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <utility>

namespace oz::dm::dcm::service_handler::context {

using Cancel_future = std::shared_future<void>;

class Context {
public:
    virtual ~Context() = default;
    virtual Cancel_future request_cancel() = 0;
    virtual void notify_finished() = 0;
    virtual bool is_cancel_requested() const = 0;
    virtual void reset() = 0;
};

template <typename T>
class Context_details : public Context {
public:
    std::pair<bool, T> get_details() const
    {
        std::lock_guard lock(details_mutex);
        return {details_set, details};
    }
    void set_details(const T& value)
    {
        std::lock_guard lock(details_mutex);
        details = value;
        details_set = true;
    }

protected:
    void clear_details()
    {
        std::lock_guard lock(details_mutex);
        details = T{};
        details_set = false;
    }

private:
    T details{};
    bool details_set = false;
    mutable std::mutex details_mutex;
};

template <>
class Context_details<void> : public Context {
protected:
    void clear_details() {}
};

// The future of a request that has ended.
inline const Cancel_future& ready_cancel_future()
{
    static const Cancel_future ready = [] {
        std::promise<void> done;
        done.set_value();
        return done.get_future().share();
    }();
    return ready;
}

template <typename T>
class Service_context final : public Context_details<T> {
public:
    Cancel_future request_cancel() override
    {
        std::lock_guard lock(mutex);
        if (finished) {
            return promise ? future : ready_cancel_future();
        }
        cancel_requested = true;
        if (!promise) {
            promise.emplace();
            future = promise->get_future().share();
        }
        return future;
    }

    void notify_finished() override
    {
        std::lock_guard lock(mutex);
        if (finished) {
            return;
        }
        finished = true;
        if (promise) {
            promise->set_value();
        }
        cancel_requested = false;
    }

    bool is_cancel_requested() const override { return cancel_requested.load(); }

    // A new request: a waiter on the previous one gets broken_promise.
    void reset() override
    {
        this->clear_details();
        std::lock_guard lock(mutex);
        promise.reset();
        future = Cancel_future{};
        finished = false;
        ++generation;
        cancel_requested = false;
    }

    std::uint64_t get_generation() const
    {
        std::lock_guard lock(mutex);
        return generation;
    }

private:
    std::atomic<bool> cancel_requested{false};
    mutable std::mutex mutex;
    // Made by the request's first cancel.
    std::optional<std::promise<void>> promise;
    Cancel_future future;
    bool finished = false;
    std::uint64_t generation = 0;
};

} // namespace oz::dm::dcm::service_handler::context
