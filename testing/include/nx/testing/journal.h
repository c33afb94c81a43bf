#pragma once

// Lines of text in arrival order, added from any thread; a recorder that
// fakes and callbacks write into and the test waits on.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "nx/testing/wait.h"

namespace nx::testing {

class Journal {
public:
    void add(std::string line)
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::move(line));
        m_changed.notify_all();
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    bool contains(const std::string& line) const { return count(line) > 0; }

    std::size_t count(const std::string& line) const
    {
        std::lock_guard lock(m_mutex);
        return count_locked(line);
    }

    bool contains_prefix(const std::string& prefix) const
    {
        std::lock_guard lock(m_mutex);
        for (const auto& line : m_lines) {
            if (line.starts_with(prefix)) {
                return true;
            }
        }
        return false;
    }

    // Waits until `line` has arrived `times` times.
    bool wait_for(const std::string& line, std::size_t times = 1) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, default_timeout, [&] { return count_locked(line) >= times; });
    }

    // Waits until `count` lines are there.
    bool wait_for_size(std::size_t count) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, default_timeout, [&] { return m_lines.size() >= count; });
    }

    bool wait_until(const std::function<bool(const std::vector<std::string>&)>& done) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, default_timeout, [&] { return done(m_lines); });
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    std::size_t count_locked(const std::string& line) const
    {
        std::size_t n = 0;
        for (const auto& entry : m_lines) {
            n += entry == line ? 1 : 0;
        }
        return n;
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

} // namespace nx::testing
