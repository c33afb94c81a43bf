// UDS round trips through the built diagmand over DoIP on loopback:
// TesterPresent (0x3E 0x00 -> 0x7E 0x00) and ReadDataByIdentifier of the
// active session (0x22 0xF1 0x86 -> 0x62 0xF1 0x86 0x01), each from the
// request to the acknowledgement (0x8002) and the response, with 1 tester and
// with 15 testers at once (the DoIP transport's tester maximum), each on its
// own connection with its own source address. A busy diagmand answers
// "response pending" (0x7F <sid> 0x78) first; the tester waits on for the
// final answer, and the run counts those answers ("pending").
//
// The reference is a raw TCP echo of the same bytes: a thread per connection
// that answers each request frame with an acknowledgement frame and a
// response frame of the same sizes, with as many testers.
//
// The floor ("handoff_floor_") is the same echo built the way diagmand's
// threads are: one thread reads every connection (the TCP server's one
// thread), one thread sends everything (the TCP transmit thread), and a pool
// of as many workers as diagmand's configuration has answers each request
// and waits until its response has been sent (a handler's end waits for its
// response's confirmation). A request crosses from the reader to the
// transmit thread (acknowledgement) and to a worker, the response from the
// worker to the transmit thread and the confirmation back to the worker:
// the hand-offs diagmand cannot do without. Its ratio to the raw echo is the
// part of diagmand's that these hand-offs alone cost.
//
// The second floor ("logged_floor_") is the first with diagmand's log lines
// of a request written by the floor's threads at the points of the request
// where diagmand's threads write them: the hand-offs and the log lines the
// diagnostic manager writes, and nothing else of diagmand's work.
//
// Besides the latency ratios the run prints, per request kind, the
// responses per second of 15 testers together over one tester's ("rate"
// lines), for diagmand and for the floors.
//
// The "cpu" lines say what each request costs the server's threads: CPU
// time per request of all of them, and of the busiest one with its share of
// a core over the run (diagmand's threads, and the floor's threads in this
// process). One thread can serve at most one request per the CPU time it
// spends on each: the line gives that bound too. A floor whose busiest
// thread is near a whole core is held there by that one thread. The
// "(one thread bound)" rate lines put that bound of 15 testers over one
// tester's rate: the most the threads' structure allows the rate lines.
//
// "log_lines" writes the log lines diagmand writes for one request (33 Info
// lines of about 100 characters, counted by their texts with a probe on the
// log manager) through the same logging library in the same mode (remote,
// no log daemon listening), from 1 and from 15 threads at once: what a
// logging thread pays for its lines (the library's writer thread hands them
// on to the DLT library behind it). The run prints diagmand's one-tester
// latency against the floor plus these lines, and diagmand's 15 testers'
// responses per second against as many requests' worth of lines from 15
// threads.
//
// diagmand logs at Info, its own default level; "diagmand(warn)_" runs the
// same requests with diagmand started at Warn (NX_LOG_LEVEL=warn), where none
// of a request's lines is written, and "log_lines(warn)" the lines to a
// context at Warn: what the lines cost is the difference.
//
// diagmand runs with a private svcbrokerd in a network namespace of this run
// (DoIP's port 13400 is fixed), so the benchmark needs root; without it, it
// says so and ends.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "ara/log/logging.h"
#include "ara/log/logstream.h"

#include "../common/latency.h"
#include "../common/process.h"
#include "../common/run.h"
#include "../common/thread_cpu.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t doip_port = 13400;
constexpr std::uint16_t entity = 0x1001;
constexpr std::uint16_t first_tester = 0x0E80;
constexpr int testers = 15;
// diagmand's "max_number_of_threads", and the floor's workers.
constexpr int workers = 4;

const Bytes tester_present{0x3E, 0x00};
const Bytes read_active_session{0x22, 0xF1, 0x86};

// ---- DoIP frames

Bytes frame(std::uint16_t type, const Bytes& payload)
{
    Bytes bytes{0x02, 0xFD, static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type)};
    const auto length = static_cast<std::uint32_t>(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(length >> shift));
    }
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

Bytes addressed(std::uint16_t source, std::uint16_t target, const Bytes& data)
{
    Bytes payload;
    payload.reserve(4 + data.size());
    for (const std::uint16_t address : {source, target}) {
        payload.push_back(static_cast<std::uint8_t>(address >> 8));
        payload.push_back(static_cast<std::uint8_t>(address));
    }
    payload.insert(payload.end(), data.begin(), data.end());
    return payload;
}

Bytes routing_activation(std::uint16_t source)
{
    return frame(0x0005, {static_cast<std::uint8_t>(source >> 8), static_cast<std::uint8_t>(source), 0x00, 0, 0, 0, 0});
}

Bytes diagnostic_message(std::uint16_t source, std::uint16_t target, const Bytes& uds)
{
    return frame(0x8001, addressed(source, target, uds));
}

bool read_exact(int fd, std::uint8_t* data, std::size_t size)
{
    std::size_t at = 0;
    while (at < size) {
        const ssize_t count = ::recv(fd, data + at, size - at, 0);
        if (count <= 0) {
            return false;
        }
        at += static_cast<std::size_t>(count);
    }
    return true;
}

// One whole DoIP frame: its payload type and payload.
bool read_frame(int fd, std::uint16_t& type, Bytes& payload)
{
    std::uint8_t header[8];
    if (!read_exact(fd, header, sizeof header)) {
        return false;
    }
    type = static_cast<std::uint16_t>(header[2] << 8 | header[3]);
    const std::uint32_t length = static_cast<std::uint32_t>(header[4]) << 24 |
                                 static_cast<std::uint32_t>(header[5]) << 16 |
                                 static_cast<std::uint32_t>(header[6]) << 8 | header[7];
    if (length > 4096) {
        return false;
    }
    payload.resize(length);
    return read_exact(fd, payload.data(), length);
}

int connect_to(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string describe(const char* what, std::uint16_t type, const Bytes& payload)
{
    std::string text = std::string(what) + ": type " + std::to_string(type) + ",";
    for (const auto byte : payload) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", byte);
        text += hex;
    }
    return text;
}

// A request, its acknowledgement (0x8002) and the response whose first byte
// is `positive` (a diagnostic message, 0x8001, for the tester). Empty when
// all came, else what went wrong.
std::string round_trip(int fd, const Bytes& request, std::uint8_t positive, std::uint64_t& pending_answers)
{
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        return "request not sent";
    }
    std::uint16_t type = 0;
    Bytes payload;
    if (!read_frame(fd, type, payload)) {
        return "connection ended before the acknowledgement";
    }
    if (type != 0x8002 || payload.size() < 5 || payload[4] != 0x00) {
        return describe("not a positive acknowledgement", type, payload);
    }
    // A busy server first answers "response pending" (0x7F <sid> 0x78), as
    // often as it needs; a tester waits on for the final answer.
    for (;;) {
        if (!read_frame(fd, type, payload)) {
            return "connection ended before the response";
        }
        const bool pending = type == 0x8001 && payload.size() == 7 && payload[4] == 0x7F && payload[6] == 0x78;
        if (pending) {
            ++pending_answers;
            continue;
        }
        if (type != 0x8001 || payload.size() < 5 || payload[4] != positive) {
            return describe("not the positive response", type, payload);
        }
        return {};
    }
}

// ---- CPU time of the server's threads

// CPU time (user and system) of threads, in seconds, by thread id.
using Thread_times = std::map<long, double>;

// The threads of process `pid`, or only those of `only` when it names any.
Thread_times thread_times(pid_t pid, const std::set<long>& only = {})
{
    Thread_times times;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
        const long tid = std::strtol(entry.path().filename().c_str(), nullptr, 10);
        if (!only.empty() && !only.contains(tid)) {
            continue;
        }
        if (const auto cpu = nx::bench::read_thread_cpu(entry.path())) {
            times[tid] = cpu->user_s + cpu->system_s;
        }
    }
    return times;
}

// What the sampled threads spent from construction to `report`, as
// counters: "cpu_us" all of them per request, "busiest_us" the busiest one
// per request and "busiest_core" that one's share of a core over the run.
// One tester thread keeps it; the counters of a run are summed over its
// threads, and averaged over all their iterations.
class Cpu_probe {
public:
    using Sampler = std::function<Thread_times()>;

    explicit Cpu_probe(Sampler sampler)
        : m_sampler(std::move(sampler)), m_before(m_sampler ? m_sampler() : Thread_times{}),
          m_start(std::chrono::steady_clock::now())
    {}

    void report(benchmark::State& state) const
    {
        if (!m_sampler) {
            return;
        }
        const Thread_times after = m_sampler();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        double total = 0;
        double busiest = 0;
        for (const auto& [tid, seconds] : after) {
            const auto before = m_before.find(tid);
            const double spent = seconds - (before != m_before.end() ? before->second : 0.0);
            total += spent;
            busiest = std::max(busiest, spent);
        }
        state.counters["cpu_us"] = benchmark::Counter(total * 1e6, benchmark::Counter::kAvgIterations);
        state.counters["busiest_us"] = benchmark::Counter(busiest * 1e6, benchmark::Counter::kAvgIterations);
        state.counters["busiest_core"] = wall > 0 ? busiest / wall : 0.0;
    }

private:
    Sampler m_sampler;
    Thread_times m_before;
    std::chrono::steady_clock::time_point m_start;
};

// ---- diagmand with its svcbrokerd

// Runs `ip` in this process's network namespace and waits for it.
bool run_ip(std::vector<std::string> arguments)
{
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(path, X_OK) == 0) {
            arguments.insert(arguments.begin(), path);
            const pid_t pid = nx::bench::spawn_quiet(arguments, {});
            int status = 0;
            return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    return false;
}

bool enter_private_network() { return ::unshare(CLONE_NEWNET) == 0 && run_ip({"link", "set", "lo", "up"}); }

// TesterPresent and ReadDataByIdentifier (0xF186 from diagmand itself)
// served inside diagmand, 15 testers 0x0E80.. routed to the entity 0x1001.
nlohmann::json configuration()
{
    const auto any = nlohmann::json::array();
    nlohmann::json instances = nlohmann::json::array();
    nlohmann::json table = nlohmann::json::array();
    const std::vector<std::pair<int, const char*>> services{
        {0x10, "Service_handler_0x10_diagnostic_session_control_internal"},
        {0x3E, "Service_handler_0x3E_tester_present_internal"},
        {0x22, "Service_handler_0x22_read_data_by_identifier_external"}};
    for (const auto& [sid, class_name] : services) {
        instances.push_back({{"service_identifier", sid}, {"class", class_name}});
        nlohmann::json entry{{"service_identifier", sid}, {"allowed_sessions", any}, {"allowed_security_levels", any}};
        if (sid == 0x22) {
            entry["allowed_dids"] = {{{"id", 0xF186},
                                      {"allowed_sessions", any},
                                      {"allowed_security_levels", any},
                                      {"com", {{"interface", "INTERNAL"}, {"service_instance_id", "bench"}}}}};
        }
        table.push_back(entry);
    }
    const nlohmann::json dcm{
        {"extensions", any},
        {"max_allowed_parallel_protocols", testers},
        {"max_number_of_response_pending", 10},
        {"s3_timeout", 5000},
        {"session_table", {{{"session_id", 1}, {"p2", 50}, {"p2_star", 500}, {"p2_adjust", 10}}}},
        {"security_delay_time_on_boot", 0},
        {"max_number_of_threads", workers},
        {"data_identifier",
         {{{"id", 0xF186},
           {"data_elements", {{{"fixed_size", true}, {"max_number_of_elements", 1}, {"base_type_size", 8}}}}}}},
        {"service_instances", instances},
        {"service_tables", {{{"service_table_id", 1}, {"services", table}}}}};
    nlohmann::json tester_list = nlohmann::json::array();
    for (int i = 0; i < testers; ++i) {
        tester_list.push_back(
            {{"source", first_tester + i}, {"nack_bytes", 0}, {"routing", {{{"target", entity}, {"activation", 0}}}}});
    }
    const nlohmann::json lo = {{"address", "127.0.0.1"}, {"interface", "lo"}, {"version", "ipv4"}};
    nlohmann::json tcp = lo;
    tcp["protocol"] = "tcp";
    nlohmann::json udp = lo;
    udp["protocol"] = "udp";
    return {{"common", nlohmann::json::object()},
            {"dcm", dcm},
            {"dem", nlohmann::json::object()},
            {"doip",
             {{"network", {tcp, udp}},
              {"tester", tester_list},
              {"EntityId", {0, 1, 2, 3, 4, 5}},
              {"GroupId", {0, 1, 2, 3, 4, 5}},
              {"LogicalAddr", {0x01, 0x10}},
              {"FurtherActionReq", 0}}},
            {"sw_cluster", {{"addresses", {{"physical", entity}}}}}};
}

class Diagmand {
public:
    explicit Diagmand(const char* log_level) : m_dir("diagmand_bench_")
    {
        std::ofstream(m_dir.file("dm.json")) << configuration().dump();
        std::ofstream(m_dir.file("kvs.json")) << "";
        std::ofstream(m_dir.file("ara_PM.json"))
            << nlohmann::json{{"kvsbackend", "json"},
                              {"kvsdbmappings", {{{"shortname", "Key_Value_Port"}, {"path", m_dir.file("kvs.json")}}}}}
                   .dump();
        // Console logging to /dev/null and no log daemon: neither start nor
        // stop waits on one.
        const std::vector<std::string> environment{"NX_ARASVCBROKERD=" + m_dir.file("sm"),
                                                   "DLT_PIPE_DIR=" + m_dir.path()};
        m_broker = std::make_unique<nx::bench::Process>(
            std::vector<std::string>{SVCBROKERD_BINARY, "-d", "-e", m_dir.file("sm"), "-g", m_dir.file("gw_"),
                                     "--log_mode", "console", "--log_level", "fatal"},
            "/dev/null", environment, false);
        if (!nx::bench::wait_for_path(m_dir.file("sm"), std::chrono::seconds(10))) {
            throw std::runtime_error("svcbrokerd did not start");
        }
        std::vector<std::string> own_environment = environment;
        own_environment.push_back(std::string("NX_LOG_LEVEL=") + log_level);
        m_diagmand = std::make_unique<nx::bench::Process>(
            std::vector<std::string>{"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" \"$0/dm.json\"", m_dir.path(),
                                     DIAGMAND_BINARY},
            m_dir.file("diagmand.err"), own_environment, false);
        // The DoIP transport listens before the UDS server takes requests
        // (those are refused with a negative acknowledgement until then):
        // ready is a tester present answered.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!answers_tester_present()) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("diagmand does not answer on port 13400; see " + m_dir.file("diagmand.err"));
            }
            ::usleep(20'000);
        }
    }
    ~Diagmand()
    {
        m_diagmand->stop(SIGTERM);
        m_broker->stop(SIGTERM);
    }
    Diagmand(const Diagmand&) = delete;
    Diagmand& operator=(const Diagmand&) = delete;

    pid_t pid() const { return m_diagmand->pid(); }

private:
    static bool answers_tester_present()
    {
        const int fd = connect_to(doip_port);
        if (fd < 0) {
            return false;
        }
        const timeval limit{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const Bytes activation = routing_activation(first_tester);
        std::uint16_t type = 0;
        Bytes answer;
        std::uint64_t pending = 0;
        const bool ready = ::send(fd, activation.data(), activation.size(), MSG_NOSIGNAL) ==
                               static_cast<ssize_t>(activation.size()) &&
                           read_frame(fd, type, answer) && type == 0x0006 && answer.size() >= 5 && answer[4] == 0x10 &&
                           round_trip(fd, diagnostic_message(first_tester, entity, tester_present), 0x7E, pending).empty();
        ::close(fd);
        return ready;
    }

    nx::bench::Work_dir m_dir;
    std::unique_ptr<nx::bench::Process> m_broker;
    std::unique_ptr<nx::bench::Process> m_diagmand;
};

// ---- the raw echo

// The answers to a diagnostic message's payload (addresses and UDS bytes):
// the acknowledgement and the positive response with the addresses swapped.
Bytes acknowledgement_of(const Bytes& payload)
{
    const auto source = static_cast<std::uint16_t>(payload[0] << 8 | payload[1]);
    const auto target = static_cast<std::uint16_t>(payload[2] << 8 | payload[3]);
    return frame(0x8002, addressed(target, source, {0x00}));
}

Bytes response_to(const Bytes& payload)
{
    const auto source = static_cast<std::uint16_t>(payload[0] << 8 | payload[1]);
    const auto target = static_cast<std::uint16_t>(payload[2] << 8 | payload[3]);
    Bytes uds(payload.begin() + 4, payload.end());
    uds[0] = static_cast<std::uint8_t>(uds[0] + 0x40);
    if (uds[0] == 0x62) {
        uds.push_back(0x01);
    }
    return frame(0x8001, addressed(target, source, uds));
}

int listen_on_loopback(std::uint16_t& port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listener;
}

// Answers every request frame with an acknowledgement frame and a response
// frame of the sizes diagmand sends: the request's addresses swapped, the
// positive response of the service (0x22 0xF1 0x86 with one data byte).
class Raw_echo {
public:
    Raw_echo() : m_listener(listen_on_loopback(m_port)) { m_acceptor = std::thread([this] { accept_loop(); }); }
    ~Raw_echo()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_acceptor.join();
        std::lock_guard lock(m_mutex);
        for (auto& connection : m_connections) {
            connection.join();
        }
        ::close(m_listener);
    }
    Raw_echo(const Raw_echo&) = delete;
    Raw_echo& operator=(const Raw_echo&) = delete;

    std::uint16_t port() const { return m_port; }

private:
    void accept_loop()
    {
        for (;;) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard lock(m_mutex);
            m_connections.emplace_back([fd] { serve(fd); });
        }
    }

    static void serve(int fd)
    {
        std::uint16_t type = 0;
        Bytes payload;
        while (read_frame(fd, type, payload) && payload.size() >= 5) {
            Bytes answer = acknowledgement_of(payload);
            const Bytes response = response_to(payload);
            answer.insert(answer.end(), response.begin(), response.end());
            // One write where diagmand makes two: the reference is the floor.
            if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(answer.size())) {
                break;
            }
        }
        ::close(fd);
    }

    std::uint16_t m_port = 0;
    int m_listener;
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_connections;
};

Raw_echo* raw_echo = nullptr;

// ---- diagmand's log lines

// The Info lines diagmand writes for one request, counted by their texts
// with a probe on the log manager that records each line's text: 33 for
// either service (the indication and the UDS server's handling on the
// reader, the service and its transmission on a worker, the response's
// confirmation on the transmit thread, the end of the request on the worker
// again). Where each part is written is in `Handoff_floor`.
constexpr int log_lines_per_request = 33;

const ara::log::Logger& diagmand_logger()
{
    static ara::log::Logger& logger = ara::log::CreateLogger("DM", "Default logger");
    return logger;
}

// Writes `count` Info lines like diagmand's: the message, the function, the
// file and the line, and a blank (dm/foundation's format), about 100
// characters, to the logger diagmand writes to.
void write_log_lines(int count, const ara::log::Logger& logger)
{
    static const std::string text = "Transmission_manager::IndicateMessage: Connection id[3]: SA[3715] TA[4097] "
                                    "IndicateMessage transmission_manager.cpp 38 ";
    for (int i = 0; i < count; ++i) {
        ara::log::LogStream stream(ara::log::LogLevel::kInfo, logger);
        stream << text.c_str();
    }
}

// ---- the floor: the echo with diagmand's hand-offs

// A queue guarded by a mutex with a condition variable, as diagmand's are;
// `pop` waits and gives nothing once the queue is closed.
template <typename T>
class Queue {
public:
    void push(T item)
    {
        {
            std::lock_guard lock(m_mutex);
            m_items.push_back(std::move(item));
        }
        m_condition.notify_one();
    }
    bool pop(T& item)
    {
        std::unique_lock lock(m_mutex);
        m_condition.wait(lock, [&] { return m_closed || !m_items.empty(); });
        if (m_items.empty()) {
            return false;
        }
        item = std::move(m_items.front());
        m_items.pop_front();
        return true;
    }
    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_condition.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::deque<T> m_items;
    bool m_closed = false;
};

// Set by the transmit thread once the bytes are sent; the worker waits on it.
class Confirmation {
public:
    void confirm()
    {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_condition.notify_one();
    }
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_condition.wait(lock, [&] { return m_done; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_done = false;
};

// With `logged`, each thread also writes diagmand's log lines of a request
// where diagmand's thread writes them ("logged_floor_"): the reader 4 before
// the acknowledgement and 11 before the hand-over to a worker, the worker 5
// before it hands on its response, 1 after and 6 once the response is
// confirmed, the transmit thread 4 after the response before it confirms it
// and 2 after.
class Handoff_floor {
public:
    explicit Handoff_floor(bool logged) : m_logged(logged), m_listener(listen_on_loopback(m_port))
    {
        if (::pipe2(m_wake, O_CLOEXEC) != 0) {
            throw std::runtime_error("handoff floor: no pipe");
        }
        m_reader = std::thread([this] {
            enlist();
            read_loop();
        });
        m_transmitter = std::thread([this] {
            enlist();
            transmit_loop();
        });
        for (int i = 0; i < workers; ++i) {
            m_workers.emplace_back([this] {
                enlist();
                work_loop();
            });
        }
    }
    ~Handoff_floor()
    {
        [[maybe_unused]] const ssize_t woken = ::write(m_wake[1], "x", 1);
        m_reader.join();
        m_requests.close();
        for (auto& worker : m_workers) {
            worker.join();
        }
        m_sends.close();
        m_transmitter.join();
        for (const int fd : m_connections) {
            ::close(fd);
        }
        for (const int fd : m_closed) {
            ::close(fd);
        }
        ::close(m_listener);
        ::close(m_wake[0]);
        ::close(m_wake[1]);
    }
    Handoff_floor(const Handoff_floor&) = delete;
    Handoff_floor& operator=(const Handoff_floor&) = delete;

    std::uint16_t port() const { return m_port; }

    // The CPU time of the floor's threads (in this process).
    Thread_times times() const
    {
        std::set<long> threads;
        {
            std::lock_guard lock(m_threads_mutex);
            threads = m_threads;
        }
        return threads.empty() ? Thread_times{} : thread_times(::getpid(), threads);
    }

private:
    struct Request {
        int fd;
        Bytes payload;
    };
    struct Send {
        int fd;
        Bytes bytes;
        Confirmation* confirmation;
    };

    void enlist()
    {
        std::lock_guard lock(m_threads_mutex);
        m_threads.insert(static_cast<long>(::syscall(SYS_gettid)));
    }

    // The one reader: every connection in one poll.
    void read_loop()
    {
        for (;;) {
            std::vector<pollfd> polled{{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
            for (const int fd : m_connections) {
                polled.push_back({fd, POLLIN, 0});
            }
            if (::poll(polled.data(), polled.size(), -1) < 0 || polled[0].revents != 0) {
                return;
            }
            if (polled[1].revents != 0) {
                const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    const int one = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    m_connections.push_back(fd);
                }
            }
            for (std::size_t i = 2; i < polled.size(); ++i) {
                if (polled[i].revents == 0) {
                    continue;
                }
                const int fd = polled[i].fd;
                std::uint16_t type = 0;
                Bytes payload;
                if (!read_frame(fd, type, payload) || payload.size() < 5) {
                    m_connections.erase(std::find(m_connections.begin(), m_connections.end(), fd));
                    ::shutdown(fd, SHUT_RDWR);
                    m_closed.push_back(fd);
                    continue;
                }
                log(4);
                m_sends.push({fd, acknowledgement_of(payload), nullptr});
                log(11);
                m_requests.push({fd, std::move(payload)});
            }
        }
    }

    void work_loop()
    {
        Request request;
        while (m_requests.pop(request)) {
            Confirmation sent;
            log(5);
            m_sends.push({request.fd, response_to(request.payload), &sent});
            log(1);
            sent.wait();
            log(6);
        }
    }

    void transmit_loop()
    {
        Send send;
        while (m_sends.pop(send)) {
            ::send(send.fd, send.bytes.data(), send.bytes.size(), MSG_NOSIGNAL);
            if (send.confirmation != nullptr) {
                log(4);
                send.confirmation->confirm();
                log(2);
            }
        }
    }

    void log(int count) const
    {
        if (m_logged) {
            write_log_lines(count, diagmand_logger());
        }
    }

    const bool m_logged;
    std::uint16_t m_port = 0;
    int m_listener;
    int m_wake[2] = {-1, -1};
    // Touched by the reader only, and by the destructor after it ended.
    std::vector<int> m_connections;
    std::vector<int> m_closed;
    Queue<Request> m_requests;
    Queue<Send> m_sends;
    mutable std::mutex m_threads_mutex;
    std::set<long> m_threads;
    std::thread m_reader;
    std::thread m_transmitter;
    std::vector<std::thread> m_workers;
};

Handoff_floor* handoff_floor = nullptr;
Handoff_floor* logged_floor = nullptr;

// ---- the runs

// A freshly started diagmand may still hold the source address of its
// readiness probe's connection for a moment: refused activations are tried
// again on a new connection, for a second at most.
bool activate_routing(int& fd, std::uint16_t port, std::uint16_t source)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        const Bytes request = routing_activation(source);
        std::uint16_t type = 0;
        Bytes answer;
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        if (read_frame(fd, type, answer) && type == 0x0006 && answer.size() >= 5 && answer[4] == 0x10) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        ::close(fd);
        ::usleep(20'000);
        fd = connect_to(port);
        if (fd < 0) {
            return false;
        }
    }
}

void run_testers(benchmark::State& state, std::uint16_t port, bool activate, const Bytes& uds,
                 const Cpu_probe::Sampler& server_threads = {})
{
    const auto source = static_cast<std::uint16_t>(first_tester + state.thread_index());
    int fd = connect_to(port);
    if (fd < 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    if (activate && !activate_routing(fd, port, source)) {
        state.SkipWithError("routing activation refused");
        ::close(fd);
        return;
    }
    const Bytes request = diagnostic_message(source, entity, uds);
    const auto positive = static_cast<std::uint8_t>(uds[0] + 0x40);
    nx::bench::Latencies latencies(state);
    std::uint64_t pending = 0;
    std::unique_ptr<Cpu_probe> probe;
    if (state.thread_index() == 0) {
        probe = std::make_unique<Cpu_probe>(server_threads);
    }
    for (auto _ : state) {
        const auto lap = latencies.lap();
        if (const std::string failure = round_trip(fd, request, positive, pending); !failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
    }
    latencies.report(state);
    if (probe) {
        probe->report(state);
    }
    // Answers "response pending" before the final one, all testers together.
    state.counters["pending"] = benchmark::Counter(static_cast<double>(pending), benchmark::Counter::kDefaults);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    ::close(fd);
}

std::unique_ptr<Diagmand> running_diagmand;
const char* running_level = "";

Thread_times diagmand_threads() { return running_diagmand ? thread_times(running_diagmand->pid()) : Thread_times{}; }

void diagmand_3E(benchmark::State& state) { run_testers(state, doip_port, true, tester_present, diagmand_threads); }
void raw_echo_3E(benchmark::State& state) { run_testers(state, raw_echo->port(), false, tester_present); }
void diagmand_22_F186(benchmark::State& state)
{
    run_testers(state, doip_port, true, read_active_session, diagmand_threads);
}
void raw_echo_22_F186(benchmark::State& state) { run_testers(state, raw_echo->port(), false, read_active_session); }

void run_floor(benchmark::State& state, const Handoff_floor* floor, const Bytes& uds)
{
    run_testers(state, floor->port(), false, uds, [floor] { return floor->times(); });
}
void handoff_floor_3E(benchmark::State& state) { run_floor(state, handoff_floor, tester_present); }
void handoff_floor_22_F186(benchmark::State& state) { run_floor(state, handoff_floor, read_active_session); }
void logged_floor_3E(benchmark::State& state) { run_floor(state, logged_floor, tester_present); }
void logged_floor_22_F186(benchmark::State& state) { run_floor(state, logged_floor, read_active_session); }

// ---- the log lines of one request

// "dropped": the share of the lines that the log library dropped because
// its queue was full (its writer thread hands lines to the DLT library more
// slowly than these loops log them).
// The log library's own measures, looked up when the run starts, so that the
// benchmark also runs with an earlier build of the library that has neither
// (LD_LIBRARY_PATH).
struct Log_measures {
    void (*flush)() = nullptr;
    std::uint64_t (*dropped)() = nullptr;
    Log_measures()
    {
        flush = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "_ZN2oz3plk3log5flushEv"));
        dropped = reinterpret_cast<std::uint64_t (*)()>(::dlsym(RTLD_DEFAULT, "_ZN2oz3plk3log16dropped_messagesEv"));
    }
};

void write_lines_timed(benchmark::State& state, const ara::log::Logger& logger)
{
    static const Log_measures measures;
    const bool counts = state.thread_index() == 0 && measures.flush != nullptr && measures.dropped != nullptr;
    std::uint64_t dropped_before = 0;
    if (counts) {
        measures.flush();
        dropped_before = measures.dropped();
    }
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        write_log_lines(log_lines_per_request, logger);
    }
    latencies.report(state);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    if (counts) {
        const double lines = static_cast<double>(state.iterations()) * state.threads() * log_lines_per_request;
        state.counters["dropped"] =
            static_cast<double>(measures.dropped() - dropped_before) / std::max(lines, 1.0);
    }
}

void log_lines(benchmark::State& state) { write_lines_timed(state, diagmand_logger()); }

void log_lines_warn(benchmark::State& state)
{
    static ara::log::Logger& logger = ara::log::CreateLogger("DMW", "lines at Warn", ara::log::LogLevel::kWarn);
    write_lines_timed(state, logger);
}

// ---- diagmand at Info and at Warn (one at a time: the DoIP port is fixed)

void run_diagmand_at(const char* level)
{
    if (running_diagmand && std::string_view(running_level) == level) {
        return;
    }
    running_diagmand.reset();
    running_level = "";
    try {
        running_diagmand = std::make_unique<Diagmand>(level);
        running_level = level;
    } catch (const std::exception& failure) {
        // The runs find no diagmand and say so.
        std::fprintf(stderr, "diagmand_uds_bench: %s\n", failure.what());
    }
}

void diagmand_at_info(const benchmark::State&) { run_diagmand_at("info"); }
void diagmand_at_warn(const benchmark::State&) { run_diagmand_at("warn"); }

BENCHMARK(raw_echo_3E)->UseRealTime()->Threads(1)->Threads(testers);
BENCHMARK(handoff_floor_3E)->UseRealTime()->Threads(1)->Threads(testers);
BENCHMARK(logged_floor_3E)->UseRealTime()->Threads(1)->Threads(testers);
BENCHMARK(diagmand_3E)->UseRealTime()->Threads(1)->Threads(testers)->Setup(diagmand_at_info);
BENCHMARK(raw_echo_22_F186)->UseRealTime()->Threads(1)->Threads(testers);
BENCHMARK(handoff_floor_22_F186)->UseRealTime()->Threads(1)->Threads(testers);
BENCHMARK(logged_floor_22_F186)->UseRealTime()->Threads(1)->Threads(testers);
BENCHMARK(diagmand_22_F186)->UseRealTime()->Threads(1)->Threads(testers)->Setup(diagmand_at_info);
BENCHMARK(log_lines)->UseRealTime()->Threads(1)->Threads(testers);
BENCHMARK(log_lines_warn)->Name("log_lines(warn)")->UseRealTime()->Threads(1)->Threads(testers);
BENCHMARK(diagmand_3E)->Name("diagmand(warn)_3E")->UseRealTime()->Threads(1)->Threads(testers)->Setup(diagmand_at_warn);
BENCHMARK(diagmand_22_F186)
    ->Name("diagmand(warn)_22_F186")
    ->UseRealTime()
    ->Threads(1)
    ->Threads(testers)
    ->Setup(diagmand_at_warn);

// Keeps each run's responses per second beside the percentiles.
class Rate_reporter final : public nx::bench::Ratio_reporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto rate = run.counters.find("items_per_second");
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && rate != run.counters.end()) {
                const std::string name = run.run_name.function_name + "/" + run.run_name.threads;
                m_rates[name] = rate->second.value;
                const auto cpu = run.counters.find("cpu_us");
                const auto busiest = run.counters.find("busiest_us");
                const auto core = run.counters.find("busiest_core");
                if (cpu != run.counters.end() && busiest != run.counters.end() && core != run.counters.end()) {
                    m_cpu[name] = {cpu->second.value, busiest->second.value, core->second.value};
                }
            }
        }
        Ratio_reporter::ReportRuns(runs);
    }

    // "cpu <run>/threads:<n>: <x> us per request, busiest thread <y> us (<z>
    // of a core), one thread bound <b>k/s, served <r>k/s": the server's
    // threads' CPU time per request, and the rate that the busiest thread
    // would allow if it had a whole core.
    void print_cpu(const std::string& run) const
    {
        for (const std::string& threads : {std::string("/threads:1"), "/threads:" + std::to_string(testers)}) {
            const std::string name = run + threads;
            const auto found = m_cpu.find(name);
            const auto rate = m_rates.find(name);
            if (found == m_cpu.end() || rate == m_rates.end() || found->second.busiest_us <= 0) {
                std::printf("cpu %s: missing run\n", name.c_str());
                continue;
            }
            const Cpu& cpu = found->second;
            std::printf("cpu %s: %.1f us per request, busiest thread %.1f us (%.2f of a core), one thread bound "
                        "%.1fk/s, served %.1fk/s\n",
                        name.c_str(), cpu.per_request_us, cpu.busiest_us, cpu.busiest_core, 1e3 / cpu.busiest_us,
                        rate->second / 1e3);
        }
    }

    // "rate <run>/threads:15_vs_<run>/threads:1: <x>", all testers' responses
    // per second over one tester's.
    void print_rates(const std::string& run) const
    {
        print_rate(run + "/threads:" + std::to_string(testers), run + "/threads:1");
    }

    // "rate <many>_vs_<one>: <x>", the first run's rate over the second's.
    void print_rate(const std::string& many, const std::string& one) const
    {
        const auto found = m_rates.find(many);
        const auto base = m_rates.find(one);
        if (found == m_rates.end() || base == m_rates.end() || base->second <= 0) {
            std::printf("rate %s_vs_%s: missing run\n", many.c_str(), one.c_str());
            return;
        }
        std::printf("rate %s_vs_%s: %.2f\n", many.c_str(), one.c_str(), found->second / base->second);
    }

    // "rate <run>/threads:15(one thread bound)_vs_<run>/threads:1: <x>": the
    // rate that 15 testers' busiest thread would allow with a whole core,
    // over one tester's rate: how far the threads' structure lets 15
    // testers go beyond one.
    void print_bound_rate(const std::string& run) const
    {
        const std::string many = run + "/threads:" + std::to_string(testers);
        const std::string one = run + "/threads:1";
        const auto found = m_cpu.find(many);
        const auto base = m_rates.find(one);
        if (found == m_cpu.end() || base == m_rates.end() || base->second <= 0 || found->second.busiest_us <= 0) {
            std::printf("rate %s(one thread bound)_vs_%s: missing run\n", many.c_str(), one.c_str());
            return;
        }
        std::printf("rate %s(one thread bound)_vs_%s: %.2f\n", many.c_str(), one.c_str(),
                    1e6 / found->second.busiest_us / base->second);
    }

private:
    struct Cpu {
        double per_request_us;
        double busiest_us;
        double busiest_core;
    };
    std::map<std::string, double> m_rates;
    std::map<std::string, Cpu> m_cpu;
};

// nx::bench::run_registered with the reporter that also keeps the rates.
int run_all(int argc, char** argv)
{
    std::string default_time = "--benchmark_min_time=1";
    std::vector<char*> arguments{argv[0], default_time.data()};
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) {
        benchmark::Shutdown();
        return 1;
    }
    Rate_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratios_replacing("diagmand_", "raw_echo_");
    reporter.print_ratios_replacing("diagmand_", "handoff_floor_");
    reporter.print_ratios_replacing("handoff_floor_", "raw_echo_");
    reporter.print_ratios_replacing("diagmand_", "logged_floor_");
    reporter.print_ratios_replacing("logged_floor_", "raw_echo_");
    // diagmand at Warn: against the raw echo, and what Info costs over it.
    reporter.print_ratios_replacing("diagmand(warn)_", "raw_echo_");
    reporter.print_ratios_replacing("diagmand(warn)_", "handoff_floor_");
    for (const char* service : {"22_F186", "3E"}) {
        for (const char* threads : {"/threads:1", "/threads:15"}) {
            reporter.print_ratio(std::string("diagmand_") + service + threads,
                                 std::string("diagmand(warn)_") + service + threads);
        }
    }
    for (const char* run : {"diagmand_22_F186", "diagmand_3E"}) {
        const std::string one = std::string(run) + "/threads:1";
        reporter.print_ratio_to_sum(one, {"handoff_floor_" + std::string(run + 9) + "/threads:1", "log_lines/threads:1"});
    }
    // What one tester's round trip cannot go below: the hand-offs of the
    // threads plus the log lines of a request, over the raw echo.
    for (const char* service : {"22_F186", "3E"}) {
        const std::string tail = std::string(service) + "/threads:1";
        reporter.print_sum_ratio({"handoff_floor_" + tail, "log_lines/threads:1"}, "raw_echo_" + tail);
    }
    for (const char* run :
         {"diagmand_3E", "handoff_floor_3E", "logged_floor_3E", "diagmand_22_F186", "handoff_floor_22_F186",
          "logged_floor_22_F186", "log_lines", "log_lines(warn)", "diagmand(warn)_3E", "diagmand(warn)_22_F186"}) {
        reporter.print_rates(run);
    }
    for (const char* run :
         {"diagmand_3E", "handoff_floor_3E", "logged_floor_3E", "diagmand(warn)_3E", "diagmand_22_F186",
          "handoff_floor_22_F186", "logged_floor_22_F186", "diagmand(warn)_22_F186"}) {
        reporter.print_cpu(run);
    }
    for (const char* run : {"diagmand_3E", "handoff_floor_3E", "logged_floor_3E", "diagmand_22_F186",
                            "handoff_floor_22_F186", "logged_floor_22_F186"}) {
        reporter.print_bound_rate(run);
    }
    const std::string many = "/threads:" + std::to_string(testers);
    reporter.print_rate("diagmand_3E" + many, "log_lines" + many);
    reporter.print_rate("diagmand_22_F186" + many, "log_lines" + many);
    benchmark::Shutdown();
    return 0;
}

int run(int argc, char** argv)
{
    if (!enter_private_network()) {
        std::printf("diagmand_uds_bench: skipped, it needs root for a network namespace of its own\n");
        return 0;
    }
    // diagmand would report readiness to whoever started the benchmark.
    ::unsetenv("NOTIFY_SOCKET");
    // The log lines' run logs as diagmand does, to a log daemon's pipe in a
    // folder of the run's own, where none listens.
    nx::bench::Work_dir log_dir("diagmand_bench_log_");
    ::setenv("DLT_PIPE_DIR", log_dir.path().c_str(), 1);
    ara::log::InitLogging("DMB", "diagmand UDS benchmark", ara::log::LogLevel::kInfo, ara::log::LogMode::kRemote, "");
    run_diagmand_at("info");
    Raw_echo echo;
    raw_echo = &echo;
    Handoff_floor floor(false);
    handoff_floor = &floor;
    Handoff_floor logged(true);
    logged_floor = &logged;
    const int result = run_all(argc, argv);
    logged_floor = nullptr;
    handoff_floor = nullptr;
    raw_echo = nullptr;
    running_diagmand.reset();
    return result;
}

} // namespace

int main(int argc, char** argv) { return nx::bench::quiet_main(argc, argv, "DMB", "diagmand UDS benchmark", run); }
