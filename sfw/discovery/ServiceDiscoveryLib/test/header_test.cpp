/*
 * Checks the 16-byte SOME/IP header: its defaults, its setters, the checks made while reading, the
 * reserved ID ranges and the 24-bit stream helpers. Each header works on a MetaData passed by
 * pointer, which must outlive it. For reading, that object says how many bytes of the packet are
 * left, and a successful read lowers the number by the header size. The length field counts what
 * follows it, so a message is always 8 bytes larger than its length says.
 */
#include "DataLayer/SOME_IP/SOME_IP.h"

#include "log_capture_channel.h"
#include "sd_bytes.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using Wexa::ServiceDiscovery::SOME_IP;
using Wexa::ServiceDiscovery::SOME_IP_SD_Types::MetaData;
using sd_test::bytes;
using sfw_util_test::Framework_log_capture;

TEST(SomeIpHeader, DefaultsWireAndText)
{
    MetaData meta(0);
    SOME_IP header(&meta);
    EXPECT_TRUE(header.isValid());
    EXPECT_EQ(header.getRequestID(), 0x00000001u);
    EXPECT_EQ(header.getSize(), 16u);
    // The default length of 8 covers the request ID and the four single-byte fields after it, that
    // is, a header without payload; with the 8 bytes before them this gives the size of 16.
    EXPECT_EQ(sd_test::hex(sd_test::written(header)), "ffff810000000008000000010101020" "0");
    EXPECT_EQ(header.toString(0),
        "SOME/IP: ServiceID(0xffff), MethodID(0x8100), Length(8), ClientID(0x0), SessionID(0x1), "
        "ProtocolVersion(0x1), InterfaceVersion(0x1), MessageType(0x2), ReturnCode(0x0)");
    // The message ID is the service ID in the upper 16 bits and the method ID in the lower 16.
    header.setMessageID(0xFFFE8100);
    EXPECT_EQ(header.getServiceID(), 0xFFFE);
    EXPECT_EQ(header.getMethodID(), 0x8100);
}

TEST(SomeIpHeader, SettersLandInTheirWireFields)
{
    MetaData meta(0);
    SOME_IP header(&meta);
    EXPECT_TRUE(header.setServiceID(0x1234));
    EXPECT_TRUE(header.setMethodID(0x5678));
    EXPECT_EQ(header.getMessageID(), 0x12345678u);
    EXPECT_TRUE(header.setRequestID(0xABCD0042));
    EXPECT_EQ(header.getClientID(), 0xABCD);
    EXPECT_EQ(header.getSessionID(), 0x0042);
    EXPECT_TRUE(header.setClientID(0x0102));
    // Setting the client ID replaces only the upper half of the request ID; session 0x0042 stays.
    EXPECT_EQ(header.getRequestID(), 0x01020042u);
    EXPECT_TRUE(header.setProtocolVersion(3));
    EXPECT_TRUE(header.setInterfaceVersion(4));
    EXPECT_TRUE(header.setMessageType(0x80));
    EXPECT_TRUE(header.setReturnCode(0x01));
    EXPECT_EQ(sd_test::hex(sd_test::written(header)), "12345678" "00000008" "01020042" "03048001");
    EXPECT_EQ(header.toString(1),
        "\tSOME/IP: ServiceID(0x1234), MethodID(0x5678), Length(8), ClientID(0x102), SessionID(0x42), "
        "ProtocolVersion(0x3), InterfaceVersion(0x4), MessageType(0x80), ReturnCode(0x1)");
}

TEST(SomeIpHeader, NullMetaDataIsInvalid)
{
    Framework_log_capture log;
    SOME_IP header(nullptr);
    EXPECT_FALSE(header.isValid());
    EXPECT_EQ(log.count("Error: SOME_IP: received nullptr as metaData!"), 1u);
}

TEST(SomeIpHeader, LengthAndRemainingBytesChecks)
{
    struct Case {
        uint32_t length;
        int64_t remaining;
        bool valid;
        int64_t left;
        const char* log;
    };
    // Length 11 is below the minimum of 12. Length 12 means a message of 12 + 8 = 20 bytes: with
    // 20 left it is accepted and 20 - 16 = 4 remain, with 19 left it is refused. A refused header
    // leaves the remaining count as it was.
    const Case cases[] = {
        {11, 100, false, 100, "Debug: SOME_IP-SD message too short, length=11, which is <12!"},
        {12, 20, true, 4, nullptr},
        {12, 19, false, 19, "Debug: SOME_IP-SD message length-error, message size=20, but only 19 Bytes left!"},
    };
    for (const Case& c : cases) {
        Framework_log_capture log;
        std::ostringstream raw;
        MetaData sendMeta(0);
        SOME_IP out(&sendMeta);
        out.setLength(c.length);
        raw << out;
        // The extra zero bytes keep the stream from running short, so only the length and the
        // remaining count decide the result.
        std::istringstream in(raw.str() + std::string(8, '\0'));
        MetaData meta(c.remaining);
        SOME_IP header(&meta);
        in >> header;
        EXPECT_EQ(header.isValid(), c.valid) << c.length;
        EXPECT_EQ(meta.remainingPacketLength, c.left) << c.length;
        if (c.log != nullptr) {
            EXPECT_EQ(log.count(c.log), 1u) << c.log;
        }
    }
}

TEST(SomeIpHeader, ShortHeaderIsInvalid)
{
    Framework_log_capture log;
    // Ten bytes: message ID, length 12 and half a request ID. The 100 remaining bytes in meta
    // would be enough, so it is the short stream that makes the header invalid.
    std::istringstream in(bytes("ffff8100 0000000c 0000"));
    MetaData meta(100);
    SOME_IP header(&meta);
    in >> header;
    EXPECT_FALSE(header.isValid());
    EXPECT_EQ(log.count("Debug: SOME_IP header size=20, but 10 read by deserialisation and length field contains '12'!"), 1u);
}

TEST(SomeIpHeader, ReservedIds)
{
    // 0xFF00 and 0xFF5F are reserved; the next list takes their outer neighbours 0xFEFF and
    // 0xFF60, so a limit that is off by one shows up.
    for (uint16_t id : {0x0000, 0xFF00, 0xFF5F}) {
        EXPECT_TRUE(SOME_IP::isReservedServiceID(id)) << id;
    }
    for (uint16_t id : {0x0001, 0xFEFF, 0xFF60, 0xFFFF}) {
        EXPECT_FALSE(SOME_IP::isReservedServiceID(id)) << id;
    }
    for (uint16_t id : {0x0000, 0x7FFF, 0x8000, 0xFFFF}) {
        EXPECT_TRUE(SOME_IP::isReservedMethodID(id)) << id;
    }
    // 0x8100, the default method ID of the header, must not count as reserved.
    for (uint16_t id : {0x0001, 0x8001, 0x8100, 0xFFFE}) {
        EXPECT_FALSE(SOME_IP::isReservedMethodID(id)) << id;
    }
}

TEST(SomeIpHeader, TwentyFourBitFields)
{
    std::ostringstream out;
    // The value has a bit above the 24th; the writer drops the top byte 01 and keeps abcdef.
    Wexa::ServiceDiscovery::writeToStream_UInt24(out, 0x01ABCDEF, Poco::BinaryWriter::BIG_ENDIAN_BYTE_ORDER);
    EXPECT_EQ(sd_test::hex(out.str()), "abcdef");
    // These values contain the bytes 0A and 20, line feed and space, which a formatted stream read
    // would skip as whitespace.
    for (uint32_t value : {0x0A200Au, 0x200A20u, 0xFFFFFFu, 0u}) {
        std::ostringstream o;
        Wexa::ServiceDiscovery::writeToStream_UInt24(o, value, Poco::BinaryWriter::BIG_ENDIAN_BYTE_ORDER);
        std::istringstream in(o.str());
        // Starts at 1 so that the value 0 passes only if the reader really stores it.
        uint32_t back = 1;
        EXPECT_EQ(Wexa::ServiceDiscovery::readFromStream_UInt24(in, back, Poco::BinaryReader::BIG_ENDIAN_BYTE_ORDER), 3);
        EXPECT_EQ(back, value);
    }
}

}  // namespace
