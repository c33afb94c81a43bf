#pragma once

// One-shot results of the middleware: std::promise / std::future semantics
// (the same errors, a broken promise included) plus a continuation (`then`)
// and a cleanup handler that the producer installs and that runs when the
// consumer releases its future. Value, continuation and cleanup share one
// state, so a pair costs one allocation.
//
// Continuations and cleanup handlers never run, and are never destroyed, while
// a state lock is held: they may complete other promises, attach further
// continuations, or own the very future whose state stores them.

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "nx/com/one_shot_event.h"
#include "nx/com/recycling_allocator.h"

namespace nx::com {

template <typename T>
class Future;
template <typename T>
class Promise;
template <typename T, typename... Args>
Future<T> make_ready_future(Args&&... args);

namespace future_detail {

// Stands in for the value of a Promise<void>.
struct No_value {};

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, No_value, T>;

struct Ready {};

// Shared by one promise and its future.
template <typename T>
struct State {
    State() = default;
    // Completed already, with its one future handed out: nobody else sees
    // the state yet, so nothing here needs the lock.
    template <typename... Args>
    explicit State(Ready, Args&&... args)
        : completed(true), future_retrieved(true), value(std::in_place, std::forward<Args>(args)...)
    {
        done.set();
    }

    std::mutex mutex;
    // Set after `completed`, outside the lock: a waiter wakes without a
    // lock to take back, and completing costs a wake-up only when somebody
    // waits.
    One_shot_event done;
    std::move_only_function<void()> cleanup;
    std::move_only_function<void()> continuation;
    // Set, under `mutex`, once the value or the exception is stored.
    bool completed{false};
    bool future_retrieved{false};
    std::optional<Stored<T>> value;
    std::exception_ptr exception;
};

[[noreturn]] inline void throw_future_error(std::future_errc code) { throw std::future_error(code); }

template <typename Fn, typename T, typename R>
void run_continuation(Fn& fn, Future<T>&& source, Promise<R>& result) noexcept
{
    try {
        if constexpr (std::is_void_v<R>) {
            std::invoke(fn, std::move(source));
            result.set_value();
        } else {
            result.set_value(std::invoke(fn, std::move(source)));
        }
    } catch (...) {
        try {
            result.set_exception(std::current_exception());
        } catch (...) {
            // The result was stored already; nothing is left to report to.
        }
    }
}

} // namespace future_detail

template <typename T>
class Future {
public:
    using value_type = T;

    Future() noexcept = default;
    Future(Future&& other) noexcept
        : state_(std::move(other.state_)), consumed_(std::exchange(other.consumed_, false))
    {}
    Future& operator=(Future&& other) noexcept
    {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
            consumed_ = std::exchange(other.consumed_, false);
        }
        return *this;
    }
    Future(const Future&) = delete;
    Future& operator=(const Future&) = delete;

    // Releases the pair; runs the cleanup handler installed by the producer.
    ~Future() { release(); }

    // False once get() consumed the result, as for std::future.
    bool valid() const noexcept { return state_ && !consumed_; }

    // Blocks until the pair is completed; returns the value or throws the
    // stored exception.
    T get()
    {
        check();
        state_->done.wait();
        std::lock_guard<std::mutex> lock(state_->mutex);
        consumed_ = true;
        if (state_->exception) {
            std::rethrow_exception(state_->exception);
        }
        if constexpr (!std::is_void_v<T>) {
            return std::move(*state_->value);
        }
    }

    void wait() const
    {
        check();
        state_->done.wait();
    }

    template <typename Rep, typename Period>
    std::future_status wait_for(const std::chrono::duration<Rep, Period>& timeout) const
    {
        check();
        return state_->done.wait_for(timeout) ? std::future_status::ready : std::future_status::timeout;
    }

    template <typename Clock, typename Duration>
    std::future_status wait_until(const std::chrono::time_point<Clock, Duration>& deadline) const
    {
        check();
        return state_->done.wait_until(deadline) ? std::future_status::ready : std::future_status::timeout;
    }

    // Attaches f, which receives this future (moved) once the pair is
    // completed; runs at once on this thread when it already is. Returns the
    // future of f's result, which from now on carries the cleanup handler.
    template <typename F>
    auto then(F&& f) -> Future<std::invoke_result_t<std::decay_t<F>&, Future&&>>
    {
        using Fn = std::decay_t<F>;
        using R = std::invoke_result_t<Fn&, Future&&>;
        static_assert(!std::is_reference_v<R>, "a continuation must return a value or void");

        if (!valid()) {
            future_detail::throw_future_error(std::future_errc::no_state);
        }
        // Completed already: f runs here and now, so its result needs neither
        // a promise nor a stored continuation.
        if (state_->done.is_set()) {
            return then_ready<R>(std::forward<F>(f));
        }

        Promise<R> result_promise;
        Future<R> result = result_promise.get_future();
        std::shared_ptr<future_detail::State<T>> state = state_;

        // Built before the lock is taken: should building throw, the moved
        // future is released without the lock held.
        std::move_only_function<void()> body{
            [source = std::move(*this), promise = std::move(result_promise), fn = Fn(std::forward<F>(f))]() mutable {
                future_detail::run_continuation(fn, std::move(source), promise);
            }};

        std::move_only_function<void()> replaced;
        bool ready = false;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            // The result state is not shared with any other thread yet.
            result.state_->cleanup = std::exchange(state->cleanup, nullptr);
            ready = state->completed;
            if (!ready) {
                replaced = std::exchange(state->continuation, std::move(body));
            }
        }
        if (ready) {
            body();
        }
        return result;
    }

private:
    template <typename>
    friend class Promise;
    template <typename>
    friend class Future;
    template <typename U, typename... Args>
    friend Future<U> make_ready_future(Args&&... args);

    explicit Future(std::shared_ptr<future_detail::State<T>> state) noexcept : state_(std::move(state)) {}

    // then() on a completed state. The result's state is this thread's own
    // until it is returned, so it is filled in without its lock.
    template <typename R, typename F>
    Future<R> then_ready(F&& f)
    {
        auto result_state = make_recycled<future_detail::State<R>>();
        Future<R> result(result_state);
        std::decay_t<F> fn(std::forward<F>(f));
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            result_state->cleanup = std::exchange(state_->cleanup, nullptr);
        }
        // Released once the result is in, as a stored continuation's is.
        Future source(std::move(*this));
        try {
            if constexpr (std::is_void_v<R>) {
                std::invoke(fn, std::move(source));
                result_state->value.emplace();
            } else {
                result_state->value.emplace(std::invoke(fn, std::move(source)));
            }
        } catch (...) {
            result_state->exception = std::current_exception();
        }
        result_state->completed = true;
        result_state->future_retrieved = true;
        result_state->done.set();
        return result;
    }

    void check() const
    {
        if (!valid()) {
            future_detail::throw_future_error(std::future_errc::no_state);
        }
    }

    void release() noexcept
    {
        if (state_) {
            std::move_only_function<void()> continuation;
            std::move_only_function<void()> cleanup;
            {
                std::lock_guard<std::mutex> lock(state_->mutex);
                continuation = std::exchange(state_->continuation, nullptr);
                cleanup = std::exchange(state_->cleanup, nullptr);
            }
            continuation = nullptr;
            if (cleanup) {
                try {
                    cleanup();
                } catch (...) {
                    // A failing cleanup must not disturb the release.
                }
            }
            cleanup = nullptr;
            state_.reset();
        }
        consumed_ = false;
    }

    std::shared_ptr<future_detail::State<T>> state_;
    bool consumed_{false};
};

template <typename T>
class Promise {
    using Value_arg = future_detail::Stored<T>;

public:
    using value_type = T;

    Promise() : state_(make_recycled<future_detail::State<T>>()) {}
    Promise(Promise&& other) noexcept = default;
    Promise& operator=(Promise&& other) noexcept
    {
        if (this != &other) {
            Promise previous(std::move(*this));
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Promise(const Promise&) = delete;
    Promise& operator=(const Promise&) = delete;

    // Breaks an uncompleted pair: the future receives broken_promise and a
    // stored continuation runs on this thread.
    ~Promise()
    {
        if (!state_) {
            return;
        }
        std::move_only_function<void()> continuation;
        bool broken = false;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (!state_->completed) {
                // Broken under the lock, so that a concurrent `then` cannot
                // store a continuation that nobody would ever run.
                state_->exception = std::make_exception_ptr(std::future_error(std::future_errc::broken_promise));
                state_->completed = true;
                continuation = std::exchange(state_->continuation, nullptr);
                broken = true;
            }
        }
        if (broken) {
            state_->done.set();
        }
        if (continuation) {
            continuation();
        }
    }

    Future<T> get_future()
    {
        if (!state_) {
            future_detail::throw_future_error(std::future_errc::no_state);
        }
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (std::exchange(state_->future_retrieved, true)) {
                future_detail::throw_future_error(std::future_errc::future_already_retrieved);
            }
        }
        return Future<T>(state_);
    }

    void set_value() requires std::is_void_v<T>
    {
        complete([this] { state_->value.emplace(); });
    }

    void set_value(const Value_arg& value) requires(!std::is_void_v<T>)
    {
        complete([this, &value] { state_->value.emplace(value); });
    }

    void set_value(Value_arg&& value) requires(!std::is_void_v<T>)
    {
        complete([this, &value] { state_->value.emplace(std::move(value)); });
    }

    void set_exception(std::exception_ptr exception)
    {
        if (!exception) {
            // Would leave the future with neither a value nor an error.
            throw std::invalid_argument("Promise::set_exception: null exception");
        }
        complete([this, &exception] { state_->exception = std::move(exception); });
    }

    // Installs the handler that runs when the consumer releases its future;
    // a previous handler is dropped without running. A handler that holds a
    // smart pointer or a future is kept without an allocation of its own.
    void set_cleanup(std::move_only_function<void()> handler)
    {
        if (!state_) {
            future_detail::throw_future_error(std::future_errc::no_state);
        }
        std::move_only_function<void()> previous;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            previous = std::exchange(state_->cleanup, std::move(handler));
        }
    }

private:
    template <typename Store>
    void complete(Store&& store)
    {
        if (!state_) {
            future_detail::throw_future_error(std::future_errc::no_state);
        }
        std::move_only_function<void()> continuation;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            // A second completion leaves the stored result as it was.
            if (state_->completed) {
                future_detail::throw_future_error(std::future_errc::promise_already_satisfied);
            }
            // A throwing copy or move of the value leaves the pair pending.
            store();
            state_->completed = true;
            continuation = std::exchange(state_->continuation, nullptr);
        }
        state_->done.set();
        if (continuation) {
            continuation();
        }
    }

    std::shared_ptr<future_detail::State<T>> state_;
};

// A future that holds its value (made from `args`) from the start: one
// allocation and no lock, where a promise set at once takes three.
template <typename T, typename... Args>
Future<T> make_ready_future(Args&&... args)
{
    return Future<T>(make_recycled<future_detail::State<T>>(future_detail::Ready{}, std::forward<Args>(args)...));
}

extern template class Future<void>;
extern template class Promise<void>;

} // namespace nx::com
