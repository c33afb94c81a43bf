#include "sfw/util/Time/Timestamp.h"
#include "sfw/util/Versions.h"
#include "sfw/util/cValueTools.h"

#include "log_capture_channel.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

using Wexa::Util::cValueTools;

TEST(Timestamp, MillisecondsSinceTheReferenceRoundedDown)
{
    Wexa::Timestamp::initSystemTime(Poco::Timestamp() - 12345 * 1000);
    const int64_t t10 = Wexa::Timestamp::createTimestamp().asMilliseconds();
    const int64_t t1000 = Wexa::Timestamp::createTimestamp(1000);
    const int64_t t1 = Wexa::Timestamp::createTimestamp(1).asMilliseconds();
    const int64_t t0 = Wexa::Timestamp::createTimestamp(0);
    // A few milliseconds may pass between the calls.
    EXPECT_GE(t10, 12340);
    EXPECT_LT(t10, 12400);
    EXPECT_EQ(t10 % 10, 0);
    EXPECT_EQ(t1000, 12000);
    EXPECT_GE(t1, 12345);
    EXPECT_LT(t1, 12400);
    EXPECT_EQ(t0, 0);
    // Later stamps never go backwards.
    int64_t previous = t1;
    for (int i = 0; i < 1000; ++i) {
        const int64_t now = Wexa::Timestamp::createTimestamp(1);
        EXPECT_GE(now, previous);
        previous = now;
    }
    Wexa::Timestamp::initSystemTime(Poco::Timestamp());
}

class Test_version : public Wexa::VersionInfo {
public:
    Test_version(const std::string& product, const std::string& platform, const std::string& variant,
                 const std::string& serial, const std::string& shortHash)
    {
        init("full", shortHash, "tag", "branch", "params", product, platform, variant, serial);
    }
};

TEST(VersionInfo, RecordTextAndLayout)
{
    Test_version version("7", "3", "02", "1,234", "abcdef123456");
    const WeXa_VersionInfo_t& record = version.getVersionInfo();
    EXPECT_EQ(record.product, 7);
    EXPECT_EQ(record.platform, 3);
    EXPECT_EQ(record.variant, 2);
    EXPECT_EQ(record.serial, 1234u);
    EXPECT_STREQ(record.gitHash, "abcdef123");
    EXPECT_EQ(version.getVersion(), "7.302.1,234.abcdef123");
    EXPECT_EQ(version.asString(), "Version information: 7.302.1,234.abcdef123\n");
    EXPECT_EQ(version.getGitHashShorth(), "abcdef123456");
    EXPECT_EQ(version.getBuildParameters(), "params");

    static_assert(sizeof(WeXa_VersionInfo_t) == 24, "host record size");
    static_assert(offsetof(WeXa_VersionInfo_t, serial) == 8, "serial offset");
    static_assert(offsetof(WeXa_VersionInfo_t, gitHash) == 12, "gitHash offset");
}

TEST(VersionInfo, InvalidNumbersAreLoggedAndStoredAsZero)
{
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_INFORMATION);
    Test_version version("100", "12", "x", "100000", "abc");
    EXPECT_EQ(version.getVersionInfo().product, 0);
    EXPECT_EQ(version.getVersionInfo().platform, 0);
    EXPECT_EQ(version.getVersionInfo().variant, 0);
    EXPECT_EQ(version.getVersionInfo().serial, 0u);
    EXPECT_EQ(log.count("Warning: Invalid Product identifier '100' passed to Versions!"), 1u);
    EXPECT_EQ(log.count("Warning: Invalid Platform identifier '12' passed to Versions!"), 1u);
    EXPECT_EQ(log.count("Warning: Invalid Variant identifier 'x' passed to Versions!"), 1u);
    EXPECT_EQ(log.count("Warning: Invalid Serial '100000' passed to Versions!"), 1u);
    EXPECT_EQ(version.getVersion(), "100.12x.100000.abc");
}

TEST(cValueTools, BitsAndBytes)
{
    const uint8_t top = 0x80, all = 0xFF;
    EXPECT_TRUE(cValueTools::isListBitSet(0, &top, 1));
    EXPECT_TRUE(cValueTools::isBitSet(7, &top, 1));
    EXPECT_FALSE(cValueTools::isBitSet(8, &all, 1));
    EXPECT_FALSE(cValueTools::isListBitSet(8, &all, 1));
    EXPECT_TRUE(cValueTools::isBitSet(15, static_cast<uint16_t>(0x8000)));
    EXPECT_FALSE(cValueTools::isBitSet(8, static_cast<uint8_t>(0xFF)));
    EXPECT_FALSE(cValueTools::isBitSet(40, static_cast<uint32_t>(0xFFFFFFFF)));

    uint8_t buffer[2] = {0, 0};
    EXPECT_FALSE(cValueTools::setListBit(9, true, buffer, 1));
    EXPECT_EQ(buffer[1], 0);
    EXPECT_TRUE(cValueTools::setListBit(9, true, buffer, 2));
    EXPECT_EQ(buffer[1], 0x40);
    EXPECT_TRUE(cValueTools::setBit(9, true, buffer, 2));
    EXPECT_EQ(buffer[1], 0x42);
    EXPECT_TRUE(cValueTools::setBit(9, false, buffer, 2));
    EXPECT_EQ(buffer[1], 0x40);

    EXPECT_EQ(cValueTools::getSubValue(0xABCD, 0x0F00, 8, 1), 0x0B);
    EXPECT_EQ(cValueTools::getSubValue(0xABCD, 0x000F, 4, 0), 0xD0);
    EXPECT_EQ(cValueTools::getSubValue(0xABCD, 0xFFFF, 32, 1), 0);
    EXPECT_EQ(cValueTools::NibblesToByte(0x1F, 0x2), 0x2F);
    EXPECT_TRUE(cValueTools::isInRange(-1, -1, 5));
    EXPECT_FALSE(cValueTools::isInRangeU(6, 0, 5));

    uint8_t raw[4] = {1, 2, 3, 4};
    uint32_t expected32;
    uint16_t expected16;
    std::memcpy(&expected32, raw, 4);
    std::memcpy(&expected16, raw, 2);
    EXPECT_EQ(cValueTools::convert2UInt32(raw), expected32);
    EXPECT_EQ(cValueTools::convert2UInt16(raw), expected16);
}

}  // namespace
