// The registry role of svcbrokerd, built in this process by the daemon's
// own creation steps, serving processes of the test's user that hold its
// whole share of connections and of finds, and are killed: the test's
// process, another of that user, connects at once and is served, before
// the daemon's reader has handled the ends of the gone holders. The net layer under the daemon keeps those ends from the
// registry until the test lets them pass: the reader held before it
// noticed, however fast it would be.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <gtest/gtest.h>

#include "component_repository.h"
#include "create_components.h"
#include "nx/testing/hostile_peer.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "oz/com/final_action.h"
#include "oz/com/service/net/socket_factory.h"
#include "oz/com/service/rpc/proto.h"
#include "oz/com/service/rpc/wire.h"
#include "test_logger.h"
#include "worker.h"

namespace oz::com::svcbrokerd {
namespace {

using namespace std::chrono_literals;
namespace net = oz::com::service::net;
namespace rpc = oz::com::service::rpc;

// The ends of accepted connections, kept from their receivers while held.
class Held_ends {
public:
    void hold()
    {
        const std::lock_guard lock(m_mutex);
        m_holding = true;
    }
    std::size_t held() const
    {
        const std::lock_guard lock(m_mutex);
        return m_held.size();
    }
    // Hands the ends kept to their receivers on the I/O thread, and those
    // that come later at once.
    void release(asio::io_context& io)
    {
        std::vector<std::pair<net::Receive_handler, net::Result::Code>> held;
        {
            const std::lock_guard lock(m_mutex);
            m_holding = false;
            held.swap(m_held);
        }
        asio::post(io, [held = std::move(held)] {
            for (const auto& [receiver, code] : held) {
                receiver(code, nx::com::runtime::Payload_view());
            }
        });
    }
    // On the I/O thread: true when the end is kept.
    bool keep(const net::Receive_handler& receiver, net::Result::Code code)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_holding) {
            return false;
        }
        m_held.emplace_back(receiver, code);
        return true;
    }

private:
    mutable std::mutex m_mutex;
    bool m_holding = false;
    std::vector<std::pair<net::Receive_handler, net::Result::Code>> m_held;
};

class Holding_socket final : public net::Socket {
public:
    Holding_socket(std::shared_ptr<net::Socket> inner, std::shared_ptr<Held_ends> ends)
        : m_inner(std::move(inner)), m_ends(std::move(ends))
    {}
    net::Result::Code accept(net::Accept_handler handler) override
    {
        auto holding = [handler = std::move(handler), ends = m_ends](net::Raii_wrapper<net::Connection>&& stream) {
            auto receiver = handler(std::move(stream));
            if (!receiver) {
                return receiver;
            }
            // An end (closed or error) waits while held; all else passes.
            auto held = [receiver, ends](net::Result::Code code, nx::com::runtime::Payload_view&& view) {
                if (code != net::Result::data && code != net::Result::connected && ends->keep(receiver, code)) {
                    return net::Connection::Control{};
                }
                return receiver(code, std::move(view));
            };
            return net::Receive_handler(std::move(held));
        };
        return m_inner->accept(std::move(holding));
    }
    void close() override { m_inner->close(); }
    const net::Endpoint& local_endpoint() const override { return m_inner->local_endpoint(); }
    oz::com::Identity local_identity() const override { return m_inner->local_identity(); }
    net::Raii_wrapper<net::Connection> connect(net::Endpoint remote, net::Receive_handler handler) override
    {
        return m_inner->connect(std::move(remote), std::move(handler));
    }

private:
    std::shared_ptr<net::Socket> m_inner;
    std::shared_ptr<Held_ends> m_ends;
};

class Holding_factory final : public net::Socket_factory {
public:
    Holding_factory(std::shared_ptr<net::Socket_factory> inner, std::shared_ptr<Held_ends> ends)
        : m_inner(std::move(inner)), m_ends(std::move(ends))
    {}
    std::shared_ptr<net::Socket> create_socket_impl(net::Endpoint local) override
    {
        auto socket = m_inner->create_socket_impl(std::move(local));
        return socket ? std::make_shared<Holding_socket>(std::move(socket), m_ends) : nullptr;
    }
    std::shared_ptr<net::Socket> create_multicast_receive_socket_impl(net::Endpoint local, net::Endpoint group) override
    {
        return m_inner->create_multicast_receive_socket_impl(std::move(local), std::move(group));
    }

private:
    std::shared_ptr<net::Socket_factory> m_inner;
    std::shared_ptr<Held_ends> m_ends;
};

class Holding_net final : public net::Component {
public:
    Holding_net(std::unique_ptr<net::Component> inner, std::shared_ptr<Held_ends> ends)
        : m_inner(std::move(inner)), m_factory(std::make_shared<Holding_factory>(m_inner->get_socket_factory(), ends))
    {}
    std::shared_ptr<net::Socket_factory> get_socket_factory() override { return m_factory; }

private:
    std::unique_ptr<net::Component> m_inner;
    std::shared_ptr<Holding_factory> m_factory;
};

constexpr std::uint16_t registry_interface = 16;

namespace method {
constexpr std::uint16_t connect = 0;
constexpr std::uint16_t connect_result = 1;
constexpr std::uint16_t register_service = 2;
constexpr std::uint16_t register_service_result = 3;
constexpr std::uint16_t request_service_proxy = 5;
constexpr std::uint16_t create_service_proxy = 6;
} // namespace method

std::string frame(std::uint16_t method, const rpc::Payload_bytes& payload = {})
{
    const auto header =
        rpc::proto::encode_header({registry_interface, method, static_cast<std::uint32_t>(payload.size())});
    std::string bytes(header.begin(), header.end());
    bytes.append(payload.begin(), payload.end());
    return bytes;
}

// The payload of a registration or a find: the two ids.
rpc::Payload_bytes ids(const std::string& service, const std::string& instance)
{
    rpc::Payload_bytes payload;
    rpc::wire::write(payload, service);
    rpc::wire::write(payload, instance);
    return payload;
}

// A client of the registry socket in this process.
class Client {
public:
    explicit Client(const std::string& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        m_connected = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(m_fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends `bytes` and reads the next frame: "method N", "closed" or
    // "silent" (nothing within the bound).
    std::string ask(const std::string& bytes)
    {
        if (!m_connected) {
            return "not connected";
        }
        // The daemon may have closed it already: that is an outcome too.
        static_cast<void>(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
        std::uint8_t header[rpc::proto::header_size];
        if (const auto problem = read(header, sizeof header); !problem.empty()) {
            return problem;
        }
        const auto decoded = rpc::proto::decode_header(header, sizeof header);
        if (!decoded) {
            return "no frame";
        }
        std::vector<std::uint8_t> payload(decoded->payload_length);
        if (const auto problem = read(payload.data(), payload.size()); !problem.empty()) {
            return problem;
        }
        return "method " + std::to_string(decoded->method_id);
    }

private:
    std::string read(std::uint8_t* into, std::size_t size)
    {
        for (std::size_t got = 0; got < size;) {
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, 30'000) != 1) {
                return "silent";
            }
            const ssize_t read = ::recv(m_fd, into + got, size - got, 0);
            if (read <= 0) {
                return "closed";
            }
            got += static_cast<std::size_t>(read);
        }
        return {};
    }

    int m_fd;
    bool m_connected = false;
};

std::string method_text(std::uint16_t method) { return "method " + std::to_string(method); }

class Gone_holders : public ::testing::Test {
protected:
    void SetUp() override
    {
        repository.logger = logger;
        create_component_io_service(repository);
        create_component_chrono(repository);
        create_component_task_executor(repository);
        create_component_payload_buffer_manager(repository);
        create_component_net(repository);
        repository.net = std::make_unique<Holding_net>(std::move(repository.net), ends);
        create_component_rpc(repository);
        create_component_registry_daemon(repository, false, socket_path, dir.file("gw"));
        io = repository.io_service;
        worker = start_worker_thread(repository);
        registry = start_registry_daemon(repository);
    }
    void TearDown() override
    {
        // Ends still held go first; then the daemon's own stop order.
        if (io) {
            ends->release(*io);
        }
        registry.reset();
        worker.reset();
    }

    std::size_t disconnects() const
    {
        const auto texts = logger->texts();
        return static_cast<std::size_t>(std::count_if(texts.begin(), texts.end(), [](const std::string& text) {
            return text.find("client disconnected") != std::string::npos;
        }));
    }

    nx::testing::Temp_dir dir{"svcbrokerd_gone_"};
    std::string socket_path = dir.file("registry.sock");
    std::shared_ptr<testing::Test_logger> logger = std::make_shared<testing::Test_logger>();
    std::shared_ptr<Held_ends> ends = std::make_shared<Held_ends>();
    Component_repository repository;
    std::shared_ptr<asio::io_context> io;
    std::unique_ptr<oz::com::Final_action> worker;
    std::unique_ptr<oz::com::Final_action> registry;
};

// Sixteen processes of the test's user hold its 128 connections, each with
// a registration (never handed over) and 32 finds, so that they hold the
// user's share of both: another process of the user is refused. They are
// killed, and the user's next process is served at once, its connection
// and its find, while the daemon has not handled their ends; it handles
// them later as any others.
TEST_F(Gone_holders, a_user_whose_processes_held_its_share_and_were_killed_is_served_at_once)
{
    constexpr int processes = 16;
    constexpr int connections = 8;
    constexpr int finds = 32;
    // register_service_result: header, the two names, id and flag.
    constexpr long long result_bytes = 10 + (4 + 5) + (4 + 1) + 2 + 1;
    std::vector<std::unique_ptr<nx::testing::Hostile_peer>> holders;
    for (int peer = 0; peer < processes; ++peer) {
        // A name of its own for each connection, "gPPc{i}" (the peer puts
        // in the connection's digit); then its finds, and the registration
        // again, refused as a duplicate: its answer says all went before.
        const std::string number = (peer < 10 ? "0" : "") + std::to_string(peer);
        const std::string registration = frame(method::register_service, ids("gPPc#", "1"));
        const std::string name = "g" + number + "c";
        const auto at = registration.find("gPPc#");
        const std::string send = nx::testing::escaped(registration.substr(0, at) + name) + "{i}" +
            nx::testing::escaped(registration.substr(at + 5));
        std::string found;
        for (int find = 0; find < finds; ++find) {
            found += frame(method::request_service_proxy, ids("f" + std::string(find < 10 ? "0" : "") +
                                                                  std::to_string(find), "1"));
        }
        nx::testing::Hostile_attack attack;
        attack.target = "unix:" + socket_path;
        attack.connections = connections;
        attack.send = send;
        attack.then = nx::testing::escaped(found) + send;
        holders.push_back(std::make_unique<nx::testing::Hostile_peer>(attack));
    }
    for (int peer = 0; peer < processes; ++peer) {
        auto& holder = *holders[static_cast<std::size_t>(peer)];
        ASSERT_EQ(holder.wait_ready(60s), "");
        ASSERT_TRUE(holder.wait_for(
            [&](const auto& f) { return f.open == connections && f.received >= 2 * connections * result_bytes; },
            60s))
            << "process " << peer << " not served";
    }
    {
        Client refused(socket_path);
        EXPECT_EQ(refused.ask(frame(method::connect)), "closed")
            << "a connection holding a registration was handed over";
    }

    ends->hold();
    for (const auto& holder : holders) {
        ASSERT_EQ(::kill(holder->pid(), SIGKILL), 0);
    }
    // Each end read by the stream below the daemon and kept there: the
    // registry counts every holder yet.
    ASSERT_TRUE(nx::testing::eventually([&] { return ends->held() == std::size_t{processes * connections}; }))
        << ends->held() << " ends held";
    EXPECT_EQ(disconnects(), 0U);

    // Its provider's connection and its consumer's.
    Client newcomer(socket_path);
    EXPECT_EQ(newcomer.ask(frame(method::connect)), method_text(method::connect_result));
    EXPECT_EQ(newcomer.ask(frame(method::register_service, ids("own", "1"))),
              method_text(method::register_service_result));
    Client consumer(socket_path);
    EXPECT_EQ(consumer.ask(frame(method::request_service_proxy, ids("own", "1"))),
              method_text(method::create_service_proxy));

    // The daemon finishes the gone holders, and the newcomer stays served.
    ends->release(*io);
    EXPECT_TRUE(nx::testing::eventually([&] { return disconnects() >= std::size_t{processes * connections}; }))
        << disconnects() << " of the holders' ends handled";
    EXPECT_EQ(newcomer.ask(frame(method::connect)), method_text(method::connect_result));
}

} // namespace
} // namespace oz::com::svcbrokerd
