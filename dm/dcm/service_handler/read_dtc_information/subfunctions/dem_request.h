#pragma once

// One asynchronous question to the event manager, owned jointly by the
// asking request and, once that request stops waiting (cancel), by the
// shelf of abandoned questions: the event manager writes the request's
// output until it completes the future, so the output must outlive a
// cancelled request. Waiting is in 1 ms slices, never a busy spin.

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <memory>
#include <mutex>
#include <vector>

#include "dcm/service_handler/context.h"

namespace oz::dm::dcm::service_handler::read_dtc_information::subfunctions {

// Keeps abandoned questions alive until the event manager has answered
// them; at destruction waits a bounded time, then leaves what is still
// outstanding allocated rather than let the event manager write freed
// memory.
class Abandoned_requests {
public:
    Abandoned_requests() = default;
    Abandoned_requests(const Abandoned_requests&) = delete;
    Abandoned_requests& operator=(const Abandoned_requests&) = delete;
    ~Abandoned_requests();

    void keep(std::shared_ptr<void> state, std::function<bool()> is_ready);

private:
    struct Entry {
        std::shared_ptr<void> state;
        std::function<bool()> is_ready;
    };
    void prune_locked();

    std::mutex mutex;
    std::vector<Entry> entries;
};

// Waits for `future` in 1 ms slices; false when the request was cancelled
// first (the future is then still outstanding). The event manager answers
// from its own workers, whose tasks are bounded, and breaks the promise once
// stopped; a cancel of the request ends the wait earlier.
template <typename R>
bool wait_or_cancel(std::future<R>& future, const context::Context& context)
{
    if (!future.valid()) {
        throw std::future_error(std::future_errc::no_state);
    }
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        if (context.is_cancel_requested()) {
            return false;
        }
    }
    return true;
}

} // namespace oz::dm::dcm::service_handler::read_dtc_information::subfunctions
