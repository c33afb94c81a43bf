// The peers told once that their websocket was refused: bounded in count and
// bytes across many distinct peers, the ones without a place forgotten
// first and one that holds a place never.

#include "Websocket/WebsocketPlaces.h"
#include "log_capture_channel.h"

#include <gtest/gtest.h>

#include <string>

namespace sfw_comm_test {
namespace {

using Wexa::Net::detail::RefusedPeers;
using Wexa::Net::detail::WebsocketPlaces;

TEST(RefusedPeers, ManyDistinctPeersKeepToTheBoundsAndAPeerWithAPlaceIsRemembered)
{
    struct Case {
        const char* name;
        std::size_t nameBytes;  // of each stranger's name
        std::size_t mostKept;  // with the short name of the peer that holds a place
    };
    const RefusedPeers::Bounds bounds;
    for (const Case& c : {Case{"addresses", 0, bounds.count}, Case{"long names", 1000, bounds.bytes / 1000 + 1}}) {
        SCOPED_TRACE(c.name);
        sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_WARNING);
        WebsocketPlaces places(WebsocketPlaces::Bounds{1, 1, 1});
        std::string why;
        ASSERT_TRUE(places.take("fd00::1", "fd00::1", why));
        EXPECT_FALSE(places.take("fd00::1", "fd00::1", why));  // its second: refused, and it holds its first
        const auto stranger = [&](int i) {
            const std::string address = "fd00::1:" + std::to_string(i);
            return c.nameBytes == 0 ? address : address + std::string(c.nameBytes - address.size(), 'x');
        };
        for (int i = 0; i < 2000; ++i) {
            EXPECT_FALSE(places.take(stranger(i), stranger(i), why));
            ASSERT_LE(places.refusedPeerCount(), c.mostKept);
        }
        EXPECT_FALSE(places.take(stranger(0), stranger(0), why));
        EXPECT_FALSE(places.take("fd00::1", "fd00::1", why));
        EXPECT_EQ(log.count("Websocket of " + stranger(0) + " refused"), 2u) << "forgotten, said again";
        EXPECT_EQ(log.count("Websocket of fd00::1 refused"), 1u) << "holds a place: still told";
    }
}

}  // namespace
}  // namespace sfw_comm_test
