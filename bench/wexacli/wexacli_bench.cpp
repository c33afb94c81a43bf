// The list fetch of a service registry (every page requested, checked and
// read into service descriptions) against a bare Client::Send loop over the
// same 40 page Uris that only waits for each body's object, both on one
// keep-alive client without an ETag cache, answered by one in-process HTTP
// peer on 127.0.0.1 (a thread per connection, pages made up front), so the
// ratio shows what the fetch adds to the requests themselves. The same for
// a service's 1,000 resources at page size 25 (proxies made from every
// page). And the merge of 1,000 fetched resource proxies into a service
// that holds them (every one matched and updated, identity kept) against a
// merge through a hash map from uuid to the kept proxy doing the same
// updates.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ara/log/logging.h"
#include "ara/rest/client.h"
#include "ara/rest/config/configuration_manager.h"
#include "ara/rest/reply.h"
#include "ara/rest/request.h"
#include "latency.h"
#include "registry/service_list_fetch.h"
#include "run.h"
#include "wexa/service.h"

namespace {

constexpr int kServices = 1000;
// 1,000 entries in steps of 25 make 40 pages, at offsets 0 to 975. The peer's answers, the "next"
// links and send_pages all step by this value, so they stay in line only as long as they share it.
constexpr int kPageSize = 25;

// The peer finds answers by exact target, so this text has to agree with the "next" links written
// into the page bodies. Offset 0 gives the bare list path; offset 50 gives
// "/services/?$limit=25&$offset=50".
std::string page_target(int offset, const std::string& list = "/services/")
{
    return offset == 0 ? list : list + "?$limit=" + std::to_string(kPageSize) + "&$offset=" + std::to_string(offset);
}

std::string resource_id(int index)
{
    // The id takes 36 characters plus the terminator. Index 7 ends in "000000000007", and the 9000
    // group keeps resource ids apart from the service ids that page_body builds from the same
    // index with 8000.
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-9000-%012d", index);
    return id;
}

std::string resource_page_body(int offset, std::uint16_t port)
{
    std::string data;
    for (int i = offset; i < offset + kPageSize && i < kServices; ++i) {
        // The comma goes in front of an entry and only once data holds something, so the array has
        // no leading or trailing comma.
        data += std::string(data.empty() ? "" : ",") + "{\"id\":\"" + resource_id(i) + "\",\"uri\":\"/svc/res" +
                std::to_string(i) + "\",\"name\":\"res" + std::to_string(i) + "\"}";
    }
    std::string body = "{\"status\":\"ok\",\"data\":[" + data + "]";
    // Only a page with a successor carries a link: offset 950 points to 975, while for 975 the sum
    // is 1,000, the test fails and the missing "paging" object marks the end of the list.
    if (offset + kPageSize < kServices) {
        body += ",\"paging\":{\"total\":" + std::to_string(kServices) + ",\"next\":\"http://127.0.0.1:" +
                std::to_string(port) + "/svc/?$limit=" + std::to_string(kPageSize) +
                "&$offset=" + std::to_string(offset + kPageSize) + "\"}";
    }
    return body + "}";
}

// Same frame as resource_page_body, but with the categories and versions of a service description.
// The links are absolute, so a body can be made only once the peer's port is known.
std::string page_body(int offset, std::uint16_t port)
{
    std::string data;
    for (int i = offset; i < offset + kPageSize && i < kServices; ++i) {
        char id[40];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
        data += std::string(data.empty() ? "" : ",") + "{\"id\":\"" + id + "\",\"uri\":\"/svc" + std::to_string(i) +
                "\",\"name\":\"svc" + std::to_string(i) + "\",\"serviceCategories\":[\"media\"],\"versions\":[\"1\"]}";
    }
    std::string body = "{\"status\":\"ok\",\"data\":[" + data + "]";
    if (offset + kPageSize < kServices) {
        body += ",\"paging\":{\"total\":" + std::to_string(kServices) + ",\"next\":\"http://127.0.0.1:" +
                std::to_string(port) + "/services/?$limit=" + std::to_string(kPageSize) +
                "&$offset=" + std::to_string(offset + kPageSize) + "\"}";
    }
    return body + "}";
}

// Answers each request head with the page its target names.
class Peer {
public:
    // The order matters: the socket must be bound before the port is known, the port goes into the
    // page bodies, and the bodies must be complete before a thread serves them.
    Peer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // sin_port stays zero, so the system picks a free port and parallel runs do not collide.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_listener, 64) != 0) {
            throw std::runtime_error("peer cannot listen");
        }
        // Reads back the port that bind chose.
        socklen_t length = sizeof(address);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        for (int offset = 0; offset < kServices; offset += kPageSize) {
            Answer(page_target(offset), page_body(offset, m_port));
            Answer(page_target(offset, "/svc/"), resource_page_body(offset, m_port));
        }
        // Started last because serve reads m_answers without a lock; from here on the map must not
        // change.
        m_acceptor = std::thread([this] { accept_loop(); });
    }
    ~Peer()
    {
        // Set before the listener is shut down, so that the acceptor, once woken from accept,
        // finds the flag raised.
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        // The acceptor is the one thread that adds connections and workers, so after this join
        // both lists are final.
        m_acceptor.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        // Shutting a connection down makes a blocked recv return, which ends serve; without it the
        // joins below would wait for as long as the client keeps its connections open. Holding the
        // mutex during the joins cannot deadlock, as serve does not take it.
        for (int fd : m_connections) {
            ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& worker : m_workers) {
            worker.join();
        }
    }
    std::uint16_t port() const { return m_port; }

private:
    void Answer(std::string target, const std::string& body)
    {
        // The client sends "$" percent-encoded.
        for (auto at = target.find('$'); at != std::string::npos; at = target.find('$', at)) {
            // The replacement contains no "$", so the search can go on from the same position.
            // "/svc/?$limit=25&$offset=25" is stored as "/svc/?%24limit=25&%24offset=25".
            target.replace(at, 1, "%24");
        }
        // The exact Content-Length lets the client find the end of the body while the connection
        // stays open for the next request.
        m_answers[target] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    void accept_loop()
    {
        while (!m_stopping) {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            // A failed accept ends the loop, which is also how the destructor's shutdown of the
            // listener gets the thread to finish.
            if (fd < 0) {
                return;
            }
            // Turns off Nagle's algorithm, so that delayed small segments do not distort the
            // measured times.
            int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connections.push_back(fd);
            // fd is captured by value, since the local variable is gone by the time the worker
            // runs.
            m_workers.emplace_back([this, fd] { serve(fd); });
        }
    }
    void serve(int fd) const
    {
        static const std::string kMissing = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        // Holds bytes across recv calls: a request head may arrive in pieces, and the rest of an
        // incomplete one waits here for more.
        std::string pending;
        char buffer[16384];
        for (;;) {
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
            // Zero means the other side closed or the destructor shut the socket down; a negative
            // value is an error. Either ends this connection's thread.
            if (got <= 0) {
                break;
            }
            pending.append(buffer, static_cast<std::size_t>(got));
            std::string out;
            // Handles every complete head received so far and collects the answers in request
            // order for a single send.
            for (auto end = pending.find("\r\n\r\n"); end != std::string::npos; end = pending.find("\r\n\r\n")) {
                const auto first = pending.find(' ');
                const auto second = pending.find(' ', first + 1);
                // The target lies between the first two spaces: for "GET /svc/ HTTP/1.1" these are
                // at 3 and 9, so the five characters from position 4 are taken.
                const auto answer = m_answers.find(pending.substr(first + 1, second - first - 1));
                out += answer == m_answers.end() ? kMissing : answer->second;
                // Drops the head with its four closing bytes. A request body is not expected; its
                // bytes would be read as the start of the next head.
                pending.erase(0, end + 4);
            }
            // MSG_NOSIGNAL turns a write to a closed connection into an error result instead of a
            // SIGPIPE that would end the process. A short send also gives the connection up.
            if (!out.empty() && ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
                break;
            }
        }
        ::close(fd);
    }

    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::map<std::string, std::string> m_answers;
    // Atomic because the destructor writes it while the acceptor thread reads it.
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    // Guards m_connections and m_workers; m_answers needs no lock, as it is fixed before the
    // threads start.
    std::mutex m_mutex;
    std::vector<int> m_connections;
    std::vector<std::thread> m_workers;
};

// Points at the local peer in run, so it is valid only while run executes, which is when the
// benchmarks are called.
Peer* g_peer = nullptr;
std::shared_ptr<ara::rest::Client> g_client;

void fetch_service_list(benchmark::State& state)
{
    // Static, because the library may call a benchmark function several times while it settles the
    // number of iterations, and the logger should be created once.
    static ara::log::Logger& logger = ara::log::CreateLogger("WXBN", "wexacli bench");
    const ara::rest::Uri registry =
        ara::rest::Uri::Builder("http://127.0.0.1:" + std::to_string(g_peer->port()) + "/services/").ToUri();
    const wexa::detail::FetchOptions options{false, true, {}};
    const ara::rest::Uri first = wexa::detail::FirstRequestUri(registry, options);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        const auto result = wexa::detail::FetchServiceList(*g_client, registry, first, options, logger);
        // Without this check a fetch that stopped after a few pages would show up as a fast one.
        if (result.services.size() != static_cast<std::size_t>(kServices)) {
            state.SkipWithError("services missing");
            break;
        }
    }
    latencies.report(state);
}

void send_pages(benchmark::State& state, const std::string& list)
{
    const std::string base = "http://127.0.0.1:" + std::to_string(g_peer->port());
    // The Uris are built ahead of the timed loop, so the baseline does not pay for formatting and
    // parsing them.
    std::vector<ara::rest::Uri> pages;
    for (int offset = 0; offset < kServices; offset += kPageSize) {
        pages.push_back(ara::rest::Uri::Builder(base + page_target(offset, list)).ToUri());
    }
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        for (const auto& page : pages) {
            ara::rest::Request request(ara::rest::RequestMethod::kGet, page);
            // Waiting here keeps one request in flight at a time; sending them all at once would
            // make the baseline a different workload.
            auto reply = g_client->Send(request).get();
            // The second get waits until the body's object is there; an empty one counts as a
            // failure, like a status other than 200.
            if (reply->GetHeader().GetStatus() != 200 || reply->GetObject().get().GetSize() == 0) {
                state.SkipWithError("unexpected answer");
                return;
            }
        }
    }
    latencies.report(state);
}

void bare_send_loop(benchmark::State& state)
{
    send_pages(state, "/services/");
}

std::shared_ptr<wexa::Service> bench_service()
{
    // The path "/svc" is the prefix of the resource uris in resource_page_body, such as
    // "/svc/res7". The Uuid is the one page_body gives to service 1.
    return ara::rest::MakeSharedPointer<wexa::Service>(
        g_client, ara::rest::Uuid("00000000-0000-4000-8000-000000000001"),
        ara::rest::Uri::Builder("http://127.0.0.1:" + std::to_string(g_peer->port()) + "/svc").ToUri(), "svc");
}

void fetch_resource_list(benchmark::State& state)
{
    const auto service = bench_service();
    const auto uri = service->GetUri();
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        const auto resources = service->GetResources(uri, false, false, true);
        if (resources.size() != static_cast<std::size_t>(kServices)) {
            state.SkipWithError("resources missing");
            break;
        }
    }
    latencies.report(state);
}

void bare_resource_send_loop(benchmark::State& state)
{
    send_pages(state, "/svc/");
}

// The service's own proxies and a fetched list of fresh ones for the same
// resources.
struct MergeInput {
    // Members are initialised in the order of declaration, so the service exists before the
    // constructor body asks it for its Uri.
    std::shared_ptr<wexa::Service> service = bench_service();
    wexa::Service::Resources kept{ara::rest::StdAllocator<std::shared_ptr<wexa::Resource>>(
        ara::rest::GetDefaultAllocator())};
    wexa::Service::Resources fetched{ara::rest::StdAllocator<std::shared_ptr<wexa::Resource>>(
        ara::rest::GetDefaultAllocator())};

    // Each index yields two separate objects with equal id, Uri and name, one per list, so that
    // comparing pointers afterwards tells which of the two survived a merge.
    MergeInput()
    {
        const std::string base = service->GetUri().ToString(false);
        for (int i = 0; i < kServices; ++i) {
            const ara::rest::Uuid id(resource_id(i));
            const auto uri = ara::rest::Uri::Builder(base + "/res" + std::to_string(i)).ToUri();
            kept.push_back(ara::rest::MakeSharedPointer<wexa::Resource>(g_client, id, uri, "res" + std::to_string(i)));
            fetched.push_back(
                ara::rest::MakeSharedPointer<wexa::Resource>(g_client, id, uri, "res" + std::to_string(i)));
        }
    }
};

void merge_proxies(benchmark::State& state)
{
    MergeInput input;
    // Untimed first merge that puts the kept proxies into the service, so each timed merge meets a
    // full set of matches.
    input.service->Merge(input.kept);
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        input.service->Merge(input.fetched);
    }
    // Compares the shared pointers in order, not the contents: a kept proxy replaced by its equal
    // fetched twin would be noticed.
    if (input.service->GetChildren() != input.kept) {
        state.SkipWithError("identity lost");
    }
    latencies.report(state);
}

void hash_map_merge(benchmark::State& state)
{
    MergeInput input;
    std::unordered_map<std::string, std::shared_ptr<wexa::Resource>> by_id;
    for (const auto& resource : input.kept) {
        by_id.emplace(resource->GetUuid().ToString(), resource);
    }
    nx::bench::Latencies latencies(state);
    for (auto _ : state) {
        const auto lap = latencies.lap();
        // Each round builds a new map and list from the fetched entries, so a resource no longer
        // fetched would drop out.
        std::unordered_map<std::string, std::shared_ptr<wexa::Resource>> next;
        wexa::Service::Resources list(input.kept.get_allocator());
        for (const auto& fresh : input.fetched) {
            const std::string id = fresh->GetUuid().ToString();
            const auto found = by_id.find(id);
            // A known id keeps its old object; an unknown one adopts the fetched proxy, which then
            // needs no update.
            auto object = found == by_id.end() ? fresh : found->second;
            if (object != fresh) {
                if (const auto graph = fresh->ToOGM()) {
                    object->Update(*graph);
                }
            }
            // The insertion fails for an id already seen in this round, so a duplicate enters the
            // list once.
            if (next.emplace(id, object).second) {
                list.push_back(object);
            }
        }
        // The new map holds the kept objects again, so the next iteration finds the same matches.
        by_id.swap(next);
        // Keeps the compiler from discarding the list, which is not read otherwise.
        benchmark::DoNotOptimize(list.data());
    }
    latencies.report(state);
}

// Real time is used because the fetches mostly wait for the client's and the peer's threads, which
// the CPU time of the benchmark thread would leave out.
BENCHMARK(fetch_service_list)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bare_send_loop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(fetch_resource_list)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bare_resource_send_loop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(merge_proxies)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(hash_map_merge)->Unit(benchmark::kMillisecond)->UseRealTime();

int run(int argc, char** argv)
{
    // Comes first because the binding below needs its port, and as a local it is destroyed only
    // after the client has been stopped.
    Peer peer;
    g_peer = &peer;
    ara::rest::config::Configuration configuration("wexacli_bench");
    configuration.SetBindings(std::vector<ara::rest::config::Binding>{ara::rest::config::Binding("127.0.0.1", peer.port())});
    configuration.SetKeepAlive(true);
    configuration.SetCaching(false);
    // Added before the client is made, which is created under the same name as this configuration.
    ara::rest::config::ConfigurationManagerType<ara::rest::config::Configuration>::Instance().Add(configuration);
    g_client = std::make_shared<ara::rest::Client>("wexacli_bench");
    const int result = nx::bench::run_registered(argc, argv, "1", [](const nx::bench::Ratio_reporter& reporter) {
        // The names have to match the functions registered with BENCHMARK above.
        reporter.print_ratio("fetch_service_list", "bare_send_loop");
        reporter.print_ratio("fetch_resource_list", "bare_resource_send_loop");
        reporter.print_ratio("merge_proxies", "hash_map_merge");
    });
    // The client is stopped and released while the peer still answers. As a global it would
    // otherwise live on after run has returned and the peer is gone.
    g_client->Stop(ara::rest::ShutdownPolicy::kGraceful).wait();
    g_client.reset();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    return nx::bench::quiet_main(argc, argv, "WCBN", "wexacli benchmark", run);
}
