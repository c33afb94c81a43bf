// Arbitrary bytes from a process, delivered to the daemon's registry port the
// way a stream connection delivers them. Must never crash, leak or read out
// of bounds; a bad frame may only end this one connection, and whatever the
// process held at the server must be gone once its port has stopped.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "oz/com/bridge/ipc/endpoint_factory.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/service/net/endpoint.h"
#include "oz/com/task_executor.h"
#include "../../service/rpc/connection_impl.h"
#include "remote_port.h"
#include "server.h"
#include "../../service/rpc/fuzz_support.h"

namespace {

using namespace oz::com::service;
using nx::com::runtime::Payload_view;
using oz::com::registry::Port;
using oz::com::registry::Remote_port;
using oz::com::registry::Server;
using oz::com::registry::Service;
using rpc::fuzz::Quiet_logger;
using rpc::fuzz::Sink_stream;

class Held_executor final : public oz::com::Task_executor {
public:
    void post(std::move_only_function<void()>&& task) override { tasks.push_back(std::move(task)); }
    std::deque<std::move_only_function<void()>> tasks;
};

class Allocation final : public oz::com::bridge::ipc::Endpoint_allocation {
public:
    explicit Allocation(const char* text) : m_endpoint(net::Endpoint::from_string(text)) {}
    const net::Endpoint& get_endpoint() const override { return m_endpoint; }

private:
    net::Endpoint m_endpoint;
};

// Another process that asked for everything the fuzzed process might
// register, so that registrations and withdrawals reach a port.
class Watching_port final : public Port {
public:
    void create_service_proxy(const net::Endpoint&, const Service& service) override
    {
        static_cast<void>(service.registration_id.value());
    }
    void unregister_service(const Service& service) override { static_cast<void>(service.registration_id.value()); }
    const net::Endpoint& get_bridge_ipc_endpoint_address() const override { return m_endpoint; }

private:
    net::Endpoint m_endpoint = net::Endpoint::from_string("auds://watcher");
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto logger = std::make_shared<Quiet_logger>();
    static const auto buffers = std::make_shared<oz::com::Payload_buffer_manager>();

    Server server(logger);
    Watching_port watcher;
    for (const char* instance : {"*", "1", ""}) {
        server.request_service_proxy(watcher, Service{"S", instance, std::nullopt});
    }
    auto executor = std::make_shared<Held_executor>();
    auto stream = std::make_shared<Sink_stream>();
    auto connection =
        std::make_shared<rpc::Connection_impl>(net::Raii_wrapper<net::Connection>(stream), logger, std::uint16_t{16},
                                               buffers, nullptr, std::uint32_t{1} << 16);
    connection->install_temporary_status_handler();
    auto handler = rpc::Connection_impl::accepting_receive_handler(connection);

    bool reported = false;
    namespace limits = oz::com::registry::limits;
    auto shares = std::make_shared<oz::com::registry::Registry_shares>(
        oz::com::registry::Registry_shares::Limits{limits::per_process, limits::per_user, limits::in_all});
    std::unique_ptr<Remote_port> port;
    port = std::make_unique<Remote_port>(server, connection, std::make_unique<Allocation>("auds://fuzzed"), executor,
                                         [&](Remote_port* reporting, Remote_port::Status) {
                                             if (reporting != port.get() || reported) {
                                                 std::abort();
                                             }
                                             reported = true;
                                         },
                                         shares->open(oz::com::Identity()), logger);
    port->start();

    auto answer = handler(net::Result::connected, Payload_view());
    std::size_t position = 0;
    while (answer.size != 0 && answer.action == net::Connection::Control::proceed && answer.size <= size - position) {
        const auto piece = std::make_shared<std::vector<std::uint8_t>>(data + position, data + position + answer.size);
        position += answer.size;
        answer = handler(net::Result::data, Payload_view(piece));
    }
    handler(net::Result::closed, Payload_view());
    for (auto& task : executor->tasks) {
        task();
    }

    port->stop();
    // Nothing of the fuzzed process may be left: every pair it might have
    // registered is free again.
    for (const char* instance : {"*", "1", "", "2"}) {
        if (server.service_already_registered(Service{"S", instance, std::nullopt})) {
            std::abort();
        }
    }
    port.reset();
    // And nothing of it stays counted.
    if (shares->held().finds != 0 || shares->held().registrations != 0 || shares->held().name_bytes != 0) {
        std::abort();
    }
    return 0;
}
