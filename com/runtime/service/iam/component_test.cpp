// The access-control component against a small stand-in plug-in that the
// test steers: loading, mapping refusals, time-outs and answers that the real
// plug-in never gives. The real plug-in and its server: plugin_server_test.cpp.

#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "oz/com/service/testing/test_support.h"
#include "component_impl.h"
#include "oz/com/service/chrono/timer.h"
#include "oz/com/service/iam/check_policy.h"
#include "decision_test_support.h"
#include "oz/com/service/iam/component.h"
#include "oz/com/service/logging/logger_adapters.h"
#include "nx/testing/temp_dir.h"

namespace oz::com::service::iam {
namespace {

using namespace oz::com::service::testing;
using namespace std::chrono_literals;

// The build passes this path in as a macro. It has to be absolute and not writable by group or
// others, or the component refuses to load the library.
constexpr const char* plugin_path = IAM_TEST_PLUGIN;

// The numbers go to the test plug-in as plain ints and also index the name table in
// answer_case_name, so a change of order has to be matched in both places.
enum Plugin_mode : int { answer_at_once = 0, answer_from_thread = 1, hold = 2, throw_exception = 3 };

// The test's handle on the stand-in plug-in: the same library the adapter
// loads, so both see one state.
class Plugin_control {
public:
    // Opening a path that is already loaded returns the same library with one more reference,
    // which is how this object and the component come to share one state.
    Plugin_control() : m_handle(::dlopen(plugin_path, RTLD_NOW))
    {
        if (m_handle == nullptr) {
            ADD_FAILURE() << ::dlerror();
            // Every later member works through this handle, so there is no point in going on; the
            // failure above has recorded the loader's reason.
            std::abort();
        }
        set = symbol<void (*)(int, std::uint8_t)>("test_plugin_set");
        release = symbol<int (*)(std::uint8_t)>("test_plugin_release");
        repeat = symbol<void (*)(std::uint8_t)>("test_plugin_repeat");
        join = symbol<void (*)()>("test_plugin_join");
        last_call = symbol<int (*)(nx::iam::Check_policy_identity*, nx::iam::Check_policy_service*, std::uint32_t*)>(
            "test_plugin_last");
    }
    // Gives back this object's reference only; a component that still has the library open keeps
    // it loaded.
    ~Plugin_control() { ::dlclose(m_handle); }
    // A copy would close the same handle a second time.
    Plugin_control(const Plugin_control&) = delete;
    Plugin_control& operator=(const Plugin_control&) = delete;

    struct Call {
        int calls;
        nx::iam::Check_policy_identity identity;
        nx::iam::Check_policy_service service;
        std::uint32_t request_id;
    };
    Call last()
    {
        // Zeroed first, so a field the plug-in does not fill in reads as zero.
        Call call{};
        call.calls = last_call(&call.identity, &call.service, &call.request_id);
        return call;
    }
    int calls() { return last().calls; }

    // Takes a Plugin_mode and the raw decision byte to answer with. The pointers here are filled
    // in by the constructor.
    void (*set)(int, std::uint8_t) = nullptr;
    // Answers the held requests with the given byte and returns how many there were: 2 after two
    // questions in hold mode.
    int (*release)(std::uint8_t) = nullptr;
    // Answers a request that already had its answer, to reach the controller's path for unknown
    // ids.
    void (*repeat)(std::uint8_t) = nullptr;
    // Called where an answering thread may still be busy, before the loop is drained.
    void (*join)() = nullptr;

private:
    // The caller names the function type and nothing checks it against the library, so each
    // signature used in the constructor has to match the exported function exactly.
    template <typename Function>
    Function symbol(const char* name)
    {
        auto* address = ::dlsym(m_handle, name);
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions that return
        // void.
        EXPECT_NE(address, nullptr) << name;
        return reinterpret_cast<Function>(address);
    }

    void* m_handle;
    int (*last_call)(nx::iam::Check_policy_identity*, nx::iam::Check_policy_service*, std::uint32_t*) = nullptr;
};

using test::Decisions;
using test::posix_identity;
using test::tcp_ip_identity;

Service_table example_table()
{
    // Each entry holds the SOME/IP service id, then the event ids, then the method ids. Method 2
    // of radio is 0x0030 and its event 1 is 0x8002; seat has no events, so any event index on it
    // is past the end.
    return {{"radio", {0x1234, {0x8001, 0x8002}, {0x0010, 0x0020, 0x0030}}}, {"seat", {0x00AB, {}, {0x0001}}}};
}

// Provides a recording logger, timers and the test plug-in. The component itself is made by each
// test, because path, time-out and plug-in mode differ between them.
class Iam_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_log = std::make_shared<Log_record>();
        m_logger = logging::create_logger_adapter_nx_com(m_log, logging::Context{0x400});
        m_timers = chrono::create_component(m_loop.io(), m_logger);
        // The plug-in's settings belong to the loaded library and may outlast a test, so each test
        // starts again from an immediate allowing answer.
        m_plugin.set(answer_at_once, 1);
    }
    void TearDown() override
    {
        // The order matters: held requests are let go and answering threads joined while the
        // component still exists, then the component goes, and the drain runs what they queued
        // while logger and timers are still there.
        m_plugin.release(0);
        m_plugin.join();
        m_component.reset();
        m_loop.drain();
    }

    // The default time-out is long enough that ordinary tests do not run into it. The table is set
    // before the first question, since without it every service would be refused as not mapped.
    std::shared_ptr<Component> make(const std::string& path = plugin_path, std::chrono::milliseconds timeout = 10s)
    {
        auto component = create_component(m_loop.io(), m_timers->get_timer_factory(), m_logger, path, timeout);
        if (component) {
            component->configure(example_table());
        }
        return component;
    }

    // Asks on the I/O thread, like the dispatchers do.
    std::shared_ptr<Decisions> ask(const oz::com::Identity& identity, const std::string& service, Operation operation,
                                   std::uint16_t operation_id)
    {
        auto decisions = std::make_shared<Decisions>();
        // run waits for the lambda, so capturing by reference works. It does not wait for the
        // plug-in's answer: tests call wait_for before they look at the decisions, unless the
        // denial is given inside the call.
        m_loop.run([&] {
            m_component->check_policy(identity, service, operation, operation_id, decisions->callback(m_loop));
        });
        return decisions;
    }

    // Members are destroyed in reverse order, so the loop, declared first, outlives everything
    // that posts to it.
    Io_thread m_loop;
    std::shared_ptr<Log_record> m_log;
    std::shared_ptr<logging::Logger> m_logger;
    std::unique_ptr<chrono::Component> m_timers;
    Plugin_control m_plugin;
    std::shared_ptr<Component> m_component;
};

TEST_F(Iam_fixture, an_empty_path_means_no_access_control)
{
    // The factory returns before it builds a component, so the loading checks never run and there
    // is nothing to log.
    EXPECT_EQ(make(""), nullptr);
    EXPECT_TRUE(m_log->lines().empty());
}

// ---------------------------------------------------------------------------
// Loading.

struct Load_case {
    // Becomes part of the test's name, so only letters, digits and underscores will do.
    const char* name;
    std::string path; // "world_writable" stands for a copy the test makes
    // Compared as a prefix, so text that varies, such as the loader's own error message, can be
    // left off.
    std::string expected_line;
};

class Iam_loading : public Iam_fixture, public ::testing::WithParamInterface<Load_case> {};

TEST_P(Iam_loading, a_library_that_cannot_serve_ends_the_process)
{
    auto path = GetParam().path;
    auto expected = GetParam().expected_line;
    const nx::testing::Temp_dir folder("nx_iam_");
    std::filesystem::path copy;
    if (path == "world_writable") {
        copy = folder.file("plugin.so");
        // The permissions are changed on a copy, because the plug-in itself has to stay loadable
        // for the other tests.
        std::filesystem::copy_file(plugin_path, copy, std::filesystem::copy_options::overwrite_existing);
        ::chmod(copy.c_str(), 0666);
        path = copy.string();
        // The folder is only known at run time, so the end of the expected line is added here.
        expected += ", Path: " + path + ")";
    }
    m_component = make(path);
    // A failed load still yields a component: the recording logger counts the termination instead
    // of ending the process, which lets the test look at what follows.
    ASSERT_NE(m_component, nullptr);
    EXPECT_EQ(m_log->terminations(), 1);
    const auto lines = m_log->lines();
    // ASSERT, because the next check reads the first element.
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(lines[0].rfind(expected, 0), 0u) << lines[0];

    // Should the process live on, nothing is granted and nothing is loaded.
    const int calls_before = m_plugin.calls();
    auto decisions = ask(posix_identity(1, 2, 3), "radio", Operation::use_service, 0);
    // No wait is needed: without an entry point check_policy refuses before it returns.
    EXPECT_EQ(decisions->seen(), std::vector<Policy_decision>{Policy_decision::denied});
    EXPECT_EQ(m_plugin.calls(), calls_before);
}

// The first three cases end in the incident for a library that cannot be opened. The last library
// opens but lacks the entry point, which has an incident of its own.
INSTANTIATE_TEST_SUITE_P(
    Libraries, Iam_loading,
    ::testing::Values(
        Load_case{"missing", "/nonexistent/libaccessctl.so",
                  "Dll_proxy unable to open specified file. (No such file or directory, Path: "
                  "/nonexistent/libaccessctl.so)"},
        Load_case{"relative", "libaccessctl.so",
                  "Dll_proxy unable to open specified file. (not an absolute path, Path: libaccessctl.so)"},
        Load_case{"world_writable", "world_writable",
                  "Dll_proxy unable to open specified file. (writable by group or others"},
        Load_case{"without_entry", IAM_TEST_PLUGIN_WITHOUT_ENTRY, "Dll_proxy unable to load check_policy function. ("}),
    [](const ::testing::TestParamInfo<Load_case>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Refusals at once.

struct Refusal_case {
    const char* name;
    oz::com::Identity identity;
    std::string service;
    Operation operation;
    // An index into the table's lists, not a SOME/IP id.
    std::uint16_t operation_id;
    std::string logged; // empty: nothing is logged
};

class Iam_refusals : public Iam_fixture, public ::testing::WithParamInterface<Refusal_case> {};

TEST_P(Iam_refusals, unmappable_questions_are_denied_inside_the_call)
{
    const auto& param = GetParam();
    m_component = make();
    const int calls_before = m_plugin.calls();
    // Asked from the test thread: the denial must be there when the call returns.
    auto decisions = std::make_shared<Decisions>();
    m_component->check_policy(param.identity, param.service, param.operation, param.operation_id,
                              decisions->callback(m_loop));
    EXPECT_EQ(decisions->seen(), std::vector<Policy_decision>{Policy_decision::denied});
    // A denial sent through the controller would have run on the I/O thread and given true here.
    EXPECT_EQ(decisions->on_io_thread(), std::vector<bool>{false});
    EXPECT_EQ(m_plugin.calls(), calls_before);
    // A bad identity is refused before the description is built, so it leaves no line; a question
    // the table cannot map leaves exactly one.
    if (param.logged.empty()) {
        EXPECT_TRUE(m_log->lines().empty());
    } else {
        EXPECT_EQ(m_log->lines(), std::vector<std::string>{param.logged});
    }

    // No request id was used up.
    auto next = ask(posix_identity(1, 1, 1), "seat", Operation::use_service, 0);
    ASSERT_TRUE(next->wait_for(1));
    // Had the refused question been registered with the controller, it would have taken id 0 and
    // this one would be 1.
    EXPECT_EQ(m_plugin.last().request_id, 0u);
}

// Starts from a valid POSIX identity, so that the kind alone can be the reason for the refusal.
oz::com::Identity identity_of_kind(std::uint8_t kind)
{
    oz::com::Identity identity = posix_identity(1, 2, 3);
    identity.kind = static_cast<oz::com::Identity::Kind>(kind);
    return identity;
}

// The indexes sit right at the edge: radio has three methods, so 3 is the first one outside, and
// seat has no events, so 0 already is. Operation 7 matches no case of the switch in get_service.
INSTANTIATE_TEST_SUITE_P(
    Questions, Iam_refusals,
    ::testing::Values(
        Refusal_case{"no_identity", oz::com::Identity(), "radio", Operation::use_service, 0, ""},
        Refusal_case{"unknown_identity_kind", identity_of_kind(9), "radio", Operation::use_service, 0, ""},
        Refusal_case{"unknown_service", posix_identity(1, 2, 3), "wipers", Operation::use_service, 0,
                     "Unable to find someip service for the given data. (Service identifier: wipers, Identity: "
                     "POSIX, Operation: 1, Operation id: 0)"},
        Refusal_case{"method_past_the_end", tcp_ip_identity(4, 1), "radio", Operation::call_method, 3,
                     "Unable to find someip service for the given data. (Service identifier: radio, Identity: "
                     "TCP/IP, Operation: 2, Operation id: 3)"},
        Refusal_case{"event_past_the_end", tcp_ip_identity(4, 1), "seat", Operation::subscribe_event, 0,
                     "Unable to find someip service for the given data. (Service identifier: seat, Identity: "
                     "TCP/IP, Operation: 3, Operation id: 0)"},
        Refusal_case{"unknown_operation", posix_identity(1, 2, 3), "radio", static_cast<Operation>(7), 0,
                     "Unable to find someip service for the given data. (Service identifier: radio, Identity: "
                     "POSIX, Operation: 7, Operation id: 0)"}),
    [](const ::testing::TestParamInfo<Refusal_case>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Answers.

TEST_F(Iam_fixture, request_ids_count_up_from_zero)
{
    m_component = make();
    for (std::uint32_t expected = 0; expected < 3; ++expected) {
        auto decisions = ask(posix_identity(1, 2, 3), "radio", Operation::use_service, 0);
        ASSERT_TRUE(decisions->wait_for(1));
        // The count belongs to the component's controller, so it starts at 0 here whatever the
        // plug-in was asked in earlier tests.
        EXPECT_EQ(m_plugin.last().request_id, expected);
    }
}

TEST_F(Iam_fixture, each_request_is_logged_with_its_question_and_request_id)
{
    struct Case {
        oz::com::Identity identity;
        Operation operation;
        std::uint16_t operation_id;
        std::string logged;
    };
    // Only methods and events carry a SOME/IP operation id of their own.
    const std::vector<Case> cases = {
        {posix_identity(1, 2, 3), Operation::provide_service, 7,
         "Check policy. (Service identifier: radio, Identity: POSIX, Operation: 0, Operation id: 7, Request id: 0)"},
        {tcp_ip_identity(4, 1), Operation::use_service, 0,
         "Check policy. (Service identifier: radio, Identity: TCP/IP, Operation: 1, Operation id: 0, Request id: 1)"},
        {tcp_ip_identity(6, 1), Operation::call_method, 2,
         "Check policy. (Service identifier: radio, Identity: TCP/IP, Operation: 2, Operation id: 2, "
         "SOME/IP Operation id: 48, Request id: 2)"},
        {posix_identity(1, 2, 3), Operation::subscribe_event, 1,
         "Check policy. (Service identifier: radio, Identity: POSIX, Operation: 3, Operation id: 1, "
         "SOME/IP Operation id: 32770, Request id: 3)"},
    };
    // One component takes all the questions, so the request ids in the expected lines run from 0
    // to 3 in the order of the cases. SOME/IP ids are logged in decimal: method 2 is 0x0030, shown
    // as 48, and event 1 is 0x8002, shown as 32770.
    m_component = make();
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        auto decisions = ask(c.identity, "radio", c.operation, c.operation_id);
        ASSERT_TRUE(decisions->wait_for(1));
        expected.push_back(c.logged);
    }
    // Comparing the whole log also shows that an ordinary answer adds no line of its own.
    EXPECT_EQ(m_log->lines(), expected);
}

TEST_F(Iam_fixture, an_answer_inside_the_call_arrives_after_it_on_the_io_thread)
{
    m_component = make();
    auto decisions = std::make_shared<Decisions>();
    // The plug-in answers inside check_policy, but the controller only posts that answer to the
    // loop. This lambda occupies the I/O thread, so the posted answer cannot run until it has
    // returned.
    const bool before_return = m_loop.run([&] {
        m_component->check_policy(posix_identity(1, 2, 3), "radio", Operation::use_service, 0,
                                  decisions->callback(m_loop));
        return !decisions->seen().empty();
    });
    EXPECT_FALSE(before_return);
    ASSERT_TRUE(decisions->wait_for(1));
    EXPECT_EQ(decisions->seen(), std::vector<Policy_decision>{Policy_decision::allowed});
    EXPECT_EQ(decisions->on_io_thread(), std::vector<bool>{true});
}

// The decision is the raw byte the plug-in sends, kept apart from the Policy_decision the caller
// should receive.
struct Answer_case {
    int mode;
    std::uint8_t decision;
    Policy_decision expected;
};

std::string answer_case_name(const ::testing::TestParamInfo<Answer_case>& info)
{
    // Indexed by Plugin_mode, so the order has to follow that enumeration. Mode 1 with decision
    // 255 gives "from_thread_decision_255".
    static const char* const modes[] = {"at_once", "from_thread", "held", "throwing"};
    return std::string(modes[info.param.mode]) + "_decision_" + std::to_string(info.param.decision);
}

class Iam_answers : public Iam_fixture, public ::testing::WithParamInterface<Answer_case> {};

// The controller compares the byte with the value of allowed and turns everything else into a
// denial, so 2 and 255 do not pass as true. An exception is caught in check_policy, which posts a
// denial under the same request id.
TEST_P(Iam_answers, only_the_exact_allowed_value_allows)
{
    const auto& param = GetParam();
    m_plugin.set(param.mode, param.decision);
    m_component = make();
    auto decisions = ask(tcp_ip_identity(4, 1), "radio", Operation::call_method, 0);
    ASSERT_TRUE(decisions->wait_for(1));
    // Joining and draining before the comparison gives a surplus answer the chance to arrive and
    // be noticed.
    m_plugin.join();
    m_loop.drain();
    EXPECT_EQ(decisions->seen(), std::vector<Policy_decision>{param.expected});
    EXPECT_EQ(decisions->on_io_thread(), std::vector<bool>{true});
}

// What the real plug-in never does, and the runtime must still survive: an
// allowing answer inside the call, flag values other than 0 and 1, an
// exception. Ordinary answers: plugin_server_test.cpp.
INSTANTIATE_TEST_SUITE_P(Decisions, Iam_answers,
                         ::testing::Values(Answer_case{answer_at_once, 1, Policy_decision::allowed},
                                           Answer_case{answer_from_thread, 2, Policy_decision::denied},
                                           Answer_case{answer_from_thread, 255, Policy_decision::denied},
                                           Answer_case{throw_exception, 1, Policy_decision::denied}),
                         answer_case_name);

TEST_F(Iam_fixture, a_second_answer_for_one_request_is_dropped)
{
    m_component = make();
    auto decisions = ask(posix_identity(1, 2, 3), "radio", Operation::use_service, 0);
    ASSERT_TRUE(decisions->wait_for(1));
    // The first answer took the entry for id 0 out of the controller, so this one finds nothing to
    // call and is only logged.
    m_plugin.repeat(1);
    // The repeated answer also travels through the I/O thread, so the log line has to be waited
    // for.
    ASSERT_TRUE(m_log->wait_for("Request not found. (Request id: 0)"));
    EXPECT_EQ(decisions->seen().size(), 1u);
    EXPECT_EQ(m_log->count("Request Timeout."), 0u);
}

TEST_F(Iam_fixture, an_answer_in_time_stops_the_time_out)
{
    // The answer is queued on the I/O thread before the timer can expire.
    m_component = make(plugin_path, 20ms);
    auto decisions = ask(posix_identity(1, 2, 3), "radio", Operation::use_service, 0);
    ASSERT_TRUE(decisions->wait_for(1));
    EXPECT_EQ(decisions->seen(), std::vector<Policy_decision>{Policy_decision::allowed});
    // Well past the time-out: a timer still running would have logged.
    std::this_thread::sleep_for(100ms);
    // Lets a handler that is already queued finish before the log is read.
    m_loop.drain();
    EXPECT_EQ(m_log->count("Request Timeout."), 0u);
    EXPECT_EQ(decisions->seen().size(), 1u);
}

TEST_F(Iam_fixture, a_throwing_callback_does_not_end_the_event_loop)
{
    m_component = make();
    m_loop.run([&] {
        // The controller swallows what the callback throws. If it escaped the posted handler, it
        // would leave the event loop's run call on the I/O thread.
        m_component->check_policy(posix_identity(1, 2, 3), "radio", Operation::use_service, 0,
                                  [](Policy_decision) { throw std::runtime_error("caller failure"); });
    });
    // A second question is the proof that the loop still runs, since its answer can only be
    // delivered there.
    auto decisions = ask(posix_identity(1, 2, 3), "radio", Operation::use_service, 0);
    ASSERT_TRUE(decisions->wait_for(1));
    EXPECT_EQ(decisions->seen(), std::vector<Policy_decision>{Policy_decision::allowed});
}

TEST_F(Iam_fixture, pending_requests_end_silently_with_the_component)
{
    // Holding the answer keeps the request pending while the component is destroyed.
    m_plugin.set(hold, 1);
    m_component = make(plugin_path, 50ms);
    auto decisions = ask(posix_identity(1, 2, 3), "radio", Operation::use_service, 0);
    // Destroyed on the I/O thread, so no time-out or answer handler can be running at the same
    // moment.
    m_loop.run([&] { m_component.reset(); });
    // The plug-in still holds the request and answers it, but the callback it was given finds the
    // controller's weak pointer expired and drops the answer.
    EXPECT_EQ(m_plugin.release(1), 1);
    m_loop.drain();
    // Longer than the time-out: nothing fires for a component that is gone.
    std::this_thread::sleep_for(100ms);
    m_loop.drain();
    EXPECT_TRUE(decisions->seen().empty());
    // Neither line may appear, because both are written by a controller that no longer exists.
    EXPECT_EQ(m_log->count("Request not found."), 0u);
    EXPECT_EQ(m_log->count("Request Timeout."), 0u);
}

TEST_F(Iam_fixture, configure_replaces_the_whole_table)
{
    m_component = make();
    // The new table has no radio, so that service must be refused from now on. The empty lists do
    // no harm, since provide_service does not look at them.
    m_component->configure({{"wipers", {0x77, {}, {}}}});
    auto old_service = std::make_shared<Decisions>();
    m_component->check_policy(posix_identity(1, 2, 3), "radio", Operation::use_service, 0,
                              old_service->callback(m_loop));
    // A service that is not mapped is denied inside the call, so there is nothing to wait for.
    EXPECT_EQ(old_service->seen(), std::vector<Policy_decision>{Policy_decision::denied});
    auto new_service = ask(posix_identity(1, 2, 3), "wipers", Operation::provide_service, 0);
    ASSERT_TRUE(new_service->wait_for(1));
    EXPECT_EQ(new_service->seen(), std::vector<Policy_decision>{Policy_decision::allowed});
    // Shows that the plug-in was asked with the id from the new table.
    EXPECT_EQ(m_plugin.last().service.someip_service_id, 0x77u);
}

// Checks on several threads while another thread replaces the table: each
// check gets one answer, made from one whole table or the other.
TEST_F(Iam_fixture, checks_on_many_threads_meet_a_table_being_replaced)
{
    m_component = make();
    // Maps the same name to a different service id and a different method 0, so a record mixed
    // from both tables would show up as a pair belonging to neither.
    const Service_table other = {{"radio", {0x4321, {}, {0x0099}}}};
    constexpr int threads = 3;
    constexpr int checks = 100;
    auto decisions = std::make_shared<Decisions>();
    std::atomic<bool> checking{true};
    // The service and operation of the plug-in's latest question.
    std::vector<std::pair<std::uint32_t, std::uint16_t>> seen_ids;
    std::mutex seen_mutex;
    {
        std::jthread configurer([&] {
            // The first replacement installs the other table, since the example table is already
            // in place; after that the two alternate.
            for (bool first = false; checking; first = !first) {
                m_component->configure(first ? example_table() : other);
            }
        });
        std::vector<std::jthread> checkers;
        for (int t = 0; t < threads; ++t) {
            checkers.emplace_back([&] {
                for (int i = 0; i < checks; ++i) {
                    m_component->check_policy(posix_identity(1, 2, 3), "radio", Operation::call_method, 0,
                                              decisions->callback(m_loop));
                    // This may be the question of another checker thread. That does not matter,
                    // because every question has to match one of the two tables.
                    const auto asked = m_plugin.last().service;
                    // The vector is shared by the checker threads, and appending to it can move
                    // its storage.
                    std::lock_guard lock(seen_mutex);
                    seen_ids.emplace_back(asked.someip_service_id, asked.someip_operation_id);
                }
            });
        }
        // Destroying a jthread joins it, so all checks have been made before the flag is cleared
        // and the tables keep changing throughout.
        checkers.clear();
        // The configurer watches this flag and not a stop token; without it, the join at the end
        // of the block would wait forever.
        checking = false;
    }
    // 3 threads with 100 checks each make 300 answers.
    ASSERT_TRUE(decisions->wait_for(threads * checks));
    m_loop.drain();
    const auto seen = decisions->seen();
    // Counted again after the drain, so that an answer too many would be noticed as well.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * checks));
    // Both tables map method 0 of radio, so a denial would mean that a lookup met something other
    // than a whole table.
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](auto d) { return d == Policy_decision::allowed; }));
    for (const auto& [service, operation] : seen_ids) {
        EXPECT_TRUE((service == 0x1234 && operation == 0x0010) || (service == 0x4321 && operation == 0x0099))
            << service << " " << operation;
    }
}

// A second component made while the first has a request out takes every
// answer of the plug-in from then on: the first one's request ends by its
// time-out, once, and the first one going later takes nothing from the
// second.
TEST_F(Iam_fixture, a_newer_component_takes_the_answers_and_the_older_ones_request_ends_by_time_out)
{
    // Both requests have to be out at the same time, so the plug-in keeps them until release.
    m_plugin.set(hold, 1);
    // Only the older component has a short time-out, so the single time-out counted below must be
    // its own.
    auto older = make(plugin_path, 50ms);
    m_component = older;
    auto older_request = ask(posix_identity(1, 2, 3), "radio", Operation::use_service, 0);
    // The local pointer keeps the first component alive, while the constructor of the second makes
    // its controller the one that receives plug-in answers.
    m_component = make(plugin_path, 10s);
    auto newer_request = ask(posix_identity(1, 2, 3), "radio", Operation::use_service, 0);
    // Each component counts from 0, so both held requests carry id 0. Both answers go to the newer
    // controller: one settles its request and the other finds no entry, which gives the "Request
    // not found" line.
    EXPECT_EQ(m_plugin.release(1), 2);

    ASSERT_TRUE(newer_request->wait_for(1));
    ASSERT_TRUE(older_request->wait_for(1));
    ASSERT_TRUE(m_log->wait_for("Request not found. (Request id: 0)"));
    EXPECT_EQ(newer_request->seen(), std::vector<Policy_decision>{Policy_decision::allowed});
    // The older request never saw an answer from the plug-in; this denial comes from its time-out.
    EXPECT_EQ(older_request->seen(), std::vector<Policy_decision>{Policy_decision::denied});
    EXPECT_EQ(m_log->count("Request Timeout."), 1u);

    // The receiver refers to the newer controller, so the older one going away leaves it in place,
    // as the next question shows.
    m_loop.run([&] { older.reset(); });
    m_plugin.set(answer_at_once, 1);
    auto after = ask(posix_identity(1, 2, 3), "radio", Operation::use_service, 0);
    ASSERT_TRUE(after->wait_for(1));
    EXPECT_EQ(after->seen(), std::vector<Policy_decision>{Policy_decision::allowed});
    m_loop.drain();
    // Still one answer each: neither the removal nor the later question reached these callbacks
    // again.
    EXPECT_EQ(older_request->seen().size(), 1u);
    EXPECT_EQ(newer_request->seen().size(), 1u);
}

} // namespace
} // namespace oz::com::service::iam
