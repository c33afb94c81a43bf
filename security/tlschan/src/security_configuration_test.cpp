/*
 * Builds configurations from JSON text, or from a file in one test, and compares the look-ups, the
 * logged lines and the exception texts with expected values. Log_capture objects stand before the
 * calls whose lines are checked, so their place relative to load decides whether load-time
 * warnings are seen. The later tests leave the configuration and cover domain names, the instance
 * logger and the reader of the PIN file. That last test changes a file's owner, so it has to run
 * as root.
 */
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "exceptions.h"
#include "logging.h"
#include "nx/testing/child_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "security_configuration.h"
#include "user_pin.h"

namespace {

using namespace nx::tls_manager_botan;
using ara::log::LogLevel;

// Holds one entry per special case: a range of a single port, a reversed range, a level spelled
// with a capital, an address with a zone, an IPv4 address in IPv6 form and an empty domain. The
// two keys overlap on purpose, because zone1 encloses door.zone1. Changing an entry changes the
// expected values in both tests that load it.
const char* const worked_example = R"({
  "PortToSecurityLevelMapping": [
    {"LowRange": 1000, "HighRange": 1999, "Security": "confidential"},
    {"LowRange": 2000, "HighRange": 2000, "Security": "authentic"},
    {"LowRange": 3000, "HighRange": 2999, "Security": "none"},
    {"LowRange": 4000, "HighRange": 4099, "Security": "Confidential"}
  ],
  "IpMaskToDomainMapping": [
    {"IpVersion": "ipv4", "Mask": "192.0.2.10", "Domain": "gw.zone1"},
    {"IpVersion": "IPv6", "Mask": "2001:db8::20", "Domain": "door.zone1"},
    {"IpVersion": "ipv6", "Mask": "fe80::1%2", "Domain": "link.zone1"},
    {"IpVersion": "ipv6", "Mask": "::ffff:192.0.2.30", "Domain": "cam.zone1"},
    {"IpVersion": "ipv4", "Mask": "192.0.2.40", "Domain": ""}
  ],
  "DomainCombinationToKeyNameMapping": [
    {"Domain_1": "zone1", "Domain_2": "gw.zone1", "KeyID": 7},
    {"Domain_1": "gw.zone1", "Domain_2": "door.zone1", "KeyID": 9}
  ]
})";

Security_configuration load(const std::string& text)
{
    // The stream ends with this function while the configuration is returned, so the constructor
    // has to read everything it needs before it finishes.
    std::istringstream input(text);
    return Security_configuration(input);
}

std::vector<std::uint8_t> ipv4(const char* text)
{
    // inet_pton writes network order, which is the order find_domain expects; the vector's size of
    // 4 is later passed on as the address length.
    std::vector<std::uint8_t> bytes(4);
    inet_pton(AF_INET, text, bytes.data());
    return bytes;
}

std::vector<std::uint8_t> ipv6(const char* text)
{
    std::vector<std::uint8_t> bytes(16);
    inet_pton(AF_INET6, text, bytes.data());
    return bytes;
}

std::optional<std::string> domain_of(const Security_configuration& configuration, const std::vector<std::uint8_t>& ip)
{
    // An address without an entry gives nullopt, while an entry with an empty domain gives an
    // empty string; the tests rely on telling the two apart.
    const auto domain = configuration.find_domain(ip.data(), ip.size(), 1);
    return domain ? std::optional(domain->get_value()) : std::nullopt;
}

// A configuration whose sections are given; the others are empty.
std::string with(const std::string& ports, const std::string& keys = "[]", const std::string& ips = "[]")
{
    // The arguments are pasted in as raw JSON. All three sections are written even when empty,
    // because a missing one is refused with out_of_range.403.
    return R"({"PortToSecurityLevelMapping": )" + ports + R"(, "DomainCombinationToKeyNameMapping": )" + keys +
        R"(, "IpMaskToDomainMapping": )" + ips + "}";
}

TEST(Security_configuration, answers_the_worked_example)
{
    // The capture has to exist before load, since the warning about the reversed range is logged
    // while the configuration is being read.
    nx::testing::Log_capture log;
    const auto configuration = load(worked_example);
    EXPECT_TRUE(log.contains(LogLevel::kWarn, "Invalid port range [3000, 2999]. Ignored."));

    // Both ends of a range belong to it, so 2000 to 2000 covers one port and 2001 already falls in
    // a gap. Port 3000 gets none because its reversed range was dropped. Port 4050 is in a range,
    // but "Confidential" does not match the lower-case level name and gives unknown.
    const std::pair<std::uint16_t, Security_level> levels[] = {
        {1500, Security_level::confidential}, {2000, Security_level::authentic}, {2001, Security_level::none},
        {3000, Security_level::none},         {4050, Security_level::unknown},   {999, Security_level::none},
    };
    for (const auto& [port, level] : levels) {
        EXPECT_EQ(configuration.get_security_level(port), level) << port;
    }

    EXPECT_EQ(domain_of(configuration, ipv4("192.0.2.10")), "gw.zone1");
    EXPECT_EQ(domain_of(configuration, ipv4("192.0.2.11")), std::nullopt);
    EXPECT_EQ(domain_of(configuration, ipv6("2001:db8::20")), "door.zone1");
    EXPECT_EQ(domain_of(configuration, ipv6("fe80::1")), std::nullopt); // written with a zone
    EXPECT_EQ(domain_of(configuration, ipv4("192.0.2.40")), ""); // present but empty
    // Clearing drops the lines of the look-ups above, so the next check proves that a length of 6,
    // neither IPv4 nor IPv6, is turned down without a log line.
    log.clear();
    EXPECT_EQ(domain_of(configuration, std::vector<std::uint8_t>(6)), std::nullopt);
    EXPECT_TRUE(log.texts().empty());
}

TEST(Security_configuration, finds_the_most_specific_key_and_warns_about_missing_or_ambiguous_ones)
{
    const auto configuration = load(worked_example);
    nx::testing::Log_capture log;
    // The chains are cam.zone1, zone1 and gw.zone1, zone1. Only the pair zone1 with gw.zone1 has a
    // key, so 7 is found despite the swapped order and the capitals, and with a single match there
    // is no warning.
    EXPECT_EQ(configuration.find_key_id(Domain("cam.zone1"), Domain("GW.Zone1"), 3), 7);
    EXPECT_EQ(log.count("security domains"), 0U);

    // Two pairs match: the exact one with key 9, and gw.zone1 with zone1, the parent of
    // door.zone1, with key 7. The more specific 9 wins, and the ambiguity is still logged.
    EXPECT_EQ(configuration.find_key_id(Domain("gw.zone1"), Domain("door.zone1"), 3), 9);
    EXPECT_TRUE(log.contains(LogLevel::kWarn, "Multiple results found for security domains: gw.zone1 and door.zone1"));
    EXPECT_TRUE(log.contains_text("#3| "));

    // Neither cam.zone2 nor its parent zone2 is part of a configured pair, so a shared first label
    // does not help. An empty domain below ends the same way.
    EXPECT_EQ(configuration.find_key_id(Domain("cam.zone2"), Domain("gw.zone1"), 3), std::nullopt);
    EXPECT_TRUE(log.contains(LogLevel::kWarn, "No PSK ID defined for security domains: cam.zone2 and gw.zone1"));
    EXPECT_EQ(configuration.find_key_id(Domain(""), Domain("gw.zone1"), 3), std::nullopt);
    EXPECT_TRUE(log.contains(LogLevel::kWarn, "No PSK ID defined for security domains:  and gw.zone1"));
}

TEST(Security_configuration, refuses_bad_files_with_the_first_fault_in_reading_order)
{
    // Port 2000 is the upper end here and the lower end of the range added in the cases, so the
    // two overlap by exactly that one port.
    const std::string range = R"({"LowRange": 1000, "HighRange": 2000, "Security": "none"})";
    // Several texts hold two oddities, to pin which one is reported: a reversed range without
    // "Security" fails for the missing key, and "ip4" without "Domain" fails for the missing
    // domain before the version is judged. The numbers beyond 16 bits would otherwise turn into
    // valid ones: 65536 would become port 0, and 65543 would become key 7.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "parse_error"},
        {"[1]", "type_error.304"},
        {R"({"PortToSecurityLevelMapping": []})", "out_of_range.403"},
        {with(R"([{"LowRange": "1", "HighRange": 2, "Security": "none"}])"), "type_error.302"},
        {with(R"([{"LowRange": 3, "HighRange": 2}])"), "out_of_range.403"},
        {with(R"([5])"), "type_error.304"},
        {with("[" + range + R"(, {"LowRange": 2000, "HighRange": 2999, "Security": "none"}])"),
         "Security configuration error: Port ranges are not distinct"},
        {with(
             "[]",
             R"([{"Domain_1": "a.b", "Domain_2": "c", "KeyID": 1}, {"Domain_1": "C", "Domain_2": "A.B", "KeyID": 2}])"),
         "Security configuration error: Multiple definitions of the key for the same pair of domains"},
        {with("[]", "[]", R"([{"IpVersion": "ip4", "Mask": "192.0.2.1", "Domain": "a"}])"),
         "Security configuration error: invalid IP version in security configuration"},
        {with("[]", "[]", R"([{"IpVersion": "ip4", "Mask": "192.0.2.1"}])"), "out_of_range.403"},
        {with("[]", "[]", R"([{"IpVersion": "ipv4", "Mask": "192.0.2.0/24", "Domain": "a"}])"),
         "Security configuration error: wrong IP address"},
        {with("[]", "[]", R"([{"IpVersion": "ipv4", "Mask": "2001:db8::1", "Domain": "a"}])"),
         "Security configuration error: wrong IP address"},
        // Numbers that do not fit 16 bits are refused, not wrapped.
        {with(R"([{"LowRange": 65536, "HighRange": 65537, "Security": "confidential"}])"),
         "Security configuration error: port or key id outside 0 to 65535"},
        {with(R"([{"LowRange": -1, "HighRange": 10, "Security": "confidential"}])"),
         "Security configuration error: port or key id outside 0 to 65535"},
        {with(R"([{"LowRange": 1, "HighRange": 70000.5, "Security": "confidential"}])"),
         "Security configuration error: port or key id outside 0 to 65535"},
        {with("[]", R"([{"Domain_1": "a", "Domain_2": "b", "KeyID": 65543}])"),
         "Security configuration error: port or key id outside 0 to 65535"},
        {R"({"PortToSecurityLevelMapping": [], "DomainCombinationToKeyNameMapping": [],
             "IpMaskToDomainMapping": [], "Pkcs11Module": 5})",
         "type_error.302"},
    };
    for (const auto& c : cases) {
        try {
            load(c.text);
            ADD_FAILURE() << "loaded: " << c.text;
        } catch (const std::exception& error) {
            // Only a part of the message is compared, because the JSON library puts its own
            // details around the exception's name and number.
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << c.text << ": " << error.what();
        }
    }
}

TEST(Security_configuration, accepts_what_the_format_allows)
{
    // The text starts with a UTF-8 byte order mark and ends in stray words. One section is an
    // object whose keys are ignored, another is null and counts as empty, and an address is listed
    // twice with the same domain. The reversed range 2500 to 1500 touches both others, yet raises
    // no overlap error because it is ignored.
    const std::string text = "\xEF\xBB\xBF" +
        with(R"({"b": {"LowRange": 2000, "HighRange": 2999, "Security": "none"},
                                      "a": {"LowRange": 1000, "HighRange": 1999, "Security": "authentic"},
                                      "reversed": {"LowRange": 2500, "HighRange": 1500, "Security": "none"}})",
             "null",
             R"([{"IpVersion": "IPV4", "Mask": "192.0.2.1", "Domain": "a", "x": 1},
                 {"IpVersion": "ipv4", "Mask": "192.0.2.1", "Domain": "a"}])") +
        " trailing text";
    const auto configuration = load(text);
    EXPECT_EQ(configuration.get_security_level(1999), Security_level::authentic);
    EXPECT_EQ(configuration.get_security_level(2000), Security_level::none);
    EXPECT_EQ(domain_of(configuration, ipv4("192.0.2.1")), "a");
    EXPECT_EQ(configuration.token_settings().module_path, "");
}

TEST(Security_configuration, logs_a_port_in_no_range_and_maps_ipv4_in_ipv6_to_the_ipv4_host)
{
    const auto configuration = load(with(R"([{"LowRange": 1000, "HighRange": 1999, "Security": "confidential"}])", "[]",
                                         R"([{"IpVersion": "ipv4", "Mask": "192.0.2.10", "Domain": "gw"},
                      {"IpVersion": "ipv6", "Mask": "::ffff:192.0.2.30", "Domain": "cam"}])"));
    nx::testing::Log_capture log;
    EXPECT_EQ(configuration.get_security_level(5000), Security_level::none);
    EXPECT_TRUE(log.contains(LogLevel::kWarn, "Server port 5000 is in no configured range: no TLS"));

    // The mapping works in both directions: a 16-byte mapped address finds the entry written as
    // IPv4, and a 4-byte address finds the entry written as ::ffff:192.0.2.30. The log shows the
    // mapped address in dotted form.
    EXPECT_EQ(domain_of(configuration, ipv6("::ffff:192.0.2.10")), "gw");
    EXPECT_EQ(domain_of(configuration, ipv4("192.0.2.30")), "cam");
    EXPECT_TRUE(log.contains(LogLevel::kDebug, "Requesting security domain for IP: 192.0.2.10"));
}

TEST(Security_configuration, reads_the_token_settings_and_fails_on_a_missing_file)
{
    nx::testing::Temp_dir folder;
    const auto path =
        folder.write("security.json", R"({"PortToSecurityLevelMapping": [], "DomainCombinationToKeyNameMapping": [],
                            "IpMaskToDomainMapping": [], "Pkcs11Module": "/lib/p11.so",
                            "TokenLabel": "tee", "UserPinFile": "/etc/pin"})");
    const Security_configuration configuration(path);
    EXPECT_EQ(configuration.token_settings().module_path, "/lib/p11.so");
    EXPECT_EQ(configuration.token_settings().token_label, "tee");
    EXPECT_EQ(configuration.token_settings().user_pin_file, "/etc/pin");
    // A file that cannot be opened surfaces as the JSON reader's parse error, not as an exception
    // type of its own.
    EXPECT_THROW(Security_configuration(folder.file("missing.json")), nlohmann::json::parse_error);
}

TEST(Domain, compares_without_case_and_names_its_enclosing_domain)
{
    // The enclosing domain is what follows the first dot, and it is empty when there is no dot or
    // nothing after it.
    const std::pair<const char*, const char*> subdomains[] = {
        {"a.b.c", "b.c"}, {"abc", ""}, {"abc.", ""}, {".abc", "abc"}};
    for (const auto& [name, enclosing] : subdomains) {
        EXPECT_EQ(Domain(name).get_subdomain().get_value(), enclosing) << name;
    }
    EXPECT_EQ(Domain("Gw.Zone1"), Domain("gw.zone1"));
    const Domain::Hasher hash;
    const Domain_mapping_key_equal equal;
    const std::pair a{Domain("A"), Domain("b")};
    const std::pair b{Domain("B"), Domain("a")};
    // The key table is a hash map, so pairs that compare equal must also hash equally; otherwise a
    // look-up with the domains swapped or in other case could miss its key.
    EXPECT_EQ(hash(a), hash(b));
    EXPECT_TRUE(equal(a, b));
    EXPECT_FALSE(equal(a, {Domain("a"), Domain("c")}));
}

TEST(Instance_logger, prefixes_the_instance_and_a_zero_padded_time)
{
    nx::testing::Log_capture log;
    Instance_logger(65535).info() << "hello";
    const auto texts = log.texts();
    ASSERT_EQ(texts.size(), 1U);
    EXPECT_TRUE(texts[0].starts_with("#65535| ")) << texts[0];
    EXPECT_TRUE(texts[0].ends_with(" | hello")) << texts[0];
    // Time stamps are in nanoseconds: 45,000,000 is 45 ms and must print as .045, not .45. Adding
    // 1,500,000,000 carries into the next second and leaves .500. Only the ending is compared, so
    // the time zone does not matter.
    const std::int64_t second = 1'700'000'000LL * 1'000'000'000LL;
    EXPECT_TRUE(format_time_stamp(second + 45'000'000).ends_with(".045"));
    EXPECT_TRUE(format_time_stamp(second + 7'000'000).ends_with(".007"));
    EXPECT_TRUE(format_time_stamp(second + 1'500'000'000).ends_with(".500"));
}

TEST(User_pin, is_read_only_from_a_file_that_only_root_may_read)
{
    nx::testing::Temp_dir folder;
    const auto good = folder.write("good", "13572468\n");
    ::chmod(good.c_str(), 0600);
    // The line break is cut off and a zero byte is appended, so eight digits give nine bytes.
    const auto pin = read_user_pin(good);
    EXPECT_EQ(std::vector<std::uint8_t>(pin.begin(), pin.end()),
              (std::vector<std::uint8_t>{'1', '3', '5', '7', '2', '4', '6', '8', 0}));

    // Apart from the missing line break, each file below differs from the good one in a single
    // respect: group read permission, seven digits, a letter, or another owner.
    const auto shared = folder.write("shared", "13572468");
    ::chmod(shared.c_str(), 0640);
    const auto short_pin = folder.write("short", "1357246\n");
    ::chmod(short_pin.c_str(), 0600);
    const auto letters = folder.write("letters", "1357246x");
    ::chmod(letters.c_str(), 0600);
    const auto other_owner = folder.write("other", "13572468");
    ::chmod(other_owner.c_str(), 0600);
    // Giving a file away needs root's rights, so without them the test stops here.
    ASSERT_EQ(::chown(other_owner.c_str(), 65534, 65534), 0);
    // The link points to the good file, which was just read successfully, so a refusal can only be
    // due to the link itself.
    const auto link = folder.file("link");
    ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
    // The digits 1357246 begin every PIN written above, so one search detects a leak from any of
    // these files.
    for (const auto& path : {shared, short_pin, letters, other_owner, link, folder.file("missing"), std::string()}) {
        try {
            read_user_pin(path);
            ADD_FAILURE() << "read " << path;
        } catch (const Tls_manager_exception& error) {
            // The reason names the file, never what it holds.
            EXPECT_EQ(std::string(error.what()).find("1357246"), std::string::npos) << error.what();
        }
    }
}

} // namespace
