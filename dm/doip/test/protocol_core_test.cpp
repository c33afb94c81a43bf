// The protocol core against golden bytes: every message it sends is compared
// whole, byte for byte.

#include <gtest/gtest.h>

#include "test/core_harness.h"
#include "wrapper/doip_if.h"

namespace oz::dm::doip::test {
namespace {

// Version 2 and its inverse, payload type 0x0000, and a length of 1 in four bytes, high byte
// first. The code that generic_nack appends is that one payload byte.
const Bytes nack_prefix{0x02, 0xFD, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};

// The tables below use 0x00 for a bad version pattern, 0x01 for an unknown payload type, 0x02 for
// a payload above the limit and 0x04 for a length that does not fit the type.
Bytes generic_nack(std::uint8_t code)
{
    Bytes b = nack_prefix;
    b.push_back(code);
    return b;
}

// Nine payload bytes: the tester's address, the entity's address 0x1001, the code and four zero
// bytes. Addresses go high byte first, so 0x0E80 is sent as 0E 80.
Bytes routing_activation_response(std::uint16_t sa, std::uint8_t code)
{
    return {0x02,
            0xFD,
            0x00,
            0x06,
            0x00,
            0x00,
            0x00,
            0x09,
            static_cast<std::uint8_t>(sa >> 8),
            static_cast<std::uint8_t>(sa),
            0x10,
            0x01,
            code,
            0,
            0,
            0,
            0};
}

// The length 0x21 is 33: 17 bytes of VIN, 2 of address, 6 of EID, 6 of GID and the two status
// bytes. Without a VIN its place is filled with zeros and the last byte changes to 0x10, so the
// message keeps its size.
Bytes vehicle_identification(bool with_vin)
{
    Bytes b{0x02, 0xFD, 0x00, 0x04, 0x00, 0x00, 0x00, 0x21};
    for (int i = 0; i < 17; ++i) {
        b.push_back(with_vin ? static_cast<std::uint8_t>('A' + i) : 0);
    }
    b.insert(b.end(), {0x10, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF});
    b.push_back(0x00); // further action
    b.push_back(with_vin ? 0x00 : 0x10); // VIN/GID sync status
    return b;
}

// The letters A to Q, the same 17 that vehicle_identification(true) expects.
std::array<std::uint8_t, 17> test_vin()
{
    std::array<std::uint8_t, 17> vin{};
    for (int i = 0; i < 17; ++i) {
        vin[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>('A' + i);
    }
    return vin;
}

// An empty `answer` means that the core must stay silent, which is different from answering with a
// NACK.
struct Udp_case {
    const char* name;
    Bytes request;
    std::optional<Bytes> answer;
};

// Requests that ask for another vehicle, by EID or VIN, get silence, while malformed ones get a
// NACK. A received NACK or announcement is not answered either, and neither is a datagram too
// short to hold a header.
TEST(Doip_protocol_core, udp_requests_are_answered_by_the_table)
{
    Bytes vin_request = header(0x0003, 17);
    for (auto c : test_vin()) {
        vin_request.push_back(c);
    }
    Bytes wrong_vin = vin_request;
    // Turns the final 'Q' into 'P', so a single differing bit in the last byte must be enough for
    // a mismatch.
    wrong_vin.back() ^= 1;
    // In the entity status answer 0x0F is the 15 testers that can be registered, the 0x00 after it
    // the number registered now, and 00 10 00 00 the payload limit 0x100000. The "too large" row
    // sends a bare header: the declared length alone decides.
    const std::vector<Udp_case> cases{
        {"identification", header(0x0001, 0), vehicle_identification(true)},
        {"identification with payload", message(0x0001, {0}), generic_nack(0x04)},
        {"identification by EID", message(0x0002, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}), vehicle_identification(true)},
        {"another EID", message(0x0002, {0x00, 0x11, 0x22, 0x33, 0x44, 0x56}), std::nullopt},
        {"EID cut short", Bytes{0x02, 0xFD, 0x00, 0x02, 0, 0, 0, 6, 0x00, 0x11}, generic_nack(0x04)},
        {"identification by VIN", vin_request, vehicle_identification(true)},
        {"another VIN", wrong_vin, std::nullopt},
        {"entity status", header(0x4001, 0),
         Bytes{0x02, 0xFD, 0x40, 0x02, 0, 0, 0, 7, 0x01, 0x0F, 0x00, 0x00, 0x10, 0x00, 0x00}},
        {"power mode", header(0x4003, 0), Bytes{0x02, 0xFD, 0x40, 0x04, 0, 0, 0, 1, 0x01}},
        {"power mode with payload", message(0x4003, {1, 2}), generic_nack(0x04)},
        {"wrong inverse version", Bytes{0x02, 0x02, 0x00, 0x01, 0, 0, 0, 0}, generic_nack(0x00)},
        {"too large", header(0x0001, 0x100001), generic_nack(0x02)},
        {"unknown type", header(0x1234, 0), generic_nack(0x01)},
        {"received NACK", message(0x0000, {0x01}), std::nullopt},
        {"received announcement", header(0x0004, 0), std::nullopt},
        {"shorter than a header", Bytes{0x02, 0xFD, 0x00, 0x01, 0, 0, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new core for each row, so that `datagrams` holds this row's answer and nothing else.
        Core_fixture f;
        f.out.vin = test_vin();
        f.core.doip_soad_if_rx_indication(0, c.request.data(), static_cast<std::uint32_t>(c.request.size()));
        if (c.answer) {
            ASSERT_EQ(f.out.datagrams.size(), 1u) << c.name;
            // The answer leaves on pdu 0, the one that answers a requester; announcements use 1.
            EXPECT_EQ(f.out.datagrams[0].first, 0) << c.name;
            EXPECT_EQ(f.out.datagrams[0].second, *c.answer) << c.name;
        } else {
            EXPECT_TRUE(f.out.datagrams.empty()) << c.name;
        }
    }
}

// A sent datagram frees the remote address of its UDP connection; an id
// beyond the UDP connections names none.
TEST(Doip_protocol_core, a_udp_confirmation_releases_the_remote_address_of_its_connection)
{
    Core_fixture f;
    // Gives the second UDP connection the socket connection id 5, so that its index and its id
    // can't be confused. The core has to be initialised again to take up the changed table.
    f.tables.udp.push_back({5, 0, 0});
    f.core.doip_init(f.tables.configuration());
    // Index 1 releases socket connection 5, index 0 releases 0, and index 2 lies past the two
    // entries and releases nothing.
    f.core.doip_soad_if_tx_confirmation(1);
    f.core.doip_soad_if_tx_confirmation(0);
    f.core.doip_soad_if_tx_confirmation(2);
    EXPECT_EQ(f.out.released, (std::vector<std::uint8_t>{5, 0}));
}

// The entry point the core is reached through: doip_if_transmit sends
// nothing whatever it is given, the others reach the core.
TEST(Doip_wrapper, if_transmit_sends_nothing_and_the_other_entries_reach_the_core)
{
    Test_tables tables;
    Recording_callouts out;
    wrapper::Doip_wrapper doip(out);
    doip.doip_init(tables.configuration());
    doip.doip_activation_line_switch_active();
    // Going active opens every TCP connection and two more besides.
    EXPECT_EQ(out.opened.size(), 2U + tables.tcp.size());
    Bytes message{0x3E, 0x00};
    // Valid and invalid pdu ids alike, each with data and with an empty message: all report
    // success and leave no trace in the recordings checked below.
    for (std::uint16_t pdu : {0, 1, 16, 0xFFFF}) {
        EXPECT_EQ(doip.doip_if_transmit(pdu, {message.data(), 2}), core::e_ok);
        EXPECT_EQ(doip.doip_if_transmit(pdu, {}), core::e_ok);
    }
    doip.doip_local_ip_addr_assignment_chg(0, 0);
    doip.doip_soad_if_tx_confirmation(0);
    EXPECT_EQ(out.released, (std::vector<std::uint8_t>{0}));
    EXPECT_TRUE(out.datagrams.empty());
    EXPECT_TRUE(out.tcp_requests.empty());
    doip.doip_activation_line_switch_inactive();
    // Each connection that was opened is closed again, which shows that the switch-off reached the
    // core too.
    EXPECT_EQ(out.closed.size(), out.opened.size());
}

// Connections flagged for address assignment ask for their address before
// any connection opens and give it back after all closed; an assigned
// address of a connection with the host-name flag writes "DoIP-" and the
// VIN as the DHCP host name unless the server already names a DoIP entity.
TEST(Doip_protocol_core, address_assignment_and_the_dhcp_host_name)
{
    Test_tables tables;
    // Socket connection 0 gets both flags, address assignment and host name. The TCP connection
    // changed next gets address assignment alone, and since socket connection ids run two above
    // the TCP index, it is number 3 in the checks.
    tables.udp = {{0, 1, 1}};
    tables.tcp[1].address_assignment = 1;
    Recording_callouts out;
    core::Protocol_core core{out};
    core.doip_init(tables.configuration());
    core.doip_local_ip_addr_assignment_chg(0, 0);
    EXPECT_TRUE(out.host_names_written.empty()) << "nothing is written while the activation line is off";
    core.doip_activation_line_switch_active();
    EXPECT_EQ(out.assignment_requests, (std::vector<std::uint8_t>{0, 3}));
    // Addresses are asked for before any connection opens, of type 0xFF and
    // without a local address.
    for (const auto& arguments : out.assignment_arguments) {
        EXPECT_EQ(arguments, (Recording_callouts::Assignment_arguments{0xFF, true, false}));
    }

    const std::array<std::uint8_t, 17> vin{'W', 'D', 'D', '1', '2', '3', '4', '5', '6',
                                           '7', '8', '9', '0', 'A', 'B', 'C', 'D'};
    Bytes named{'D', 'o', 'I', 'P', '-'};
    named.insert(named.end(), vin.begin(), vin.end());
    Bytes unnamed{'D', 'o', 'I', 'P', '-'};
    // The prefix of 5 bytes plus 17 for the VIN makes 22; without a VIN the rest is zeros and the
    // length stays the same.
    unnamed.resize(22, 0);
    // `present` is the host name the server already gave, if there is one, and an empty `written`
    // means that nothing may be written.
    struct Case {
        const char* name;
        std::uint8_t socon;
        std::uint8_t state;
        std::optional<Bytes> present;
        bool vin_known;
        std::optional<Bytes> written;
    };
    // State 0 means assigned. Four characters "DoIP" lack the dash and are overwritten, while
    // "DoIP-" alone is enough to be left as it is. Socket connection 3 has its address assigned
    // but lacks the host-name flag, and 99 is in no table.
    const std::vector<Case> cases{
        {"no host name yet", 0, 0, std::nullopt, true, named},
        {"another host name", 0, 0, Bytes{'h', 'o', 's', 't', '1'}, true, named},
        {"too short to be a DoIP name", 0, 0, Bytes{'D', 'o', 'I', 'P'}, true, named},
        {"already a DoIP entity", 0, 0, Bytes{'D', 'o', 'I', 'P', '-'}, true, std::nullopt},
        {"no VIN: zeros", 0, 0, std::nullopt, false, unnamed},
        {"not assigned", 0, 1, std::nullopt, true, std::nullopt},
        {"a connection without the host-name flag", 3, 0, std::nullopt, true, std::nullopt},
        {"an unknown connection", 99, 0, std::nullopt, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One core serves all the rows, so the record has to be emptied or the writes of earlier
        // rows would be counted again.
        out.host_names_written.clear();
        out.host_name_present = c.present;
        out.vin = c.vin_known ? std::optional(vin) : std::nullopt;
        core.doip_local_ip_addr_assignment_chg(c.socon, c.state);
        if (c.written) {
            ASSERT_EQ(out.host_names_written.size(), 1U);
            EXPECT_EQ(out.host_names_written[0].first, c.socon);
            EXPECT_EQ(out.host_names_written[0].second, *c.written);
        } else {
            EXPECT_TRUE(out.host_names_written.empty());
        }
    }
    // The host name option is read with room for the "DoIP-" prefix.
    for (const auto capacity : out.host_name_capacities) {
        EXPECT_EQ(capacity, 5);
    }
    core.doip_activation_line_switch_inactive();
    EXPECT_EQ(out.assignment_releases, (std::vector<std::uint8_t>{0, 3}));

    // An adaptor that keeps the callouts' own answers supports none of this.
    core::Core_callouts& plain = out;
    std::uint8_t length = 5;
    std::array<std::uint8_t, 5> option{};
    EXPECT_EQ(plain.core::Core_callouts::soad_request_ip_addr_assignment(0, 0xFF, nullptr), core::e_not_ok);
    EXPECT_EQ(plain.core::Core_callouts::soad_release_ip_addr_assignment(0), core::e_not_ok);
    EXPECT_EQ(plain.core::Core_callouts::soad_read_dhcp_host_name_option(0, length, option.data()), core::e_not_ok);
    EXPECT_EQ(plain.core::Core_callouts::soad_write_dhcp_host_name_option(0, 22, named.data()), core::e_not_ok);
}

TEST(Doip_protocol_core, identification_without_a_vin_says_so_and_nothing_is_served_while_inactive)
{
    // The fixture starts without a VIN, so the answer carries 17 zeros and the sync status 0x10.
    Core_fixture f;
    const Bytes request = header(0x0001, 0);
    f.core.doip_soad_if_rx_indication(0, request.data(), 8);
    ASSERT_EQ(f.out.datagrams.size(), 1u);
    EXPECT_EQ(f.out.datagrams[0].second, vehicle_identification(false));

    f.core.doip_activation_line_switch_inactive();
    f.core.doip_soad_if_rx_indication(0, request.data(), 8);
    // Still the one answer from before: the second request was ignored.
    EXPECT_EQ(f.out.datagrams.size(), 1u);
    EXPECT_FALSE(f.open(0));
    // The list is unchanged since activation, with 18 ids: 0 and 1, then 2 to 17 for the 16 TCP
    // connections.
    EXPECT_EQ(f.out.opened, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
}

// Follows one request through the core: activation, acknowledgement, delivery to channel 0, and
// the response with its confirmation. The later tests rely on the same sequence.
TEST(Doip_protocol_core, tester_present_round_trip_acknowledges_and_returns_the_response)
{
    Core_fixture f;
    ASSERT_TRUE(f.open(0));
    ASSERT_TRUE(f.feed(0, routing_activation_request(0x0E80)));
    EXPECT_EQ(f.pull(0), routing_activation_response(0x0E80, 0x10));

    // Six user-data bytes, two of them echoed in the acknowledgement.
    ASSERT_TRUE(f.feed(0, diagnostic_message(0x0E80, 0x1001, {0x3E, 0x00, 1, 2, 3, 4})));
    // Length 7 is two addresses, the code 0x00 and the two echoed bytes. The entity's address
    // comes first because it is now the sender.
    EXPECT_EQ(f.pull(0), (Bytes{0x02, 0xFD, 0x80, 0x02, 0, 0, 0, 7, 0x10, 0x01, 0x0E, 0x80, 0x00, 0x3E, 0x00}));
    // The channel gets the user data whole and without the DoIP header or addresses; the limit of
    // two bytes applies to the echo alone.
    EXPECT_EQ(f.out.received[0], (Bytes{0x3E, 0x00, 1, 2, 3, 4}));
    EXPECT_EQ(f.out.rx_indications, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{0, 0}}));

    f.out.responses[0] = {0x7E, 0x00};
    // Takes the channel and the length. It returns 0 when the response is queued and 1 when it is
    // refused, as the second call shows.
    EXPECT_EQ(f.core.doip_tp_transmit(0, 2), 0);
    EXPECT_EQ(f.core.doip_tp_transmit(0, 2), 1) << "one response per channel at a time";
    // No main-function cycle in between: the response leaves when it is queued.
    EXPECT_EQ(f.pull(0), (Bytes{0x02, 0xFD, 0x80, 0x01, 0, 0, 0, 6, 0x10, 0x01, 0x0E, 0x80, 0x7E, 0x00}));
    EXPECT_EQ(f.out.tx_confirmations, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{0, 0}}));
    EXPECT_EQ(f.core.registered_connections(), 1);
}

// One TCP connection carries one message at a time. The response must wait for the
// acknowledgement, and since no tick runs here, it is the end of that transmission that has to
// start it.
TEST(Doip_protocol_core, a_response_queued_behind_the_acknowledgement_leaves_at_its_confirmation)
{
    Core_fixture f;
    ASSERT_TRUE(f.open(0));
    ASSERT_TRUE(f.feed(0, routing_activation_request(0x0E80)));
    f.pull(0);
    ASSERT_TRUE(f.feed(0, diagnostic_message(0x0E80, 0x1001, {0x3E, 0x00})));
    f.out.responses[0] = {0x7E, 0x00};
    ASSERT_EQ(f.core.doip_tp_transmit(0, 2), 0);
    ASSERT_EQ(f.out.tcp_requests.size(), 1u) << "the acknowledgement is still on its way";
    EXPECT_EQ(f.pull(0), (Bytes{0x02, 0xFD, 0x80, 0x02, 0, 0, 0, 7, 0x10, 0x01, 0x0E, 0x80, 0x00, 0x3E, 0x00}));
    EXPECT_EQ(f.pull(0), (Bytes{0x02, 0xFD, 0x80, 0x01, 0, 0, 0, 6, 0x10, 0x01, 0x0E, 0x80, 0x7E, 0x00}));
    EXPECT_EQ(f.out.tx_confirmations, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{0, 0}}));
}

// Unlike a refused NACK, a refused response is not lost: the channel keeps it, and one cycle of
// the main function starts it with no second request from the caller.
TEST(Doip_protocol_core, a_response_the_socket_layer_refused_to_start_is_tried_again_on_the_next_cycle)
{
    Core_fixture f;
    ASSERT_TRUE(f.open(0));
    ASSERT_TRUE(f.feed(0, routing_activation_request(0x0E80)));
    f.pull(0);
    f.out.responses[0] = {0x7E, 0x00};
    // Set after the activation response was pulled, so that the diagnostic response is the
    // transmission refused.
    f.out.accept_tp_transmit = false;
    ASSERT_EQ(f.core.doip_tp_transmit(0, 2), 0) << "queued although it could not start yet";
    EXPECT_TRUE(f.out.tcp_requests.empty());
    f.out.accept_tp_transmit = true;
    f.ticks(1);
    EXPECT_EQ(f.pull(0), (Bytes{0x02, 0xFD, 0x80, 0x01, 0, 0, 0, 6, 0x10, 0x01, 0x0E, 0x80, 0x7E, 0x00}));
    EXPECT_EQ(f.out.tx_confirmations, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{0, 0}}));
}

// TCP may cut a message anywhere, so the core must assemble a header from single bytes and hand
// out a message in whatever pieces are asked for.
TEST(Doip_protocol_core, acknowledgement_pieces_and_headers_split_over_calls_are_whole)
{
    Core_fixture f;
    ASSERT_TRUE(f.open(0));
    // The request arrives one byte at a time.
    for (auto byte : routing_activation_request(0x0E80)) {
        std::uint32_t size = 0;
        ASSERT_EQ(f.core.doip_soad_tp_copy_rx_data(0, {&byte, 1}, size), core::buf_ok);
    }
    ASSERT_EQ(f.out.tcp_requests.size(), 1u);
    const std::uint32_t length = f.out.tcp_requests.front().second;
    // This test drives the copy calls itself instead of using pull, so it has to take the request
    // off the record by hand.
    f.out.tcp_requests.clear();
    // The response leaves in pieces of 5 bytes.
    Bytes sent;
    while (sent.size() < length) {
        // The 17 bytes of the response leave as 5, 5, 5 and 2; the last piece must not ask for
        // more than is left.
        Bytes piece(std::min<std::size_t>(5, length - sent.size()));
        std::uint32_t available = 0;
        ASSERT_EQ(
            f.core.doip_soad_tp_copy_tx_data(0, {piece.data(), static_cast<std::uint32_t>(piece.size())}, available),
            core::buf_ok);
        sent.insert(sent.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(sent, routing_activation_response(0x0E80, 0x10));
}

struct Tcp_case {
    const char* name;
    Bytes request;
    Bytes answer; // empty: none
    bool closed;
};

// Whether the connection survives depends on the code: 0x00 and 0x04 close it, 0x01 leaves it
// open. After a bad pattern or length the start of the next message can't be relied on, whereas an
// unknown type with a usable length can be skipped.
TEST(Doip_protocol_core, generic_header_nacks_over_tcp)
{
    Bytes unknown_with_payload = header(0x1234, 3);
    unknown_with_payload.insert(unknown_with_payload.end(), {1, 2, 3});
    Bytes routing_9 = header(0x0005, 9);
    // Eight header bytes and nine zeros, so the payload is as long as the header says and the
    // length itself is what gets refused.
    routing_9.resize(17);
    // The version 3 row gets 0x01 and not 0x00: the header passed, and entity status is a request
    // for UDP that TCP does not serve.
    const std::vector<Tcp_case> cases{
        {"wrong inverse version", Bytes{0x02, 0x02, 0x00, 0x05, 0, 0, 0, 7}, generic_nack(0x00), true},
        {"version 3 is accepted", header(0x4001, 0, 0x03), generic_nack(0x01), false},
        {"unknown type", header(0x1234, 0), generic_nack(0x01), false},
        {"unknown type with payload", unknown_with_payload, generic_nack(0x01), false},
        {"routing activation of 9 bytes", routing_9, generic_nack(0x04), true},
        {"diagnostic message of 4 bytes", message(0x8001, {0x0E, 0x80, 0x10, 0x01}), generic_nack(0x04), true},
        {"alive check response of 3 bytes", message(0x0008, {0x0E, 0x80, 0}), generic_nack(0x04), true},
        {"received NACK is skipped", message(0x0000, {0x04}), {}, false},
    };
    for (const auto& c : cases) {
        Core_fixture f;
        ASSERT_TRUE(f.open(3)) << c.name;
        // The result is left unchecked, since feed can report false when a refusal ends the
        // connection before all is taken.
        f.feed(3, c.request);
        EXPECT_EQ(f.pull(3), c.answer) << c.name;
        const bool closed = !f.out.closed.empty();
        EXPECT_EQ(closed, c.closed) << c.name;
        if (closed) {
            // Connection 3 is closed under its socket connection id, 3 + 2 = 5.
            EXPECT_EQ(f.out.closed, (std::vector<std::uint8_t>{5})) << c.name;
        }
    }
}

// One byte above the limit has to be refused, yet the whole payload must still be read off the
// stream, or its bytes would be taken for the next header.
TEST(Doip_protocol_core, a_payload_above_the_limit_is_skipped_then_refused)
{
    Core_fixture f;
    ASSERT_TRUE(f.open(0));
    Bytes big = header(0x1234, 0x100001);
    big.resize(8 + 0x100001);
    ASSERT_TRUE(f.feed(0, big));
    EXPECT_EQ(f.pull(0), generic_nack(0x02));
    // The connection goes on: the limit itself is served normally.
    Bytes limit = header(0x1234, 0x100000);
    limit.resize(8 + 0x100000);
    ASSERT_TRUE(f.feed(0, limit));
    // Code 0x01 shows that exactly 0x100000 bytes passed the length check and that the message was
    // refused for its type alone.
    EXPECT_EQ(f.pull(0), generic_nack(0x01));
    EXPECT_TRUE(f.out.closed.empty());
}

struct Routing_case {
    const char* name;
    Bytes request;
    std::uint8_t code;
    bool closed;
};

// All codes here but 0x10 refuse the activation and close the connection once the response is out.
// The tester 0x0E81 is known, but its route needs no activation, which earns it 0xFD. Four more
// bytes of OEM data behind the usual seven are accepted.
TEST(Doip_protocol_core, routing_activation_codes)
{
    const std::vector<Routing_case> cases{
        {"unknown source address", routing_activation_request(0x0E99), 0x00, true},
        {"unsupported activation type", routing_activation_request(0x0E80, 0x01), 0x06, true},
        {"route without activation only", routing_activation_request(0x0E81), 0xFD, true},
        {"with OEM data", message(0x0005, {0x0E, 0x80, 0x00, 0, 0, 0, 0, 1, 2, 3, 4}), 0x10, false},
    };
    for (const auto& c : cases) {
        Core_fixture f;
        ASSERT_TRUE(f.open(0));
        ASSERT_TRUE(f.feed(0, c.request)) << c.name;
        // The source address is the first thing behind the eight header bytes: 0x0E and 0x99 give
        // 0x0E99. The response must repeat it even when it is unknown.
        const std::uint16_t sa = static_cast<std::uint16_t>((c.request[8] << 8) | c.request[9]);
        EXPECT_EQ(f.pull(0), routing_activation_response(sa, c.code)) << c.name;
        EXPECT_EQ(!f.out.closed.empty(), c.closed) << c.name;
    }
}

TEST(Doip_protocol_core, another_source_address_on_a_registered_connection_is_refused)
{
    Core_fixture f;
    ASSERT_TRUE(f.open(0));
    ASSERT_TRUE(f.feed(0, routing_activation_request(0x0E80)));
    f.pull(0);
    ASSERT_TRUE(f.feed(0, routing_activation_request(0x0E81)));
    // The refusal names the registered 0x0E80, not the 0x0E81 that was just asked for, and closes
    // the connection for both.
    EXPECT_EQ(f.pull(0), routing_activation_response(0x0E80, 0x02));
    EXPECT_EQ(f.out.closed, (std::vector<std::uint8_t>{2}));
}

// Two connections claim one tester address, so the core asks the older whether it is still there.
// If it answers, the newcomer is refused with 0x03; if it stays silent, it is closed and the
// newcomer takes its place.
TEST(Doip_protocol_core, a_second_connection_with_an_active_address_triggers_an_alive_check)
{
    const Bytes alive_check_request{0x02, 0xFD, 0x00, 0x07, 0, 0, 0, 0};
    for (const bool first_answers : {true, false}) {
        Core_fixture f;
        ASSERT_TRUE(f.open(0));
        ASSERT_TRUE(f.feed(0, routing_activation_request(0x0E80)));
        f.pull(0);
        ASSERT_TRUE(f.open(1));
        ASSERT_TRUE(f.feed(1, routing_activation_request(0x0E80)));
        EXPECT_EQ(f.pull(0), alive_check_request);
        if (first_answers) {
            // Well within the 50 ticks that the older connection has to answer.
            f.ticks(10);
            ASSERT_TRUE(f.feed(0, message(0x0008, {0x0E, 0x80})));
            EXPECT_EQ(f.pull(1), routing_activation_response(0x0E80, 0x03));
            EXPECT_EQ(f.out.closed, (std::vector<std::uint8_t>{3}));
        } else {
            // Nothing may happen at tick 49; the 50th closes the silent connection, and the
            // waiting activation is then answered without a new request.
            f.ticks(49);
            EXPECT_TRUE(f.out.closed.empty());
            f.ticks(1);
            EXPECT_EQ(f.out.closed, (std::vector<std::uint8_t>{2}));
            EXPECT_EQ(f.pull(1), routing_activation_response(0x0E80, 0x10));
        }
    }
}

// All 15 records are taken, so a further tester can get in if one of the others turns out to be
// gone. Its activation is held back until the alive checks are decided.
TEST(Doip_protocol_core, a_tester_without_a_free_record_waits_for_the_alive_checks_of_the_others)
{
    const Bytes alive_check_request{0x02, 0xFD, 0x00, 0x07, 0, 0, 0, 0};
    for (const bool all_answer : {true, false}) {
        Core_fixture f;
        // 15 testers, each registered on a connection of its own through the
        // route that needs no activation.
        for (std::uint16_t c = 1; c < 15; ++c) {
            // Adds 0x0E82 to 0x0E8F for c from 1 to 14. Together with 0x0E81, already in the
            // tables, that makes the 15 testers, and 0x0E80 is left over as the one that has to
            // wait.
            f.tables.testers.push_back({static_cast<std::uint16_t>(0x0E81 + c), 2, 0, 1});
        }
        // Initialising again makes the core use the longer table; it then has to be switched
        // active once more before connections open.
        f.core.doip_init(f.tables.configuration());
        f.core.doip_activation_line_switch_active();
        auto tester = [](std::uint16_t c) { return static_cast<std::uint16_t>(0x0E81 + c); };
        for (std::uint16_t c = 0; c < 15; ++c) {
            ASSERT_TRUE(f.open(c));
            // A diagnostic message is enough to register these testers, since their route needs no
            // activation.
            ASSERT_TRUE(f.feed(c, diagnostic_message(tester(c), 0x1001, {0x3E})));
            f.pull(c);
        }
        ASSERT_TRUE(f.open(15));
        ASSERT_TRUE(f.feed(15, routing_activation_request(0x0E80)));
        EXPECT_TRUE(f.pull(15).empty()) << "parked";
        // The alive checks go out with the next cycle, to all 15 connections at once.
        f.ticks(1);
        for (std::uint16_t c = 0; c < 15; ++c) {
            ASSERT_EQ(f.pull(c), alive_check_request) << c;
            // In the second round connection 7 alone stays silent, so it must be the one to give
            // up its record.
            if (all_answer || c != 7) {
                ASSERT_TRUE(f.feed(c, message(0x0008, {0x0E, static_cast<std::uint8_t>(tester(c))})));
            }
        }
        f.ticks(49);
        // Still no verdict after 49 ticks, even in the round where every tester has answered: the
        // core waits out the full time.
        EXPECT_TRUE(f.pull(15).empty());
        f.ticks(1);
        if (all_answer) {
            EXPECT_EQ(f.pull(15), routing_activation_response(0x0E80, 0x01));
            // The waiting connection itself is closed, 15 + 2 = 17; in the other round it is the
            // silent one, 7 + 2 = 9.
            EXPECT_EQ(f.out.closed, (std::vector<std::uint8_t>{17}));
        } else {
            EXPECT_EQ(f.out.closed, (std::vector<std::uint8_t>{9}));
            EXPECT_EQ(f.pull(15), routing_activation_response(0x0E80, 0x10));
        }
    }
}

// `start_result` and `copy_result` are what the scripted router returns when a message is started
// and when its data is copied; 0 lets the step through.
struct Diagnostic_case {
    const char* name;
    Bytes request;
    std::uint8_t start_result;
    std::uint8_t copy_result;
    Bytes answer;
    bool closed;
};

TEST(Doip_protocol_core, diagnostic_message_nacks)
{
    // `held` is the user data echoed back, at most two bytes here: for 22 F1 90 it is 22 F1, and
    // the length becomes 5 + 2 = 7. As in the acknowledgement, the target address comes first.
    auto nack = [](std::uint16_t sa, std::uint16_t ta, std::uint8_t code, Bytes held) {
        Bytes b{0x02,
                0xFD,
                0x80,
                0x03,
                0,
                0,
                0,
                static_cast<std::uint8_t>(5 + held.size()),
                static_cast<std::uint8_t>(ta >> 8),
                static_cast<std::uint8_t>(ta),
                static_cast<std::uint8_t>(sa >> 8),
                static_cast<std::uint8_t>(sa),
                code};
        b.insert(b.end(), held.begin(), held.end());
        return b;
    };
    // A foreign source address is the one error that closes the connection, and its NACK echoes
    // nothing because the user data was not read. An overflow on start gives 0x05; a busy router
    // and a failed copy both give 0x08.
    const std::vector<Diagnostic_case> cases{
        {"unknown target", diagnostic_message(0x0E80, 0x2222, {0x3E}), 0, 0, nack(0x0E80, 0x2222, 0x03, {0x3E}), false},
        {"other source", diagnostic_message(0x0E81, 0x1001, {0x3E}), 0, 0, nack(0x0E81, 0x1001, 0x02, {}), true},
        {"router overflow", diagnostic_message(0x0E80, 0x1001, {0x22, 0xF1, 0x90}), core::buf_overflow, 0,
         nack(0x0E80, 0x1001, 0x05, {0x22, 0xF1}), false},
        {"router refuses", diagnostic_message(0x0E80, 0x1001, {0x22, 0xF1, 0x90}), core::buf_busy, 0,
         nack(0x0E80, 0x1001, 0x08, {0x22, 0xF1}), false},
        {"router fails the copy", diagnostic_message(0x0E80, 0x1001, {0x22, 0xF1, 0x90}), 0, core::buf_not_ok,
         nack(0x0E80, 0x1001, 0x08, {0x22, 0xF1}), false},
    };
    for (const auto& c : cases) {
        Core_fixture f;
        ASSERT_TRUE(f.open(0));
        ASSERT_TRUE(f.feed(0, routing_activation_request(0x0E80)));
        f.pull(0);
        // Set after the activation, so that the diagnostic message is the one that meets the
        // scripted results.
        f.out.start_result = c.start_result;
        f.out.copy_result = c.copy_result;
        // A refused source address is answered before the rest is read.
        f.feed(0, c.request);
        EXPECT_EQ(f.pull(0), c.answer) << c.name;
        EXPECT_EQ(!f.out.closed.empty(), c.closed) << c.name;
    }
}

TEST(Doip_protocol_core, a_route_that_needs_activation_is_unreachable_before_it)
{
    Core_fixture f;
    ASSERT_TRUE(f.open(0));
    ASSERT_TRUE(f.feed(0, diagnostic_message(0x0E80, 0x1001, {0x3E, 0x00})));
    const Bytes answer = f.pull(0);
    // Eight header bytes, two addresses, the code and two echoed bytes. Index 3 is the low byte of
    // the payload type 0x8003, and index 12 is the code.
    ASSERT_EQ(answer.size(), 15u);
    EXPECT_EQ(answer[3], 0x03);
    EXPECT_EQ(answer[12], 0x06);
    // Without activation the route of 0x0E81 registers the tester at once.
    ASSERT_TRUE(f.open(1));
    ASSERT_TRUE(f.feed(1, diagnostic_message(0x0E81, 0x1001, {0x3E, 0x00})));
    // Length 5: nothing is echoed to 0x0E81, whereas 0x0E80 gets two bytes of its request back.
    EXPECT_EQ(f.pull(1), (Bytes{0x02, 0xFD, 0x80, 0x02, 0, 0, 0, 5, 0x10, 0x01, 0x0E, 0x81, 0x00}));
}

// Knowing the address of an active tester must not be enough to use its channel. The second
// connection is refused with 0x02 and closed, with no effect on the first.
TEST(Doip_protocol_core, a_connection_without_activation_cannot_speak_for_an_active_tester)
{
    Core_fixture f;
    ASSERT_TRUE(f.open(0));
    ASSERT_TRUE(f.feed(0, routing_activation_request(0x0E80)));
    EXPECT_EQ(f.pull(0), routing_activation_response(0x0E80, 0x10));

    ASSERT_TRUE(f.open(1));
    // The user data is not taken any more: the refusal ends the connection.
    EXPECT_FALSE(f.feed(1, diagnostic_message(0x0E80, 0x1001, {0x3E, 0x00})));
    EXPECT_EQ(f.pull(1), (Bytes{0x02, 0xFD, 0x80, 0x03, 0, 0, 0, 5, 0x10, 0x01, 0x0E, 0x80, 0x02}));
    EXPECT_EQ(f.out.closed, (std::vector<std::uint8_t>{3})) << "the intruder is closed";
    EXPECT_TRUE(f.out.received[0].empty()) << "nothing reached the tester's channel";
    EXPECT_TRUE(f.out.rx_indications.empty());

    // The tester keeps its channel: its request is served and the answer is its own.
    ASSERT_TRUE(f.feed(0, diagnostic_message(0x0E80, 0x1001, {0x3E, 0x00})));
    f.pull(0);
    f.out.responses[0] = {0x7E, 0x00};
    ASSERT_EQ(f.core.doip_tp_transmit(0, 2), 0);
    // The response goes to connection 0, which shows that the channel was not moved to the
    // intruder's connection.
    EXPECT_EQ(f.pull(0), (Bytes{0x02, 0xFD, 0x80, 0x01, 0, 0, 0, 6, 0x10, 0x01, 0x0E, 0x80, 0x7E, 0x00}));
    EXPECT_EQ(f.core.registered_connections(), 1);
}

TEST(Doip_protocol_core, functional_requests_arrive_on_their_own_channel)
{
    Core_fixture f;
    ASSERT_TRUE(f.open(0));
    ASSERT_TRUE(f.feed(0, routing_activation_request(0x0E80)));
    f.pull(0);
    ASSERT_TRUE(f.feed(0, diagnostic_message(0x0E80, 0xE400, {0x3E, 0x80})));
    EXPECT_EQ(f.pull(0), (Bytes{0x02, 0xFD, 0x80, 0x02, 0, 0, 0, 7, 0xE4, 0x00, 0x0E, 0x80, 0x00, 0x3E, 0x80}));
    // The functional address 0xE400 delivers to channel 16, while the same tester's physical
    // requests go to channel 0.
    EXPECT_EQ(f.out.received[16], (Bytes{0x3E, 0x80}));
}

TEST(Doip_protocol_core, closing_a_registered_connection_fails_its_pending_responses)
{
    Core_fixture f;
    ASSERT_TRUE(f.open(0));
    ASSERT_TRUE(f.feed(0, routing_activation_request(0x0E80)));
    f.pull(0);
    // Queued but not pulled, so the response is still in flight when the connection goes.
    ASSERT_EQ(f.core.doip_tp_transmit(0, 3), 0);
    // This is how the socket layer tells the core that reception on connection 0 has ended.
    f.core.doip_soad_tp_rx_indication(0, 0);
    // Result 1 reports a failure, where a response that was sent is confirmed with 0. Without it
    // the sender would wait for ever.
    EXPECT_EQ(f.out.tx_confirmations, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{0, 1}}));
    EXPECT_EQ(f.core.doip_tp_transmit(0, 3), 1) << "the channel is inactive again";
    EXPECT_EQ(f.core.registered_connections(), 0);
}

// Going inactive (the shutdown) closes every connection, and the responses
// still in flight on them fail: no channel waits for a confirmation that no
// cycle would give.
TEST(Doip_protocol_core, switching_the_activation_line_off_closes_every_connection_and_fails_its_responses)
{
    Core_fixture f;
    // 0x0E80 activates its route; 0x0E81's needs no activation, its first
    // message registers it.
    ASSERT_TRUE(f.open(0));
    ASSERT_TRUE(f.feed(0, routing_activation_request(0x0E80)));
    f.pull(0);
    ASSERT_TRUE(f.open(1));
    ASSERT_TRUE(f.feed(1, diagnostic_message(0x0E81, 0x1001, {0x3E, 0x00})));
    f.pull(1);
    // Each tester has a channel of its own, 0 and 1, and both must get their failure below.
    ASSERT_EQ(f.core.doip_tp_transmit(0, 3), 0);
    ASSERT_EQ(f.core.doip_tp_transmit(1, 3), 0);
    f.core.doip_activation_line_switch_inactive();
    EXPECT_EQ(f.out.tx_confirmations, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{0, 1}, {1, 1}}));
    EXPECT_EQ(f.core.registered_connections(), 0);
    EXPECT_EQ(f.core.doip_tp_transmit(1, 3), 1);
    // What the socket layer still had of them is confirmed to nobody.
    f.pull(0);
    f.pull(1);
    EXPECT_EQ(f.out.tx_confirmations.size(), 2u);
}

// The timer is exact to one tick and has two lengths: 200 ticks before anything is routed and
// 30000 afterwards. In both cases the connection is still open at the limit and goes one tick
// later.
TEST(Doip_protocol_core, inactivity_closes_silent_connections)
{
    {
        Core_fixture f;
        ASSERT_TRUE(f.open(0));
        f.ticks(200);
        EXPECT_TRUE(f.out.closed.empty());
        f.ticks(1);
        EXPECT_EQ(f.out.closed, (std::vector<std::uint8_t>{2}));
    }
    {
        Core_fixture f;
        ASSERT_TRUE(f.open(0));
        ASSERT_TRUE(f.feed(0, routing_activation_request(0x0E80)));
        f.pull(0);
        f.ticks(1); // reloads the timer: the activation counted as activity
        f.ticks(30000);
        EXPECT_TRUE(f.out.closed.empty());
        f.ticks(1);
        EXPECT_EQ(f.out.closed, (std::vector<std::uint8_t>{2}));
    }
    {
        // Messages that route nothing do not extend the initial time: a
        // received generic NACK (skipped) every 50 ticks, the connection
        // still goes after 200.
        Core_fixture f;
        ASSERT_TRUE(f.open(0));
        // Four rounds of 50 ticks make up the initial 200; had any NACK restarted the timer, the
        // tick after the loop would not close the connection.
        for (int round = 0; round < 4; ++round) {
            ASSERT_TRUE(f.feed(0, message(0x0000, {0x00})));
            f.ticks(50);
        }
        EXPECT_TRUE(f.out.closed.empty());
        f.ticks(1);
        EXPECT_EQ(f.out.closed, (std::vector<std::uint8_t>{2}));
    }
}

// announcement_due tells beforehand which cycles send one (the VIN is
// fetched for exactly those, outside the core).
TEST(Doip_protocol_core, three_announcements_49_ticks_apart_after_going_online)
{
    Core_fixture f;
    f.out.vin = test_vin();
    // Reports socket connection 1, the one used for announcements, as online, which starts the
    // series.
    f.core.doip_so_con_mode_chg(1, 0);
    std::vector<std::uint32_t> sent_at;
    for (std::uint32_t tick = 1; tick <= 400; ++tick) {
        const std::size_t before = f.out.datagrams.size();
        // Asked before the cycle runs, since the cycle itself sends the announcement and so
        // changes the answer.
        const bool due = f.core.announcement_due();
        f.core.doip_main_function();
        EXPECT_EQ(due, f.out.datagrams.size() != before) << tick;
        if (f.out.datagrams.size() != before) {
            EXPECT_EQ(f.out.datagrams.back().first, 1);
            EXPECT_EQ(f.out.datagrams.back().second, vehicle_identification(true));
            sent_at.push_back(tick);
        }
    }
    // Multiples of 49, with the first one also delayed; the loop goes on to 400 to show that no
    // fourth follows.
    EXPECT_EQ(sent_at, (std::vector<std::uint32_t>{49, 98, 147}));
}

TEST(Doip_protocol_core, entity_status_counts_registered_connections)
{
    Core_fixture f;
    ASSERT_TRUE(f.open(0));
    ASSERT_TRUE(f.feed(0, routing_activation_request(0x0E80)));
    f.pull(0);
    const Bytes request = header(0x4001, 0);
    f.core.doip_soad_if_rx_indication(0, request.data(), 8);
    ASSERT_EQ(f.out.datagrams.size(), 1u);
    // Behind the eight header bytes come the node type and the maximum, so index 10 is the number
    // of registered connections.
    EXPECT_EQ(f.out.datagrams[0].second[10], 1);
}

// The NACK for the unknown type can't be sent and is given up, so the connection must not stay
// stuck waiting for it to leave.
TEST(Doip_protocol_core, a_refused_transmission_returns_to_reception)
{
    Core_fixture f;
    ASSERT_TRUE(f.open(0));
    f.out.accept_tp_transmit = false;
    ASSERT_TRUE(f.feed(0, header(0x1234, 0)));
    // No response went out, and the next message is taken at once.
    f.out.accept_tp_transmit = true;
    ASSERT_TRUE(f.feed(0, routing_activation_request(0x0E80)));
    // The first message to come out is the activation response: the refused NACK was not kept to
    // be sent ahead of it.
    EXPECT_EQ(f.pull(0), routing_activation_response(0x0E80, 0x10));
}

} // namespace
} // namespace oz::dm::doip::test
