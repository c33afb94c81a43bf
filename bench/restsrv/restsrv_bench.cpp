// ara::rest::Server against Poco::Net::HTTPServer: the same answers (a small
// JSON object; the size of a 64 KiB upload as JSON), the same load client
// (raw keep-alive sockets on 127.0.0.1), in one binary so that the ratio
// lines compare like with like. Our server has one run thread; Poco's gets
// a pool as large as the connections. Then an outside load client, wrk
// (-t2 -c64), on GET /hello of both (the example server's answer), alone and
// beside a slow reader of our server (eight pipelined 2 MiB replies it never
// reads): the served rate beside it must stay at least 0.8 of the rate
// without it (the mean of a run before and one after). Each wrk run also
// gives the process's CPU time per request served (only the server under
// load is busy meanwhile), which a loaded machine moves far less than the
// rate. The CPU time of the ready std::future<void> every send returns is
// printed against our CPU per request (a part of it the reply's interface
// fixes), and added to the floor's CPU per request against the time one
// request has at Poco's rate: what is left is what all the rest of a request
// may cost. With 64 connections the server's run thread and the floor's are
// busy all the time: their CPU time per request, split into user and system
// time, is printed against each other and against what one thread may spend
// per request at Poco's rate. NX_RESTSRV_WRK_SECONDS sets each wrk run's
// length (5).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>

#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/ogm/field.h"
#include "ara/rest/ogm/object.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/router.h"
#include "ara/rest/server.h"
#include "latency.h"
#include "run.h"
#include "thread_cpu.h"

namespace {

using namespace ara::rest;

// The answers both servers give.
const std::string kJson = R"({"message":"hello","n":42})";
const std::string kHello = R"({"message":"hello"})";
const std::size_t kBlobSize = 2040 * 1024;

std::string size_json(std::size_t size)
{
    return R"({"size":)" + std::to_string(size) + "}";
}

long this_thread_id()
{
    return static_cast<long>(::syscall(SYS_gettid));
}

// The CPU time one thread of this process has used so far, in us; the
// run time must be there, as it splits the ticks' coarse sum.
struct Thread_cpu_us {
    double user_us = 0;
    double system_us = 0;
    double run_us = 0;
};

std::optional<Thread_cpu_us> thread_cpu(long tid)
{
    const auto cpu = nx::bench::read_thread_cpu("/proc/self/task/" + std::to_string(tid));
    if (!cpu || !cpu->run_s) {
        return std::nullopt;
    }
    return Thread_cpu_us{cpu->user_s * 1e6, cpu->system_s * 1e6, *cpu->run_s * 1e6};
}

// What a thread spent between two readings, the run time split as the
// ticks split.
Thread_cpu_us spent_between(const Thread_cpu_us& before, const Thread_cpu_us& after)
{
    const double user = after.user_us - before.user_us;
    const double ticks = user + after.system_us - before.system_us;
    const double run = after.run_us - before.run_us;
    const double user_share = ticks > 0 ? user / ticks : 0.0;
    return Thread_cpu_us{run * user_share, run * (1 - user_share), run};
}

// The thread that serves a server's connections, once it served one.
std::atomic<long> g_our_run_thread{0};

// One keep-alive connection of the load client.
class Client {
public:
    explicit Client(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0) {
            throw std::runtime_error("connect failed");
        }
    }
    ~Client() { ::close(m_fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends `request`, reads one reply; its body's size.
    std::size_t exchange(const std::string& request)
    {
        for (std::size_t sent = 0; sent < request.size();) {
            const ssize_t n = ::send(m_fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                throw std::runtime_error("send failed");
            }
            sent += static_cast<std::size_t>(n);
        }
        std::size_t end;
        while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            read_more();
        }
        const auto at = m_buffer.find("Content-Length: ");
        if (at == std::string::npos || at > end) {
            throw std::runtime_error("reply without length: " + m_buffer.substr(0, end));
        }
        const std::size_t length = std::stoul(m_buffer.substr(at + 16));
        while (m_buffer.size() < end + 4 + length) {
            read_more();
        }
        if (m_keep_reply) {
            m_reply = m_buffer.substr(0, end + 4 + length);
        }
        m_buffer.erase(0, end + 4 + length);
        return length;
    }

    // The whole reply (head and body) to `request`.
    std::string reply_to(const std::string& request)
    {
        m_keep_reply = true;
        exchange(request);
        m_keep_reply = false;
        return m_reply;
    }

private:
    void read_more()
    {
        char chunk[65536];
        const ssize_t n = ::recv(m_fd, chunk, sizeof(chunk), 0);
        if (n <= 0) {
            throw std::runtime_error("connection closed");
        }
        m_buffer.append(chunk, static_cast<std::size_t>(n));
    }

    int m_fd = -1;
    std::string m_buffer;
    bool m_keep_reply = false;
    std::string m_reply;
};

const std::string& get_request()
{
    static const std::string request = "GET /json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    return request;
}

const std::string& post_request()
{
    static const std::string request = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                       "Content-Length: 65536\r\n\r\n" +
                                       std::string(65536, ' ');
    return request;
}

// ara::rest::Server with a Router, started once for the whole program.
class Our_server {
public:
    Our_server()
    {
        const std::string path = "/tmp/restsrv_bench_" + std::to_string(::getpid()) + ".json";
        std::ofstream(path) << R"([{"id":"bench","bindings":[{"host":"127.0.0.1","use_dynamic_port":true,)"
                            << R"("dynamic_port_min":40000,"dynamic_port_max":60000}],"keepalive":true,)"
                            << R"("connection_timeout":60})" << "]";
        m_router.Emplace(RequestMethod::kGet, Pattern("/json"), [](const ServerRequest&, ServerReply& reply, const Matches&) {
            // Handlers run on the server's one run thread.
            if (g_our_run_thread.load(std::memory_order_relaxed) == 0) {
                g_our_run_thread.store(this_thread_id());
            }
            auto object = MakePointer<ogm::Object>(GetDefaultAllocator());
            object->Append(MakePointer<ogm::Field>(GetDefaultAllocator(), "message",
                                                   MakePointer<ogm::String>(GetDefaultAllocator(), "hello")));
            object->Append(MakePointer<ogm::Field>(GetDefaultAllocator(), "n", MakePointer<ogm::Int>(GetDefaultAllocator(), 42)));
            reply.Send(std::move(object));
            return Route::Upshot::Handled;
        });
        m_router.Emplace(RequestMethod::kGet, Pattern("/hello"), [](const ServerRequest&, ServerReply& reply, const Matches&) {
            auto object = MakePointer<ogm::Object>(GetDefaultAllocator());
            object->Append(MakePointer<ogm::Field>(GetDefaultAllocator(), "message",
                                                   MakePointer<ogm::String>(GetDefaultAllocator(), "hello")));
            reply.Send(std::move(object));
            return Route::Upshot::Handled;
        });
        m_router.Emplace(RequestMethod::kGet, Pattern("/blob"), [](const ServerRequest&, ServerReply& reply, const Matches&) {
            reply.Send(std::string(kBlobSize, 'b'));
            return Route::Upshot::Handled;
        });
        m_router.Emplace(RequestMethod::kPost, Pattern("/upload"),
                         [](const ServerRequest& request, ServerReply& reply, const Matches&) {
                             const std::size_t size = request.GetBinary().get().size();
                             auto object = MakePointer<ogm::Object>(GetDefaultAllocator());
                             object->Append(MakePointer<ogm::Field>(
                                 GetDefaultAllocator(), "size",
                                 MakePointer<ogm::Int>(GetDefaultAllocator(), static_cast<long>(size))));
                             reply.Send(std::move(object));
                             return Route::Upshot::Handled;
                         });
        m_server = std::make_unique<Server>("bench", path, m_router);
        m_run = m_server->Start(StartupPolicy::kDetached);
        std::remove(path.c_str());
        m_port = config::ConfigurationManagerType<config::Configuration>::Instance().Get("bench").GetBindings().at(0).GetPort();
    }
    ~Our_server() { m_server->Stop(ShutdownPolicy::kForced).get(); }
    std::uint16_t port() const { return m_port; }

private:
    Router m_router;
    std::unique_ptr<Server> m_server;
    std::future<void> m_run;
    std::uint16_t m_port = 0;
};

class Poco_handler : public Poco::Net::HTTPRequestHandler {
public:
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        std::string answer = request.getURI() == "/hello" ? kHello : kJson;
        if (request.getMethod() == "POST") {
            std::string body(static_cast<std::size_t>(request.getContentLength()), '\0');
            request.stream().read(body.data(), static_cast<std::streamsize>(body.size()));
            answer = size_json(static_cast<std::size_t>(request.stream().gcount()));
        }
        response.setContentType("application/json");
        response.setContentLength(static_cast<std::streamsize>(answer.size()));
        response.send() << answer;
    }
};

class Poco_factory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new Poco_handler;
    }
};

class Poco_server {
public:
    Poco_server() : m_socket(Poco::Net::SocketAddress("127.0.0.1", 0))
    {
        auto* params = new Poco::Net::HTTPServerParams;
        params->setKeepAlive(true);
        params->setMaxKeepAliveRequests(0);
        params->setMaxThreads(64);
        params->setMaxQueued(256);
        m_server = std::make_unique<Poco::Net::HTTPServer>(new Poco_factory, m_pool, m_socket, params);
        m_server->start();
    }
    ~Poco_server() { m_server->stopAll(true); }
    std::uint16_t port() const { return m_socket.address().port(); }

private:
    Poco::ThreadPool m_pool{2, 80};
    Poco::Net::ServerSocket m_socket;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};


// What one thread can serve at all: an epoll loop on one thread that reads
// each connection's requests and writes a reply fixed in advance (the very
// bytes our server sends for the same request), with no parsing, routing or
// handler. The server's whole run (accepts, I/O, parsing, routing, the
// application's handlers) is one thread by design, so this loop's rate is
// the ceiling of ours, and its ratio to Poco's pool the best ratio one
// thread can reach on this machine.
class One_thread_floor {
public:
    // `replies`: the answer to a request whose target starts with the key.
    explicit One_thread_floor(std::vector<std::pair<std::string, std::string>> replies) : m_replies(std::move(replies))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 128) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("floor: cannot listen");
        }
        m_port = ntohs(address.sin_port);
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        add(m_listener);
        add(m_wake);
        m_thread = std::thread([this] { run(); });
    }
    ~One_thread_floor()
    {
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
        m_thread.join();
        for (const auto& [fd, state] : m_connections) {
            ::close(fd);
        }
        ::close(m_listener);
        ::close(m_wake);
        ::close(m_epoll);
    }
    One_thread_floor(const One_thread_floor&) = delete;
    One_thread_floor& operator=(const One_thread_floor&) = delete;
    std::uint16_t port() const { return m_port; }
    long thread_id() const { return m_thread_id.load(); }
    // Each reply is made to cost this much user time on the loop's thread.
    void set_spin(std::chrono::nanoseconds spin) { m_spin_ns.store(static_cast<long>(spin.count())); }

private:
    struct State {
        std::string input;
        std::string output;
    };

    void add(int fd, std::uint32_t events = EPOLLIN)
    {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
    }

    void run()
    {
        m_thread_id.store(this_thread_id());
        std::array<epoll_event, 64> events;
        for (;;) {
            const int n = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), -1);
            for (int i = 0; i < n; ++i) {
                const int fd = events[static_cast<std::size_t>(i)].data.fd;
                if (fd == m_wake) {
                    return;
                }
                if (fd == m_listener) {
                    accept_all();
                } else {
                    serve(fd);
                }
            }
        }
    }

    void accept_all()
    {
        for (;;) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                return;
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            m_connections[fd];
            add(fd);
        }
    }

    void drop(int fd)
    {
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        m_connections.erase(fd);
    }

    void serve(int fd)
    {
        State& state = m_connections[fd];
        char chunk[16384];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            drop(fd);
            return;
        }
        if (got > 0) {
            state.input.append(chunk, static_cast<std::size_t>(got));
        }
        for (std::size_t end; (end = state.input.find("\r\n\r\n")) != std::string::npos;) {
            for (const auto& [prefix, reply] : m_replies) {
                if (state.input.compare(0, prefix.size(), prefix) == 0) {
                    state.output += reply;
                    spin();
                    break;
                }
            }
            state.input.erase(0, end + 4);
        }
        while (!state.output.empty()) {
            const ssize_t sent = ::send(fd, state.output.data(), state.output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent <= 0) {
                // Small replies to a client that waits for each: the socket
                // always takes them; a peer that does not is dropped.
                drop(fd);
                return;
            }
            state.output.erase(0, static_cast<std::size_t>(sent));
        }
    }

    // Busy for the set time: user time without touching memory (the
    // monotonic clock is read without a system call), so the kernel's
    // share is all that differs.
    void spin() const
    {
        const long ns = m_spin_ns.load(std::memory_order_relaxed);
        if (ns <= 0) {
            return;
        }
        const auto now_ns = [] {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            return static_cast<long>(now.tv_sec) * 1000000000L + now.tv_nsec;
        };
        const long until = now_ns() + ns;
        while (now_ns() < until) {
        }
    }

    std::vector<std::pair<std::string, std::string>> m_replies;
    int m_listener = -1;
    int m_epoll = -1;
    int m_wake = -1;
    std::uint16_t m_port = 0;
    std::unordered_map<int, State> m_connections;
    std::atomic<long> m_spin_ns{0};
    std::atomic<long> m_thread_id{0};
    std::thread m_thread;
};

Our_server* g_ours = nullptr;
Poco_server* g_poco = nullptr;
One_thread_floor* g_floor = nullptr;

// What one run of the load client was served: the requests of all its
// threads, from the first thread's first iteration (all threads start
// together) to the last thread's end and, where one thread serves them all,
// that thread's CPU time meanwhile. The last run of a name (the measured
// one) stays.
struct Served {
    double requests = 0;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point end;
    std::optional<Thread_cpu_us> cpu_before;
    std::optional<Thread_cpu_us> cpu_after;

    double seconds() const { return std::chrono::duration<double>(end - start).count(); }
    std::optional<Thread_cpu_us> cpu() const
    {
        if (!cpu_before || !cpu_after) {
            return std::nullopt;
        }
        return spent_between(*cpu_before, *cpu_after);
    }
};

std::mutex g_served_lock;
std::map<std::string, Served> g_served;

// `server_thread`: the thread that serves the connections, 0 for a pool.
void exchange_loop(benchmark::State& state, const std::string& name, std::uint16_t port, const std::string& request,
                   std::size_t expected, long server_thread)
{
    Client client(port);
    nx::bench::Latencies latencies(state);
    const std::string key = state.threads() > 1 ? name + "/threads:" + std::to_string(state.threads()) : name;
    bool started = state.thread_index() != 0;
    for (auto _ : state) {
        if (!started) {
            started = true;
            Served served;
            served.start = std::chrono::steady_clock::now();
            served.cpu_before = server_thread != 0 ? thread_cpu(server_thread) : std::nullopt;
            const std::lock_guard lock(g_served_lock);
            g_served[key] = served;
        }
        const auto lap = latencies.lap();
        if (client.exchange(request) != expected) {
            state.SkipWithError("unexpected reply size");
            break;
        }
    }
    {
        const std::lock_guard lock(g_served_lock);
        Served& served = g_served[key];
        served.requests += static_cast<double>(state.iterations());
        served.end = std::chrono::steady_clock::now();
        if (server_thread != 0) {
            served.cpu_after = thread_cpu(server_thread);
        }
    }
    latencies.report(state);
    state.counters["req_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * request.size()));
}

void restsrv_json_get(benchmark::State& state)
{
    exchange_loop(state, "restsrv_json_get", g_ours->port(), get_request(), kJson.size(), g_our_run_thread.load());
}
void poco_json_get(benchmark::State& state)
{
    exchange_loop(state, "poco_json_get", g_poco->port(), get_request(), kJson.size(), 0);
}
void floor_json_get(benchmark::State& state)
{
    exchange_loop(state, "floor_json_get", g_floor->port(), get_request(), kJson.size(), g_floor->thread_id());
}
void restsrv_post_64k(benchmark::State& state)
{
    exchange_loop(state, "restsrv_post_64k", g_ours->port(), post_request(), size_json(65536).size(),
                  g_our_run_thread.load());
}
void poco_post_64k(benchmark::State& state)
{
    exchange_loop(state, "poco_post_64k", g_poco->port(), post_request(), size_json(65536).size(), 0);
}

// With 64 connections one thread serves them all and is busy all the time,
// so its CPU time per request sets the rate: ours against the floor's, in
// user and system time, and our user time against what one thread may spend
// per request at Poco's rate once the floor's system time is taken (above
// 1, or "inf" when the floor's system time alone takes more, no user code
// reaches Poco's rate on one thread).
void print_served_cpu()
{
    const std::lock_guard lock(g_served_lock);
    const auto ours = g_served.find("restsrv_json_get/threads:64");
    const auto floor = g_served.find("floor_json_get/threads:64");
    const auto poco = g_served.find("poco_json_get/threads:64");
    if (ours == g_served.end() || floor == g_served.end() || poco == g_served.end() || !ours->second.cpu() ||
        !floor->second.cpu() || ours->second.requests <= 0 || floor->second.requests <= 0 ||
        poco->second.seconds() <= 0) {
        std::printf("ratio restsrv_json_get/threads:64_vs_floor_json_get/threads:64: server thread cpu missing\n");
        return;
    }
    const auto per_request = [](const Served& served, double Thread_cpu_us::*part) {
        return served.cpu().value().*part / served.requests;
    };
    const double our_user = per_request(ours->second, &Thread_cpu_us::user_us);
    const double our_system = per_request(ours->second, &Thread_cpu_us::system_us);
    const double floor_user = per_request(floor->second, &Thread_cpu_us::user_us);
    const double floor_system = per_request(floor->second, &Thread_cpu_us::system_us);
    const auto busy = [](const Served& served) {
        return served.cpu().value().run_us / (served.seconds() * 1e6);
    };
    const auto ratio = [](double value, double reference) { return reference > 0 ? value / reference : 0.0; };
    std::printf("ratio restsrv_json_get/threads:64_vs_floor_json_get/threads:64: server thread cpu per request %.2f "
                "(%.2f us vs %.2f us, the thread busy %.2f and %.2f of the run) user per request %.2f (%.2f us vs "
                "%.2f us) system per request %.2f (%.2f us vs %.2f us)\n",
                ratio(our_user + our_system, floor_user + floor_system), our_user + our_system,
                floor_user + floor_system, busy(ours->second), busy(floor->second), ratio(our_user, floor_user),
                our_user, floor_user, ratio(our_system, floor_system), our_system, floor_system);
    const double poco_rate = poco->second.requests / poco->second.seconds();
    const double at_poco_rate_us = 1e6 / poco_rate;
    const double user_budget_us = std::max(0.0, at_poco_rate_us - floor_system);
    char budget_ratio[32] = "inf";
    if (user_budget_us > 0) {
        std::snprintf(budget_ratio, sizeof budget_ratio, "%.2f", our_user / user_budget_us);
    }
    std::printf("ratio restsrv_json_get/threads:64_vs_budget_at_poco_rate: user per request %s (%.2f us vs %.2f us: "
                "one thread at Poco's rate of %.0f/s has %.2f us per request, the floor's system time takes %.2f us, "
                "ours %.2f us)\n",
                budget_ratio, our_user, user_budget_us, poco_rate, at_poco_rate_us, floor_system, our_system);
}

BENCHMARK(restsrv_json_get)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(poco_json_get)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(restsrv_json_get)->Threads(64)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(poco_json_get)->Threads(64)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(floor_json_get)->Threads(64)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(restsrv_post_64k)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(poco_post_64k)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One wrk run: requests per second, the p50 and p99 latency in us, and
// this process's CPU time per request served. Only the server under load
// is busy in the process meanwhile, so that is the server's own cost: on a
// machine loaded by other work it moves much less than the rate does.
struct Wrk_result {
    double rate = 0;
    double p50 = 0;
    double p99 = 0;
    double cpu_us = 0;
    double user_us = 0;
    double system_us = 0;
};

// This process's CPU time in us: user and system.
std::pair<double, double> process_cpu_us()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
    return {us(usage.ru_utime), us(usage.ru_stime)};
}

double microseconds_of(const std::string& text)
{
    std::size_t end = 0;
    const double value = std::stod(text, &end);
    const std::string unit = text.substr(end);
    return unit == "s" ? value * 1e6 : unit == "ms" ? value * 1e3 : value;
}

// CPU time of one ready std::future<void> made as a send makes it, in us.
double completed_future_cpu_us()
{
    static const double cost = [] {
        constexpr int kRounds = 200000;
        const auto thread_us = [] {
            timespec now{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
        };
        const double before = thread_us();
        for (int i = 0; i < kRounds; ++i) {
            std::promise<void> promise;
            promise.set_value();
            auto future = promise.get_future();
            benchmark::DoNotOptimize(future);
        }
        return (thread_us() - before) / kRounds;
    }();
    return cost;
}

std::optional<Wrk_result> wrk(std::uint16_t port, int seconds)
{
    const std::string command = "wrk -t2 -c64 -d" + std::to_string(seconds) + "s --latency http://127.0.0.1:" +
        std::to_string(port) + "/hello 2>&1";
    const auto [user_before, system_before] = process_cpu_us();
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) {
        return std::nullopt;
    }
    Wrk_result result;
    double requests = 0;
    std::array<char, 512> line;
    while (std::fgets(line.data(), static_cast<int>(line.size()), pipe.get()) != nullptr) {
        std::istringstream in(line.data());
        std::string first;
        std::string value;
        in >> first >> value;
        if (value == "requests") {
            requests = std::stod(first);
        } else if (first == "Requests/sec:") {
            result.rate = std::stod(value);
        } else if (first == "50%") {
            result.p50 = microseconds_of(value);
        } else if (first == "99%") {
            result.p99 = microseconds_of(value);
        }
    }
    pipe.reset();
    if (result.rate <= 0) {
        return std::nullopt;
    }
    if (requests > 0) {
        const auto [user_after, system_after] = process_cpu_us();
        result.user_us = (user_after - user_before) / requests;
        result.system_us = (system_after - system_before) / requests;
        result.cpu_us = result.user_us + result.system_us;
    }
    return result;
}

// A client of our server that asks for eight 2 MiB replies and reads none.
class Slow_reader {
public:
    explicit Slow_reader(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
            throw std::runtime_error("slow reader: connect failed");
        }
        std::string requests;
        for (int i = 0; i < 8; ++i) {
            requests += "GET /blob HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        }
        if (::send(m_fd, requests.data(), requests.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(requests.size())) {
            throw std::runtime_error("slow reader: send failed");
        }
    }
    ~Slow_reader() { ::close(m_fd); }
    Slow_reader(const Slow_reader&) = delete;
    Slow_reader& operator=(const Slow_reader&) = delete;

private:
    int m_fd = -1;
};

void print_wrk(const char* name, const Wrk_result& result)
{
    std::printf("wrk %s: %.0f req/s p50 %.0f us p99 %.0f us, %.2f us CPU per request\n", name, result.rate, result.p50,
                result.p99, result.cpu_us);
}

int run_wrk(std::uint16_t ours, std::uint16_t poco, One_thread_floor& floor_server)
{
    const std::uint16_t floor = floor_server.port();
    const char* given = std::getenv("NX_RESTSRV_WRK_SECONDS");
    const int seconds = given != nullptr && std::atoi(given) > 0 ? std::atoi(given) : 5;
    const auto our_alone = wrk(ours, seconds);
    const auto poco_alone = wrk(poco, seconds);
    const auto floor_alone = wrk(floor, seconds);
    if (!our_alone || !poco_alone || !floor_alone) {
        std::printf("wrk did not run (is it installed?): the outside load runs are left out\n");
        return 1;
    }
    print_wrk("restsrv /hello", *our_alone);
    print_wrk("poco /hello", *poco_alone);
    print_wrk("one-thread floor /hello", *floor_alone);
    std::printf("ratio restsrv_wrk_hello_vs_poco_wrk_hello: p50 %.2f p99 %.2f rate %.2f\n",
                our_alone->p50 / poco_alone->p50, our_alone->p99 / poco_alone->p99, our_alone->rate / poco_alone->rate);
    // The server runs on one thread: the rate that thread can reach at all
    // bounds the ratio to Poco's pool of threads.
    std::printf("ratio restsrv_wrk_hello_vs_floor_wrk_hello: p50 %.2f p99 %.2f rate %.2f\n",
                our_alone->p50 / floor_alone->p50, our_alone->p99 / floor_alone->p99,
                our_alone->rate / floor_alone->rate);
    std::printf("ratio floor_wrk_hello_vs_poco_wrk_hello: p50 %.2f p99 %.2f rate %.2f "
                "(the best rate ratio one I/O thread gives)\n",
                floor_alone->p50 / poco_alone->p50, floor_alone->p99 / poco_alone->p99,
                floor_alone->rate / poco_alone->rate);
    // The one thread's work per request against the floor's: with the
    // thread saturated this is the inverse of the rate ratio, without the
    // other work's share of the cores in it.
    if (our_alone->cpu_us > 0 && floor_alone->cpu_us > 0 && poco_alone->cpu_us > 0) {
        std::printf("ratio restsrv_wrk_hello_vs_floor_wrk_hello: cpu per request %.2f\n",
                    our_alone->cpu_us / floor_alone->cpu_us);
        std::printf("ratio restsrv_wrk_hello_vs_poco_wrk_hello: cpu per request %.2f\n",
                    our_alone->cpu_us / poco_alone->cpu_us);
        // Where the one thread's time goes: our code and the kernel's share
        // (the socket calls, the loopback path, waking the load client).
        std::printf("ratio restsrv_wrk_hello_vs_floor_wrk_hello: user per request %.2f (%.2f us vs %.2f us) "
                    "system per request %.2f (%.2f us vs %.2f us)\n",
                    our_alone->user_us / floor_alone->user_us, our_alone->user_us, floor_alone->user_us,
                    our_alone->system_us / floor_alone->system_us, our_alone->system_us, floor_alone->system_us);
        // The user time the one run thread may spend per request to serve
        // Poco's rate: the time one request has at that rate, less the
        // least kernel time a request costs one thread (the floor's, which
        // does nothing but read and write). Below our user time, the rate
        // goal is out of reach for user code alone.
        const double at_poco_rate_us = 1e6 / poco_alone->rate;
        const double user_budget_us = std::max(0.0, at_poco_rate_us - floor_alone->system_us);
        // With no budget left (the floor's kernel time alone is more than
        // a request has at that rate) no user time fits: "inf", not 0.
        char budget_ratio[32] = "inf";
        if (user_budget_us > 0) {
            std::snprintf(budget_ratio, sizeof budget_ratio, "%.2f", our_alone->user_us / user_budget_us);
        }
        std::printf("ratio restsrv_wrk_hello_vs_budget_at_poco_rate: user per request %s (%.2f us vs %.2f us: one "
                    "thread at Poco's rate has %.2f us per request, the floor's system time takes %.2f us, ours "
                    "%.2f us)\n",
                    budget_ratio, our_alone->user_us, user_budget_us, at_poco_rate_us, floor_alone->system_us,
                    our_alone->system_us);
        // The floor made as slow as our code: each reply spins for the user
        // time ours spends beyond the floor's. Its system time per request
        // then shows how much of ours comes from the rate alone (a slower
        // server finds the load client asleep more often and wakes it)
        // rather than from the way our code uses the socket.
        floor_server.set_spin(std::chrono::nanoseconds(
            static_cast<long>(std::max(0.0, our_alone->user_us - floor_alone->user_us) * 1e3)));
        const auto slowed = wrk(floor, seconds);
        floor_server.set_spin(std::chrono::nanoseconds(0));
        if (slowed && slowed->system_us > 0) {
            print_wrk("one-thread floor spending our user time /hello", *slowed);
            std::printf("ratio restsrv_wrk_hello_vs_floor_spinning_wrk_hello: system per request %.2f (%.2f us vs %.2f us) "
                        "rate %.2f (the floor spinning our user time per request: the kernel's share that the rate "
                        "sets)\n",
                        our_alone->system_us / slowed->system_us, our_alone->system_us, slowed->system_us,
                        our_alone->rate / slowed->rate);
        }
    }
    // Every send returns a ready std::future<void>: the promise behind it
    // is set through std::call_once, whose pthread_once wakes its futex
    // each time, waiter or not. That share of a request is fixed by the
    // reply's interface; measured here on this thread.
    if (our_alone->cpu_us > 0) {
        std::printf("ratio completed_future_vs_restsrv_wrk_hello: cpu per request %.3f "
                    "(the ready future a send returns: %.2f us, one futex wake)\n",
                    completed_future_cpu_us() / our_alone->cpu_us, completed_future_cpu_us());
        // The least one thread spends per request with the reply's
        // interface: the floor's reading, matching and writing plus that
        // ready future, against all one request has at Poco's rate. What is
        // left is all that parsing, the request and reply objects, routing,
        // the handler and the reply's head may cost to reach Poco's rate.
        if (floor_alone->cpu_us > 0 && poco_alone->rate > 0) {
            const double at_poco_rate_us = 1e6 / poco_alone->rate;
            const double least_us = floor_alone->cpu_us + completed_future_cpu_us();
            std::printf("ratio floor_and_ready_future_vs_poco_rate_wrk_hello: cpu per request %.2f (%.2f us and "
                        "%.2f us of the %.2f us one thread has per request at Poco's rate: %.2f us left for "
                        "everything else a request does; ours spends %.2f us more than the floor)\n",
                        least_us / at_poco_rate_us, floor_alone->cpu_us, completed_future_cpu_us(),
                        at_poco_rate_us, std::max(0.0, at_poco_rate_us - least_us),
                        our_alone->cpu_us - floor_alone->cpu_us);
        }
    }
    std::optional<Wrk_result> beside;
    {
        Slow_reader slow(ours);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        beside = wrk(ours, seconds);
    }
    if (!beside) {
        std::printf("wrk beside the slow reader did not run\n");
        return 1;
    }
    // Alone once more: the rate without the slow reader is the mean of the
    // runs before and after, so a machine whose load drifts does not tilt it.
    const auto after = wrk(ours, seconds);
    if (!after) {
        std::printf("wrk after the slow reader did not run\n");
        return 1;
    }
    print_wrk("restsrv /hello beside a slow reader", *beside);
    print_wrk("restsrv /hello alone again", *after);
    std::printf("ratio restsrv_wrk_hello_slow_reader_vs_restsrv_wrk_hello: p50 %.2f p99 %.2f\n",
                2 * beside->p50 / (our_alone->p50 + after->p50), 2 * beside->p99 / (our_alone->p99 + after->p99));
    const double share = 2 * beside->rate / (our_alone->rate + after->rate);
    std::printf("served rate beside a slow reader: %.2f of the rate without it (at least 0.80 wanted)%s\n", share,
                share >= 0.8 ? "" : ": BELOW");
    return share >= 0.8 ? 0 : 1;
}

// Whether thread `tid` of this process waits in the kernel for events
// (epoll_wait or epoll_pwait), as /proc tells: the system call it is
// blocked in, none (or "running") otherwise.
bool waits_for_events(long tid)
{
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    if (!(file >> number)) {
        return false;
    }
    return number == SYS_epoll_wait || number == SYS_epoll_pwait
#ifdef SYS_epoll_pwait2
           || number == SYS_epoll_pwait2
#endif
        ;
}

// Until the run thread waits for events again (a reply's end: the next
// read found the socket empty), at most ten seconds (valgrind on a loaded
// machine); false when it did not.
bool await_run_thread_asleep(long tid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!waits_for_events(tid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// --count_instructions=N: no timed runs, only N JSON GETs on one keep-alive
// connection after a warm-up. Two runs under `valgrind --tool=callgrind
// --separate-threads=yes` with N and 2N requests differ by the run thread's
// instructions for N requests, start-up and stop cancelled out (tools/bench
// divides). Each request is sent only once the run thread waits for events
// again, as it does for a client whose next request comes a network round
// trip after the reply: its read after the reply finds the socket empty
// every time. Sent as soon as the reply is in, the request raced the run
// thread's next read, which found it there in a share of the requests that
// moved from run to run (a few hundred instructions each time). Runs of one
// build now give the same count to the instruction, where the timed ratios
// move with the machine's load.
int count_instructions(long requests)
{
    Our_server ours;
    Client client(ours.port());
    long late = 0;
    const auto exchange = [&] {
        const std::size_t size = client.exchange(get_request());
        if (!await_run_thread_asleep(g_our_run_thread.load())) {
            ++late;
        }
        return size;
    };
    for (int i = 0; i < 200; ++i) {
        exchange();
    }
    for (long i = 0; i < requests; ++i) {
        if (exchange() != kJson.size()) {
            std::fprintf(stderr, "unexpected reply size\n");
            return 1;
        }
    }
    if (late > 0) {
        std::fprintf(stderr, "the run thread was not seen waiting for events after %ld replies\n", late);
        return 1;
    }
    std::printf("requests %ld\n", requests);
    return 0;
}

int run(int argc, char** argv)
{
    constexpr std::string_view kCount = "--count_instructions=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument.substr(0, kCount.size()) == kCount) {
            const long requests = std::strtol(argv[i] + kCount.size(), nullptr, 10);
            if (requests <= 0) {
                std::fprintf(stderr, "%s: --count_instructions wants a number of requests\n", argv[0]);
                return 1;
            }
            return count_instructions(requests);
        }
    }
    Our_server ours;
    Poco_server poco;
    std::vector<std::pair<std::string, std::string>> replies;
    {
        Client client(ours.port());
        replies.emplace_back("GET /json ", client.reply_to(get_request()));
        replies.emplace_back("GET /hello ", client.reply_to("GET /hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    }
    One_thread_floor floor(std::move(replies));
    g_ours = &ours;
    g_poco = &poco;
    g_floor = &floor;
    const int result = nx::bench::run_registered(argc, argv, "1", [](const nx::bench::Ratio_reporter& reporter) {
        reporter.print_ratio("restsrv_json_get", "poco_json_get");
        reporter.print_ratio("restsrv_json_get/threads:64", "poco_json_get/threads:64");
        // The server's one run thread against all one thread can do, and
        // that against Poco's pool: the floor of the line above.
        reporter.print_ratio("restsrv_json_get/threads:64", "floor_json_get/threads:64");
        reporter.print_ratio("floor_json_get/threads:64", "poco_json_get/threads:64");
        reporter.print_ratio("restsrv_post_64k", "poco_post_64k");
        print_served_cpu();
    });
    if (result != 0) {
        return result;
    }
    return run_wrk(ours.port(), poco.port(), floor);
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "RSBN", "restsrv benchmark", run);
}
