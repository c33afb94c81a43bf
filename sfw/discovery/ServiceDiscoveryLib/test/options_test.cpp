/*
 * Checks how endpoint, load-balancing and placeholder options turn into bytes and text, and which
 * input they refuse. Options built from values are written out and compared as hex, while options
 * read from bytes go through readBack, which starts behind the type byte, so the option type comes
 * from the constructor argument. Bad wire data yields an option that reports itself invalid,
 * whereas bad constructor values throw. A log capture confirms the reason in both cases.
 */
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_IPv4.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_IPv6.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_LoadBalancing.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_Placeholder.h"

#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_Pimpl.h"
#include "log_capture_channel.h"
#include "sd_bytes.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace Wexa::ServiceDiscovery;
using SOME_IP_SD_Types::OptionL4Protocol;
using SOME_IP_SD_Types::OptionType;
using sd_test::bytes;
using sfw_util_test::Framework_log_capture;

// Reads an option from the bytes behind its type byte, as the option array does.
template <typename Option, typename... Args>
std::unique_ptr<Option> readBack(const std::string& behindType, std::istringstream& in, Args... args)
{
    // str() swaps the buffer and starts reading at its front, but it does not clear the stream's
    // error flags. A test that shares one stream between calls therefore has to put input that
    // runs dry last, as the cut IPv4 case does.
    in.str(behindType);
    auto option = std::make_unique<Option>(args...);
    in >> *option;
    return option;
}

TEST(SdOptions, Ipv6EndpointBytesAndText)
{
    SOME_IP_SD_Option_IPv6 option(OptionType::IP6_ENDPOINT, std::string("fd00::5"), 8080, OptionL4Protocol::TCP);
    EXPECT_EQ(option.getSize(), 24u);
    // The length 0x0015 is 21: reserved byte 1, address 16, reserved byte 1, protocol 1 and port
    // 2. It leaves out the length field itself (2) and the type byte (1), which gives the size 24.
    // Port 8080 is 0x1f90, high byte first.
    EXPECT_EQ(sd_test::hex(sd_test::written(option)), "00150600fd000000000000000000000000000005" "00061f90");
    EXPECT_EQ(option.toString(1), "\tIPv6 Option: Type(ENDPOINT), IP6([fd00::5]:8080), L4(TCP);");
    EXPECT_EQ(SOME_IP_SD_Option_IPv6::toByteStream(option.getIP()), bytes("fd000000000000000000000000000005"));
}

TEST(SdOptions, Ipv4ReadingRules)
{
    Framework_log_capture log;
    std::istringstream in;
    // The reserved byte behind the address is replaced by 0.
    auto reserved = readBack<SOME_IP_SD_Option_IPv4>(bytes("00 c0a80001 7f 11 7530"), in, OptionType::IP4_ENDPOINT);
    EXPECT_TRUE(reserved->isValid());
    // Length 9 and type 0x04 are written although the input held neither; the 0x7f of the input
    // has become 00, and 0x7530 is port 30000.
    EXPECT_EQ(sd_test::hex(sd_test::written(*reserved)), "00090400c0a800010011" "7530");
    EXPECT_EQ(reserved->toString(0), "IPv4 Option: Type(ENDPOINT), IP4(192.168.0.1:30000), L4(UDP);");
    EXPECT_EQ(reserved->getIP().toString(), "192.168.0.1");
    EXPECT_EQ(sd_test::hex(std::string(reinterpret_cast<const char*>(reserved->getIP_asBytes()), 4)), "c0a80001");
    EXPECT_EQ(reserved->getPort(), 30000);
    EXPECT_EQ(reserved->getL4Protocol(), OptionL4Protocol::UDP);

    // An unknown protocol does not throw while reading: the object exists but is invalid, so a
    // reader has to ask isValid() before using it.
    auto badProto = readBack<SOME_IP_SD_Option_IPv4>(bytes("00 c0a80001 00 00 7530"), in, OptionType::IP4_ENDPOINT);
    EXPECT_FALSE(badProto->isValid());
    EXPECT_EQ(log.count("Debug: IPv4 SOME_IP_SD_Option needs L4-Protocol UDP (0x11) or TCP (0x06), but 0x00 given!"), 1u);

    // Declared length 10: reads its 8 payload bytes, leaves the tenth.
    auto longer = readBack<SOME_IP_SD_Option_IPv4>(bytes("00 c0a80001 00 06 0050 aa"), in, OptionType::IP4_ENDPOINT);
    EXPECT_TRUE(longer->isValid());
    // The length is the option's own fixed 9, one reserved byte plus 8 payload bytes, and does not
    // grow with the input. The surplus byte is still in the stream afterwards.
    EXPECT_EQ(longer->getLength(), 9);
    EXPECT_EQ(in.get(), 0xaa);

    // Six bytes are given: the first is the reserved one, which leaves 5 of the 8 payload bytes
    // that the log line counts.
    auto cut = readBack<SOME_IP_SD_Option_IPv4>(bytes("00 c0a80001 00"), in, OptionType::IP4_ENDPOINT);
    EXPECT_FALSE(cut->isValid());
    EXPECT_EQ(log.count("Debug: SOME_IP_SD_IPv4_Option size=8, but 5 read by deserialisation!"), 1u);
}

TEST(SdOptions, ValueConstructorsRefuseBadData)
{
    Framework_log_capture log;
    const uint8_t address[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
    struct Case {
        std::function<void()> build;
        const char* text;
    };
    // Each row breaks one condition: an option type of the other family, protocol NONE, or an
    // address of the other family. The expected text tells the array constructor from the string
    // constructor, and the IPv4 class from the IPv6 class.
    const Case cases[] = {
        {[&] { SOME_IP_SD_Option_IPv6(OptionType::IP4_ENDPOINT, address, 1, OptionL4Protocol::TCP); },
            "Array IP6-Option data invalid!"},
        {[&] { SOME_IP_SD_Option_IPv6(OptionType::IP4_ENDPOINT, std::string("fd00::5"), 1, OptionL4Protocol::TCP); },
            "String IP6-Option data invalid!"},
        {[&] { SOME_IP_SD_Option_IPv6(OptionType::IP6_ENDPOINT, std::string("fd00::5"), 1, OptionL4Protocol::NONE); },
            "String IP6-Option data invalid!"},
        // An address of the other family is refused, never half-copied.
        {[&] { SOME_IP_SD_Option_IPv6(OptionType::IP6_ENDPOINT, std::string("192.168.0.1"), 1, OptionL4Protocol::TCP); },
            "String IP6-Option data invalid!"},
        {[&] { SOME_IP_SD_Option_IPv4(OptionType::IP4_ENDPOINT, std::string("fd00::5"), 1, OptionL4Protocol::TCP); },
            "String IP4-Option data invalid!"},
        {[&] { SOME_IP_SD_Option_IPv4(OptionType::IP6_ENDPOINT, address, 1, OptionL4Protocol::TCP); },
            "Array IP4-Option data invalid!"},
    };
    for (const Case& c : cases) {
        // The message is compared exactly, so EXPECT_THROW would not be enough. ADD_FAILURE
        // catches a constructor that accepts the bad values.
        try {
            c.build();
            ADD_FAILURE() << "built: " << c.text;
        } catch (const Poco::Exception& e) {
            EXPECT_EQ(e.message(), c.text);
        }
    }
    // Two rows hand IP4_ENDPOINT to the IPv6 class, one through the array and one through the
    // string constructor, hence at least two such lines.
    EXPECT_GE(log.count("Error: IPv6 SOME_IP_SD_Option need to be of type {SOME_IP_SD_Types::OptionType::IP6_ENDPOINT=0x06, "
                        "SOME_IP_SD_Types::OptionType::IP6_MULTICAST=0x16, SOME_IP_SD_Types::OptionType::IP6_SD_ENDPOINT=0x26}, "
                        "but 0x04 given!"),
        2u);
    // Text that is no address at all fails in Poco's parser, so its own exception type arrives
    // instead of the option's message.
    EXPECT_THROW(SOME_IP_SD_Option_IPv6(OptionType::IP6_ENDPOINT, std::string("not an address"), 1, OptionL4Protocol::TCP),
        Poco::Net::InvalidAddressException);
    // With an address of the wrong family, toByteStream does not throw but returns an empty string
    // and logs, so callers have to check for that result.
    EXPECT_EQ(SOME_IP_SD_Option_IPv6::toByteStream(Poco::Net::IPAddress("192.168.0.1")), "");
    EXPECT_EQ(log.count("Error: toByteStream: given IP is not a IPv6 address!"), 1u);
}

TEST(SdOptions, LoadBalancingAndPlaceholder)
{
    std::istringstream in;
    auto lb = readBack<SOME_IP_SD_Option_LoadBalancing>(bytes("00 ffff 0000"), in);
    EXPECT_TRUE(lb->isValid());
    EXPECT_EQ(lb->toString(0), "LoadBalancing Option: Priority(65535), Weight(0);");
    EXPECT_EQ(lb->getPriority(), 0xFFFF);
    EXPECT_EQ(lb->getWeight(), 0);
    SOME_IP_SD_Option_LoadBalancing built(1, 2);
    EXPECT_EQ(built.getPriority(), 1);
    EXPECT_EQ(built.getWeight(), 2);
    // Length 5 is the reserved byte plus two 16-bit values; then come type 0x02, the reserved 00,
    // priority 0001 and weight 0002.
    EXPECT_EQ(sd_test::hex(sd_test::written(built)), "0005020000010002");

    // A placeholder is never a usable option, whatever its length, so it reports itself invalid
    // from the start.
    SOME_IP_SD_Option_Placeholder placeholder(7);
    EXPECT_FALSE(placeholder.isValid());
    EXPECT_EQ(placeholder.toString(0), "Placeholder Option: Length(7);<UNKNOWN OPTION TYPE>");

    // A placeholder only keeps an unknown option's place: it neither writes nor reads bytes.
    Framework_log_capture log;
    SOME_IP_SD_Option_Placeholder_Pimpl impl(7);
    std::ostringstream out;
    impl.serialise(out);
    EXPECT_EQ(out.str(), "");
    std::istringstream raw(bytes("0102"));
    EXPECT_EQ(impl.deserialise(raw), 0);
    // The read position has not moved, so a caller that meets an unknown option has to skip its
    // bytes itself.
    EXPECT_EQ(raw.tellg(), 0);
    EXPECT_EQ(log.count("Warning: Trying to serialise Placeholder-Option!"), 1u);
    EXPECT_EQ(log.count("Warning: Trying to deserialise Placeholder-Option!"), 1u);
}

}  // namespace
