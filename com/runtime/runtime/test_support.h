/*
 * Lets a test thread observe what a root does on its worker thread. Log entries go into one
 * mutex-guarded list with a condition variable for waiters, while run_on_worker queues a marker
 * task behind the earlier ones. Both waits end at default_timeout, so a stuck worker fails the
 * test instead of hanging it.
 */
#pragma once

// Helpers of the runtime tests: a recording logger for roots made with
// create_component, and ways to wait for the worker thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "component_impl.h"
#include "nx/com/log/logger.h"
#include "nx/testing/wait.h"

namespace oz::com::runtime::test {

using nx::testing::default_timeout;

class Recording_logger final : public nx::com::log::Logger {
public:
    struct Entry {
        Level level;
        std::uint32_t id;
        std::string text;
    };

    bool enabled(Level) const override { return true; }

    // A null text is stored as an empty string, since building a std::string from a null pointer
    // is undefined.
    void log(Level level, std::uint32_t id, const char* text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(Entry{level, id, text != nullptr ? text : ""});
        m_changed.notify_all();
    }

    void terminate() override
    {
        ADD_FAILURE() << "the root ended the process";
        std::abort();
    }

    std::vector<Entry> entries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }

    std::vector<std::string> texts() const
    {
        std::vector<std::string> result;
        // Walks the copy that entries() makes under the lock, so the mutex is neither held here
        // nor locked twice.
        for (const auto& entry : entries()) {
            result.push_back(entry.text);
        }
        return result;
    }

    // Finds entries logged before the call too, as the predicate scans the whole list before the
    // first wait; returns false on timeout.
    bool wait_for_text(const std::string& text) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, default_timeout, [&] {
            for (const auto& entry : m_entries) {
                if (entry.text == text) {
                    return true;
                }
            }
            return false;
        });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Entry> m_entries;
};

// Runs f on the root's worker thread and waits for it; everything posted
// before has run by then.
inline void run_on_worker(
    Component_impl& root, std::function<void()> f = [] {})
{
    // Shared with the task, so the promise still exists if the wait below times out and the task
    // runs later.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    root.post_task([done, f = std::move(f)] {
        f();
        done->set_value();
    });
    ASSERT_EQ(finished.wait_for(default_timeout), std::future_status::ready) << "the worker did not run the task";
}

// Number of sockets the process has open.
inline int open_socket_count()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // A descriptor may close between the listing and the reading of its link; the error code
        // then skips it without a throw.
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with("socket:")) {
            ++count;
        }
    }
    return count;
}

} // namespace oz::com::runtime::test
