// Our message bytes checked against an independent SOME/IP decoder and
// encoder (scapy): what we write, scapy reads with the same fields; what
// scapy writes, our reader takes apart into the same messages. Skipped where
// python3-scapy is not installed.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "nx/testing/child_process.h"
#include "nx/testing/skip.h"
#include "oz/com/bridge/someip/protocol/message_reader.h"
#include "scapy_peer.h"
#include "test_support.h"

namespace oz::com::bridge::someip::protocol::test {
namespace {

// The first argument picks what the script does: "parse" reads messages given in hex, "build"
// prints datagrams of its own.
std::string run_peer(std::vector<std::string> arguments)
{
    return run_python_peer(SOMEIP_SCAPY_PEER, std::move(arguments));
}

// The same text as the peer prints for a message.
std::string describe(const Header& header, const std::uint8_t* begin, const std::uint8_t* end)
{
    std::ostringstream text;
    // The one-byte fields are widened to int, since a stream would print them as characters. The
    // first message below gives "4660 1057 12 16 65535 1 3 0 0 01020304".
    text << header.service_id() << ' ' << header.method_id() << ' ' << header.length() << ' ' << header.client_id()
         << ' ' << header.session_id() << ' ' << int{header.protocol_version()} << ' '
         << int{header.interface_version()} << ' ' << int{header.message_type()} << ' ' << int{header.return_code()}
         << ' ' << hex(begin, end);
    return text.str();
}

class Scapy_check : public ::testing::Test {
protected:
    // Runs before each test, so a test body starts the peer only where scapy can be imported. The
    // probe itself runs once for the whole process.
    void SetUp() override
    {
        if (!scapy_available()) {
            NX_SKIP_MISSING("python3-scapy is not installed");
        }
    }
};

TEST_F(Scapy_check, scapy_reads_our_messages_with_the_same_fields)
{
    // Between them the three messages set the largest session id, leave client and session at
    // their defaults, and carry a non-zero return code. Each goes with the payload of the same
    // index.
    std::vector<Message_tx> messages(3);
    messages[0].header.set_service_id(0x1234);
    messages[0].header.set_method_id(0x0421);
    messages[0].header.set_client_id(0x0010);
    messages[0].header.set_session_id(0xFFFF);
    messages[0].header.set_interface_version(3);
    messages[1].header.set_service_id(0x4321);
    messages[1].header.set_method_id(0x8005);
    messages[1].header.set_interface_version(1);
    messages[1].header.set_message_type(message_type::notification);
    messages[2].header.set_service_id(0x0001);
    messages[2].header.set_method_id(0x0002);
    messages[2].header.set_client_id(0xABCD);
    messages[2].header.set_session_id(7);
    messages[2].header.set_message_type(message_type::response);
    messages[2].header.set_return_code(0x20);
    const std::vector<Bytes> payloads = {{1, 2, 3, 4}, {}, Bytes(300, 0x5A)};

    std::vector<std::string> arguments{"parse"};
    std::vector<std::string> expected;
    for (std::size_t at = 0; at < messages.size(); ++at) {
        auto& message = messages[at];
        const auto buffer = std::make_shared<nx::com::runtime::Payload_buffer>(payloads[at]);
        message.payload.payload = nx::com::runtime::Payload_view(buffer);
        // Has to come before framing and describing, as both use the length it sets: 300 payload
        // bytes give 308.
        message.header.set_payload_size(buffer->size());
        arguments.push_back(hex(*frame(message)));
        expected.push_back(describe(message.header, buffer->data(), buffer->data() + buffer->size()));
    }
    // One text per message, compared in the order the messages were passed.
    EXPECT_EQ(split(run_peer(arguments)), expected);
}

TEST_F(Scapy_check, our_reader_takes_scapy_datagrams_apart_into_the_same_messages)
{
    // Each line holds a datagram in hex, then " = ", then the texts of its messages separated by
    // semicolons.
    const auto datagrams = split(run_peer({"build"}));
    ASSERT_FALSE(datagrams.empty());
    for (const auto& line : datagrams) {
        const auto separator = line.find(" = ");
        ASSERT_NE(separator, std::string::npos) << line;
        std::vector<std::string> received;
        Incident_log log;
        // A new reader for each line keeps one datagram's outcome from touching the next.
        Message_reader reader(Message_reader::Framing::datagram, [&](Message_rx&& message) {
            received.push_back(describe(message.header, message.payload.payload.begin, message.payload.payload.end));
        });
        // Starting with an ask for one header feeds the datagram in pieces.
        feed_datagram(reader, Message_reader::first_request(), from_hex(line.substr(0, separator)), log);
        // The 3 skips the separator " = " itself.
        EXPECT_EQ(received, split(line.substr(separator + 3), ';')) << line;
        EXPECT_TRUE(log.entries().empty());
    }
}

} // namespace
} // namespace oz::com::bridge::someip::protocol::test
