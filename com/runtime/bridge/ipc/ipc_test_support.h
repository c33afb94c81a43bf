#pragma once

// Helpers of the inter-process path tests: an incident log that keeps every
// entry, a task executor on an asio loop, and byte helpers.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "nx/com/runtime/payload.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/task_executor.h"

namespace oz::com::bridge::ipc::test {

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

// The runtime's executor: tasks run on the loop's thread.
class Loop_executor final : public oz::com::Task_executor {
public:
    explicit Loop_executor(std::shared_ptr<asio::io_context> loop) : m_loop(std::move(loop)) {}
    void post(std::function<void()>&& task) override { asio::post(*m_loop, std::move(task)); }

private:
    std::shared_ptr<asio::io_context> m_loop;
};

using Bytes = std::vector<std::uint8_t>;

inline nx::com::runtime::Serialized_payload payload_of(std::uint32_t type, Bytes bytes)
{
    nx::com::runtime::Serialized_payload payload;
    payload.serialization_type = type;
    if (!bytes.empty()) {
        payload.payload = nx::com::runtime::Payload_view(std::make_shared<Bytes>(std::move(bytes)));
    }
    return payload;
}

inline Bytes bytes_of(const nx::com::runtime::Payload_view& view)
{
    return view.empty() ? Bytes{} : Bytes(view.begin, view.end);
}

inline nx::com::runtime::Payload_view view_of(Bytes bytes)
{
    return nx::com::runtime::Payload_view(std::make_shared<Bytes>(std::move(bytes)));
}

} // namespace oz::com::bridge::ipc::test
