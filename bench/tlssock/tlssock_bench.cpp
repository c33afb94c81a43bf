// Echo round trips over loopback TCP, message sizes 64 B to 64 KiB, three
// ways in one binary: raw sockets (the floor), a libtlschan channel pair
// driven by hand over the sockets (the TLS reference), and two sessions of
// the TLS socket API. Latency per round trip (p50/p99) and throughput.
//
// The library reads its configuration from a fixed path under /etc; the
// benchmark runs in a mount namespace of its own with an overlay over /etc,
// so it needs root and leaves the machine's /etc untouched.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "latency.h"
#include "nx/tls_manager/tls_manager.h"
#include "qzg/tls/tls_api.h"

namespace {

using nx::tls_manager::State;

const std::string key_hex = "0123456789abcdef0123456789abcdef";
const std::string configuration_folder = "/etc/adaptive/ap-tlsapi-telm1impl";

// A token with the domain pair's key, the configuration at the library's
// path (inside our own mount namespace) and a second copy for libtlschan.
class Setup {
public:
    // The private namespace and the overlay come first, so that the later write under /etc lands
    // in the temporary directory. The token steps follow in the order they depend on each other:
    // SoftHSM configuration, PIN file, "init", then "psk".
    Setup()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/tlssock_bench.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
        // unshare moves the calling thread into a new mount namespace; threads and child processes
        // started later inherit it. Making the whole tree private stops mounts from propagating
        // back: where "/" is a shared mount, the overlay would otherwise appear over the machine's
        // own /etc.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            throw std::runtime_error("no mount namespace (run as root)");
        }
        // Overlayfs wants both directories to exist and to be on the same filesystem, which a
        // common parent gives.
        std::filesystem::create_directories(m_path + "/upper");
        std::filesystem::create_directories(m_path + "/work");
        const std::string options = "lowerdir=/etc,upperdir=" + m_path + "/upper,workdir=" + m_path + "/work";
        if (::mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
            throw std::runtime_error("no overlay over /etc");
        }
        m_mounted = true;
        std::filesystem::create_directories(m_path + "/tokens");
        write(m_path + "/softhsm2.conf", "directories.tokendir = " + m_path + "/tokens\nlog.level = ERROR\n");
        ::setenv("SOFTHSM2_CONF", (m_path + "/softhsm2.conf").c_str(), 1);
        write(m_path + "/pin", "24681357\n");
        std::filesystem::permissions(m_path + "/pin", std::filesystem::perms::owner_read);
        run("init nx-tee " + m_path + "/pin");
        run("psk nx-tee " + m_path + "/pin 7 " + key_hex);
        // One text serves two readers: the socket library finds it at its fixed path, and
        // create_component gets the path of the copy. Both therefore use the same token, key and
        // domain pair.
        const std::string configuration = R"({"PortToSecurityLevelMapping": [],
            "DomainCombinationToKeyNameMapping": [{"Domain_1": "gw.zone1", "Domain_2": "cam.zone1", "KeyID": 7}],
            "IpMaskToDomainMapping": [], "Pkcs11Module": ")" NX_TOKEN_MODULE_PATH R"(",
            "UserPinFile": ")" + m_path + R"(/pin"})";
        // Must follow the overlay mount: new directories then go to the upper layer.
        std::filesystem::create_directories(configuration_folder);
        write(configuration_folder + "/tls_manager_configuration.json", configuration);
        write(m_path + "/security.json", configuration);
    }
    ~Setup()
    {
        if (m_mounted) {
            ::umount2("/etc", MNT_DETACH);
        }
        // Follows the unmount, as the overlay's upper and work directories lie below m_path.
        // MNT_DETACH takes the mount out of the tree even if something under /etc is still open.
        std::filesystem::remove_all(m_path);
    }
    std::string configuration() const { return m_path + "/security.json"; }

private:
    static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    static void run(const std::string& arguments)
    {
        const std::string command = std::string(NX_TOKEN_PROVISION_PATH) + " " NX_TOKEN_MODULE_PATH " " + arguments;
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("provisioning failed: " + command);
        }
    }
    std::string m_path;
    bool m_mounted = false;
};

std::shared_ptr<qzg::tls::ITLSSocketFactory> g_factory;
nx::tls_manager::Component* g_component = nullptr;

// A connected loopback TCP pair.
std::pair<int, int> tcp_pair()
{
    // The port stays 0, so the kernel picks a free one and getsockname reads it back for the
    // client. The caller owns both returned descriptors.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // One thread is enough for both ends: the kernel completes the connection into the listen
    // queue, so connect returns before accept4 is called.
    const int server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    // Without TCP_NODELAY, Nagle's algorithm could hold back small segments until earlier data is
    // acknowledged, and the latencies would show that wait.
    for (const int fd : {client, server}) {
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }
    return {client, server};
}

// A stream socket may return less than was asked for, so this loops until size bytes are there.
// End of stream and errors both give false, which is how the echo threads learn to stop.
bool read_all(int fd, std::uint8_t* data, std::size_t size)
{
    for (std::size_t got = 0; got < size;) {
        const ssize_t n = ::read(fd, data + got, size - got);
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size)
{
    for (std::size_t sent = 0; sent < size;) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; the default
        // SIGPIPE would end the process.
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void report(benchmark::State& state, nx::bench::Latencies& latencies)
{
    latencies.report(state);
    // The factor 2 counts both directions: 1,000 round trips of 1024 bytes give 2,048,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * state.range(0) * 2));
}

void BM_Raw_tcp(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    auto [client, server] = tcp_pair();
    // The descriptor is captured with an initialiser because a C++17 lambda cannot capture a
    // structured binding by name.
    std::thread echo([server = server, size] {
        std::vector<std::uint8_t> buffer(size);
        while (read_all(server, buffer.data(), size) && write_all(server, buffer.data(), size)) {
        }
    });
    std::vector<std::uint8_t> message(size, 'x');
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        // Lives until the end of the loop body, so it spans the write and the full echo.
        const auto lap = latencies.lap();
        write_all(client, message.data(), size);
        read_all(client, message.data(), size);
    }
    ::shutdown(client, SHUT_RDWR);
    // The echo thread sits in a blocking read until the shutdown ends its stream; without that,
    // join would not return. The descriptors are closed only once the thread is gone.
    echo.join();
    ::close(client);
    ::close(server);
    report(state, latencies);
}

// One end of a libtlschan channel pair, moving records over its socket.
class Channel_end final : public nx::tls_manager::Callbacks {
public:
    Channel_end(nx::tls_manager::Channel* channel, int fd) : m_channel(channel), m_fd(fd)
    {
        m_channel->register_callbacks(*this);
    }
    // Releases the channel only; the descriptor stays with the benchmark that opened it.
    ~Channel_end() { m_channel->destruct(); }
    void send(const std::uint8_t* data, std::size_t length) override { write_all(m_fd, data, length); }
    // Decrypted bytes are collected here, because record boundaries need not match the message
    // boundaries that read() works with.
    void receive(std::uint64_t, const std::uint8_t* data, std::size_t length) override
    {
        m_plain.insert(m_plain.end(), data, data + length);
    }
    void state_change(State state) override { m_state = state; }

    // Starts the handshake, then feeds socket data to the channel until state_change() reports an
    // outcome. False means that the channel closed or the socket ended first. Reads block, so the
    // peer must run on another thread.
    bool handshake()
    {
        m_channel->change_state(State::tls_active);
        while (m_state != State::tls_active && m_state != State::closed) {
            if (!pump()) {
                return false;
            }
        }
        return m_state == State::tls_active;
    }
    void write(const std::uint8_t* data, std::size_t size) { m_channel->send(data, size); }
    // Waits until a whole message is buffered and leaves any surplus for the next call. A
    // 65536-byte message needs at least four TLS records of up to 16384 bytes; with only the first
    // one decrypted, 16384 < 65536 and the loop pumps again.
    bool read(std::uint8_t* data, std::size_t size)
    {
        while (m_plain.size() < size) {
            if (!pump()) {
                return false;
            }
        }
        std::copy(m_plain.begin(), m_plain.begin() + static_cast<std::ptrdiff_t>(size), data);
        m_plain.erase(m_plain.begin(), m_plain.begin() + static_cast<std::ptrdiff_t>(size));
        return true;
    }

private:
    // Passes on whatever one read returns, which may be part of a record or several. A call may
    // thus change neither m_state nor m_plain, which is why both callers loop.
    bool pump()
    {
        std::uint8_t buffer[65536];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        m_channel->receive(buffer, static_cast<std::size_t>(n));
        return true;
    }
    nx::tls_manager::Channel* m_channel;
    int m_fd;
    State m_state = State::tls_not_active;
    std::vector<std::uint8_t> m_plain;
};

void BM_Direct_channel(benchmark::State& state)
{
    const auto size = static_cast<std::size_t>(state.range(0));
    auto [client_fd, server_fd] = tcp_pair();
    auto& endpoints = g_component->get_com_endpoints();
    Channel_end client(endpoints.create_client("cam.zone1", nx::tls_manager::Security_level::confidential, false),
                       client_fd);
    std::promise<bool> ready;
    // The server end is created, used and destroyed on this thread. Both handshakes block on their
    // sockets, so they have to run at the same time.
    std::thread echo([&, server_fd = server_fd] {
        Channel_end server(
            endpoints.create_server("gw.zone1", nx::tls_manager::Security_level::confidential, false), server_fd);
        const bool up = server.handshake();
        // Set on failure too, so that the waiting main thread gets an answer either way.
        ready.set_value(up);
        std::vector<std::uint8_t> buffer(size);
        while (up && server.read(buffer.data(), size)) {
            server.write(buffer.data(), size);
        }
    });
    if (!client.handshake() || !ready.get_future().get()) {
        // There is no return here: the timed loop does not run after SkipWithError, and the code
        // below still has to stop and join the echo thread.
        state.SkipWithError("handshake failed");
    }
    std::vector<std::uint8_t> message(size, 'x');
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        client.write(message.data(), size);
        client.read(message.data(), size);
    }
    ::shutdown(client_fd, SHUT_RDWR);
    echo.join();
    ::close(client_fd);
    ::close(server_fd);
    report(state, latencies);
}

bool session_read(qzg::tls::ITLSSessionEndpoint& session, std::uint8_t* data, std::size_t size)
{
    for (std::size_t got = 0; got < size;) {
        // The session API counts in 32-bit signed integers; the largest size registered, 65536,
        // fits easily.
        const std::int32_t n = session.receive(data + got, static_cast<std::int32_t>(size - got));
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void BM_Tls_socket(benchmark::State& state)
{
    using namespace qzg::tls;
    const auto size = static_cast<std::size_t>(state.range(0));
    auto [client_fd, server_fd] = tcp_pair();
    // The server's half of the handshake runs on its own thread while this one runs connect(), as
    // each half waits for messages from the other.
    auto accepted = std::async(std::launch::async, [fd = server_fd] {
        return g_factory->createPskServerSession(fd, "gw.zone1", SECURITYLEVEL_CONFIDENTIAL);
    });
    auto client_socket = g_factory->createClientSocket(client_fd, "cam.zone1", SECURITYLEVEL_CONFIDENTIAL);
    auto connected = client_socket.getPayload()->connect();
    // Collected before either result is checked, so the server's half has ended by then.
    auto served = accepted.get();
    if (connected.failed() || served.failed()) {
        state.SkipWithError("handshake failed");
        return;
    }
    auto client = connected.getPayload();
    auto server = served.getPayload();
    std::thread echo([&] {
        std::vector<std::uint8_t> buffer(size);
        // The echo ends when a read fails or a send takes less than the whole message.
        while (session_read(*server, buffer.data(), size) &&
               server->send(buffer.data(), static_cast<std::int32_t>(size)) == static_cast<std::int32_t>(size)) {
        }
    });
    std::vector<std::uint8_t> message(size, 'x');
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        client->send(message.data(), static_cast<std::int32_t>(size));
        session_read(*client, message.data(), size);
    }
    ::shutdown(client_fd, SHUT_RDWR);
    // Shutting down the socket beneath the client session ends the server's pending receive. The
    // sessions are closed after the join, when no other thread uses them.
    echo.join();
    client->close();
    server->close();
    report(state, latencies);
}

BENCHMARK(BM_Raw_tcp)->Arg(64)->Arg(1024)->Arg(16384)->Arg(65536);
BENCHMARK(BM_Direct_channel)->Arg(64)->Arg(1024)->Arg(16384)->Arg(65536);
BENCHMARK(BM_Tls_socket)->Arg(64)->Arg(1024)->Arg(16384)->Arg(65536);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    try {
        // Lives for the whole try block. The configuration must be in place before
        // create_component and initTLSLib, and an exception removes the overlay and the files
        // before the handler prints.
        Setup setup;
        g_component = nx::tls_manager::create_component(setup.configuration().c_str());
        auto made = qzg::tls::initTLSLib();
        if (g_component == nullptr || made.failed()) {
            std::fprintf(stderr, "tlssock_bench: the TLS manager could not be created\n");
            return 1;
        }
        g_factory = made.getPayload();
        nx::bench::Ratio_reporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        std::printf("\n");
        // These sizes must match the registered Args, since they form the run names, such as
        // "BM_Tls_socket/64".
        for (const char* size : {"64", "1024", "16384", "65536"}) {
            reporter.print_ratio(std::string("BM_Tls_socket/") + size, std::string("BM_Raw_tcp/") + size);
            reporter.print_ratio(std::string("BM_Tls_socket/") + size, std::string("BM_Direct_channel/") + size);
        }
        // The factory and the component go while Setup still exists; the end of the block unmounts
        // /etc and deletes the token.
        g_factory.reset();
        g_component->destruct();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tlssock_bench: %s\n", error.what());
        return 1;
    }
    benchmark::Shutdown();
    return 0;
}
