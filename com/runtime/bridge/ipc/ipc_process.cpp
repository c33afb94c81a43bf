#include "ipc_process.h"

#include <dirent.h>
#include <stdlib.h>

#include <filesystem>

#include "oz/com/service/logging/logger.h"
#include "oz/com/service/rpc/acceptor.h"
#include "oz/com/service/rpc/connection_factory.h"

namespace oz::com::bridge::ipc::test {

namespace {

template <typename Future>
void wait_ready(Future& future)
{
    ASSERT_EQ(future.wait_for(long_wait), std::future_status::ready);
    future.get();
}

} // namespace

Process::Process(Endpoint endpoint)
    : m_endpoint(std::move(endpoint)), m_executor(std::make_shared<Loop_executor>(m_loop.io())),
      m_buffers(std::make_shared<oz::com::Payload_buffer_manager>()), m_log(std::make_shared<Incident_log>())
{
    m_net = oz::com::service::net::create_component(m_loop.io(), nullptr, m_buffers, m_log);
    m_rpc = oz::com::service::rpc::create_component(m_net->get_socket_factory(), m_log, m_buffers, m_loop.io());
    m_registry = std::make_shared<Accepting_registry>(m_executor);
    m_connector = oz::com::connector::create_component(m_log, m_registry, nullptr, m_executor);
    m_ipc = create_component(m_rpc->get_acceptor_factory(), m_rpc->get_connection_factory(),
                             m_connector->get_service_finder(), m_connector->get_service_dispatcher_factory(),
                             m_connector->get_client_dispatcher_factory(), m_log, m_executor);
    m_loop.run([this] { m_ipc->start(m_endpoint); });
}

Process::~Process() { shut_down(); }

Skeleton& Process::offer(const std::string& instance)
{
    Offered offered;
    offered.skeleton = std::make_unique<Skeleton>();
    offered.dispatcher = m_connector->get_client_dispatcher_factory()->create_client_dispatcher(
        *offered.skeleton, "svc", instance, {0}, description);
    auto started = offered.dispatcher->start();
    wait_ready(started);
    offered.dispatcher->start_offer();
    m_loop.drain();
    m_skeletons.push_back(std::move(offered));
    return *m_skeletons.back().skeleton;
}

Proxy_client& Process::require(const Endpoint& provider, const std::string& instance, std::uint16_t registration_id)
{
    auto found = std::make_shared<std::promise<Service_handle>>();
    auto handle_future = found->get_future();
    auto find = m_connector->get_service_finder()->start_find_service(
        [found](std::vector<Service_handle> handles) {
            if (handles.empty()) {
                return true;
            }
            found->set_value(handles.front());
            return false;
        },
        "svc", instance);
    m_loop.run([&] { m_ipc->create_service_proxy(provider, "svc", instance, registration_id); });
    EXPECT_EQ(handle_future.wait_for(long_wait), std::future_status::ready);
    const auto handle = handle_future.get();
    find.reset();

    Required required;
    required.client = std::make_unique<Proxy_client>();
    required.dispatcher = m_connector->get_service_dispatcher_factory()->create_service_dispatcher(
        *required.client, handle, {0}, description);
    auto started = required.dispatcher->start();
    wait_ready(started);
    EXPECT_TRUE(required.client->wait_for_state(Service_state::offered));
    m_proxies.push_back(std::move(required));
    return *m_proxies.back().client;
}

void Process::stop_ipc()
{
    if (m_ipc_stopped) {
        return;
    }
    m_ipc_stopped = true;
    auto stopped = m_loop.run([this] { return m_ipc->stop(); });
    wait_ready(stopped);
}

void Process::shut_down()
{
    if (m_shut_down) {
        return;
    }
    m_shut_down = true;
    for (auto& proxy : m_proxies) {
        auto stopped = proxy.dispatcher->stop();
        wait_ready(stopped);
    }
    stop_ipc();
    for (auto& offered : m_skeletons) {
        auto stopped = offered.dispatcher->stop();
        wait_ready(stopped);
    }
    m_loop.drain();
    m_loop.run([this] {
        m_proxies.clear();
        m_skeletons.clear();
        m_ipc.reset();
        m_connector.reset();
        m_registry.reset();
        m_rpc.reset();
        m_net.reset();
    });
    m_loop.drain();
}

std::size_t open_fd_count()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

} // namespace oz::com::bridge::ipc::test
