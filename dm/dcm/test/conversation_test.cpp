// One conversation on its own, its S3 and P2 timers fakes whose expiry the
// test hands in at the moment that matters (an expiry the timer thread had
// decided on before the conversation stopped or restarted it), and its
// transmissions recorded, so that the test confirms each one when it
// chooses, in the two steps the transmission manager takes: the
// transmission handler's match, then the conversation's confirmation.

#include "dcm/conversation/conversation_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dcm/service_handler/service_handler.h"
#include "dcm/test/test_applications.h"
#include "dcm/transmission/transmission_handler.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"
#include "oz/plk/log/capture.h"

namespace oz::dm::dcm::conversation {
namespace {

// Keeps the handler of the last arming; `expire` takes it as the timer
// thread does (a one-shot timer is idle again while its handler runs).
class Held_timer final : public foundation::Timer_if {
public:
    bool user_flag() const override { return false; }
    void set_user_flag(bool) override {}
    bool is_running() const override { return running.load(); }
    void set_handler(std::function<void()> new_handler, std::uint32_t) override
    {
        std::lock_guard lock(mutex);
        handler = std::move(new_handler);
        running = true;
    }
    void set_handler(std::function<void()> new_handler, std::uint32_t timeout, bool) override
    {
        set_handler(std::move(new_handler), timeout);
    }
    void start() override { running = true; }
    void stop() override { running = false; }
    void reset() override { running = false; }
    void terminate() override { running = false; }

    // The expiry decided now; the call of its handler comes later.
    std::function<void()> expire()
    {
        std::lock_guard lock(mutex);
        running = false;
        return handler;
    }

private:
    std::mutex mutex;
    std::function<void()> handler;
    std::atomic<bool> running{false};
};

// Keeps every response the conversation hands over, with its callback.
class Recording_transmission final : public transmission::Transmission_handler {
public:
    // A response the transmission handler has matched to its callback, on
    // its way to the conversation.
    struct Matched {
        std::shared_ptr<Uds_message> response;
        bool success = false;
        transmission::Confirmation_result result{};
    };

    void transmit(const Uds_message& request, Uds_response_code_type code,
                  transmission::Confirmation_callback callback) override
    {
        transmit(request, std::vector<std::uint8_t>{0x7F, request.get_sid(), code}, std::move(callback));
    }
    void transmit(const Uds_message& request, const std::vector<std::uint8_t>& response,
                  transmission::Confirmation_callback callback) override
    {
        std::lock_guard lock(mutex);
        sent.push_back({std::make_shared<Uds_message>(request.get_sa(), request.get_ta(), request.target_address_type,
                                                      std::vector<std::uint8_t>(response),
                                                      request.get_global_channel()),
                        std::move(callback)});
    }
    void abandon(const Uds_message&) override {}

    Matched match(std::size_t index, bool success)
    {
        std::lock_guard lock(mutex);
        auto& entry = sent.at(index);
        return {entry.response, success, entry.callback(*entry.response, success)};
    }
    static void deliver(Conversation& conversation, const Matched& matched)
    {
        if (matched.result == transmission::Confirmation_result::finished) {
            conversation.transmit_confirmation(*matched.response, matched.success);
        } else if (matched.result == transmission::Confirmation_result::failed) {
            conversation.response_pending_failed(*matched.response);
        }
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return sent.size();
    }

private:
    struct Sent {
        std::shared_ptr<Uds_message> response;
        transmission::Confirmation_callback callback;
    };
    std::mutex mutex;
    std::vector<Sent> sent;
};

// Records what a conversation forwards to the handler bound to it.
class Recording_handler final : public service_handler::interfaces::Service_handler_if {
public:
    void prepare_context(Conversation&) override {}
    void execute(Conversation&) override {}
    void finish_request(Conversation&) override {}
    void transmit_confirmation(const std::string& conversation_name, int result) override
    {
        confirmations.emplace_back(conversation_name, result);
    }
    void retention() override {}
    void shutdown() override {}
    service_handler::context::Cancel_future cancel(Conversation&) override
    {
        ++cancels;
        return service_handler::context::ready_cancel_future();
    }
    bool has_sub_function(std::uint8_t) override { return false; }
    void set_service_table(const services::Service_table*) override {}
    Uds_response_code_type verify(const Uds_message&) override { return 0; }
    Uds_response_code_type run(Conversation&) override { return 0; }
    void send_negative_response(Conversation&, Uds_response_code_type) override {}

    std::vector<std::pair<std::string, int>> confirmations;
    std::atomic<int> cancels{0};
};

struct Conversation_fixture {
    explicit Conversation_fixture(std::uint32_t p2_star = 50000)
    {
        auto timer = std::make_unique<Held_timer>();
        s3 = timer.get();
        auto p2_timer = std::make_unique<Held_timer>();
        p2 = p2_timer.get();
        auto supervision = std::make_unique<Response_pending>(std::move(p2_timer), 2);
        pending = supervision.get();
        conversation = std::make_unique<Conversation_impl>(
            0, 5000, std::move(timer),
            std::vector<access_permission::Session_config>{{1, 5000, p2_star, 10}, {3, 5000, p2_star, 10}},
            transmission::Response_suppression{}, std::move(supervision), transmission,
            std::make_unique<testing::Recording_interface_handler>(status), queue);
    }
    // A request of the tester's that leaves the conversation in session 3,
    // answered and confirmed: S3 runs.
    void in_session_3()
    {
        conversation->get_access_permission().set_session_id(3);
        answered_request();
        ASSERT_TRUE(s3->is_running());
    }
    // With a handler (or `bind`), the request is bound to this thread, as a
    // worker binds the request it runs.
    void start_request(Recording_handler* handler = nullptr, bool bind = false)
    {
        ASSERT_TRUE(conversation->request_indication({0x0E80, {0, 1}}, 0));
        auto request = std::make_shared<Uds_message>(0x0E80, 0x1001, Target_address_type::physical,
                                                     std::vector<std::uint8_t>{0x22, 0xF1, 0x90},
                                                     Global_channel_id{0, 1});
        ASSERT_EQ(conversation->start_request(request), Schedule::immediately);
        if (handler != nullptr || bind) {
            conversation->set_service_handler(handler);
        }
    }
    // A whole request on this thread: answered, confirmed, ended.
    void answered_request(Recording_handler* handler = nullptr, bool success = true)
    {
        start_request(handler, true);
        ASSERT_FALSE(conversation->send_positive_response({0x62, 0xF1, 0x90}));
        Recording_transmission::deliver(*conversation, transmission.match(transmission.count() - 1, success));
        conversation->stop_request();
    }

    nx::testing::Log_capture log;
    testing::Recorded_status status;
    Recording_transmission transmission;
    Pending_queue queue;
    Held_timer* s3 = nullptr;
    // Its P2 expiry is handed in by the test.
    Response_pending* pending = nullptr;
    Held_timer* p2 = nullptr;
    std::unique_ptr<Conversation_impl> conversation;
};

// The expiry was decided just before the tester's next request stopped S3,
// or before a new S3 period began: it changes nothing, and the session and
// the published status stay.
TEST(Conversation, an_s3_expiry_overtaken_by_a_request_or_a_new_period_keeps_the_session)
{
    for (const bool new_period : {false, true}) {
        SCOPED_TRACE(new_period ? "a new S3 period began" : "the next request started");
        Conversation_fixture f;
        f.in_session_3();
        const std::function<void()> expiry = f.s3->expire();
        ASSERT_TRUE(expiry);
        if (new_period) {
            f.answered_request();
        } else {
            f.start_request();
        }
        const std::uint8_t activity = f.status.activity;
        expiry();
        EXPECT_EQ(f.conversation->get_access_permission().get_session_id(), 3);
        EXPECT_EQ(f.status.activity, activity) << "the conversation was published inactive";
        f.conversation->shutdown();
    }
    // One that nothing overtook returns to the default session.
    Conversation_fixture f;
    f.in_session_3();
    f.s3->expire()();
    EXPECT_EQ(f.conversation->get_access_permission().get_session_id(), 1);
    f.conversation->shutdown();
}

// The handler bound to the request gets the confirmation of its response,
// success as 1 and failure as 0; a request without a bound handler tells
// no one.
TEST(Conversation, the_bound_handler_receives_the_transmit_confirmations)
{
    Conversation_fixture f;
    Recording_handler handler;
    f.answered_request(&handler, true);
    f.answered_request(&handler, false);
    f.answered_request(nullptr, true);
    const std::vector<std::pair<std::string, int>> expected{{f.conversation->get_name(), 1},
                                                            {f.conversation->get_name(), 0}};
    EXPECT_EQ(handler.confirmations, expected);
    f.conversation->shutdown();
}

// The transmission handler matched the first request's confirmation, which
// is then held up on its way to the conversation while the request's
// worker gives up waiting for it (P2*) and the tester's next request is
// answered. It confirms nothing of the next request: that request's
// handler hears only its own confirmation, and its end waits for it.
TEST(Conversation, a_confirmation_held_up_past_the_end_of_its_request_confirms_nothing_of_the_next)
{
    Conversation_fixture f(100);
    Recording_handler first;
    Recording_handler second;
    f.start_request(&first);
    ASSERT_FALSE(f.conversation->send_positive_response({0x62, 0xF1, 0x90}));
    const auto held_up = f.transmission.match(0, true);
    f.conversation->stop_request();
    ASSERT_EQ(f.log.count("Conversation::stop_request: no transmit confirmation for conversation_0"), 1u);
    ASSERT_EQ(f.conversation->get_state(), State::idle);

    f.start_request(&second);
    ASSERT_FALSE(f.conversation->send_positive_response({0x62, 0xF1, 0x90}));
    Recording_transmission::deliver(*f.conversation, held_up);
    EXPECT_TRUE(first.confirmations.empty());
    EXPECT_TRUE(second.confirmations.empty()) << "the first response's confirmation confirmed the second";

    Recording_transmission::deliver(*f.conversation, f.transmission.match(1, true));
    f.conversation->stop_request();
    const std::vector<std::pair<std::string, int>> own{{f.conversation->get_name(), 1}};
    EXPECT_EQ(second.confirmations, own);
    EXPECT_EQ(f.log.count("Conversation::stop_request: no transmit confirmation for conversation_0"), 1u);
    EXPECT_EQ(f.conversation->get_state(), State::idle);
    f.conversation->shutdown();
}

// A request told the tester to wait (0x78) and was then cancelled: its
// final 0x10 went out, its confirmation did not come within P2*, and the
// cancel gave the request up while its worker still ran. The tester's next
// request starts; only then the late confirmation of the 0x10 arrives,
// failed or not, and the given-up request's worker ends. None of it reaches
// the next request: its handler is neither cancelled nor told of another's
// confirmation, its answer goes out, and its end waits for its own
// confirmation.
TEST(Conversation, a_late_confirmation_of_a_given_up_request_reaches_nothing_of_the_next)
{
    for (const bool success : {false, true}) {
        SCOPED_TRACE(success ? "the late confirmation succeeded" : "the late confirmation failed");
        Conversation_fixture f(100);
        Recording_handler first;
        Recording_handler second;
        std::jthread first_worker;
        nx::testing::Gate still_running;
        first_worker = std::jthread([&] {
            f.start_request(&first);
            f.pending->p2_timeout_handler();
            still_running.pass();
            f.conversation->stop_request();
        });
        ASSERT_TRUE(still_running.wait_held());
        ASSERT_EQ(f.transmission.count(), 1u) << "the response pending";
        f.conversation->cancel();
        ASSERT_EQ(f.transmission.count(), 2u) << "the final 0x10 of the cancelled request";
        ASSERT_EQ(f.conversation->get_state(), State::idle) << "the cancel did not give the request up";

        f.start_request(&second);
        const auto late = f.transmission.match(1, success);
        EXPECT_NE(late.result, transmission::Confirmation_result::pending)
            << "the next request's supervision was armed by another's confirmation";
        Recording_transmission::deliver(*f.conversation, late);
        EXPECT_EQ(second.cancels.load(), 0) << "the next request's handler was cancelled";
        EXPECT_TRUE(second.confirmations.empty()) << "the next request's handler heard another's confirmation";
        EXPECT_FALSE(f.conversation->send_positive_response({0x62, 0xF1, 0x90}));
        ASSERT_EQ(f.transmission.count(), 3u) << "the next request's answer was suppressed";

        still_running.open();
        first_worker.join();
        ASSERT_EQ(f.transmission.count(), 3u);
        Recording_transmission::deliver(*f.conversation, f.transmission.match(2, true));
        f.conversation->stop_request();
        const std::vector<std::pair<std::string, int>> own{{f.conversation->get_name(), 1}};
        EXPECT_EQ(second.confirmations, own);
        EXPECT_EQ(f.log.count("Conversation::stop_request: no transmit confirmation for conversation_0"), 0u);
        EXPECT_EQ(f.conversation->get_state(), State::idle);
        f.conversation->shutdown();
    }
}

// Installs a function of the log's capture hook for its lifetime, in the
// place of the fixture's capture.
struct Capture_hook {
    explicit Capture_hook(oz::plk::log::Capture_function function) { oz::plk::log::set_capture(std::move(function)); }
    ~Capture_hook() { oz::plk::log::set_capture({}); }
    Capture_hook(const Capture_hook&) = delete;
    Capture_hook& operator=(const Capture_hook&) = delete;
};

// A request's response pending (0x78) is confirmed failed on the
// transport's thread, which is held between its check that this is the
// response awaited and the cancel of the request (at the cancel, through the
// log's capture hook). Meanwhile the request's worker ends it and would give
// up waiting for the confirmation after P2*, and the tester's next request
// comes. The check and the cancel are one step: the request cannot end in
// between, and the cancel reaches the request whose 0x78 failed, never the
// next one, whose answer goes out.
TEST(Conversation, a_failed_response_pending_cancels_its_own_request_while_its_worker_would_give_up)
{
    constexpr std::uint32_t p2_star = 100;
    Conversation_fixture f(p2_star);
    Recording_handler first;
    Recording_handler second;
    std::atomic<std::thread::id> confirming{};
    std::atomic<bool> worker_done{false};
    std::jthread worker;
    std::jthread confirmation;
    nx::testing::Gate before_stop;
    nx::testing::Gate held;
    const Capture_hook hook([&](const oz::plk::log::Record& record) {
        if (record.text.starts_with("Conversation::cancel_service ") && std::this_thread::get_id() == confirming.load()) {
            held.pass();
        }
    });

    worker = std::jthread([&] {
        f.start_request(&first);
        f.pending->p2_timeout_handler();
        before_stop.pass();
        f.conversation->stop_request();
        worker_done = true;
    });
    ASSERT_TRUE(before_stop.wait_held());
    ASSERT_EQ(f.transmission.count(), 1u) << "the response pending";
    confirmation = std::jthread([&] {
        confirming = std::this_thread::get_id();
        Recording_transmission::deliver(*f.conversation, f.transmission.match(0, false));
    });
    ASSERT_TRUE(held.wait_held()) << "the failed response pending cancelled nothing";
    before_stop.open();
    // Bounded by a few P2*: a worker that could end its request gives up
    // waiting after one.
    const bool ended = nx::testing::eventually([&] { return worker_done.load(); },
                                               std::chrono::milliseconds(5 * p2_star));
    EXPECT_FALSE(ended) << "the request ended between the check and the cancel of its failed response pending";
    if (ended) {
        f.start_request(&second);
    }
    held.open();
    confirmation.join();
    worker.join();
    if (!ended) {
        f.start_request(&second);
    }
    EXPECT_EQ(first.cancels.load(), 1);
    const std::vector<std::pair<std::string, int>> failed{{f.conversation->get_name(), 0}};
    EXPECT_EQ(first.confirmations, failed);
    EXPECT_EQ(second.cancels.load(), 0) << "the next request was cancelled";
    EXPECT_FALSE(f.conversation->send_positive_response({0x62, 0xF1, 0x90}));
    ASSERT_EQ(f.transmission.count(), 2u) << "the next request's answer was suppressed";
    Recording_transmission::deliver(*f.conversation, f.transmission.match(1, true));
    f.conversation->stop_request();
    const std::vector<std::pair<std::string, int>> own{{f.conversation->get_name(), 1}};
    EXPECT_EQ(second.confirmations, own);
    EXPECT_EQ(f.conversation->get_state(), State::idle);
    f.conversation->shutdown();
}

// The P2 expiry of a request had been taken by the timer's thread when the
// request was answered and ended; it comes once the tester's next request
// has started. It is no expiry of the next request: no 0x78 goes out in its
// name, and the next request's own expiry still sends one.
TEST(Conversation, a_p2_expiry_of_a_request_that_ended_sends_nothing_for_the_next)
{
    Conversation_fixture f;
    Recording_handler first;
    Recording_handler second;
    f.start_request(&first);
    const std::function<void()> late = f.p2->expire();
    ASSERT_TRUE(late);
    ASSERT_FALSE(f.conversation->send_positive_response({0x62, 0xF1, 0x90}));
    Recording_transmission::deliver(*f.conversation, f.transmission.match(0, true));
    f.conversation->stop_request();

    f.start_request(&second);
    late();
    EXPECT_EQ(f.transmission.count(), 1u) << "a response pending went out for the next request";
    EXPECT_TRUE(f.p2->is_running()) << "the next request's supervision was stopped";
    f.p2->expire()();
    ASSERT_EQ(f.transmission.count(), 2u) << "the next request's own expiry sent nothing";
    Recording_transmission::deliver(*f.conversation, f.transmission.match(1, true));
    ASSERT_FALSE(f.conversation->send_positive_response({0x62, 0xF1, 0x90}));
    Recording_transmission::deliver(*f.conversation, f.transmission.match(2, true));
    f.conversation->stop_request();
    EXPECT_EQ(f.conversation->get_state(), State::idle);
    f.conversation->shutdown();
}

} // namespace
} // namespace oz::dm::dcm::conversation
