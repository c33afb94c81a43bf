#pragma once

// What the proxies' concurrency tests share: calls that must not wait for a
// held one, and threads that start a call together.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace wexa::test {

using NamedCalls = std::vector<std::pair<const char*, std::function<void()>>>;

// Runs each call on a thread of its own; every one must end (within 20 s)
// while the held side still waits.
inline void ExpectNoneWaits(const NamedCalls& calls)
{
    for (const auto& [what, call] : calls) {
        auto done = std::async(std::launch::async, call);
        EXPECT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready)
            << what << " waited for the held call";
    }
}

// Runs `call` on `count` threads that start it together; the futures of
// their results.
template <typename Call>
auto StartTogether(int count, Call call)
{
    auto ready = std::make_shared<std::atomic<int>>(0);
    std::vector<std::future<decltype(call(0))>> started;
    for (int t = 0; t < count; ++t) {
        started.push_back(std::async(std::launch::async, [ready, count, call, t] {
            ++*ready;
            while (ready->load() < count) {
            }
            return call(t);
        }));
    }
    return started;
}

} // namespace wexa::test
