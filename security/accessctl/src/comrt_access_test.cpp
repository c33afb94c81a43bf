// The communication runtime's access control with the real plug-in and the
// server stand-in: what the runtime's dispatchers see.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "iam_server_fixture.h"
#include "oz/com/service/chrono/timer.h"
#include "oz/com/service/iam/component.h"
#include "oz/com/service/logging/logger_adapters.h"
#include "oz/com/service/testing/test_support.h"

namespace oz::com::service::iam {
namespace {

using namespace std::chrono_literals;
using oz::com::service::testing::Io_thread;
using oz::com::service::testing::Log_record;

// Collects each decision together with whether it arrived on the loop's thread. Callbacks write
// under the mutex while the test thread waits for a number of them.
class Decisions {
public:
    Decision_callback callback(const Io_thread& loop)
    {
        // The callback keeps a pointer to this object and a reference to the loop, so both must
        // outlive every check still open.
        return [this, &loop](Policy_decision decision) {
            std::lock_guard lock(m_mutex);
            m_seen.push_back({decision, loop.on_this_thread()});
            m_changed.notify_all();
        };
    }

    std::vector<std::pair<Policy_decision, bool>> wait_for(std::size_t count)
    {
        // The wait can end without reaching count, and its result is not looked at here. The
        // caller must check the size of what it gets.
        nx::testing::wait_until(m_mutex, m_changed, [&] { return m_seen.size() >= count; });
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<Policy_decision, bool>> m_seen;
};

oz::com::Identity posix_identity(std::uint32_t pid, std::uint32_t uid)
{
    oz::com::Identity identity;
    identity.kind = oz::com::Identity::Kind::posix;
    // The last value is fixed at 100; none of the server rules in this test looks at it.
    identity.posix = {pid, uid, 100};
    return identity;
}

oz::com::Identity tcp_identity(std::array<std::uint8_t, 16> address, std::uint8_t version, std::uint16_t port)
{
    oz::com::Identity identity;
    identity.kind = oz::com::Identity::Kind::tcp_ip;
    identity.tcp_ip.ip_version = version;
    identity.tcp_ip.address = address;
    identity.tcp_ip.port = port;
    return identity;
}

// Runs five checks through the runtime, the plug-in and the server, and compares the decisions,
// their order and the thread they arrive on.
TEST(Comrt_access, runtime_decisions_come_from_the_policy_server)
{
    if (!nx::iam::testing::private_run_problem().empty()) {
        GTEST_SKIP() << nx::iam::testing::private_run_problem();
    }
    // The rules use decimal numbers for the hexadecimal ones configured below: 4660 is 0x1234, 32
    // is 0x0020 and 32770 is 0x8002.
    nx::iam::testing::Iam_server server("allow uid=1000 resource=4660 operation=call_method operation_id=32\n"
                                        "allow type=TCPIP ip=::1 port=30501 operation=subscribe_event "
                                        "operation_id=32770\n"
                                        "allow uid=1000 resource=4660 operation=use_service\n");
    ASSERT_TRUE(server.ready());

    Io_thread loop;
    auto log = std::make_shared<Log_record>();
    auto logger = logging::create_logger_adapter_nx_com(log, logging::Context{0x400});
    auto timers = chrono::create_component(loop.io(), logger);
    auto component = create_component(loop.io(), timers->get_timer_factory(), logger, ACCESSCTL_LIBRARY, 10s);
    ASSERT_NE(component, nullptr);
    // The checks name an event or a method by its index in these lists, while the server is asked
    // about the number found there.
    component->configure({{"radio", {0x1234, {0x8001, 0x8002}, {0x0010, 0x0020}}}});

    Decisions decisions;
    std::array<std::uint8_t, 16> loopback6{};
    // Only the last of the 16 bytes is 1, which is the IPv6 address ::1 of the second rule.
    loopback6[15] = 1;
    loop.run([&] {
        // Index 1 is method 0x0020, or 32, which the first rule allows.
        component->check_policy(posix_identity(42, 1000), "radio", Operation::call_method, 1, decisions.callback(loop));
        // Index 0 is method 0x0010, or 16. No rule names it, so the expected decision is denied.
        component->check_policy(posix_identity(42, 1000), "radio", Operation::call_method, 0,
                                decisions.callback(loop));
        // Index 1 is event 0x8002, or 32770, allowed for ::1 at port 30501.
        component->check_policy(tcp_identity(loopback6, 6, 30501), "radio", Operation::subscribe_event, 1,
                                decisions.callback(loop));
        component->check_policy(posix_identity(42, 1000), "radio", Operation::use_service, 0,
                                decisions.callback(loop));
        // Differs from the check before only in the uid; 1001 matches no rule and is denied.
        component->check_policy(posix_identity(42, 1001), "radio", Operation::use_service, 0,
                                decisions.callback(loop));
    });
    const auto seen = decisions.wait_for(5);
    ASSERT_EQ(seen.size(), 5u);
    // The runtime hands decisions over in the order they come; the plug-in
    // answers in queue order.
    const std::vector<Policy_decision> expected{Policy_decision::allowed, Policy_decision::denied,
                                                Policy_decision::allowed, Policy_decision::allowed,
                                                Policy_decision::denied};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].first, expected[i]) << i;
        // The plug-in calls back on its own worker thread, so this holds only if the runtime moved
        // the decision over to the loop.
        EXPECT_TRUE(seen[i].second) << i;
    }
    // No check repeats another, so the decision cache answers none and the server sees all five.
    EXPECT_EQ(server.settled_requests(5), 5u);
    // decisions is declared after component and would be destroyed first, so the component goes
    // here, while the target of its callbacks still exists.
    component.reset();
    loop.drain();
}

} // namespace
} // namespace oz::com::service::iam
