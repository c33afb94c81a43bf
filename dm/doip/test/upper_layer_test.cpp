// The PDU router's way down: responses of different testers go to the core
// side by side, a tester's next response waits until the manager has its
// previous one's confirmation, and each copy serves the bytes of its own
// channel's response. Callouts to the manager that the core makes wait
// until the core is left. The way up: a request the manager refuses, a copy
// without a start of reception, a failed reception.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "nx/testing/log_capture.h"
#include "wrapper/upper_layer_wrapper.h"

namespace oz::dm::doip {
namespace {

namespace uds = ara::diag::udstransport;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

class Recording_core final : public wrapper::Doip_core_ul_if {
public:
    std::uint8_t doip_tp_transmit(std::uint16_t tx_pdu_id, const wrapper::Pdu_info&) override
    {
        {
            std::lock_guard lock(mutex);
            transmits.push_back(tx_pdu_id);
        }
        changed.notify_all();
        return result;
    }
    std::string get_local_ip_address() override { return "127.0.0.1"; }
    std::string get_client_ip_address_port(std::uint16_t, std::uint16_t& port) override
    {
        port = 0;
        return "127.0.0.1";
    }
    std::uint8_t get_tester_of_functional_pdu(std::uint16_t) override { return 255; }
    std::uint16_t channel_target_address(std::uint16_t) override { return 0x1001; }
    std::uint16_t tester_source_address(std::uint8_t slot) override { return static_cast<std::uint16_t>(0x0E80 + slot); }

    bool wait_for_transmits(std::size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return transmits.size() >= count; });
    }
    std::size_t transmit_count()
    {
        std::lock_guard lock(mutex);
        return transmits.size();
    }

    std::uint8_t result = core::e_ok;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint16_t> transmits;
};

class Recording_manager final : public uds::UdsTransportProtocolMgr {
public:
    std::pair<uds::IndicationResult, uds::UdsMessageHandlePtr>
    IndicateMessage(std::uint16_t source, std::uint16_t target, uds::TargetAddressType type,
                    uds::GlobalChannelIdentifier channel, std::size_t, std::shared_ptr<uds::MetaInfoMap>) override
    {
        ++indications;
        if (!accept) {
            return {refusal, nullptr};
        }
        const dcm::Uds_message message(source, target, type, Bytes{}, channel);
        auto holder = dcm::Uds_message_handle::create(message);
        accepted.push_back(holder->get_message());
        return {uds::IndicationResult::kIndicationOk, std::move(holder)};
    }
    void NotifyMessageFailure(uds::UdsMessageHandlePtr) override {}
    void HandleMessage(uds::UdsMessageHandlePtr message) override { handled.push_back(message->get_payload()); }
    void TransmitConfirmation(uds::UdsMessageHandlePtr message, uds::TransmissionResult result) override
    {
        confirmed.emplace_back(message ? message->get_payload() : Bytes{},
                               result == uds::TransmissionResult::kTransmitOk);
    }
    void ChannelReestablished(uds::GlobalChannelIdentifier) override {}
    void HandlerStopped(std::uint8_t) override {}

    bool accept = false;
    uds::IndicationResult refusal = uds::IndicationResult::kIndicationBusy;
    int indications = 0;
    // The requests accepted, without keeping them.
    std::vector<std::weak_ptr<dcm::Uds_message>> accepted;
    // Written on the confirming (handing-over) thread only, read after it.
    std::vector<std::pair<Bytes, bool>> confirmed;
    std::vector<Bytes> handled;
};

uds::UdsMessageHandlePtr response(std::uint8_t slot, const Bytes& payload)
{
    const dcm::Uds_message message(0x1001, static_cast<std::uint16_t>(0x0E80 + slot), dcm::Target_address_type::physical,
                                   Bytes(payload), {slot, 0});
    return dcm::Uds_message_handle::create(message);
}

Bytes copy_of(wrapper::Upper_layer_wrapper& upper, std::uint16_t channel)
{
    Bytes bytes(8);
    std::uint32_t available = 0;
    if (upper.pdur_doip_copy_tx_data(channel, {bytes.data(), static_cast<std::uint32_t>(bytes.size())}, available) !=
        core::buf_ok) {
        return {};
    }
    bytes.resize(available);
    return bytes;
}

struct Upper_fixture {
    Upper_fixture() { upper.set_doip_core(&core); }

    Recording_core core;
    Recording_manager manager;
    wrapper::Upper_layer_wrapper upper{0, manager};
};

TEST(Doip_upper_layer, testers_do_not_wait_for_each_other_and_a_tester_waits_for_its_own_confirmation)
{
    Upper_fixture f;
    auto first = response(0, {0x7E, 0x00});
    f.upper.transmit(first, 0);
    // Another tester's response is handed down while the first is in flight.
    auto other = std::async(std::launch::async, [&] {
        auto message = response(1, {0x62, 0xF1, 0x86, 0x01});
        f.upper.transmit(message, 1);
    });
    const auto status = other.wait_for(10s);
    if (status != std::future_status::ready) {
        f.upper.pdur_doip_tx_confirmation(0, core::e_ok); // lets the waiting tester go before the test ends
    }
    ASSERT_EQ(status, std::future_status::ready) << "a tester waited for another tester's response";
    EXPECT_EQ(copy_of(f.upper, 0), (Bytes{0x7E, 0x00}));
    EXPECT_EQ(copy_of(f.upper, 1), (Bytes{0x62, 0xF1, 0x86, 0x01}));

    // The first tester's next response waits for the first one's confirmation.
    auto next = std::async(std::launch::async, [&] {
        auto message = response(0, {0x7F, 0x22, 0x78});
        f.upper.transmit(message, 0);
    });
    EXPECT_EQ(next.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(f.core.transmit_count(), 2u);
    f.upper.pdur_doip_tx_confirmation(0, core::e_ok);
    ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(f.core.wait_for_transmits(3));
    EXPECT_EQ(f.core.transmits, (std::vector<std::uint16_t>{0, 1, 0}));
    ASSERT_EQ(f.manager.confirmed.size(), 1u);
    EXPECT_EQ(f.manager.confirmed[0], (std::pair<Bytes, bool>{{0x7E, 0x00}, true}));
    EXPECT_EQ(copy_of(f.upper, 0), (Bytes{0x7F, 0x22, 0x78}));

    f.upper.pdur_doip_tx_confirmation(1, core::e_not_ok);
    f.upper.pdur_doip_tx_confirmation(0, core::e_ok);
    ASSERT_EQ(f.manager.confirmed.size(), 3u);
    EXPECT_EQ(f.manager.confirmed[1], (std::pair<Bytes, bool>{{0x62, 0xF1, 0x86, 0x01}, false}));
    EXPECT_TRUE(copy_of(f.upper, 1).empty()) << "nothing is in flight on a confirmed channel";
    // A confirmation without a response in flight reaches nobody.
    f.upper.pdur_doip_tx_confirmation(1, core::e_ok);
    EXPECT_EQ(f.manager.confirmed.size(), 3u);
}

// Responses of one tester from several threads wait for its channel at
// once: each confirmation lets exactly one of them go, none is lost, and
// each is confirmed once with its own bytes.
TEST(Doip_upper_layer, responses_waiting_for_one_channel_go_one_per_confirmation)
{
    Upper_fixture f;
    auto first = response(0, {0x7E, 0x00});
    f.upper.transmit(first, 0);
    std::vector<std::future<void>> waiting;
    for (std::uint8_t i = 1; i <= 3; ++i) {
        waiting.push_back(std::async(std::launch::async, [&f, i] {
            auto message = response(0, {0x62, i});
            f.upper.transmit(message, 0);
        }));
    }
    for (std::size_t sent = 1; sent <= 3; ++sent) {
        EXPECT_EQ(f.core.transmit_count(), sent) << "two responses of one channel in flight";
        f.upper.pdur_doip_tx_confirmation(0, core::e_ok);
        ASSERT_TRUE(f.core.wait_for_transmits(sent + 1));
    }
    f.upper.pdur_doip_tx_confirmation(0, core::e_ok);
    for (auto& transmit : waiting) {
        ASSERT_EQ(transmit.wait_for(10s), std::future_status::ready);
    }
    EXPECT_EQ(f.core.transmit_count(), 4u);
    ASSERT_EQ(f.manager.confirmed.size(), 4u);
    std::vector<Bytes> confirmed;
    for (const auto& [payload, ok] : f.manager.confirmed) {
        EXPECT_TRUE(ok);
        confirmed.push_back(payload);
    }
    EXPECT_EQ(confirmed[0], (Bytes{0x7E, 0x00}));
    std::sort(confirmed.begin() + 1, confirmed.end());
    EXPECT_EQ(confirmed, (std::vector<Bytes>{{0x7E, 0x00}, {0x62, 1}, {0x62, 2}, {0x62, 3}}));
}

TEST(Doip_upper_layer, a_response_the_core_refuses_is_confirmed_as_failed_and_frees_its_channel)
{
    Upper_fixture f;
    f.core.result = core::e_not_ok;
    auto refused = response(2, {0x7E, 0x00});
    f.upper.transmit(refused, 2);
    ASSERT_EQ(f.manager.confirmed.size(), 1u);
    EXPECT_FALSE(f.manager.confirmed[0].second);

    f.core.result = core::e_ok;
    auto next = std::async(std::launch::async, [&] {
        auto message = response(2, {0x7E, 0x00});
        f.upper.transmit(message, 2);
    });
    ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(f.core.transmits, (std::vector<std::uint16_t>{2, 2}));

    // An empty holder is confirmed as failed at once and takes no channel.
    uds::UdsMessageHandlePtr empty;
    f.upper.transmit(empty, 3);
    ASSERT_EQ(f.manager.confirmed.size(), 2u);
    EXPECT_FALSE(f.manager.confirmed[1].second);
    EXPECT_EQ(f.core.transmits.size(), 2u);
}

TEST(Doip_upper_layer, the_manager_hears_of_a_request_and_a_confirmation_once_the_outermost_core_entry_has_left)
{
    Upper_fixture f;
    f.manager.accept = true;
    auto sent = response(0, {0x7E, 0x00});
    f.upper.transmit(sent, 0);
    Bytes request{0x3E, 0x00};
    std::uint32_t size = 0;
    f.upper.core_entered();
    f.upper.core_entered(); // a callout that entered the core again
    f.upper.pdur_doip_tx_confirmation(0, core::e_ok);
    ASSERT_EQ(f.upper.pdur_doip_start_of_reception(0, 2, size), core::buf_ok);
    ASSERT_EQ(f.upper.pdur_doip_copy_rx_data(0, {request.data(), 2}, size), core::buf_ok);
    f.upper.pdur_doip_rx_indication(0, core::e_ok);
    f.upper.core_left();
    EXPECT_TRUE(f.manager.confirmed.empty());
    EXPECT_TRUE(f.manager.handled.empty());
    f.upper.core_left();
    ASSERT_EQ(f.manager.confirmed.size(), 1u);
    EXPECT_EQ(f.manager.confirmed[0], (std::pair<Bytes, bool>{{0x7E, 0x00}, true}));
    EXPECT_EQ(f.manager.handled, (std::vector<Bytes>{request}));
    // The channel is free again: its next response goes down at once.
    auto next = response(0, {0x7E, 0x00});
    f.upper.transmit(next, 0);
    EXPECT_EQ(f.core.transmits, (std::vector<std::uint16_t>{0, 0}));
}

TEST(Doip_upper_layer, a_response_behind_a_confirmation_that_never_comes_fails_after_the_limit)
{
    Recording_core core;
    Recording_manager manager;
    wrapper::Upper_layer_wrapper upper{0, manager, 100ms};
    upper.set_doip_core(&core);
    auto lost = response(0, {0x7E, 0x00});
    upper.transmit(lost, 0);
    auto next = std::async(std::launch::async, [&] {
        auto message = response(0, {0x50, 0x03});
        upper.transmit(message, 0);
    });
    const auto status = next.wait_for(10s);
    if (status != std::future_status::ready) {
        upper.pdur_doip_tx_confirmation(0, core::e_ok); // lets the waiting response go before the test ends
    }
    ASSERT_EQ(status, std::future_status::ready) << "the wait has no bound";
    ASSERT_EQ(manager.confirmed.size(), 1u);
    EXPECT_EQ(manager.confirmed[0], (std::pair<Bytes, bool>{{0x50, 0x03}, false}));
    EXPECT_EQ(core.transmit_count(), 1u) << "sent behind the lost one";
    // The late confirmation still frees the channel.
    upper.pdur_doip_tx_confirmation(0, core::e_ok);
    auto again = response(0, {0x50, 0x01});
    upper.transmit(again, 0);
    EXPECT_EQ(core.transmit_count(), 2u);
}

// A request the manager refuses is answered with the buffer result that
// its refusal stands for (the core then refuses the message with a NACK),
// and logged with the channel; nothing reaches HandleMessage.
TEST(Doip_upper_layer, a_request_the_manager_refuses_is_answered_by_its_result)
{
    const struct {
        const char* name;
        uds::IndicationResult refusal;
        std::uint8_t result;
    } cases[] = {
        {"busy", uds::IndicationResult::kIndicationBusy, core::buf_busy},
        {"overflow", uds::IndicationResult::kIndicationOverflow, core::buf_overflow},
        {"accepted without a message", uds::IndicationResult::kIndicationOk, core::buf_not_ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nx::testing::Log_capture log;
        Upper_fixture f;
        f.manager.refusal = c.refusal;
        Bytes request{0x22, 0xF1, 0x90};
        std::uint32_t size = 0;
        ASSERT_EQ(f.upper.pdur_doip_start_of_reception(2, 3, size), core::buf_ok);
        EXPECT_EQ(f.upper.pdur_doip_copy_rx_data(2, {request.data(), 3}, size), c.result);
        EXPECT_EQ(f.manager.indications, 1);
        EXPECT_TRUE(log.contains(ara::log::LogLevel::kInfo, "Upper_layer_wrapper::indicate_message: request was rejected"));
        EXPECT_TRUE(log.contains(ara::log::LogLevel::kInfo, "Upper_layer_wrapper::indicate_message: unlock mutex 2"));
        f.upper.pdur_doip_rx_indication(2, core::e_not_ok);
        EXPECT_TRUE(f.manager.handled.empty());
    }
}

// A copy for a receive PDU id that had no start of reception is refused
// before the manager hears of it, and leaves the buffer size as it was.
TEST(Doip_upper_layer, a_copy_without_a_start_of_reception_is_refused)
{
    nx::testing::Log_capture log;
    Upper_fixture f;
    f.manager.accept = true;
    Bytes request{0x3E, 0x00};
    std::uint32_t size = 77;
    EXPECT_EQ(f.upper.pdur_doip_copy_rx_data(5, {request.data(), 2}, size), core::buf_not_ok);
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(f.manager.indications, 0);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Upper_layer_wrapper::pdur_doip_copy_rx_data: Rx "
                                                         "indication call without start of reception call!"));
}

// A reception that fails after its request was accepted never reaches
// HandleMessage; the next accepted request replaces it (it is released
// unseen) and is handed over with its own bytes.
TEST(Doip_upper_layer, a_failed_reception_then_an_accepted_one)
{
    Upper_fixture f;
    f.manager.accept = true;
    std::uint32_t size = 0;
    Bytes failed{0x3E, 0x00};
    ASSERT_EQ(f.upper.pdur_doip_start_of_reception(0, 2, size), core::buf_ok);
    ASSERT_EQ(f.upper.pdur_doip_copy_rx_data(0, {failed.data(), 2}, size), core::buf_ok);
    f.upper.pdur_doip_rx_indication(0, core::e_not_ok);
    EXPECT_TRUE(f.manager.handled.empty());
    ASSERT_EQ(f.manager.accepted.size(), 1u);
    EXPECT_FALSE(f.manager.accepted[0].expired()) << "kept until the next accepted request";

    Bytes next{0x22, 0xF1, 0x90};
    ASSERT_EQ(f.upper.pdur_doip_start_of_reception(0, 3, size), core::buf_ok);
    EXPECT_EQ(size, 3u);
    ASSERT_EQ(f.upper.pdur_doip_copy_rx_data(0, {next.data(), 3}, size), core::buf_ok);
    EXPECT_TRUE(f.manager.accepted[0].expired()) << "the failed request outlived its replacement";
    f.upper.pdur_doip_rx_indication(0, core::e_ok);
    EXPECT_EQ(f.manager.handled, (std::vector<Bytes>{next}));
}

} // namespace
} // namespace oz::dm::doip
