// The built plug-in, loaded by path as its users load it, against the server
// stand-in at the fixed path. One decision point per process: each case
// uses identities of its own so that no case is answered from another's
// cache.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ara/log/logging.h"
#include "iam_server_fixture.h"
#include "nx/testing/fresh_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/skip.h"
#include "nx/testing/wait.h"
#include "oz/com/service/iam/check_policy.h"
#include "test_rounds.h"

namespace nx::iam {
namespace {

struct Answer {
    std::uint8_t flag;
    std::thread::id thread;
    int count;
};

std::mutex answers_mutex;
std::condition_variable answers_changed;
std::map<std::uint32_t, Answer> answers;

void record_answer(std::uint32_t request_id, std::uint8_t flag)
{
    std::lock_guard lock(answers_mutex);
    auto [entry, fresh] = answers.try_emplace(request_id, Answer{flag, std::this_thread::get_id(), 0});
    ++entry->second.count;
    answers_changed.notify_all();
}

std::optional<Answer> answer_of(std::uint32_t request_id)
{
    if (!nx::testing::wait_until(answers_mutex, answers_changed, [&] { return answers.contains(request_id); })) {
        return std::nullopt;
    }
    std::lock_guard lock(answers_mutex);
    return answers.at(request_id);
}

bool answered(std::uint32_t request_id)
{
    std::lock_guard lock(answers_mutex);
    return answers.contains(request_id);
}

Check_policy_identity posix(std::uint32_t pid, std::uint32_t uid)
{
    Check_policy_identity record{};
    record.kind = Check_policy_identity::kind_posix;
    record.posix = {pid, uid, 100};
    return record;
}

Check_policy_identity tcp4(std::array<std::uint8_t, 4> address, std::uint16_t port)
{
    Check_policy_identity record{};
    record.kind = Check_policy_identity::kind_tcp_ip;
    record.tcp_ip.ip_version = 4;
    std::copy(address.begin(), address.end(), record.tcp_ip.address.begin());
    record.tcp_ip.port = port;
    return record;
}

Check_policy_service someip(std::uint8_t operation, std::uint32_t service, std::uint16_t operation_id = 0)
{
    Check_policy_service record{};
    record.kind = Check_policy_service::kind_someip;
    record.operation = operation;
    record.someip_service_id = service;
    record.someip_operation_id = operation_id;
    return record;
}

class Plugin_test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_handle = ::dlopen(ACCESSCTL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_handle, nullptr) << ::dlerror();
        s_check_policy = reinterpret_cast<Check_policy_function>(::dlsym(s_handle, check_policy_symbol));
        ASSERT_NE(s_check_policy, nullptr);
    }
    // The plug-in is never unloaded: its decision point lives until exit.

    void SetUp() override
    {
        NX_SKIP_IF_MISSING(testing::private_run_problem());
    }

    static inline void* s_handle = nullptr;
    static inline Check_policy_function s_check_policy = nullptr;
    nx::testing::Log_capture m_log;
};

TEST_F(Plugin_test, decisions_come_from_the_server_on_the_plugin_thread)
{
    testing::Iam_server server("allow uid=10 resource=4660 operation=call_method operation_id=7\n"
                               "allow type=TCPIP ip=192.0.2.10 port=30501 operation=subscribe_event\n"
                               "2 uid=11\n");
    ASSERT_TRUE(server.ready());
    const auto allowed_identity = posix(500, 10);
    const auto method = someip(2, 4660, 7);
    s_check_policy(&allowed_identity, &method, 101, record_answer);
    const auto other_method = someip(2, 4660, 8);
    s_check_policy(&allowed_identity, &other_method, 102, record_answer);
    const auto peer = tcp4({192, 0, 2, 10}, 30501);
    const auto event = someip(3, 4660, 0x8001);
    s_check_policy(&peer, &event, 103, record_answer);
    const auto erroneous = posix(500, 11);
    s_check_policy(&erroneous, &method, 104, record_answer);

    for (const auto& [id, flag] : std::map<std::uint32_t, std::uint8_t>{{101, 1}, {102, 0}, {103, 1}, {104, 0}}) {
        const auto answer = answer_of(id);
        ASSERT_TRUE(answer) << id;
        EXPECT_EQ(answer->flag, flag) << id;
        EXPECT_EQ(answer->count, 1) << id;
        EXPECT_NE(answer->thread, std::this_thread::get_id()) << id;
    }
    EXPECT_TRUE(m_log.contains_in("IAM", ara::log::LogLevel::kDebug, "check_policy: request_id: 101"));
    EXPECT_TRUE(m_log.contains_in("IAM", ara::log::LogLevel::kDebug,
                                  "Client::send_request: Tcpip request. Resource: 4660, operation: 32769, ip: "
                                  "192.0.2.10, port: 30501"));
    EXPECT_EQ(server.settled_requests(4), 4u);
}

TEST_F(Plugin_test, rejected_input_is_answered_at_once)
{
    struct Case {
        Check_policy_identity identity;
        Check_policy_service service;
        const char* message;
    };
    auto bad_identity = posix(1, 1);
    bad_identity.kind = 2;
    auto bad_ip = tcp4({127, 0, 0, 1}, 1);
    bad_ip.tcp_ip.ip_version = 5;
    auto bad_kind = someip(0, 1);
    bad_kind.kind = 1;
    std::uint32_t id = 200;
    for (const Case& c : {Case{bad_identity, bad_kind, "Not recognized identity type"},
                          Case{bad_ip, someip(0, 1), "Not recognized IP type"},
                          Case{posix(1, 1), bad_kind, "Given input parameters are invalid"},
                          Case{posix(1, 1), someip(4, 1), "Cannot convert service operation."}}) {
        s_check_policy(&c.identity, &c.service, ++id, record_answer);
        ASSERT_TRUE(answered(id)) << c.message; // before check_policy returned
        const auto answer = answer_of(id);
        EXPECT_EQ(answer->flag, 0);
        EXPECT_EQ(answer->thread, std::this_thread::get_id());
        EXPECT_TRUE(m_log.contains_in("IAM", ara::log::LogLevel::kError,
                                      std::string("check_policy: exception: ") + c.message));
    }
    const auto service = someip(0, 1);
    s_check_policy(nullptr, &service, ++id, record_answer);
    EXPECT_TRUE(answered(id));
    EXPECT_EQ(answer_of(id)->flag, 0);
    const auto identity = posix(1, 1);
    s_check_policy(&identity, &service, ++id, nullptr); // nothing to call; must not crash
    EXPECT_TRUE(m_log.contains_text("check_policy: no callback for request_id: "));
}

// The first calls of the process come from several threads at once, while
// the decision point is still being made: every request is answered once,
// a rejection on its caller's thread before check_policy returned, a
// decision on the plug-in's one worker.
TEST_F(Plugin_test, many_threads_call_at_once_from_the_first_call_on)
{
    const std::string outcome = nx::testing::run_in_fresh_process([]() -> std::string {
        testing::Iam_server server("allow uid=1\ndeny\n");
        if (!server.ready()) {
            return "no server";
        }
        constexpr std::uint32_t threads = 6;
        constexpr std::uint32_t per_thread = 40;
        std::latch start(threads);
        std::vector<std::thread::id> callers(threads);
        {
            std::vector<std::jthread> workers;
            for (std::uint32_t t = 0; t < threads; ++t) {
                workers.emplace_back([&, t] {
                    callers[t] = std::this_thread::get_id();
                    start.arrive_and_wait();
                    for (std::uint32_t i = 0; i < per_thread; ++i) {
                        const std::uint32_t id = 1000 + t * per_thread + i;
                        auto identity = posix(700 + id, 1 + id % 2);
                        if (id % 3 == 0) {
                            identity.kind = 2; // rejected on this thread
                        }
                        const auto service = someip(0, 9000 + id % 5);
                        s_check_policy(&identity, &service, id, record_answer);
                    }
                });
            }
        }
        std::string problems;
        std::set<std::thread::id> deciders;
        for (std::uint32_t t = 0; t < threads; ++t) {
            for (std::uint32_t i = 0; i < per_thread; ++i) {
                const std::uint32_t id = 1000 + t * per_thread + i;
                const auto answer = answer_of(id);
                const bool rejected = id % 3 == 0;
                if (!answer) {
                    problems += "no answer to " + std::to_string(id) + "; ";
                    continue;
                }
                const std::uint8_t expected = !rejected && id % 2 == 0 ? 1 : 0; // uid 1 is allowed
                if (answer->flag != expected || answer->count != 1) {
                    problems += std::to_string(id) + " answered " + std::to_string(answer->count) + " time(s) with " +
                                std::to_string(answer->flag) + "; ";
                }
                if (rejected != (answer->thread == callers[t])) {
                    problems += std::to_string(id) + " answered on the wrong thread; ";
                }
                if (!rejected) {
                    deciders.insert(answer->thread);
                }
            }
        }
        if (deciders.size() != 1) {
            problems += "decisions came from " + std::to_string(deciders.size()) + " threads";
        }
        return problems;
    });
    EXPECT_EQ(outcome, "");
}

// An application that ends the process with exit() in its decision callback
// ends it with its own status: the decision point, a static of the plug-in,
// then goes on the worker that runs the callback, and must not wait for
// itself.
TEST_F(Plugin_test, exit_in_the_decision_callback_ends_the_process_with_its_status)
{
    const auto child = nx::testing::start_test_case("Plugin_test.DISABLED_child_exits_in_its_decision_callback");
    ASSERT_TRUE(child->wait_for_exit()) << child->output();
    EXPECT_TRUE(child->exited_with(7)) << "exit code " << child->exit_code() << "\n" << child->output();
}

TEST_F(Plugin_test, DISABLED_child_exits_in_its_decision_callback)
{
    const auto identity = posix(610, 21);
    const auto service = someip(1, 78);
    // No server in this fresh run: the denial comes from the worker.
    s_check_policy(&identity, &service, 310, [](std::uint32_t, std::uint8_t) { std::exit(7); });
    std::this_thread::sleep_for(std::chrono::seconds(30));
    ADD_FAILURE() << "no decision came";
}

// An application that calls exit() while its other threads still call
// check_policy: the calls that meet the process's end are answered at once
// and none of them reaches the decision point's memory after it was freed.
TEST_F(Plugin_test, exit_while_other_threads_check_policy_ends_with_its_status)
{
    for (int round = 0; round < nx::testing::rounds(20, 200); ++round) {
        const auto child =
            nx::testing::start_test_case("Plugin_exit.DISABLED_child_exits_while_its_threads_check_policy");
        ASSERT_TRUE(child->wait_for_exit()) << child->output();
        ASSERT_TRUE(child->exited_with(5)) << "round " << round << ", exit code " << child->exit_code() << "\n"
                                           << child->output();
    }
}

namespace exiting {

// Plain counters without destructors: the callers use them while exit()
// runs. A caller's own answers count on its thread, so that a call answered
// before it returned shows as one more answer of that thread.
std::atomic<std::uint32_t> decisions_seen{0};
std::atomic<bool> closed{false};
std::atomic<int> callers_answered_after_close{0};
thread_local std::uint32_t answers_of_this_thread = 0;

void count_answer(std::uint32_t, std::uint8_t)
{
    ++decisions_seen;
    ++answers_of_this_thread;
}

// Registered before the first check_policy, so exit() runs it after the
// plug-in's statics have closed (or destroyed) the decision point: it holds
// the end of the process until every caller has made a call after that, so
// that each run meets the late calls instead of only most.
void wait_for_late_calls(int callers)
{
    closed = true;
    if (!nx::testing::eventually([&] { return callers_answered_after_close.load() >= callers; })) {
        std::fputs("late calls were not answered at once\n", stderr);
        std::_Exit(3);
    }
}

} // namespace exiting

// Without the fixture's log capture: the callers log while exit() runs, and
// only what outlives exit() is touched by them (the records live in each
// thread, the counts have no destructor).
TEST(Plugin_exit, DISABLED_child_exits_while_its_threads_check_policy)
{
    using namespace exiting;
    constexpr int threads = 4;
    ASSERT_EQ(std::atexit([] { wait_for_late_calls(threads); }), 0);
    // Errors only, and no sink: the worker's denials are not printed.
    ara::log::InitLogging("IAMX", "exit while checking", ara::log::LogLevel::kError, static_cast<ara::log::LogMode>(0));
    void* plugin = ::dlopen(ACCESSCTL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << ::dlerror();
    static const auto check = reinterpret_cast<Check_policy_function>(::dlsym(plugin, check_policy_symbol));
    ASSERT_NE(check, nullptr);
    std::latch calling(threads);
    for (int t = 0; t < threads; ++t) {
        std::thread([&calling, t] {
            const auto identity = posix(900 + static_cast<std::uint32_t>(t), 30);
            const auto service = someip(1, 79);
            calling.count_down();
            bool counted = false;
            for (std::uint32_t id = 0;; ++id) {
                const bool after_close = closed.load();
                const auto before = answers_of_this_thread;
                check(&identity, &service, id, count_answer);
                if (after_close && !counted && answers_of_this_thread == before + 1) {
                    counted = true;
                    ++callers_answered_after_close;
                }
            }
        }).detach();
    }
    calling.wait();
    // No server in this fresh run: the worker's denials show it is running.
    ASSERT_TRUE(nx::testing::eventually([] { return decisions_seen.load() >= 10; }));
    std::exit(5);
}

// An application that calls exit() while it holds a lock its decision
// callback waits for: the close at exit waits for the running task only up
// to its bound, and the process ends with the application's status.
TEST_F(Plugin_test, exit_holding_a_lock_the_decision_callback_waits_for_ends_the_process)
{
    const auto start = std::chrono::steady_clock::now();
    const auto child =
        nx::testing::start_test_case("Plugin_exit.DISABLED_child_exits_holding_the_lock_its_callback_waits_for");
    ASSERT_TRUE(child->wait_for_exit(std::chrono::seconds(60))) << child->output();
    EXPECT_TRUE(child->exited_with(9)) << "exit code " << child->exit_code() << "\n" << child->output();
    // The bound is 5 s with the plug-in's deadlines; the rest is what a
    // loaded sanitized build needs to start and end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(Plugin_exit, DISABLED_child_exits_holding_the_lock_its_callback_waits_for)
{
    ara::log::InitLogging("IAMX", "exit holding a lock", ara::log::LogLevel::kError, static_cast<ara::log::LogMode>(0));
    void* plugin = ::dlopen(ACCESSCTL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << ::dlerror();
    const auto check = reinterpret_cast<Check_policy_function>(::dlsym(plugin, check_policy_symbol));
    ASSERT_NE(check, nullptr);
    // Never destroyed: the callback still waits on it while exit() runs.
    static std::mutex& application = *new std::mutex;
    static std::atomic<bool> waiting{false};
    application.lock();
    const auto identity = posix(920, 31);
    const auto service = someip(1, 80);
    // No server in this fresh run: the denial comes from the worker at once.
    check(&identity, &service, 1, [](std::uint32_t, std::uint8_t) {
        waiting = true;
        std::lock_guard lock(application);
    });
    ASSERT_TRUE(nx::testing::eventually([] { return waiting.load(); }));
    std::exit(9); // with the lock held
}

TEST_F(Plugin_test, server_down_is_a_denial)
{
    const auto identity = posix(600, 20);
    const auto service = someip(1, 77);
    s_check_policy(&identity, &service, 300, record_answer);
    const auto answer = answer_of(300);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->flag, 0);
    // The first may still have tried the connection of an earlier case's server.
    s_check_policy(&identity, &service, 301, record_answer);
    ASSERT_TRUE(answer_of(300));
    EXPECT_EQ(answer_of(301)->flag, 0);
    EXPECT_TRUE(m_log.contains_prefix(ara::log::LogLevel::kError, "Client::connect: Problem with connection. Error code: "));
}

} // namespace
} // namespace nx::iam
