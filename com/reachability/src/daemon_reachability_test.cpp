/*
 * Probes real UNIX sockets in a temporary directory and in the abstract namespace, and compares
 * the exact text that registry_unreachable returns, an empty string meaning reachable. One test
 * goes through the kinds of endpoint, one holds the probe at a full backlog under signals, and one
 * checks how the environment becomes endpoint text.
 */
#include "oz/com/reachability/daemon_reachability.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "nx/testing/full_backlog.h"
#include "nx/testing/net.h"
#include "nx/testing/signal_rain.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"

namespace {

using oz::com::reachability::registry_endpoint_from_environment;
using oz::com::reachability::registry_unreachable;

// A UNIX stream socket bound to `name`; listening when `listen` is true.
class Bound_socket {
public:
    Bound_socket(const std::string& name, bool abstract, bool listen)
    {
        m_descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // An abstract name begins with a zero byte, which the zeroed address already supplies; the
        // name is copied in behind it.
        const std::size_t offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, name.data(), name.size());
        // Counts exactly the bytes in use. In an abstract name every counted byte is significant,
        // so passing the whole structure's size would bind a different name from the one the probe
        // connects to.
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size());
        // Nobody accepts, so the probe's connection stays queued; a backlog of 4 has room for the
        // single probe each listener gets.
        m_ready = ::bind(m_descriptor, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                  (!listen || ::listen(m_descriptor, 4) == 0);
    }
    ~Bound_socket() { ::close(m_descriptor); }
    bool ready() const { return m_ready; }

private:
    int m_descriptor = -1;
    bool m_ready = false;
};

TEST(Registry_reachability, AnswersForEachKindOfSocket)
{
    nx::testing::Temp_dir dir("reachability_");
    const std::string listening = nx::testing::socket_path(dir, "sm");
    const std::string stale = nx::testing::socket_path(dir, "stale");
    const std::string missing = nx::testing::socket_path(dir, "missing");
    // Abstract names are shared by the whole network namespace, so the process id keeps parallel
    // runs apart.
    const std::string abstract = "nx_reachability_" + std::to_string(::getpid());
    Bound_socket registry(listening, false, true);
    // A socket file left behind by a daemon that is gone: nobody listens.
    Bound_socket leftover(stale, false, false);
    Bound_socket abstract_registry(abstract, true, true);
    ASSERT_TRUE(registry.ready() && leftover.ready() && abstract_registry.ready());

    struct Case {
        std::string endpoint;
        std::string says; // empty: reachable
    };
    // A missing path has no file to find, whereas a stale file and an unbound abstract name are
    // both refused. The abstract one is printed with '@' in place of its zero byte.
    const Case cases[] = {
        {"uds://" + listening, ""},
        {"auds://" + abstract, ""},
        {"uds://" + missing, "the communication daemon (svcbrokerd) is not reachable at " + missing +
                                 ": No such file or directory"},
        {"uds://" + stale, "the communication daemon (svcbrokerd) is not reachable at " + stale + ": Connection refused"},
        {"auds://" + abstract + "_gone",
         "the communication daemon (svcbrokerd) is not reachable at @" + abstract + "_gone: Connection refused"},
        // Not a UNIX socket: left to the runtime.
        {"tcp://127.0.0.1#1", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(registry_unreachable(c.endpoint), c.says) << c.endpoint;
    }
}

// A daemon whose backlog is full while signals fall on the asking thread: the
// probe waits, and once a place frees it finds the daemon there.
TEST(Registry_reachability, FullBacklogIsWaitedOutWhileSignalsFall)
{
    nx::testing::Temp_dir dir("reachability_");
    nx::testing::Full_backlog daemon(nx::testing::socket_path(dir, "sm"));
    // Begins as a text the last check rejects, because the empty string is the answer for success.
    std::string answer = "not answered";
    std::atomic<bool> answered{false};
    std::jthread asking([&] {
        answer = registry_unreachable("uds://" + daemon.path());
        answered = true;
    });
    nx::testing::Signal_rain rain(asking.native_handle(), std::chrono::milliseconds(2));
    // Waits for 20 signals or an early answer. A probe that gave up on EINTR or a full backlog
    // would end this wait too, but its error text then fails the final check.
    EXPECT_TRUE(nx::testing::eventually([&] { return answered || rain.sent() >= 20; }));
    // Has to come within the probe's 10 s limit, which runs from before its first connect.
    daemon.free_one();
    // The join orders the write of answer before its use below, so the string needs no lock.
    asking.join();
    rain.stop();
    EXPECT_EQ(answer, "");
}

// The environment belongs to the whole process, so both variables are cleared first, against
// values from outside, and again at the end.
TEST(Registry_reachability, EndpointFromTheEnvironment)
{
    ::unsetenv("NX_ARASVCBROKERD");
    ::unsetenv("NX_ARACOM_ABSTRACT_UDS");
    EXPECT_EQ(registry_endpoint_from_environment(), "");
    ::setenv("NX_ARASVCBROKERD", "/run/x/sm", 1);
    EXPECT_EQ(registry_endpoint_from_environment(), "uds:///run/x/sm");
    ::setenv("NX_ARACOM_ABSTRACT_UDS", "", 1);
    EXPECT_EQ(registry_endpoint_from_environment(), "auds:///run/x/sm");
    ::unsetenv("NX_ARASVCBROKERD");
    ::unsetenv("NX_ARACOM_ABSTRACT_UDS");
}

} // namespace
