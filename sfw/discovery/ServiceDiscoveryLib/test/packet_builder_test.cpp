/*
 * Checks how service records become discovery messages and how received options are sorted into
 * typed slots. Most tests write the message that createSDPacket returns and parse those bytes
 * again, so they assert what a receiver would see and not the builder's own objects. Session IDs
 * come from a callback that the builder calls, and the tests watch how often it does. The two
 * extract functions are driven by tables of option lists with the expected verdict and log line.
 */
#include "DataLayer/SDPacketBuilder.h"

#include "log_capture_channel.h"
#include "sd_bytes.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace {

using namespace Wexa::ServiceDiscovery;
using SOME_IP_SD_Types::EntryType;
using SOME_IP_SD_Types::OptionL4Protocol;
using SOME_IP_SD_Types::OptionType;
using sfw_util_test::Framework_log_capture;

// Instance 4 and TTL 3 differ from what a new offer record starts with (0 and 120), so finding
// them in the message proves that they were copied from the record. Each call builds a fresh,
// equal record.
SDService::Ptr announced(const std::vector<std::string>& categories = {})
{
    SDService::Ptr r = new SDService(WexaServiceDescription(
        "media", {"1.0"}, categories, Poco::Net::IPAddress("fd00::5"), 8080, OptionL4Protocol::TCP, ""));
    r->setType(SDService::Type::ANNOUNCED);
    r->setInstanceId(4);
    r->setTTL(3);
    return r;
}

// Stands in for the source of session IDs: it hands out 7, 8 and so on, and counts the calls in
// taken.
struct Session {
    uint16_t next = 7;
    int taken = 0;
    std::function<uint16_t()> counter()
    {
        // The callback keeps a pointer to this Session, so the Session has to outlive each use of
        // the function.
        return [this] {
            ++taken;
            return next++;
        };
    }
};

TEST(SdPacketBuilder, OfferOfAnAnnouncedRecord)
{
    Session session;
    const SOME_IP_SD_Header message = SDPacketBuilder::createSDPacket(announced(), session.counter());
    EXPECT_EQ(message.getSomeIP().getSessionID(), 7);
    EXPECT_EQ(message.getSomeIP_SD().getFlags(), 0xE0);
    sd_test::Parsed back(sd_test::written(message));
    ASSERT_TRUE(back.usable());
    const auto data = back.message.getEntryData(0);
    ASSERT_EQ(data.options.size(), 2u);
    EXPECT_EQ(data.entry->getType(), EntryType::OFFER_SERVICE);
    // A run is a start index and a count. The first run (0, 1) covers the endpoint at index 0, the
    // second (1, 1) the configuration at index 1; swapping the options in the message would break
    // both.
    EXPECT_EQ(data.entry->getFstOptionRun(), OptionRun(0, 1));
    EXPECT_EQ(data.entry->getSndOptionRun(), OptionRun(1, 1));
    EXPECT_EQ(data.entry->getTTL(), 3u);
    EXPECT_EQ(data.entry->getInstanceID(), 4);
    EXPECT_EQ(data.entry->getServiceID(), 0xFFFE);
    // cast() gives a null pointer when the option has another type, so the null check has to come
    // before the use.
    const auto ip6 = data.options[0].cast<SOME_IP_SD_Option_IPv6>();
    ASSERT_FALSE(ip6.isNull());
    EXPECT_EQ(ip6->getType(), OptionType::IP6_ENDPOINT);
    EXPECT_EQ(ip6->getPort(), 8080);
    const auto conf = data.options[1].cast<SOME_IP_SD_Option_Configuration>();
    ASSERT_FALSE(conf.isNull());
    EXPECT_EQ(conf->getConfigurationPairs(), announced()->getConfiguration());
    std::ostringstream text;
    text << data;
    // Position 0 means that the text begins with the entry; the options follow it behind the bar.
    EXPECT_EQ(text.str().find("Service Entry: Type(OFFER_SERVICE)"), 0u);
    EXPECT_NE(text.str().find(" | [ IPv6 Option: Type(ENDPOINT), IP6([fd00::5]:8080), L4(TCP); Configuration Option:"),
        std::string::npos);
}

TEST(SdPacketBuilder, FindOfAWantedRecord)
{
    Session session;
    SDService::Ptr wanted = new SDService("media");
    wanted->setType(SDService::Type::WANTED);
    sd_test::Parsed back(sd_test::written(SDPacketBuilder::createSDPacket(wanted, session.counter())));
    ASSERT_TRUE(back.usable());
    const auto data = back.message.getEntryData(0);
    EXPECT_EQ(data.entry->getType(), EntryType::FIND_SERVICE);
    // A find carries no endpoint, so its first run is empty and the configuration, now the sole
    // option at index 0, is still named by the second run.
    EXPECT_EQ(data.entry->getFstOptionRun(), OptionRun(0, 0));
    EXPECT_EQ(data.entry->getSndOptionRun(), OptionRun(0, 1));
    ASSERT_EQ(data.options.size(), 1u);
    EXPECT_FALSE(data.options[0].cast<SOME_IP_SD_Option_Configuration>().isNull());
}

TEST(SdPacketBuilder, EndpointIsSentByItsBytes)
{
    // Poco writes ::5 as "::": an endpoint built from the text would be the
    // wildcard address.
    Session session;
    SDService::Ptr record = new SDService(WexaServiceDescription(
        "media", {"1.0"}, {}, Poco::Net::IPAddress("::5"), 8080, OptionL4Protocol::TCP, ""));
    record->setType(SDService::Type::ANNOUNCED);
    sd_test::Parsed back(sd_test::written(SDPacketBuilder::createSDPacket(record, session.counter())));
    ASSERT_TRUE(back.usable());
    const auto ip6 = back.message.getEntryData(0).options.at(0).cast<SOME_IP_SD_Option_IPv6>();
    ASSERT_FALSE(ip6.isNull());
    const uint8_t expected[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
    // The raw bytes are compared because the text form could not tell ::5 from the wildcard here.
    EXPECT_EQ(std::memcmp(ip6->getIP_asBytes(), expected, 16), 0);
}

// A refused record must not use up a session ID, since that would leave a gap in the sequence that
// receivers see. The builder therefore has to finish its checks, the size check included, before
// it calls the counter.
TEST(SdPacketBuilder, RefusalsTakeNoSessionId)
{
    Session session;
    SDService::Ptr none = announced();
    none->setType(SDService::Type::NONE);
    // Categories that make the one message larger than a datagram.
    std::vector<std::string> many;
    // Each category becomes an item "category=" plus 100 letters, 109 bytes and one length byte.
    // Twelve of them take 12 * 110 = 1320 bytes before the rest of the message is counted.
    for (int i = 0; i < 12; ++i) {
        many.push_back(std::string(100, char('a' + i)));
    }
    const SDService::Ptr huge = announced(many);
    struct Case {
        SDService::Ptr record;
        const char* cause;
    };
    const Case cases[] = {
        {none, "Failed to create SD packet - Invalid argument: "},
        {SDService::Ptr(), "Failed to create SD packet - Null pointer: "},
        {huge, "Failed to create SD packet - Out of range: message of "},
    };
    for (const Case& c : cases) {
        Framework_log_capture log;
        try {
            SDPacketBuilder::createSDPacket(c.record, session.counter());
            ADD_FAILURE() << c.cause;
        } catch (const Poco::RuntimeException& e) {
            // The exception text is the same for each refusal; the cause is found in the log
            // alone, which is why both are checked.
            EXPECT_EQ(e.message(), "Failed to create SD packet");
        }
        EXPECT_EQ(log.count(c.cause), 1u) << c.cause;
    }
    // Checked after the loop, so it covers all three refusals together.
    EXPECT_EQ(session.taken, 0);
}

TEST(SdPacketBuilder, OfferAndFindOptionSlots)
{
    const SOME_IP_SD_Option::Ptr ip6 =
        new SOME_IP_SD_Option_IPv6(OptionType::IP6_ENDPOINT, std::string("fd00::5"), 1, OptionL4Protocol::TCP);
    const SOME_IP_SD_Option::Ptr ip4 =
        new SOME_IP_SD_Option_IPv4(OptionType::IP4_ENDPOINT, std::string("10.0.0.1"), 1, OptionL4Protocol::TCP);
    const SOME_IP_SD_Option::Ptr conf = new SOME_IP_SD_Option_Configuration(ConfigurationPairs{{"a", "b"}});
    const SOME_IP_SD_Option::Ptr lb = new SOME_IP_SD_Option_LoadBalancing(1, 1);
    struct Case {
        std::vector<SOME_IP_SD_Option::Ptr> options;
        bool accepted;
        const char* log;
    };
    // An offer needs an endpoint and a configuration, while the load-balancing option and a second
    // endpoint of the other family may be added, in a free order. Each type has one slot: of {ip6,
    // ip6, conf} only two options find a place, hence "2/3".
    const Case offers[] = {
        {{ip6, conf}, true, nullptr},
        {{ip4, ip6, conf}, true, nullptr},
        {{ip6, conf, lb, ip4}, true, nullptr},
        {{ip6, ip6, conf}, false, "Failed to handle OFFER_SERVICE due to invalid Option types! (Found 2/3 Options)"},
        {{conf}, false, "Failed to handle OFFER_SERVICE due to invalid amount of Options: 1/[1-4]!"},
        {{ip6, conf, lb, ip4, conf}, false, "Failed to handle OFFER_SERVICE due to invalid amount of Options: 5/[1-4]!"},
    };
    for (const Case& c : offers) {
        Framework_log_capture log;
        // The slots are declared inside the loop, so each case starts with null pointers and
        // cannot pass on what an earlier one filled in.
        SOME_IP_SD_Option_IPv4::Ptr a;
        SOME_IP_SD_Option_IPv6::Ptr b;
        SOME_IP_SD_Option_Configuration::Ptr d;
        SOME_IP_SD_Option_LoadBalancing::Ptr e;
        EXPECT_EQ(SDPacketBuilder::extractOfferServiceOptions(c.options, a, b, d, e), c.accepted) << c.options.size();
        if (c.log != nullptr) {
            EXPECT_EQ(log.count(c.log), 1u) << c.log;
        }
    }
    // A find needs exactly one configuration and may add a load-balancing option. {lb} and {conf,
    // conf} have an allowed count and fail by type; the empty list fails by count.
    const Case finds[] = {
        {{conf}, true, nullptr},
        {{conf, lb}, true, nullptr},
        {{lb}, false, "Failed to handle FIND_SERVICE due to invalid Option types!"},
        {{conf, conf}, false, "Failed to handle FIND_SERVICE due to invalid Option types!"},
        {{}, false, "Failed to handle FIND_SERVICE due to invalid amount of Options: 0/[1-2]!"},
    };
    for (const Case& c : finds) {
        Framework_log_capture log;
        SOME_IP_SD_Option_Configuration::Ptr d;
        SOME_IP_SD_Option_LoadBalancing::Ptr e;
        EXPECT_EQ(SDPacketBuilder::extractFindServiceOptions(c.options, d, e), c.accepted) << c.options.size();
        if (c.log != nullptr) {
            EXPECT_EQ(log.count(c.log), 1u) << c.log;
        }
    }
}

}  // namespace
