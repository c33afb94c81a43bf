// The whole DoIP stack over real loopback sockets, with the echo harness in
// place of the diagnostic communication core.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "nx/testing/child_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/netns.h"
#include "nx/testing/skip.h"
#include "nx/testing/slow_start.h"
#include "nx/testing/temp_dir.h"
#include "network/network.h"
#include "nx/testing/wait.h"
#include "oz/com/runtime/component_singleton.h"
#include "oz/dm/doip/DoIPPowerModeInformation.h"
#include "test/core_harness.h"
#include "test/doip_harness.h"

namespace oz::dm::doip::test {
namespace {

using namespace std::chrono_literals;

// A header of 8 bytes (version 0x02, its complement 0xFD, type 0x0006, length 9) and a payload of
// 9: tester 0x0E80, entity 0x1001, code 0x10 and four zero bytes. 8 + 9 gives the 17 bytes that
// are read for an activation answer. The value holds for tester 0x0E80 alone; answers to other
// testers differ in bytes 8 and 9.
const Bytes activation_ok{0x02, 0xFD, 0x00, 0x06, 0, 0, 0, 9, 0x0E, 0x80, 0x10, 0x01, 0x10, 0, 0, 0, 0};

// Reads exactly the 17 bytes of the answer, so the stream then stands at the start of the next
// message. An ASSERT that fails in here leaves this helper but not the test that called it, which
// goes on with a tester that is not activated.
void activate(Tcp_tester& tester)
{
    ASSERT_TRUE(tester.connected);
    ASSERT_TRUE(tester.send(routing_activation_request(0x0E80)));
    ASSERT_EQ(tester.read(17), activation_ok);
}

TEST(Doip_loopback, tester_present_is_acknowledged_then_answered)
{
    Running_doip doip;
    Tcp_tester tester(doip.port);
    activate(tester);
    ASSERT_TRUE(tester.send(diagnostic_message(0x0E80, 0x1001, {0x3E, 0x00})));
    // Type 0x8002 with length 7: two addresses of 2 bytes, the code 0x00 and the 2 request bytes
    // that nack_bytes grants to 0x0E80. The addresses are swapped against the request, the
    // entity's first. 8 + 7 = 15 bytes.
    EXPECT_EQ(tester.read(15), (Bytes{0x02, 0xFD, 0x80, 0x02, 0, 0, 0, 7, 0x10, 0x01, 0x0E, 0x80, 0x00, 0x3E, 0x00}));
    // Type 0x8001 with length 6: four address bytes and two of response. The echo adds 0x40 to the
    // service id, so 0x3E comes back as 0x7E.
    EXPECT_EQ(tester.read(14), (Bytes{0x02, 0xFD, 0x80, 0x01, 0, 0, 0, 6, 0x10, 0x01, 0x0E, 0x80, 0x7E, 0x00}));
    // The tester can hold the whole answer before the manager has counted its confirmation, so the
    // count is waited for and not checked at once.
    ASSERT_TRUE(nx::testing::eventually([&] { return doip.manager.confirmations_ok == 1; }));

    std::lock_guard lock(doip.manager.mutex);
    ASSERT_EQ(doip.manager.requests.size(), 1u);
    const auto& request = *doip.manager.requests[0];
    EXPECT_EQ(request.source_address, 0x0E80);
    EXPECT_EQ(request.target_address, 0x1001);
    EXPECT_EQ(request.meta_info.at("DoIPLocalIP"), "127.0.0.1");
    // The local port is expected as 13400 although the component listens on the free port that
    // Running_doip picked: the value does not follow the listening port.
    EXPECT_EQ(request.meta_info.at("DoIPLocalPort"), "13400");
    EXPECT_EQ(request.meta_info.at("DoIPRemoteIP"), "127.0.0.1");
    // The kernel chooses the tester's port, so here it only has to be something other than zero.
    // The exact number is compared in the test with two connections of one address.
    EXPECT_NE(request.meta_info.at("DoIPRemotePort"), "0");
}

TEST(Doip_loopback, functional_requests_reach_the_core_as_functional)
{
    Running_doip doip;
    Tcp_tester tester(doip.port);
    activate(tester);
    ASSERT_TRUE(tester.send(diagnostic_message(0x0E80, 0xE400, {0x3E, 0x80})));
    // The acknowledgement comes from the address the request was sent to, 0xE400, while the
    // response below comes from 0x1001. A change that uses one source address for both breaks one
    // of the two checks.
    EXPECT_EQ(tester.read(15), (Bytes{0x02, 0xFD, 0x80, 0x02, 0, 0, 0, 7, 0xE4, 0x00, 0x0E, 0x80, 0x00, 0x3E, 0x80}));
    // The echo answers on the tester's channel, from the physical address.
    EXPECT_EQ(tester.read(14), (Bytes{0x02, 0xFD, 0x80, 0x01, 0, 0, 0, 6, 0x10, 0x01, 0x0E, 0x80, 0x7E, 0x80}));
    std::lock_guard lock(doip.manager.mutex);
    ASSERT_EQ(doip.manager.requests.size(), 1u);
    // The type follows from the configuration: 0xE400 is listed under the functional addresses of
    // sw_cluster, 0x1001 is the physical one.
    EXPECT_EQ(doip.manager.requests[0]->target_address_type, oz::dm::dcm::Target_address_type::functional);
}

TEST(Doip_loopback, udp_requests_are_answered)
{
    Running_doip doip;
    // The length 0x21 is 33: 17 characters of VIN, 2 bytes of logical address, 6 of EntityId, 6 of
    // GroupId and 2 closing zero bytes.
    Bytes identification{0x02, 0xFD, 0x00, 0x04, 0, 0, 0, 0x21};
    for (char c : std::string("WDD1234567890ABCD")) {
        identification.push_back(static_cast<std::uint8_t>(c));
    }
    // The logical address goes out as 0x10, 0x01 although LogicalAddr is configured as 0x01, 0x10:
    // the configuration gives the low byte first, the wire the high byte first.
    identification.insert(identification.end(),
                          {0x10, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0, 0});
    EXPECT_EQ(udp_exchange(doip.port, header(0x0001, 0)), identification);
    // A request by entity id is answered like the general one because the six bytes equal the
    // configured EntityId.
    EXPECT_EQ(udp_exchange(doip.port, message(0x0002, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55})), identification);
    // After the node type 0x01 come the 15 connections allowed, the 0 now open and the largest
    // message size as four bytes, 0x00100000 or 1 MiB. The open count is 0 because this test makes
    // no TCP connection.
    EXPECT_EQ(udp_exchange(doip.port, header(0x4001, 0)),
              (Bytes{0x02, 0xFD, 0x40, 0x02, 0, 0, 0, 7, 0x01, 0x0F, 0x00, 0x00, 0x10, 0x00, 0x00}));
    // No power-mode service configured: "not supported".
    EXPECT_EQ(udp_exchange(doip.port, header(0x4003, 0)), (Bytes{0x02, 0xFD, 0x40, 0x04, 0, 0, 0, 1, 0x02}));
    // A payload type the entity does not know gets the generic negative answer, type 0x0000 with
    // code 0x01, and not silence.
    EXPECT_EQ(udp_exchange(doip.port, header(0x1234, 0)), (Bytes{0x02, 0xFD, 0, 0, 0, 0, 0, 1, 0x01}));
}

TEST(Doip_loopback, a_tester_that_stops_reading_or_sending_holds_up_nobody)
{
    Running_doip doip;
    // With 40 requests, answers of 256 KiB add up to about 10 MiB for a client that reads nothing
    // after its activation. The entity has to cope with a connection it cannot write to.
    doip.manager.response_size = 256 * 1024;
    // A reads nothing and keeps asking for large responses.
    Tcp_tester silent_reader(doip.port);
    activate(silent_reader);
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(silent_reader.send(diagnostic_message(0x0E80, 0x1001, {0x22, 0xF1, 0x90})));
    }
    // C sends half a message and then nothing.
    Tcp_tester half_sender(doip.port);
    // The header announces 100 payload bytes and one follows, so the entity is left in the middle
    // of a message on a connection that has not even been activated.
    ASSERT_TRUE(half_sender.send(Bytes{0x02, 0xFD, 0x80, 0x01, 0, 0, 0, 100, 0x0E}));
    // B is served all the same, round trip after round trip.
    Tcp_tester tester(doip.port);
    // The other configured address is used because 0x0E80 belongs to the silent reader: asking for
    // it again would start an alive check on that connection instead of a plain activation.
    ASSERT_TRUE(tester.send(routing_activation_request(0x0E81)));
    ASSERT_EQ(tester.read(17).size(), 17u);
    doip.manager.response_size = 0;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(tester.send(diagnostic_message(0x0E81, 0x1001, {0x3E, 0x00})));
        // 0x0E81 has nack_bytes 0, so its acknowledgement echoes nothing and ends after the code:
        // 8 + 5 = 13 bytes.
        ASSERT_EQ(tester.read(13).size(), 13u) << i;
        const Bytes response = tester.read_message();
        ASSERT_GE(response.size(), 12u) << i;
        EXPECT_EQ(response[12], 0x7E);
        // The limit is below the 3 s after which a read of Tcp_tester gives up, so a round trip
        // that is merely slow is reported as well as one that fails.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }
}

// A tester that drops its connection while its answers are still being
// sent: the server thread closes the descriptor while the transmitting
// thread answers on it. A send must never reach the closed number (which the
// process may already have handed to another socket), and a tester served
// meanwhile sees exactly its own answers.
TEST(Doip_loopback, a_tester_that_drops_with_answers_in_flight_disturbs_nobody)
{
    // The steady tester uses 0x0E81 and the leaving ones 0x0E80, so no round meets an address that
    // is still taken by the steady connection.
    Running_doip doip;
    Tcp_tester steady(doip.port);
    ASSERT_TRUE(steady.send(routing_activation_request(0x0E81)));
    ASSERT_EQ(steady.read(17).size(), 17u);
    // The close and the sending race with each other, so one pass proves little. 20 rounds of 20
    // requests give up to 400 answers the chance to meet a closing descriptor.
    for (int round = 0; round < 20; ++round) {
        {
            Tcp_tester leaving(doip.port);
            activate(leaving);
            for (int i = 0; i < 20; ++i) {
                ASSERT_TRUE(leaving.send(diagnostic_message(0x0E80, 0x1001, {0x3E, 0x00})));
            }
            // The first answer is out: the others follow while it closes.
            ASSERT_EQ(leaving.read(15).size(), 15u) << round;
        }
        // The next round starts once this tester is gone from the entity
        // and every answer meant for it is settled, so that none of them can
        // rightly go to the next tester on the same connection.
        ASSERT_TRUE(nx::testing::eventually([&] {
            // The entity status is asked over UDP, so the question itself takes up no TCP
            // connection and does not change the count it reads.
            const Bytes status = udp_exchange(doip.port, header(0x4001, 0));
            std::lock_guard lock(doip.manager.mutex);
            // Byte 10 is the number of open connections: 8 header bytes, node type and maximum
            // come before it. The value 1 means that only the steady tester is left. Every
            // recorded request must also have been confirmed, well or badly, before the next round
            // may begin.
            return status.size() == 15 && status[10] == 1 &&
                doip.manager.confirmations_ok + doip.manager.confirmations_failed ==
                static_cast<int>(doip.manager.requests.size());
        })) << round;
        // The round trip is made after each departure, on the connection opened at the start, so
        // damage done to a descriptor in one round shows in that same round.
        ASSERT_TRUE(steady.send(diagnostic_message(0x0E81, 0x1001, {0x3E, 0x00})));
        // Whole messages are compared. An answer meant for 0x0E80 that strayed onto this
        // connection would differ in the address bytes or would shift the order of the two
        // messages.
        EXPECT_EQ(steady.read_message(), (Bytes{0x02, 0xFD, 0x80, 0x02, 0, 0, 0, 5, 0x10, 0x01, 0x0E, 0x81, 0x00}))
            << round;
        EXPECT_EQ(steady.read_message(),
                  (Bytes{0x02, 0xFD, 0x80, 0x01, 0, 0, 0, 6, 0x10, 0x01, 0x0E, 0x81, 0x7E, 0x00}))
            << round;
    }
}

TEST(Doip_loopback, a_silent_connection_is_closed_after_the_initial_inactivity_time)
{
    Running_doip doip;
    Tcp_tester tester(doip.port);
    // The message is refused but the connection stays open, unlike after a wrong version or
    // length. It therefore tests the timer and not the close that follows some refusals.
    ASSERT_TRUE(tester.send(header(0x4001, 0))); // binds a connection, gets NACK 0x01
    EXPECT_EQ(tester.read(9), (Bytes{0x02, 0xFD, 0, 0, 0, 0, 0, 1, 0x01}));
    // Closed at its 2 s, never early, and long before the general
    // inactivity time (5 min): the upper bound leaves a loaded machine its
    // margin, and so does the wait for the close.
    const timeval patience{20, 0};
    ::setsockopt(tester.fd(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    // The clock starts after the refusal has been read, a little later than the entity's own
    // timer. That is why the lower bound is 1500 ms and not the full 2 s.
    const auto start = std::chrono::steady_clock::now();
    // This is true only for an orderly end of the stream. A receive that times out or fails gives
    // false, which is why the socket's 3 s limit was raised beforehand.
    EXPECT_TRUE(tester.closed_by_peer());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GT(waited, 1500ms);
    EXPECT_LT(waited, 20s);
}

TEST(Doip_loopback, idle_connections_that_never_send_are_closed_and_a_tester_still_gets_in)
{
    Running_doip doip;
    std::vector<std::unique_ptr<Tcp_tester>> idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<Tcp_tester>(doip.port));
        // A successful connect shows that the kernel finished the handshake, not that the entity
        // has accepted the connection. All 300 can therefore succeed although the entity allows
        // 15.
        ASSERT_TRUE(idle.back()->connected) << i;
    }
    for (std::size_t i = 0; i < idle.size(); ++i) {
        // Each connection gets its own receive limit of 3 s, counted from when its turn comes. The
        // entity may thus close them in batches, as long as no gap grows longer than that.
        ASSERT_TRUE(idle[i]->closed_by_peer()) << "idle connection " << i << " still open";
    }
    // An activation after all the closes shows that the idle connections gave their places back
    // and did not use them up for good.
    Tcp_tester tester(doip.port);
    activate(tester);
}

// 15 testers configured leave one connection that is no tester's: unknown
// clients arriving together still each get their refusal before the close.
TEST(Doip_loopback, unknown_testers_arriving_together_each_get_their_refusal)
{
    auto configuration = test_configuration();
    // The range ends before 0x0E8F and adds 13 testers. With the two of the standard configuration
    // that makes the full 15.
    for (std::uint16_t address = 0x0E82; address < 0x0E8F; ++address) {
        configuration["doip"]["tester"].push_back(
            {{"source", address}, {"nack_bytes", 0}, {"routing", {{{"target", 0x1001}, {"activation", 0}}}}});
    }
    Running_doip doip(configuration);
    std::vector<std::unique_ptr<Tcp_tester>> unknown;
    // All three are connected before the first one sends, so they compete for the one connection
    // left over instead of using it in turn.
    for (int i = 0; i < 3; ++i) {
        unknown.push_back(std::make_unique<Tcp_tester>(doip.port));
        ASSERT_TRUE(unknown.back()->connected);
    }
    for (std::uint16_t i = 0; i < 3; ++i) {
        // The addresses 0x0D00 to 0x0D02 are outside the configured 0x0E80 to 0x0E8E, so each
        // request must be refused.
        ASSERT_TRUE(unknown[i]->send(routing_activation_request(static_cast<std::uint16_t>(0x0D00 + i))));
    }
    for (std::uint8_t i = 0; i < 3; ++i) {
        // The refusal has the shape of an activation answer, with the client's own address in it
        // and code 0x00 where a success has 0x10. Its last address byte is i, so an answer sent to
        // the wrong client is noticed.
        EXPECT_EQ(unknown[i]->read(17),
                  (Bytes{0x02, 0xFD, 0x00, 0x06, 0, 0, 0, 9, 0x0D, i, 0x10, 0x01, 0x00, 0, 0, 0, 0}))
            << int{i};
        EXPECT_TRUE(unknown[i]->closed_by_peer()) << int{i};
    }
    // A configured tester must still get in afterwards: the refused clients may not keep the
    // connection they shared.
    Tcp_tester tester(doip.port);
    activate(tester);
}

// Sixteen testers: the first 15 are taken and the sixteenth is refused as
// unknown; a nack_bytes above 4 is used as 4 (a request's first 4 bytes are
// echoed in its acknowledgement). Both are logged.
TEST(Doip_loopback, testers_beyond_15_and_nack_bytes_beyond_4_are_cut_and_logged)
{
    // The capture has to exist before the component, because both messages are logged while the
    // constructor of Running_doip applies the configuration.
    nx::testing::Log_capture log;
    auto configuration = test_configuration();
    auto& testers = configuration["doip"]["tester"];
    // The two standard entries are dropped so that the list holds exactly 0x0E80 to 0x0E8F, in
    // that order. The order decides which one is cut.
    testers = nlohmann::json::array();
    for (std::uint16_t i = 0; i < 16; ++i) {
        testers.push_back({{"source", 0x0E80 + i},
                           {"nack_bytes", i == 0 ? 7 : 0},
                           {"routing", {{{"target", 0x1001}, {"activation", 0}}}}});
    }
    Running_doip doip(configuration);
    // One message is expected for the whole list, not one for each tester that is cut.
    EXPECT_EQ(log.count("DoIP configuration error: Exceeds the allowed testers threshold [15]. Using maximum allowed "
                        "testers "),
              1u);
    // The message prints the address in decimal: 3712 is 0x0E80, the one tester configured with 7
    // bytes.
    EXPECT_EQ(log.count("DoIP configuration error: Previous diagnostic message data size is too big for tester with "
                        "SA[3712]. Using maximum of 4"),
              1u);

    Tcp_tester first(doip.port);
    activate(first);
    // The request data is six bytes long, more than the limit of 4, so the cut can be seen: with a
    // shorter request, 7 and 4 would give the same acknowledgement.
    ASSERT_TRUE(first.send(diagnostic_message(0x0E80, 0x1001, {0x22, 0xF1, 0x90, 0x01, 0x02, 0x03})));
    // The length 9 is the 5 fixed bytes plus the 4 echoed ones, 0x22, 0xF1, 0x90 and 0x01. The
    // last two request bytes are missing from it.
    EXPECT_EQ(first.read(17),
              (Bytes{0x02, 0xFD, 0x80, 0x02, 0, 0, 0, 9, 0x10, 0x01, 0x0E, 0x80, 0x00, 0x22, 0xF1, 0x90, 0x01}));

    Tcp_tester fifteenth(doip.port);
    ASSERT_TRUE(fifteenth.connected);
    // 0x0E8E is entry 14 counted from zero, the last one within the limit. 0x0E8F below is entry
    // 15, the first one beyond it.
    ASSERT_TRUE(fifteenth.send(routing_activation_request(0x0E8E)));
    EXPECT_EQ(fifteenth.read(17), (Bytes{0x02, 0xFD, 0x00, 0x06, 0, 0, 0, 9, 0x0E, 0x8E, 0x10, 0x01, 0x10, 0, 0, 0, 0}));
    Tcp_tester sixteenth(doip.port);
    ASSERT_TRUE(sixteenth.connected);
    ASSERT_TRUE(sixteenth.send(routing_activation_request(0x0E8F)));
    EXPECT_EQ(sixteenth.read(17), (Bytes{0x02, 0xFD, 0x00, 0x06, 0, 0, 0, 9, 0x0E, 0x8F, 0x10, 0x01, 0x00, 0, 0, 0, 0}));
    EXPECT_TRUE(sixteenth.closed_by_peer());
}

// The first connection of 0x0E80 stops answering; the second takes the
// address over from another connection than the tester's own.
TEST(Doip_loopback, a_tester_on_another_connection_still_finds_its_address_in_the_request)
{
    Running_doip doip;
    Tcp_tester first(doip.port);
    activate(first);
    Tcp_tester second(doip.port);
    ASSERT_TRUE(second.send(routing_activation_request(0x0E80)));
    // The entity asks the first connection whether it is still alive, with type 0x0007 and no
    // payload. This test leaves the question unanswered, and that is what lets the second
    // connection have the address.
    EXPECT_EQ(first.read(8), (Bytes{0x02, 0xFD, 0x00, 0x07, 0, 0, 0, 0})) << "the alive check";
    // The answer arrives once the entity has given up on the first connection. It has to do so
    // within the 3 s that a read waits.
    EXPECT_EQ(second.read(17), activation_ok);
    ASSERT_TRUE(second.send(diagnostic_message(0x0E80, 0x1001, {0x3E, 0x00})));
    EXPECT_EQ(second.read(15), (Bytes{0x02, 0xFD, 0x80, 0x02, 0, 0, 0, 7, 0x10, 0x01, 0x0E, 0x80, 0x00, 0x3E, 0x00}));
    EXPECT_EQ(second.read(14), (Bytes{0x02, 0xFD, 0x80, 0x01, 0, 0, 0, 6, 0x10, 0x01, 0x0E, 0x80, 0x7E, 0x00}));
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    // The second socket's own port is fetched from the kernel. Both connections share one IP
    // address and one tester address, so the port is what tells them apart in the request's
    // meta_info.
    ASSERT_EQ(::getsockname(second.fd(), reinterpret_cast<sockaddr*>(&local), &length), 0);
    std::lock_guard lock(doip.manager.mutex);
    ASSERT_EQ(doip.manager.requests.size(), 1u);
    EXPECT_EQ(doip.manager.requests[0]->meta_info.at("DoIPRemoteIP"), "127.0.0.1");
    // If the component looked up the connection by the tester address's first owner, the port of
    // the first socket would stand here.
    EXPECT_EQ(doip.manager.requests[0]->meta_info.at("DoIPRemotePort"), std::to_string(ntohs(local.sin_port)));
}

TEST(Doip_loopback, header_nacks_close_where_they_must)
{
    Running_doip doip;
    {
        Tcp_tester tester(doip.port);
        // The second byte must be the complement of the first, 0xFD for 0x02. With 0x02 twice the
        // stream cannot be taken for DoIP, so the entity answers code 0x00 and closes.
        ASSERT_TRUE(tester.send(Bytes{0x02, 0x02, 0x00, 0x05, 0, 0, 0, 0}));
        EXPECT_EQ(tester.read(9), (Bytes{0x02, 0xFD, 0, 0, 0, 0, 0, 1, 0x00}));
        EXPECT_TRUE(tester.closed_by_peer());
    }
    {
        Tcp_tester tester(doip.port);
        activate(tester);
        // The payload is the two addresses without any diagnostic data, which is too short for
        // type 0x8001. Code 0x04 reports the length, and the connection is closed although the
        // tester was activated.
        ASSERT_TRUE(tester.send(message(0x8001, {0x0E, 0x80, 0x10, 0x01})));
        EXPECT_EQ(tester.read(9), (Bytes{0x02, 0xFD, 0, 0, 0, 0, 0, 1, 0x04}));
        EXPECT_TRUE(tester.closed_by_peer());
    }
}

TEST(Doip_loopback, a_second_connection_with_the_same_address_gets_the_alive_check_answer)
{
    Running_doip doip;
    Tcp_tester first(doip.port);
    activate(first);
    // Once its response is confirmed the first connection is idle again:
    // only an idle connection can be asked for an alive check.
    ASSERT_TRUE(first.send(diagnostic_message(0x0E80, 0x1001, {0x3E, 0x00})));
    // Acknowledgement and response are read together, 15 + 14 = 29 bytes, so the next bytes on
    // this stream can only be the alive check.
    ASSERT_EQ(first.read(15 + 14).size(), 29u);
    ASSERT_TRUE(nx::testing::eventually([&] { return doip.manager.confirmations_ok == 1; }));
    Tcp_tester second(doip.port);
    ASSERT_TRUE(second.send(routing_activation_request(0x0E80)));
    EXPECT_EQ(first.read(8), (Bytes{0x02, 0xFD, 0x00, 0x07, 0, 0, 0, 0}));
    // Type 0x0008 answers the alive check with the tester's own address, 0x0E80. With it the first
    // connection keeps the address.
    ASSERT_TRUE(first.send(message(0x0008, {0x0E, 0x80})));
    const Bytes refused = second.read(17);
    ASSERT_EQ(refused.size(), 17u);
    // Byte 12 is the code, behind the header and the two addresses. 0x03 refuses the activation
    // because the address is in use on a live connection.
    EXPECT_EQ(refused[12], 0x03);
    EXPECT_TRUE(second.closed_by_peer());
}

TEST(Doip_loopback, shutdown_ends_promptly_with_testers_connected)
{
    auto doip = std::make_unique<Running_doip>();
    Tcp_tester tester(doip->port);
    activate(tester);
    // A second connection that has sent nothing is open during the shutdown, so the activated and
    // the unactivated kind both have to be ended.
    Tcp_tester idle(doip->port);
    const auto start = std::chrono::steady_clock::now();
    // The shutdown is called here to be timed, and the destructor of Running_doip calls it once
    // more. It must therefore stand a second call.
    doip->doip->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // The activation answer has been read completely, so the next thing this socket can report is
    // the end of the stream.
    EXPECT_TRUE(tester.closed_by_peer());
}

// A power-mode service that never answers: the request waits until the
// handler is stopped.
class Silent_power_mode final : public app_interface::Power_mode_handler_if {
public:
    std::atomic<bool> waiting{false};
    std::uint8_t get_power_mode() override
    {
        // Set before the loop, so a test that sees it knows that the request has entered the
        // handler and will stay there.
        waiting = true;
        while (!stopped) {
            std::this_thread::sleep_for(1ms);
        }
        return app_interface::power_mode_not_ready;
    }
    void cancel() override {}
    void start_find_service(const std::string&) override {}
    // Called on another thread than the one that waits in get_power_mode, hence the atomic flag.
    // The waiting loop looks at it about every millisecond.
    void stop() override { stopped = true; }

private:
    std::atomic<bool> stopped{false};
};

TEST(Doip_loopback, shutdown_releases_a_request_that_waits_for_a_silent_service)
{
    nx::testing::Temp_dir folder{"doip_"};
    Echo_manager manager;
    const std::uint16_t port = nx::testing::free_tcp_port();
    auto power_mode = std::make_unique<Silent_power_mode>();
    // The reference is taken before the pointer is moved into the component, which then owns the
    // handler. It may be used only while the component lives.
    auto& silent = *power_mode;
    // The component is put together by hand, with the real network classes, because this
    // constructor takes the power-mode handler as its last argument.
    auto doip = std::make_unique<DOIP>(
        0, manager, std::make_unique<network::Network>(std::make_unique<network::Socket_handler>(), nullptr),
        std::make_unique<wrapper::Upper_layer_wrapper>(0, manager), port, std::move(power_mode));
    doip->set_config(load(folder, test_configuration()));
    // Declared after the component, so if an ASSERT leaves the test early this thread is joined
    // before the component is destroyed. udp_exchange gives up after 2 s, which bounds that join.
    std::jthread asking([&] { udp_exchange(port, header(0x4003, 0)); });
    // Without this wait the shutdown could run before the request reaches the handler, and the
    // test would pass with nothing to release.
    ASSERT_TRUE(nx::testing::eventually([&] { return silent.waiting.load(); }));
    // The service would hold it for good: the bound is a loaded machine's.
    const auto start = std::chrono::steady_clock::now();
    doip->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    asking.join();
}

// A power-mode handler that answers 0x01 once the test lets it (as a slow
// service within its time limit would).
class Held_power_mode final : public app_interface::Power_mode_handler_if {
public:
    std::atomic<bool> asked{false};
    std::atomic<bool> released{false};
    std::uint8_t get_power_mode() override
    {
        asked = true;
        while (!released) {
            std::this_thread::sleep_for(1ms);
        }
        // 0x01 differs from the "not supported" 0x02 and the "not ready" 0x00, so the test can
        // tell the handler's own answer from a substitute.
        return 0x01;
    }
    void cancel() override {}
    void start_find_service(const std::string&) override {}
    // Stopping releases the loop as well, so a shutdown does not wait for a test that never set
    // the flag.
    void stop() override { released = true; }
};

// While a power mode request waits for its service, a tester's round trip
// goes on; the request then gets the service's answer.
TEST(Doip_loopback, a_power_mode_request_waiting_for_its_service_holds_up_no_tester)
{
    nx::testing::Temp_dir folder{"doip_"};
    Echo_manager manager;
    const std::uint16_t port = nx::testing::free_tcp_port();
    auto power_mode = std::make_unique<Held_power_mode>();
    auto& held = *power_mode;
    auto doip = std::make_unique<DOIP>(
        0, manager, std::make_unique<network::Network>(std::make_unique<network::Socket_handler>(), nullptr),
        std::make_unique<wrapper::Upper_layer_wrapper>(0, manager), port, std::move(power_mode));
    // Set before set_config, because the servers start there and a request could arrive at once.
    manager.handler = doip.get();
    doip->set_config(load(folder, test_configuration()));
    {
        // A request the core refuses for its length asks nobody.
        EXPECT_EQ(udp_exchange(port, message(0x4003, {0x00})), (Bytes{0x02, 0xFD, 0, 0, 0, 0, 0, 1, 0x04}));
        EXPECT_FALSE(held.asked);
        Tcp_tester tester(port);
        activate(tester);
        Bytes answer;
        // A plain thread has to be joined before it is destroyed, or the program ends. For that
        // reason nothing between here and the join may return: the results are only collected, and
        // the ASSERTs come afterwards.
        std::thread asking([&] { answer = udp_exchange(port, header(0x4003, 0)); });
        const bool asked = nx::testing::eventually([&] { return held.asked.load(); });
        Bytes acknowledgement;
        Bytes response;
        if (asked) {
            if (tester.send(diagnostic_message(0x0E80, 0x1001, {0x3E, 0x00}))) {
                acknowledgement = tester.read(15);
                response = tester.read(14);
            }
        }
        // The release has to come before the join, since the asking thread waits for the answer
        // that this flag lets out. It is also set when the handler was not asked in time.
        held.released = true;
        asking.join();
        ASSERT_TRUE(asked);
        EXPECT_EQ(acknowledgement,
                  (Bytes{0x02, 0xFD, 0x80, 0x02, 0, 0, 0, 7, 0x10, 0x01, 0x0E, 0x80, 0x00, 0x3E, 0x00}));
        EXPECT_EQ(response, (Bytes{0x02, 0xFD, 0x80, 0x01, 0, 0, 0, 6, 0x10, 0x01, 0x0E, 0x80, 0x7E, 0x00}));
        // The last byte is the handler's 0x01. It arrives only if the tester's round trip ended
        // within the 2 s that udp_exchange waits.
        EXPECT_EQ(answer, (Bytes{0x02, 0xFD, 0x40, 0x04, 0, 0, 0, 1, 0x01}));
    }
    // The same order as in the destructor of Running_doip: the component stops first, then the
    // manager's thread ends, and only then is the pointer to the component cleared.
    doip->shutdown();
    manager.stop();
    manager.handler = nullptr;
}

// A VIN service that answers once the test lets it.
class Held_vin final : public app_interface::Vin_handler_if {
public:
    std::atomic<bool> asked{false};
    std::atomic<bool> released{false};
    void cancel() override {}
    app_interface::Vin read() override
    {
        // Set on the thread that asks for the VIN and read by the test, which thereby knows that
        // the announcement is being held.
        asked = true;
        while (!released) {
            std::this_thread::sleep_for(1ms);
        }
        app_interface::Vin vin{};
        vin.fill('W');
        return vin;
    }
    bool is_cancelled() override { return false; }
    void start_find_service(const std::string&) override {}
    void stop_find_service() override {}
    // The service counts as present from the start, so the component has no reason to put off the
    // question.
    bool is_service_available() override { return true; }
    void stop() override { released = true; }
};

// The first announcement's VIN is asked for on the core thread; while the
// service has not answered, a tester's round trip goes on.
TEST(Doip_loopback, an_announcement_waiting_for_the_vin_service_holds_up_no_tester)
{
    nx::testing::Temp_dir folder{"doip_"};
    Echo_manager manager;
    const std::uint16_t port = nx::testing::free_tcp_port();
    auto vin = std::make_unique<Held_vin>();
    auto& held = *vin;
    auto doip = std::make_unique<DOIP>(
        0, manager, std::make_unique<network::Network>(std::make_unique<network::Socket_handler>(), nullptr),
        std::make_unique<wrapper::Upper_layer_wrapper>(0, manager), port, nullptr, std::move(vin));
    manager.handler = doip.get();
    auto document = test_configuration();
    // This replaces the whole vin entry. With the fixed value gone, the VIN has to come from the
    // handler passed in above.
    document["doip"]["vin"] = {{"service_instance_id", "vin"}};
    // This must return while the VIN is still outstanding: the flag that lets the handler answer
    // is set further down on this same thread.
    doip->set_config(load(folder, document));
    {
        Tcp_tester tester(port);
        const bool asked = nx::testing::eventually([&] { return held.asked.load(); });
        Bytes activation;
        Bytes acknowledgement;
        Bytes response;
        // No ASSERT is used while the VIN is held, so the release below is reached on every path.
        // A step that fails leaves its buffer empty, and the comparisons then report it.
        if (asked && tester.send(routing_activation_request(0x0E80))) {
            activation = tester.read(17);
            if (tester.send(diagnostic_message(0x0E80, 0x1001, {0x3E, 0x00}))) {
                acknowledgement = tester.read(15);
                response = tester.read(14);
            }
        }
        held.released = true;
        ASSERT_TRUE(asked);
        EXPECT_EQ(activation, activation_ok);
        EXPECT_EQ(acknowledgement,
                  (Bytes{0x02, 0xFD, 0x80, 0x02, 0, 0, 0, 7, 0x10, 0x01, 0x0E, 0x80, 0x00, 0x3E, 0x00}));
        EXPECT_EQ(response, (Bytes{0x02, 0xFD, 0x80, 0x01, 0, 0, 0, 6, 0x10, 0x01, 0x0E, 0x80, 0x7E, 0x00}));
    }
    doip->shutdown();
    manager.stop();
    manager.handler = nullptr;
}

// A power-mode application that takes every Get and never answers.
class Unanswering_power_mode_service : public oz::dm::doip::skeleton::DoIPPowerModeInformationSkeleton {
public:
    Unanswering_power_mode_service()
        : DoIPPowerModeInformationSkeleton("pm", oz::com::cpp_binding::Method_call_processing_mode::event)
    {
        PowerMode.RegisterGetHandler([this] {
            std::lock_guard lock(mutex);
            // The promise is stored and never given a value, so its future stays pending as long
            // as the service lives. The deque matters too: adding a promise at its end leaves the
            // earlier ones where they are.
            return promises.emplace_back().get_future();
        });
        PowerMode.Update(0);
    }

private:
    std::mutex mutex;
    std::deque<nx::com::Promise<std::uint8_t>> promises;
};

// Power mode requests get "not ready" and a tester's round trips go on.
TEST(Doip_loopback, a_power_mode_service_that_never_answers_holds_up_nobody)
{
    // Declared first and so destroyed last, after the component and the service that use it.
    oz::com::runtime::Component_singleton runtime{true, ""};
    Unanswering_power_mode_service service;
    service.OfferService();
    auto document = test_configuration();
    // The name has to equal the instance id the service was constructed with, or the component
    // would not find it.
    document["doip"]["power_mode_instance_id"] = "pm";
    Running_doip doip(document);
    Tcp_tester tester(doip.port);
    activate(tester);
    const Bytes not_ready{0x02, 0xFD, 0x40, 0x04, 0, 0, 0, 1, 0x00};
    // Not ready once the service is found (before, "not supported").
    ASSERT_TRUE(nx::testing::eventually([&] { return udp_exchange(doip.port, header(0x4003, 0)) == not_ready; }));
    for (int round = 0; round < 5; ++round) {
        // An answer that takes longer than 2 s comes back from udp_exchange as an empty buffer, so
        // the comparison also checks that "not ready" is sent in time.
        EXPECT_EQ(udp_exchange(doip.port, header(0x4003, 0)), not_ready) << round;
        ASSERT_TRUE(tester.send(diagnostic_message(0x0E80, 0x1001, {0x3E, 0x00})));
        EXPECT_EQ(tester.read(15),
                  (Bytes{0x02, 0xFD, 0x80, 0x02, 0, 0, 0, 7, 0x10, 0x01, 0x0E, 0x80, 0x00, 0x3E, 0x00}))
            << round;
        EXPECT_EQ(tester.read(14), (Bytes{0x02, 0xFD, 0x80, 0x01, 0, 0, 0, 6, 0x10, 0x01, 0x0E, 0x80, 0x7E, 0x00}))
            << round;
    }
    service.StopOfferService();
}

// Sockets numbered above 1023 are served like any other.
TEST(Doip_loopback, descriptors_above_1023_are_served)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 1200) {
        NX_SKIP_MISSING("a descriptor limit of 1200 or more (it is " + std::to_string(limit.rlim_max) + ")");
    }
    // The limit belongs to the whole process, so the old one is kept and put back at the end for
    // the tests that follow.
    const rlimit saved = limit;
    // The soft limit is raised to 1200 if it is lower and left alone if it is higher. The hard
    // limit was checked above, so raising it needs no privilege.
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, 1200);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    std::vector<int> filler;
    // The system hands out the lowest free descriptor number, so filling the numbers from below
    // pushes later sockets above 1023. That is the last number an fd_set for select can hold.
    for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0 && fd < 1030;
         fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
        filler.push_back(fd);
    }
    {
        // The inner scope ends the component and the tester before the fillers are closed and the
        // limit is lowered again.
        Running_doip doip;
        Tcp_tester tester(doip.port);
        // Checks the setup itself: without it the test could pass on ordinary low descriptors.
        EXPECT_GT(tester.fd(), 1023);
        activate(tester);
        ASSERT_TRUE(tester.send(diagnostic_message(0x0E80, 0x1001, {0x3E, 0x00})));
        EXPECT_EQ(tester.read(15).size(), 15u);
        EXPECT_EQ(tester.read(14).size(), 14u);
    }
    for (const int fd : filler) {
        ::close(fd);
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

void expect_served_on_ipv6(std::uint16_t port);

// Either entry saying "ipv6" puts both servers on IPv6; an entry that says
// "ipv4" then serves on its interface's IPv6 address.
TEST(Doip_loopback, the_servers_run_on_ipv6_when_the_configuration_says_so)
{
    const struct {
        const char* tcp;
        const char* udp;
    } cases[] = {{"ipv6", "ipv6"}, {"ipv4", "ipv6"}, {"ipv6", "ipv4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("tcp ") + c.tcp + ", udp " + c.udp);
        // Both entries start out with the IPv6 loopback address. An entry that is switched to
        // "ipv4" below gets an IPv4 address, so the server can take its IPv6 one only from the
        // interface.
        nlohmann::json document = test_configuration("lo", "::1");
        for (auto& element : document["doip"]["network"]) {
            element["version"] = element["protocol"] == "tcp" ? c.tcp : c.udp;
            if (element["version"] == "ipv4") {
                element["address"] = "127.0.0.1";
            }
        }
        // The optional lets the component be built inside ASSERT_NO_THROW and still live for the
        // check after it. It is destroyed at the end of each pass, before the next configuration
        // is tried.
        std::optional<Running_doip> doip;
        ASSERT_NO_THROW(doip.emplace(document));
        expect_served_on_ipv6(doip->port);
    }
}

// Does by hand over IPv6 what Tcp_tester and udp_exchange do, since both of those are tied to
// IPv4. Its ASSERTs leave this function only, so the remaining cases of the caller still run.
void expect_served_on_ipv6(std::uint16_t port)
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
    const Bytes request = routing_activation_request(0x0E80);
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    Bytes answer(17);
    timeval timeout{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    // MSG_WAITALL collects the 17 bytes in one call even if they arrive in pieces. When the 3 s
    // limit strikes first, the count is smaller or negative and the ASSERT fails.
    ASSERT_EQ(::recv(fd, answer.data(), answer.size(), MSG_WAITALL), 17);
    EXPECT_EQ(answer, activation_ok);

    const int udp = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ::setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    // Asked while the TCP socket above is still open, so the status must count one connection.
    const Bytes status_request = header(0x4001, 0);
    ::sendto(udp, status_request.data(), status_request.size(), 0, reinterpret_cast<sockaddr*>(&address),
             sizeof(address));
    // The buffer is larger than the 15 bytes expected, so a datagram that is too long shows up in
    // the comparison and is not cut to fit.
    Bytes status(64);
    const ssize_t n = ::recv(udp, status.data(), status.size(), 0);
    status.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    // One connection registered: the tester's.
    EXPECT_EQ(status, (Bytes{0x02, 0xFD, 0x40, 0x02, 0, 0, 0, 7, 0x01, 0x0F, 0x01, 0x00, 0x10, 0x00, 0x00}));
    ::close(udp);
    ::close(fd);
}

// One change to an otherwise valid configuration: the value is written at the place in the JSON
// document that the pointer names.
struct Refused_case {
    const char* name;
    nlohmann::json::json_pointer where;
    nlohmann::json value;
};

TEST(Doip_loopback, configuration_values_out_of_range_refuse_the_start)
{
    using P = nlohmann::json::json_pointer;
    // Several values lie just past a limit: 0x10000 is one more than 16 bits hold, 256 one more
    // than 8 bits hold. The 5 and 3 byte lists miss their required lengths of 6 and 2 by one.
    const std::vector<Refused_case> cases{
        {"source above 16 bits", P("/doip/tester/0/source"), 0x10000},
        {"negative target", P("/doip/tester/0/routing/0/target"), -1},
        {"activation above 8 bits", P("/doip/tester/0/routing/0/activation"), 256},
        {"EntityId of 5 bytes", P("/doip/EntityId"), {1, 2, 3, 4, 5}},
        {"GroupId byte above 255", P("/doip/GroupId/0"), 300},
        {"LogicalAddr of 3 bytes", P("/doip/LogicalAddr"), {1, 2, 3}},
        {"fractional physical address", P("/sw_cluster/addresses/physical"), 16.5},
        {"no udp element", P("/doip/network/1/protocol"), "sctp"},
        {"tester without a physical route", P("/doip/tester/1/routing/0/target"), 0xE400},
    };
    for (const auto& c : cases) {
        nlohmann::json document = test_configuration();
        // Each pointer names an element that test_configuration already has, so the value is
        // replaced and the rest of the document stays valid. Each pass starts from a fresh copy.
        document[c.where] = c.value;
        nx::testing::Temp_dir folder{"doip_"};
        Echo_manager manager;
        auto doip = create_component(0, manager, nx::testing::free_tcp_port());
        // Loading stands inside the macro, so an exception from parsing counts as a refusal just
        // like one from set_config.
        EXPECT_ANY_THROW(doip->set_config(load(folder, document))) << c.name;
        // The shutdown has to work on a component whose configuration was refused.
        doip->shutdown();
    }
    // More than 32 functional routes would name channels the core lacks.
    nlohmann::json document = test_configuration();
    // The tester already has one route to 0xE400, so these 33 bring it to 34, above the limit of
    // 32.
    for (int i = 0; i < 33; ++i) {
        document["doip"]["tester"][0]["routing"].push_back({{"target", 0xE400}});
    }
    nx::testing::Temp_dir folder{"doip_"};
    Echo_manager manager;
    auto doip = create_component(0, manager, nx::testing::free_tcp_port());
    EXPECT_THROW(doip->set_config(load(folder, document)), std::out_of_range);
    doip->shutdown();
}

TEST(Doip_loopback, servers_that_cannot_start_fail_the_start)
{
    // The port taken by another socket on the same address.
    const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at zero, so the bind picks a free one. getsockname then tells which, and
    // the first case gives that number to the component.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::uint16_t port = ntohs(address.sin_port);
    const struct {
        const char* name;
        nlohmann::json document;
        std::uint16_t port;
    } cases[] = {
        {"port taken", test_configuration(), port},
        {"no such interface", test_configuration("nx_absent0"), nx::testing::free_tcp_port()},
        {"address not on the interface", test_configuration("lo", "192.0.2.1"), nx::testing::free_tcp_port()},
    };
    for (const auto& c : cases) {
        nx::testing::Temp_dir folder{"doip_"};
        Echo_manager manager;
        auto doip = create_component(0, manager, c.port);
        // The type tells the two kinds of refusal apart: std::out_of_range, expected for too many
        // routes, is not derived from std::runtime_error.
        EXPECT_THROW(doip->set_config(load(folder, c.document)), std::runtime_error) << c.name;
        doip->shutdown();
    }
    ::close(taken);
}

// The real network object, except that the servers whose ids the case
// names refuse to start; records what the lower layer asks of it.
class Refusing_network final : public network::Network_if {
public:
    // The ids are those the real network gives out when servers are created, 0, 1 and 2 in the
    // cases of this test.
    explicit Refusing_network(std::vector<std::uint32_t> refused) : m_refused(std::move(refused)) {}

    // Returns a copy made under the lock, so the caller can look at it while the component goes on
    // recording calls.
    std::vector<std::string> calls()
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    void shutdown() override { m_network.shutdown(); }
    std::uint32_t create_server(std::uint8_t protocol, std::uint16_t port,
                                network::Network_receiver_if& receiver) override
    {
        // The real server is created first because the record needs its id. Creation is never
        // refused here, only the start.
        const std::uint32_t id = m_network.create_server(protocol, port, receiver);
        record((protocol == 0 ? "create tcp " : "create udp ") + std::to_string(id));
        return id;
    }
    bool start_server(std::uint32_t id) override
    {
        // Recorded before the decision, so a refused start appears in the list as well.
        record("start " + std::to_string(id));
        // For a refused id the right-hand side is not evaluated: the real server does not start,
        // and the caller gets false as from a genuine failure.
        return std::find(m_refused.begin(), m_refused.end(), id) == m_refused.end() && m_network.start_server(id);
    }
    bool stop_server(std::uint32_t id) override
    {
        record("stop " + std::to_string(id));
        return m_network.stop_server(id);
    }
    bool is_server_running(std::uint32_t id) override { return m_network.is_server_running(id); }
    bool is_server_created(std::uint8_t protocol, bool multicast) override
    {
        return m_network.is_server_created(protocol, multicast);
    }
    bool response(std::uint32_t id, std::uint16_t connection, const Bytes& message) override
    {
        // Passed straight on and not recorded. Only create, start and stop enter the list that the
        // test compares.
        return m_network.response(id, connection, message);
    }
    bool response(std::uint32_t id, const network::Client_entry& destination, const Bytes& message) override
    {
        return m_network.response(id, destination, message);
    }
    std::unique_ptr<network::Client_entry> get_announcement_destination(std::uint16_t port) override
    {
        return m_network.get_announcement_destination(port);
    }
    bool close_socket(std::uint32_t id, std::uint16_t connection) override
    {
        return m_network.close_socket(id, connection);
    }
    std::string get_local_ip_address() override { return m_network.get_local_ip_address(); }
    std::string get_client_ip_address_port(std::uint32_t id, std::uint16_t connection, std::uint16_t& port) override
    {
        return m_network.get_client_ip_address_port(id, connection, port);
    }
    void set_config(const oz::dm::foundation::configuration::Configuration& configuration) override
    {
        m_network.set_config(configuration);
    }
    void populate_active_interfaces() override { m_network.populate_active_interfaces(); }

private:
    void record(std::string call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }

    network::Network m_network{std::make_unique<network::Socket_handler>(), nullptr};
    const std::vector<std::uint32_t> m_refused;
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// The servers start in the order UDP, multicast, TCP, each only when the
// one before runs; one that does not start stops those before it.
TEST(Doip_loopback, a_server_that_does_not_start_stops_the_ones_before_it_and_no_later_one_is_made)
{
    // With the multicast server 1 refused, server 0 is stopped and no TCP server is even created.
    // With the TCP server 2 refused, 0 and 1 are stopped in that order. The refused server itself
    // gets no stop.
    const struct {
        const char* name;
        std::vector<std::uint32_t> refused;
        std::vector<std::string> calls;
    } cases[] = {
        {"multicast", {1}, {"create udp 0", "start 0", "create udp 1", "start 1", "stop 0"}},
        {"tcp",
         {2},
         {"create udp 0", "start 0", "create udp 1", "start 1", "create tcp 2", "start 2", "stop 0", "stop 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nx::testing::Log_capture log;
        nx::testing::Temp_dir folder{"doip_"};
        Echo_manager manager;
        auto owned = std::make_unique<Refusing_network>(c.refused);
        Refusing_network& network = *owned;
        DOIP doip(0, manager, std::move(owned), std::make_unique<wrapper::Upper_layer_wrapper>(0, manager),
                  nx::testing::free_tcp_port());
        EXPECT_THROW(doip.set_config(load(folder, test_configuration())), std::runtime_error);
        // The list may hold further stops by now, so it is cut to the expected length before the
        // comparison. A shorter list keeps its length and fails.
        auto calls = network.calls();
        // The shutdown's stops follow.
        calls.resize(std::min(calls.size(), c.calls.size()));
        EXPECT_EQ(calls, c.calls);
        EXPECT_TRUE(log.contains_text("Lower_layer_wrapper::soad_open_socon::DM servers failed to start"));
        doip.shutdown();
        auto creates = [](const std::vector<std::string>& list) {
            return std::count_if(list.begin(), list.end(),
                                 [](const std::string& call) { return call.starts_with("create"); });
        };
        // Read again after the shutdown: the whole run may have created two servers in the first
        // case and three in the second.
        EXPECT_EQ(creates(network.calls()), creates(c.calls)) << "no server made later";
    }
}

// The transport tells its manager that it stopped, under its own id. A
// component never configured (a start-up that failed early) shuts down
// without anything to stop.
TEST(Doip_loopback, stop_tells_the_manager_under_the_handler_s_id)
{
    nx::testing::Log_capture log;
    Echo_manager manager;
    // The id 7 differs from the -1 that the manager holds before any stop and from the 0 used
    // elsewhere, so a fixed or default id would not pass.
    auto doip = create_component(7, manager, nx::testing::free_tcp_port());
    EXPECT_EQ(manager.stopped_handler, -1);
    doip->Stop();
    EXPECT_EQ(manager.stopped_handler, 7);
    EXPECT_EQ(doip->GetHandlerId(), 7);
    EXPECT_FALSE(doip->NotifyReestablishment());
    // Nothing was configured, so the shutdown must not wait for or stop a thread that was not
    // started. The missing log line below shows that it did not.
    doip->shutdown();
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kInfo, "DM->DOIP shutdown requested ..."));
    EXPECT_FALSE(log.contains_text("Lower Layer Wrapper Shutdown")) << "no transmit thread was started";
}

// The runtime's retention and resume do not reach the transport: a tester
// connected before them is still served after them.
TEST(Doip_loopback, retention_and_resume_leave_the_transport_serving)
{
    Running_doip doip;
    Tcp_tester tester(doip.port);
    activate(tester);
    // Going through the base reference picks the lower-case stop, reset and start that the runtime
    // calls, as opposed to the transport's own Initialize and Start, which follow.
    foundation::Component_if& component = *doip.doip;
    component.stop();
    component.reset();
    component.start();
    doip.doip->Initialize();
    doip.doip->Start();
    // The same connection is used without a new activation, so both the socket and the tester's
    // registration must have survived the calls.
    ASSERT_TRUE(tester.send(diagnostic_message(0x0E80, 0x1001, {0x3E, 0x00})));
    EXPECT_EQ(tester.read(15), (Bytes{0x02, 0xFD, 0x80, 0x02, 0, 0, 0, 7, 0x10, 0x01, 0x0E, 0x80, 0x00, 0x3E, 0x00}));
    EXPECT_EQ(tester.read(14), (Bytes{0x02, 0xFD, 0x80, 0x01, 0, 0, 0, 6, 0x10, 0x01, 0x0E, 0x80, 0x7E, 0x00}));
}

// Tries the import itself in the interpreter that later runs the tester script, so a missing DoIP
// module counts as unavailable, not only a missing scapy.
bool scapy_available()
{
    nx::testing::Child_process probe({"/usr/bin/python3", "-c", "import scapy.contrib.automotive.doip"});
    return probe.wait_for_exit() && probe.exited_with(0);
}

// An outside tester speaks to the entity, and tshark's DoIP dissector reads
// everything the entity sent in the meantime.
TEST(Doip_loopback, an_outside_tester_on_scapy_is_served_and_the_frames_decode_cleanly)
{
    if (!scapy_available()) {
        NX_SKIP_MISSING("python3-scapy is not installed");
    }
    Running_doip doip;
    const std::string capture = doip.folder.file("doip.pcapng");
    const std::string port = std::to_string(doip.port);
    std::unique_ptr<nx::testing::Child_process> dumpcap;
    const std::string tshark = nx::testing::find_program("tshark");
    // Capturing on the interface is done only as root. Otherwise dumpcap stays empty: the tester
    // still runs and is checked, and only the part on the frames is skipped.
    if (!tshark.empty() && geteuid() == 0) {
        dumpcap = std::make_unique<nx::testing::Child_process>(
            std::vector<std::string>{tshark, "-i", "lo", "-f", "port " + port, "-w", capture},
            doip.folder.file("tshark.err"));
        ASSERT_TRUE(nx::testing::eventually([&] {
            // tshark writes this text to its error output when the capture begins. Without the
            // wait the first frames of the tester could be missing from the file.
            return nx::testing::read_file(doip.folder.file("tshark.err")).find("Capturing on") != std::string::npos;
        }, nx::testing::slow_start_timeout));
    }
    nx::testing::Child_process tester({"/usr/bin/python3", DOIP_TESTER_SCRIPT, "127.0.0.1", port, "--inactivity"});
    ASSERT_TRUE(tester.wait_for_exit(30s)) << tester.output();
    EXPECT_TRUE(tester.exited_with(0)) << tester.output() << tester.errors();
    // The script prints this at its end, so an exit status of 0 from a run that stopped halfway is
    // not enough.
    EXPECT_NE(tester.output().find("done"), std::string::npos) << tester.output();
    if (!dumpcap) {
        NX_SKIP_MISSING(tshark.empty() ? "tshark is not installed, to capture" : "root, to capture with tshark");
    }
    // Gives the capture time to take in the last frames. SIGINT then lets tshark finish the file
    // properly, which a harder signal would not.
    std::this_thread::sleep_for(500ms);
    dumpcap->kill(SIGINT);
    ASSERT_TRUE(dumpcap->wait_for_exit());
    // Only the entity's own DoIP frames: the tester sends broken ones on
    // purpose, and what TCP's analysis flags (a full window while the
    // too-large message is skipped, a segment the capture missed) is no DoIP
    // fault.
    nx::testing::Child_process reader(
        {tshark, "-r", capture, "-d", "tcp.port==" + port + ",doip", "-d", "udp.port==" + port + ",doip", "-Y",
         "(tcp.srcport == " + port + " || udp.srcport == " + port +
             ") && (_ws.malformed || (doip && _ws.expert.severity >= warning && !tcp.analysis.flags))"});
    ASSERT_TRUE(reader.wait_for_exit(30s));
    EXPECT_TRUE(reader.exited_with(0)) << reader.errors();
    // The filter lets through only frames with a fault, so no output means that none was found.
    // The -d options are needed because the port is a free one that tshark would not recognise as
    // DoIP.
    EXPECT_EQ(reader.output(), "");
    nx::testing::Child_process count({tshark, "-r", capture, "-d", "tcp.port==" + port + ",doip", "-d",
                                      "udp.port==" + port + ",doip", "-Y",
                                      "doip && (tcp.srcport == " + port + " || udp.srcport == " + port + ")"});
    ASSERT_TRUE(count.wait_for_exit(30s));
    const std::string frames = count.output();
    // Guards the check above, which an empty capture would pass too. tshark prints one line for
    // each matching frame, and more than ten are required.
    EXPECT_GT(std::count(frames.begin(), frames.end(), '\n'), 10) << frames;
}

// The entity and the tester on two hosts: network namespaces joined by a
// veth pair. The tester sees the entity's announcements on the broadcast
// address of the link.
TEST(Doip_network_namespace, an_outside_tester_on_another_host_sees_announcements_and_is_served)
{
    if (!scapy_available()) {
        NX_SKIP_MISSING("python3-scapy is not installed");
    }
    auto entity_host = nx::testing::Net_namespace::create();
    auto tester_host = nx::testing::Net_namespace::create();
    if (!entity_host || !tester_host) {
        NX_SKIP_MISSING("network namespaces of its own");
    }
    ASSERT_TRUE(nx::testing::join_veth(*entity_host, "10.77.0.1/24", *tester_host, "10.77.0.2/24"));

    nx::testing::Temp_dir folder{"doip_"};
    // The prefix makes the tester's command run in its own namespace, while this test's process
    // stays where it is.
    std::vector<std::string> arguments = tester_host->exec_prefix();
    arguments.insert(arguments.end(),
                     {"/usr/bin/python3", DOIP_TESTER_SCRIPT, "10.77.0.1", "13400", "--announcements", "--broadcast",
                      "--inactivity"});
    nx::testing::Child_process tester(arguments);
    // The tester must be listening before the entity starts, because the announcements are sent at
    // the start and are not there for one who comes later.
    ASSERT_TRUE(tester.wait_for_output("listening")) << tester.errors();

    Echo_manager manager;
    // No port is passed, unlike in the other tests, so the component uses its default. The tester
    // is told 13400, and the two have to agree.
    auto doip = create_component(0, manager);
    manager.handler = doip.get();
    // The stack's sockets are made by the thread that configures it.
    std::thread inside([&] {
        // Entering a namespace affects this one thread. The sockets made in it stay in that
        // namespace after the thread has ended, so the thread can be joined at once.
        entity_host->enter_this_thread();
        doip->set_config(load(folder, test_configuration("veth0", "10.77.0.1")));
    });
    inside.join();
    // The tester's own pace: on a busy machine scapy takes its time.
    ASSERT_TRUE(tester.wait_for_exit(120s)) << tester.output();
    EXPECT_TRUE(tester.exited_with(0)) << tester.output() << tester.errors();
    // Each name has to appear in the script's output, so a step that the script left out is
    // noticed even when it exits with 0.
    for (const char* check :
         {"three announcements", "tester present round trip", "no takeover", "UDP 0x4003 power mode",
          "UDP subnet broadcast vehicle identification", "UDP limited broadcast vehicle identification", "alive check",
          "inactivity close", "done"}) {
        EXPECT_NE(tester.output().find(check), std::string::npos) << check << "\n" << tester.output();
    }
    doip->shutdown();
    manager.stop();
    manager.handler = nullptr;
}

} // namespace
} // namespace oz::dm::doip::test
