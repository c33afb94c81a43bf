// The transport contract, checked against the components of libcomrt itself.

#include "oz/com/service/testing/transport_conformance.h"

#include <asio/io_context.hpp>

#include "oz/com/payload_buffer_manager.h"
#include "oz/com/service/chrono/timer.h"
#include "oz/com/service/logging/logger_adapters.h"
#include "oz/com/service/net/socket_factory.h"
#include "oz/com/service/testing/test_support.h"

namespace oz::com::service::testing {
namespace {

// The lines end in a record that only the adapter holds, so no test looks at them.
std::shared_ptr<logging::Logger> quiet_logger()
{
    return logging::create_logger_adapter_nx_com(std::make_shared<Log_record>(), logging::Context{0x500});
}

// The factories outlive the components that made them.
std::shared_ptr<net::Socket_factory> runtime_sockets(std::shared_ptr<asio::io_context> io)
{
    // The component is a temporary and is released when the return statement ends, so the factory
    // itself must hold on to what its sockets need.
    return net::create_component(std::move(io), nullptr, std::make_shared<oz::com::Payload_buffer_manager>(),
                                 quiet_logger())
        ->get_socket_factory();
}

std::shared_ptr<chrono::Timer_factory> runtime_timers(std::shared_ptr<asio::io_context> io)
{
    return chrono::create_component(std::move(io), quiet_logger())->get_timer_factory();
}

// Runs each test of the suite once with libcomrt. Functions are passed instead of finished
// factories, because every harness calls them with the io context of its own thread.
INSTANTIATE_TEST_SUITE_P(Runtime, Transport_conformance,
                         ::testing::Values(Transport_environment{"libcomrt", runtime_sockets, runtime_timers}),
                         environment_name);

} // namespace
} // namespace oz::com::service::testing
