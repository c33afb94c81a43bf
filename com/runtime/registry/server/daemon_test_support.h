#pragma once

// A registry daemon on its own I/O thread over the real net and RPC layers,
// and a raw peer that speaks the registry protocol over a UNIX socket from
// the test thread, as another process would.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>

#include "oz/com/identity.h"
#include "oz/com/registry/component.h"
#include "oz/com/registry/registry.h"
#include "oz/com/task_executor.h"
#include "../registry_test_support.h"
#include "nx/testing/temp_dir.h"

namespace oz::com::registry::test {

// Keeps posted tasks until the test runs them.
class Held_executor final : public oz::com::Task_executor {
public:
    void post(std::move_only_function<void()>&& task) override;
    std::size_t size() const;
    bool wait_for(std::size_t count) const;
    std::deque<std::move_only_function<void()>> take();

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<std::move_only_function<void()>> m_tasks;
};

using nx::testing::Temp_dir;

struct Daemon {
    // With no executor given, status tasks run on the daemon's loop.
    explicit Daemon(const std::string& socket_path, std::shared_ptr<oz::com::Task_executor> executor = nullptr);
    ~Daemon();

    void start();
    void stop();
    // The daemon component is destroyed on its thread.
    void destroy();

    std::shared_ptr<Log_record> log = std::make_shared<Log_record>();
    Client_stack stack{log};
    std::string gateway_prefix;
    oz::com::service::net::Endpoint endpoint;
    std::shared_ptr<Ipc_record> own_ipc = std::make_shared<Ipc_record>();
    std::unique_ptr<Component> component;
    std::shared_ptr<Registry> registry;
};

class Peer {
public:
    struct Frame {
        std::uint16_t interface_id{0};
        std::uint16_t method_id{0xFFFF};
        Bytes payload;
    };

    explicit Peer(const std::string& socket_path);
    ~Peer();

    void send(std::uint16_t method_id, const Bytes& payload);
    void send_raw(const Bytes& bytes);
    // The next frame; a failed test and method 0xFFFF when none comes.
    Frame read_frame();
    // Sends connect and returns the endpoint text of connect_result; every
    // frame the daemon queued for this peer before comes first and is kept.
    std::string connect();
    // Frames read by the last connect() before its answer.
    std::vector<Frame> before_connect_result;
    // True once the daemon has closed the connection.
    bool sees_close();
    // Ends the connection the way a killed process does.
    void close();

private:
    bool read_exactly(std::uint8_t* data, std::size_t size);

    asio::io_context m_io;
    asio::local::stream_protocol::socket m_socket;
};

// Decoded payloads, for comparisons.
std::string text_of(const Peer::Frame& frame);

// A local process as its connection's credentials name it.
oz::com::Identity process_identity(std::uint32_t user, std::uint32_t process);

} // namespace oz::com::registry::test
