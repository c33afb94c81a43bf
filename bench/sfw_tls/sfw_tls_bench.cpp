// The framework's TLS client socket against a Botan channel driven
// directly, both talking to the same bare Botan PSK server on [::1], in one
// binary so that the ratio lines compare like with like.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <botan/auto_rng.h>
#include <botan/credentials_manager.h>
#include <botan/system_rng.h>
#include <botan/tls_client.h>
#include <botan/tls_server.h>
#include <botan/tls_session_manager.h>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include <sfw/util/ApplicationServices.h>

#include "OEMDispatcher.h"
#include "QZ_PSK_Policy.h"
#include "latency.h"
#include "SSLManager.h"
#include "SSLSocket.h"
#include "sfwhost/sfwhost.h"

namespace {

const uint8_t key[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};
constexpr std::size_t bulkBytes = 1 << 20;

class Creds : public Botan::Credentials_Manager {
public:
    std::string psk_identity(const std::string&, const std::string&, const std::string&) override { return "bench"; }
    Botan::SymmetricKey psk(const std::string&, const std::string& context, const std::string&) override
    {
        if (context == "session-ticket") {
            return Botan::SymmetricKey();
        }
        return Botan::SymmetricKey(key, sizeof key);
    }
};

void sendAll(int fd, const uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// One Botan channel's callbacks over a descriptor: records out at once,
// plaintext counted.
class Wire : public Botan::TLS::Callbacks {
public:
    explicit Wire(int fd) : fd(fd) {}
    void tls_emit_data(const uint8_t data[], std::size_t size) override { sendAll(fd, data, size); }
    void tls_record_received(uint64_t, const uint8_t[], std::size_t size) override { received += size; }
    void tls_alert(Botan::TLS::Alert) override {}
    bool tls_session_established(const Botan::TLS::Session&) override { return false; }
    int fd;
    std::size_t received = 0;
};

// Feeds the channel until `done` or the stream ends.
template <class Done>
bool pump(int fd, Botan::TLS::Channel& channel, Done done)
{
    std::vector<uint8_t> buffer(32 * 1024);
    while (!done()) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) {
            return false;
        }
        try {
            channel.received_data(buffer.data(), static_cast<std::size_t>(n));
        } catch (const Botan::Exception&) {
            return false;
        }
        if (channel.is_closed()) {
            return done();
        }
    }
    return true;
}

// The bare Botan PSK server: one connection at a time; for every full
// `bulkBytes` of plaintext it answers one byte.
class BareServer {
public:
    BareServer()
    {
        m_listener.bind6(Poco::Net::SocketAddress("::1", 0), true, true);
        m_listener.listen(64);
        m_thread = std::thread([this] { run(); });
    }
    ~BareServer()
    {
        m_stop = true;
        Poco::Net::StreamSocket wake(m_listener.address());
        m_thread.join();
    }
    Poco::Net::SocketAddress address() const { return m_listener.address(); }

private:
    void run()
    {
        Botan::AutoSeeded_RNG rng;
        Botan::TLS::Session_Manager_Noop sessions;
        Creds creds;
        Botan::QZ_PSK_Policy policy;
        while (!m_stop) {
            Poco::Net::StreamSocket connection = m_listener.acceptConnection();
            if (m_stop) {
                return;
            }
            const int fd = connection.impl()->sockfd();
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Wire wire(fd);
            Botan::TLS::Server server(wire, sessions, creds, policy, rng);
            std::size_t answered = 0;
            pump(fd, server, [&] {
                while (server.is_active() && wire.received >= (answered + 1) * bulkBytes) {
                    const uint8_t ack = 'k';
                    server.send(&ack, 1);
                    ++answered;
                }
                return false;
            });
        }
    }

    Poco::Net::ServerSocket m_listener;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Host {
    Host()
    {
        const sfwhost_psk_entry entries[] = {{"bench", key, sizeof key}};
        psk = sfwhost_psk_create(entries, 1, "h", "bench");
        const sfwhost_sync_entry table[] = {{GetPSKClientIdentity, sfwhost_psk_answer_client_identity, psk},
                                            {GetPSKByClientIdentity, sfwhost_psk_answer_key, psk}};
        sync = sfwhost_sync_create(table, 2);
        dispatcher = new OEMInterface::OEMDispatcher;
        dispatcher->registerCallback(REQUEST_SyncRequest_Callback_ID, sync,
                                     reinterpret_cast<const void*>(&sfwhost_sync_request));
        ApplicationServices::registerService(dispatcher);
    }
    ~Host()
    {
        ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>();
        dispatcher->clearCallbacks();
        sfwhost_sync_destroy(sync);
        sfwhost_psk_destroy(psk);
    }
    sfwhost_psk* psk;
    sfwhost_sync* sync;
    Poco::SharedPtr<OEMInterface::OEMDispatcher> dispatcher;
};

// A Botan client channel driven directly over a connected descriptor.
struct DirectClient {
    explicit DirectClient(const Poco::Net::SocketAddress& address) : socket(address), wire(socket.impl()->sockfd())
    {
        const int one = 1;
        ::setsockopt(wire.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        channel = std::make_unique<Botan::TLS::Client>(wire, sessions, creds, policy, Botan::system_rng(),
                                                       Botan::TLS::Server_Information(),
                                                       Botan::TLS::Protocol_Version::TLS_V12);
    }
    bool handshake() { return pump(wire.fd, *channel, [&] { return channel->is_active(); }); }

    Poco::Net::StreamSocket socket;
    Wire wire;
    Botan::TLS::Session_Manager_Noop sessions;
    Creds creds;
    Botan::QZ_PSK_Policy policy;
    std::unique_ptr<Botan::TLS::Client> channel;
};

void sfw_tls_handshake(benchmark::State& state)
{
    Host host;
    BareServer server;
    Wexa::Sec::SSLClientManager manager(Wexa::Sec::SSLClientManager::PSK_CLIENT_AES_128_CBC);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::unique_ptr<Wexa::Sec::SSLSocket> socket(manager.createClientSocket(server.address()));
        if (!socket) {
            state.SkipWithError("handshake failed");
            return;
        }
        socket->close();
    }
    latencies.report(state);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(sfw_tls_handshake)->Unit(benchmark::kMicrosecond)->UseRealTime();

void botan_direct_handshake(benchmark::State& state)
{
    BareServer server;
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        DirectClient client(server.address());
        if (!client.handshake()) {
            state.SkipWithError("handshake failed");
            return;
        }
        client.channel->close();
    }
    latencies.report(state);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(botan_direct_handshake)->Unit(benchmark::kMicrosecond)->UseRealTime();

const std::vector<uint8_t>& chunk()
{
    static const std::vector<uint8_t> data(16 * 1024, 0x5a);
    return data;
}

void sfw_tls_bulk(benchmark::State& state)
{
    Host host;
    BareServer server;
    Wexa::Sec::SSLClientManager manager(Wexa::Sec::SSLClientManager::PSK_CLIENT_AES_128_CBC);
    std::unique_ptr<Wexa::Sec::SSLSocket> socket(manager.createClientSocket(server.address()));
    if (!socket) {
        state.SkipWithError("handshake failed");
        return;
    }
    socket->setNoDelay(true);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        for (std::size_t sent = 0; sent < bulkBytes; sent += chunk().size()) {
            socket->sendBytes(chunk().data(), static_cast<int>(chunk().size()));
        }
        char ack = 0;
        if (socket->receiveBytes(&ack, 1) != 1) {
            state.SkipWithError("no answer");
            return;
        }
    }
    latencies.report(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bulkBytes));
}
BENCHMARK(sfw_tls_bulk)->Unit(benchmark::kMillisecond)->UseRealTime();

void botan_direct_bulk(benchmark::State& state)
{
    BareServer server;
    DirectClient client(server.address());
    if (!client.handshake()) {
        state.SkipWithError("handshake failed");
        return;
    }
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        for (std::size_t sent = 0; sent < bulkBytes; sent += chunk().size()) {
            client.channel->send(chunk().data(), chunk().size());
        }
        const std::size_t before = client.wire.received;
        if (!pump(client.wire.fd, *client.channel, [&] { return client.wire.received > before; })) {
            state.SkipWithError("no answer");
            return;
        }
    }
    latencies.report(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bulkBytes));
}
BENCHMARK(botan_direct_bulk)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    nx::bench::Ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio("sfw_tls_handshake", "botan_direct_handshake");
    reporter.print_ratio("sfw_tls_bulk", "botan_direct_bulk");
    benchmark::Shutdown();
    return 0;
}
