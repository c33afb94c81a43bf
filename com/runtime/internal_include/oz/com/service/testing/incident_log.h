#pragma once

// A logger of the runtime's incidents that keeps every entry, for tests of
// the components that report through it (and fuzz harnesses that only need a
// quiet sink).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "oz/com/service/logging/logger.h"

namespace oz::com::service::testing {

class Incident_log final : public oz::com::service::logging::Logger, public std::enable_shared_from_this<Incident_log> {
public:
    struct Entry {
        std::uint16_t code;
        std::string text;
        std::string detail;
    };

    void log(const oz::com::service::logging::Incident& incident) override { log(incident, {}); }
    void log(const oz::com::service::logging::Incident& incident, const std::string& detail) override
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back({incident.code, incident.text, detail});
        // Under the lock: a waiter that returns may destroy the log at once.
        m_changed.notify_all();
    }
    // Generous: only a broken component waits this long.
    bool wait_for(std::uint16_t code, std::size_t count = 1)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] {
            return std::count_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
                       return entry.code == code;
                   }) >= static_cast<std::ptrdiff_t>(count);
        });
    }
    bool is_enabled(const oz::com::service::logging::Incident&) const override { return true; }
    std::shared_ptr<Logger> clone(const oz::com::service::logging::Context&) override { return shared_from_this(); }
    void terminate() override
    {
        std::lock_guard lock(m_mutex);
        ++m_terminations;
    }

    std::vector<Entry> entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    // Details of every entry with the code, in order.
    std::vector<std::string> details(std::uint16_t code) const
    {
        std::vector<std::string> found;
        for (const auto& entry : entries()) {
            if (entry.code == code) {
                found.push_back(entry.detail);
            }
        }
        return found;
    }
    std::size_t count(std::uint16_t code) const { return details(code).size(); }
    // The codes of every entry, in order.
    std::vector<std::uint16_t> codes() const
    {
        std::vector<std::uint16_t> found;
        for (const auto& entry : entries()) {
            found.push_back(entry.code);
        }
        return found;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_entries.clear();
    }
    int terminations() const
    {
        std::lock_guard lock(m_mutex);
        return m_terminations;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Entry> m_entries;
    int m_terminations{0};
};

} // namespace oz::com::service::testing
