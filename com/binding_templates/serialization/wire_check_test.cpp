// Independent check of the wire form: our payload bytes are wrapped into
// SOME/IP messages by scapy and decoded again by Wireshark's dissector.
// Skipped where python3-scapy or tshark is not installed.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "test_types.h"
#include "nx/testing/skip.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/text.h"

namespace oz::com::someip::serialization::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// True only for exit status 0. The shell reports a program it can't find with a non-zero status,
// so this also serves as the test for an installed tool. All output is dropped; a caller that
// wants it uses run_and_capture.
bool command_succeeds(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Gives back standard output only. A pipe that can't be opened yields an empty string and the
// command's exit status is not reported, so callers have to judge the output itself.
std::string run_and_capture(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        // Appends by count, since the buffer is not NUL-terminated and the last read is usually
        // shorter than it.
        output.append(buffer, count);
    }
    ::pclose(pipe);
    return output;
}

// Two lower-case digits per byte without separators, the form in which tshark prints byte fields:
// 0xDE 0xAD becomes "dead". Script arguments and expected values both rely on it.
std::string to_hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const auto byte : bytes) {
        text += digits[byte >> 4U];
        text += digits[byte & 0x0FU];
    }
    return text;
}

using nx::testing::split;

TEST(Someip_wire_check, wireshark_decodes_our_payloads_as_written)
{
    const std::string python = "/usr/bin/python3";
    if (!command_succeeds(python + " -c 'import scapy.contrib.automotive.someip'")) {
        NX_SKIP_MISSING("python3-scapy is not installed");
    }
    if (!command_succeeds("tshark -v")) {
        NX_SKIP_MISSING("tshark is not installed");
    }
    const nx::testing::Temp_dir directory("someip_wire_");
    const auto pcap = directory.file("payloads.pcap");

    // A method call with plain arguments: structure, structure with strings,
    // map of strings, byte vector.
    Bytes plain;
    serialize_arguments(plain, binding_properties, Conversation_identifier{0x01, 0x0E80, 0x1234},
                        Conversation_status{1, "Default", "Locked"}, std::map<std::string, std::string>{{"SA", "0E80"}},
                        Bytes{0xDE, 0xAD});

    // A notification whose payload is a sequence of tagged members.
    Serialization_properties untagged_frame = binding_properties;
    // Without an outer length field the payload starts directly with the first tag, as a dissector
    // reading a bare sequence of members expects. The nested identifier keeps its 4-byte length
    // because its wire type 7 demands one.
    untagged_frame.struct_length_field_size = 0;
    Tagged_record record;
    record.flags = {0x5A, true};
    record.counter = {0x01020304, true};
    record.name = {"ab", true};
    record.samples = {{1, 2}, true};
    record.identifier = {{3, 4, 5}, true};
    Bytes tagged;
    serialize_dispatch(tagged, record, untagged_frame);

    const std::string script = NX_SOMEIP_WIRE_SCRIPT;
    // Each message is one argument: service, method, client, session, message type, return code
    // and payload in hex, joined by colons. The checks below expect the same values back.
    const std::string build = python + " " + script + " " + pcap + " 1234:0001:0042:0007:00:00:" + to_hex(plain) +
        " 5678:8002:0000:0008:02:00:" + to_hex(tagged);
    ASSERT_TRUE(command_succeeds(build)) << build;

    // The -e options fix the column order that the indices below depend on. Repeated fields are
    // joined by commas within a column, so '|' separates columns and ',' separates members.
    const std::string decode = "tshark -r " + pcap +
        " -d udp.port==30509,someip -o someip.payload_dissector_wtlv_default:TRUE"
        " -T fields -E separator='|' -E occurrence=a -E aggregator=,"
        " -e someip.serviceid -e someip.methodid -e someip.length -e someip.clientid -e someip.sessionid"
        " -e someip.messagetype -e someip.returncode -e someip.payload"
        " -e someip.payload.wtlvtag.wire_type -e someip.payload.wtlvtag.data_id -e someip.payload.unparsed"
        " 2>/dev/null";
    const auto lines = split(run_and_capture(decode), '\n');
    ASSERT_EQ(lines.size(), 2U) << decode;

    const auto call = split(lines[0], '|');
    // Only the first eight columns are compared for the call: its arguments carry no tags, so the
    // tag columns mean nothing here.
    ASSERT_GE(call.size(), 8U) << lines[0];
    EXPECT_EQ(call[0], "0x1234");
    EXPECT_EQ(call[1], "0x0001");
    // The SOME/IP length field counts the 8 header bytes that follow it as well as the payload.
    EXPECT_EQ(call[2], std::to_string(8 + plain.size()));
    EXPECT_EQ(call[3], "0x0042");
    EXPECT_EQ(call[4], "0x0007");
    EXPECT_EQ(call[5], "0x00");
    EXPECT_EQ(call[6], "0x00");
    EXPECT_EQ(call[7], to_hex(plain));

    const auto notification = split(lines[1], '|');
    ASSERT_EQ(notification.size(), 11U) << lines[1];
    EXPECT_EQ(notification[0], "0x5678");
    EXPECT_EQ(notification[1], "0x8002");
    EXPECT_EQ(notification[2], std::to_string(8 + tagged.size()));
    EXPECT_EQ(notification[5], "0x02");
    EXPECT_EQ(notification[7], to_hex(tagged));
    // The dissector found each member's tag and, from the wire type, where
    // its value ends (length fields included in the shown value).
    EXPECT_EQ(notification[8], "0,2,6,5,7");
    EXPECT_EQ(notification[9], "1,2,3,4,5");
    // The third value shows the included length: 0002 is the length of name, 6162 its text "ab".
    EXPECT_EQ(notification[10], "5a,01020304,00026162,0400010002,000000050300040005");
}

} // namespace
} // namespace oz::com::someip::serialization::test
