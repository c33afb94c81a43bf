// One handler object serves every conversation: requests of several testers
// run in it at the same moment on the service manager's workers, each with
// its own context. Each row makes testers meet in one fresh handler, so that
// what a handler makes on its first request (the 0x19 report objects, the
// 0x22 length limit) is made while the others ask for it too; every tester
// must get the answer its request gets when it runs alone, exactly once.

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <memory>
#include <thread>

#include "dcm/service_handler/control_dtc_setting/service_handler_0x85_control_dtc_setting_internal.h"
#include "dcm/service_handler/read_data_by_identifier/service_handler_0x22_read_data_by_identifier_external.h"
#include "dcm/service_handler/read_dtc_information/service_handler_0x19_read_dtc_information.h"
#include "dcm/service_handler/session_control/service_handler_0x10_diagnostic_session_control_internal.h"
#include "dcm/service_handler/tester_present/service_handler_0x3E_tester_present_internal.h"
#include "dcm/service_handler/write_data_by_identifier/service_handler_0x2E_write_data_by_identifier_external.h"
#include "dcm/test/fake_conversation.h"
#include "dcm/test/fake_event_manager.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "test_rounds.h"

namespace oz::dm::dcm::service_handler {
namespace {

using namespace std::chrono_literals;
using testing::Fake_conversation;
using testing::Fake_event_manager;
using Bytes = std::vector<std::uint8_t>;

std::unique_ptr<acceptance::Acceptance> acceptance_of(std::uint8_t sid)
{
    return std::make_unique<acceptance::Acceptance>(nlohmann::json::object(), sid);
}

// A handler with what it needs; `check` looks at what the requests left
// behind once all have been answered.
struct Subject {
    // max_dids ends up as the last argument of the service's configuration. The default 0xFFFF
    // leaves it out of play; only the subjects for 0x22 and 0x2E pass a small one.
    explicit Subject(std::uint8_t sid, std::uint16_t max_dids = 0xFFFF)
    {
        std::map<std::uint8_t, services::Service_config> services;
        services.emplace(sid, services::Service_config({}, {}, std::nullopt, {}, {}, max_dids));
        table = services::Service_table(std::move(services));
    }
    // Virtual because the rows hand subjects out as unique_ptr<Subject>, and deleting a derived
    // subject through that pointer needs it.
    virtual ~Subject() = default;
    // Called from the body of a derived constructor, when its handler member already exists. The
    // handler is given the address of table, so a subject must stay where it was made; the rows
    // make theirs on the heap and never move them.
    void bind(interfaces::Service_handler_if& each)
    {
        handler = &each;
        handler->set_service_table(&table);
    }
    virtual void check(const std::vector<std::unique_ptr<Fake_conversation>>&) {}

    // As a base member it is built before the derived class's handler and destroyed after it, so
    // the pointer given out in bind() holds for the handler's whole life.
    services::Service_table table;
    interfaces::Service_handler_if* handler = nullptr;
};

template <typename Handler>
struct Plain final : Subject {
    explicit Plain(std::uint8_t sid) : Subject(sid), each(acceptance_of(sid)) { bind(each); }
    Handler each;
};

// dem stands before the handler among the members because the subfunction factory is built from
// it. Members are initialised in the order of their declaration, whatever the order of the
// initialiser list.
struct Read_dtcs final : Subject {
    Read_dtcs()
        : Subject(0x19),
          each(acceptance_of(0x19),
               std::make_unique<read_dtc_information::subfunctions::Read_dtc_information_subfunction_factory>(dem))
    {
        dem.records = {{0x123456, 0x09}, {0xABCDEF, 0x01}};
        dem.extended = {{0x123456, 0x09, {0x01, 0xAA}}};
        bind(each);
    }
    Fake_event_manager dem;
    read_dtc_information::Service_handler_0x19_read_dtc_information each;
};

// The limit of 2 gives the 0x22 row a request on either side: {0x22, 0xF1, 0x90} names one
// identifier, while the seven-byte one names three. The Did_handler is built from factory and
// extensions, which therefore have to be declared ahead of it, and the handler after all three.
template <typename Handler>
struct Dids final : Subject {
    explicit Dids(std::uint8_t sid) : Subject(sid, 2), each(acceptance_of(sid), dids) { bind(each); }
    app_interface::App_interface_factory factory;
    foundation::extension::Extension_manager extensions;
    services::did::Did_handler dids{factory, extensions};
    Handler each;
};

struct Dtc_setting_subject final : Subject {
    Dtc_setting_subject() : Subject(0x85), each(acceptance_of(0x85), dem, {{1, {3}}}, 2) { bind(each); }
    // Every conversation registered: leaving for the default session
    // switches DTC setting on again, once per conversation.
    void check(const std::vector<std::unique_ptr<Fake_conversation>>& conversations) override
    {
        // The size before anyone leaves the session marks where the new entries begin. With four
        // testers, entries 0 to 3 come from the four requests, and only those from index 4 on are
        // counted below.
        const auto offs = dem.settings.size();
        EXPECT_EQ(offs, conversations.size());
        for (auto& conversation : conversations) {
            conversation->permission.set_session_id(1);
        }
        // The count must match exactly: 3 would mean that one conversation's registration was lost
        // when the testers met, 5 that one was entered twice.
        EXPECT_EQ(std::count(dem.settings.begin() + static_cast<std::ptrdiff_t>(offs), dem.settings.end(), true),
                  static_cast<std::ptrdiff_t>(conversations.size()));
    }
    Fake_event_manager dem;
    Service_handler_0x85_control_dtc_setting_internal each;
};

// The answer: the positive response, or {0x7F, code}; nothing: empty.
Bytes serve(interfaces::Service_handler_if& handler, Fake_conversation& conversation, const Bytes& request)
{
    // Everything written here belongs to the one conversation passed in, so several threads may
    // run serve() on the same handler as long as each brings its own conversation. Clearing both
    // lists makes the check for a second answer count this request only.
    conversation.request->get_payload() = request;
    conversation.positive.clear();
    conversation.negative.clear();
    handler.prepare_context(conversation);
    handler.execute(conversation);
    handler.finish_request(conversation);
    EXPECT_LE(conversation.positive.size() + conversation.negative.size(), 1U) << "answered twice";
    if (!conversation.positive.empty()) {
        return conversation.positive[0];
    }
    // The three outcomes stay distinct: a refusal with code 0x13 gives {0x7F, 0x13}, and a request
    // without any answer gives no bytes at all.
    return conversation.negative.empty() ? Bytes{} : Bytes{0x7F, conversation.negative[0]};
}

// make is a function and not a finished subject because a handler's first-use work happens once in
// its life; to repeat the meeting, the test needs a new handler for every round.
struct Row {
    const char* name;
    std::function<std::unique_ptr<Subject>()> make;
    // Tester k sends requests[k % size].
    std::vector<Bytes> requests;
    // The session each tester is in afterwards, when the row changes it.
    std::vector<std::uint8_t> sessions{};
};

// Runs each request of a row alone first and keeps the answers as the expected values, then lets
// four threads send them to one shared handler. No expected bytes are written down, so a wrong
// answer that is the same alone and in parallel is not noticed here.
TEST(Handlers_in_parallel, each_tester_gets_the_answer_of_its_own_request_once)
{
    nx::testing::Log_capture log;
    // Tester k takes entry k modulo the list's size: with the two requests of 0x3E, testers 0 and
    // 2 send the first and testers 1 and 3 the second. For 0x10 only tester 0 moves to session 3;
    // the request with an extra byte and the one for session 5 must leave their testers in session
    // 1.
    const std::vector<Row> rows{
        {"0x10 DiagnosticSessionControl",
         [] { return std::make_unique<Plain<Service_handler_0x10_diagnostic_session_control_internal>>(0x10); },
         {{0x10, 0x03}, {0x10, 0x01}, {0x10, 0x03, 0x00}, {0x10, 0x05}},
         {3, 1, 1, 1}},
        {"0x3E TesterPresent",
         [] { return std::make_unique<Plain<Service_handler_0x3E_tester_present_internal>>(0x3E); },
         {{0x3E, 0x00}, {0x3E, 0x00, 0x00}}},
        {"0x19 ReadDTCInformation, each report object made on first use",
         [] { return std::make_unique<Read_dtcs>(); },
         {{0x19, 0x01, 0xFF}, {0x19, 0x02, 0xFF}, {0x19, 0x06, 0x12, 0x34, 0x56, 0x01}, {0x19, 0x0A}}},
        {"0x22 ReadDataByIdentifier, its length limit computed on first use",
         [] { return std::make_unique<Dids<Service_handler_0x22_read_data_by_identifier_external>>(0x22); },
         {{0x22, 0xF1, 0x90}, {0x22, 0xF1, 0x90, 0xF1, 0x91, 0xF1, 0x92}}},
        {"0x2E WriteDataByIdentifier",
         [] { return std::make_unique<Dids<Service_handler_0x2E_write_data_by_identifier_external>>(0x2E); },
         {{0x2E, 0xF1, 0x90, 0x01}, {0x2E, 0xF1}}},
        {"0x85 ControlDTCSetting, each tester registered",
         [] { return std::make_unique<Dtc_setting_subject>(); },
         {{0x85, 0x02}}},
    };
    constexpr std::size_t testers = 4;
    // Whether the threads really meet inside the first-use code is a matter of timing, so one
    // round proves little and the meeting is repeated.
    const int rounds = nx::testing::rounds(20, 400);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Bytes> alone;
        // Every request gets its own subject here as well, so no answer depends on what an earlier
        // request left in the handler.
        for (const auto& request : row.requests) {
            // Handlers go before the conversations whose access changes they watch.
            Fake_conversation conversation({});
            auto subject = row.make();
            alone.push_back(serve(*subject->handler, conversation, request));
        }
        for (int round = 0; round < rounds; ++round) {
            std::vector<std::unique_ptr<Fake_conversation>> conversations;
            for (std::size_t k = 0; k < testers; ++k) {
                conversations.push_back(
                    std::make_unique<Fake_conversation>(Bytes{}, "conversation_" + std::to_string(k)));
            }
            auto subject = row.make();
            // Sized before the threads start: each thread writes only its own element and the
            // vector never grows, so no lock is needed.
            std::vector<Bytes> answers(testers);
            // Holds every thread until the fourth has arrived. Without it the first could be
            // finished before the last is even created.
            std::latch go(testers);
            {
                // The inner block ends the life of the jthreads, which joins them. Only after that
                // may answers and the conversations be read without a lock.
                std::vector<std::jthread> threads;
                for (std::size_t k = 0; k < testers; ++k) {
                    // k is captured by value because the loop goes on changing it while the thread
                    // runs; the other captures outlive the threads.
                    threads.emplace_back([&, k] {
                        go.arrive_and_wait();
                        answers[k] = serve(*subject->handler, *conversations[k], row.requests[k % row.requests.size()]);
                    });
                }
            }
            for (std::size_t k = 0; k < testers; ++k) {
                ASSERT_EQ(answers[k], alone[k % alone.size()]) << "round " << round << ", tester " << k;
                if (!row.sessions.empty()) {
                    EXPECT_EQ(conversations[k]->permission.get_session_id(), row.sessions[k % row.sessions.size()]);
                }
            }
            subject->check(conversations);
        }
    }
}

// DiagnosticSessionControl and TesterPresent do not react to a cancel: the
// cancel's future becomes ready only once the request, answered as usual,
// has finished.
TEST(Handlers_in_parallel, a_cancel_of_a_request_that_ignores_cancels_waits_for_its_end)
{
    nx::testing::Log_capture log;
    const std::vector<Row> rows{
        {"0x10",
         [] { return std::make_unique<Plain<Service_handler_0x10_diagnostic_session_control_internal>>(0x10); },
         {{0x10, 0x03}}},
        {"0x3E",
         [] { return std::make_unique<Plain<Service_handler_0x3E_tester_present_internal>>(0x3E); },
         {{0x3E, 0x00}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Fake_conversation conversation({});
        auto subject = row.make();
        // Stops the worker inside on_answer, at the moment it gives its answer. The request is
        // then certain to be unfinished when the cancel comes, with no sleep to guess at.
        nx::testing::Gate answering;
        conversation.on_answer = [&answering] { answering.pass(); };
        Bytes answer;
        std::jthread worker([&] { answer = serve(*subject->handler, conversation, row.requests[0]); });
        ASSERT_TRUE(answering.wait_held());
        auto done = subject->handler->cancel(conversation);
        // A wait of 0ms only polls. The worker is still held in the gate here, so a ready future
        // would mean that the cancel did not wait for the request.
        EXPECT_EQ(done.wait_for(0ms), std::future_status::timeout) << "ready while the request still runs";
        answering.open();
        EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
        // The worker writes answer after its request has finished, which can be later than the
        // future becoming ready, so the join must come before the read.
        worker.join();
        // A positive response starts with the request's first byte plus 0x40: 0x50 for 0x10 and
        // 0x7E for 0x3E. A refusal would start with 0x7F and match neither; the size check keeps
        // an empty answer from being indexed.
        EXPECT_EQ(answer.size() > 1 ? answer[0] : 0, row.requests[0][0] | 0x40) << "answered as usual";
    }
}

} // namespace
} // namespace oz::dm::dcm::service_handler
