/*
 * Checks the configuration option in both directions: built from key/value pairs or a raw string,
 * and read back from its wire bytes. Most tests write the expected bytes by hand with item() and
 * parse them through Received, then look at validity, pairs and where the stream stopped. Refusals
 * are told apart by their log text, since the exception or the invalid state alone does not name
 * the cause.
 */
#include "DataLayer/SOME_IP_SD/SOME_IP_SD_Option_Configuration.h"

#include "log_capture_channel.h"
#include "sd_bytes.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace Wexa::ServiceDiscovery;
using sd_test::bytes;
using sfw_util_test::Framework_log_capture;

// Reads a configuration option from its whole wire form.
struct Received {
    // The first two bytes are the big-endian length, so 00 29 gives 41. The third is the type, and
    // the option itself reads from the fourth byte on. The wire text needs at least three bytes,
    // or substr throws.
    explicit Received(const std::string& wire) : in(wire.substr(3))
    {
        const uint16_t length = uint16_t((uint8_t(wire[0]) << 8) | uint8_t(wire[1]));
        option = std::make_unique<SOME_IP_SD_Option_Configuration>(length);
        in >> *option;
    }
    // Kept accessible so that a test can check which byte comes next after reading.
    std::istringstream in;
    std::unique_ptr<SOME_IP_SD_Option_Configuration> option;
};

// Puts the one-byte length in front: "l6proto=wexa" becomes 0x0c and its 12 characters. The text
// may have at most 255 characters.
std::string item(const std::string& text)
{
    return std::string(1, char(text.size())) + text;
}

TEST(SdConfiguration, PairsBuildOrderedItems)
{
    const ConfigurationPairs pairs{{"txtvers", "1"}, {"l6proto", "wexa"}, {"otherserv", "media"}};
    SOME_IP_SD_Option_Configuration option(pairs);
    // The items take 13 + 16 + 10 = 39 bytes, each with its length byte. The option length adds
    // the reserved byte and the closing zero, giving 41, or 0x29 on the wire.
    EXPECT_EQ(option.getConfigurationStringLength(), 39);
    EXPECT_EQ(option.getLength(), 41);
    const std::string wire = sd_test::written(option);
    // The pairs were given with txtvers first but are written in key order.
    EXPECT_EQ(wire, bytes("00 29 01 00") + item("l6proto=wexa") + item("otherserv=media") + item("txtvers=1")
            + std::string(1, '\0'));
    Received back(wire);
    EXPECT_TRUE(back.option->isValid());
    EXPECT_EQ(back.option->getConfigurationPairs(), pairs);
    EXPECT_EQ(SOME_IP_SD_Option_Configuration(ConfigurationPairs{{"l6proto", "wexa"}, {"txtvers", "1"}}).toString(0),
        "Configuration Option: Configuration[23]([12]l6proto=wexa[9]txtvers=1[0]);");
}

TEST(SdConfiguration, EmptyKeysAndValues)
{
    SOME_IP_SD_Option_Configuration empty{ConfigurationPairs{}};
    // Without pairs only the reserved byte and the closing zero remain, hence length 2.
    EXPECT_EQ(sd_test::hex(sd_test::written(empty)), "0002010000");
    Received emptyBack(bytes("0002010000"));
    EXPECT_TRUE(emptyBack.option->isValid());
    EXPECT_TRUE(emptyBack.option->getConfigurationPairs().empty());

    SOME_IP_SD_Option_Configuration flag(ConfigurationPairs{{"flag", ""}});
    Received flagBack(sd_test::written(flag));
    EXPECT_EQ(flagBack.option->getConfigurationPairs(), (ConfigurationPairs{{"flag", ""}}));

    Received keyOnly(bytes("0007 01 00") + item("key=") + std::string(1, '\0'));
    EXPECT_EQ(keyOnly.option->getConfigurationPairs(), (ConfigurationPairs{{"key", ""}}));

    Framework_log_capture log;
    // The same empty keyword is refused when read but accepted when built from pairs, as the last
    // line of this test shows.
    Received bareName(bytes("000c 01 00") + item("otherserv") + std::string(1, '\0'));
    EXPECT_FALSE(bareName.option->isValid());
    EXPECT_EQ(log.count("keyword 'otherserv' is not allowed to be empty!"), 1u);
    EXPECT_NO_THROW(SOME_IP_SD_Option_Configuration(ConfigurationPairs{{"otherserv", ""}}));
}

TEST(SdConfiguration, PairRefusals)
{
    struct Case {
        std::string key;
        std::string value;
        const char* log;
    };
    // Each row breaks one rule. The long pair has 200 + 1 + 60 = 261 characters, more than the 255
    // a one-byte length can state, and 0x7f lies just above the permitted range.
    const Case cases[] = {
        {"k", "a=b", "Error: initFromPairs: invalid Configuration-value detected: 'a=b'!"},
        {"k", " lead", "Error: initFromPairs: invalid Configuration-value detected: ' lead'!"},
        {"a=b", "v", "Error: initFromPairs: invalid Configuration-key detected: 'a=b'!"},
        {"", "v", "Error: initFromPairs: invalid Configuration-key detected: ''!"},
        {std::string(200, 'k'), std::string(60, 'v'),
            "Error: initFromPairs: detected too long Configuration-pair, length of '261' exceeds per substring length "
            "field!"},
        {"k", "x\x7f", "= 0x7f [0x20,0x7e]!"},
    };
    for (const Case& c : cases) {
        // A new capture per case, so that the count of 1 covers this case alone.
        Framework_log_capture log;
        try {
            SOME_IP_SD_Option_Configuration option(ConfigurationPairs{{c.key, c.value}});
            ADD_FAILURE() << "built " << c.key;
        } catch (const Poco::Exception& e) {
            // Every refusal throws this same text; only the log tells the rows apart.
            EXPECT_EQ(e.message(), "Pair Configuration-Option data invalid!");
        }
        EXPECT_EQ(log.count(c.log), 1u) << c.log;
    }
    // A space is refused at the start of a value but not inside it.
    EXPECT_NO_THROW(SOME_IP_SD_Option_Configuration(ConfigurationPairs{{"k", "inner space"}}));
}

TEST(SdConfiguration, ReadingRefusals)
{
    Framework_log_capture log;
    Received twoEquals(bytes("0008 01 00") + item("a=b=c") + std::string(1, '\0'));
    EXPECT_FALSE(twoEquals.option->isValid());
    EXPECT_EQ(log.count("Debug: isValidSubstring: given string contains at least two '=' signs, first at 1, second at 3!"), 1u);

    // Length 1 covers just the reserved byte. Taking off that byte and the closing zero gives -1,
    // which is 65535 in 16 bits.
    Received tooShort(bytes("0001 01 00 aa"));
    EXPECT_FALSE(tooShort.option->isValid());
    EXPECT_EQ(log.count("string length '65535' found during deserialisation"), 1u);
    // Nothing behind the declared length was consumed.
    EXPECT_EQ(tooShort.in.get(), 0xaa);

    // A zero byte after 3 of 10 declared characters: the stream still ends
    // behind the declared 12 bytes.
    Received early(bytes("000c 01 00") + std::string("\x02" "ab", 3) + std::string(1, '\0') + "XXXXXXX" + "Z");
    EXPECT_FALSE(early.option->isValid());
    // 11 is the ten declared characters plus the closing zero; 4 is the three characters and the
    // early zero. The seven X bytes are skipped, which leaves Z as the next byte.
    EXPECT_EQ(log.count("Debug: SOME_IP_SD_Configuration_Option size=11, but 4 read by deserialisation!"), 1u);
    EXPECT_EQ(early.in.get(), 'Z');
}

TEST(SdConfiguration, StringConstructorAndLookups)
{
    const std::string s = item("version=1.0") + item("version=2.0") + std::string(1, '\0');
    // The length passed in leaves out the closing zero.
    SOME_IP_SD_Option_Configuration option(reinterpret_cast<const uint8_t*>(s.data()), uint16_t(s.size() - 1));
    ConfigurationValues values{"kept"};
    option.getAllValues("version", values);
    // Values are appended to what the vector already holds, and equal keys keep their order.
    EXPECT_EQ(values, (ConfigurationValues{"kept", "1.0", "2.0"}));
    const ConfigurationPairs pairs = option.getConfigurationPairs();
    // The key alone would match 1.0 first; the list of accepted values moves the result on to 2.0.
    auto found = SOME_IP_SD_Option_Configuration::findFirstPair(pairs, "version", {"2.0"});
    ASSERT_NE(found, pairs.end());
    EXPECT_EQ(found->second, "2.0");
    EXPECT_EQ(SOME_IP_SD_Option_Configuration::findFirstPair(pairs, "version", {"3.0"}), pairs.end());

    // An empty item inside a string is refused, never read past.
    const std::string hole = item("a") + std::string(1, '\0') + item("b") + std::string(1, '\0');
    EXPECT_THROW(SOME_IP_SD_Option_Configuration(reinterpret_cast<const uint8_t*>(hole.data()), uint16_t(hole.size() - 1)),
        Poco::Exception);
}

}  // namespace
