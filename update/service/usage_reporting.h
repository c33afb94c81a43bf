#pragma once

// Counting the bytes the update manager writes and reporting them to the
// persistency daemon. Io_stats is the one process-wide entry; the reporter
// behind it finds the reporting service through the middleware.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ara/log/logging.h"
#include "oz/com/cpp_binding/find_service_handle.h"

namespace ara::ucm {

namespace report {

class Reporting {
public:
    virtual ~Reporting() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void add_written_bytes(std::uint64_t count) = 0;
    virtual bool send_report() = 0;
};

} // namespace report

class Io_stats {
public:
    static Io_stats& get_instance();

    // Takes the reporter only when none is held, then starts it.
    void set_reporting(std::shared_ptr<report::Reporting> reporter);
    void add_written_bytes(std::uint64_t count);
    // False without a reporter; a call error passes to the caller.
    bool send_report();
    // Stops the reporter and releases it.
    void reset();

private:
    Io_stats() = default;
    std::shared_ptr<report::Reporting> current() const;

    mutable std::mutex mutex;
    std::shared_ptr<report::Reporting> reporting;
};

namespace conn {

// Keeps a proxy of the first instance of service P that a find reports, and
// drops it when the find reports none.
template <typename P>
class Service_finder {
public:
    ~Service_finder() { stop_find_service(); }

    void start_find_service(const std::string& instance)
    {
        stop_find_service();
        handle = P::start_find_service(
            [this](std::vector<typename P::Handle_type> handles) {
                const std::lock_guard guard(mutex);
                if (handles.empty()) {
                    proxy.reset();
                } else if (!proxy) {
                    proxy = std::make_shared<P>(handles.front());
                }
            },
            instance.empty() ? std::string("*") : instance);
    }

    // After it returns no find notification runs any more.
    void stop_find_service()
    {
        if (handle) {
            P::stop_find_service(std::move(*handle));
            handle.reset();
        }
    }

    std::shared_ptr<P> get_proxy() const
    {
        const std::lock_guard guard(mutex);
        return proxy;
    }

private:
    mutable std::mutex mutex;
    std::shared_ptr<P> proxy;
    std::optional<oz::com::cpp_binding::Find_service_handle> handle;
};

} // namespace conn

namespace report {

// How long a report may wait for the persistency daemon's answer; a phase
// change must not hang on a daemon that accepted the call but never replies.
inline constexpr std::chrono::seconds report_answer_timeout{10};

template <typename P>
class Per_reporting final : public Reporting {
public:
    explicit Per_reporting(std::string client_name) : name(std::move(client_name)) {}

    void start() override { finder.start_find_service(""); }
    void stop() override { finder.stop_find_service(); }
    void add_written_bytes(std::uint64_t count) override { bytes_written.fetch_add(count); }

    bool send_report() override
    {
        const auto proxy = finder.get_proxy();
        if (!proxy) {
            ara::log::LogError() << "Cannot report usage statistics to per: service not available";
            return false;
        }
        // Bytes added while the report travels stay counted for the next one.
        const std::uint64_t reported = bytes_written.load();
        auto answer = proxy->report_bytes_written(name, reported);
        if (answer.wait_for(report_answer_timeout) != std::future_status::ready) {
            throw std::runtime_error("Per_reporting::send_report: no answer from the reporting service");
        }
        const bool recorded = answer.get().result;
        ara::log::LogDebug() << "Per_reporting::send_report: bytes written: " << reported;
        bytes_written.fetch_sub(reported);
        return recorded;
    }

    std::uint64_t get_bytes_written() const { return bytes_written.load(); }

private:
    conn::Service_finder<P> finder;
    std::atomic<std::uint64_t> bytes_written{0};
    std::string name;
};

} // namespace report

} // namespace ara::ucm
