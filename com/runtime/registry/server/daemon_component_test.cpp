/*
 * Runs the daemon on UNIX sockets in a temporary directory and checks what it answers, frame by
 * frame, as short texts. Peers send single messages, one test connects two full registry clients,
 * and others drive the daemon's own port on its loop. Endpoint numbers and registration ids both
 * count up from 0, so the expected values depend on the order in which a test connects and
 * registers. A peer's connect also serves to synchronize: its answer comes after those to the
 * messages sent before it, and frames read on the way are kept in before_connect_result.
 */
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_test_support.h"
#include "registry_limits.h"
#include "server.h"
#include "oz/com/registry/proxy_component.h"
#include "../protocol.h"
#include "../registry_client_fixture.h"

namespace oz::com::registry::test {
namespace {

namespace method = protocol::method;

// Words are counted from 0, so index 2 of "result S/1 0 true" is the id and index 3 the flag. A
// text with fewer words gives its last one.
std::string word(const std::string& text, std::size_t index)
{
    std::istringstream in(text);
    std::string found;
    for (std::size_t i = 0; i <= index; ++i) {
        in >> found;
    }
    return found;
}

class Daemon_component : public ::testing::Test {
protected:
    // The order matters: the socket path is made from the directory and the daemon from the path.
    // On destruction the daemon goes first, while its directory still exists.
    Temp_dir dir;
    std::string socket_path = dir.file("registry.sock");
    Daemon daemon{socket_path};

    // Number 0 is the daemon's own endpoint; connected processes count from 1 in the order they
    // were accepted.
    std::string gateway(int number) const { return daemon.gateway_prefix + std::to_string(number); }

    static void expect_text(Peer& peer, const std::string& expected)
    {
        EXPECT_EQ(text_of(peer.read_frame()), expected);
    }
};

TEST_F(Daemon_component, endpoints_go_to_the_daemon_first_then_in_order_of_acceptance)
{
    daemon.start();
    EXPECT_TRUE(daemon.log->contains("daemon listening: success"));
    EXPECT_EQ(daemon.own_ipc->started(), (std::vector<std::string>{gateway(0)}));
    {
        // The inner block closes this connection before the test goes on to the third peer.
        Peer first(socket_path);
        EXPECT_EQ(first.connect(), gateway(1));
        // The endpoint belongs to the connection: asking again gives it again.
        EXPECT_EQ(first.connect(), gateway(1));
    }
    Peer second(socket_path);
    EXPECT_EQ(second.connect(), gateway(2));
    // The first peer's end must have been noticed before the third connects. Only then does
    // getting number 3, and not 1, show that endpoints are not handed out again.
    ASSERT_TRUE(daemon.log->wait_for("client disconnected"));
    Peer third(socket_path);
    EXPECT_EQ(third.connect(), gateway(3));
}

TEST_F(Daemon_component, registry_clients_connect_register_and_find_each_other)
{
    daemon.start();
    auto a_ipc = std::make_shared<Ipc_record>();
    auto b_ipc = std::make_shared<Ipc_record>();
    // Each client has a loop of its own, as two processes would, while both write to the daemon's
    // log record.
    Client_stack a_stack{daemon.log};
    Client_stack b_stack{daemon.log};
    auto a = create_proxy_component(daemon.endpoint, a_stack.rpc->get_connection_factory(), a_stack.logger);
    auto b = create_proxy_component(daemon.endpoint, b_stack.rpc->get_connection_factory(), b_stack.logger);
    // start is called on the client's loop but waited for outside it, so the loop stays free to
    // handle the daemon's answer.
    auto a_started = a_stack.loop.run([&] { return a->start(std::make_unique<Ipc_double>(a_ipc)); });
    ASSERT_EQ(a_started.wait_for(long_wait), std::future_status::ready);
    a_started.get();
    auto b_started = b_stack.loop.run([&] { return b->start(std::make_unique<Ipc_double>(b_ipc)); });
    ASSERT_EQ(b_started.wait_for(long_wait), std::future_status::ready);
    b_started.get();
    EXPECT_EQ(a_ipc->started(), (std::vector<std::string>{gateway(1)}));
    EXPECT_EQ(b_ipc->started(), (std::vector<std::string>{gateway(2)}));

    Finds a_finds;
    Registrations registrations;
    a_stack.loop.run([&] {
        a->get_registry()->subscribe_find_notification(a_finds.callback());
        a->get_registry()->register_service("S", "1", registrations.keep("S/1"));
    });
    // S/1 has to be registered before the other client asks for it, or that request would reach
    // the subscriber as a find too.
    ASSERT_TRUE(registrations.wait_for(1));
    EXPECT_TRUE(registrations.holds_handle(0));

    b_stack.loop.run([&] {
        // S/1 has a provider and is answered at once; S/2 has none, so it is kept and told to the
        // subscriber.
        b->get_registry()->request_service_proxy("S", "1");
        b->get_registry()->request_service_proxy("S", "2");
    });
    ASSERT_TRUE(b_ipc->wait_for_proxy_calls(1));
    const auto proxy = b_ipc->proxy_calls().at(0);
    EXPECT_EQ(proxy.provider, gateway(1));
    EXPECT_EQ(proxy.service_id, "S");
    EXPECT_EQ(proxy.instance_id, "1");
    EXPECT_EQ(proxy.registration_id, 0);
    // Only the unknown instance is a find the subscribers hear of.
    ASSERT_TRUE(a_finds.wait_for(1));
    EXPECT_EQ(a_finds.seen(), (std::vector<std::string>{"S/2"}));

    // A provider that registers later reaches the waiting process too.
    a_stack.loop.run([&] { a->get_registry()->register_service("S", "2", registrations.keep("S/2")); });
    ASSERT_TRUE(b_ipc->wait_for_proxy_calls(2));
    EXPECT_EQ(b_ipc->proxy_calls().at(1).instance_id, "2");
    // Ids come from one counter for the whole daemon: S/1 took 0, so S/2 gets 1.
    EXPECT_EQ(b_ipc->proxy_calls().at(1).registration_id, 1);

    // A client that goes away is unregistered: its pair is free again.
    a_stack.loop.run([&] {
        // The handles go first, while their client still exists to send the withdrawals.
        registrations.release_all();
        a->stop();
        a.reset();
    });
    ASSERT_TRUE(daemon.log->wait_for("client disconnected"));
    Registrations again;
    // While the first client's registration stood, this one would be refused as a duplicate.
    b_stack.loop.run([&] { b->get_registry()->register_service("S", "1", again.keep("S/1 by b")); });
    ASSERT_TRUE(again.wait_for(1));
    EXPECT_TRUE(again.holds_handle(0));
    b_stack.loop.run([&] {
        again.release_all();
        b->stop();
        b.reset();
    });
}

TEST_F(Daemon_component, registration_is_answered_after_the_waiting_requesters_are_told)
{
    daemon.start();
    // Construction order decides the endpoint numbers: the provider gets 1 and the requester 2.
    Peer provider(socket_path);
    Peer requester(socket_path);
    requester.send(method::request_service_proxy, ids("S", "1"));
    requester.send(method::request_service_proxy, ids("S", "*"));
    // The answer shows that both requests have been handled, so the registration below finds them
    // waiting.
    ASSERT_EQ(requester.connect(), gateway(2));
    provider.send(method::register_service, ids("S", "1"));
    expect_text(provider, "result S/1 0 true");
    // Both requests stay: each gets its own message.
    expect_text(requester, "create " + gateway(1) + " S/1 0");
    expect_text(requester, "create " + gateway(1) + " S/1 0");

    // Duplicates are refused over the same and over another connection,
    // without using up an id.
    provider.send(method::register_service, ids("S", "1"));
    expect_text(provider, "result S/1 65535 false");
    requester.send(method::register_service, ids("S", "1"));
    expect_text(requester, "result S/1 65535 false");
    // The id is 1 although two refusals came in between, so the counter moves on success alone.
    requester.send(method::register_service, ids("S", "3"));
    expect_text(requester, "result S/3 1 true");
    EXPECT_TRUE(daemon.log->contains("service registration failed - service already registered (S / 1)"));
}

TEST_F(Daemon_component, withdrawals_reach_requesters_and_unknown_withdrawals_are_ignored)
{
    daemon.start();
    Peer provider(socket_path);
    Peer requester(socket_path);
    // The two peers are not synchronized here, and need not be: a request before the registration
    // waits for it, and one after it is answered from the table.
    requester.send(method::request_service_proxy, ids("S", "1"));
    provider.send(method::register_service, ids("S", "1"));
    expect_text(provider, "result S/1 0 true");
    expect_text(requester, "create " + gateway(1) + " S/1 0");

    // Not held by this connection: nothing happens, and no answer.
    requester.send(method::unregister_service, payload(protocol::Unregister_service{"S", "1", 0}));
    // The provider does hold a registration for S, but not for this instance.
    provider.send(method::unregister_service, payload(protocol::Unregister_service{"S", "7", 0}));
    // The id in the message is not what identifies the registration.
    provider.send(method::unregister_service, payload(protocol::Unregister_service{"S", "1", 99}));
    // The requester is told id 0, the one stored with the registration, not the 99 sent with the
    // withdrawal. Had either earlier message taken effect, it would not be the provider's own
    // withdrawal that is seen here.
    expect_text(requester, "unregister S/1 0");
    ASSERT_EQ(provider.connect(), gateway(1));
    // Nothing arrived before the connect answer, so the withdrawals were not answered, neither the
    // valid one nor the unknown one.
    EXPECT_TRUE(provider.before_connect_result.empty());
    ASSERT_EQ(requester.connect(), gateway(2));
    EXPECT_TRUE(requester.before_connect_result.empty());
}

TEST_F(Daemon_component, a_process_that_goes_away_is_withdrawn_and_its_requesters_told)
{
    daemon.start();
    auto provider = std::make_unique<Peer>(socket_path);
    Peer requester(socket_path);
    Peer subscriber(socket_path);
    subscriber.send(method::subscribe_find_notification, {});
    // Makes sure the subscription is in place before the find is sent over another connection.
    ASSERT_EQ(subscriber.connect(), gateway(3));
    requester.send(method::request_service_proxy, ids("S", "*"));
    expect_text(subscriber, "find S/*");
    provider->send(method::register_service, ids("S", "1"));
    provider->send(method::register_service, ids("S", "2"));
    expect_text(*provider, "result S/1 0 true");
    expect_text(*provider, "result S/2 1 true");
    expect_text(requester, "create " + gateway(1) + " S/1 0");
    expect_text(requester, "create " + gateway(1) + " S/2 1");

    // Closes without withdrawing anything, so the daemon has to find the two registrations by
    // their connection.
    provider->close(); // as a killed process
    expect_text(requester, "unregister S/1 0");
    expect_text(requester, "unregister S/2 1");
    ASSERT_TRUE(daemon.log->wait_for("client disconnected"));
    // Subscribers hear of finds, never of registrations or withdrawals.
    ASSERT_EQ(subscriber.connect(), gateway(3));
    EXPECT_TRUE(subscriber.before_connect_result.empty());

    Peer successor(socket_path);
    successor.send(method::register_service, ids("S", "1"));
    expect_text(successor, "result S/1 2 true");
    expect_text(requester, "create " + gateway(4) + " S/1 2");
    // Counted after the successor has been served, so a second report of the same end would show.
    std::size_t disconnects = 0;
    for (const auto& line : daemon.log->lines()) {
        disconnects += line.text == "client disconnected" ? 1 : 0;
    }
    EXPECT_EQ(disconnects, 1u);
}

TEST_F(Daemon_component, repeated_finds_are_kept_once_and_one_past_the_share_is_refused_alone)
{
    daemon.start();
    Peer requester(socket_path);
    Peer provider(socket_path);
    // Taken from the daemon's own limits, so the test follows when the limit is changed.
    constexpr std::size_t limit = limits::per_process.finds;

    // The same find, more often than the limit: kept once, so one message per
    // later registration, and nothing refused.
    for (std::size_t i = 0; i < limit + 10; ++i) {
        requester.send(method::request_service_proxy, ids("S", "1"));
    }
    // Answered in order: every find has been handled once this comes back.
    ASSERT_EQ(requester.connect(), gateway(1));
    provider.send(method::register_service, ids("S", "1"));
    expect_text(provider, "result S/1 0 true");
    // One message, although the find was sent limit + 10 times; further copies would be collected
    // by the connect that follows.
    expect_text(requester, "create " + gateway(2) + " S/1 0");
    ASSERT_EQ(requester.connect(), gateway(1));
    EXPECT_TRUE(requester.before_connect_result.empty());

    // Distinct finds up to the limit are served, and a repeat at the limit
    // too; each one beyond is answered with its refusal, told once, and the
    // process keeps its connection and what it holds.
    for (std::size_t i = 1; i < limit; ++i) {
        requester.send(method::request_service_proxy, ids("T", std::to_string(i).c_str()));
    }
    // With the share full, a repeat must be recognized before the limit is applied, or it would be
    // refused.
    requester.send(method::request_service_proxy, ids("S", "1"));
    ASSERT_EQ(requester.connect(), gateway(1));
    EXPECT_TRUE(requester.before_connect_result.empty());
    for (const char* beyond : {"beyond", "further"}) {
        requester.send(method::request_service_proxy, ids("T", beyond));
        expect_text(requester, std::string("refused T/") + beyond);
    }
    // The daemon refused two finds, yet the log line for this process must appear once.
    std::size_t told = 0;
    for (const auto& line : daemon.log->lines()) {
        told += line.text == "service proxy request refused - too many service proxy requests (" + gateway(1) +
                ": the process holds its share)";
    }
    EXPECT_EQ(told, 1u);
    // A find kept before the refusals is still served, which shows that the process lost nothing
    // it held.
    provider.send(method::register_service, ids("T", "1"));
    expect_text(provider, "result T/1 1 true");
    expect_text(requester, "create " + gateway(2) + " T/1 1");
    EXPECT_FALSE(daemon.log->contains("client connection: failed (connection declined)"));
}

// However often a process subscribes, each find reaches it once; however
// often it repeats a find, the subscribers hear of it once.
TEST_F(Daemon_component, repeated_subscriptions_and_finds_of_a_process_are_its_first)
{
    daemon.start();
    Peer subscriber(socket_path);
    Peer finder(socket_path);
    for (int i = 0; i < 100; ++i) {
        subscriber.send(method::subscribe_find_notification, {});
    }
    // The subscriptions have to be handled before the first find is sent, since the two peers use
    // separate connections.
    ASSERT_EQ(subscriber.connect(), gateway(1));
    for (int i = 0; i < 100; ++i) {
        finder.send(method::request_service_proxy, ids("U", "1"));
    }
    // Waits until the finds are handled; the subscriber's connect after it then collects every
    // message they caused.
    ASSERT_EQ(finder.connect(), gateway(2));
    ASSERT_EQ(subscriber.connect(), gateway(1));
    // A single message rules out both kinds of repetition, the 100 subscriptions and the 100
    // finds.
    ASSERT_EQ(subscriber.before_connect_result.size(), 1u);
    EXPECT_EQ(text_of(subscriber.before_connect_result.front()), "find U/1");
}

// A process's registrations are bounded by count and by the bytes of their
// names: past either the daemon answers as it does a duplicate, says so
// once, and a withdrawal makes room again.
TEST_F(Daemon_component, registrations_past_a_process_share_are_refused_and_told_once)
{
    daemon.start();
    Peer registrar(socket_path);
    constexpr std::size_t limit = limits::per_process.registrations;
    // Fills the share exactly and uses up the ids from 0 to limit - 1.
    for (std::size_t i = 0; i < limit; ++i) {
        registrar.send(method::register_service, ids("S", std::to_string(i).c_str()));
    }
    for (std::size_t i = 0; i < limit; ++i) {
        ASSERT_EQ(word(text_of(registrar.read_frame()), 3), "true") << i;
    }
    for (const char* beyond : {"beyond", "further"}) {
        registrar.send(method::register_service, ids("S", beyond));
        // The answer is the same as for a duplicate, so the log is what tells the two refusals
        // apart.
        expect_text(registrar, std::string("result S/") + beyond + " 65535 false");
    }
    std::size_t told = 0;
    for (const auto& line : daemon.log->lines()) {
        told += line.text == "service registration refused - too many registrations (" + gateway(1) +
                ": the process holds its share)";
    }
    EXPECT_EQ(told, 1u);
    // Frees one place, so that the name refused just before can now be registered.
    registrar.send(method::unregister_service, payload(protocol::Unregister_service{"S", "0", 0}));
    registrar.send(method::register_service, ids("S", "beyond"));
    // The new id equals the limit: the ids below it were given out above, the refusals took none,
    // and the freed id 0 is not used again.
    expect_text(registrar, "result S/beyond " + std::to_string(limit) + " true");
    registrar.close();
    ASSERT_TRUE(daemon.log->wait_for("client disconnected"));

    // Names of 60,000 bytes: four fit the process's share of name bytes.
    Peer long_names(socket_path);
    const std::string name(60000, 'n');
    // Four names come to 240,000 bytes and a fifth to 300,000, which is past the share. The count
    // of registrations is far from its own limit here, so the bytes decide.
    for (int i = 0; i < 5; ++i) {
        long_names.send(method::register_service, ids(name.c_str(), std::to_string(i).c_str()));
        EXPECT_EQ(word(text_of(long_names.read_frame()), 3), i < 4 ? "true" : "false") << i;
    }
}

// One process holds at most its share of the registry's connections.
TEST_F(Daemon_component, a_process_holds_at_most_its_share_of_connections)
{
    daemon.start();
    std::vector<std::unique_ptr<Peer>> peers;
    for (std::size_t i = 0; i < limits::connections_per_process; ++i) {
        // The peers stay in the vector so that their connections remain open and keep their
        // places.
        peers.push_back(std::make_unique<Peer>(socket_path));
        EXPECT_FALSE(peers.back()->connect().empty()) << i;
    }
    // The peers all live in the test's own process, so the daemon counts them under one uid and
    // pid and this one is past the share.
    Peer refused(socket_path);
    EXPECT_TRUE(refused.sees_close());
    EXPECT_TRUE(daemon.log->contains("rpc connection refused - no place for the peer (uid " +
                                     std::to_string(::getuid()) + " pid " + std::to_string(::getpid()) +
                                     " holds its " + std::to_string(limits::connections_per_process) +
                                     " places)"));
    // The place goes back before the daemon tells of the end.
    peers.front()->close();
    // The daemon gives the place back before it logs the end, so after this line a new connection
    // must be let in.
    ASSERT_TRUE(daemon.log->wait_for("client disconnected"));
    Peer again(socket_path);
    EXPECT_FALSE(again.connect().empty());
}

TEST_F(Daemon_component, a_malformed_message_drops_only_that_connection_once)
{
    daemon.start();
    struct Case {
        const char* name;
        Bytes frame;
    };
    const Bytes truncated_register = {0x3A, 0x5D, 0x10, 0x00, 0x02, 0x00, 0x06, 0x00,
                                      0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 'S',  'x'};
    const std::vector<Case> cases = {
        {"daemon-to-process method", hex("3A 5D 10 00 03 00 00 00 00 00")},
        {"unknown method", hex("3A 5D 10 00 63 00 00 00 00 00")},
        {"other interface", hex("3A 5D 11 00 00 00 00 00 00 00")},
        {"bad magic", hex("00 00 10 00 00 00 00 00 00 00")},
        {"payload ends inside a field", truncated_register},
        {"payload longer than the limit", hex("3A 5D 10 00 02 00 FF FF FF FF")},
    };
    Peer requester(socket_path);
    requester.send(method::request_service_proxy, ids("S", "*"));
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peer bad(socket_path);
        const std::string instance = std::to_string(number++);
        // The peer registers first, so that dropping its connection has an effect that the
        // requester can see.
        bad.send(method::register_service, ids("S", instance.c_str()));
        // "result S/<instance> <id> true"
        const auto result = text_of(bad.read_frame());
        const auto id = word(result, 2);
        // connect returns the peer's endpoint, which the requester must have been given as the
        // provider. The id is taken from the daemon's own answer.
        expect_text(requester, "create " + bad.connect() + " S/" + instance + " " + id);
        bad.send_raw(c.frame);
        EXPECT_TRUE(bad.sees_close());
        // Withdrawn once; the other process is served as before.
        expect_text(requester, "unregister S/" + instance + " " + id);
        // An answer shows that this connection survived, and the empty list after it that the
        // withdrawal was not sent twice.
        EXPECT_FALSE(requester.connect().empty());
        EXPECT_TRUE(requester.before_connect_result.empty());
    }
    std::size_t failures = 0;
    for (const auto& line : daemon.log->lines()) {
        if (line.text == "client connection: failed (communication syntax error)") {
            ++failures;
            EXPECT_EQ(line.id, 0x4203u);
            EXPECT_EQ(line.level, nx::com::log::Logger::Level::error);
        }
    }
    // Exactly one error line for each case, so no dropped connection was reported twice.
    EXPECT_EQ(failures, cases.size());
}

TEST_F(Daemon_component, bytes_after_the_last_field_are_ignored_and_empty_ids_are_ids)
{
    daemon.start();
    Peer peer(socket_path);
    auto padded = ids("", "");
    // One byte more than the two names need; the registration must succeed all the same.
    padded.push_back(0xAB);
    peer.send(method::register_service, padded);
    // Both names are empty, so nothing but the slash between them is left in the text.
    expect_text(peer, "result / 0 true");
    // The connect is answered as usual although it carries three bytes of payload.
    peer.send(method::connect, hex("01 02 03"));
    EXPECT_EQ(text_of(peer.read_frame()), gateway(1));
}

TEST_F(Daemon_component, the_daemons_own_process_uses_the_same_tables)
{
    daemon.start();
    Peer remote(socket_path);
    remote.send(method::register_service, ids("S", "1"));
    expect_text(remote, "result S/1 0 true");

    Registrations own;
    Finds own_finds;
    // The own port works without a connection, and its answers come during the calls. The results
    // can be checked as soon as this block has run, without waiting.
    daemon.stack.loop.run([&] {
        daemon.registry->subscribe_find_notification(own_finds.callback());
        daemon.registry->register_service("S", "1", own.keep("taken"));
        daemon.registry->register_service("S", "2", own.keep("mine"));
        // Forwarded once per pair.
        daemon.registry->request_service_proxy("S", "1");
        daemon.registry->request_service_proxy("S", "1");
        daemon.registry->request_service_proxy("T", "1");
    });
    ASSERT_EQ(own.count(), 2u);
    EXPECT_FALSE(own.holds_handle(0));
    EXPECT_TRUE(own.holds_handle(1));
    ASSERT_EQ(daemon.own_ipc->proxy_calls().size(), 1u);
    EXPECT_EQ(daemon.own_ipc->proxy_calls()[0].provider, gateway(1));
    EXPECT_EQ(own_finds.seen(), (std::vector<std::string>{"T/1"}));

    remote.send(method::request_service_proxy, ids("S", "2"));
    // Endpoint 0 tells the remote process that the provider is the daemon's own process.
    expect_text(remote, "create " + gateway(0) + " S/2 1");
    // A handle the callback leaves in place withdraws at once.
    daemon.stack.loop.run(
        [&] { daemon.registry->register_service("U", "1", [](std::unique_ptr<Registration_base>&&) {}); });
    remote.send(method::register_service, ids("U", "1"));
    // S/1 and S/2 took ids 0 and 1, and the handle dropped above had taken 2 before it was
    // withdrawn, so this registration gets 3.
    expect_text(remote, "result U/1 3 true");

    // The own handles are released before the stop, so the remote process hears of S/2 through an
    // ordinary withdrawal.
    daemon.stack.loop.run([&] { own.release_all(); });
    expect_text(remote, "unregister S/2 1");
    daemon.stop();
    bool called = false;
    daemon.stack.loop.run([&] {
        daemon.registry->register_service("V", "1", [&](std::unique_ptr<Registration_base>&&) { called = true; });
    });
    // After the stop the callback is not called at all, not even with an empty handle.
    EXPECT_FALSE(called);
}

TEST_F(Daemon_component, stop_withdraws_every_process_and_ends_listening)
{
    daemon.start();
    Peer first(socket_path);
    Peer second(socket_path);
    first.send(method::register_service, ids("S", "1"));
    expect_text(first, "result S/1 0 true");
    second.send(method::register_service, ids("S", "2"));
    expect_text(second, "result S/2 1 true");
    daemon.stack.loop.run([&] { daemon.registry->request_service_proxy("S", "*"); });
    ASSERT_EQ(daemon.own_ipc->proxy_calls().size(), 2u);

    daemon.stop();
    EXPECT_EQ(daemon.own_ipc->stop_calls(), 1);
    // No longer listening.
    EXPECT_THROW(Peer late(socket_path), std::system_error);
    // Ports and their connections end with the component.
    daemon.destroy();
    // The peers did not close their own side; the connections end because the component's ports
    // are gone.
    EXPECT_TRUE(first.sees_close());
    EXPECT_TRUE(second.sees_close());
}

TEST_F(Daemon_component, listening_failure_is_fatal)
{
    // The directory in this path was not created, so the socket cannot be made there.
    Daemon broken(dir.file("missing/registry.sock"));
    broken.start();
    EXPECT_TRUE(broken.log->contains("daemon listening: failed"));
    // A failed start does not come back as an exception; it shows in the log and in one
    // termination.
    EXPECT_EQ(broken.log->terminations(), 1);
}

TEST_F(Daemon_component, a_second_daemon_never_takes_over_a_live_socket)
{
    daemon.start();
    Daemon second(socket_path);
    second.start();
    EXPECT_TRUE(second.log->contains("daemon listening: failed"));
    EXPECT_EQ(second.log->terminations(), 1);
    // The first daemon still answers on its path (the second one's look at
    // the path may have been a connection of its own).
    Peer peer(socket_path);
    // rfind from position 0 tests whether the text starts with the prefix. The number after it is
    // left open, because the second daemon may have used up an endpoint by connecting.
    EXPECT_EQ(peer.connect().rfind(daemon.gateway_prefix, 0), 0u);
}

// Uses its own daemon instead of the fixture's, because the executor has to be passed in when the
// daemon is built.
TEST(Daemon_component_lifetime, queued_status_tasks_outliving_the_component_do_nothing)
{
    Temp_dir dir;
    // Keeps the tasks it is given until the test takes them, so they can be run after the
    // component is gone.
    auto executor = std::make_shared<Held_executor>();
    Daemon daemon(dir.file("registry.sock"), executor);
    daemon.start();
    {
        Peer peer(dir.file("registry.sock"));
        peer.send(method::register_service, ids("S", "1"));
        EXPECT_EQ(text_of(peer.read_frame()), "result S/1 0 true");
    }
    // The peer's end has queued a task by now; going on sooner could leave nothing to run later.
    ASSERT_TRUE(executor->wait_for(1));
    daemon.stop();
    daemon.destroy();
    // Taken after the component is destroyed, so that running them would touch freed ports if a
    // task relied on those still being there.
    auto tasks = executor->take();
    daemon.stack.loop.run([&] {
        for (auto& task : tasks) {
            task();
        }
    });
    // The tasks ran but did not report the disconnect, since the port they tell about no longer
    // exists.
    EXPECT_FALSE(daemon.log->contains("client disconnected"));
}

} // namespace
} // namespace oz::com::registry::test
