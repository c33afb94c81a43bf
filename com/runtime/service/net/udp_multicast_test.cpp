/*
 * Tests multicast receiving and sending over real sockets. The fixture creates sockets through the
 * component's factory and uses them on its I/O thread, while the test thread waits on recorders
 * for the resulting handler calls. Connections, both accepted and opened, collect in m_keep in the
 * order they arise, and several tests rely on that order. Raw sockets check from outside what the
 * code under test put on the wire. The last tests move the I/O thread into a network namespace and
 * are skipped where none can be set up.
 */
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nx/testing/skip.h"
#include "oz/com/service/testing/test_support.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/service/logging/logger_adapters.h"
#include "oz/com/service/net/socket_factory.h"
#include "udp_test_peer.h"

namespace oz::com::service::net {
namespace {

using namespace oz::com::service::testing;
using Control = Connection::Control;
using Bytes = std::vector<std::uint8_t>;

// A group of its own per run, so that parallel runs do not hear each other.
std::string random_group_v4()
{
    std::random_device seed;
    std::uniform_int_distribution<int> octet(1, 254);
    return "239.255." + std::to_string(octet(seed)) + "." + std::to_string(octet(seed));
}

// A port nobody uses right now on the loopback address.
std::uint16_t free_port(const std::string& address)
{
    // The probe goes away on return, which frees the port for the test to bind.
    Udp_peer probe(address);
    return probe.endpoint().port();
}

Endpoint udp(const std::string& address, std::uint16_t port, std::uint64_t scope_id = 0)
{
    return Endpoint(Endpoint::protocol_udp, address, port, scope_id);
}

// Owns the I/O thread and the component, and keeps every socket and connection of a test alive
// until TearDown. The helpers move the work to the I/O thread, so tests can call them directly.
class Multicast_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_log = std::make_shared<Log_record>();
        m_component = create_component(m_loop.io(), nullptr, std::make_shared<oz::com::Payload_buffer_manager>(),
                                       logging::create_logger_adapter_nx_com(m_log, logging::Context{0x300}));
        m_factory = m_component->get_socket_factory();
    }
    void TearDown() override
    {
        // Connections are released before sockets, and on the I/O thread, because the destructor
        // of a connection still calls into its socket.
        m_loop.run([this] {
            m_keep.clear();
            m_sockets.clear();
        });
    }

    std::shared_ptr<Socket> unicast(const Endpoint& local)
    {
        return m_loop.run([&] {
            auto socket = m_factory->create_socket_impl(local);
            m_sockets.push_back(socket);
            return socket;
        });
    }
    std::shared_ptr<Socket> multicast(const Endpoint& interface_endpoint, const Endpoint& group)
    {
        return m_loop.run([&] {
            auto socket = m_factory->create_multicast_receive_socket_impl(interface_endpoint, group);
            m_sockets.push_back(socket);
            return socket;
        });
    }
    Result::Code accept(const std::shared_ptr<Socket>& socket, const std::shared_ptr<Recorder>& recorder)
    {
        return m_loop.run([&] {
            // Called on the I/O thread when a new sender is first heard. Storing the connection
            // keeps it alive after this callback; all senders of one socket share the recorder. As
            // connect also fills m_keep on that thread, no lock is needed.
            return socket->accept([this, recorder](Raii_wrapper<Connection>&& connection) {
                m_keep.push_back(connection.shared());
                return recorder->handler();
            });
        });
    }
    std::shared_ptr<Connection> connect(const std::shared_ptr<Socket>& socket, const Endpoint& remote)
    {
        return m_loop.run([&] {
            auto connection = socket->connect(remote, Recorder::answering({}, {1000, Control::proceed})->handler());
            m_keep.push_back(connection.shared());
            return connection.shared();
        });
    }
    void transmit(const std::shared_ptr<Connection>& connection, Bytes bytes)
    {
        m_loop.run([&] { connection->transmit(view_of(std::move(bytes))); });
    }
    // The tasks capture locals by reference, so they rely on run returning only after the task is
    // done.
    template <typename Task>
    auto on_io(Task task)
    {
        return m_loop.run(std::move(task));
    }

    // Declared first and so destroyed last: the component and the factory are gone before the
    // thread they work on.
    Io_thread m_loop;
    std::shared_ptr<Log_record> m_log;
    std::unique_ptr<Component> m_component;
    std::shared_ptr<Socket_factory> m_factory;
    std::vector<std::shared_ptr<Socket>> m_sockets;
    std::vector<std::shared_ptr<Connection>> m_keep;
};

TEST_F(Multicast_fixture, receivers_and_the_unicast_socket_share_one_port)
{
    const std::uint16_t port = free_port("127.0.0.1");
    const Endpoint group = udp(random_group_v4(), port);
    // Port 0 suits both uses below. A receive socket takes only the address from it and binds the
    // group's port, while the sender lets the system pick a port.
    const Endpoint interface_endpoint = udp("127.0.0.1", 0);

    // The unicast socket of the same port, as service discovery has it.
    auto own = unicast(udp("127.0.0.1", port));
    // The limit of 1000 is larger than any payload here, so each datagram reaches the handler in
    // one piece.
    auto own_recorder = Recorder::answering({}, {1000, Control::proceed});
    ASSERT_EQ(accept(own, own_recorder), Result::success);

    auto first = multicast(interface_endpoint, group);
    auto second = multicast(interface_endpoint, group);
    auto first_recorder = Recorder::answering({}, {1000, Control::proceed});
    auto second_recorder = Recorder::answering({}, {1000, Control::proceed});
    ASSERT_EQ(accept(first, first_recorder), Result::success);
    ASSERT_EQ(accept(second, second_recorder), Result::success);
    // A second accept must be refused without harming the first, whose recorder still has to
    // receive below.
    EXPECT_EQ(accept(first, first_recorder), Result::failure);

    // A receive socket presents the group as its local side, not the interface address it was
    // created with, hence 239 as the first octet.
    on_io([&] {
        EXPECT_EQ(first->local_endpoint(), group);
        const auto identity = first->local_identity();
        EXPECT_EQ(identity.tcp_ip.port, port);
        EXPECT_EQ(identity.tcp_ip.address[0], 239);
    });

    auto sender = unicast(interface_endpoint);
    auto to_group = connect(sender, group);
    ASSERT_NE(to_group, nullptr);
    transmit(to_group, {1, 2, 3});
    // Two calls are one for connected and one for the datagram.
    ASSERT_TRUE(first_recorder->wait_for_calls(2));
    ASSERT_TRUE(second_recorder->wait_for_calls(2));
    EXPECT_EQ(first_recorder->received(), (std::vector<Bytes>{{1, 2, 3}}));
    EXPECT_EQ(second_recorder->received(), (std::vector<Bytes>{{1, 2, 3}}));

    // The sender was bound to port 0, so its real port has to be asked for.
    const Endpoint sender_endpoint = on_io([&] { return sender->local_endpoint(); });
    on_io([&] {
        // The sender's connection to the group, then one per receiver.
        ASSERT_EQ(m_keep.size(), 3u);
        // Accepted connections are told from the sender's own by pointer. Each must name the
        // sender as remote and the group, not the interface, as local.
        for (const auto& connection : m_keep) {
            if (connection == to_group) {
                continue;
            }
            EXPECT_EQ(connection->remote_endpoint(), sender_endpoint);
            EXPECT_EQ(connection->local_endpoint(), group);
        }
    });

    // Unicast traffic to the shared port still reaches the unicast socket,
    // and the group's datagram never did.
    Udp_peer peer("127.0.0.1");
    peer.send(udp("127.0.0.1", port), {9});
    ASSERT_TRUE(own_recorder->wait_for_calls(2));
    // Had the group's datagram been delivered here too, the list would start with {1, 2, 3}, which
    // was sent earlier.
    EXPECT_EQ(own_recorder->received(), (std::vector<Bytes>{{9}}));
}

TEST_F(Multicast_fixture, receive_connections_never_send)
{
    const std::uint16_t port = free_port("127.0.0.1");
    const Endpoint group = udp(random_group_v4(), port);
    auto receiver = multicast(udp("127.0.0.1", 0), group);
    auto recorder = Recorder::answering({}, {1000, Control::proceed});
    ASSERT_EQ(accept(receiver, recorder), Result::success);

    Udp_peer peer("127.0.0.1");
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    // Without this option the routing table picks the outgoing interface, and the receiver, which
    // joined on loopback, might hear nothing.
    ASSERT_EQ(::setsockopt(peer.socket().native_handle(), IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback), 0);
    peer.send(group, {1});
    ASSERT_TRUE(recorder->wait_for_calls(2));
    // This test opens no connection itself, so the first entry is the one accepted for the peer.
    auto connection = on_io([&] { return m_keep.at(0); });
    transmit(connection, {0xBA, 0xD0});
    on_io([&] { EXPECT_EQ(connection->remote_endpoint(), peer.endpoint()); });

    // That nothing was sent cannot be waited for, so a marker follows the forbidden transmit. If
    // the peer reads the marker first, the bytes 0xBA 0xD0 never left; otherwise they would be
    // ahead of it in the queue.
    Udp_peer marker("127.0.0.1");
    marker.send(peer.endpoint(), {0x01});
    auto received = peer.receive();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->first, Bytes{0x01});
}

// Receives one group on the loopback interface and reports the TTL each
// datagram arrived with.
class Ttl_listener {
public:
    // Built on plain system calls, so that the measured TTL does not depend on the code under
    // test.
    explicit Ttl_listener(const Endpoint& group) : m_fd(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        // Address reuse lets the group's port be shared. IP_RECVTTL makes the kernel attach the
        // TTL to each datagram as a control message, which next_ttl reads.
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(m_fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
        // After 30 seconds without a datagram recvmsg fails instead of blocking the test for good.
        timeval limit{30, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(group.port());
        const auto bytes = group.address().to_v4().to_bytes();
        // to_bytes already yields network byte order, so the address is copied as it is, whereas
        // the port above needs htons.
        std::memcpy(&address.sin_addr, bytes.data(), 4);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ip_mreq request{};
        request.imr_multiaddr = address.sin_addr;
        request.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
        m_joined = ::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
    }
    ~Ttl_listener() { ::close(m_fd); }

    bool joined() const { return m_joined; }

    // Takes one datagram from the queue and returns its TTL. The result is empty on a timeout or
    // when no TTL was attached, so a comparison with a number then fails.
    std::optional<int> next_ttl()
    {
        std::uint8_t data[256];
        iovec part{data, sizeof data};
        // The CMSG macros read this buffer as cmsghdr records, which needs their alignment;
        // CMSG_SPACE adds room for header and padding to that of the int.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(m_fd, &message, 0) < 0) {
            return std::nullopt;
        }
        for (auto* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_TTL) {
                int ttl = 0;
                // Copied bytewise because the data of a control message need not be aligned for an
                // int.
                std::memcpy(&ttl, CMSG_DATA(header), sizeof ttl);
                return ttl;
            }
        }
        return std::nullopt;
    }

private:
    int m_fd;
    bool m_joined = false;
};

TEST_F(Multicast_fixture, the_hop_limit_of_the_endpoint_applies_to_multicast)
{
    const Endpoint group = udp(random_group_v4(), free_port("127.0.0.1"));
    Ttl_listener listener(group);
    ASSERT_TRUE(listener.joined());

    Endpoint limited = udp("127.0.0.1", 0);
    limited.set_multicast_hop_limit(7);
    // Two sockets, one with a limit and one without, show that the setting stays with its own
    // socket. The listener reads the datagrams in sending order, so 7 is expected before 1.
    auto with_limit = connect(unicast(limited), group);
    auto without_limit = connect(unicast(udp("127.0.0.1", 0)), group);
    transmit(with_limit, {1});
    transmit(without_limit, {2});
    EXPECT_EQ(listener.next_ttl(), 7);
    // The system's default multicast TTL is 1.
    EXPECT_EQ(listener.next_ttl(), 1);
}

TEST_F(Multicast_fixture, a_bad_configuration_fails_without_throwing)
{
    auto receiver = multicast(udp("::1", 0), udp(random_group_v4(), free_port("127.0.0.1")));
    EXPECT_EQ(accept(receiver, std::make_shared<Recorder>()), Result::failure);
    // The socket's family follows the interface, so the group's address
    // cannot even be bound.
    EXPECT_TRUE(m_log->contains("Failed to bind socket. (Local: udp://::1%0#0 asio: "));

    // This address can be bound, so the attempt gets as far as the join, which the system refuses
    // for an address that is not multicast. The message names the interface endpoint, hence port 0
    // in it.
    auto not_a_group = multicast(udp("127.0.0.1", 0), udp("127.0.0.1", free_port("127.0.0.1")));
    EXPECT_EQ(accept(not_a_group, std::make_shared<Recorder>()), Result::failure);
    EXPECT_TRUE(m_log->contains("Failed to set option on socket. (Local: udp://127.0.0.1%0#0 asio: "));
}

// ---------------------------------------------------------------------------
// IPv6 multicast needs an interface that routes it, and on the loopback
// interface every multicast comes back whatever the sender asked for. These
// tests therefore build a network namespace with a veth pair and run the I/O
// thread inside it.

class Network_namespace {
public:
    // The process id in the name keeps parallel runs apart.
    Network_namespace() : m_name("nx_udp6_" + std::to_string(::getpid()))
    {
        const std::string in = "ip netns exec " + m_name + " ";
        // The chain stops at the first command that fails. m_created is set inside it, right after
        // the add, so that the destructor removes a half-built namespace but not one that was
        // never made. Both ends of the pair must be up for va to have a carrier. With nodad the
        // IPv6 address is usable at once; during duplicate address detection a bind to it would
        // fail.
        m_ready = run("ip netns add " + m_name) && (m_created = true) && run(in + "ip link set lo up") &&
            run(in + "ip link add va type veth peer name vb") && run(in + "ip link set va up") &&
            run(in + "ip link set vb up") && run(in + "ip -6 addr add fd00:1::1/64 dev va nodad") &&
            run(in + "ip addr add 10.200.0.1/24 dev va");
    }
    ~Network_namespace()
    {
        if (m_created) {
            run("ip netns del " + m_name);
        }
    }
    Network_namespace(const Network_namespace&) = delete;
    Network_namespace& operator=(const Network_namespace&) = delete;

    bool ready() const { return m_ready; }

    // Moves the calling thread into the namespace.
    bool enter() const
    {
        // setns changes the calling thread only, so this has to run on the thread that opens the
        // sockets. The descriptor is not needed once the thread has entered.
        const int fd = ::open(("/var/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        return entered;
    }

private:
    static bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    std::string m_name;
    bool m_created = false;
    bool m_ready = false;
};

class Namespace_fixture : public Multicast_fixture {
protected:
    // Entering happens on the I/O thread before any socket is created, because a socket belongs to
    // the namespace its thread is in at that moment. The test thread stays outside.
    void SetUp() override
    {
        Multicast_fixture::SetUp();
        m_space = std::make_unique<Network_namespace>();
        if (!m_space->ready() || !on_io([&] { return m_space->enter(); })) {
            NX_SKIP_MISSING("network namespaces of its own");
        }
        // Looked up on the I/O thread, since va exists only inside the namespace.
        m_index = on_io([] { return ::if_nametoindex("va"); });
        ASSERT_NE(m_index, 0u);
    }
    void TearDown() override
    {
        // Sockets and connections are released first, then the namespace is deleted.
        Multicast_fixture::TearDown();
        m_space.reset();
    }

    std::unique_ptr<Network_namespace> m_space;
    std::uint64_t m_index = 0;
};

TEST_F(Namespace_fixture, ipv6_group_on_the_interface_of_the_unicast_address)
{
    const std::uint64_t index = m_index;

    const std::uint16_t port = 30490; // the namespace is ours alone
    // The prefix ff15 marks a transient group of site scope. The scope id carries the index of va,
    // which is the first choice of the receive socket when it joins.
    const Endpoint group = udp("ff15::4242", port, index);
    const Endpoint interface_endpoint = udp("fd00:1::1", 0, index);
    auto receiver = multicast(interface_endpoint, group);
    auto recorder = Recorder::answering({}, {1000, Control::proceed});
    ASSERT_EQ(accept(receiver, recorder), Result::success);
    // A unicast socket on the same port must be able to coexist with the receiver, as in the IPv4
    // test.
    auto own = unicast(udp("fd00:1::1", port, index));
    ASSERT_EQ(accept(own, std::make_shared<Recorder>()), Result::success);

    Endpoint sender_endpoint = udp("fd00:1::1", 0, index);
    sender_endpoint.set_multicast_hop_limit(1);
    auto sender = unicast(sender_endpoint);
    auto to_group = connect(sender, group);
    ASSERT_NE(to_group, nullptr);
    transmit(to_group, {6, 6, 6});
    ASSERT_TRUE(recorder->wait_for_calls(2));
    EXPECT_EQ(recorder->received(), (std::vector<Bytes>{{6, 6, 6}}));
    on_io([&] {
        // connect stored the sender's connection before anything was sent, so the last entry is
        // the one accepted by the receiver.
        const auto& connection = m_keep.back();
        EXPECT_EQ(connection->remote_endpoint(), sender->local_endpoint());
        EXPECT_EQ(connection->local_endpoint(), group);
        EXPECT_EQ(connection->remote_identity().tcp_ip.ip_version, 6);
    });
}

TEST_F(Namespace_fixture, the_sender_decides_whether_its_multicast_loops_back)
{
    const Endpoint group = udp("239.255.0.1", 30490);
    // For IPv4 the address alone selects the interface; no scope id is given.
    auto receiver = multicast(udp("10.200.0.1", 0), group);
    auto recorder = Recorder::answering({}, {1000, Control::proceed});
    ASSERT_EQ(accept(receiver, recorder), Result::success);

    Endpoint quiet_endpoint = udp("10.200.0.1", 0);
    quiet_endpoint.set_multicast_loopback(false);
    auto quiet = connect(unicast(quiet_endpoint), group);
    auto loud = connect(unicast(udp("10.200.0.1", 0)), group);
    ASSERT_NE(quiet, nullptr);
    ASSERT_NE(loud, nullptr);
    // Sends leave in the order of the transmit calls: had the quiet one
    // looped back, it would arrive first.
    transmit(quiet, {1});
    transmit(loud, {2});
    ASSERT_TRUE(recorder->wait_for_calls(2));
    EXPECT_EQ(recorder->received(), (std::vector<Bytes>{{2}}));
    // Three entries are the two senders' connections and one accepted. A looped datagram of the
    // quiet sender would have added a fourth, as each remote endpoint gets its own connection.
    on_io([&] {
        ASSERT_EQ(m_keep.size(), 3u);
        EXPECT_EQ(m_keep.back()->remote_endpoint(), loud->local_endpoint());
    });
}

} // namespace
} // namespace oz::com::service::net
