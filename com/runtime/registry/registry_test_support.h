#pragma once

// Real layers for the registry client tests: one asio loop on its own
// thread, the net and RPC components over it, a scripted daemon that speaks
// the registry protocol over a real UNIX socket from the test thread, and a
// recording stand-in for the inter-process path.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include "nx/com/log/logger.h"
#include "nx/com/runtime/instance_id.h"
#include "nx/com/runtime/service_id.h"
#include "oz/com/bridge/ipc/component.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/service/logging/logger.h"
#include "oz/com/service/net/endpoint.h"
#include "oz/com/service/net/socket_factory.h"
#include "oz/com/service/rpc/component.h"
#include "oz/com/service/testing/test_support.h"

namespace oz::com::registry::test {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using oz::com::service::testing::Io_thread;
using oz::com::service::testing::long_wait;

// "3A 5D 10 00" -> bytes.
Bytes hex(const std::string& text);
Bytes concat(const std::vector<Bytes>& parts);

// Every line logged, with level and id, and every terminate request.
class Log_record final : public nx::com::log::Logger {
public:
    struct Line {
        Level level;
        std::uint32_t id;
        std::string text;
    };

    bool enabled(Level) const override { return true; }
    void log(Level level, std::uint32_t id, const char* text) override;
    void terminate() override;

    std::vector<Line> lines() const;
    bool contains(const std::string& text) const;
    bool wait_for(const std::string& text) const;
    int terminations() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Line> m_lines;
    int m_terminations = 0;
};

// What the client handed to its inter-process path.
struct Ipc_record {
    struct Proxy {
        std::string provider;
        std::string service_id;
        std::string instance_id;
        std::uint16_t registration_id;
    };

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> starts;
    std::vector<Proxy> proxies;
    int stops = 0;
    bool destroyed = false;
    // Makes start throw, as a path that cannot listen might.
    bool refuse_start = false;

    std::vector<std::string> started() const;
    std::vector<Proxy> proxy_calls() const;
    bool wait_for_proxy_calls(std::size_t count) const;
    int stop_calls() const;
    bool was_destroyed() const;
};

class Ipc_double final : public oz::com::bridge::ipc::Component {
public:
    explicit Ipc_double(std::shared_ptr<Ipc_record> record) : m_record(std::move(record)) {}
    ~Ipc_double() override;

    void start(const oz::com::service::net::Endpoint& endpoint) override;
    nx::com::Future<void> stop() override;
    void create_service_proxy(const oz::com::service::net::Endpoint& provider,
                              const nx::com::runtime::Service_id& service_id,
                              const nx::com::runtime::Instance_id& instance_id, std::uint16_t registration_id) override;

private:
    std::shared_ptr<Ipc_record> m_record;
};

// A daemon endpoint no other test uses, in the abstract namespace.
oz::com::service::net::Endpoint unique_endpoint(const std::string& stem);

// The daemon side of one registry connection, driven step by step from the
// test thread with blocking calls that give up after long_wait.
class Fake_daemon {
public:
    struct Frame {
        std::uint16_t interface_id{0};
        std::uint16_t method_id{0xFFFF};
        Bytes payload;
        // Header and payload as they came over the socket.
        Bytes raw;
    };

    Fake_daemon();
    ~Fake_daemon();
    Fake_daemon(const Fake_daemon&) = delete;
    Fake_daemon& operator=(const Fake_daemon&) = delete;

    const oz::com::service::net::Endpoint& endpoint() const { return m_endpoint; }

    bool accept();
    // The next whole frame; a failed test and method 0xFFFF when none comes.
    Frame read_frame();
    // Frames the payload for interface 16.
    void send(std::uint16_t method_id, const Bytes& payload);
    void send_raw(const Bytes& bytes);
    // True once the client has closed its end; anything it still sends is
    // discarded.
    bool wait_for_close();
    void close();

private:
    bool wait_readable();
    bool read_exactly(std::uint8_t* data, std::size_t size);

    oz::com::service::net::Endpoint m_endpoint;
    asio::io_context m_io;
    asio::local::stream_protocol::acceptor m_acceptor;
    asio::local::stream_protocol::socket m_socket;
};

// The client's lower layers on one I/O thread.
struct Client_stack {
    explicit Client_stack(std::shared_ptr<nx::com::log::Logger> target);
    ~Client_stack();

    Io_thread loop;
    std::shared_ptr<oz::com::service::logging::Logger> logger;
    std::shared_ptr<oz::com::Payload_buffer_manager> buffers = std::make_shared<oz::com::Payload_buffer_manager>();
    std::unique_ptr<oz::com::service::net::Component> net;
    std::unique_ptr<oz::com::service::rpc::Component> rpc;
};

} // namespace oz::com::registry::test
