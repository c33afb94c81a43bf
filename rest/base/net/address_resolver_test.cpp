/*
 * Checks the form of resolved literals, the cache's bound and lifetime, the text of failures, and
 * that a slow query holds up no other caller. The plain cases use the machine's own resolver. Two
 * others need root and run in a fresh process, where a helper puts its own hosts and resolver
 * files over those in /etc; their bodies return a text that the parent turns into a pass, a skip
 * or a failure.
 */
#include "ara/rest/net/address_resolver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

#include "ara/rest/exception.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace ara::rest::net {
namespace {

TEST(Rest_address_resolver, literals_come_back_in_canonical_form)
{
    asio::io_context io;
    AddressResolver resolver(io);
    using Result = std::pair<std::string, std::uint16_t>;
    EXPECT_EQ(resolver.ResolveHostAndPort("http", "127.0.0.1", 8080), (Result{"127.0.0.1", 8080}));
    // A literal returns before the scheme is used, so an unknown scheme does not matter here.
    EXPECT_EQ(resolver.ResolveHostAndPort("no-such-scheme", "::1", 80), (Result{"::1", 80}));
    EXPECT_EQ(resolver.ResolveHostAndPort("http", "2001:0db8:0000:0000:0000:0000:0000:0001", 1),
              (Result{"2001:db8::1", 1}));
    // The loopback interface exists everywhere; a link-local scope keeps its name.
    EXPECT_EQ(resolver.ResolveHostAndPort("http", "fe80::1%lo", 2), (Result{"fe80::1%lo", 2}));
}

TEST(Rest_address_resolver, names_resolve_once_and_failures_name_host_and_port)
{
    asio::io_context io;
    AddressResolver resolver(io);
    const auto first = resolver.ResolveHostAndPort("http", "localhost", 8080);
    EXPECT_TRUE(first.first == "127.0.0.1" || first.first == "::1") << first.first;
    EXPECT_EQ(first.second, 8080);
    EXPECT_EQ(resolver.ResolveHostAndPort("http", "localhost", 8080), first);
    try {
        resolver.ResolveHostAndPort("http", "no-such-host.invalid", 81);
        FAIL() << "resolved";
    } catch (const InvalidArgumentException& e) {
        // rfind with position 0 matches only at the start; what follows the prefix is the
        // resolver's own message and may differ between systems.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot resolve endpoint for no-such-host.invalid : 81. Details: ", 0),
                  0u)
            << e.what();
    }
}

TEST(Rest_address_resolver, the_cache_holds_at_most_its_bound_and_literals_are_not_kept)
{
    asio::io_context io;
    AddressResolver resolver(io, 2);
    // Each port makes a key of its own. With a bound of 2, ports 1 and 2 fill the cache, 3 pushes
    // out 1, the second 2 is a hit that does not extend its entry's life, and 4 pushes out 2,
    // which leaves 3 and 4.
    for (std::uint16_t port : {1, 2, 3, 2, 4}) {
        EXPECT_EQ(resolver.ResolveHostAndPort("http", "localhost", port).second, port);
        EXPECT_LE(resolver.CachedEntries(), 2u) << port;
    }
    EXPECT_EQ(resolver.CachedEntries(), 2u);
    AddressResolver literals(io);
    literals.ResolveHostAndPort("http", "127.0.0.1", 1);
    literals.ResolveHostAndPort("http", "::1", 1);
    EXPECT_EQ(literals.CachedEntries(), 0u);
}

// The body of the next two cases: in a mount namespace of its own (a fresh
// process), /etc/hosts and /etc/resolv.conf are the test's files, and the
// name server is a UDP socket on a loopback address that never answers.
class Own_name_service {
public:
    // Empty when ready, else what failed.
    std::string Setup()
    {
        // The new namespace starts as a copy whose mounts may still be shared with the parent one;
        // making all of them private keeps the bind mounts below from showing up outside it.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("no mount namespace: ") + std::strerror(errno);
        }
        m_server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        // An address of 127/8 that no other test's server is likely to hold.
        for (unsigned attempt = 0;; ++attempt) {
            m_address = "127.53." + std::to_string((::getpid() + attempt) % 250 + 1) + ".1";
            ::inet_pton(AF_INET, m_address.c_str(), &address.sin_addr);
            if (::bind(m_server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
                break;
            }
            if (attempt == 20) {
                return std::string("cannot bind a name server socket: ") + std::strerror(errno);
            }
        }
        timeval timeout{30, 0};
        ::setsockopt(m_server, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        // One attempt of 30 seconds keeps a query pending far longer than the two seconds the test
        // allows the other callers.
        const std::string resolv = m_dir.write("resolv.conf", "nameserver " + m_address + "\noptions timeout:30 attempts:1\n");
        m_hosts = m_dir.write("hosts", "127.0.0.1 localhost\n127.0.0.7 moving.resolver.test\n");
        // Binding over the files leaves the real ones untouched, and a later write to m_hosts by
        // MoveName is seen through /etc/hosts.
        if (::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(m_hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
            return std::string("cannot bind the test's resolver files: ") + std::strerror(errno);
        }
        return {};
    }
    // The order matters: shutdown wakes the answering thread from recvfrom with no bytes, the join
    // waits until it has left its loop, and only then is the descriptor closed, so the thread
    // cannot use a number that has since been given to another file.
    ~Own_name_service()
    {
        if (m_server >= 0) {
            ::shutdown(m_server, SHUT_RDWR);
        }
        if (m_answering.joinable()) {
            m_answering.join();
        }
        if (m_server >= 0) {
            ::close(m_server);
        }
    }

    // True once a query has reached the silent name server, which keeps it
    // unanswered.
    bool QuerySeen()
    {
        Query query;
        query.length = ::recvfrom(m_server, query.bytes, sizeof(query.bytes), 0,
                                  reinterpret_cast<sockaddr*>(&query.from), &query.from_length);
        if (query.length < 12) {
            return false;
        }
        m_held.push_back(query);
        return true;
    }
    // From now on every query, the held ones first, is refused at once.
    void RefuseQueries()
    {
        for (auto& query : m_held) {
            Refuse(query);
        }
        m_held.clear();
        // To be called once per object: assigning to a std::thread that is still joinable ends the
        // program. The thread does not touch m_held, which therefore needs no lock.
        m_answering = std::thread([this] {
            for (;;) {
                Query query;
                query.length = ::recvfrom(m_server, query.bytes, sizeof(query.bytes), 0,
                                          reinterpret_cast<sockaddr*>(&query.from), &query.from_length);
                if (query.length <= 0) {
                    // The receive timeout only means that no query came for 30 seconds, so the
                    // thread goes on. A length of 0 comes from the shutdown in the destructor and
                    // ends it.
                    if (query.length < 0 && errno == EAGAIN) {
                        continue;
                    }
                    return;
                }
                if (query.length >= 12) {
                    Refuse(query);
                }
            }
        });
    }
    void MoveName() { nx::testing::write_file(m_hosts, "127.0.0.1 localhost\n127.0.0.8 moving.resolver.test\n"); }

private:
    struct Query {
        char bytes[512];
        ssize_t length = 0;
        sockaddr_in from{};
        socklen_t from_length = sizeof(sockaddr_in);
    };
    // The query with the answer bit and the code REFUSED.
    void Refuse(Query& query)
    {
        // The third and fourth header bytes hold the flags: the top bit marks a response and the
        // low four bits carry the code, so 01 00 becomes 81 05. The identifier and the question
        // stay as sent, which lets the client match the reply to its query.
        query.bytes[2] = static_cast<char>(query.bytes[2] | 0x80);
        query.bytes[3] = static_cast<char>((query.bytes[3] & 0xF0) | 5);
        ::sendto(m_server, query.bytes, static_cast<std::size_t>(query.length), 0,
                 reinterpret_cast<sockaddr*>(&query.from), query.from_length);
    }

    nx::testing::Temp_dir m_dir{"resolver_"};
    std::vector<Query> m_held;
    std::thread m_answering;
    std::string m_hosts;
    std::string m_address;
    int m_server = -1;
};

// Uses a process of its own, since the namespace and its mounts must not reach the other tests.
// The text returned is empty for success, starts with "missing: " when Setup failed, and otherwise
// says what went wrong.
std::string run_with_own_name_service(const std::function<std::string(Own_name_service&)>& body)
{
    return nx::testing::run_in_fresh_process([&] {
        Own_name_service service;
        if (const std::string problem = service.Setup(); !problem.empty()) {
            return "missing: " + problem;
        }
        return body(service);
    });
}

TEST(Rest_address_resolver, a_name_server_that_never_answers_delays_no_other_caller)
{
    if (::geteuid() != 0) {
        NX_SKIP_MISSING("root (a mount namespace with the test's own resolv.conf)");
    }
    const std::string problem = run_with_own_name_service([](Own_name_service& service) -> std::string {
        asio::io_context io;
        AddressResolver resolver(io);
        // Fills the cache before the silent query starts, so that the second lookup of localhost
        // below needs no query.
        const auto cached = resolver.ResolveHostAndPort("http", "localhost", 80);
        auto silent = std::async(std::launch::async, [&] {
            try {
                resolver.ResolveHostAndPort("http", "silent.resolver.test", 80);
                return std::string("resolved");
            } catch (const InvalidArgumentException& e) {
                return std::string(e.what());
            }
        });
        if (!service.QuerySeen()) {
            // The future's destructor waits for the task, so queries are refused before leaving
            // early.
            service.RefuseQueries();
            return "the name query never reached the test's name server";
        }
        // The query now waits for an answer that does not come: a literal
        // and a cached name are answered meanwhile (bound generous for a
        // loaded sanitizer build; the query itself waits 30 s).
        const auto start = std::chrono::steady_clock::now();
        const auto literal = resolver.ResolveHostAndPort("http", "127.0.0.1", 8080);
        const auto again = resolver.ResolveHostAndPort("http", "localhost", 80);
        const auto took = std::chrono::steady_clock::now() - start;
        // A wait of zero only reads the state. It must come before RefuseQueries, which lets the
        // query end.
        const bool waiting = silent.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
        service.RefuseQueries();
        const std::string failure = silent.get();
        if (!waiting) {
            return "the name query ended before the others were answered: " + failure;
        }
        if (took > std::chrono::seconds(2)) {
            return "other callers waited " +
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms";
        }
        if (literal != std::make_pair(std::string("127.0.0.1"), std::uint16_t{8080}) || again != cached) {
            return "wrong answers: " + literal.first + " " + again.first;
        }
        if (failure.rfind("Cannot resolve endpoint for silent.resolver.test : 80. Details: ", 0) != 0) {
            return "the silent name ended with: " + failure;
        }
        return {};
    });
    if (problem.rfind("missing: ", 0) == 0) {
        NX_SKIP_MISSING(problem.substr(9));
    }
    EXPECT_EQ(problem, "");
}

TEST(Rest_address_resolver, an_answer_is_asked_for_again_once_its_lifetime_is_over)
{
    if (::geteuid() != 0) {
        NX_SKIP_MISSING("root (a mount namespace with the test's own hosts file)");
    }
    const std::string problem = run_with_own_name_service([](Own_name_service& service) -> std::string {
        asio::io_context io;
        // The first two lookups must fall within these two seconds; the polling below must outlast
        // them.
        AddressResolver resolver(io, AddressResolver::kMaxEntries, std::chrono::seconds(2));
        const auto first = resolver.ResolveHostAndPort("http", "moving.resolver.test", 80).first;
        service.MoveName();
        const auto kept = resolver.ResolveHostAndPort("http", "moving.resolver.test", 80).first;
        std::string last;
        // Hits do not renew an entry, so polling cannot keep the old answer alive: once it has
        // expired, the next lookup erases it and asks the system resolver again.
        const bool moved = nx::testing::eventually([&] {
            last = resolver.ResolveHostAndPort("http", "moving.resolver.test", 80).first;
            return last == "127.0.0.8";
        });
        if (first != "127.0.0.7" || kept != "127.0.0.7" || !moved) {
            return "answers " + first + ", " + kept + ", " + last;
        }
        return {};
    });
    if (problem.rfind("missing: ", 0) == 0) {
        NX_SKIP_MISSING(problem.substr(9));
    }
    EXPECT_EQ(problem, "");
}

TEST(Rest_address_resolver, ipv6_literal_test)
{
    EXPECT_TRUE(AddressResolver::IsIPv6Address("::1"));
    EXPECT_TRUE(AddressResolver::IsIPv6Address("fe80::1%lo"));
    EXPECT_FALSE(AddressResolver::IsIPv6Address("10.0.0.1"));
    try {
        AddressResolver::IsIPv6Address("localhost");
        FAIL() << "no exception";
    } catch (const std::system_error& e) {
        // IsIPv6Address replaces the parser's error with the generic invalid_argument, so the
        // check holds whatever code asio gave.
        EXPECT_EQ(e.code(), std::errc::invalid_argument);
    }
}

} // namespace
} // namespace ara::rest::net
