#pragma once

// Whether the log daemons run: data identifier 1293 of the diagnostic data
// distribution service decides once the service is found; until then only
// the activation file can turn the switch on.
//
// The notification handler runs on a thread of the communication runtime
// and the main loop polls every few seconds; both may release the proxy
// after a failed call, so every use of it is under one mutex. A query waits
// for its answer at most query_timeout (unless a test sets another limit).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace qzg::services::diagnosticdatadistribution::proxy {
class DiagnosticDataDistributionProxy;
}

namespace oz::plk::launcher {

inline constexpr const char* activation_file = "/data/target/etc/adaptive/ara_DLT/DLTActivation";
inline constexpr std::uint64_t logging_data_identifier = 1293;
inline constexpr auto query_timeout = std::chrono::seconds(2);

class Logging_switch {
public:
    // The activation file is a setting so that a test can lay one down, and
    // the wait for an answer so that a test can hold an answer back for as
    // long as a loaded machine takes to make another meet it.
    explicit Logging_switch(std::atomic<std::uint8_t>& flag, std::string activation_path = activation_file,
                            std::chrono::milliseconds query_limit = query_timeout)
        : m_flag(flag), m_activation_path(std::move(activation_path)), m_query_limit(query_limit)
    {
    }
    // Waits for a notification handler under way (its query ends within
    // the query limit), then unsubscribes and releases the proxy.
    ~Logging_switch();
    Logging_switch(const Logging_switch&) = delete;
    Logging_switch& operator=(const Logging_switch&) = delete;

    // Builds the proxy when there is none and the service is offered.
    void connect_logging_service();
    void query_logging_switch();
    bool connected();
    void release();

private:
    using Proxy = qzg::services::diagnosticdatadistribution::proxy::DiagnosticDataDistributionProxy;

    void query_locked(std::unique_lock<std::mutex>& lock);
    void on_notification();
    void drop_released();

    // Shared with the notification handler, which may already be running
    // when the handler is unset: it enters only while the switch is not
    // closing, and the destructor waits until none is inside.
    struct Handler_gate {
        std::mutex mutex;
        std::condition_variable left;
        bool closing = false;
        int inside = 0;
    };

    std::atomic<std::uint8_t>& m_flag;
    const std::string m_activation_path;
    const std::chrono::milliseconds m_query_limit;
    const std::shared_ptr<Handler_gate> m_gate = std::make_shared<Handler_gate>();
    std::mutex m_mutex;
    std::shared_ptr<Proxy> m_proxy;
    // A proxy given up on a notification thread, destroyed by the main loop.
    std::shared_ptr<Proxy> m_released;
    // Numbers of the queries sent and of the one whose answer set the flag.
    std::uint64_t m_queries_sent = 0;
    std::uint64_t m_query_applied = 0;
};

} // namespace oz::plk::launcher
