// Client::Send of a small GET with keep-alive, one sender and 8 and 64 at
// once on one client, against the same request bytes over raw keep-alive
// TCP sockets and through Poco::Net::HTTPClientSession, all answered by one
// in-process HTTP peer on 127.0.0.1 (a thread per connection, a fixed
// answer), so the ratios show what the client adds to the wire.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <deque>
#include <future>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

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
// kBody must stay defined above this line, since namespace-scope strings of one source file are
// built in order. The body has 16 bytes and the whole answer 87. The raw run and Handoff_floor
// find the end of an answer by this size alone, without parsing it.
const std::string kAnswer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(kBody.size()) + "\r\n\r\n" + kBody;

void no_delay(int fd)
{
    // Turns off Nagle's algorithm, which may hold a small write back until earlier data is
    // acknowledged; such a delay would swamp the figures.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

// Answers every request head (no bodies are sent here) with kAnswer.
class Peer {
public:
    Peer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed port asks the kernel for a free one, which getsockname reads back below, so
        // runs side by side do not collide.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_listener, 256) != 0) {
            throw std::runtime_error("peer cannot listen");
        }
        // An in and out argument: it must hold the size of the address on entry.
        socklen_t length = sizeof(address);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started last, once the listener and the port are set, because accept_loop uses the
        // listener at once.
        m_acceptor = std::thread([this] { accept_loop(); });
    }
    ~Peer()
    {
        // The order matters. The flag and the shutdown of the listener end accept_loop, and its
        // join comes before the connections are walked, so no connection or worker can be added
        // after that. Shutting a connection down makes its worker's recv return, and only then can
        // the worker be joined. Holding the mutex over these joins cannot deadlock, since serve
        // never takes it.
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
            // The worker gets the descriptor by value and closes it itself. Its thread object
            // stays in the vector until the Peer ends, even when the connection is long gone.
            m_workers.emplace_back([fd] { serve(fd); });
        }
    }
    // TCP keeps no message bounds, so bytes gather in `pending` until a blank line ends a head. If
    // a read stops within that blank line, the rest completes it on the next read. If one read
    // brings two heads, as can happen when the senders of Handoff_floor share a connection, two
    // answers go out in one send.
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
            // MSG_NOSIGNAL makes a send to a closed connection fail with an error where SIGPIPE
            // would end the process. A short send counts as a failure too and ends the connection.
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

// The head the client writes for the same request, for the raw run.
std::string raw_request(std::uint16_t port)
{
    return "GET /bench HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nUser-Agent: Veltrano ara::rest v0\r\nAccept-Encoding: gzip,deflate\r\nAccept: "
           "application/json\r\nContent-Length: 0\r\n\r\n";
}

// The structure every Client::Send has, without the library: a task
// thread per request (std::async, as the API prescribes), the request
// written on it, the answer read on one I/O thread (asio, one connection
// for all senders, as the client keeps one per peer) that wakes the task
// through a promise. Its latency is the floor that structure sets.
class Handoff_floor {
public:
    explicit Handoff_floor(std::uint16_t port) : m_socket(m_io)
    {
        m_socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
        m_socket.set_option(asio::ip::tcp::no_delay(true));
        m_request = raw_request(port);
        // The first read is queued before the thread starts, so from then on the socket is read
        // only by handlers on the I/O thread.
        Read();
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~Handoff_floor()
    {
        // The close is posted so that it runs on the I/O thread, where the read handler also runs.
        // It makes the pending read complete with an error, the handler returns without a new
        // read, and with the work guard gone run() has nothing left and the join can end.
        asio::post(m_io, [this] { m_socket.close(); });
        m_work.reset();
        m_thread.join();
    }

    // On the task thread: queue, write, wait for the I/O thread.
    void Exchange()
    {
        // The queue holds a bare pointer to this local, so the function must not return before the
        // answer has come; answered.get() sees to that.
        std::promise<void> done;
        auto answered = done.get_future();
        {
            // One lock over both the queueing and the write keeps the queue in the order of the
            // requests on the wire. Answers carry no mark of their request and are matched by
            // order alone, so with two locks a sender could be woken by another's answer.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_waiters.push_back(&done);
            asio::write(m_socket, asio::buffer(m_request));
        }
        answered.get();
    }

private:
    void Read()
    {
        m_socket.async_read_some(asio::buffer(m_buffer), [this](const std::error_code& error, std::size_t count) {
            if (error) {
                return;
            }
            m_pending.append(m_buffer, count);
            // Answers are counted by size, which works because the peer sends nothing but kAnswer.
            // With 200 bytes pending, two answers of 87 are taken, two senders wake, and 26 bytes
            // wait for the next read.
            while (m_pending.size() >= kAnswer.size()) {
                m_pending.erase(0, kAnswer.size());
                std::promise<void>* waiter = nullptr;
                {
                    // The lock covers only the queue and is released before set_value, so the
                    // sender is not woken while this thread still holds the mutex.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    waiter = m_waiters.front();
                    m_waiters.pop_front();
                }
                waiter->set_value();
            }
            // Asked for again only after the bytes were moved to m_pending, so a single read at a
            // time writes to m_buffer.
            Read();
        });
    }

    asio::io_context m_io;
    // Keeps run() from returning when no operation is pending; the destructor gives it up.
    asio::executor_work_guard<asio::io_context::executor_type> m_work{m_io.get_executor()};
    asio::ip::tcp::socket m_socket;
    std::string m_request;
    char m_buffer[16384];
    std::string m_pending;
    std::mutex m_mutex;
    std::deque<std::promise<void>*> m_waiters;
    std::thread m_thread;
};

// Benchmark functions take only the State, so run() hands them its locals through these pointers.
// It sets them before any benchmark starts, and they are of use only while run() is active.
Peer* g_peer = nullptr;
Client* g_client = nullptr;
Handoff_floor* g_floor = nullptr;

// Requests per second of each run, all its threads together (the last
// trial of a run stays), for the rate lines: the goal with several
// senders is a rate.
class Rates {
public:
    struct Cpu {
        double user_us = 0;
        double system_us = 0;
        double total() const { return user_us + system_us; }
    };

    // Times the loop of one thread of `name`'s run.
    class Scope {
    public:
        // Each benchmark function declares its Scope first, so it is destroyed last: the time and
        // the CPU it takes span the set-up before the loop and the report after it as well. The
        // State is held by reference and outlives the Scope as the function's parameter.
        Scope(Rates& rates, const benchmark::State& state, const char* name)
            : m_rates(rates), m_state(state), m_name(name), m_start(std::chrono::steady_clock::now()),
              m_cpu_start(process_cpu())
        {
        }
        ~Scope()
        {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
            const std::string name = m_name + "/threads:" + std::to_string(m_state.threads());
            m_rates.record(name, m_state, seconds > 0 ? static_cast<double>(m_state.iterations()) / seconds : 0.0);
            // The threads of a run share the process clock and leave the
            // loop together: the first one alone counts, for all requests.
            const double requests = static_cast<double>(m_state.iterations()) * m_state.threads();
            // iterations() counts one thread's turns, hence the product above. With 8 threads of
            // 1000 turns and 400,000 us of user time between the two readings, a request costs
            // 400,000 / 8000 = 50 us. A run without a turn is not recorded, which also avoids a
            // division by zero.
            if (m_state.thread_index() == 0 && requests > 0) {
                const Cpu now = process_cpu();
                m_rates.record_cpu(name, Cpu{(now.user_us - m_cpu_start.user_us) / requests,
                                             (now.system_us - m_cpu_start.system_us) / requests});
            }
        }

    private:
        Rates& m_rates;
        const benchmark::State& m_state;
        std::string m_name;
        std::chrono::steady_clock::time_point m_start;
        Cpu m_cpu_start;
    };

    // CPU time per request of every thread of the process (senders, task
    // threads, the client's I/O thread, the peer): unlike the latencies it
    // does not hang on how soon the loaded machine runs a woken thread, so
    // it shows what the library costs over the floor.
    void print_cpu_ratio(const std::string& name, const std::string& reference) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto run = m_cpu_us.find(name);
        const auto base = m_cpu_us.find(reference);
        // A run that was not made, for example one left out by a filter, has no entry. A ratio
        // above 1 means more CPU per request than the reference: 30 us against 20 us gives 1.500.
        if (run == m_cpu_us.end() || base == m_cpu_us.end() || base->second.total() <= 0) {
            std::printf("cpu %s_vs_%s: missing run\n", name.c_str(), reference.c_str());
            return;
        }
        std::printf("cpu %s_vs_%s: %.3f (%.1f us against %.1f us per request; user %.1f against %.1f)\n",
                    name.c_str(), reference.c_str(), run->second.total() / base->second.total(),
                    run->second.total(), base->second.total(), run->second.user_us, base->second.user_us);
    }

    // Reads the other way round from the CPU line: these are rates, so above 1 means `name` got
    // more requests through than the reference.
    void print_ratio(const std::string& name, const std::string& reference) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const double run = total(name);
        const double base = total(reference);
        if (run <= 0 || base <= 0) {
            std::printf("rate %s_vs_%s: missing run\n", name.c_str(), reference.c_str());
            return;
        }
        std::printf("rate %s_vs_%s: %.3f (%.0f/s against %.0f/s)\n", name.c_str(), reference.c_str(), run / base, run,
                    base);
    }

private:
    // Of every thread of the process, the ended ones too.
    static Cpu process_cpu()
    {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        // A timeval holds whole seconds and the microseconds beyond them: 2 s and 500 us become
        // 2,000,500.
        const auto us = [](const timeval& time) { return static_cast<double>(time.tv_sec) * 1e6 + time.tv_usec; };
        return Cpu{us(usage.ru_utime), us(usage.ru_stime)};
    }
    void record_cpu(const std::string& name, Cpu cpu_us)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cpu_us[name] = cpu_us;
    }
    void record(const std::string& name, const benchmark::State& state, double rate)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& threads = m_rates[name];
        // The thread count is part of the name, so every thread of a run asks for the same size
        // and only the first call changes it. Each thread then writes its own slot, and a later
        // trial overwrites it.
        threads.resize(static_cast<std::size_t>(state.threads()));
        threads[static_cast<std::size_t>(state.thread_index())] = rate;
    }
    // Both callers' lock is already held here, and std::mutex is not recursive, so this must not
    // lock again. Eight slots of 1000/s add up to 8000/s; an unknown name gives 0, which
    // print_ratio reports as a missing run.
    double total(const std::string& name) const
    {
        const auto found = m_rates.find(name);
        double sum = 0;
        if (found != m_rates.end()) {
            for (double rate : found->second) {
                sum += rate;
            }
        }
        return sum;
    }

    mutable std::mutex m_mutex;
    std::map<std::string, std::vector<double>> m_rates;
    std::map<std::string, Cpu> m_cpu_us;
};

Rates g_rates;

void handoff_floor(benchmark::State& state)
{
    const Rates::Scope rate(g_rates, state, "handoff_floor");
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        // launch::async forces a new task thread where the default policy might run the call on
        // this one. get() waits for the task and rethrows what it threw.
        std::async(std::launch::async, [] { g_floor->Exchange(); }).get();
    }
    latencies.report(state);
}

// The task thread alone: the launch every Send makes.
void async_launch(benchmark::State& state)
{
    const Rates::Scope rate(g_rates, state, "async_launch");
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        std::async(std::launch::async, [] {}).get();
    }
    latencies.report(state);
}

void restcli_send(benchmark::State& state)
{
    const Rates::Scope rate(g_rates, state, "restcli_send");
    // Built once and sent in every iteration, so making a Request is not in the laps; poco_send
    // makes its request inside them.
    Request request(RequestMethod::kGet, "/bench");
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        // get() waits for the reply, so each sender has one request under way at a time and the
        // thread count is the number of requests at once.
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
    const Rates::Scope rate(g_rates, state, "raw_pingpong");
    // Every thread has a connection of its own here, unlike Handoff_floor, whose senders share
    // one.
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
        // recv may bring the answer in pieces. Asking only for what is still missing, 37 bytes
        // after a first piece of 50, keeps the read within the buffer.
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
    const Rates::Scope rate(g_rates, state, "poco_send");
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
        // The body has to be read to its end before the session can use the same connection for
        // the next request. The string is kept across iterations so that its memory is reused.
        body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
            state.SkipWithError("unexpected status");
            break;
        }
    }
    latencies.report(state);
}

// The runs spend most of their time waiting for other threads, so wall time decides how long they
// go on. The last line has no semicolon because each use supplies it.
#define RESTCLI_RUNS(threads)                                                                                          \
    BENCHMARK(restcli_send)->Threads(threads)->Unit(benchmark::kMicrosecond)->UseRealTime();                         \
    BENCHMARK(raw_pingpong)->Threads(threads)->Unit(benchmark::kMicrosecond)->UseRealTime();                         \
    BENCHMARK(poco_send)->Threads(threads)->Unit(benchmark::kMicrosecond)->UseRealTime();                            \
    BENCHMARK(handoff_floor)->Threads(threads)->Unit(benchmark::kMicrosecond)->UseRealTime();                        \
    BENCHMARK(async_launch)->Threads(threads)->Unit(benchmark::kMicrosecond)->UseRealTime()
RESTCLI_RUNS(1);
RESTCLI_RUNS(8);
RESTCLI_RUNS(64);

int run(int argc, char** argv)
{
    // The peer comes first because the others need its port, and as the first local it is
    // destroyed last, after the client and the floor have let go of their connections.
    Peer peer;
    g_peer = &peer;
    config::Configuration configuration("restcli_bench");
    configuration.SetBindings(std::vector<config::Binding>{config::Binding("127.0.0.1", peer.port())});
    configuration.SetKeepAlive(true);
    // With caching on, the same GET sent again might be answered without going over the wire.
    configuration.SetCaching(false);
    // The configuration is added before the Client is made, as the two are tied only by the name
    // "restcli_bench".
    config::ConfigurationManagerType<config::Configuration>::Instance().Add(configuration);
    Client client("restcli_bench");
    g_client = &client;
    Handoff_floor floor(peer.port());
    g_floor = &floor;
    const int result = nx::bench::run_registered(argc, argv, "1", [](const nx::bench::Ratio_reporter& reporter) {
        for (const char* threads : {"/threads:1", "/threads:8", "/threads:64"}) {
            // A std::string is needed, since two C strings cannot be joined with +. The suffix has
            // the form Scope gives its names, so the rate and CPU lines below find their runs.
            const std::string t = threads;
            reporter.print_ratio("restcli_send" + t, "raw_pingpong" + t);
            reporter.print_ratio("restcli_send" + t, "poco_send" + t);
            // What the library adds over the structure the API prescribes,
            // and the floor that structure (a thread per Send, the answer
            // read on the I/O thread) sets against the goal's reference.
            reporter.print_ratio("restcli_send" + t, "handoff_floor" + t);
            reporter.print_ratio("handoff_floor" + t, "poco_send" + t);
            reporter.print_ratio("async_launch" + t, "poco_send" + t);
        }
        for (const char* threads : {"/threads:1", "/threads:8", "/threads:64"}) {
            const std::string t = threads;
            g_rates.print_ratio("restcli_send" + t, "poco_send" + t);
            g_rates.print_ratio("handoff_floor" + t, "poco_send" + t);
            g_rates.print_ratio("async_launch" + t, "poco_send" + t);
        }
        for (const char* threads : {"/threads:1", "/threads:8", "/threads:64"}) {
            const std::string t = threads;
            g_rates.print_cpu_ratio("restcli_send" + t, "handoff_floor" + t);
            g_rates.print_cpu_ratio("handoff_floor" + t, "poco_send" + t);
        }
    });
    // Waits for the client to stop while the peer still answers; the result is kept until then so
    // that the stop happens whatever the runs returned.
    client.Stop(ShutdownPolicy::kGraceful).wait();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "RCBN", "restcli benchmark", run);
}
