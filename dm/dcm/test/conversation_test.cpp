// One conversation on its own, its S3 timer a fake whose expiry the test
// hands in at the moment that matters: an expiry the timer thread had
// decided on before the conversation stopped or restarted S3.

#include "dcm/conversation/conversation_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "dcm/test/test_applications.h"
#include "dcm/transmission/transmission_handler.h"
#include "oz/dm/foundation/timer.h"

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

struct Conversation_fixture {
    Conversation_fixture()
    {
        auto timer = std::make_unique<Held_timer>();
        s3 = timer.get();
        conversation = std::make_unique<Conversation_impl>(
            0, 5000, std::move(timer),
            std::vector<access_permission::Session_config>{{1, 5000, 50000, 10}, {3, 5000, 50000, 10}},
            transmission::Response_suppression{},
            std::make_unique<Response_pending>(std::make_unique<foundation::Timer>(), 2), transmission,
            std::make_unique<testing::Recording_interface_handler>(status), queue);
    }
    // A request of the tester's that leaves the conversation in session 3,
    // confirmed: S3 runs.
    void in_session_3()
    {
        conversation->get_access_permission().set_session_id(3);
        conversation->transmit_confirmation(true);
        ASSERT_TRUE(s3->is_running());
    }
    void start_request()
    {
        ASSERT_TRUE(conversation->request_indication({0x0E80, {0, 1}}, 0));
        auto request = std::make_shared<Uds_message>(0x0E80, 0x1001, Target_address_type::physical,
                                                     std::vector<std::uint8_t>{0x22, 0xF1, 0x90},
                                                     Global_channel_id{0, 1});
        ASSERT_EQ(conversation->start_request(request), Schedule::immediately);
    }

    testing::Recorded_status status;
    transmission::Transmission_handler_impl transmission;
    Pending_queue queue;
    Held_timer* s3 = nullptr;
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
            f.conversation->transmit_confirmation(true);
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

} // namespace
} // namespace oz::dm::dcm::conversation
