// The daemon's ports over scripted connections: what each port sends, in
// which order, and how a vanished process is withdrawn.

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_test_support.h"
#include "nx/com/runtime/payload.h"
#include "oz/com/registry/daemon_component.h"
#include "oz/com/service/logging/logger_adapters.h"
#include "oz/com/service/rpc/acceptor.h"
#include "oz/com/service/rpc/deserializer.h"
#include "registry_limits.h"
#include "test_endpoint_factory.h"
#include "../protocol.h"
#include "../registry_client_fixture.h"

namespace oz::com::registry::test {
namespace {

namespace method = protocol::method;
using oz::com::service::rpc::Connection;

// Everything every scripted connection sent or was told, in one journal.
struct Journal {
    std::vector<std::string> lines;
};

class Scripted_connection final : public Connection {
public:
    Scripted_connection(std::string name, Journal& journal, oz::com::Identity identity = {})
        : m_name(std::move(name)), m_journal(journal), m_identity(identity)
    {}

    bool connect_to(const oz::com::service::net::Endpoint&) override { return false; }
    void set_status_callback(Status_callback callback) override { m_status = std::move(callback); }
    oz::com::Identity remote_identity() const override { return m_identity; }
    bool peer_has_hung_up() const override { return hung_up; }
    void hold(std::size_t count) override { held += count; }
    void let_go(std::size_t count) override { held -= std::min(count, held); }
    void stop() override
    {
        if (!m_stopped) {
            m_journal.lines.push_back(m_name + " stopped");
        }
        m_stopped = true;
    }
    void register_method_impl(std::uint16_t method_id, Method_handler handler) override
    {
        m_order.push_back(method_id);
        m_methods[method_id] = std::move(handler);
    }
    void invoke_impl(std::uint16_t method_id, oz::com::service::rpc::Payload_bytes payload) override
    {
        if (m_stopped) {
            return;
        }
        Peer::Frame frame;
        frame.method_id = method_id;
        frame.payload.assign(payload.begin(), payload.end());
        m_journal.lines.push_back(m_name + ": " + text_of(frame));
    }

    // As the RPC layer hands over a received frame.
    void deliver(std::uint16_t method_id, const Bytes& payload)
    {
        auto buffer = std::make_shared<std::vector<std::uint8_t>>(payload.begin(), payload.end());
        oz::com::service::rpc::Deserializer in{nx::com::runtime::Payload_view(buffer)};
        m_methods.at(method_id)(in);
    }
    void report(Status status) { m_status(status); }

    std::vector<std::uint16_t> registration_order() const { return m_order; }

    // What the port holds on it (Connection::hold).
    std::size_t held = 0;
    // The peer closed its end; nothing has read that yet.
    bool hung_up = false;

private:
    std::string m_name;
    Journal& m_journal;
    oz::com::Identity m_identity;
    Status_callback m_status;
    bool m_stopped{false};
    std::map<std::uint16_t, Method_handler> m_methods;
    std::vector<std::uint16_t> m_order;
};

class Scripted_acceptor final : public oz::com::service::rpc::Acceptor {
public:
    bool accept_async(const oz::com::service::net::Endpoint&, std::uint16_t interface_id,
                      oz::com::service::rpc::Accept_callback callback) override
    {
        EXPECT_EQ(interface_id, protocol::interface_id);
        accept = std::move(callback);
        return true;
    }
    void stop() override { stopped = true; }

    oz::com::service::rpc::Accept_callback accept;
    bool stopped{false};
};

class Scripted_acceptor_factory final : public oz::com::service::rpc::Acceptor_factory {
public:
    std::shared_ptr<oz::com::service::rpc::Acceptor> create_acceptor() override { return acceptor; }
    std::shared_ptr<Scripted_acceptor> acceptor = std::make_shared<Scripted_acceptor>();
};

class Remote_ports : public ::testing::Test {
protected:
    Remote_ports()
    {
        component = create_component(oz::com::service::net::Endpoint::from_string("auds://registry"), factory,
                                     create_counting_endpoint_factory("auds://gw_"), executor, logger);
        component->start(nullptr);
    }
    ~Remote_ports() override
    {
        component->stop();
        component.reset();
    }

    std::shared_ptr<Scripted_connection> accept(const std::string& name, oz::com::Identity identity = {})
    {
        auto connection = std::make_shared<Scripted_connection>(name, journal, identity);
        factory->acceptor->accept(connection);
        return connection;
    }

    void run_posted()
    {
        for (auto& task : executor->take()) {
            task();
        }
    }

    std::size_t logged(const std::string& text) const
    {
        std::size_t count = 0;
        for (const auto& line : log->lines()) {
            count += line.text == text ? 1 : 0;
        }
        return count;
    }

    Journal journal;
    std::shared_ptr<Log_record> log = std::make_shared<Log_record>();
    std::shared_ptr<oz::com::service::logging::Logger> logger =
        oz::com::service::logging::create_logger_adapter_nx_com(log, {0x4200});
    std::shared_ptr<Scripted_acceptor_factory> factory = std::make_shared<Scripted_acceptor_factory>();
    std::shared_ptr<Held_executor> executor = std::make_shared<Held_executor>();
    std::unique_ptr<Component> component;
};

TEST_F(Remote_ports, handlers_are_registered_in_protocol_order)
{
    const auto a = accept("a");
    EXPECT_EQ(a->registration_order(),
              (std::vector<std::uint16_t>{method::connect, method::register_service, method::unregister_service,
                                          method::request_service_proxy, method::subscribe_find_notification}));
}

TEST_F(Remote_ports, a_waiting_requester_hears_of_a_registration_before_its_provider_does)
{
    const auto a = accept("a");
    const auto b = accept("b");
    b->deliver(method::request_service_proxy, ids("S", "1"));
    a->deliver(method::register_service, ids("S", "1"));
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"b: create auds://gw_1 S/1 0", "a: result S/1 0 true"}));
}

TEST_F(Remote_ports, a_failure_followed_by_a_close_is_handled_once_and_posted)
{
    const auto a = accept("a");
    const auto b = accept("b");
    b->deliver(method::request_service_proxy, ids("S", "1"));
    a->deliver(method::register_service, ids("S", "1"));
    journal.lines.clear();

    a->report(Connection::Status::connection_established);
    a->report(Connection::Status::communication_syntax_error);
    a->report(Connection::Status::connection_closed);
    // Nothing happens inside the report itself.
    EXPECT_TRUE(journal.lines.empty());
    EXPECT_EQ(executor->size(), 1u);
    run_posted();
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"b: unregister S/1 0", "a stopped"}));
    EXPECT_EQ(logged("client connection: failed (communication syntax error)"), 1u);
    EXPECT_EQ(logged("client disconnected"), 0u);
}

TEST_F(Remote_ports, status_texts_name_the_cause)
{
    const std::vector<std::pair<Connection::Status, std::string>> cases = {
        {Connection::Status::connection_closed, "client disconnected"},
        {Connection::Status::connection_error, "client connection: failed (connection error)"},
        {Connection::Status::connection_declined, "client connection: failed (connection declined)"},
        {static_cast<Connection::Status>(9), "client connection: failed (INVALID)"},
    };
    for (const auto& [status, text] : cases) {
        accept("p")->report(status);
        run_posted();
        EXPECT_EQ(logged(text), 1u) << text;
    }
}

TEST_F(Remote_ports, stop_goes_in_acceptance_order_so_later_processes_hear_of_earlier_ones)
{
    const auto a = accept("a");
    const auto b = accept("b");
    a->deliver(method::register_service, ids("S", "1"));
    a->deliver(method::request_service_proxy, ids("S", "2"));
    b->deliver(method::request_service_proxy, ids("S", "1"));
    b->deliver(method::register_service, ids("S", "2"));
    journal.lines.clear();

    component->stop();
    EXPECT_TRUE(factory->acceptor->stopped);
    // a's withdrawal reaches b, which is still running; b's withdrawal
    // finds a already stopped.
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"b: unregister S/1 0", "a stopped", "b stopped"}));
}

// A provider restarted at once registers the instance its last run held:
// when that run's process has gone, whether its connection's end is
// reported and its stop still posted, or its socket has hung up before
// anything read it, the holder gives way at the newcomer's registration and
// the newcomer is served; a live holder keeps the instance.
TEST_F(Remote_ports, a_registration_of_a_process_that_has_gone_gives_way_to_a_newcomer_at_once)
{
    enum class Holder { reported_its_end, hung_up_unread, alive };
    const std::pair<Holder, const char*> cases[] = {{Holder::reported_its_end, "its end reported"},
                                                    {Holder::hung_up_unread, "hung up, not read yet"},
                                                    {Holder::alive, "alive"}};
    int round = 0;
    for (const auto& [holder, name] : cases) {
        SCOPED_TRACE(name);
        const std::string instance = std::to_string(++round);
        const auto last_run = accept("last" + instance);
        const auto requester = accept("requester" + instance);
        requester->deliver(method::request_service_proxy, ids("R", instance.c_str()));
        last_run->deliver(method::register_service, ids("R", instance.c_str()));
        if (holder == Holder::reported_its_end) {
            last_run->report(Connection::Status::connection_closed);
        } else if (holder == Holder::hung_up_unread) {
            last_run->hung_up = true;
        }
        journal.lines.clear();

        const auto restarted = accept("restarted" + instance);
        restarted->deliver(method::register_service, ids("R", instance.c_str()));
        const std::string granted = "restarted" + instance + ": result R/" + instance;
        const auto result = std::find_if(journal.lines.begin(), journal.lines.end(),
                                         [&](const std::string& line) { return line.starts_with(granted); });
        ASSERT_NE(result, journal.lines.end()) << ::testing::PrintToString(journal.lines);
        if (holder == Holder::alive) {
            EXPECT_TRUE(result->ends_with("65535 false")) << *result;
            EXPECT_EQ(journal.lines.size(), 1u) << ::testing::PrintToString(journal.lines);
            continue;
        }
        EXPECT_TRUE(result->ends_with("true")) << *result;
        // The requester hears of the last run's withdrawal, then of the
        // newcomer's registration.
        EXPECT_EQ(std::count(journal.lines.begin(), journal.lines.end(), "last" + instance + " stopped"), 1);
        EXPECT_NE(std::find_if(journal.lines.begin(), journal.lines.end(),
                               [&](const std::string& line) {
                                   return line.starts_with("requester" + instance + ": create auds://gw_");
                               }),
                  journal.lines.end())
            << ::testing::PrintToString(journal.lines);
        run_posted();
        EXPECT_EQ(logged("client disconnected"), static_cast<std::size_t>(round));
    }
}

TEST_F(Remote_ports, a_process_requesting_its_own_instance_hears_only_of_its_withdrawal)
{
    const auto a = accept("a");
    a->deliver(method::register_service, ids("S", "1"));
    a->deliver(method::request_service_proxy, ids("S", "1"));
    a->deliver(method::unregister_service, payload(protocol::Unregister_service{"S", "1", 0}));
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"a: result S/1 0 true", "a: unregister S/1 0"}));
}

TEST_F(Remote_ports, a_malformed_payload_changes_nothing)
{
    const auto a = accept("a");
    Bytes cut = ids("S", "1");
    cut.pop_back();
    EXPECT_THROW(a->deliver(method::register_service, cut), std::out_of_range);
    EXPECT_THROW(a->deliver(method::request_service_proxy, hex("05 00 00")), std::out_of_range);
    EXPECT_TRUE(journal.lines.empty());
    a->deliver(method::register_service, ids("S", "1"));
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"a: result S/1 0 true"}));
}

// Processes of one user together hold at most the user's share of finds.
// When they hold all of it, another process of that user holding little is
// served: the connection of the user's process holding the most that was
// idle the longest gives way. When all users together fill the registry, a
// newcomer of another user is served: the connection of the user holding
// the most that was idle the longest gives way.
TEST_F(Remote_ports, one_users_processes_hold_its_share_and_a_full_registry_makes_room_for_another_user)
{
    constexpr std::size_t per_process = limits::per_process.finds;
    static_assert(limits::per_user.finds == 4 * per_process && limits::in_all.finds == 16 * per_process);
    // User 1 holds its share over four processes; users 2 to 5 three
    // quarters of theirs each: the registry is full.
    std::vector<std::shared_ptr<Scripted_connection>> holders;
    for (std::uint32_t user = 1; user <= 5; ++user) {
        for (std::uint32_t process = 1; process <= (user == 1 ? 4u : 3u); ++process) {
            const std::string name = "u" + std::to_string(user) + "p" + std::to_string(process);
            holders.push_back(accept(name, process_identity(user, process)));
            for (std::size_t i = 0; i < per_process; ++i) {
                holders.back()->deliver(method::request_service_proxy, ids(name.c_str(), std::to_string(i).c_str()));
            }
        }
    }
    // A fifth process of user 1 takes the first process's connection,
    // whose last find is the oldest; it goes as any connection that ends.
    const auto fifth = accept("u1p5", process_identity(1, 5));
    fifth->deliver(method::request_service_proxy, ids("u1p5", "x"));
    EXPECT_EQ(journal.lines, std::vector<std::string>{"u1p1 stopped"});
    EXPECT_EQ(logged("client dropped - room made for another process of its user (auds://gw_1)"), 1u);
    run_posted();
    EXPECT_EQ(logged("client connection: failed (connection declined)"), 1u);
    journal.lines.clear();
    // It fills the user's share again, and the registry with it.
    for (std::size_t i = 1; i < per_process; ++i) {
        fifth->deliver(method::request_service_proxy, ids("u1p5", std::to_string(i).c_str()));
    }
    EXPECT_TRUE(journal.lines.empty());

    // The newcomer's find takes user 1's connection whose last find is the
    // oldest now.
    const auto newcomer = accept("u6p1", process_identity(6, 1));
    const auto provider = accept("provider", process_identity(6, 2));
    newcomer->deliver(method::request_service_proxy, ids("S", "1"));
    EXPECT_EQ(journal.lines, std::vector<std::string>{"u1p2 stopped"});
    EXPECT_EQ(logged("client dropped - room made for another user's process (auds://gw_2)"), 1u);
    run_posted();
    EXPECT_EQ(logged("client connection: failed (connection declined)"), 2u);
    journal.lines.clear();
    // Its find is kept: the provider's registration reaches it.
    provider->deliver(method::register_service, ids("S", "1"));
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"u6p1: create auds://gw_19 S/1 0", "provider: result S/1 0 true"}));
}

// Each registration, each find kept and the subscription hold the
// connection, so that its place is not handed to another user's newcomer
// (closing it would end the process); a refusal holds nothing, and what is
// given back lets go.
TEST_F(Remote_ports, a_connection_is_held_for_each_registration_find_and_subscription_it_keeps)
{
    const auto a = accept("a");
    accept("b")->deliver(method::register_service, ids("S", "1"));
    struct Step {
        const char* what;
        std::uint16_t method;
        Bytes payload;
        std::size_t held;
    };
    const std::vector<Step> steps = {
        {"connect", method::connect, {}, 0},
        {"register", method::register_service, ids("T", "1"), 1},
        {"register another's", method::register_service, ids("S", "1"), 1},
        {"find", method::request_service_proxy, ids("S", "1"), 2},
        {"find again", method::request_service_proxy, ids("S", "1"), 2},
        {"subscribe", method::subscribe_find_notification, {}, 3},
        {"subscribe again", method::subscribe_find_notification, {}, 3},
        {"unregister", method::unregister_service, payload(protocol::Unregister_service{"T", "1", 1}), 2},
        {"unregister again", method::unregister_service, payload(protocol::Unregister_service{"T", "1", 1}), 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        a->deliver(step.method, step.payload);
        EXPECT_EQ(a->held, step.held);
    }
    // Finds up to the process's share, and one past it, refused.
    for (std::size_t i = 1; i <= limits::per_process.finds; ++i) {
        a->deliver(method::request_service_proxy, ids("F", std::to_string(i).c_str()));
    }
    EXPECT_EQ(a->held, 2 + limits::per_process.finds - 1);
}

// A full registry makes room from the user holding the most, never from a
// connection another process relies on: neither a consumer whose find a
// provider of another process answers, nor a provider another process was
// told of. The idlest of the others gives way.
TEST_F(Remote_ports, room_is_never_made_from_a_connection_another_process_relies_on)
{
    constexpr std::size_t per_process = limits::per_process.finds;
    // User 1: four processes, the first two relied on; users 2 to 5: three
    // each. A consumer and a provider of other users tie the first two to
    // them. All together they hold every find the registry keeps.
    const auto fill = [&](const std::shared_ptr<Scripted_connection>& connection, const std::string& name,
                          std::size_t finds) {
        for (std::size_t i = 0; i < finds; ++i) {
            connection->deliver(method::request_service_proxy, ids(name.c_str(), std::to_string(i).c_str()));
        }
    };
    const auto consumer = accept("u1p1", process_identity(1, 1));
    consumer->deliver(method::request_service_proxy, ids("P", "1"));
    fill(consumer, "u1p1", per_process - 1);
    const auto provider = accept("u1p2", process_identity(1, 2));
    provider->deliver(method::register_service, ids("Q", "1"));
    fill(provider, "u1p2", per_process - 1);
    for (std::uint32_t user = 1; user <= 5; ++user) {
        for (std::uint32_t process = user == 1 ? 3 : 1; process <= (user == 1 ? 4u : 3u); ++process) {
            const std::string name = "u" + std::to_string(user) + "p" + std::to_string(process);
            fill(accept(name, process_identity(user, process)), name, per_process);
        }
    }
    accept("other_provider", process_identity(7, 1))->deliver(method::register_service, ids("P", "1"));
    accept("other_consumer", process_identity(8, 1))->deliver(method::request_service_proxy, ids("Q", "1"));
    journal.lines.clear();

    // User 1's idlest connections are relied on: the next one gives way.
    const auto newcomer = accept("u6p1", process_identity(6, 1));
    newcomer->deliver(method::request_service_proxy, ids("S", "1"));
    EXPECT_EQ(journal.lines, std::vector<std::string>{"u1p3 stopped"});
    EXPECT_EQ(logged("client dropped - room made for another user's process (auds://gw_3)"), 1u);
}

} // namespace
} // namespace oz::com::registry::test
