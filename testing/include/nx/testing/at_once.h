#pragma once

// Several threads released at the same moment, for the tests of what is
// built on first use: run in a fresh process (fresh_process.h), each use is
// the process's first.

#include <exception>
#include <latch>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nx::testing {

// Runs `use(thread_number, problem)` on `count` threads released together.
// "" when no thread set a problem or threw and every thread's result equals
// the first thread's; otherwise which thread did not, and why.
template <typename Use>
std::string at_once(int count, Use use)
{
    std::latch start(count);
    using Result = decltype(use(0, std::declval<std::string&>()));
    // Each result in a place of its own: a std::vector<bool> would pack
    // the threads' results into shared words.
    struct Slot {
        Result value{};
    };
    std::vector<Slot> results(static_cast<std::size_t>(count));
    std::vector<std::string> problems(static_cast<std::size_t>(count));
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            try {
                results[t].value = use(t, problems[t]);
            } catch (const std::exception& error) {
                problems[t] = std::string("threw: ") + error.what();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (std::size_t t = 0; t < results.size(); ++t) {
        if (!problems[t].empty()) {
            return "thread " + std::to_string(t) + ": " + problems[t];
        }
        if (!(results[t].value == results[0].value)) {
            return "thread " + std::to_string(t) + " found another result than thread 0";
        }
    }
    return "";
}

} // namespace nx::testing
