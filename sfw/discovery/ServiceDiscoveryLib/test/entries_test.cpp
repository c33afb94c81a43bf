/*
 * Builds SOME/IP-SD service and eventgroup entries, writes them to their 16-byte wire form and
 * reads them back. Most tests start from fields(), change the entry through its constructor or
 * setters, and compare the bytes from sd_test::written with expected hex text or with single bytes
 * at fixed offsets. readBack closes the round trip and takes the type byte off first, because the
 * entry readers expect it to be consumed already. Several refusals are also checked through log
 * lines, which a Framework_log_capture must be in place to collect before the refused call.
 */
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Entry_Eventgroup.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Entry_Service.h"

#include "log_capture_channel.h"
#include "sd_bytes.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace Wexa::ServiceDiscovery;
using SOME_IP_SD_Types::EntryType;
using sd_test::bytes;
using sfw_util_test::Framework_log_capture;

// Shared starting values: service 0x1234, instance 1, major version 1. The expected texts and hex
// strings below depend on them, so changing one here changes those too.
SOME_IP_SD_Entry::CommonFields fields(EntryType::Type_t type, uint32_t ttl = 3)
{
    return SOME_IP_SD_Entry::CommonFields(type, 0x1234, 1, 1, ttl);
}

// An entry read back from its bytes after the type byte.
template <typename Entry>
std::unique_ptr<Entry> readBack(const std::string& wire)
{
    // The entry gets its type through the constructor, so the stream holds only the 15 bytes after
    // it. An empty wire makes substr throw std::out_of_range.
    std::istringstream in(wire.substr(1));
    auto entry = std::make_unique<Entry>(EntryType::Type_t(static_cast<uint8_t>(wire[0])));
    in >> *entry;
    return entry;
}

TEST(SdEntries, OfferWireAndText)
{
    SOME_IP_SD_Entry_Service offer(fields(EntryType::OFFER_SERVICE), 0);
    ASSERT_TRUE(offer.setFstOptionRun(OptionRun(0, 1)));
    EXPECT_EQ(offer.toString(0),
        "Service Entry: Type(OFFER_SERVICE), ServiceID(0x1234), InstanceID(0x1), FstOptionRun(0x0|0x1), "
        "SndOptionRun(0x0|0x0), TTL(3), MajorVersion(1), MinorVersion(0);");
    const std::string wire = sd_test::written(offer);
    // Bytes in order: type 01, the two run indexes 00 00, the packed run counts 10 (one option in
    // the first run, none in the second), service 1234, instance 0001, major version 01, TTL
    // 000003, minor version 00000000.
    EXPECT_EQ(sd_test::hex(wire), "01000010123400010100000300000000");
}

TEST(SdEntries, ValueConstructorsRefuseUnfitData)
{
    Framework_log_capture log;
    EXPECT_THROW(
        {
            try {
                // SUBSCRIBE belongs to eventgroup entries, so a service entry refuses it.
                SOME_IP_SD_Entry_Service(fields(EntryType::SUBSCRIBE), 0);
            } catch (const Poco::Exception& e) {
                EXPECT_EQ(e.message(), "Service Entry data invalid!");
                // Rethrown so that EXPECT_THROW still sees the exception after its message was
                // compared.
                throw;
            }
        },
        Poco::Exception);
    EXPECT_EQ(log.count("Error: Service SOME_IP_SD_Entry needs to be of type {FIND_SERVICE=0x00, OFFER_SERVICE=0x01}, "
                        "but 0xSUBSCRIBE given!"),
        1u);
    // The first pair fails on the type although counter 0 would fit; the second has a fitting type
    // but counter 16, one above the 4-bit maximum of 15. Both end in the same exception message,
    // so only the log tells them apart.
    for (auto bad : {std::make_pair(EntryType::OFFER_SERVICE, 0), std::make_pair(EntryType::SUBSCRIBE, 16)}) {
        try {
            SOME_IP_SD_Entry_Eventgroup(fields(bad.first), false, uint8_t(bad.second), 1);
            ADD_FAILURE() << "built";
        } catch (const Poco::Exception& e) {
            EXPECT_EQ(e.message(), "Eventgroup Entry data invalid!");
        }
    }
    EXPECT_EQ(log.count("Error: Eventgroup counter too large, given value '16' exceeds 4 Bit!"), 1u);
}

TEST(SdEntries, OptionRunLimitAndPacking)
{
    Framework_log_capture log;
    SOME_IP_SD_Entry_Service entry(fields(EntryType::FIND_SERVICE), 0);
    // 15 is the largest option count that fits its 4 bits; the index, here 2, has a byte of its
    // own.
    EXPECT_TRUE(entry.setFstOptionRun(OptionRun(2, 15)));
    EXPECT_FALSE(entry.setFstOptionRun(OptionRun(0, 16)));
    // The refused run changed nothing: the entry still holds the one set before.
    EXPECT_EQ(entry.getFstOptionRun(), OptionRun(2, 15));
    EXPECT_EQ(log.count("Error: setFstOptionRun: OptionRun number '16' too large for 4 Bit!"), 1u);
    EXPECT_FALSE(entry.setSndOptionRun(OptionRun(0, 16)));
    EXPECT_EQ(log.count("Error: setSndOptionRun: OptionRun number '16' too large for 4 Bit!"), 1u);

    entry.setFstOptionRun(OptionRun(0, 3));
    entry.setSndOptionRun(OptionRun(3, 1));
    const std::string wire = sd_test::written(entry);
    // Both counts share byte 3, the first run in the high nibble: 3 << 4 | 1 = 0x31.
    EXPECT_EQ(static_cast<uint8_t>(wire[3]), 0x31);
    auto back = readBack<SOME_IP_SD_Entry_Service>(wire);
    EXPECT_TRUE(back->isValid());
    EXPECT_EQ(back->getFstOptionRun(), OptionRun(0, 3));
    EXPECT_EQ(back->getSndOptionRun(), OptionRun(3, 1));
}

TEST(SdEntries, TtlKeepsTwentyFourBits)
{
    // 0xFFFFFF is the largest TTL the wire can hold. 0x1000003 needs a 25th bit, which is lost in
    // writing, so 3 comes back.
    for (auto c : {std::make_pair(0xFFFFFFu, 0xFFFFFFu), std::make_pair(0x1000003u, 3u)}) {
        SOME_IP_SD_Entry_Service entry(fields(EntryType::OFFER_SERVICE, c.first), 7);
        EXPECT_EQ(entry.getTTL(), c.first);
        auto back = readBack<SOME_IP_SD_Entry_Service>(sd_test::written(entry));
        EXPECT_EQ(back->getTTL(), c.second);
        // The minor version follows the TTL on the wire, so reading 7 here shows that an oversized
        // TTL does not shift the bytes after it.
        EXPECT_EQ(back->getMinorVersion(), 7u);
    }
}

TEST(SdEntries, EventgroupFlagByte)
{
    SOME_IP_SD_Entry_Eventgroup group(fields(EntryType::SUBSCRIBE), true, 5, 0x4711);
    const std::string wire = sd_test::written(group);
    // Byte 13 holds the initial data request flag in its top bit and the counter in its low four:
    // 0x80 | 5 = 0x85.
    EXPECT_EQ(static_cast<uint8_t>(wire[13]), 0x85);
    std::string received = wire;
    // 0xF5 also sets the three bits between flag and counter. The reader has to ignore them and
    // still find flag true and counter 5.
    received[13] = static_cast<char>(0xF5);
    auto back = readBack<SOME_IP_SD_Entry_Eventgroup>(received);
    EXPECT_TRUE(back->isValid());
    EXPECT_TRUE(back->getInitialDataRequest());
    EXPECT_EQ(back->getCounter(), 5);
    EXPECT_EQ(back->getEventgroupID(), 0x4711);
    EXPECT_FALSE(group.setCounter(16));
    EXPECT_EQ(group.getCounter(), 5);
}

TEST(SdEntries, SettersLandInTheirWireFields)
{
    SOME_IP_SD_Entry_Service offer(fields(EntryType::OFFER_SERVICE), 0);
    EXPECT_TRUE(offer.setServiceID(0xABCD));
    EXPECT_TRUE(offer.setInstanceID(0x0002));
    EXPECT_TRUE(offer.setMajorVersion(9));
    EXPECT_TRUE(offer.setTTL(0x1000005));
    EXPECT_TRUE(offer.setMinorVersion(0x01020304));
    // The object keeps the whole TTL; the wire carries its low 24 bits.
    EXPECT_EQ(offer.getTTL(), 0x1000005u);
    EXPECT_EQ(sd_test::hex(sd_test::written(offer)), "01000000" "abcd0002" "09000005" "01020304");

    SOME_IP_SD_Entry_Eventgroup group(fields(EntryType::SUBSCRIBE), false, 0, 1);
    EXPECT_TRUE(group.setInitialDataRequest(true));
    EXPECT_TRUE(group.setEventgroupID(0x4712));
    EXPECT_TRUE(group.setCounter(3));
    const std::string wire = sd_test::written(group);
    // The last four bytes are a zero byte, the flag byte 0x80 | 3 = 0x83 and the eventgroup ID.
    EXPECT_EQ(sd_test::hex(wire.substr(12)), "00834712");
    auto back = readBack<SOME_IP_SD_Entry_Eventgroup>(wire);
    EXPECT_TRUE(back->getInitialDataRequest());
    EXPECT_EQ(back->getEventgroupID(), 0x4712);
}

TEST(SdEntries, ReadingChecks)
{
    Framework_log_capture log;
    // First run: number 0 but index 2; reported, still valid.
    auto odd = readBack<SOME_IP_SD_Entry_Service>(bytes("01 02 00 00 1234 0001 01 000003 00000000"));
    EXPECT_TRUE(odd->isValid());
    EXPECT_EQ(log.count("Debug: SOME_IP_SD_Entry_Service syntactically incorrect, 1st OptionRun number ==0, but "
                        "index != 0 (2)!"),
        1u);
    // The stream ends after 13 of the 15 bytes.
    auto cut = readBack<SOME_IP_SD_Entry_Service>(bytes("01 00 00 10 1234 0001 01 000003 0000"));
    // Unlike the odd option run above, a short read makes the entry invalid.
    EXPECT_FALSE(cut->isValid());
    // Only the last field, the four-byte minor version, is cut, so the log speaks of 2 out of 4
    // bytes and not of the whole entry.
    EXPECT_EQ(log.count("Debug: SOME_IP_SD_Entry_Service size=4, but 2 read by deserialisation!"), 1u);
}

TEST(SdEntries, TypeTextsAndReservedInstance)
{
    EXPECT_EQ(SOME_IP_SD_Types::entryTypeText(0x2A), "UNKNOWN 0x2a");
    std::ostringstream out;
    out << SOME_IP_SD_Types::EntryType(7);
    EXPECT_EQ(out.str(), "SUBSCRIBE_ACK");
    EXPECT_TRUE(SOME_IP_SD_Entry::isReservedInstanceID(0x0000));
    // 0xFFFF stands for any instance in SOME/IP-SD and does not count as reserved.
    EXPECT_FALSE(SOME_IP_SD_Entry::isReservedInstanceID(0xFFFF));
}

}  // namespace
