#pragma once

// Threads of a test that begin their work at one moment, so that the first
// uses of what they call meet, and what each of them made of it.

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ara::rest::test {

// Runs `body` with its index on `count` threads released together and
// returns what each returned, in index order.
inline std::vector<std::string> started_together(int count, const std::function<std::string(int)>& body)
{
    std::vector<std::string> results(static_cast<std::size_t>(count));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < count) {
            }
            results[static_cast<std::size_t>(t)] = body(t);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    return results;
}

// Empty when every text is the first one; else the first two that differ.
inline std::string differing(const std::vector<std::string>& texts)
{
    for (const std::string& text : texts) {
        if (text != texts.front()) {
            return "threads read different texts: " + text + " and " + texts.front();
        }
    }
    return {};
}

} // namespace ara::rest::test
