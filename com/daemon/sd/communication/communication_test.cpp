// SD communication over real loopback sockets on an I/O thread, with a raw
// UDP socket playing the remote node: what it sends is checked and turned
// into registry calls, and what we send back is read off the wire.

#include <gtest/gtest.h>

#include <poll.h>

#include <asio/ip/multicast.hpp>
#include <asio/ip/udp.hpp>

#include <random>
#include <string>
#include <vector>

#include "oz/com/runtime/task_executor_asio.h"
#include "oz/com/service/testing/test_support.h"
#include "../../protocol/test_support.h"
#include "../provided_service_impl.h"
#include "../serialization/test_support.h"
#include "component_impl.h"
#include "oz/com/bridge/someip/protocol/incidents.h"
#include "incidents.h"
#include "nx/testing/net.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/wait.h"
#include "oz/com/payload_buffer_manager.h"
#include "oz/com/service/chrono/timer.h"
#include "oz/com/service/net/socket_factory.h"

namespace oz::com::bridge::someip::sd::communication::test {
namespace {

using oz::com::service::net::Endpoint;
using oz::com::service::testing::Io_thread;
using protocol::test::Bytes;
using protocol::test::Incident_log;
using namespace std::chrono_literals;

// Four calls cover the whole life of a counter: its first number, the last one before the wrap,
// the wrap itself, and the number after it.
TEST(Session_counter, starts_at_1_with_the_reboot_flag_and_wraps_to_1_without_it)
{
    Session_counter counter;
    EXPECT_EQ(counter.next(), 1);
    EXPECT_EQ(counter.flags(), 0xC0);
    // Setting the stored session skips 65533 calls. The next two calls return 0xFFFF and then 1,
    // since 0 is not a valid session id and must never be handed out.
    counter.session = 0xFFFE;
    EXPECT_EQ(counter.next(), 0xFFFF);
    EXPECT_EQ(counter.flags(), 0xC0);
    EXPECT_EQ(counter.next(), 1);
    // 0xC0 is 0x80 (reboot) plus 0x40 (unicast). The wrap clears the reboot bit for good and
    // leaves the unicast bit, so 0x40 remains here and after the following call.
    EXPECT_EQ(counter.flags(), 0x40);
    EXPECT_EQ(counter.next(), 2);
    EXPECT_EQ(counter.flags(), 0x40);
}

// Answers every find with a unicast offer to its sender, and keeps a line
// per entry.
class Answering_registry final : public Registry {
public:
    // Takes a reference to the caller's pointer, not the pointer itself, because the registry is
    // built while that pointer is still null. The caller must fill it in before the component
    // starts.
    explicit Answering_registry(Communication*& communication) : m_communication(communication) {}

    void on_find(const Find_entry& entry) override
    {
        // Recorded before the answer is handed over. A test that has received the answer on its
        // socket can therefore read lines() at once, without polling.
        add("find", entry);
        serialization::Offer_service_entry offer;
        offer.service_id = entry.service_id();
        // The offer names a concrete instance even when the find asked for any: a find for 0xFFFF
        // is answered with instance 1.
        offer.instance_id = 1;
        offer.major_version = 1;
        offer.ttl = 3;
        offer.udp_endpoint = serialization::Endpoint_option{Endpoint(Endpoint::protocol_udp, "127.0.0.1", 30501, 0)};
        // Called from inside the callback, while the rest of the received message may still be
        // waiting to be handled. Answers to one message are expected to be collected and leave
        // together.
        m_communication->unicast_offer(entry.remote(), offer);
    }
    void on_offer(const Offer_entry& entry) override
    {
        add("offer", entry);
        note("offer minor=" + std::to_string(entry.minor_version()) + (entry.is_stop() ? " stop" : "") +
             " udp=" + text(entry.udp_endpoint()) + " tcp=" + text(entry.tcp_endpoint()));
    }
    void on_subscribe(const Subscribe_entry& entry) override
    {
        add("subscribe", entry);
        note("subscribe eventgroup=" + std::to_string(entry.eventgroup_id()) +
             " counter=" + std::to_string(entry.counter()) + " udp=" + text(entry.udp_endpoint()));
    }
    void on_subscribe_ack(const Subscribe_ack_entry& entry) override
    {
        add("ack", entry);
        note("ack eventgroup=" + std::to_string(entry.eventgroup_id()) + " counter=" + std::to_string(entry.counter()) +
             " ttl=" + std::to_string(entry.ttl()) + " multicast=" + text(entry.multicast_endpoint()));
    }
    // What the entries said beyond their ids, one line each.
    std::vector<std::string> fields() const
    {
        std::lock_guard lock(m_mutex);
        return m_fields;
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // Remotes must go before the transport that made them.
    void forget()
    {
        // Called on the I/O thread at teardown, so that if this is the last reference, the remote
        // is destroyed on the thread that used it.
        std::lock_guard lock(m_mutex);
        m_last_remote.reset();
    }
    std::shared_ptr<protocol::Remote_client> last_remote() const
    {
        std::lock_guard lock(m_mutex);
        return m_last_remote;
    }

private:
    // Shared by the four callbacks. It writes the short line and replaces the remembered remote
    // under one lock, so a reader never sees the one without the other.
    void add(const char* type, const Common_entry& entry)
    {
        std::lock_guard lock(m_mutex);
        // Ids are printed in decimal, so service 0x1111 shows up as "4369" in the expected lines.
        m_lines.push_back(std::string(type) + " " + std::to_string(entry.service_id()) +
                          (entry.is_multicast() ? " multicast" : " unicast"));
        // Holds a strong reference to the latest sender only; the remote of the entry before it is
        // let go here.
        m_last_remote = entry.remote();
    }

    static std::string text(const nx::com::optional<Endpoint>& endpoint)
    {
        // A dash marks an entry without that endpoint, so a missing option shows in the compared
        // text instead of vanishing from it.
        return endpoint.has_value() ? endpoint.value().to_string() : "-";
    }
    void note(std::string line)
    {
        std::lock_guard lock(m_mutex);
        m_fields.push_back(std::move(line));
    }

    Communication*& m_communication;
    // The callbacks write on the I/O thread while the test's thread reads. The readers return
    // copies for the same reason: a reference would outlive the lock.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_fields;
    std::shared_ptr<protocol::Remote_client> m_last_remote;
};

// A remote node: a plain UDP socket on 127.0.0.1.
class Raw_node {
public:
    // Port 0 lets the system pick a free port, so nodes alive at the same time have different
    // source endpoints and count as different senders.
    explicit Raw_node(asio::ip::address_v4 address = asio::ip::address_v4::loopback())
        : m_socket(m_io, asio::ip::udp::endpoint(address, 0))
    {
        // Without this, datagrams to a group would leave by the interface the routing table picks,
        // and not by loopback, where the receivers join.
        m_socket.set_option(asio::ip::multicast::outbound_interface(asio::ip::address_v4::loopback()));
        // Lets sockets on this same host receive what this one sends to a group.
        m_socket.set_option(asio::ip::multicast::enable_loopback(true));
    }
    // A member of the group on the loopback interface.
    explicit Raw_node(const Endpoint& group) : m_socket(m_io)
    {
        m_socket.open(asio::ip::udp::v4());
        // Must be set before bind(): the component under test already listens on the group's port,
        // and a second bind to it would otherwise fail.
        m_socket.set_option(asio::ip::udp::socket::reuse_address(true));
        m_socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), group.port()));
        m_socket.set_option(asio::ip::multicast::join_group(group.address().to_v4(), asio::ip::address_v4::loopback()));
    }
    void send(const Bytes& bytes, const Endpoint& to)
    {
        m_socket.send_to(asio::buffer(bytes), asio::ip::udp::endpoint(to.address(), to.port()));
    }
    // The next datagram, or nothing within the time.
    std::optional<Bytes> receive(std::chrono::milliseconds timeout = 10s)
    {
        // The blocking receive below has no time limit, so poll() waits first. It returns 1 when
        // the socket is readable, 0 on timeout and -1 on error; the last two both end as
        // "nothing".
        pollfd poll_for{m_socket.native_handle(), POLLIN, 0};
        if (::poll(&poll_for, 1, static_cast<int>(timeout.count())) != 1) {
            return std::nullopt;
        }
        Bytes datagram(2048);
        // The receive runs first, into the full 2048 bytes, and its byte count then shrinks the
        // buffer. The size must stay above the largest message expected, since a longer datagram
        // would be cut off.
        datagram.resize(m_socket.receive(asio::buffer(datagram)));
        return datagram;
    }
    Endpoint endpoint() const
    {
        // The address is fixed and only the port is read from the socket, so the result holds for
        // nodes built with the default address. The tests call it on such nodes only.
        return Endpoint(Endpoint::protocol_udp, "127.0.0.1", m_socket.local_endpoint().port(), 0);
    }

private:
    // Declared before the socket, which needs it from construction to destruction: members are
    // built in this order and destroyed in reverse.
    asio::io_context m_io;
    asio::ip::udp::socket m_socket;
};

// An SD message: header fields as a sender writes them, then the payload.
Bytes sd_message(std::uint16_t session, std::uint8_t flags, const std::vector<Bytes>& entries,
                 const std::vector<Bytes>& options = {})
{
    Bytes payload = serialization::test::raw_payload(entries, options);
    // The flags are the first byte of the SD payload, not part of the SOME/IP header, so they are
    // set before the payload is wrapped.
    payload[0] = flags;
    Bytes message = protocol::test::message_bytes(protocol::sd_service_id, protocol::sd_method_id, payload,
                                                  protocol::message_type::notification);
    message[protocol::offset::client_id] = 0;
    message[protocol::offset::client_id + 1] = 0;
    // Header fields are big-endian: session 0x1234 is written as 0x12, then 0x34.
    message[protocol::offset::session_id] = static_cast<std::uint8_t>(session >> 8U);
    message[protocol::offset::session_id + 1] = static_cast<std::uint8_t>(session);
    message[protocol::offset::interface_version] = 1;
    return message;
}

Bytes find_entry(std::uint16_t service_id, std::uint16_t instance_id = 0xFFFF)
{
    // Type 0x00 is a find, with no options. Instance 0xFFFF, major version 0xFF and minor version
    // 0xFFFFFFFF are the "any" values, which a find may carry and an offer may not.
    return serialization::test::raw_entry(0x00, 0, 0, 0, 0, service_id, instance_id, 0xFF, 3, 0xFFFFFFFF);
}

// The SOME/IP protocol over the runtime's sockets on the loop's I/O; its
// sockets log into `net_log`.
std::shared_ptr<protocol::Component> make_protocol(Io_thread& loop,
                                                   const std::shared_ptr<oz::com::Payload_buffer_manager>& buffers,
                                                   const std::shared_ptr<Incident_log>& net_log,
                                                   const std::shared_ptr<Incident_log>& log)
{
    // Sockets and executor share the loop's I/O context, so protocol work runs on the loop's
    // thread. Code that touches the components therefore goes through loop.run().
    return protocol::create_component(
        oz::com::service::net::create_component(loop.io(), nullptr, buffers, net_log)->get_socket_factory(),
        std::make_shared<oz::com::runtime::Task_executor_asio>(loop.io()), log);
}

// Runs the real component on a group and port pair of its own for each test, with
// Answering_registry behind it. Objects that belong to the I/O thread are both built and torn down
// there, and tests reach them through loop.run().
class Sd_communication : public ::testing::Test {
protected:
    Sd_communication()
    {
        // A random group and free ports make it unlikely that two test processes on one host hear
        // each other's datagrams. The range 1 to 254 leaves out 0 and 255 in both octets.
        std::random_device seed;
        std::uniform_int_distribution<int> octet(1, 254);
        group = Endpoint(Endpoint::protocol_udp,
                         "239.255." + std::to_string(octet(seed)) + "." + std::to_string(octet(seed)),
                         nx::testing::free_udp_port(), 0);
        unicast = Endpoint(Endpoint::protocol_udp, "127.0.0.1", nx::testing::free_udp_port(), 0);
        loop.run([&] {
            auto buffers = std::make_shared<oz::com::Payload_buffer_manager>();
            protocol = make_protocol(loop, buffers, net_log, log);
            // Cast to the implementation class because a test reads remote_node_count() from it.
            // The number picker passed in returns its lower bound, so whatever is drawn from a
            // range is the same in each run.
            component = std::static_pointer_cast<Component_impl>(create_component(
                protocol, serialization::create_component(log), nullptr, buffers,
                [](std::uint32_t minimum, std::uint32_t) { return minimum; }, group, unicast, log));
            // Must be set before start(): the registry holds a reference to this pointer and
            // dereferences it on the first find that arrives.
            communication = component->get_communication().get();
            component->start(registry);
        });
    }
    ~Sd_communication() override
    {
        // Users go before what they use: registrations and the remembered remote first, then the
        // component. One run() call keeps received messages from being handled between these
        // steps.
        loop.run([&] {
            registrations.clear();
            registry.forget();
            component->stop();
            component.reset();
        });
        // Lets work already queued on the loop finish while the protocol it may refer to still
        // exists. Only then is the protocol released.
        loop.drain();
        loop.run([&] { protocol.reset(); });
    }

    // Each new sender may log a client_connection_added incident, which says nothing about the
    // checks under test. Dropping it lets tests compare the complete list of the others, in order.
    std::vector<std::uint16_t> codes_except_clients() const
    {
        std::vector<std::uint16_t> codes;
        for (const auto code : log->codes()) {
            if (code != protocol::incidents::client_connection_added.code) {
                codes.push_back(code);
            }
        }
        return codes;
    }

    // Declared first and so destroyed last, after the members whose work runs on it.
    Io_thread loop;
    std::shared_ptr<Incident_log> log = std::make_shared<Incident_log>();
    // Kept apart from `log` so that incidents of the sockets themselves do not turn up in the
    // lists the tests compare.
    std::shared_ptr<Incident_log> net_log = std::make_shared<Incident_log>();
    Endpoint group;
    Endpoint unicast;
    std::shared_ptr<protocol::Component> protocol;
    std::shared_ptr<Component_impl> component;
    Communication* communication{nullptr};
    Answering_registry registry{communication};
    std::vector<std::unique_ptr<Communication::Reboot_handler_registration>> registrations;
};

TEST_F(Sd_communication, answers_to_one_message_leave_in_one_unicast_message_counted_per_destination)
{
    Raw_node node;
    node.send(sd_message(1, 0xC0, {find_entry(0x1111), find_entry(0x2222)}), unicast);
    const auto first = node.receive();
    ASSERT_TRUE(first);
    // 4369 is 0x1111 and 8738 is 0x2222: both finds were passed on, in the order they stood in the
    // message.
    EXPECT_EQ(registry.lines(), (std::vector<std::string>{"find 4369 unicast", "find 8738 unicast"}));
    // ffff 8100, length, client 0, session 1, version 1, interface 1,
    // notification, return code 0; flags reboot and unicast.
    EXPECT_EQ(protocol::test::hex(Bytes(first->begin(), first->begin() + 4)), "ffff8100");
    // Bytes 8 to 16 read 0000 0001 01 01 02 00 c0: client, session, protocol version, interface
    // version, type, return code, and then the first payload byte. Bytes 4 to 7, the length, are
    // left out of the comparison.
    EXPECT_EQ(protocol::test::hex(Bytes(first->begin() + 8, first->begin() + 17)),
              "000000010101020"
              "0c0");
    serialization::test::Recording_handler offers;
    loop.run([&] {
        // The SOME/IP header is 16 bytes long, so the SD payload starts at offset 16.
        serialization::create_component(log)->create_deserializer()->deserialize(
            serialization::test::view_of(Bytes(first->begin() + 16, first->end())), offers);
    });
    EXPECT_EQ(offers.lines.size(), 2U);
    // Proving that nothing more comes costs the full wait, hence the short limit in place of the
    // default 10 seconds.
    EXPECT_FALSE(node.receive(100ms)) << "one message for both answers";

    node.send(sd_message(2, 0xC0, {find_entry(0x3333)}), unicast);
    const auto second = node.receive();
    ASSERT_TRUE(second);
    // Second message to the same destination, so its client and session fields read 0000 0002.
    EXPECT_EQ(protocol::test::hex(Bytes(second->begin() + 8, second->begin() + 12)), "00000002");

    // The multicast destination counts on its own: its first message is
    // session 1 with the reboot flag.
    Raw_node listener(group);
    // The listener has already joined the group at this point; a datagram sent before the join
    // would be lost. multicast_find() only adds the entry, and send_multicast() sends what has
    // been gathered.
    loop.run([&] {
        serialization::Find_service_entry find;
        find.service_id = 0x4444;
        communication->multicast_find(find);
        communication->send_multicast();
    });
    const auto multicast = listener.receive();
    ASSERT_TRUE(multicast);
    // Session 1 again, although two messages have already gone to the node: a counter shared
    // between destinations would give 3 here.
    EXPECT_EQ(protocol::test::hex(Bytes(multicast->begin() + 8, multicast->begin() + 17)),
              "000000010101020"
              "0c0");
    EXPECT_EQ(codes_except_clients(), std::vector<std::uint16_t>{});
}

TEST_F(Sd_communication, messages_with_a_bad_header_or_short_payload_are_dropped)
{
    Raw_node node;
    Bytes request_type = sd_message(1, 0xC0, {find_entry(1)});
    request_type[protocol::offset::message_type] = protocol::message_type::request;
    Bytes client_id = sd_message(1, 0xC0, {find_entry(1)});
    client_id[protocol::offset::client_id + 1] = 1;
    Bytes return_code = sd_message(1, 0xC0, {find_entry(1)});
    return_code[protocol::offset::return_code] = 1;
    // One byte too short: an SD payload needs at least 12 bytes, 4 for flags and reserved bits and
    // 4 for each of the two array lengths.
    Bytes short_payload = protocol::test::message_bytes(protocol::sd_service_id, protocol::sd_method_id, Bytes(11, 0),
                                                        protocol::message_type::notification);
    short_payload[protocol::offset::interface_version] = 1;
    for (const auto& message : {request_type, client_id, return_code, short_payload}) {
        node.send(message, unicast);
    }
    // A valid find serves as the end marker: once it is answered, the four messages before it have
    // been dealt with. It repeats session 1 with the reboot flag, yet no reboot is logged, which
    // shows that dropped messages do not count in the session tracking.
    node.send(sd_message(1, 0xC0, {find_entry(7)}), unicast);
    ASSERT_TRUE(node.receive());
    EXPECT_EQ(registry.lines(), std::vector<std::string>{"find 7 unicast"});
    // A request type is routed to the SD server like any request; the
    // others reach SD and are checked there.
    EXPECT_EQ(codes_except_clients(),
              (std::vector<std::uint16_t>{incidents::bad_header.code, incidents::bad_header.code,
                                          incidents::bad_header.code, incidents::message_too_short.code}));
}

TEST_F(Sd_communication, reboots_are_detected_per_channel_and_reported_newest_handler_first)
{
    Raw_node node;
    node.send(sd_message(1, 0xC0, {find_entry(1)}), unicast);
    ASSERT_TRUE(node.receive());
    std::vector<std::string> calls;
    // The message above created the remote that handlers are registered for. Registration and the
    // calls to the handlers both happen on the I/O thread, so `calls` needs no lock.
    loop.run([&] {
        const auto remote = registry.last_remote();
        registrations.push_back(communication->register_reboot_handler(remote, [&] { calls.push_back("A"); }));
        registrations.push_back(communication->register_reboot_handler(remote, [&] { calls.push_back("B"); }));
        // The registration is destroyed when this lambda returns, which unregisters the handler:
        // "C" must never appear in `calls`.
        auto dropped = communication->register_reboot_handler(remote, [&] { calls.push_back("C"); });
    });
    struct Step {
        std::uint16_t session;
        std::uint8_t flags;
        std::size_t reboots;
    };
    // Growing sessions with the flag: none; the same session again: one; the
    // flag cleared, then set again: one more.
    for (const Step step : {Step{2, 0xC0, 0}, Step{2, 0xC0, 1}, Step{5, 0x40, 1}, Step{6, 0xC0, 2}}) {
        // The node stands at session 1 with the flag. Session 2 is higher, so no reboot; 2 again
        // is not higher, so reboot one; 5 without the flag is none; 6 with it is reboot two,
        // although 6 is above 5, because the flag went from clear to set.
        node.send(sd_message(step.session, step.flags, {find_entry(1)}), unicast);
        ASSERT_TRUE(node.receive());
        EXPECT_EQ(log->count(incidents::reboot_detected.code), step.reboots) << step.session;
    }
    // Two reboots with two live handlers each, the later registration called first. The vector is
    // copied on the I/O thread, where the handlers write it.
    EXPECT_EQ(loop.run([&] { return calls; }), (std::vector<std::string>{"B", "A", "B", "A"}));
    // The last incident is the second reboot, and its detail names the endpoint of the node that
    // restarted.
    EXPECT_EQ(log->entries().back().detail, node.endpoint().to_string());
}

// A reboot seen on the group restarts the node's unicast channel too: its
// next unicast message with the flag counts as new whatever its session.
TEST_F(Sd_communication, a_reboot_seen_on_the_group_restarts_the_unicast_channel)
{
    Raw_node node;
    struct Step {
        const char* name;
        bool to_group;
        std::uint16_t session;
        std::size_t reboots;
    };
    // The first group message starts a channel of its own, so 1 after the unicast 5 is no reboot.
    // The repeated 1 is one, and it also clears the stored 5. Unicast 2 is then a first message
    // instead of a step back from 5, and only its repeat raises the count to 2.
    const Step steps[] = {
        {"unicast after start", false, 5, 0},
        {"first on the group", true, 1, 0},
        {"the group's session again", true, 1, 1},
        {"unicast below its last session", false, 2, 1},
        {"unicast again without a new session", false, 2, 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Both kinds of message leave from the same socket, so they carry the same source
        // endpoint. That is what ties the two channels to one node.
        node.send(sd_message(step.session, 0xC0, {find_entry(1)}), step.to_group ? group : unicast);
        ASSERT_TRUE(node.receive()) << "every find is answered by unicast";
        EXPECT_EQ(log->count(incidents::reboot_detected.code), step.reboots);
    }
}

// A handler's owner may release other watchers of the node (and itself) when
// told of the reboot; a released handler is not called afterwards.
TEST_F(Sd_communication, a_reboot_handler_may_drop_registrations_including_its_own)
{
    Raw_node node;
    node.send(sd_message(1, 0xC0, {find_entry(1)}), unicast);
    ASSERT_TRUE(node.receive());
    std::vector<std::string> calls;
    std::unique_ptr<Communication::Reboot_handler_registration> first;
    std::unique_ptr<Communication::Reboot_handler_registration> second;
    loop.run([&] {
        const auto remote = registry.last_remote();
        first = communication->register_reboot_handler(remote, [&] { calls.push_back("first"); });
        // Registered last and therefore called first, so it removes `first` while that handler is
        // still due in the same round.
        second = communication->register_reboot_handler(remote, [&] {
            calls.push_back("second");
            first.reset();
            // Destroys the registration whose own handler is running at this moment, so the code
            // that calls handlers must not rely on it after the call returns.
            second.reset();
        });
    });
    node.send(sd_message(1, 0xC0, {find_entry(1)}), unicast);
    ASSERT_TRUE(node.receive());
    // A second reboot with no handler left: it is still detected and logged, but `calls` does not
    // grow. Both pointers are already empty when the test's thread destroys them.
    node.send(sd_message(1, 0xC0, {find_entry(1)}), unicast);
    ASSERT_TRUE(node.receive());
    EXPECT_EQ(log->count(incidents::reboot_detected.code), 2u);
    EXPECT_EQ(loop.run([&] { return calls; }), std::vector<std::string>{"second"});
}

TEST_F(Sd_communication, offers_and_subscriptions_that_break_the_rules_are_not_passed_on)
{
    Raw_node node;
    // Option type 0x04 is an IPv4 endpoint and 0x11 is the IP protocol number of UDP.
    const Bytes udp_option = serialization::test::raw_ipv4_option(0x04, {127, 0, 0, 1}, 0x11, 30501);
    // Type 0x01 is an offer. The entry uses one option, starting at index 0, so apart from the id
    // or version being varied it is complete.
    const auto offer = [](std::uint16_t instance, std::uint8_t major, std::uint32_t minor) {
        return serialization::test::raw_entry(0x01, 0, 0, 1, 0, 0x10, instance, major, 3, minor);
    };
    const auto subscribe = [](std::uint16_t instance, std::uint8_t major) {
        // Type 0x06 is a subscribe. Its last word holds the counter and the eventgroup, here 0 and
        // 1, where an offer has its minor version.
        return serialization::test::raw_entry(0x06, 0, 0, 1, 0, 0x20, instance, major, 3, 1);
    };
    // Of the eight entries, five carry an "any" value where none is allowed and are dropped one by
    // one; the valid offer, the valid subscribe and the find still go through. The find may ask
    // for any instance, and standing last it makes its answer the sign that all eight are done.
    node.send(sd_message(1, 0xC0,
                         {offer(0xFFFF, 1, 0), offer(1, 0xFF, 0), offer(1, 1, 0xFFFFFFFF), offer(1, 1, 0),
                          subscribe(0xFFFF, 1), subscribe(1, 0xFF), subscribe(1, 1), find_entry(0x30, 0xFFFF)},
                         {udp_option}),
              unicast);
    ASSERT_TRUE(node.receive());
    // On the group, subscriptions are refused before their ids are looked at.
    node.send(sd_message(2, 0xC0, {subscribe(0xFFFF, 1), offer(1, 1, 0)}, {udp_option}), group);
    // The group message holds no find and so gets no answer to wait for; the test polls for the
    // fourth line instead. The offer stands after the subscribe, so the refusal has been logged by
    // the time its line appears.
    ASSERT_TRUE(nx::testing::eventually([&] { return registry.lines().size() == 4; }));
    EXPECT_EQ(registry.lines(),
              (std::vector<std::string>{"offer 16 unicast", "subscribe 32 unicast", "find 48 unicast",
                                        "offer 16 multicast"}));
    EXPECT_EQ(
        codes_except_clients(),
        (std::vector<std::uint16_t>{incidents::offer_any_instance.code, incidents::offer_any_major.code,
                                    incidents::offer_any_minor.code, incidents::subscribe_any_instance.code,
                                    incidents::subscribe_any_major.code, incidents::subscribe_via_multicast.code}));
}

TEST_F(Sd_communication, entries_reach_the_registry_with_the_fields_of_their_records)
{
    Raw_node node;
    const Bytes udp_option = serialization::test::raw_ipv4_option(0x04, {127, 0, 0, 1}, 0x11, 30501);
    const Bytes multicast_option = serialization::test::raw_ipv4_option(0x14, {239, 1, 2, 3}, 0x11, 30555);
    // The second and third arguments are the start indexes of the two option runs, the next two
    // their lengths. The first ack starts at 1 and so takes the multicast option. A last word of
    // (3 << 16) | 5 is counter 3 and eventgroup 5. TTL 0 turns an offer into a stop and an ack
    // into a refusal.
    node.send(sd_message(1, 0xC0,
                         {serialization::test::raw_entry(0x01, 0, 0, 1, 0, 0x10, 1, 1, 3, 7),
                          serialization::test::raw_entry(0x01, 0, 0, 1, 0, 0x10, 2, 1, 0, 8),
                          serialization::test::raw_entry(0x06, 0, 0, 1, 0, 0x20, 1, 1, 3, (3U << 16U) | 5U),
                          serialization::test::raw_entry(0x07, 1, 0, 1, 0, 0x30, 1, 1, 3, (2U << 16U) | 6U),
                          serialization::test::raw_entry(0x07, 0, 0, 0, 0, 0x30, 1, 1, 0, (1U << 16U) | 7U),
                          find_entry(0x40)},
                         {udp_option, multicast_option}),
              unicast);
    ASSERT_TRUE(node.receive()) << "the find is answered after the last entry";
    // Five lines for six entries: a find leaves no fields line.
    EXPECT_EQ(registry.fields(),
              (std::vector<std::string>{
                  "offer minor=7 udp=udp://127.0.0.1%0#30501 tcp=-",
                  "offer minor=8 stop udp=udp://127.0.0.1%0#30501 tcp=-",
                  "subscribe eventgroup=5 counter=3 udp=udp://127.0.0.1%0#30501",
                  "ack eventgroup=6 counter=2 ttl=3 multicast=udp://239.1.2.3%0#30555",
                  "ack eventgroup=7 counter=1 ttl=0 multicast=-",
              }));
    EXPECT_EQ(codes_except_clients(), std::vector<std::uint16_t>{});
}

TEST_F(Sd_communication, remote_nodes_are_bounded_and_the_oldest_unwatched_one_makes_room)
{
    // Each node from an address of its own: closed sockets hand their ephemeral
    // ports back, and a reused port would be the same node again.
    for (std::size_t at = 0; at < max_remote_nodes + 20; ++at) {
        Raw_node node(asio::ip::address_v4(0x7F000000U + 0x100U + static_cast<std::uint32_t>(at)));
        node.send(sd_message(1, 0xC0, {find_entry(1)}), unicast);
        ASSERT_TRUE(node.receive()) << at;
    }
    // The count stops at the limit although 20 more nodes were answered: each of those took the
    // place of an older one.
    EXPECT_EQ(loop.run([&] { return component->remote_node_count(); }), max_remote_nodes);
    // No node here has a reboot handler registered, so room could be made each time and no
    // newcomer was turned away.
    EXPECT_EQ(log->count(incidents::too_many_nodes.code), 0U);
}

// At boot an SD address often comes up after the daemon: until it exists
// neither socket can listen, and SD must start once it does.
TEST(Sd_communication_late_address, sd_starts_once_its_address_exists)
{
    auto space = nx::testing::Net_namespace::create();
    if (!space) {
        NX_SKIP_MISSING("a network namespace of the test's own (root and the ip tool)");
    }
    // The group goes over loopback, which carries no multicast by default.
    ASSERT_TRUE(space->ip({"link", "set", "lo", "multicast", "on"}));
    Io_thread loop;
    // A network namespace is entered by a thread, not by the process, and a socket belongs to the
    // namespace of the thread that opens it. From here on each socket has to be created on the
    // loop's thread.
    loop.run([&] { space->enter_this_thread(); });
    // A namespace of this test alone: fixed ports are free.
    const Endpoint group(Endpoint::protocol_udp, "239.255.0.7", 30490, 0);
    // The listener below binds the group's port on every address.
    const Endpoint unicast(Endpoint::protocol_udp, "10.99.0.1", 30491, 0);
    auto log = std::make_shared<Incident_log>();
    Communication* communication{nullptr};
    Answering_registry registry{communication};
    std::shared_ptr<protocol::Component> protocol;
    std::shared_ptr<Component_impl> component;
    loop.run([&] {
        auto buffers = std::make_shared<oz::com::Payload_buffer_manager>();
        protocol = make_protocol(loop, buffers, std::make_shared<Incident_log>(), log);
        // A real timer factory is passed here, unlike in the fixture, because this case depends on
        // listening being tried again later.
        component = std::static_pointer_cast<Component_impl>(create_component(
            protocol, serialization::create_component(log),
            oz::com::service::chrono::create_component(loop.io(), log)->get_timer_factory(), buffers,
            [](std::uint32_t minimum, std::uint32_t) { return minimum; }, group, unicast, log));
        communication = component->get_communication().get();
        component->start(registry);
    });
    // Tried again while the address is missing.
    ASSERT_TRUE(nx::testing::eventually([&] { return log->count(protocol::incidents::listen_failed.code) >= 4; }));
    // With both sockets failing, one attempt gives two incidents, so the four waited for above
    // show that a retry has run. The address is added only after that, or the failing path might
    // not be taken at all.
    ASSERT_TRUE(space->ip({"addr", "add", "10.99.0.1/32", "dev", "lo"}));

    // Built through loop.run() because only that thread is inside the namespace. Receiving on the
    // test's own thread is fine, since a socket keeps the namespace it was opened in.
    auto listener = loop.run([&] { return std::make_unique<Raw_node>(group); });
    auto node = loop.run([&] { return std::make_unique<Raw_node>(); });
    // The moment of the next retry is not known, and a find sent before it may be lost. So a new
    // find goes out in each round until one is heard, with a short wait per round.
    EXPECT_TRUE(nx::testing::eventually([&] {
        loop.run([&] {
            serialization::Find_service_entry find;
            find.service_id = 0x4444;
            communication->multicast_find(find);
            communication->send_multicast();
        });
        return listener->receive(200ms).has_value();
    })) << "SD sends to the group";
    node->send(sd_message(1, 0xC0, {find_entry(0x1111)}), unicast);
    EXPECT_TRUE(node->receive()) << "and answers on its unicast address";

    // The same order as in the fixture's destructor, with the raw sockets closed on the loop's
    // thread as well.
    loop.run([&] {
        listener.reset();
        node.reset();
        registry.forget();
        component->stop();
        component.reset();
    });
    loop.drain();
    loop.run([&] { protocol.reset(); });
}

// Hands finds and subscribes to one offer machine, as the gateway does.
class Offering_registry final : public Registry {
public:
    // Finds and subscribes go straight to the offer machine, with no check of `service`. It must
    // point to a live object whenever a message can come in.
    void on_find(const Find_entry& entry) override { service->find_indication(entry); }
    void on_offer(const Offer_entry&) override {}
    void on_subscribe(const Subscribe_entry& entry) override { service->subscribe_indication(entry); }
    void on_subscribe_ack(const Subscribe_ack_entry&) override {}
    provided_service::Component_impl* service{nullptr};
};

// SD communication with one offered service 0x1234/1 behind it, on a group
// and a unicast endpoint of its own; offering() waits for its main phase.
struct Offering_node {
    Offering_node(const std::string& group_address, const Provided_service::Subscription_factory& factory)
        : group(Endpoint::protocol_udp, group_address, nx::testing::free_udp_port(), 0),
          unicast(Endpoint::protocol_udp, "127.0.0.1", nx::testing::free_udp_port(), 0)
    {
        // The service is built between the component and start(), because it needs the component's
        // communication and the registry needs the service.
        loop.run([&] {
            auto buffers = std::make_shared<oz::com::Payload_buffer_manager>();
            protocol = make_protocol(loop, buffers, std::make_shared<Incident_log>(), log);
            auto timers = oz::com::service::chrono::create_component(loop.io(), log)->get_timer_factory();
            component = std::static_pointer_cast<Component_impl>(create_component(
                protocol, serialization::create_component(log), timers, buffers,
                [](std::uint32_t minimum, std::uint32_t) { return minimum; }, group, unicast, log));
            Provided_service_config config;
            config.service_id = 0x1234;
            config.instance_id = 1;
            config.major_version = 1;
            config.ttl = 3;
            service = provided_service::create_component(component->get_communication(), timers, config, log);
            // Set before start(), after which the first message may reach the registry at any
            // time.
            registry.service = service.get();
            component->start(registry);
            service->start_offer(factory, Endpoint(Endpoint::protocol_udp, "127.0.0.1", 30501, 0));
        });
    }
    ~Offering_node()
    {
        loop.run([&] {
            // Cleared before the service is destroyed, and in the same run() call that stops the
            // component, so no message can be forwarded in between. The service goes before the
            // component whose communication it was given.
            registry.service = nullptr;
            service.reset();
            component->stop();
            component.reset();
        });
        loop.drain();
        loop.run([&] { protocol.reset(); });
    }
    // Polls the state on the I/O thread, where the machine changes it. Returns false if the main
    // phase is not reached in time, so callers assert the result before sending anything.
    bool offering()
    {
        return nx::testing::eventually(
            [&] { return loop.run([&] { return service->state() == Machine_state::Main; }); });
    }

    // Declared first so that it is destroyed last, after the members that live on its thread.
    Io_thread loop;
    const Endpoint group;
    const Endpoint unicast;
    std::shared_ptr<Incident_log> log = std::make_shared<Incident_log>();
    Offering_registry registry;
    std::shared_ptr<protocol::Component> protocol;
    std::shared_ptr<Component_impl> component;
    std::unique_ptr<provided_service::Component_impl> service;
};

// Stop subscribes from more senders than there are remote nodes: none may
// pin a node, so every later sender's find is still answered.
TEST(Sd_communication_stop_subscribes, senders_of_stop_subscribes_leave_room_for_new_nodes)
{
    // Only stop subscribes are sent here, so no factory for subscriptions is given.
    Offering_node node_under_test("239.255.0.9", {});
    auto& loop = node_under_test.loop;
    auto& unicast = node_under_test.unicast;
    auto& log = node_under_test.log;
    auto& service = node_under_test.service;
    ASSERT_TRUE(node_under_test.offering());
    // A subscribe entry with TTL 0 is a stop subscribe. It is for eventgroup 1 of the offered
    // service, needs no endpoint option, and ends a subscription that none of these senders ever
    // made.
    const Bytes stop_subscribe = serialization::test::raw_entry(0x06, 0, 0, 0, 0, 0x1234, 1, 1, 0, 1);
    for (std::size_t at = 0; at < 1100; ++at) {
        Raw_node node(asio::ip::address_v4(0x7F000000U + 0x10000U + static_cast<std::uint32_t>(at)));
        // The stop subscribe stands before the find, so the answer shows that it has been handled.
        // If it kept its sender's node in use, the table would fill up and later finds would go
        // unanswered.
        node.send(sd_message(1, 0xC0, {stop_subscribe, find_entry(0x1234)}), unicast);
        ASSERT_TRUE(node.receive()) << "the find of sender " << at << " is answered";
    }
    EXPECT_EQ(log->count(incidents::too_many_nodes.code), 0U);
    // A stop subscribe from an unknown sender must not leave a client behind.
    EXPECT_EQ(loop.run([&] { return service->client_count(); }), 0U);

}

// Gives a fixed multicast endpoint, so that the acknowledgement of an accepted subscribe has an
// option that can be checked on the wire.
class Group_subscription final : public Provided_service::Eventgroup_subscription {
public:
    nx::com::optional<Endpoint> multicast_endpoint() const override
    {
        return Endpoint(Endpoint::protocol_udp, "239.1.2.3", 30555, 0);
    }
};

// A remote subscribe through SD communication and an offered service: the
// acknowledgement goes back to the sender on the wire, with the subscribe's
// eventgroup and counter, the TTL asked for or 0 when refused.
TEST(Sd_communication_acknowledgements, subscribes_are_answered_on_the_wire)
{
    // Eventgroup 5 takes subscribers, others none.
    const Provided_service::Subscription_factory factory =
        [](std::uint16_t eventgroup, const nx::com::optional<Endpoint>&,
           const nx::com::optional<Endpoint>&) -> std::unique_ptr<Provided_service::Eventgroup_subscription> {
        // A null subscription is how the factory refuses; the service turns it into an
        // acknowledgement with TTL 0.
        if (eventgroup != 5) {
            return nullptr;
        }
        return std::make_unique<Group_subscription>();
    };
    Offering_node node_under_test("239.255.0.10", factory);
    auto& loop = node_under_test.loop;
    auto& unicast = node_under_test.unicast;
    auto& log = node_under_test.log;
    auto& service = node_under_test.service;
    ASSERT_TRUE(node_under_test.offering());

    Raw_node node;
    const auto port = node.endpoint().port();
    // Names the node's own address and port as the place where events are to be sent, as a real
    // subscriber does.
    const Bytes own_option = serialization::test::raw_ipv4_option(0x04, {127, 0, 0, 1}, 0x11, port);
    // Both subscribes share option 0 and ask for TTL 5. They differ in the last word: counter 3
    // with eventgroup 5, and counter 2 with eventgroup 6, so a mix-up of the two answers would
    // show.
    node.send(sd_message(1, 0xC0,
                         {serialization::test::raw_entry(0x06, 0, 0, 1, 0, 0x1234, 1, 1, 5, (3U << 16U) | 5U),
                          serialization::test::raw_entry(0x06, 0, 0, 1, 0, 0x1234, 1, 1, 5, (2U << 16U) | 6U)},
                         {own_option}),
              unicast);
    const auto answer = node.receive();
    ASSERT_TRUE(answer);
    serialization::test::Recording_handler acks;
    loop.run([&] {
        serialization::create_component(log)->create_deserializer()->deserialize(
            serialization::test::view_of(Bytes(answer->begin() + 16, answer->end())), acks);
    });
    serialization::Subscribe_ack_entry accepted;
    accepted.options_valid = true;
    accepted.service_id = 0x1234;
    accepted.instance_id = 1;
    accepted.major_version = 1;
    accepted.ttl = 5;
    accepted.counter = 3;
    accepted.eventgroup_id = 5;
    accepted.multicast_endpoint =
        serialization::Multicast_option{Endpoint(Endpoint::protocol_udp, "239.1.2.3", 30555, 0)};
    // The refusal repeats the ids and version of the accepted one. What differs is TTL 0, its own
    // counter and eventgroup, and no multicast endpoint, because no subscription exists to supply
    // one.
    serialization::Subscribe_ack_entry refused = accepted;
    refused.ttl = 0;
    refused.counter = 2;
    refused.eventgroup_id = 6;
    refused.multicast_endpoint.reset();
    // Comparing the whole list also checks the order: answers stand in the order of the
    // subscribes.
    EXPECT_EQ(acks.lines, (std::vector<std::string>{serialization::test::describe(accepted),
                                                    serialization::test::describe(refused)}))
        << "both answers in one message";
    // Only the accepted subscribe leaves a client; the refused one adds none.
    EXPECT_EQ(loop.run([&] { return service->client_count(); }), 1U);

}

} // namespace
} // namespace oz::com::bridge::someip::sd::communication::test
