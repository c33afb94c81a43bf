#include "logging_switch.h"

#include <fstream>
#include <iostream>
#include <optional>

#include "ara/log/logging.h"
#include "qzg/services/diagnosticdatadistribution/DiagnosticDataDistribution.h"

namespace oz::plk::launcher {

namespace ddd = qzg::services::diagnosticdatadistribution;

Logging_switch::~Logging_switch()
{
    {
        std::unique_lock lock(m_gate->mutex);
        m_gate->closing = true;
        // A handler inside ends within its query's time-out, and takes no
        // lock held here.
        m_gate->left.wait(lock, [this] { return m_gate->inside == 0; });
    }
    release();
}

void Logging_switch::drop_released()
{
    std::shared_ptr<Proxy> released;
    {
        std::lock_guard lock(m_mutex);
        released = std::move(m_released);
    }
}

void Logging_switch::release()
{
    drop_released();
    std::shared_ptr<Proxy> proxy;
    {
        std::lock_guard lock(m_mutex);
        proxy = std::move(m_proxy);
    }
    if (proxy) {
        try {
            proxy->dataValuesHash.unset_receive_handler();
            proxy->dataValuesHash.unsubscribe();
        } catch (const std::exception&) {}
    }
}

bool Logging_switch::connected()
{
    std::lock_guard lock(m_mutex);
    return m_proxy != nullptr;
}

void Logging_switch::connect_logging_service()
{
    drop_released();
    try {
        std::unique_lock lock(m_mutex);
        if (m_proxy) {
            return;
        }
        const auto handles = Proxy::find_service(nx::com::runtime::Instance_id("1"));
        if (handles.empty()) {
            if (m_flag.load() == 0 && std::ifstream(m_activation_path).is_open()) {
                m_flag = 1;
                std::cerr << "Launcher: switch ON DLT logging by Debug file ; flag = " << 1 << std::endl;
                ara::log::LogInfo() << "Launcher: switch ON DLT logging by Debug file";
            }
            return;
        }
        m_proxy = std::make_shared<Proxy>(handles.front());
        std::cerr << "connected to VDX Diagnostic Data Distribution" << std::endl;
        ara::log::LogInfo() << "connected to VDX Diagnostic Data Distribution ";
        // The proxy outlives every run of its own handler (its destruction
        // waits for one under way).
        m_proxy->dataValuesHash.set_receive_handler([this, gate = m_gate, proxy = m_proxy.get()] {
            {
                std::lock_guard gate_lock(gate->mutex);
                if (gate->closing) {
                    return;
                }
                ++gate->inside;
            }
            // Taking the samples arms the handler again: without it only the
            // first notification would ever reach the switch. Before the
            // query, so that a change notified while it runs asks again.
            proxy->dataValuesHash.update();
            on_notification();
            std::lock_guard gate_lock(gate->mutex);
            --gate->inside;
            gate->left.notify_all();
        });
        m_proxy->dataValuesHash.subscribe(0, 1);
        std::cerr << "Get getDiagnosticDataValues start " << std::endl;
        query_locked(lock);
        std::cerr << "Launcher: VDX : DLT flag = " << static_cast<int>(m_flag.load()) << std::endl;
    } catch (const std::exception&) {
        std::cerr << "DLT Launcher: Exception to find VDX proxy dlt_flag= " << static_cast<int>(m_flag.load())
                  << std::endl;
        ara::log::LogInfo() << "DLT Launcher: Exception to find VDX proxy ";
    }
}

void Logging_switch::on_notification()
{
    std::cerr << "Get getDiagnosticDataValues start " << std::endl;
    query_logging_switch();
    std::cerr << "Launcher: VDX : DLT flag = " << static_cast<int>(m_flag.load()) << std::endl;
}

void Logging_switch::query_logging_switch()
{
    std::unique_lock lock(m_mutex);
    query_locked(lock);
}

void Logging_switch::query_locked(std::unique_lock<std::mutex>& lock)
{
    if (!m_proxy) {
        return;
    }
    // The call runs without the lock: a notification that arrives meanwhile
    // must not wait on it, and the proxy stays alive through `proxy`.
    auto proxy = m_proxy;
    const std::uint64_t query = ++m_queries_sent;
    lock.unlock();
    std::string failure;
    std::optional<std::uint8_t> value;
    try {
        auto answer = proxy->getDiagnosticDataValues(0, ddd::DT_ListOfIds{{logging_data_identifier}});
        if (answer.wait_for(m_query_limit) != std::future_status::ready) {
            failure = "no answer within " + std::to_string(m_query_limit.count()) + " ms";
        } else {
            const auto values = answer.get().values;
            // An empty byte sequence carries no switch: it stays as it is.
            if (values.result == 0 && !values.data.empty()) {
                value = values.data.front() != 0 ? 1 : 0;
            }
        }
    } catch (const std::exception& error) {
        failure = error.what();
    }
    lock.lock();
    // The main loop and a notification may ask at once, and the answers may
    // come back in either order: an answer to a query older than the one
    // already applied carries older data and must not undo it.
    if (value && query > m_query_applied) {
        m_query_applied = query;
        m_flag = *value;
    }
    if (!failure.empty()) {
        std::cerr << "DLT Launcher: DDD VDX connection lost " << failure << std::endl;
        ara::log::LogInfo() << "DLT Launcher: DDD VDX connection lost " << failure;
        if (m_proxy == proxy) {
            // Not destroyed here: this may be the proxy's own handler
            // thread. The main loop lets it go.
            m_released = std::move(m_proxy);
        }
    }
}

} // namespace oz::plk::launcher
