#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "dcm/conversation/response_pending.h"
#include "dcm/test/fake_transport.h"
#include "dcm/transmission/response_suppression.h"
#include "dcm/transmission/transmission_handler.h"
#include "nx/testing/log_capture.h"
#include "oz/dm/foundation/timer.h"

namespace oz::dm::dcm::transmission {
namespace {

using testing::Fake_transport;

Uds_message request(std::vector<std::uint8_t> payload, std::uint8_t ta_type = 0)
{
    return Uds_message(0x0E80, 0x1001, static_cast<Target_address_type>(ta_type), std::move(payload), {3, 1});
}

TEST(Response_suppression, negative_table)
{
    nx::testing::Log_capture log;
    struct Case {
        std::uint8_t ta_type, code;
        bool pending, suppressed;
        std::uint8_t sent_code;
    };
    const Case cases[] = {
        {1, 0x11, false, true, 0x11}, {0, 0x11, false, false, 0x11}, {1, 0x22, false, false, 0x22},
        {1, 0x31, true, false, 0x31}, {1, 0x7E, false, true, 0x7E},  {2, 0x12, false, false, 0x12},
        {0, 0xFF, false, true, 0xFF}, {1, 0xFF, false, true, 0xFF},  {0, 0xFF, true, false, 0x10},
    };
    for (const Case& c : cases) {
        std::uint8_t code = c.code;
        EXPECT_EQ(
            Response_suppression::suppress_negative_response(request({0x22, 0xF1, 0x90}, c.ta_type), code, c.pending),
            c.suppressed)
            << int(c.ta_type) << " " << int(c.code);
        EXPECT_EQ(code, c.sent_code);
    }
    EXPECT_EQ(log.count("Response has been suppressed due to no_processing_no_response nrc received"), 2U);
    EXPECT_EQ(log.count("Response has been changed from 0xFF to 0x10 due to response pending enabled"), 1U);
}

TEST(Response_suppression, positive_table)
{
    EXPECT_TRUE(Response_suppression::suppress_positive_response(request({0x10, 0x83}), false, true));
    EXPECT_FALSE(Response_suppression::suppress_positive_response(request({0x10, 0x83}), true, true));
    EXPECT_FALSE(Response_suppression::suppress_positive_response(request({0x10, 0x83}), false, false));
    EXPECT_FALSE(Response_suppression::suppress_positive_response(request({0x10, 0x03}), false, true));
    EXPECT_FALSE(Response_suppression::suppress_positive_response(request({0x10}), false, true));
}

// Hands confirmations back to the handler, as the transmission manager does.
struct Loopback_manager final : ara::diag::udstransport::UdsTransportProtocolMgr {
    Transmission_handler_impl* handler = nullptr;
    std::pair<ara::diag::udstransport::IndicationResult, ara::diag::udstransport::UdsMessageHandlePtr>
    IndicateMessage(std::uint16_t, std::uint16_t, Target_address_type, Global_channel_id, std::size_t,
                    std::shared_ptr<Meta_info>) override
    {
        return {};
    }
    void NotifyMessageFailure(ara::diag::udstransport::UdsMessageHandlePtr) override {}
    void HandleMessage(ara::diag::udstransport::UdsMessageHandlePtr) override {}
    void TransmitConfirmation(ara::diag::udstransport::UdsMessageHandlePtr message,
                              ara::diag::udstransport::TransmissionResult result) override
    {
        handler->transmit_confirmation(*message->get_message(),
                                       result == ara::diag::udstransport::TransmissionResult::kTransmitOk);
    }
    void ChannelReestablished(Global_channel_id) override {}
    void HandlerStopped(std::uint8_t) override {}
};

TEST(Transmission_handler, one_response_per_pair_in_flight)
{
    nx::testing::Log_capture log;
    Transmission_handler_impl handler;
    Loopback_manager manager;
    manager.handler = &handler;
    handler.transmit(request({0x22}), 0x31, [](const Uds_message&, bool) { return Confirmation_result::finished; });
    EXPECT_TRUE(log.contains_text("Transmission_handler_impl::transmit: No valid transmit function!"));

    Fake_transport transport(manager);
    transport.set_mode(Fake_transport::Mode::hold);
    handler.set_transport_protocol_handler(&transport);
    std::atomic<int> confirmations{0};
    auto count = [&](const Uds_message&, bool) {
        ++confirmations;
        return Confirmation_result::finished;
    };
    handler.transmit(request({}), 0x78, count);
    auto second = std::async(std::launch::async, [&] { handler.transmit(request({0x62, 0x01}), {0x62, 0x01}, count); });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // Another tester is not held up.
    Uds_message other(0x0E81, 0x1001, Target_address_type::physical, {0x3E}, {4, 1});
    handler.transmit(other, std::vector<std::uint8_t>{0x7E, 0x00}, count);
    ASSERT_TRUE(transport.wait_for_responses(2));
    transport.release();
    second.get();
    ASSERT_TRUE(transport.wait_for_responses(3));
    transport.release();
    ASSERT_TRUE(transport.wait_for_confirmed(3));

    const auto sent = transport.responses();
    EXPECT_EQ(sent[0].payload, (std::vector<std::uint8_t>{0x7F, 0x00, 0x78}));
    EXPECT_EQ(sent[0].sa, 0x0E80);
    EXPECT_EQ(sent[0].ta, 0x1001);
    EXPECT_EQ(sent[0].channel, 3U);
    EXPECT_EQ(sent[2].payload, (std::vector<std::uint8_t>{0x62, 0x01}));
    EXPECT_EQ(confirmations, 3);

    EXPECT_EQ(handler.transmit_confirmation(request({}), true), std::nullopt);
    EXPECT_TRUE(
        log.contains_text("Transmission_handler_impl::transmit_confirmation: No confirmation callback registered!"));
}

TEST(Transmission_handler, a_lost_confirmation_blocks_the_pair_only_for_a_while)
{
    nx::testing::Log_capture log;
    Transmission_handler_impl handler(std::chrono::milliseconds(50));
    Loopback_manager manager;
    manager.handler = &handler;
    Fake_transport transport(manager);
    transport.set_mode(Fake_transport::Mode::hold);
    handler.set_transport_protocol_handler(&transport);
    auto finished = [](const Uds_message&, bool) { return Confirmation_result::finished; };
    handler.transmit(request({0x22}), 0x78, finished);
    transport.lose();
    handler.transmit(request({0x22}), 0x10, finished);
    EXPECT_TRUE(transport.wait_for_responses(2));
}

// A confirmation of a response whose pair was freed by the wait's limit
// (or abandoned) belongs to nobody: the next response of the pair counts as
// confirmed only by its own confirmation.
TEST(Transmission_handler, a_late_confirmation_never_confirms_the_next_response_of_its_pair)
{
    nx::testing::Log_capture log;
    Transmission_handler_impl handler(std::chrono::milliseconds(50));
    Loopback_manager manager;
    manager.handler = &handler;
    Fake_transport transport(manager);
    handler.set_transport_protocol_handler(&transport);
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> stale;
    std::vector<std::vector<std::uint8_t>> next;
    auto into = [&](std::vector<std::vector<std::uint8_t>>& list, Confirmation_result result) {
        return [&list, &mutex, result](const Uds_message& response, bool) {
            std::lock_guard lock(mutex);
            list.push_back(response.get_payload());
            return result;
        };
    };
    const struct {
        const char* name;
        bool abandon;
    } cases[] = {{"the wait's limit", false}, {"abandoned", true}};
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport.set_mode(Fake_transport::Mode::hold);
        handler.transmit(request({0x22}), 0x78, into(stale, Confirmation_result::pending));
        if (c.abandon) {
            handler.abandon(request({0x22}));
        }
        handler.transmit(request({0x22}), std::vector<std::uint8_t>{0x62, 0x01},
                         into(next, Confirmation_result::finished));
        sent += 2;
        ASSERT_TRUE(transport.wait_for_responses(sent));
        // Both held; the late 0x78 confirmation is handed in first.
        transport.release();
        ASSERT_TRUE(transport.wait_for_confirmed(sent));
        std::lock_guard lock(mutex);
        EXPECT_TRUE(stale.empty()) << "its entry was dropped";
        ASSERT_EQ(next.size(), sent / 2);
        EXPECT_EQ(next.back(), (std::vector<std::uint8_t>{0x62, 0x01})) << "confirmed by the 0x78's confirmation";
        EXPECT_EQ(log.count("Transmission_handler_impl::transmit_confirmation: No confirmation callback registered!"),
                  sent / 2);
    }
}

} // namespace
} // namespace oz::dm::dcm::transmission

namespace oz::dm::dcm::conversation {
namespace {

using Clock = std::chrono::steady_clock;

// A response pending over a real timer, whose send function records the
// codes and reports each one as confirmed after `confirm_after`.
struct Pending_fixture {
    explicit Pending_fixture(std::uint8_t maximum)
        : permission({{1, 50, 300, 10}}), pending(std::make_unique<foundation::Timer>(), maximum)
    {
        pending.set_send_response_pending([this](Uds_response_code_type code, std::uint64_t) {
            std::lock_guard lock(mutex);
            codes.emplace_back(code, Clock::now());
            changed.notify_all();
        });
    }
    bool wait_for(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return codes.size() >= n; });
    }

    access_permission::Access_permission permission;
    Response_pending pending;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<Uds_response_code_type, Clock::time_point>> codes;
};

TEST(Response_pending, timeline_up_to_the_maximum_then_general_reject)
{
    Pending_fixture f(2);
    auto message = std::make_shared<Uds_message>(0x0E80, 1, Target_address_type::physical,
                                                 std::vector<std::uint8_t>{0x31, 0x01}, Global_channel_id{0, 1});
    const auto start = Clock::now();
    f.pending.request_indication(message, &f.permission);
    ASSERT_TRUE(f.wait_for(1));
    EXPECT_GE(f.codes[0].second - start, std::chrono::milliseconds(40));
    const auto first_confirmed = Clock::now();
    EXPECT_EQ(f.pending.response_confirmation(true), transmission::Confirmation_result::pending);
    ASSERT_TRUE(f.wait_for(2));
    EXPECT_GE(f.codes[1].second - first_confirmed, std::chrono::milliseconds(290));
    EXPECT_EQ(f.pending.response_confirmation(true), transmission::Confirmation_result::pending);
    ASSERT_TRUE(f.wait_for(3));
    EXPECT_EQ(f.codes[0].first, 0x78);
    EXPECT_EQ(f.codes[1].first, 0x78);
    EXPECT_EQ(f.codes[2].first, 0x10);
    EXPECT_EQ(f.pending.response_confirmation(true), transmission::Confirmation_result::finished);
    EXPECT_TRUE(f.pending.is_response_pending_sent());
}

TEST(Response_pending, cancel_and_failure)
{
    Pending_fixture off(0);
    auto message = std::make_shared<Uds_message>(0x0E80, 1, Target_address_type::physical,
                                                 std::vector<std::uint8_t>{0x31, 0x01}, Global_channel_id{0, 1});
    off.pending.request_indication(message, &off.permission);
    off.pending.cancel();
    EXPECT_FALSE(off.wait_for(1, std::chrono::milliseconds(120)));
    EXPECT_FALSE(off.pending.is_response_pending_sent());

    Pending_fixture f(3);
    f.pending.request_indication(message, &f.permission);
    f.pending.cancel();
    EXPECT_FALSE(f.wait_for(1, std::chrono::milliseconds(120))) << "cancel before the first expiry sends nothing";
    f.pending.request_indication(message, &f.permission);
    ASSERT_TRUE(f.wait_for(1));
    f.pending.cancel();
    ASSERT_TRUE(f.wait_for(2));
    EXPECT_EQ(f.codes[1].first, 0x10);
    EXPECT_EQ(f.pending.response_confirmation(true), transmission::Confirmation_result::finished);
    EXPECT_EQ(f.pending.response_confirmation(false), transmission::Confirmation_result::failed);

    // A first 0x78 that could not be sent ends the supervision: no re-arm.
    Pending_fixture lost(3);
    lost.pending.request_indication(message, &lost.permission);
    ASSERT_TRUE(lost.wait_for(1));
    EXPECT_EQ(lost.pending.response_confirmation(false), transmission::Confirmation_result::failed);
    EXPECT_FALSE(lost.wait_for(2, std::chrono::milliseconds(400))) << "P2* - A is 290 ms";
}

// The supervision lets a request go at its final response, so that the
// request is freed where the conversation lets it go, not by the next one.
TEST(Response_pending, the_final_response_lets_the_request_go)
{
    Pending_fixture f(3);
    auto message = std::make_shared<Uds_message>(0x0E80, 1, Target_address_type::physical,
                                                 std::vector<std::uint8_t>{0x22, 0xF1, 0x86}, Global_channel_id{0, 1});
    const std::weak_ptr<Uds_message> watched = message;
    f.pending.request_indication(message, &f.permission);
    f.pending.final_response();
    message.reset();
    EXPECT_TRUE(watched.expired());
    EXPECT_FALSE(f.pending.is_response_pending_sent());
}

} // namespace
} // namespace oz::dm::dcm::conversation
