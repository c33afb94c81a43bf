/*
 * Runs the RPC component over real sockets on one I/O thread while the test thread waits for what
 * happens there. Rpc_fixture builds the logger, the net component and the RPC component in that
 * order, since each is handed the ones before it, and it starts and stops acceptors and
 * connections inside m_loop.run. Events come back through recorders that store them under a mutex;
 * the status and accept recorders also wake waiters. A test therefore starts something, waits for
 * it, then reads a copy or a shared pointer.
 */
#include "rpc_test_support.h"

#include <unistd.h>

#include <atomic>
#include <utility>

#include "oz/com/service/logging/logger_adapters.h"

namespace oz::com::service::rpc::test {

void Log_record::log(Level, std::uint32_t, const char* text)
{
    // A component may log on the I/O thread while a test reads the lines, hence the lock; level
    // and id are dropped.
    std::lock_guard lock(m_mutex);
    m_lines.emplace_back(text);
}

std::vector<std::string> Log_record::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

bool Log_record::contains(const std::string& line) const
{
    // Compares whole lines, not parts of them, on the copy that lines() takes, so the mutex is
    // free during the search.
    for (const auto& logged : lines()) {
        if (logged == line) {
            return true;
        }
    }
    return false;
}

net::Endpoint unique_endpoint()
{
    // The process id separates test programs running at once and the counter separates calls
    // within one: process 4242 gets nx_rpc_test_4242_0, then nx_rpc_test_4242_1.
    static std::atomic<unsigned> counter{0};
    return net::Endpoint("nx_rpc_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++), true);
}

Connection::Status_callback Status_record::callback()
{
    // Captures the shared state, not this, so the callback stays valid if a connection reports
    // after the record is gone.
    return [state = m_state](Connection::Status status) {
        std::lock_guard lock(state->mutex);
        state->statuses.push_back(status);
        state->changed.notify_all();
    };
}

std::vector<Connection::Status> Status_record::seen() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->statuses;
}

bool Status_record::wait_for(Connection::Status status) const
{
    return wait_until(
        m_state->mutex, m_state->changed,
        [&] {
            // Searches the whole history, so a status that came before the wait, or has since been
            // followed by another, still counts.
            for (const auto seen : m_state->statuses) {
                if (seen == status) {
                    return true;
                }
            }
            return false;
        },
        long_wait);
}

bool Status_record::wait_for_count(std::size_t count) const
{
    return wait_until(
        m_state->mutex, m_state->changed, [&] { return m_state->statuses.size() >= count; }, long_wait);
}

Rpc_fixture::Rpc_fixture(std::uint32_t max_payload_length)
{
    m_logger = logging::create_logger_adapter_nx_com(m_log, logging::Context{0x45000000});
    m_net = net::create_component(m_loop.io(), nullptr, m_buffers, m_logger);
    m_rpc = create_component(m_net->get_socket_factory(), m_logger, m_buffers, m_loop.io(), max_payload_length);
}

Rpc_fixture::~Rpc_fixture()
{
    // Connections and sockets belong to the I/O thread; owners stop
    // connections before they drop them.
    m_loop.run([this] {
        std::lock_guard lock(m_mutex);
        for (const auto& connection : m_accepted) {
            connection->stop();
        }
        for (const auto& connection : m_connected) {
            connection->stop();
        }
        for (const auto& acceptor : m_acceptors) {
            acceptor->stop();
        }
        m_accepted.clear();
        m_connected.clear();
        m_acceptors.clear();
    });
}

std::shared_ptr<Acceptor> Rpc_fixture::listen(const net::Endpoint& endpoint, std::uint16_t interface_id,
                                              std::function<void(Connection&)> on_accept)
{
    return m_loop.run([&] {
        auto acceptor = m_rpc->get_acceptor_factory()->create_acceptor();
        const bool listening =
            acceptor->accept_async(endpoint, interface_id, [this, on_accept](std::shared_ptr<Connection>&& connection) {
                // Runs before the connection is recorded and without m_mutex held, so once
                // wait_for_accepted returns, the setup of those connections is complete.
                if (on_accept) {
                    on_accept(*connection);
                }
                std::lock_guard lock(m_mutex);
                m_accepted.push_back(std::move(connection));
                m_changed.notify_all();
            });
        EXPECT_TRUE(listening) << endpoint.to_string();
        std::lock_guard lock(m_mutex);
        m_acceptors.push_back(acceptor);
        return acceptor;
    });
}

std::shared_ptr<Connection> Rpc_fixture::accepted(std::size_t index)
{
    std::lock_guard lock(m_mutex);
    // An index past the connections accepted so far gives null, so wait_for_accepted(index + 1)
    // belongs before this call.
    return index < m_accepted.size() ? m_accepted[index] : nullptr;
}

bool Rpc_fixture::wait_for_accepted(std::size_t count)
{
    return wait_until(
        m_mutex, m_changed, [&] { return m_accepted.size() >= count; }, long_wait);
}

std::shared_ptr<Connection> Rpc_fixture::connect(const net::Endpoint& remote, std::uint16_t interface_id,
                                                 const std::function<void(Connection&)>& setup)
{
    return m_loop.run([&] {
        auto connection = m_rpc->get_connection_factory()->create_connection(interface_id);
        if (setup) {
            setup(*connection);
        }
        EXPECT_TRUE(connection->connect_to(remote));
        std::lock_guard lock(m_mutex);
        m_connected.push_back(connection);
        return connection;
    });
}

} // namespace oz::com::service::rpc::test
