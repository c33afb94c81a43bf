// Our discovery bytes against an independent codec (scapy) and decoder
// (tshark's SOME/IP-SD dissector).

#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Entry_Service.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Header.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_Configuration.h"
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_IPv6.h"

#include "log_capture_channel.h"
#include "sd_bytes.h"
#include "sd_peer.h"

#include <nx/testing/child_process.h>
#include <nx/testing/skip.h>
#include <nx/testing/temp_dir.h>

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using namespace Wexa::ServiceDiscovery;
using SOME_IP_SD_Types::EntryType;
using SOME_IP_SD_Types::OptionL4Protocol;
using SOME_IP_SD_Types::OptionType;

const char* const peer = sd_test::peer_script();

// Failures are reported with EXPECT, so the caller still gets whatever output there was and goes
// on; the child's error text goes into the failure message.
std::string run(const std::vector<std::string>& arguments)
{
    nx::testing::Child_process child(arguments);
    EXPECT_TRUE(child.wait_for_exit(60s));
    EXPECT_TRUE(child.exited_with(0)) << child.errors();
    return child.output();
}

// A script's closing newline would otherwise break the exact comparison with a hex text. Only
// newlines and spaces at the end go; an all-blank text becomes empty.
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// The offer the framework sends for a REST service "media" at [fd00::5]:8080.
std::string our_offer()
{
    SOME_IP_SD_Header message(0);
    SOME_IP_SD_Entry::Ptr entry =
        new SOME_IP_SD_Entry_Service(SOME_IP_SD_Entry::CommonFields(EntryType::OFFER_SERVICE, 0xFFFE, 1, 1, 3), 0);
    // The run starts at option 0 and spans 2, so it covers both options added below. Adding
    // another option in front of them would shift what the entry refers to.
    entry->setFstOptionRun(OptionRun(0, 2));
    message.addEntry(entry);
    message.addOption(
        new SOME_IP_SD_Option_IPv6(OptionType::IP6_ENDPOINT, std::string("fd00::5"), 8080, OptionL4Protocol::TCP));
    // The pairs are not sent in the order written here: the strings come out sorted by key,
    // l6proto, otherserv, txtvers, version, which is why the test finds otherserv at index 1 and
    // version at index 3.
    message.addOption(new SOME_IP_SD_Option_Configuration(
        ConfigurationPairs{{"otherserv", "media"}, {"version", "1.0"}, {"txtvers", "1"}, {"l6proto", "wexa"}}));
    message.setSessionID(1);
    return sd_test::written(message);
}

class ScapyPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!sd_test::scapy_available()) {
            NX_SKIP_MISSING("python3-scapy (/usr/bin/python3 with scapy.contrib.automotive.someip)");
        }
    }
    // gtest builds a new fixture for each test, so capture files are not shared between tests.
    nx::testing::Temp_dir folder;
};

TEST_F(ScapyPeer, OfferBytesEqualBothWays)
{
    const std::string ours = sd_test::hex(our_offer());
    EXPECT_EQ(trimmed(run({"/usr/bin/python3", peer, "offer"})), ours);

    Poco::JSON::Parser parser;
    // Parses our bytes, not scapy's, so a wrong field shows up by name even when the byte
    // comparison above has already failed.
    auto fields = parser.parse(trimmed(run({"/usr/bin/python3", peer, "parse", ours})))
                      .extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(fields->getValue<int>("srv_id"), 0xFFFF);
    EXPECT_EQ(fields->getValue<int>("method"), 0x8100);
    EXPECT_EQ(fields->getValue<int>("flags"), 0xE0);
    EXPECT_EQ(fields->getValue<int>("session_id"), 1);
    auto entry = fields->getArray("entries")->getObject(0);
    EXPECT_EQ(entry->getValue<int>("type"), 1);
    EXPECT_EQ(entry->getValue<int>("srv_id"), 0xFFFE);
    EXPECT_EQ(entry->getValue<int>("inst_id"), 1);
    EXPECT_EQ(entry->getValue<int>("ttl"), 3);
    auto options = fields->getArray("options");
    // Fatal, because the lines below index into both options.
    ASSERT_EQ(options->size(), 2u);
    EXPECT_EQ(options->getObject(0)->getValue<std::string>("ip6"), "fd00::5");
    EXPECT_EQ(options->getObject(0)->getValue<int>("port"), 8080);
    // 6 is the IP protocol number of TCP, as set in our_offer().
    EXPECT_EQ(options->getObject(0)->getValue<int>("proto"), 6);
    auto items = options->getObject(1)->getArray("config");
    ASSERT_EQ(items->size(), 4u);
    EXPECT_EQ(items->getElement<std::string>(1), "otherserv=media");
    EXPECT_EQ(items->getElement<std::string>(3), "version=1.0");

    // And scapy's offer reads back into the same record fields.
    sd_test::Parsed parsed(sd_test::bytes(ours));
    // Usable also needs the stream still good: reading the message must not run past the last
    // byte.
    ASSERT_TRUE(parsed.usable());
    const auto data = parsed.message.getEntryData(0);
    ASSERT_EQ(data.options.size(), 2u);
    // The cast yields null for another option type, so this also pins the IPv6 option to the first
    // place.
    EXPECT_FALSE(data.options[0].cast<SOME_IP_SD_Option_IPv6>().isNull());
}

TEST_F(ScapyPeer, TsharkDecodesOurOfferWithoutExpertInfo)
{
    const std::string tshark = nx::testing::find_program("tshark");
    if (tshark.empty()) {
        NX_SKIP_MISSING("tshark");
    }
    const std::string capture = folder.file("offer.pcap");
    run({"/usr/bin/python3", peer, "pcap", sd_test::hex(our_offer()), capture});
    // Ends with -Y, so each call must append exactly one display filter. The -d rule makes tshark
    // decode that UDP port as SOME/IP.
    const std::vector<std::string> decode{tshark, "-r", capture, "-d", "udp.port==30490,someip", "-Y"};
    auto with = [&](const std::string& filter) {
        std::vector<std::string> arguments = decode;
        arguments.push_back(filter);
        return run(arguments);
    };
    // No output means no packet matched. A tshark that failed could print nothing too, but run()
    // reports its exit code.
    EXPECT_EQ(with("_ws.expert || _ws.malformed"), "");
    const std::string offers = with("someipsd.entry.type == 1 && someipsd.entry.serviceid == 0xfffe");
    // tshark prints one line per matching packet, so one newline means the single offer was
    // recognised.
    EXPECT_EQ(std::count(offers.begin(), offers.end(), '\n'), 1) << offers;
}

TEST_F(ScapyPeer, MalformedPacketsAreRefused)
{
    // May be empty: our own refusals are still checked then, and just the comparison is left out.
    const std::string tshark = nx::testing::find_program("tshark");
    std::istringstream cases(run({"/usr/bin/python3", peer, "malformed"}));
    std::string name;
    std::string hex;
    int flaggedByTshark = 0;
    int count = 0;
    while (cases >> name >> hex) {
        ++count;
        // Made anew for each case and before parsing, so the lines counted below belong to this
        // packet alone.
        sfw_util_test::Framework_log_capture log;
        sd_test::Parsed parsed(sd_test::bytes(hex));
        EXPECT_FALSE(parsed.usable()) << name;
        EXPECT_GE(log.channel().lines().size(), 1u) << name << ": refused without a word";
        if (!tshark.empty()) {
            const std::string capture = folder.file(name + ".pcap");
            run({"/usr/bin/python3", peer, "pcap", hex, capture});
            if (!run({tshark, "-r", capture, "-d", "udp.port==30490,someip", "-Y", "_ws.expert || _ws.malformed"})
                     .empty()) {
                ++flaggedByTshark;
            }
        }
    }
    // Without this, a script that printed nothing would skip the loop and its checks unnoticed.
    EXPECT_EQ(count, 5);
    if (tshark.empty()) {
        NX_SKIP_MISSING("tshark, to compare with its dissector");
    }
    // What tshark flags we refuse (above); it flags at least these four.
    EXPECT_GE(flaggedByTshark, 4);
}

}  // namespace
