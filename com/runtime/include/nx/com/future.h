#pragma once

// One-shot results of the middleware: a thin layer over std::promise and
// std::future that adds a continuation (`then`) and a cleanup handler that the
// producer installs and that runs when the consumer releases its future.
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
#include <type_traits>
#include <utility>

namespace nx::com {

template <typename T>
class Future;
template <typename T>
class Promise;

namespace future_detail {

// Shared by one promise and its future, besides the standard shared state.
struct State {
    std::mutex mutex;
    std::function<void()> cleanup;
    std::move_only_function<void()> continuation;
    // Mirrors the readiness of the standard state: every completion, breaking
    // included, stores the result under `mutex` and sets this flag.
    bool completed{false};
};

// Stands in for a value parameter of Promise<void> so that the declarations
// stay well-formed.
struct No_value {};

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
    Future(Future&& other) noexcept = default;
    Future& operator=(Future&& other) noexcept
    {
        if (this != &other) {
            release();
            future_ = std::move(other.future_);
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Future(const Future&) = delete;
    Future& operator=(const Future&) = delete;

    // Releases the pair; runs the cleanup handler installed by the producer.
    ~Future() { release(); }

    bool valid() const noexcept { return state_ && future_.valid(); }

    // Blocks until the pair is completed; returns the value or throws the
    // stored exception.
    T get()
    {
        check();
        return future_.get();
    }

    void wait() const
    {
        check();
        future_.wait();
    }

    template <typename Rep, typename Period>
    std::future_status wait_for(const std::chrono::duration<Rep, Period>& timeout) const
    {
        check();
        return future_.wait_for(timeout);
    }

    template <typename Clock, typename Duration>
    std::future_status wait_until(const std::chrono::time_point<Clock, Duration>& deadline) const
    {
        check();
        return future_.wait_until(deadline);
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

        Promise<R> result_promise;
        Future<R> result = result_promise.get_future();
        std::shared_ptr<future_detail::State> state = state_;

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

    Future(std::future<T> future, std::shared_ptr<future_detail::State> state) noexcept
        : future_(std::move(future)), state_(std::move(state))
    {}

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
            std::function<void()> cleanup;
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
        future_ = std::future<T>{};
    }

    std::future<T> future_;
    std::shared_ptr<future_detail::State> state_;
};

template <typename T>
class Promise {
    using Value_arg = std::conditional_t<std::is_void_v<T>, future_detail::No_value, T>;

public:
    using value_type = T;

    Promise() : state_(std::make_shared<future_detail::State>()) {}
    Promise(Promise&& other) noexcept = default;
    Promise& operator=(Promise&& other) noexcept
    {
        if (this != &other) {
            Promise previous(std::move(*this));
            promise_ = std::move(other.promise_);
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
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (!state_->completed) {
                // Broken under the lock, not later by std::promise's destructor,
                // so that a concurrent `then` cannot store a continuation that
                // nobody would ever run.
                promise_.set_exception(std::make_exception_ptr(std::future_error(std::future_errc::broken_promise)));
                state_->completed = true;
                continuation = std::exchange(state_->continuation, nullptr);
            }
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
        return Future<T>(promise_.get_future(), state_);
    }

    void set_value() requires std::is_void_v<T>
    {
        complete([this] { promise_.set_value(); });
    }

    void set_value(const Value_arg& value) requires(!std::is_void_v<T>)
    {
        complete([this, &value] { promise_.set_value(value); });
    }

    void set_value(Value_arg&& value) requires(!std::is_void_v<T>)
    {
        complete([this, &value] { promise_.set_value(std::move(value)); });
    }

    void set_exception(std::exception_ptr exception)
    {
        complete([this, &exception] { promise_.set_exception(std::move(exception)); });
    }

    // Installs the handler that runs when the consumer releases its future;
    // a previous handler is dropped without running.
    void set_cleanup(std::function<void()> handler)
    {
        if (!state_) {
            future_detail::throw_future_error(std::future_errc::no_state);
        }
        std::function<void()> previous;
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
            // Throws promise_already_satisfied on a second completion and
            // leaves the stored result as it was.
            store();
            state_->completed = true;
            continuation = std::exchange(state_->continuation, nullptr);
        }
        if (continuation) {
            continuation();
        }
    }

    std::promise<T> promise_;
    std::shared_ptr<future_detail::State> state_;
};

extern template class Future<void>;
extern template class Promise<void>;

} // namespace nx::com
