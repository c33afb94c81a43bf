// Test-only program: runs the registry daemon component alone, the way the
// communication daemon would, so that outside tests can talk to it as other
// processes do. Not installed.
//
//   registry_test_daemon <daemon endpoint> <gateway prefix>
//
// Prints "ready" once it listens; SIGTERM or SIGINT stops it in order.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>

#include "nx/com/log/logger.h"
#include "oz/com/bridge/ipc/component.h"
#include "oz/com/bridge/ipc/endpoint_factory.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/registry/daemon_component.h"
#include "oz/com/service/logging/logger_adapters.h"
#include "oz/com/service/net/endpoint.h"
#include "oz/com/service/net/socket_factory.h"
#include "oz/com/service/rpc/component.h"
#include "test_endpoint_factory.h"

namespace {

// Writes every level to stderr, which leaves stdout to the one line a test waits for.
class Stderr_logger final : public nx::com::log::Logger {
public:
    bool enabled(Level) const override { return true; }
    void log(Level level, std::uint32_t, const char* text) override
    {
        std::fprintf(stderr, "registry_test_daemon[%d]: %s\n", static_cast<int>(level), text);
    }
    // Ends the process on the spot with status 3, apart from 1 for an exception and 2 for wrong
    // usage. _exit runs no destructors and flushes no stdio buffers, hence the explicit flush.
    void terminate() override
    {
        std::fflush(stderr);
        ::_exit(3);
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <daemon endpoint> <gateway prefix>\n", argv[0]);
        return 2;
    }
    try {
        namespace service = oz::com::service;
        // The components, the executor and the signal wait share this loop; what is queued on it
        // waits for run() below.
        auto io = std::make_shared<asio::io_context>();
        auto logger = service::logging::create_logger_adapter_nx_com(std::make_shared<Stderr_logger>(),
                                                                     service::logging::Context{0x4200});
        auto buffers = std::make_shared<oz::com::Payload_buffer_manager>();
        auto net = service::net::create_component(io, nullptr, buffers, logger);
        auto rpc = service::rpc::create_component(net->get_socket_factory(), logger, buffers, io);
        auto registry = oz::com::registry::create_component(
            service::net::Endpoint::from_string(argv[1]), rpc->get_acceptor_factory(),
            oz::com::bridge::ipc::create_endpoint_factory(service::net::Endpoint::from_string(argv[2]), logger),
            std::make_shared<oz::com::registry::test::Loop_executor>(io), logger);

        asio::signal_set signals(*io, SIGTERM, SIGINT);
        // Runs as an ordinary handler inside run(), not in signal context, so it may destroy
        // objects. The registry goes first, while the loop still exists; after io->stop() the loop
        // starts no further handlers.
        signals.async_wait([&](const std::error_code&, int) {
            registry->stop();
            registry.reset();
            io->stop();
        });
        // The signal set is already in place, so a SIGTERM during start is kept for the loop
        // instead of killing the process.
        registry->start(nullptr);
        std::printf("ready\n");
        // Into a pipe stdout is fully buffered; without the flush the reader would wait for the
        // line forever.
        std::fflush(stdout);
        // Blocks until the signal handler stops the loop; the pending signal wait keeps it from
        // running out of work.
        io->run();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "registry_test_daemon: %s\n", failure.what());
        return 1;
    }
    return 0;
}
