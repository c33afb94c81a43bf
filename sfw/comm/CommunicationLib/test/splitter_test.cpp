/*
 * Checks how a block of text with several JSON objects is cut into pieces, first by the direct
 * call, then through the event raised for each piece. One test runs a table of blocks against
 * expected pieces; the other subscribes a recorder and compares what it received, in order, with
 * the fields of the block fed in.
 */
#include <gtest/gtest.h>

#include <Poco/Delegate.h>

#include "Websocket/WebsocketDataObjectSplitter.h"

namespace sfw_comm_test {
namespace {

using Wexa::Net::WebsocketDataObjectSplitter;

TEST(SplitterTest, cuts_at_etx_and_at_line_breaks_between_objects)
{
    const std::string a = "{\"a\":1}";
    const std::string b = "{\"b\":[2]}";
    struct Case {
        std::string block;
        std::vector<std::string> pieces;
    };
    // A line break cuts only as carriage returns then line feeds directly between } and {:
    // "\r\r\n\n" goes as a whole, while "\n\r", a space before the feed or a feed ending the block
    // leaves one piece, break included. Empty pieces between ETX bytes are dropped.
    const std::vector<Case> cases = {
        {a + "\n" + b, {a, b}},
        {a + "\r\n" + b, {a, b}},
        {a + "\r\r\n\n" + b, {a, b}},
        {a + "\x03" + b + "\x03", {a, b}},
        {a + "\n\r" + b, {a + "\n\r" + b}},
        {a + " \n" + b, {a + " \n" + b}},
        {a + "\n", {a + "\n"}},
        {a + "\r\n" + b + "\r\n" + a, {a, b, a}},
        {"}\n{", {"}", "{"}},
        {"\x03\x03\x03", {}},
        {"", {}},
    };
    WebsocketDataObjectSplitter splitter;
    for (const Case& c : cases) {
        std::vector<std::string> pieces;
        EXPECT_EQ(splitter.splitJsonDataObjectString(c.block, pieces), !c.pieces.empty()) << c.block;
        EXPECT_EQ(pieces, c.pieces) << c.block;
    }
    // A lone ETX adds no piece, yet the result is true when the vector already holds an entry.
    std::vector<std::string> kept{"earlier"};
    EXPECT_TRUE(splitter.splitJsonDataObjectString("\x03", kept));
    EXPECT_EQ(WebsocketDataObjectSplitter::GetSplitDelemiter(), "\n");
}

struct Collector {
    void onObject(const void* sender, const Wexa::Net::WebsocketDataEventPayload& payload)
    {
        senders.push_back(sender);
        pieces.push_back(payload.data);
        flags.push_back(payload.flags);
        reasons.push_back(payload.Reason);
        same.push_back(payload.webSocketProxy == proxy);
    }
    Wexa::Net::WebSocketProxy proxy{Poco::SharedPtr<Poco::Net::WebSocket>(), nullptr};
    std::vector<const void*> senders;
    std::vector<std::string> pieces;
    std::vector<int> flags;
    std::vector<std::string> reasons;
    std::vector<bool> same;
};

TEST(SplitterTest, raises_one_event_per_object_with_the_blocks_proxy_and_flags)
{
    WebsocketDataObjectSplitter splitter;
    Collector collector;
    splitter.DataAvailable += Poco::delegate(&collector, &Collector::onObject);
    Wexa::Net::WebsocketDataEventPayload block(collector.proxy, "why");
    block.flags = 0x81;
    block.data = "{1}\r\n{2}\r\n{3}";
    splitter.onDataBlockAvailable(block);
    EXPECT_EQ(collector.pieces, (std::vector<std::string>{"{1}", "{2}", "{3}"}));
    EXPECT_EQ(collector.flags, (std::vector<int>{0x81, 0x81, 0x81}));
    EXPECT_EQ(collector.reasons, (std::vector<std::string>{"why", "why", "why"}));
    EXPECT_EQ(collector.same, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(collector.senders.front(), &splitter);
    block.data = "\x03\x03";
    splitter.onDataBlockAvailable(block);
    EXPECT_EQ(collector.pieces.size(), 3u);
    // The delegate points at the collector, which is destroyed before the splitter, so it is
    // removed while both still exist.
    splitter.DataAvailable -= Poco::delegate(&collector, &Collector::onObject);
}

} // namespace
} // namespace sfw_comm_test
