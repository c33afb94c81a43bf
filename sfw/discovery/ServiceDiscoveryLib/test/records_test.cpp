/*
 * Checks the service record and the description inside it. A record can be made from a
 * description, a bare name, a full list of fields or a received offer, and the tests show which
 * values each way derives, takes as given or leaves at a default. Constructors refuse unusable
 * input with an exception and log the reason, so the refusal tests look at both. Expiry, state and
 * repetition count are then changed through setters to show how they depend on each other.
 */
#include "DataLayer/SDService.h"

#include "log_capture_channel.h"
#include "sd_bytes.h"

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>

#include <nx/testing/wait.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace Wexa::ServiceDiscovery;
using SOME_IP_SD_Types::EntryType;
using SOME_IP_SD_Types::OptionL4Protocol;
using SOME_IP_SD_Types::OptionType;
using sfw_util_test::Framework_log_capture;

// The tests vary just versions and categories; name, endpoint and uuid stay fixed, so expected
// texts can be written out in full.
WexaServiceDescription media(const std::vector<std::string>& versions, const std::vector<std::string>& categories = {})
{
    return WexaServiceDescription(
        "media", versions, categories, Poco::Net::IPAddress("fd00::5"), 8080, OptionL4Protocol::TCP, "uuid-1");
}

// Puts the record's pairs through a real configuration option, which makes their order and the
// length of each item visible in one string.
std::string configurationItems(const SDService& record)
{
    SOME_IP_SD_Option_Configuration option(record.getConfiguration());
    return option.toString(0);
}

TEST(SdRecords, DescriptionUriTextAndFamily)
{
    const WexaServiceDescription d = media({"1.0"}, {"audio"});
    // The address needs brackets in the URI, where a port follows it behind a colon; the stream
    // text below prints it without them.
    EXPECT_EQ(d.getUri(), "http://[fd00::5]:8080/media/");
    std::ostringstream out;
    out << d;
    EXPECT_EQ(out.str(), "WexaService[\"media\" Versions(1.0) Categories(audio) TCP@fd00::5:8080]");
    try {
        WexaServiceDescription("x", {}, {}, Poco::Net::IPAddress("192.168.1.2"), 1, OptionL4Protocol::TCP, "");
        ADD_FAILURE();
    } catch (const Poco::Net::InvalidAddressException& e) {
        // displayText() is searched and not compared, since Poco puts the exception's name in
        // front of the message.
        EXPECT_NE(e.displayText().find("Given IP is not IPv6: 192.168.1.2"), std::string::npos);
    }
}

TEST(SdRecords, OfferRecordFromDescription)
{
    SDService record(media({"1.2.0", "~1.4.1", "2.0"}, {"audio", "video"}));
    // The numbers come from "2.0", which is both the last and the highest of the three versions.
    EXPECT_EQ(record.getMajorVersion(), 2);
    EXPECT_EQ(record.getMinorVersion(), 0u);
    EXPECT_EQ(record.getServiceId(), 0xFFFE);
    EXPECT_EQ(record.getInstanceId(), 0);
    EXPECT_EQ(record.getTTL(), 120u);
    EXPECT_EQ(record.getState(), SDService::State::INITIAL_WAIT_PHASE);
    EXPECT_FALSE(record.isTTLElapsed());
    // Each item shows its length, so "category=video" is 9 + 5 = 14. The eight items add up to 102
    // bytes, and with one length byte each to 110; the closing [0] is not counted. Versions and
    // categories appear in the reverse of the order they were given in.
    EXPECT_EQ(configurationItems(record),
        "Configuration Option: Configuration[110]([14]category=video[14]category=audio[12]l6proto=wexa[15]otherserv=media"
        "[9]txtvers=1[11]version=2.0[14]version=~1.4.1[13]version=1.2.0[0]);");
    SDService copy(record);
    EXPECT_EQ(copy.getConfiguration(), record.getConfiguration());
    EXPECT_EQ(copy.getMajorVersion(), 2);
}

TEST(SdRecords, BadVersionsRefused)
{
    struct Case {
        std::vector<std::string> versions;
        bool semVerLine;
    };
    const Case cases[] = {{{"1"}, false}, {{""}, false}, {{"256.0"}, true}, {{"1.2.3.4"}, true}, {{"1.x"}, true}};
    for (const Case& c : cases) {
        Framework_log_capture log;
        EXPECT_THROW(SDService record(media(c.versions)), Poco::InvalidArgumentException) << c.versions[0];
        EXPECT_EQ(log.count("not in semVer - format([~]major.minor.patch) (" + c.versions[0] + ")"), c.semVerLine ? 1u : 0u)
            << c.versions[0];
        EXPECT_EQ(log.count("Error: ServiceDiscovery failed to create SD Service \"media\" with given Version(s): ("
                      + c.versions[0] + ") "),
            1u);
    }
    // An empty version list has no version to quote, so it is refused with a different log text.
    Framework_log_capture log;
    EXPECT_THROW(SDService record(media({})), Poco::InvalidArgumentException);
    EXPECT_EQ(log.count("Error: ServiceDiscovery failed to create SD Service \"media\" due to invalid Version(s)"), 1u);
    SDService tilde(media({"~1.2"}));
    // The tilde is legal and stays in the configuration; it is not stripped when the numbers are
    // read.
    EXPECT_EQ(tilde.getConfiguration().find("version")->second, "~1.2");
}

TEST(SdRecords, SearchRecordAndStateRules)
{
    SDService wanted("media");
    // A search record starts out expired, unlike an offer record, which begins with 120 seconds.
    EXPECT_TRUE(wanted.isTTLElapsed());
    EXPECT_EQ(wanted.getWexaDescription().getIpAddress().toString(), "::");
    // There is no version pair: a search names the service but asks for no particular version.
    EXPECT_EQ(wanted.getConfiguration(),
        (ConfigurationPairs{{"txtvers", "1"}, {"l6proto", "wexa"}, {"otherserv", "media"}}));
    // setTTL also moves the expiry: 5 puts it in the future, and 0 makes the record expired at
    // once.
    wanted.setTTL(5);
    EXPECT_FALSE(wanted.isTTLElapsed());
    wanted.setTTL(0);
    EXPECT_TRUE(wanted.isTTLElapsed());

    wanted.setState(SDService::State::REPETITION_PHASE);
    wanted.incrementRepetitionRun();
    // Setting the state it already has must not reset the count, so it stays 1. Changing to
    // another state clears it.
    wanted.setState(SDService::State::REPETITION_PHASE);
    EXPECT_EQ(wanted.getRepetitionRun(), 1);
    wanted.setState(SDService::State::MAIN_PHASE);
    EXPECT_EQ(wanted.getRepetitionRun(), 0);
}

TEST(SdRecords, RecordFromAFullFieldList)
{
    const ConfigurationPairs configuration{{"txtvers", "1"}, {"otherserv", "media"}};
    // The version fields 2 and 9 deliberately disagree with "1.2.0" in the description: this
    // constructor derives nothing from it and stores the fields as passed.
    SDService record(media({"1.2.0"}), 30, 0x1234, 7, 2, 9, configuration, SDService::Type::ANNOUNCED);
    EXPECT_EQ(record.getWexaDescription().getName(), "media");
    EXPECT_EQ(record.getTTL(), 30u);
    EXPECT_FALSE(record.isTTLElapsed()) << "the expiry is now + TTL";
    EXPECT_EQ(record.getServiceId(), 0x1234);
    EXPECT_EQ(record.getInstanceId(), 7);
    EXPECT_EQ(record.getMajorVersion_AsUnsigned(), 2u);
    EXPECT_EQ(record.getMinorVersion(), 9u);
    EXPECT_EQ(record.getConfiguration(), configuration) << "taken as given";
    EXPECT_EQ(record.getType(), SDService::Type::ANNOUNCED);
    EXPECT_EQ(record.getState(), SDService::State::INITIAL_WAIT_PHASE);
    EXPECT_EQ(record.getRepetitionRun(), 0);
    // With TTL 0 the expiry equals the time of construction, so the record is expired as soon as
    // it can be asked.
    SDService expired(media({"1.2.0"}), 0, 0x1234, 7, 2, 9, configuration, SDService::Type::ANNOUNCED);
    EXPECT_TRUE(expired.isTTLElapsed());
}

TEST(SdRecords, RecordOfReceivedOffer)
{
    const SOME_IP_SD_Entry_Service entry(SOME_IP_SD_Entry::CommonFields(EntryType::OFFER_SERVICE, 0xFFFE, 9, 1, 3), 0);
    const SOME_IP_SD_Option_IPv6 endpoint(OptionType::IP6_ENDPOINT, std::string("fd00::5"), 8080, OptionL4Protocol::TCP);
    const SOME_IP_SD_Option_Configuration conf(
        ConfigurationPairs{{"otherserv", "media"}, {"version", "1.0"}, {"category", "audio"}});
    // Name, versions and categories come from the configuration option, address and port from the
    // endpoint, and TTL and major version from the entry.
    SDService record(entry, endpoint, conf);
    EXPECT_EQ(record.getWexaDescription().getName(), "media");
    EXPECT_EQ(record.getWexaDescription().getVersions(), (std::vector<std::string>{"1.0"}));
    EXPECT_EQ(record.getWexaDescription().getCategories(), (std::vector<std::string>{"audio"}));
    EXPECT_EQ(record.getWexaDescription().getUri(), "http://[fd00::5]:8080/media/");
    EXPECT_EQ(record.getTTL(), 3u);
    // The 9 given to the entry is not taken over; the record's instance ID stays 0.
    EXPECT_EQ(record.getInstanceId(), 0);
    EXPECT_EQ(record.getMajorVersion(), 1);
    // The pairs have been used up for the description and are not kept, so code that needs them
    // has to look there.
    EXPECT_TRUE(record.getConfiguration().empty());

    Framework_log_capture log;
    const SOME_IP_SD_Option_Configuration noVersion(ConfigurationPairs{{"otherserv", "media"}});
    // An offer without a version or without a name cannot become a record. Each option lacks just
    // one of the two, so the log line shows which check fired.
    EXPECT_THROW(SDService(entry, endpoint, noVersion), Poco::InvalidArgumentException);
    EXPECT_EQ(log.count("Debug: Failed to create service due to missing WeXa_Version!"), 1u);
    const SOME_IP_SD_Option_Configuration noName(ConfigurationPairs{{"version", "1.0"}});
    EXPECT_THROW(SDService(entry, endpoint, noName), Poco::InvalidArgumentException);
    EXPECT_EQ(log.count("Debug: Failed to create service due to missing WeXa_Servicename!"), 1u);

    const SOME_IP_SD_Entry_Service badEntry(EntryType::OFFER_SERVICE);
    SOME_IP_SD_Option_Configuration badConf(uint16_t(5));
    EXPECT_THROW(SDService(badEntry, endpoint, badConf), Poco::InvalidArgumentException);
    // The log names the invalid input and not a missing name or version, so validity is checked
    // before the pairs are looked at.
    EXPECT_EQ(log.count("Debug: Failed to create service due to invalid Service Entry Configuration Option!"), 1u);
}

}  // namespace
