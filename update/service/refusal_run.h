#pragma once

// A run of refusals at a bound, said once: the first refusal of a run is
// logged, the rest are counted until a request is taken again, when the
// count is logged. A caller that keeps asking at the bound then costs one
// line, not one per request.

#include <cstdint>
#include <mutex>

namespace ara::ucm::service {

class Refusal_run {
public:
    // Counts one refusal; true for the first of a run.
    bool refuse()
    {
        const std::lock_guard guard(mutex);
        return count++ == 0;
    }
    // A request was taken: ends the run and answers how many it refused.
    std::uint64_t take()
    {
        const std::lock_guard guard(mutex);
        const std::uint64_t refused = count;
        count = 0;
        return refused;
    }

private:
    std::mutex mutex;
    std::uint64_t count = 0;
};

} // namespace ara::ucm::service
