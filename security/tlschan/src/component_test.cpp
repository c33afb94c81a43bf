// The plug-in's entry and component at their boundary: what a caller gets
// for bad requests, and that nothing is thrown back.

#include <dlfcn.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <sstream>
#include <thread>

#include "component.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "nx/tls_manager/tls_manager.h"
#include "nx/token/standin.h"
#include "test_rounds.h"

namespace {

using ara::log::LogLevel;
using nx::tls_manager::Policy;
using nx::tls_manager::State;

// The addresses are from a block reserved for documentation. The configuration below maps gateway
// to gw.zone1 and camera to cam.zone1, and has no mask for unknown.
const std::uint8_t gateway[4] = {192, 0, 2, 10};
const std::uint8_t camera[4] = {192, 0, 2, 20};
const std::uint8_t unknown[4] = {192, 0, 2, 99};
const std::uint8_t nameless[4] = {192, 0, 2, 30}; // in a domain with an empty name

// What the plug-in made goes with its own destruct.
struct Destruct {
    // One template serves both pointer types below. destruct() ends the object, so these pointers
    // must never fall back on a plain delete.
    template <typename Made>
    void operator()(Made* made) const
    {
        if (made != nullptr) {
            made->destruct();
        }
    }
};
using Channel_ptr = std::unique_ptr<nx::tls_manager::Channel, Destruct>;
using Component_ptr = std::unique_ptr<nx::tls_manager::Component, Destruct>;

// The owner of one side of a pair joined in memory.
struct Peer final : nx::tls_manager::Callbacks {
    // Only queues the bytes. Passing them straight on would call the other channel from within
    // this channel's own call; the tests decide instead when, and in what pieces, they travel.
    void send(const std::uint8_t* data, std::size_t length) override
    {
        out.append(reinterpret_cast<const char*>(data), length);
    }
    void receive(std::uint64_t, const std::uint8_t* data, std::size_t length) override
    {
        received.append(reinterpret_cast<const char*>(data), length);
    }
    // Keeps the whole history in order, so a test can notice a repeated or an extra state and not
    // just the last one.
    void state_change(State state) override { states.push_back(state); }
    std::string out; // bytes on their way to the other side
    std::string received;
    std::vector<State> states;
};

// Callers pass std::exchange(owner.out, {}), which empties the queue before the channel runs, so
// no byte is delivered twice.
void feed(nx::tls_manager::Channel& channel, const std::string& bytes)
{
    channel.receive(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// A PSK client and server of `component` for gateway:1500 and camera, both
// through their handshake, each flight handed over whole.
testing::AssertionResult join_in_memory(nx::tls_manager::Component& component, Peer& client_owner, Peer& server_owner,
                                        Channel_ptr& client, Channel_ptr& server)
{
    // Port 1500 lies in the configured range 1000 to 1999, whose level is confidential, so both
    // requests lead to a pre-shared key channel.
    Policy policy = Policy::unknown;
    client.reset(component.get_com_endpoints().create_client(4, gateway, 1500, camera, false, &policy));
    server.reset(component.get_com_endpoints().create_server(4, gateway, 1500, camera, false, &policy));
    if (!client || !server) {
        return testing::AssertionFailure() << "no channel";
    }
    client->register_callbacks(client_owner);
    server->register_callbacks(server_owner);
    // The server is activated first so that it has an endpoint by the time the client's hello is
    // fed to it. It must stay silent until then.
    server->change_state(State::tls_active);
    if (!server_owner.out.empty()) {
        return testing::AssertionFailure() << "the server spoke first";
    }
    client->change_state(State::tls_active);
    if (client_owner.out.empty()) {
        return testing::AssertionFailure() << "no hello before change_state returned";
    }
    // Each turn carries the client's bytes over and then the server's answer back. The limit of 10
    // turns makes a handshake that never settles fail in the state check below instead of looping
    // forever.
    for (int turn = 0; turn < 10 && !(client_owner.out.empty() && server_owner.out.empty()); ++turn) {
        feed(*server, std::exchange(client_owner.out, {}));
        feed(*client, std::exchange(server_owner.out, {}));
    }
    // The whole history is compared, so the owners passed in must be fresh: one that already saw a
    // session would fail here.
    const std::vector<State> active{State::tls_setup, State::tls_active};
    if (client_owner.states != active || server_owner.states != active) {
        return testing::AssertionFailure() << "the handshake did not end active on both sides";
    }
    return testing::AssertionSuccess();
}

class Component_boundary : public testing::Test {
protected:
    // Writes the file anew under the same name on each call and returns its path. The text in
    // extra lands right after the last value, so it must begin with a comma, as in the
    // "TokenLabel" use below.
    std::string configuration(const std::string& extra = "")
    {
        return m_folder.write("security.json",
                              R"({
          "PortToSecurityLevelMapping": [
            {"LowRange": 1000, "HighRange": 1999, "Security": "confidential"},
            {"LowRange": 4433, "HighRange": 4433, "Security": "Confidential"},
            {"LowRange": 5000, "HighRange": 5000, "Security": "none"}],
          "DomainCombinationToKeyNameMapping": [{"Domain_1": "gw.zone1", "Domain_2": "cam.zone1", "KeyID": 7}],
          "IpMaskToDomainMapping": [
            {"IpVersion": "ipv4", "Mask": "192.0.2.10", "Domain": "gw.zone1"},
            {"IpVersion": "ipv4", "Mask": "192.0.2.20", "Domain": "cam.zone1"},
            {"IpVersion": "ipv4", "Mask": "192.0.2.30", "Domain": ""}],
          "Pkcs11Module": ")" + nx::token::Standin::module_path() +
                                  "\"" + extra + "}");
    }

    nx::testing::Temp_dir m_folder;
    nx::token::Standin m_token;
};

TEST_F(Component_boundary, creation_fails_with_one_fatal_line_and_a_null_result)
{
    // Declared first so that it records the lines of every creation attempt below.
    nx::testing::Log_capture log;
    EXPECT_EQ(nx::tls_manager::create_component(nullptr), nullptr);
    EXPECT_EQ(nx::tls_manager::create_component(m_folder.file("missing.json").c_str()), nullptr);
    ::setenv("NX_TOKEN_FAULT", "no_token", 1);
    // The fault is set for this one attempt and removed right after, so that the label case at the
    // end fails for its own reason.
    EXPECT_EQ(nx::tls_manager::create_component(configuration().c_str()), nullptr);
    ::unsetenv("NX_TOKEN_FAULT");
    EXPECT_TRUE(log.contains(LogLevel::kError, "No slots available in OP-TEE"));
    // One line for each of the three attempts so far: the null path, the missing file and the
    // token fault. The label attempt comes after this count.
    EXPECT_EQ(log.containing("Create component failed: ").size(), 3U);
    for (const auto& record : log.containing("Create component failed: ")) {
        EXPECT_EQ(record.level, LogLevel::kFatal);
    }
    // A configured label that no token has is no token either.
    EXPECT_EQ(nx::tls_manager::create_component(configuration(R"(, "TokenLabel": "other")").c_str()), nullptr);
}

TEST_F(Component_boundary, refuses_bad_requests_without_throwing)
{
    nx::testing::Log_capture log;
    auto* component = ::create_component(configuration().c_str()); // the plain symbol
    ASSERT_NE(component, nullptr);
    auto& endpoints = component->get_com_endpoints();

    // The starting value is one that none of the refusals below is expected to write, so an
    // untouched policy can be told from a written one.
    Policy policy = Policy::optional;
    EXPECT_EQ(endpoints.create_client(0, gateway, 1500, camera, false, &policy), nullptr);
    EXPECT_EQ(policy, Policy::optional);
    EXPECT_TRUE(log.contains_text("TlsManager exception caught: The address_length parameter is zero"));
    // Six is not zero, so the component's own check lets it pass and the refusal comes from
    // further down, with another message.
    EXPECT_EQ(endpoints.create_client(6, gateway, 1500, camera, false, &policy), nullptr);
    EXPECT_TRUE(log.contains_text("Invalid length of IP address"));

    // Each row changes one thing about a request. The first two share port 5000, whose level is
    // none: with a known client the answer is no_tls, but an unknown client is reported first.
    // Port 4433 fails because its level is spelled with a capital letter. An address mapped to an
    // empty domain gets a different message from an unmapped one. In the last row both ends are
    // gw.zone1, a pair that has no key.
    const struct {
        const std::uint8_t* server;
        std::uint16_t port;
        const std::uint8_t* client;
        Policy policy;
        const char* message;
    } cases[] = {
        {gateway, 5000, camera, Policy::no_tls, "No TLS needed for communication channel"},
        {gateway, 5000, unknown, Policy::unknown, "Unknown client security domain"},
        {unknown, 1500, camera, Policy::unknown, "Unknown server security domain"},
        {gateway, 4433, camera, Policy::unknown, "Unknown security level for server port: 4433"},
        {gateway, 1500, nameless, Policy::unknown,
         "Invalid security domain(s). Server domain: 'gw.zone1', client domain: ''"},
        {gateway, 1500, gateway, Policy::unknown, "Unknown pre-shared key ID"},
    };
    for (const auto& c : cases) {
        // Reset for each row, or the unknown left by one row would satisfy the next even if
        // nothing had been written.
        policy = Policy::optional;
        EXPECT_EQ(endpoints.create_server(4, c.server, c.port, c.client, false, &policy), nullptr);
        EXPECT_EQ(policy, c.policy) << c.message;
        EXPECT_TRUE(log.contains_text(c.message)) << c.message;
    }

    EXPECT_EQ(endpoints.create_client("", nx::tls_manager::Security_level::confidential, true), nullptr);
    EXPECT_TRUE(log.contains_text("The local_domain parameter is empty"));
    EXPECT_TRUE(log.contains_text("| Create DTLS client based on local domain name"));
    // Preset to a different code so that the change to unknown_error below can be seen. The null
    // host is refused by a check that gives a message only.
    nx::tls_manager::error_code = nx::tls_manager::Tls_error_code::cert_store_unavailable;
    EXPECT_EQ(endpoints.create_client(nullptr, nullptr, nullptr, false), nullptr);
    EXPECT_TRUE(log.contains_text("The host_name parameter is null"));
    EXPECT_EQ(nx::tls_manager::error_code, nx::tls_manager::Tls_error_code::unknown_error);
    // Certificate servers are refused before any argument is looked at, so the null store and
    // configuration do not matter here.
    EXPECT_EQ(endpoints.create_server("host", nullptr, nullptr, true), nullptr);
    EXPECT_TRUE(log.contains_text("DTLS server based on certificates is not supported"));
    component->destruct();
}

TEST_F(Component_boundary, channels_log_misuse_instead_of_throwing_and_report_identities)
{
    nx::testing::Log_capture log;
    auto* component = nx::tls_manager::create_component(configuration().c_str());
    ASSERT_NE(component, nullptr);
    Policy policy = Policy::unknown;
    auto* client = component->get_com_endpoints().create_client(4, gateway, 1500, camera, false, &policy);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(policy, Policy::tls_mandatory);
    EXPECT_TRUE(log.contains_text("| Create TLS client"));
    EXPECT_TRUE(log.contains_text("Creating confidential communication channel with PSK ID: 7"));

    // Without callbacks the request has to be dropped with a log line and no endpoint made, which
    // is why receive and send below still find no channel.
    client->change_state(State::tls_active); // no callbacks yet
    EXPECT_TRUE(
        log.contains(LogLevel::kFatal, "TLS client change state requested without channel/registered callbacks"));
    const std::uint8_t bytes[3] = {1, 2, 3};
    EXPECT_NO_THROW(client->receive(bytes, sizeof bytes));
    EXPECT_TRUE(log.contains(LogLevel::kFatal, "TLS client receive called without channel"));
    EXPECT_NO_THROW(client->send(bytes, sizeof bytes));
    EXPECT_TRUE(log.contains(LogLevel::kFatal, "TLS client send called without channel"));

    // Called with no buffer, it returns the size needed: 9 characters for "cam.zone1", with no
    // terminator counted.
    EXPECT_EQ(client->get_local_identity(nullptr, 0), 9U); // "cam.zone1"
    char buffer[9];
    // A buffer of exactly that size is enough, and success is reported as 0. The text is not
    // terminated, so the comparison below passes the length explicitly.
    EXPECT_EQ(client->get_local_identity(buffer, sizeof buffer), 0U);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "cam.zone1");
    EXPECT_EQ(client->get_remote_identity(nullptr, 0), 0U); // no hint before the handshake

    // Once the handshake runs, other requests than closed and tls_shutdown
    // change nothing, and the callbacks stay those the session was made with.
    struct Recording final : nx::tls_manager::Callbacks {
        void send(const std::uint8_t*, std::size_t) override { ++sent; }
        void receive(std::uint64_t, const std::uint8_t*, std::size_t) override {}
        void state_change(State state) override { states.push_back(state); }
        int sent = 0;
        std::vector<State> states;
    } first, second;
    client->register_callbacks(first);
    client->change_state(State::tls_active);
    // The hello has already gone out through the callbacks when change_state returns, with no
    // outside loop to drive it.
    EXPECT_GT(first.sent, 0); // the first flight
    client->change_state(State::tls_setup);
    client->change_state(State::tls_not_active);
    // Two requests were ignored, tls_setup and tls_not_active, with one line for each.
    EXPECT_EQ(log.count("TLS client ignoring requested change state"), 2U);
    // Starting the handshake reports no state by itself; nothing has come back from a server yet.
    EXPECT_TRUE(first.states.empty());
    client->register_callbacks(second);
    EXPECT_TRUE(log.contains(LogLevel::kError, "TLS client callbacks cannot change once the handshake was requested"));
    client->change_state(State::closed);
    // The close reaches the owner registered before the handshake, and it is the only state that
    // owner sees, as the handshake never completed.
    EXPECT_EQ(first.states, std::vector<State>{State::closed});
    EXPECT_EQ(second.sent, 0);
    EXPECT_TRUE(second.states.empty());
    client->destruct();

    // A server's first flight waits for the client; the owner sees nothing.
    auto* server = component->get_com_endpoints().create_server(4, gateway, 1500, camera, true, &policy);
    ASSERT_NE(server, nullptr);
    // Counts every kind of callback in one number, so a single comparison with 0 shows that
    // nothing at all reached the owner.
    struct Silent final : nx::tls_manager::Callbacks {
        void send(const std::uint8_t*, std::size_t) override { ++calls; }
        void receive(std::uint64_t, const std::uint8_t*, std::size_t) override { ++calls; }
        void state_change(State) override { ++calls; }
        int calls = 0;
    } owner;
    server->register_callbacks(owner);
    server->change_state(State::tls_active);
    EXPECT_EQ(owner.calls, 0);
    EXPECT_EQ(server->get_remote_identity(nullptr, 0), 0U);
    // The identities follow the role: the server's own is the gateway's domain, where the client
    // above reported the camera's.
    EXPECT_EQ(server->get_local_identity(nullptr, 0), 8U); // "gw.zone1"
    // Garbage from the network closes the session; the call returns normally.
    const std::uint8_t garbage[16] = {22, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3};
    EXPECT_NO_THROW(server->receive(garbage, sizeof garbage));
    server->destruct();
    component->destruct();
}

// Our client and our server joined in memory: what each owner sees of a
// handshake, a record cut in two, garbage in a running session, and the close.
TEST_F(Component_boundary, a_client_and_a_server_joined_in_memory_carry_records_and_close)
{
    // The number must match the KeyID that the configuration gives the pair gw.zone1 and
    // cam.zone1, because both channels look their key up by it.
    m_token.add_psk(7, "0123456789abcdef0123456789abcdef");
    Component_ptr component(nx::tls_manager::create_component(
        configuration(R"(, "UserPinFile": ")" + m_token.pin_file() + "\"").c_str()));
    ASSERT_NE(component, nullptr);
    // A failed ASSERT_TRUE returns only from this lambda, not from the test, so each call is
    // followed by a HasFatalFailure check before the channels are used.
    const auto open_pair = [&](Peer& client_owner, Peer& server_owner, Channel_ptr& client, Channel_ptr& server) {
        ASSERT_TRUE(join_in_memory(*component, client_owner, server_owner, client, server));
    };

    nx::testing::Log_capture log;
    // Declared after the component and before the channels. Destruction runs in reverse, so on any
    // early return the channels go first, while their owners and the component still exist.
    Peer client_owner, server_owner;
    Channel_ptr client, server;
    open_pair(client_owner, server_owner, client, server);
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_EQ(client->get_remote_identity(nullptr, 0), 8U); // the hint "gw.zone1"

    // A record cut in two is held until its second half arrives.
    client->send(reinterpret_cast<const std::uint8_t*>("hello"), 5);
    const std::string record = std::exchange(client_owner.out, {});
    // Guarantees that both parts are non-empty when the record is cut after 10 bytes.
    ASSERT_GT(record.size(), 10U);
    // Ten bytes include the whole 5-byte TLS record header, so the server already knows the
    // record's length and can say exactly what is missing: a record of 34 bytes would leave 24.
    feed(*server, record.substr(0, 10));
    EXPECT_TRUE(log.contains_text("TLS server needs " + std::to_string(record.size() - 10) + " byte(s) to proceed"))
        << record.size();
    // A part of a record must not surface as data; the owner gets "hello" in one piece once the
    // rest is in.
    EXPECT_TRUE(server_owner.received.empty());
    feed(*server, record.substr(10));
    EXPECT_EQ(server_owner.received, "hello");
    server->send(reinterpret_cast<const std::uint8_t*>("world"), 5);
    feed(*client, std::exchange(server_owner.out, {}));
    EXPECT_EQ(client_owner.received, "world");

    // The owner's close sends close_notify first; the peer ends at once.
    client->change_state(State::closed);
    // Checked before anything from the server is delivered, so the client's owner sees the close
    // without waiting for the peer's answer.
    EXPECT_EQ(client_owner.states.back(), State::closed);
    ASSERT_FALSE(client_owner.out.empty());
    feed(*server, std::exchange(client_owner.out, {}));
    EXPECT_TRUE(log.contains(LogLevel::kWarn, "CLOSE_NOTIFY alert: session will be closed"));
    EXPECT_EQ(server_owner.states.back(), State::closed);
    // Both sides are closed by now, so destroying them must not log the warning about an opened
    // channel. The end of this test covers the opposite case.
    client.reset();
    server.reset();
    EXPECT_FALSE(log.contains_text("destruct called with opened channel"));

    // Garbage in a running session closes it; the call returns normally.
    Peer second_client, second_server;
    open_pair(second_client, second_server, client, server);
    if (HasFatalFailure()) {
        return;
    }
    second_client.out.clear();
    second_server.out.clear();
    // The length 5 is given explicitly because the literal contains a zero byte, at which the
    // string would otherwise end.
    const std::string garbage = std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, 'x');
    feed(*server, garbage);
    EXPECT_TRUE(log.contains(LogLevel::kError, "TLS server exception caught: '"));
    EXPECT_TRUE(log.contains_text("'. TLS session will be closed"));
    EXPECT_EQ(second_server.states.back(), State::closed);
    // The bytes failed to decrypt into a record, so nothing of them may reach the owner as data.
    EXPECT_TRUE(second_server.received.empty());

    // A running client left without a close warns and sends nothing.
    log.clear();
    second_client.out.clear();
    // The server has closed, but none of its bytes were fed to this client, so the client still
    // counts as running when it is destroyed.
    client.reset();
    EXPECT_TRUE(log.contains(LogLevel::kWarn, "TLS client destruct called with opened channel"));
    EXPECT_TRUE(second_client.out.empty());
}

TEST_F(Component_boundary, the_plug_in_loads_by_path_and_builds_its_component)
{
    // RTLD_NOW resolves the library's functions at load time, so a missing one fails here and not
    // in a later call. RTLD_LOCAL keeps its symbols from serving other libraries; the entry is
    // fetched through the handle.
    void* library = ::dlopen(TLSCHAN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto create = reinterpret_cast<nx::tls_manager::Create_component_function>(
        ::dlsym(library, nx::tls_manager::create_component_symbol));
    ASSERT_NE(create, nullptr);
    auto* component = create(configuration().c_str());
    ASSERT_NE(component, nullptr);
    Policy policy = Policy::unknown;
    auto* client = component->get_com_endpoints().create_client(4, gateway, 1500, camera, true, &policy);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(policy, Policy::tls_mandatory);
    // The client and the component go before dlclose, because the code of their destructors is in
    // the library being unloaded.
    client->destruct();
    component->destruct();
    ::dlclose(library);
}

// Two components, their channels on several threads at once, from the
// first request of the process on (its logger, time base and level table
// are made while the threads meet): each thread's handshakes and records
// stay its own, a failed certificate request leaves its code on its own
// thread only, and no two requests share an instance id.
TEST_F(Component_boundary, channels_of_two_components_run_on_many_threads_at_once)
{
    m_token.add_psk(7, "0123456789abcdef0123456789abcdef");
    const std::string path = configuration(R"(, "UserPinFile": ")" + m_token.pin_file() + "\"");
    // The body reports its problems as returned text, and the single expectation at the end is
    // made on that text.
    const std::string outcome = nx::testing::run_in_fresh_process([&]() -> std::string {
        const nx::testing::Log_capture log; // every level: each line gets its prefix and time stamp
        constexpr int threads = 4;
        constexpr int ids_per_round = 500;
        const int rounds = nx::testing::rounds(5, 40);
        // Made by the first two threads; the others wait for both.
        std::atomic<nx::tls_manager::Component*> made[2] = {nullptr, nullptr};
        std::atomic<bool> creation_failed{false};
        // Each thread writes only its own element here and in ids, so neither vector needs a lock;
        // both are sized before the threads start.
        std::vector<std::string> problems(threads);
        std::vector<std::vector<std::uint16_t>> ids(threads);
        // Holds each thread until all four have arrived, so that first uses overlap instead of
        // following one another.
        std::latch start(threads);
        {
            // The jthreads join when this vector is destroyed at the end of the block. Only after
            // that may problems, ids and the components be read or destroyed.
            std::vector<std::jthread> workers;
            for (int t = 0; t < threads; ++t) {
                workers.emplace_back([&, t] {
                    std::ostringstream problem;
                    // Threads 1 and 3 make failing certificate requests; threads 0 and 2 only
                    // watch that their own code stays as it was.
                    const bool fails_certificates = t % 2 == 1;
                    nx::tls_manager::error_code = nx::tls_manager::Tls_error_code::no_certs_for_cert_set;
                    start.arrive_and_wait();
                    if (t < 2) {
                        made[t] = nx::tls_manager::create_component(path.c_str());
                        creation_failed = creation_failed || made[t] == nullptr;
                    }
                    // Threads 2 and 3 create nothing, and threads 0 and 1 wait for each other too,
                    // so both components exist before any channel is made.
                    while ((made[0] == nullptr || made[1] == nullptr) && !creation_failed) {
                        std::this_thread::yield();
                    }
                    if (creation_failed) {
                        problems[t] = "no component";
                        return;
                    }
                    // Even threads share the first component and odd ones the second, so each
                    // component serves two threads at once.
                    auto& component = *made[t % 2].load();
                    for (int round = 0; round < rounds; ++round) {
                        // As locals of the round, the channels are destroyed before their owners
                        // and long before the component.
                        Peer client_owner, server_owner;
                        Channel_ptr client, server;
                        if (const auto joined = join_in_memory(component, client_owner, server_owner, client, server);
                            !joined) {
                            problem << "round " << round << ": " << joined.message() << "; ";
                            break;
                        }
                        // The text differs by thread and round, so data that strayed from another
                        // session or an earlier round would not match.
                        const std::string text = "thread " + std::to_string(t) + " round " + std::to_string(round);
                        client->send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
                        feed(*server, std::exchange(client_owner.out, {}));
                        if (server_owner.received != text) {
                            problem << "round " << round << " received '" << server_owner.received << "'; ";
                        }
                        if (fails_certificates) {
                            // Set again in each round, because the previous round's failure left
                            // unknown_error here and would hide a code that was not stored.
                            nx::tls_manager::error_code = nx::tls_manager::Tls_error_code::cert_store_unavailable;
                            if (component.get_com_endpoints().create_client(nullptr, nullptr, nullptr, false) !=
                                nullptr) {
                                problem << "a certificate client without a host; ";
                            }
                            if (nx::tls_manager::error_code != nx::tls_manager::Tls_error_code::unknown_error) {
                                problem << "the failure's code is not on its thread; ";
                            }
                        } else if (nx::tls_manager::error_code !=
                                   nx::tls_manager::Tls_error_code::no_certs_for_cert_set) {
                            problem << "another thread's failure changed this thread's code; ";
                        }
                        // Draws ids directly, far more than the channels alone would take, so that
                        // the threads really compete for the counter.
                        for (int i = 0; i < ids_per_round; ++i) {
                            ids[t].push_back(nx::tls_manager_botan::Component::next_instance_id());
                        }
                    }
                    problems[t] = problem.str();
                });
            }
        }
        // Every channel went with its thread, before its component.
        const Component_ptr first(made[0]), second(made[1]);
        std::string outcome;
        std::set<std::uint16_t> distinct;
        std::size_t taken = 0;
        for (int t = 0; t < threads; ++t) {
            outcome += problems[t].empty() ? "" : "thread " + std::to_string(t) + ": " + problems[t];
            distinct.insert(ids[t].begin(), ids[t].end());
            taken += ids[t].size();
        }
        // A set keeps equal ids once, so the difference in size is the number of repeats: 10000
        // taken with 9998 distinct gives 2.
        if (distinct.size() != taken) {
            outcome += std::to_string(taken - distinct.size()) + " instance id(s) given twice";
        }
        return outcome;
    });
    EXPECT_EQ(outcome, "");
}

TEST(Component_numbering, takes_consecutive_ids_and_wraps)
{
    using nx::tls_manager_botan::Component;
    // Other tests in the process may have drawn ids before, so everything here is relative to this
    // first value.
    const std::uint16_t first = Component::next_instance_id();
    // The cast makes the expected value wrap like the counter: with first at 65535 the sum is the
    // int 65536, which becomes 0.
    EXPECT_EQ(Component::next_instance_id(), static_cast<std::uint16_t>(first + 1));
    // 65536 requests later the counter is back where it was.
    for (int i = 0; i < 65535; ++i) {
        Component::next_instance_id();
    }
    // The call above and the 65535 in the loop make 65536, a full circle, so this one must give
    // the same id as the second call did.
    EXPECT_EQ(Component::next_instance_id(), static_cast<std::uint16_t>(first + 1));
}

} // namespace
