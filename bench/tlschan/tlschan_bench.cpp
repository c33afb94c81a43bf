// The plug-in's PSK channels against raw Botan endpoints that do the same
// work by hand: handshakes per second (the plug-in reads its key from a
// SoftHSM 2 token; the reference holds it in memory) and record throughput.
// Both pairs talk through in-memory queues in one thread.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <botan/credentials_manager.h>
#include <botan/hex.h>
#include <botan/system_rng.h>
#include <botan/tls_callbacks.h>
#include <botan/tls_client.h>
#include <botan/tls_policy.h>
#include <botan/tls_server.h>
#include <botan/tls_session_manager.h>

#include "latency.h"
#include "nx/tls_manager/tls_manager.h"

namespace {

using nx::tls_manager::State;

// Sixteen bytes as 32 hex digits. Token hands the text to the provisioning tool and
// Reference_credentials decodes it, so both pairs run with the same pre-shared key.
const std::string key_hex = "0123456789abcdef0123456789abcdef";

// A SoftHSM token with the key of the pair {gw.zone1, cam.zone1} and the
// configuration that names it; removed with the object.
class Token {
public:
    // The order matters. SOFTHSM2_CONF must be set before run(), because the provisioning tool is
    // a child process that finds the token directory through the inherited environment. The PIN
    // file must exist before "init" and "psk" name it, and the token must be initialised before a
    // key can go into it.
    Token()
    {
        // mkdtemp replaces the six X in place, so it needs a writable string; afterwards pattern
        // holds the real path.
        std::string pattern = std::filesystem::temp_directory_path().string() + "/tlschan_bench.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
        std::filesystem::create_directory(m_path + "/tokens");
        write("softhsm2.conf", "directories.tokendir = " + m_path + "/tokens\nlog.level = ERROR\n");
        ::setenv("SOFTHSM2_CONF", (m_path + "/softhsm2.conf").c_str(), 1);
        write("pin", "24681357\n");
        std::filesystem::permissions(m_path + "/pin", std::filesystem::perms::owner_read);
        run("init nx-tee " + m_path + "/pin");
        run("psk nx-tee " + m_path + "/pin 7 " + key_hex);
        // The module path is a string literal macro joined in at compile time, while m_path is
        // added at run time. KeyID 7 has to match the number in the "psk" command above, and the
        // two domains are the names that Plugin_pair gives to create_client and create_server.
        write("security.json", R"({"PortToSecurityLevelMapping": [],
            "DomainCombinationToKeyNameMapping": [{"Domain_1": "gw.zone1", "Domain_2": "cam.zone1", "KeyID": 7}],
            "IpMaskToDomainMapping": [], "Pkcs11Module": ")" NX_TOKEN_MODULE_PATH R"(",
            "UserPinFile": ")" + m_path + R"(/pin"})");
    }
    ~Token() { std::filesystem::remove_all(m_path); }
    std::string configuration() const { return m_path + "/security.json"; }

private:
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next step reads it.
    void write(const std::string& name, const std::string& text) { std::ofstream(m_path + "/" + name) << text; }
    static void run(const std::string& arguments)
    {
        const std::string command = std::string(NX_TOKEN_PROVISION_PATH) + " " NX_TOKEN_MODULE_PATH " " + arguments;
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("provisioning failed: " + command);
        }
    }
    std::string m_path;
};

// Bytes in flight from one side to the other.
using Queue = std::deque<std::vector<std::uint8_t>>;

// Joins one plug-in channel to an outgoing queue. The channel gets a reference to this object as
// its callbacks, so the object must stay at its address; Plugin_pair builds it in place as a
// member. The destructor gives the channel back through destruct().
class Plugin_side final : public nx::tls_manager::Callbacks {
public:
    Plugin_side(nx::tls_manager::Channel* channel, Queue& out) : m_channel(channel), m_out(out)
    {
        m_channel->register_callbacks(*this);
    }
    ~Plugin_side() { m_channel->destruct(); }
    // The bytes are copied, so the caller's buffer matters only during the call.
    void send(const std::uint8_t* data, std::size_t length) override { m_out.emplace_back(data, data + length); }
    void receive(std::uint64_t, const std::uint8_t*, std::size_t length) override { received += length; }
    // Reporting any state other than tls_active clears the flag again.
    void state_change(State state) override { active = state == State::tls_active; }
    nx::tls_manager::Channel& channel() { return *m_channel; }
    bool active = false;
    std::size_t received = 0;

private:
    nx::tls_manager::Channel* m_channel;
    Queue& m_out;
};

// Empties a queue in order. Each message is moved out and popped before the callback runs, so the
// callback may append to the same queue; the loop then picks up what was added.
void deliver(Queue& queue, const std::function<void(const std::vector<std::uint8_t>&)>& into)
{
    while (!queue.empty()) {
        auto bytes = std::move(queue.front());
        queue.pop_front();
        into(bytes);
    }
}

// Construction runs a whole handshake, so a finished object has two active channels. If the
// constructor throws, the destructor body does not run, but the members are still destroyed and
// both channels are released.
struct Plugin_pair {
    explicit Plugin_pair(nx::tls_manager::Component& component)
        : client(component.get_com_endpoints().create_client("cam.zone1", nx::tls_manager::Security_level::confidential,
                                                             false),
                 to_server),
          server(component.get_com_endpoints().create_server("gw.zone1", nx::tls_manager::Security_level::confidential,
                                                             false),
                 to_client)
    {
        // These calls can only fill the queues; neither side sees the other's bytes until pump().
        server.channel().change_state(State::tls_active);
        client.channel().change_state(State::tls_active);
        pump();
        // pump() returns only when both queues are empty. A side that is not active by then has
        // nothing left to wait for, so this counts as failure.
        if (!client.active || !server.active) {
            throw std::runtime_error("plug-in handshake failed");
        }
    }
    ~Plugin_pair()
    {
        // Anything the channels emit while closing lands in the queues and is dropped with them.
        client.channel().change_state(State::closed);
        server.channel().change_state(State::closed);
    }
    void pump()
    {
        while (!to_server.empty() || !to_client.empty()) {
            deliver(to_server, [&](const auto& bytes) { server.channel().receive(bytes.data(), bytes.size()); });
            deliver(to_client, [&](const auto& bytes) { client.channel().receive(bytes.data(), bytes.size()); });
        }
    }
    // The queues are declared before the sides, which hold references to them: members are
    // destroyed in reverse order, so the queues outlive the channels.
    Queue to_server;
    Queue to_client;
    Plugin_side client;
    Plugin_side server;
};

// The reference: the same suite and policy limits, the key in memory.
class Reference_policy final : public Botan::TLS::Policy {
public:
    // Together with the next two lists this leaves plain PSK key exchange with AES-128-GCM. "AEAD"
    // stands where a separate MAC would, as GCM authenticates the record itself.
    std::vector<std::string> allowed_ciphers() const override { return {"AES-128/GCM"}; }
    std::vector<std::string> allowed_macs() const override { return {"AEAD"}; }
    std::vector<std::string> allowed_key_exchange_methods() const override { return {"PSK"}; }
    bool allow_tls10() const override { return false; }
    bool allow_tls11() const override { return false; }
    std::uint32_t session_ticket_lifetime() const override { return 0; }
};

class Reference_credentials final : public Botan::Credentials_Manager {
public:
    std::string psk_identity_hint(const std::string&, const std::string&) override { return "gw.zone1"; }
    std::string psk_identity(const std::string&, const std::string&, const std::string&) override
    {
        return "cam.zone1";
    }
    // The arguments are ignored, so both ends get the same key. It is decoded at each call, which
    // is part of the measured handshake.
    Botan::SymmetricKey psk(const std::string&, const std::string&, const std::string&) override
    {
        return Botan::SymmetricKey(Botan::hex_decode(key_hex));
    }
};

class Reference_side final : public Botan::TLS::Callbacks {
public:
    explicit Reference_side(Queue& out) : m_out(out) {}
    void tls_emit_data(const std::uint8_t data[], std::size_t size) override { m_out.emplace_back(data, data + size); }
    void tls_record_received(std::uint64_t, const std::uint8_t[], std::size_t size) override { received += size; }
    void tls_alert(Botan::TLS::Alert) override {}
    // False tells Botan not to store the session; with the no-op session managers, each handshake
    // is a full one.
    bool tls_session_established(const Botan::TLS::Session&) override { return false; }
    void tls_session_activated() override { active = true; }
    bool active = false;
    std::size_t received = 0;

private:
    Queue& m_out;
};

struct Reference_pair {
    Reference_pair()
        : client_side(to_server), server_side(to_client),
          server(server_side, server_sessions, credentials, policy, Botan::system_rng()),
          client(client_side, client_sessions, credentials, policy, Botan::system_rng(),
                 Botan::TLS::Server_Information(), Botan::TLS::Protocol_Version::TLS_V12)
    {
        // The Botan client emits its ClientHello while it is constructed, so to_server is already
        // filled here.
        pump();
        if (!client_side.active || !server_side.active) {
            throw std::runtime_error("reference handshake failed");
        }
    }
    void pump()
    {
        // Answers refill the other queue, hence the outer loop. In the handshake, the first pass
        // carries the ClientHello and the server's reply, the second the client's key exchange and
        // Finished, then the server's Finished; after that both queues are empty.
        while (!to_server.empty() || !to_client.empty()) {
            deliver(to_server, [&](const auto& bytes) { server.received_data(bytes.data(), bytes.size()); });
            deliver(to_client, [&](const auto& bytes) { client.received_data(bytes.data(), bytes.size()); });
        }
    }
    // The endpoints come last because they keep references to the callbacks, credentials, policy
    // and session managers above them.
    Queue to_server;
    Queue to_client;
    Reference_side client_side;
    Reference_side server_side;
    Reference_policy policy;
    Reference_credentials credentials;
    Botan::TLS::Session_Manager_Noop client_sessions;
    Botan::TLS::Session_Manager_Noop server_sessions;
    Botan::TLS::Server server;
    Botan::TLS::Client client;
};

Token* g_token = nullptr;
// Set by main before the benchmarks run and released there after them; the benchmarks only borrow
// it.
nx::tls_manager::Component* g_component = nullptr;

void BM_Plugin_handshake(benchmark::State& state)
{
    for (auto _ : state) {
        // The pair is also destroyed inside the loop, so closing the channels counts towards the
        // handshake time.
        Plugin_pair pair(*g_component);
        benchmark::DoNotOptimize(pair.client.active);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Reference_handshake(benchmark::State& state)
{
    for (auto _ : state) {
        Reference_pair pair;
        benchmark::DoNotOptimize(pair.client_side.active);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Plugin_records(benchmark::State& state)
{
    // The handshake happens once, before the timed loop.
    Plugin_pair pair(*g_component);
    const std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        pair.client.channel().send(payload.data(), payload.size());
        // Delivers the record at once, so an iteration covers both protecting and opening it and
        // leaves the queues empty.
        pair.pump();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

void BM_Reference_records(benchmark::State& state)
{
    Reference_pair pair;
    const std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        pair.client.send(payload.data(), payload.size());
        pair.pump();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

BENCHMARK(BM_Plugin_handshake);
BENCHMARK(BM_Reference_handshake);
// 16384 bytes is the largest plaintext a TLS record can hold, so it shows bulk cost, while 64
// shows the cost per record.
BENCHMARK(BM_Plugin_records)->Arg(64)->Arg(16384);
BENCHMARK(BM_Reference_records)->Arg(64)->Arg(16384);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Token token;
    g_token = &token;
    // The token must exist first: the configuration names its key and PIN file.
    g_component = nx::tls_manager::create_component(token.configuration().c_str());
    if (g_component == nullptr) {
        std::fprintf(stderr, "tlschan_bench: the plug-in could not be created\n");
        return 1;
    }
    nx::bench::Ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.print_ratio("BM_Plugin_handshake", "BM_Reference_handshake");
    reporter.print_ratio("BM_Plugin_records/64", "BM_Reference_records/64");
    reporter.print_ratio("BM_Plugin_records/16384", "BM_Reference_records/16384");
    // Comes before the return, where the Token destructor deletes the files the component was
    // configured with.
    g_component->destruct();
    benchmark::Shutdown();
    return 0;
}
