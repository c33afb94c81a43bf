/*
 * Exercises the frame decoder and encoder on plain strings, without sockets. Decoder cases build
 * wire bytes with frame() or bytes() and pass them to decode(), which records handler calls as
 * text, so a case compares a list of events, an error text and a close status. Encoder cases run
 * the other way: encode() collects what was written and the result is compared with frame(), a
 * second, simpler encoder. Masked output has changing keys, so those cases decode it back instead
 * of comparing bytes.
 */
#include "ara/rest/net/websocket_codec.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ara/rest/exception.h"

namespace ara::rest::net {
namespace {

// Takes ints so that values above 0x7F need no cast at the call and zero bytes stay in the string:
// bytes({0x81, 0x00}) has length 2.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list) {
        s.push_back(static_cast<char>(b));
    }
    return s;
}

// Everything the decoder delivered, as text, and the parse error if any.
struct Decoded {
    // In order of delivery, for example "text abc", "text+z qr" when the compressed flag was set,
    // or "close 1000 bye".
    std::vector<std::string> events;
    std::string error;
    // Stays 0 when parsing met no error; otherwise the close status carried by the ParseError.
    std::uint16_t status = 0;
};

// Uses a new decoder for each call, so no fragment or error carries over between cases. The
// default limits of 1 MiB keep size checks out of cases that are about other rules.
Decoded decode(const std::string& wire, bool mask_expected = false, std::uint64_t max_message = 1048576,
               std::uint64_t max_frame = 1048576)
{
    Decoded d;
    WebsocketDecoder decoder;
    decoder.SetMaskExpected(mask_expected);
    decoder.SetMaxMessageSize(max_message);
    decoder.SetMaxFrameSize(max_frame);
    decoder.SetTextMessageHandler(
        [&](std::string m, bool c) { d.events.push_back("text" + std::string(c ? "+z " : " ") + m); });
    decoder.SetBinaryMessageHandler(
        [&](std::string m, bool c) { d.events.push_back("binary" + std::string(c ? "+z " : " ") + m); });
    decoder.SetPingHandler([&](std::string m) { d.events.push_back("ping " + m); });
    decoder.SetPongHandler([&](std::string m) { d.events.push_back("pong " + m); });
    decoder.SetCloseHandler(
        [&](unsigned short s, std::string r) { d.events.push_back("close " + std::to_string(s) + " " + r); });
    try {
        // Feeding single bytes makes the decoder keep its place across calls inside every field:
        // length, key and payload.
        for (char c : wire) {
            decoder.Parse(static_cast<std::uint8_t>(c));
        }
    } catch (const WebsocketDecoder::ParseError& e) {
        d.error = e.what();
        d.status = e.GetCloseStatus();
        // The error state is sticky: 0x81 is a valid header for a fresh decoder, yet here it draws
        // the fixed text below.
        try {
            decoder.Parse(0x81);
        } catch (const WebsocketDecoder::ParseError& later) {
            EXPECT_STREQ(later.what(), "Cannot decode data, a parse error occured earlier");
        }
    }
    return d;
}

// The caller gives the whole first byte, so invalid headers can be built too: 0x81 is a final text
// frame, 0x01 a text frame with more to follow, 0x80 the last continuation. The shortest length
// form that fits is chosen, so cases about overlong forms spell out their bytes with bytes()
// instead.
std::string frame(int first, const std::string& payload, bool masked = false)
{
    std::ostringstream out;
    out.put(static_cast<char>(first));
    // The mask bit shares its byte with the 7-bit length, or with the markers 126 and 127.
    const std::uint8_t mask = masked ? 0x80 : 0;
    if (payload.size() <= 125) {
        out.put(static_cast<char>(mask | payload.size()));
    } else if (payload.size() <= 0xFFFF) {
        out.put(static_cast<char>(mask | 126));
        // High byte first: a payload of 200 bytes gives 0x00 0xC8.
        out.put(static_cast<char>(payload.size() >> 8));
        out.put(static_cast<char>(payload.size() & 0xFF));
    } else {
        out.put(static_cast<char>(mask | 127));
        // Eight bytes, most significant first: 65536 becomes 0 0 0 0 0 1 0 0.
        for (int i = 7; i >= 0; --i) {
            out.put(static_cast<char>((payload.size() >> (8 * i)) & 0xFF));
        }
    }
    // Four different key bytes, so a decoder that used the wrong key position would give a garbled
    // payload.
    const std::string key = bytes({0x11, 0x22, 0x33, 0x44});
    if (masked) {
        out << key;
    }
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // XOR undoes itself: 'x' (0x78) goes out as 0x69 under key byte 0x11, and 0x69 ^ 0x11 is
        // 0x78 again.
        out.put(masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i]);
    }
    return out.str();
}

TEST(Rest_websocket_decoder, frame_rules_table)
{
    struct Case {
        const char* name;
        std::string wire;
        std::vector<std::string> events;
        std::string error;
        std::uint16_t status;
        // Last and defaulted, so only the rows about masking need to name it.
        bool mask_expected = false;
    };
    const std::string big(200, 'b');
    // In the first byte 0x80 is FIN, 0x40 RSV1, 0x20 RSV2, 0x10 RSV3 and the low four bits the
    // opcode, so 0xC0 is a final continuation with RSV1 and 0x41 an unfinished compressed text.
    // Close payloads begin with a big-endian status: 0x03 0xE8 is 1000, 0x13 0x87 is 4999. Rows
    // with an error expect no events: a fragment taken before the bad frame is not delivered.
    const std::vector<Case> cases = {
        {"text", frame(0x81, "hi"), {"text hi"}, "", 0},
        {"empty text", bytes({0x81, 0x00}), {"text "}, "", 0},
        {"binary, masked", frame(0x82, "xy", true), {"binary xy"}, "", 0},
        {"fragments joined", frame(0x01, "a") + frame(0x00, "b") + frame(0x80, "c"), {"text abc"}, "", 0},
        {"empty first fragment", frame(0x01, "") + frame(0x80, "z"), {"text z"}, "", 0},
        {"ping between fragments stays apart",
         frame(0x01, "ab") + frame(0x89, "p") + frame(0x80, "cd"),
         {"ping p", "text abcd"},
         "",
         0},
        {"close between fragments",
         frame(0x01, "ab") + frame(0x88, bytes({0x03, 0xE8}) + "bye"),
         {"close 1000 bye"},
         "",
         0},
        {"compressed on the first frame", frame(0x41, "q") + frame(0x80, "r"), {"text+z qr"}, "", 0},
        {"RSV1 on a continuation", frame(0x01, "q") + frame(0xC0, "r"), {}, "Reserved bits used on header byte", 1002},
        {"RSV2", frame(0xA1, "x"), {}, "Reserved bits used on header byte", 1002},
        {"RSV3", frame(0x91, "x"), {}, "Reserved bits used on header byte", 1002},
        {"RSV1 on a ping", frame(0xC9, "x"), {}, "Reserved bits used on header byte", 1002},
        {"opcode 3", frame(0x83, "x"), {}, "Invalid opcode received", 1002},
        {"opcode 0xB", frame(0x8B, "x"), {}, "Invalid opcode received", 1002},
        {"continuation first", frame(0x80, "x"), {}, "Unexpected continous frame detected", 1002},
        {"text inside a fragmented message",
         frame(0x01, "a") + frame(0x81, "b"),
         {},
         "Expected continous frame but text frame detected",
         1002},
        {"binary inside a fragmented message",
         frame(0x01, "a") + frame(0x82, "b"),
         {},
         "Expected continous frame but binary frame detected",
         1002},
        {"fragmented ping", frame(0x09, "p"), {}, "Fragmented control frame", 1002},
        {"ping of 126 bytes", frame(0x89, std::string(126, 'p')), {}, "Control frame too big", 1002},
        {"ping of 125 bytes", frame(0x89, std::string(125, 'p')), {"ping " + std::string(125, 'p')}, "", 0},
        {"pong", frame(0x8A, "ping"), {"pong ping"}, "", 0},
        {"empty close", bytes({0x88, 0x00}), {"close 0 "}, "", 0},
        {"close of one byte", frame(0x88, "x"), {}, "Invalid close frame", 1002},
        {"close 1000", frame(0x88, bytes({0x03, 0xE8})), {"close 1000 "}, "", 0},
        {"close 4999", frame(0x88, bytes({0x13, 0x87})), {"close 4999 "}, "", 0},
        {"close 0", frame(0x88, bytes({0x00, 0x00})), {}, "Invalid close status code", 1002},
        {"close 999", frame(0x88, bytes({0x03, 0xE7})), {}, "Invalid close status code", 1002},
        {"close 1005", frame(0x88, bytes({0x03, 0xED})), {}, "Invalid close status code", 1002},
        {"close 1006", frame(0x88, bytes({0x03, 0xEE})), {}, "Invalid close status code", 1002},
        {"close 1015", frame(0x88, bytes({0x03, 0xF7})), {}, "Invalid close status code", 1002},
        {"close 5000", frame(0x88, bytes({0x13, 0x88})), {}, "Invalid close status code", 1002},
        {"2-byte length of 125",
         bytes({0x81, 126, 0, 125}),
         {},
         "Payload size must be at least 126 bytes, when 2 bytes is used for length info",
         1002},
        {"8-byte length of 65535",
         bytes({0x81, 127, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}),
         {},
         "Payload size must be at least 65536 bytes, when 8 bytes is used for length info",
         1002},
        {"2-byte length", frame(0x81, big), {"text " + big}, "", 0},
        {"unmasked where a mask is required", frame(0x81, "x"), {}, "Mask required", 1002, true},
        {"masked where a mask is required", frame(0x81, "x", true), {"text x"}, "", 0, true},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(c.wire, c.mask_expected);
        // Non-fatal checks labelled with the row's name, so one failing row does not hide the
        // others.
        EXPECT_EQ(d.events, c.events) << c.name;
        EXPECT_EQ(d.error, c.error) << c.name;
        EXPECT_EQ(d.status, c.status) << c.name;
    }
}

TEST(Rest_websocket_decoder, message_and_frame_limits_before_buffering)
{
    // The limit itself is allowed: 100 bytes pass with a limit of 100, and 101 below do not.
    EXPECT_EQ(decode(frame(0x81, std::string(100, 'x')), false, 100).events.size(), 1u);
    const Decoded over = decode(frame(0x81, std::string(101, 'x')), false, 100);
    EXPECT_EQ(over.error, "Message too large");
    EXPECT_EQ(over.status, 1009);
    // Fragments count together.
    const Decoded split = decode(frame(0x01, std::string(60, 'x')) + frame(0x80, std::string(41, 'x')), false, 100);
    // The second frame is refused at its length: 60 bytes are held and 41 announced, 101 against a
    // limit of 100.
    EXPECT_EQ(split.error, "Message too large");
    // A 2^63 announcement is refused at its length, before any payload.
    const Decoded huge = decode(bytes({0x82, 127, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // The wire ends after the ten header bytes, so the error can only come from the announced
    // length.
    EXPECT_EQ(huge.status, 1009);
    // 2000 bytes fit the message limit but not the frame limit of 1024, which shows that the two
    // are checked separately.
    const Decoded frame_over = decode(frame(0x81, std::string(2000, 'x')), false, 1048576, 1024);
    EXPECT_EQ(frame_over.error, "Too big payload size");
}

// A handler's exception passes through Parse unchanged and does not count as a parse error, so the
// same decoder must take the next frame. This case also covers the stream overload of Parse.
TEST(Rest_websocket_decoder, a_throwing_handler_leaves_the_decoder_ready)
{
    WebsocketDecoder decoder;
    std::vector<std::string> seen;
    decoder.SetTextMessageHandler([&](std::string m, bool) {
        seen.push_back(m);
        if (m == "bad") {
            throw std::runtime_error("handler");
        }
    });
    std::istringstream first(frame(0x81, "bad"));
    EXPECT_THROW(decoder.Parse(first, first.str().size()), std::runtime_error);
    std::istringstream second(frame(0x81, "good"));
    decoder.Parse(second, second.str().size());
    EXPECT_EQ(seen, (std::vector<std::string>{"bad", "good"}));
}

// Returns all that one fresh encoder wrote. Masking is not switched on here, so the bytes are the
// same on each run and can be compared exactly.
std::string encode(const std::function<void(WebsocketEncoder&)>& write, std::uint64_t max_frame = 1024)
{
    std::ostringstream out;
    WebsocketEncoder encoder(out);
    encoder.SetMaxFrameSize(max_frame);
    write(encoder);
    return out.str();
}

TEST(Rest_websocket_encoder, frames_lengths_and_fragments)
{
    EXPECT_EQ(encode([](auto& e) { e.WriteTextMessage("", false); }), bytes({0x81, 0x00}));
    // Exactly the frame limit stays one frame; one byte more, below, becomes an unfinished text
    // frame of 1024 bytes and a final continuation of 1.
    EXPECT_EQ(encode([](auto& e) { e.WriteTextMessage(std::string(1024, 'a'), false); }),
              frame(0x81, std::string(1024, 'a')));
    EXPECT_EQ(encode([](auto& e) { e.WriteTextMessage(std::string(1025, 'a'), false); }),
              frame(0x01, std::string(1024, 'a')) + frame(0x80, "a"));
    // Only the first of the three frames carries the opcode and the compressed bit (0x41). The
    // middle one is 0x00 and the last only adds FIN, matching the decoder, which refuses RSV1 on a
    // continuation.
    EXPECT_EQ(encode([](auto& e) { e.WriteTextMessage(std::string(3, 'z'), true); }, 1),
              frame(0x41, "z") + frame(0x00, "z") + frame(0x80, "z"));
    // The large frame limit keeps each payload in one frame, so only the header is compared. These
    // four sizes sit on both sides of the switches in length form: 125 and 126, 65535 and 65536.
    EXPECT_EQ(encode([](auto& e) { e.WriteBinaryMessage(std::string(125, 'b'), false); }, 1 << 20).substr(0, 2),
              bytes({0x82, 125}));
    EXPECT_EQ(encode([](auto& e) { e.WriteBinaryMessage(std::string(126, 'b'), false); }, 1 << 20).substr(0, 4),
              bytes({0x82, 0x7E, 0x00, 0x7E}));
    EXPECT_EQ(encode([](auto& e) { e.WriteBinaryMessage(std::string(65535, 'b'), false); }, 1 << 20).substr(0, 4),
              bytes({0x82, 0x7E, 0xFF, 0xFF}));
    EXPECT_EQ(encode([](auto& e) { e.WriteBinaryMessage(std::string(65536, 'b'), false); }, 1 << 20).substr(0, 10),
              bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(encode([](auto& e) { e.WriteCloseFrame(); }), bytes({0x88, 0x00}));
    // Length 4 is the two status bytes plus the two of "ok".
    EXPECT_EQ(encode([](auto& e) { e.WriteCloseFrame(1000, "ok"); }), bytes({0x88, 0x04, 0x03, 0xE8}) + "ok");
    EXPECT_EQ(encode([](auto& e) { e.WritePingFrame("ping"); }), frame(0x89, "ping"));
}

TEST(Rest_websocket_encoder, refusals_write_nothing)
{
    std::ostringstream out;
    WebsocketEncoder encoder(out);
    encoder.SetMaxMessageSize(10);
    EXPECT_NO_THROW(encoder.WriteTextMessage(std::string(10, 'x'), false));
    out.str("");
    EXPECT_THROW(encoder.WriteTextMessage(std::string(11, 'x'), false), WebsocketEncoder::MessageTooBig);
    EXPECT_THROW(encoder.WritePingFrame(std::string(126, 'p')), WebsocketEncoder::MessageTooBig);
    // 123 bytes of reason and 2 of status make 125, the most a control frame can hold. It passes
    // although the message limit is 10, so that limit does not apply to close frames.
    EXPECT_NO_THROW(encoder.WriteCloseFrame(1000, std::string(123, 'r')));
    // Drops the accepted close frame, so the final emptiness check sees only what the refused
    // close frames wrote.
    out.str("");
    EXPECT_THROW(encoder.WriteCloseFrame(1000, std::string(124, 'r')), WebsocketEncoder::MessageTooBig);
    // Values outside the usable ranges, and reserved ones within them that must not be sent in a
    // frame.
    for (std::uint16_t status : {0, 999, 1004, 1005, 1006, 1015, 2999, 5000}) {
        EXPECT_THROW(encoder.WriteCloseFrame(status, "x"), InvalidArgumentException) << status;
    }
    EXPECT_EQ(out.str(), "");
    try {
        encoder.SetMaxFrameSize(0);
        // Reached only if no exception came; the try block is used because the text is checked as
        // well.
        FAIL();
    } catch (const InvalidArgumentException& e) {
        EXPECT_STREQ(e.what(), "Websocket frame size cannot be zero");
    }
}

// A client's frames are masked, each with its own key, and decode back.
TEST(Rest_websocket_encoder, masked_frames_decode_and_use_fresh_keys)
{
    std::ostringstream out;
    WebsocketEncoder encoder(out);
    encoder.SetMaskEnabled(true);
    encoder.SetMaxFrameSize(4);
    encoder.WriteTextMessage("abcdefgh", false);
    const std::string wire = out.str();
    // Eight characters at four a frame make two frames, each with 2 header bytes, 4 key bytes and
    // 4 payload bytes.
    ASSERT_EQ(wire.size(), 2 * (2 + 4 + 4));
    EXPECT_EQ(static_cast<std::uint8_t>(wire[1]), 0x84);
    // Decoding with the mask required also proves that the second frame is masked.
    const Decoded d = decode(wire, true);
    EXPECT_EQ(d.events, std::vector<std::string>{"text abcdefgh"});
    std::set<std::string> keys;
    for (int i = 0; i < 50; ++i) {
        std::ostringstream one;
        WebsocketEncoder e(one);
        e.SetMaskEnabled(true);
        e.WritePingFrame("p");
        // A short frame has a two-byte header, so its key is at offsets 2 to 5.
        keys.insert(one.str().substr(2, 4));
    }
    // Leaves room for a chance repeat among 50 random keys, while a fixed key would leave just one
    // in the set.
    EXPECT_GT(keys.size(), 45u);
}

// A masked payload longer than the encoder masks at a time, in one frame
// and in frames of odd sizes, decodes back whole.
TEST(Rest_websocket_encoder, long_masked_payloads_decode)
{
    std::string payload(3000, ' ');
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>('a' + i % 26);
    }
    // The sizes give one frame of 3000, then 1023 + 1023 + 954, then 1025 + 1025 + 950. The odd
    // sizes end a frame partway through the key, so decoding succeeds only if each frame starts
    // again at the first key byte.
    for (const std::uint64_t frame_size : {std::uint64_t{1} << 20, std::uint64_t{1023}, std::uint64_t{1025}}) {
        std::ostringstream out;
        WebsocketEncoder encoder(out);
        encoder.SetMaskEnabled(true);
        encoder.SetMaxFrameSize(frame_size);
        encoder.WriteBinaryMessage(payload, false);
        EXPECT_EQ(decode(out.str(), true).events, std::vector<std::string>{"binary " + payload}) << frame_size;
    }
}

} // namespace
} // namespace ara::rest::net
