/*
 * Checks NmPduAdapter in both directions against headers spelled out byte by byte. On the sending
 * side a callback captures the framed bytes, or shows that nothing was handed over. On the
 * receiving side dispatch takes a whole datagram, and the payloads it delivers are compared
 * together with the errors it logs. The datagrams are built by helpers here, not by the adapter's
 * own send, so a mistake made alike in both directions would still show.
 */
#include <gtest/gtest.h>
#include "nx/testing/log_capture.h"
#include "pdu_adapter.h"

namespace oz::udpnm {
namespace {

using Bytes = std::vector<std::uint8_t>;

NmSocketConfig header_socket(std::uint8_t byte_order)
{
    NmSocketConfig socket;
    // The id takes bytes 0 to 3 and the length bytes 4 to 7, so the two fields fill the header
    // without a gap.
    socket.PDUHeaderSize = 8;
    socket.PDUId = 5;
    socket.PDUIdPos = 0;
    socket.PDULengthPos = 4;
    socket.ByteOrder = byte_order;
    return socket;
}

TEST(Pdu_adapter, frames_the_payload_in_either_byte_order)
{
    const Bytes payload{1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        std::uint8_t order;
        Bytes header;
    };
    // The id 5 is 0,0,0,5 with order 1 and 5,0,0,0 with order 0. The length field counts the
    // payload alone: 8, although the frame is 16 bytes long.
    for (const auto& c : {Case{1, {0, 0, 0, 5, 0, 0, 0, 8}}, Case{0, {5, 0, 0, 0, 8, 0, 0, 0}}}) {
        NmPduAdapter adapter(header_socket(c.order), 16);
        Bytes sent;
        ASSERT_TRUE(adapter.send(payload.data(), payload.size(), [&](const std::uint8_t* bytes, std::size_t n) {
            sent.assign(bytes, bytes + n);
            return true;
        }));
        Bytes expected = c.header;
        expected.insert(expected.end(), payload.begin(), payload.end());
        EXPECT_EQ(sent, expected);
    }
}

TEST(Pdu_adapter, refuses_a_payload_longer_than_the_frame)
{
    // For sending, the 12 covers header and payload: 12 - 8 leaves room for 4 bytes, and the
    // payload has 5.
    NmPduAdapter adapter(header_socket(1), 12);
    const Bytes payload(5, 0);
    bool called = false;
    EXPECT_FALSE(adapter.send(payload.data(), payload.size(), [&](const std::uint8_t*, std::size_t) {
        called = true;
        return true;
    }));
    EXPECT_FALSE(called);
}

// Big-endian only, to match header_socket(1). The length is written as given and not compared with
// the payload, so a case can announce 40 bytes and carry 4.
Bytes frame(std::uint32_t id, std::uint32_t length, const Bytes& payload)
{
    Bytes bytes{static_cast<std::uint8_t>(id >> 24),     static_cast<std::uint8_t>(id >> 16),
                static_cast<std::uint8_t>(id >> 8),      static_cast<std::uint8_t>(id),
                static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                static_cast<std::uint8_t>(length >> 8),  static_cast<std::uint8_t>(length)};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Datagrams and what a 4-byte-payload, 8-byte-header, big-endian adapter for
// PDU id 5 delivers from them and logs.
TEST(Pdu_adapter, unpacks_the_frames_of_one_datagram)
{
    const Bytes good{1, 2, 3, 4};
    const Bytes other{9, 9, 9, 9};
    const std::string truncated = "Message buffer is corrupted, truncated PDU header found! PDU Id=5";
    const std::string wrong_size = "Message buffer is corrupted, wrong payload size endcoded! PDU Id=5";
    const std::string mismatch = "Message buffer is corrupted, PDU payload size doesn't match! PDU Id=5";
    struct Case {
        const char* name;
        Bytes datagram;
        std::vector<Bytes> delivered;
        std::vector<std::string> errors;
    };
    const std::vector<Case> cases{
        {"empty", {}, {}, {}},
        {"five bytes", Bytes(5, 0), {}, {truncated}},
        {"one good frame", frame(5, 4, good), {good}, {}},
        {"other id then ours", concat({frame(7, 4, other), frame(5, 4, good)}), {good}, {}},
        {"wrong length then good", concat({frame(5, 2, {1, 2}), frame(5, 4, good)}), {good}, {mismatch}},
        {"length beyond datagram", frame(5, 40, good), {}, {wrong_size}},
        {"three bytes after the last frame", concat({frame(5, 4, good), Bytes{0, 0, 0}}), {good}, {truncated}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nx::testing::Log_capture log;
        // For receiving, the 4 is the payload length alone. A frame announcing 2 is therefore
        // dropped, yet its length still leads to the next header, at byte 8 + 2 = 10.
        NmPduAdapter adapter(header_socket(1), 4);
        NmBuffer<std::uint8_t> datagram{c.datagram, c.datagram.size()};
        std::vector<Bytes> delivered;
        adapter.dispatch(datagram, [&](NmBuffer<std::uint8_t>& pdu) {
            delivered.emplace_back(pdu.data.begin(), pdu.data.begin() + static_cast<long>(pdu.size));
        });
        EXPECT_EQ(delivered, c.delivered);
        std::vector<std::string> errors;
        for (const auto& record : log.records())
            errors.push_back(record.text);
        EXPECT_EQ(errors, c.errors);
    }
}

} // namespace
} // namespace oz::udpnm
