/*
 * Builds SOME/IP service discovery messages in memory, writes them to bytes and parses those bytes
 * back, checking sizes, validity and logged text. Small helpers make one valid offer entry, one
 * IPv6 endpoint option, a message head with a freely chosen length, and big-endian integers. The
 * tests combine these into good datagrams or deliberately inconsistent ones. Log captures are
 * created before the call they observe, because refusals are recognised partly by their log lines.
 */
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Entry_Service.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Header.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_Configuration.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_IPv4.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_IPv6.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_LoadBalancing.h"

#include "log_capture_channel.h"
#include "sd_bytes.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace Wexa::ServiceDiscovery;
using SOME_IP_SD_Types::EntryType;
using SOME_IP_SD_Types::OptionL4Protocol;
using SOME_IP_SD_Types::OptionType;
using sd_test::bytes;
using sd_test::Parsed;
using sfw_util_test::Framework_log_capture;

// An OptionRun is a start index and a count. By default the entry refers to the one option at
// index 0 through its first run and to nothing through its second, so a message holding it needs
// at least one option for the reference to resolve.
SOME_IP_SD_Entry::Ptr offer(OptionRun first = OptionRun(0, 1), OptionRun second = OptionRun(0, 0))
{
    SOME_IP_SD_Entry::Ptr entry =
        new SOME_IP_SD_Entry_Service(SOME_IP_SD_Entry::CommonFields(EntryType::OFFER_SERVICE, 0xFFFE, 1, 1, 3), 0);
    entry->setFstOptionRun(first);
    entry->setSndOptionRun(second);
    return entry;
}

// Takes 24 bytes on the wire: 2 for the length, 1 for the type, and the 21 that the length field
// counts. The sums with 24 in the tests below rest on this.
SOME_IP_SD_Option::Ptr endpoint()
{
    return new SOME_IP_SD_Option_IPv6(OptionType::IP6_ENDPOINT, std::string("fd00::5"), 8080, OptionL4Protocol::TCP);
}

// Head (16 bytes) of an SD message whose length field says `length`.
std::string head(uint32_t length, uint16_t service = 0xFFFF, uint16_t method = 0x8100)
{
    // The length is written as given and not derived from a body, so a caller can make it disagree
    // with what follows. A consistent value is 8 (the rest of this head) + 12 (flags and two
    // length fields) + entries + options.
    SOME_IP_SD_Types::MetaData meta;
    SOME_IP header(&meta);
    header.setLength(length);
    header.setServiceID(service);
    header.setMethodID(method);
    return sd_test::written(header);
}

std::string u32(uint32_t v)
{
    // The four chars form an initializer list, so zero bytes are kept rather than ending the
    // string: 24 becomes 00 00 00 18.
    return bytes(sd_test::hex(std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}));
}

TEST(SdMessage, BuiltSizesAndRoundTrip)
{
    SOME_IP_SD_Header message(0);
    EXPECT_EQ(message.getSomeIP().getLength(), 8u);
    EXPECT_EQ(message.getSomeIP_SD().getFlags(), 0xE0);
    EXPECT_TRUE(message.addEntry(offer()));
    SOME_IP_SD_Option::Ptr option = endpoint();
    EXPECT_TRUE(message.addOption(option));
    const size_t l = option->getLength();
    // The SOME/IP length leaves out the first 8 bytes of the head. With l = 21 it is 8 + 12 + 16 +
    // 24 = 60, while the whole message is 68 bytes.
    EXPECT_EQ(message.getSomeIP().getLength(), 8 + 12 + 16 + (l + 3));
    EXPECT_EQ(message.getSize(), 16 + 12 + 16 + l + 3);
    message.setSessionID(0x1234);
    const std::string wire = sd_test::written(message);
    EXPECT_EQ(wire.size(), message.getSize());

    // Parsing must consume the message without trying to read beyond it, hence no eof, and writing
    // the result again must give identical bytes.
    Parsed back(wire);
    ASSERT_TRUE(back.usable());
    EXPECT_FALSE(back.in.eof());
    EXPECT_EQ(back.message.getSomeIP().getSessionID(), 0x1234);
    EXPECT_EQ(sd_test::written(back.message), wire);
    EXPECT_TRUE(back.message.getSomeIP_SD().areArraysValid());
}

TEST(SdMessage, BodyFieldSetters)
{
    SOME_IP_SD_Types::MetaData meta(0);
    SOME_IP_SD body(&meta, 0xE0);
    // overrideFlags replaces the whole byte, whereas setFlag adds bits to it: 0x00, then 0x40,
    // then 0x80 gives 0xC0.
    EXPECT_TRUE(body.overrideFlags(0x00));
    EXPECT_EQ(body.getFlags(), 0x00);
    EXPECT_TRUE(body.setFlag(0x40));
    EXPECT_TRUE(body.setFlag(0x80));
    EXPECT_EQ(body.getFlags(), 0xC0);
    // Replacing an array leaves the length fields as they were.
    EXPECT_TRUE(body.setEntries(SOME_IP_SD::EntryContainer{offer()}));
    EXPECT_TRUE(body.setOptions(SOME_IP_SD::OptionContainer{endpoint()}));
    EXPECT_EQ(body.getEntries().size(), 1u);
    EXPECT_EQ(body.getOptions().size(), 1u);
    EXPECT_EQ(body.getEntriesLength(), 0u);
    EXPECT_EQ(body.getOptionsLength(), 0u);
    EXPECT_TRUE(body.setEntriesLength(16));
    EXPECT_TRUE(body.setOptionsLength(24));
    // 4 flag bytes + 4 + 16 for the entries + 4 + 24 for the options = 52.
    EXPECT_EQ(body.getSize(), 52u);
    // In the entry, the byte 10 packs both run counts: 1 in the high half, 0 in the low half. In
    // the option, 0015 is the length 21, the later 06 is TCP and 1f90 is port 8080.
    EXPECT_EQ(sd_test::hex(sd_test::written(body)),
        "c0000000" "00000010" "01000010fffe00010100000300000000"
        "00000018" "00150600fd000000000000000000000000000005" "00061f90");
}

TEST(SdMessage, MovedMessageKeepsItsOwnBookkeeping)
{
    SOME_IP_SD_Header built(0);
    built.addEntry(offer());
    built.addOption(endpoint());
    const std::string wire = sd_test::written(built);
    // std::move on the temporary prevents its elision, so the move constructor really runs. The
    // temporary is destroyed at the end of this statement; a pointer left into it would dangle by
    // the time `moved` parses below.
    SOME_IP_SD_Header moved(std::move(SOME_IP_SD_Header(wire.size())));
    std::vector<SOME_IP_SD_Header> many;
    many.emplace_back(wire.size());
    many.emplace_back(wire.size());  // moves the first
    std::istringstream in(wire);
    in >> many.front();
    EXPECT_TRUE(many.front().getSomeIP().isValid());
    EXPECT_TRUE(many.front().getSomeIP_SD().isValid());
    std::istringstream again(wire);
    again >> moved;
    EXPECT_TRUE(moved.getSomeIP_SD().isValid());
}

TEST(SdMessage, ForceAddsInvalidItems)
{
    Framework_log_capture log;
    SOME_IP_SD_Header message(0);
    // An entry given only its type does not count as valid, which makes it fit to show both the
    // refusal and the forced add.
    SOME_IP_SD_Entry::Ptr empty = new SOME_IP_SD_Entry_Service(EntryType::OFFER_SERVICE);
    EXPECT_FALSE(message.addEntry(empty));
    EXPECT_EQ(log.count("Warning: addEntry: failed due to invalid Entry!"), 1u);
    EXPECT_FALSE(message.addEntry(SOME_IP_SD_Entry::Ptr()));
    EXPECT_EQ(log.count("Warning: addEntry: failed due to invalid Entry (nullptr)!"), 1u);
    EXPECT_TRUE(message.addEntry(empty, true));
    // A count of 1 also shows that the two refused calls stored nothing.
    EXPECT_EQ(message.getNumOfEntries(), 1u);
    EXPECT_FALSE(message.addOption(new SOME_IP_SD_Option_LoadBalancing()));
    EXPECT_EQ(log.count("Warning: addOption: failed due to invalid Option!"), 1u);
}

TEST(SdMessage, MalformedBodiesAreRefused)
{
    const std::string entry = sd_test::written(*offer().cast<SOME_IP_SD_Entry_Service>());
    const std::string ip6 = sd_test::written(*endpoint().cast<SOME_IP_SD_Option_IPv6>());
    const std::string flags = bytes("e0000000");
    // `log` is a piece of text that must be logged at least once while parsing; nullptr means that
    // the loop checks only the refusal.
    struct Case {
        const char* name;
        std::string datagram;
        const char* log;
    };
    // Each row breaks one relation between lengths and content. In the second, the header promises
    // 52 + 8 = 60 bytes but 16 + 4 + 4 + 16 = 40 exist. In the row with the short payload, four
    // zero bytes bring the datagram up to the promised 72, so the mismatch shows only after
    // parsing: 64 - 8 = 56 expected, 12 + 16 + 24 = 52 parsed.
    const Case cases[] = {
        {"entries length not a multiple of 16",
            head(8 + 12 + 24) + flags + u32(24) + entry + std::string(8, '\0') + u32(0),
            "Debug: SOME_IP_SD header length of entries '24' not a multiple of expected size '16'!"},
        {"entries longer than the datagram", head(8 + 12 + 32) + flags + u32(32) + entry,
            "Debug: SOME_IP-SD message length-error, message size=60, but only 40 Bytes left!"},
        {"entries beyond the datagram, header length short",
            head(8 + 12 + 16) + flags + u32(32) + entry + u32(0),
            "Debug: SOME_IP_SD header length of entries error '32' expected, but only 20 Bytes left!"},
        {"unknown entry type skipped, length short",
            head(8 + 12 + 32) + flags + u32(32) + bytes("03") + entry.substr(1) + entry + u32(0),
            "Debug: Failed to deserialise Entry due to unknown type 0x'03' @ Byte '1', trying to skip to next Entry!"},
        {"IPv4 option with length 10",
            head(8 + 12 + 16 + 13) + flags + u32(16) + entry + u32(13) + bytes("000a 04 00 c0a80001 00 06 0050 00"),
            "' (Entries|Options)!"},
        {"reserved service id", head(8 + 12) + flags + u32(0) + u32(0),
            nullptr},
        {"payload shorter than the header length", head(8 + 12 + 16 + 24 + 4) + flags + u32(16) + entry + u32(24) + ip6
                + std::string(4, '\0'),
            "Debug: SOME_IP-SD message payload length-error: 56 expected, but 52 parsed!"},
        {"cut inside an option", head(8 + 12 + 16 + 24) + flags + u32(16) + entry + u32(24) + ip6.substr(0, 10),
            "Debug: SOME_IP-SD message length-error"},
    };
    for (const Case& c : cases) {
        // A fresh capture for each row keeps lines logged by an earlier row from satisfying this
        // one.
        Framework_log_capture log;
        std::string datagram = c.datagram;
        // The row is built with the default service ID 0xFFFF, so its datagram is replaced here by
        // one with the reserved 0xFF10. Renaming the row would silently skip this.
        if (std::string(c.name) == "reserved service id") {
            datagram = head(8 + 12, 0xFF10) + flags + u32(0) + u32(0);
        }
        Parsed parsed(datagram);
        EXPECT_FALSE(parsed.usable()) << c.name;
        if (c.log != nullptr) {
            EXPECT_GE(log.count(c.log), 1u) << c.name << ": " << c.log;
        }
    }
    Framework_log_capture log;
    Parsed reserved(head(8 + 12, 0xFF10) + flags + u32(0) + u32(0));
    EXPECT_EQ(log.count("Debug: SOME_IP-SD message with reserved Service-ID received: 0xff10!"), 1u);
    EXPECT_EQ(reserved.message.getSomeIP_SD().getSize(), 12u);  // body not read
    // IDs other than the discovery defaults do not by themselves make a message unusable.
    Parsed other(head(8 + 12, 0x1234, 0x0001) + flags + u32(0) + u32(0));
    EXPECT_TRUE(other.usable());
}

TEST(SdMessage, PlaceholderKeepsIndicesAndRunsResolve)
{
    SOME_IP_SD_Header message(0);
    // This run asks for options 2, 3 and 4, but only 0 to 3 will exist.
    message.addEntry(offer(OptionRun(2, 3)));
    message.addEntry(offer(OptionRun(0, 1), OptionRun(0, 1)));
    message.addOption(endpoint());
    message.addOption(new SOME_IP_SD_Option_LoadBalancing(1, 2));
    message.addOption(new SOME_IP_SD_Option_Configuration(ConfigurationPairs{{"a", "b"}}));
    message.addOption(new SOME_IP_SD_Option_LoadBalancing(3, 4));
    // Must be taken after the last add, since the patch below edits these bytes directly.
    std::string wire = sd_test::written(message);
    // The second option becomes an unknown type 0x30 of length 5.
    const size_t second = 16 + 12 + 32 + 24;
    // The second option starts at 16 + 12 + 32 + 24 = 84, and its type follows the two length
    // bytes, at 86. Its length stays intact, so the parser can still step over it to the third
    // option.
    wire[second + 2] = 0x30;
    Framework_log_capture log;
    Parsed parsed(wire);
    ASSERT_TRUE(parsed.usable());
    EXPECT_EQ(log.count("Debug: Failed to deserialise Option due to unknown type 0x'30'"), 1u);
    const auto& options = parsed.message.getSomeIP_SD().getOptions();
    // The unknown option keeps its slot as an invalid placeholder. Dropping it would shift the
    // later options down and make the entries' runs point at the wrong ones.
    ASSERT_EQ(options.size(), 4u);
    EXPECT_FALSE(options[1]->isValid());
    EXPECT_TRUE(options[3]->isValid());

    const auto run = parsed.message.getEntryData(0);
    // The run is cut at the end of the array: options 2 and 3 are returned and the absent 4 is
    // left out.
    ASSERT_EQ(run.options.size(), 2u);
    EXPECT_EQ(run.options[0].get(), options[2].get());
    EXPECT_EQ(run.options[1].get(), options[3].get());
    const auto twice = parsed.message.getEntryData(1);
    // Both runs name option 0, and the result holds it twice, without removing duplicates.
    ASSERT_EQ(twice.options.size(), 2u);
    EXPECT_EQ(twice.options[0].get(), twice.options[1].get());
    // Only entries 0 and 1 exist; an index past them yields a null entry and no options.
    const auto none = parsed.message.getEntryData(2);
    EXPECT_TRUE(none.entry.isNull());
    EXPECT_TRUE(none.options.empty());
}

TEST(SdMessage, TextForms)
{
    SOME_IP_SD_Types::MetaData meta;
    SOME_IP_SD body(&meta, 0xE0);
    EXPECT_EQ(body.toString(0), "SOME/IP SD: Flags(0xe0), \nEntryLength(0)[\n]\nOptionLength(0)[\n]");
    body.addEntry(offer());
    EXPECT_FALSE(body.areArraysValid());
    SOME_IP_SD_Header message(0);
    const std::string text = message.toString(0);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("SOME_IP_SD_Header[\n\tSOME/IP: ServiceID(0xffff)", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - 5), "\t]\n]\n");
}

}  // namespace
