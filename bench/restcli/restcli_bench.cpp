// Client::Send of a small GET with keep-alive, one sender and 8 and 64 at
// once on one client, against the same request bytes over raw keep-alive
// TCP sockets and through Poco::Net::HTTPClientSession, all answered by one
// in-process HTTP peer on 127.0.0.1 (a thread per connection, a fixed
// answer), so the ratios show what the client adds to the wire.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <istream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include "ara/rest/client.h"
#include "ara/rest/config/configuration_manager.h"
#include "latency.h"
#include "run.h"

namespace {

using namespace ara::rest;

const std::string kBody = "{\"value\":123456}";
const std::string kAnswer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(kBody.size()) + "\r\n\r\n" + kBody;

void no_delay(int fd)
{
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

// Answers every request head (no bodies are sent here) with kAnswer.
class Peer {
public:
    Peer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_listener, 256) != 0) {
            throw std::runtime_error("peer cannot listen");
        }
        socklen_t length = sizeof(address);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { accept_loop(); });
    }
    ~Peer()
    {
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_acceptor.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int fd : m_connections) {
            ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& worker : m_workers) {
            worker.join();
        }
    }
    std::uint16_t port() const { return m_port; }

private:
    void accept_loop()
    {
        while (!m_stopping) {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            no_delay(fd);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connections.push_back(fd);
            m_workers.emplace_back([fd] { serve(fd); });
        }
    }
    static void serve(int fd)
    {
        std::string pending;
        char buffer[16384];
        for (;;) {
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0) {
                break;
            }
            pending.append(buffer, static_cast<std::size_t>(got));
            std::string out;
            for (auto end = pending.find("\r\n\r\n"); end != std::string::npos; end = pending.find("\r\n\r\n")) {
                pending.erase(0, end + 4);
                out += kAnswer;
            }
            if (!out.empty() && ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
                break;
            }
        }
        ::close(fd);
    }

    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<int> m_connections;
    std::vector<std::thread> m_workers;
};

Peer* g_peer = nullptr;
Client* g_client = nullptr;

// The head the client writes for the same request, for the raw run.
std::string raw_request(std::uint16_t port)
{
    return "GET /bench HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUser-Agent: Veltrano ara::rest v0\r\nAccept-Encoding: gzip,deflate\r\nAccept: "
           "application/json\r\nContent-Length: 0\r\n\r\n";
}

void restcli_send(benchmark::State& state)
{
    Request request(RequestMethod::kGet, "/bench");
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        auto reply = g_client->Send(request).get();
        if (reply->GetHeader().GetStatus() != 200) {
            state.SkipWithError("unexpected status");
            break;
        }
    }
    latencies.report(state);
}

void raw_pingpong(benchmark::State& state)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(g_peer->port());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    no_delay(fd);
    const std::string request = raw_request(g_peer->port());
    std::string buffer(kAnswer.size(), '\0');
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::size_t have = 0;
        while (have < kAnswer.size()) {
            const ssize_t got = ::recv(fd, buffer.data() + have, kAnswer.size() - have, 0);
            if (got <= 0) {
                state.SkipWithError("peer closed");
                break;
            }
            have += static_cast<std::size_t>(got);
        }
    }
    latencies.report(state);
    ::close(fd);
}

void poco_send(benchmark::State& state)
{
    Poco::Net::HTTPClientSession session("127.0.0.1", g_peer->port());
    session.setKeepAlive(true);
    nx::bench::Latencies latencies(state);
    std::string body;
    for (auto _ : state) {
        const auto lap = latencies.lap();
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/bench", Poco::Net::HTTPMessage::HTTP_1_1);
        request.setKeepAlive(true);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
            state.SkipWithError("unexpected status");
            break;
        }
    }
    latencies.report(state);
}

BENCHMARK(restcli_send)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(raw_pingpong)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(poco_send)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(restcli_send)->Threads(8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(raw_pingpong)->Threads(8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(poco_send)->Threads(8)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(restcli_send)->Threads(64)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(raw_pingpong)->Threads(64)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(poco_send)->Threads(64)->Unit(benchmark::kMicrosecond)->UseRealTime();

int run(int argc, char** argv)
{
    Peer peer;
    g_peer = &peer;
    config::Configuration configuration("restcli_bench");
    configuration.SetBindings(std::vector<config::Binding>{config::Binding("127.0.0.1", peer.port())});
    configuration.SetKeepAlive(true);
    configuration.SetCaching(false);
    config::ConfigurationManagerType<config::Configuration>::Instance().Add(configuration);
    Client client("restcli_bench");
    g_client = &client;
    const int result = nx::bench::run_registered(argc, argv, "1", [](const nx::bench::Ratio_reporter& reporter) {
        for (const char* threads : {"", "/threads:8", "/threads:64"}) {
            reporter.print_ratio(std::string("restcli_send") + threads, std::string("raw_pingpong") + threads);
            reporter.print_ratio(std::string("restcli_send") + threads, std::string("poco_send") + threads);
        }
    });
    client.Stop(ShutdownPolicy::kGraceful).wait();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "RCBN", "restcli benchmark", run);
}
