// The generated selftest interface the communication check sends its
// reference value on: what goes out for which negotiated serialization
// types, and how the proxy's event takes raw payloads a peer may send.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"
#include "oz/com/runtime/component_singleton.h"
#include "selftest/selftest_serviceinterface.h"

namespace platwatch {
namespace {

using Mode = oz::com::cpp_binding::Method_call_processing_mode;
using oz::com::cpp_binding::Subscription_state;
using Proxy = selftest::proxy::selftest_serviceinterfaceProxy;
using Skeleton = selftest::skeleton::selftest_serviceinterfaceSkeleton;

// log is declared before runtime, so it is built first and destroyed last; what the runtime traces
// while it starts or shuts down still falls within the capture's lifetime.
class SelftestInterfaceTest : public ::testing::Test {
protected:
    nx::testing::Log_capture log;
    oz::com::runtime::Component_singleton runtime{true, ""};
};

// Polls the lookup until the offer shows up, since an offered service need not be listed at once.
// Each try overwrites found, so the handle comes from the last one. On a timeout the check fails
// but the test runs on with a default handle, because gtest's ASSERT macros cannot be used in a
// function that returns a value.
Proxy::Handle_type find_selftest()
{
    std::vector<Proxy::Handle_type> found;
    EXPECT_TRUE(nx::testing::eventually([&] {
        found = Proxy::find_service("selftest");
        return !found.empty();
    }));
    return found.empty() ? Proxy::Handle_type{} : found.front();
}

// Nothing is sent before a subscriber negotiated serialization type 0; after
// that each value travels as its own sample and is traced under "uint32".
TEST_F(SelftestInterfaceTest, SendWaitsForTheSubscribersSerializationType)
{
    Skeleton skeleton("selftest", Mode::event);
    skeleton.OfferService();
    // With no subscriber the list holds just the 0xFFFFFFFF entry, so the 7 sent next leaves no
    // trace line.
    EXPECT_EQ(skeleton.selftest_data.impl().serialization_types(), std::vector<std::uint32_t>{0xFFFFFFFF});
    skeleton.selftest_data.Send(7);
    EXPECT_EQ(log.count("\"Event_update_tx\""), 0u);

    Proxy proxy(find_selftest());
    std::atomic<int> calls{0};
    proxy.selftest_data.set_receive_handler([&] { ++calls; });
    proxy.selftest_data.subscribe(0, 10);
    // Waits on the skeleton's own list, not on the proxy's state: the list decides whether Send
    // puts anything out, so a value sent before type 0 appears there would be lost and the next
    // wait would time out.
    ASSERT_TRUE(nx::testing::eventually([&] {
        const auto types = skeleton.selftest_data.impl().serialization_types();
        return std::find(types.begin(), types.end(), 0u) != types.end();
    }));
    skeleton.selftest_data.Send(200);
    ASSERT_TRUE(nx::testing::eventually([&] { return calls.load() >= 1; }));
    ASSERT_TRUE(proxy.selftest_data.update());
    const auto samples = proxy.selftest_data.get_cached_samples();
    // One sample, not two: the 7 sent earlier was neither kept nor delivered late.
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(*samples.front(), 200u);
    const auto sent = log.containing("\"Event_update_tx\"");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front().text, R"({"1_incident":{"1_id":"Event_update_tx","2_Event_id":0},"2_data":{"1_uint32":200}})");

    // The handler refers to calls, which is declared after proxy and so destroyed before it;
    // unsetting it here keeps a late sample from touching a dead counter.
    proxy.selftest_data.unset_receive_handler();
    proxy.selftest_data.unsubscribe();
    skeleton.StopOfferService();
}

// Payloads handed straight to the proxy's event, as a peer would send them:
// four bytes most significant first, a fifth byte left unread, three bytes
// reported and dropped, another serialization type ignored.
TEST_F(SelftestInterfaceTest, ReceivedPayloadsAreReadAsFourBigEndianBytes)
{
    Skeleton skeleton("selftest", Mode::event);
    skeleton.OfferService();
    Proxy proxy(find_selftest());
    std::atomic<int> calls{0};
    proxy.selftest_data.set_receive_handler([&] { ++calls; });
    proxy.selftest_data.subscribe(0, 10);
    ASSERT_TRUE(nx::testing::eventually(
        [&] { return proxy.selftest_data.get_subscription_state() == Subscription_state::subscribed; }));
    // shared reaches the same event that proxy.selftest_data reads, so a sample pushed into it
    // shows up in update() below. release has to be called once the test is done with shared.
    auto [shared, release] = oz::com::cpp_binding::proxy::Event_ptr<selftest::selftest_serviceinterface::selftest_data>::get(
        proxy.port(), selftest::selftest_serviceinterface::selftest_data::id);

    struct Row {
        std::uint32_t type;
        std::vector<std::uint8_t> bytes;
        bool stored;
        std::uint32_t value;
    };
    // 0xC8 is 12 * 16 + 8 = 200. In the third row 0x9A is left over and the value stays
    // 0x12345678. Three rows are stored, which gives the three handler calls expected at the end.
    const std::vector<Row> rows = {
        {0, {0x00, 0x00, 0x00, 0x01}, true, 1},
        {0, {0x00, 0x00, 0x00, 0xC8}, true, 200},
        {0, {0x12, 0x34, 0x56, 0x78, 0x9A}, true, 0x12345678},
        {0, {0x00, 0x00, 0x01}, false, 0},
        {1, {0x00, 0x00, 0x00, 0x02}, false, 0},
        {0xFFFFFFFF, {0x00, 0x00, 0x00, 0x03}, false, 0},
    };
    std::uint64_t stored = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << row.type << ", " << row.bytes.size() << " bytes");
        nx::com::runtime::Serialized_payload sample;
        sample.serialization_type = row.type;
        sample.payload = nx::com::runtime::Payload_view(std::make_shared<std::vector<std::uint8_t>>(row.bytes));
        shared->receive_sample(sample);
        if (row.stored) {
            ++stored;
            // The handler must have run once per stored row so far before the cache is read.
            ASSERT_TRUE(nx::testing::eventually([&] { return calls.load() == static_cast<int>(stored); }));
            ASSERT_TRUE(proxy.selftest_data.update());
            EXPECT_EQ(*proxy.selftest_data.get_cached_samples().back(), row.value);
        }
        // Checked for rejected rows too: the total must stay where the last stored row left it.
        EXPECT_EQ(shared->total(), stored);
    }
    const auto failures = log.containing("\"Event_deserialize_exception\"");
    // Just the three-byte row is reported; the rows with types 1 and 0xFFFFFFFF are dropped
    // without this record.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures.front().text.find("Read beyond the end of the data buffer"), std::string::npos);
    // Nothing was stored since the last update(), so there is nothing new to fetch.
    EXPECT_FALSE(proxy.selftest_data.update());
    EXPECT_EQ(calls.load(), 3);

    release();
    proxy.selftest_data.unset_receive_handler();
    proxy.selftest_data.unsubscribe();
    skeleton.StopOfferService();
}

} // namespace
} // namespace platwatch
