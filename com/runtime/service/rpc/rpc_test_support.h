#pragma once

// Real layers for the RPC tests: one asio loop on its own thread, the socket
// factory of the net component, the RPC component over it, and recorders
// that other threads can wait on.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include "nx/com/log/logger.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/service/net/endpoint.h"
#include "oz/com/service/net/socket_factory.h"
#include "oz/com/service/rpc/acceptor.h"
#include "oz/com/service/rpc/component.h"
#include "oz/com/service/rpc/connection.h"
#include "oz/com/service/rpc/connection_factory.h"
#include "oz/com/service/testing/test_support.h"

namespace oz::com::service::rpc::test {

using namespace std::chrono_literals;
using oz::com::service::testing::Io_thread;
using oz::com::service::testing::long_wait;
using oz::com::service::testing::wait_until;

// Every line the components log, in order.
class Log_record final : public nx::com::log::Logger {
public:
    bool enabled(Level) const override { return true; }
    void log(Level level, std::uint32_t id, const char* text) override;
    void terminate() override {}

    std::vector<std::string> lines() const;
    bool contains(const std::string& line) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// An abstract UNIX socket name no other test uses.
net::Endpoint unique_endpoint();

struct Status_state {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Connection::Status> statuses;
};

// Statuses of one connection, as its callback reports them.
class Status_record {
public:
    Connection::Status_callback callback();
    std::vector<Connection::Status> seen() const;
    bool wait_for(Connection::Status status) const;
    bool wait_for_count(std::size_t count) const;

private:
    std::shared_ptr<Status_state> m_state = std::make_shared<Status_state>();
};

// The real stack: net component, RPC component, one I/O thread.
class Rpc_fixture : public ::testing::Test {
protected:
    explicit Rpc_fixture(std::uint32_t max_payload_length = proto::default_max_payload_length);
    ~Rpc_fixture() override;

    // Listens on `endpoint` and keeps every accepted connection, in order,
    // after `on_accept` has seen it (on the I/O thread).
    std::shared_ptr<Acceptor> listen(const net::Endpoint& endpoint, std::uint16_t interface_id,
                                     std::function<void(Connection&)> on_accept = {});
    std::shared_ptr<Connection> accepted(std::size_t index);
    bool wait_for_accepted(std::size_t count);

    // A connecting-side connection set up on the I/O thread: `setup` runs
    // before connect_to.
    std::shared_ptr<Connection> connect(const net::Endpoint& remote, std::uint16_t interface_id,
                                        const std::function<void(Connection&)>& setup);

    Io_thread m_loop;
    std::shared_ptr<Log_record> m_log = std::make_shared<Log_record>();
    std::shared_ptr<logging::Logger> m_logger;
    std::shared_ptr<oz::com::Payload_buffer_manager> m_buffers = std::make_shared<oz::com::Payload_buffer_manager>();
    std::unique_ptr<net::Component> m_net;
    std::unique_ptr<Component> m_rpc;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<Connection>> m_accepted;
    std::vector<std::shared_ptr<Connection>> m_connected;
    std::vector<std::shared_ptr<Acceptor>> m_acceptors;
};

} // namespace oz::com::service::rpc::test
