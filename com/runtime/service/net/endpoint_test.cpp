/*
 * Checks the endpoint's text form, its constructors, the wildcard derived from a remote, and its
 * ordering and equality. Parsing runs as a parameterized table of texts with their expected
 * fields; most other tests build endpoints through from_string too, so a parser change can show up
 * in all of them. Loops over tables add a trace that names the failing entry. Tests that involve
 * interface names ask the system for them, because indexes and names differ between hosts.
 */
#include "oz/com/service/net/endpoint.h"

#include <net/if.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <typeinfo>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include "nx/testing/skip.h"

namespace oz::com::service::net {
namespace {

// One text and what must come of it. With an empty address the port and scope are not checked, so
// the zeros in local and refused cases are only fillers.
struct Parse_case {
    std::string text;
    std::uint8_t protocol;
    std::string address; // numeric form as asio prints it; empty when not IP
    std::uint16_t port;
    std::uint64_t scope_id;
    std::string printed; // to_string of the parsed endpoint
};

class Endpoint_parse : public ::testing::TestWithParam<Parse_case> {};

TEST_P(Endpoint_parse, parses_and_prints)
{
    const auto& c = GetParam();
    const Endpoint e = Endpoint::from_string(c.text);
    EXPECT_EQ(e.protocol(), c.protocol);
    // Local and refused endpoints have no IP address to compare; their protocol and printed text
    // are still checked.
    if (!c.address.empty()) {
        EXPECT_EQ(e.address().to_string(), c.address);
        EXPECT_EQ(e.port(), c.port);
        EXPECT_EQ(e.scope_id(), c.scope_id);
    }
    EXPECT_EQ(e.to_string(), c.printed);
    // The text form has no place for multicast settings, so parsing must leave them at their
    // defaults, for refused texts as well.
    EXPECT_FALSE(e.multicast_hop_limit().has_value());
    EXPECT_TRUE(e.multicast_loopback());
}

INSTANTIATE_TEST_SUITE_P(
    Url_forms, Endpoint_parse,
    ::testing::Values(
        Parse_case{"tcp://127.0.0.1#80", 6, "127.0.0.1", 80, 0, "tcp://127.0.0.1%0#80"},
        Parse_case{"udp://192.168.1.10%0#30490", 17, "192.168.1.10", 30490, 0, "udp://192.168.1.10%0#30490"},
        Parse_case{"tcp://fd00::1%0#3490", 6, "fd00::1", 3490, 0, "tcp://fd00::1%0#3490"},
        Parse_case{"udp://ff14::4:0%3#30491", 17, "ff14::4:0%3", 30491, 3, "udp://ff14::4:0%3#30491"},
        Parse_case{"udp://1.2.3.4", 17, "1.2.3.4", 0, 0, "udp://1.2.3.4%0#0"},
        Parse_case{"udp://1.2.3.4%7", 17, "1.2.3.4", 0, 7, "udp://1.2.3.4%7#0"},
        Parse_case{"tcp://1.2.3.4#65535", 6, "1.2.3.4", 65535, 0, "tcp://1.2.3.4%0#65535"},
        Parse_case{"udp://224.0.0.1#80", 17, "224.0.0.1", 80, 0, "udp://224.0.0.1%0#80"},
        Parse_case{"udp://ff02::1#80", 17, "ff02::1", 80, 0, "udp://ff02::1%0#80"},
        Parse_case{"uds:///var/run/adaptive/ara_Com/ara_com_sm", 61, "", 0, 0,
                   "uds:///var/run/adaptive/ara_Com/ara_com_sm"},
        Parse_case{"auds://ara_com_sm", 61, "", 0, 0, "auds://ara_com_sm"},
        Parse_case{"uds://", 61, "", 0, 0, "uds://"}, Parse_case{"auds://", 61, "", 0, 0, "uds://"},
        // Rejected texts: protocol 255 and nothing printed.
        Parse_case{"tcp://224.0.0.1#80", 255, "", 0, 0, ""}, Parse_case{"tcp://ff02::1#80", 255, "", 0, 0, ""},
        Parse_case{"tcp://localhost#80", 255, "", 0, 0, ""}, Parse_case{"tcp://[::1]#80", 255, "", 0, 0, ""},
        Parse_case{"tcp://1.2.3.4:80", 255, "", 0, 0, ""}, Parse_case{"udp://1.2.3.4#080", 255, "", 0, 0, ""},
        Parse_case{"udp://1.2.3.4#123456", 255, "", 0, 0, ""}, Parse_case{"udp://1.2.3.4#65536", 255, "", 0, 0, ""},
        Parse_case{"udp://1.2.3.4#70000", 255, "", 0, 0, ""}, Parse_case{"udp://1.2.3.4#99999", 255, "", 0, 0, ""},
        Parse_case{"udp://1.2.3.4%080#1", 255, "", 0, 0, ""}, Parse_case{"udp://1.2.3.4%eth0#1", 255, "", 0, 0, ""},
        Parse_case{"udp://fe80::1%no-such-if0#1", 255, "", 0, 0, ""},
        Parse_case{"udp://1.2.3.4%1%2#1", 255, "", 0, 0, ""}, Parse_case{"udp://1.2.3.4#1#2", 255, "", 0, 0, ""},
        Parse_case{"udp://1.2.3.4#", 255, "", 0, 0, ""}, Parse_case{"udp://1.2.3.4%#1", 255, "", 0, 0, ""},
        Parse_case{"udp://#1", 255, "", 0, 0, ""}, Parse_case{"udp://1.2.3#1", 255, "", 0, 0, ""},
        Parse_case{"UDP://1.2.3.4#1", 255, "", 0, 0, ""}, Parse_case{"sctp://1.2.3.4#1", 255, "", 0, 0, ""},
        Parse_case{"", 255, "", 0, 0, ""}, Parse_case{" tcp://1.2.3.4#1", 255, "", 0, 0, ""},
        Parse_case{"tcp://1.2.3.4#1 ", 255, "", 0, 0, ""}));

TEST(Endpoint, link_local_scope_goes_into_address_and_prints_once)
{
    const Endpoint e = Endpoint::from_string("udp://fe80::1%2#30490");
    ASSERT_EQ(e.protocol(), Endpoint::protocol_udp);
    EXPECT_EQ(e.scope_id(), 2u);
    EXPECT_EQ(e.address().to_v6().scope_id(), 2u);

    char name[IF_NAMESIZE] = {};
    // For a link-local address asio prints the interface name if index 2 exists on this host and
    // the bare number otherwise, so the expected text is built the same way.
    const std::string zone = ::if_indextoname(2, name) != nullptr ? std::string(name) : "2";
    EXPECT_EQ(e.to_string(), "udp://fe80::1%" + zone + "#30490");
    EXPECT_EQ(Endpoint::from_string(e.to_string()), e);
}

TEST(Endpoint, interface_name_zone_parses)
{
    // The loopback index is looked up, not assumed, and the test has nothing to compare with on a
    // host without an interface of that name.
    const unsigned index = ::if_nametoindex("lo");
    if (index == 0) {
        NX_SKIP_MISSING("a loopback interface");
    }
    const Endpoint e = Endpoint::from_string("udp://fe80::5%lo#7");
    ASSERT_EQ(e.protocol(), Endpoint::protocol_udp);
    EXPECT_EQ(e.scope_id(), index);
    // The name comes back in place of the index because fe80::5 is link-local.
    EXPECT_EQ(e.to_string(), "udp://fe80::5%lo#7");
}

TEST(Endpoint, local_name_length_limits)
{
    // The limit is 107 bytes as stored. An abstract name spends one of them on its leading NUL:
    // 106 characters make 107 and fit, 107 make 108 and throw.
    EXPECT_EQ(Endpoint::from_string("uds://" + std::string(107, 'a')).protocol(), Endpoint::protocol_local);
    EXPECT_THROW(Endpoint::from_string("uds://" + std::string(108, 'a')), std::system_error);
    EXPECT_EQ(Endpoint::from_string("auds://" + std::string(106, 'a')).protocol(), Endpoint::protocol_local);
    // EXPECT_THROW checks only the type, so the error code needs a try block of its own.
    try {
        Endpoint::from_string("auds://" + std::string(107, 'a'));
        ADD_FAILURE() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::filename_too_long);
    }
}

TEST(Endpoint, abstract_name_is_stored_with_leading_nul)
{
    const Endpoint e = Endpoint::from_string("auds://ara_com_sm");
    EXPECT_TRUE(e.is_abstract());
    // The length is given explicitly because a view made from the literal alone would end at the
    // leading NUL: one NUL plus ten characters make 11.
    EXPECT_EQ(e.path(), std::string_view("\0ara_com_sm", 11));
    const Endpoint plain = Endpoint::from_string("uds:///tmp/x");
    EXPECT_FALSE(plain.is_abstract());
    EXPECT_EQ(plain.path(), "/tmp/x");
    // With no name there is no NUL to store, so both schemes give the same unnamed endpoint.
    EXPECT_EQ(Endpoint::from_string("auds://"), Endpoint::from_string("uds://"));
}

TEST(Endpoint, programmatic_construction)
{
    const Endpoint tcp(asio::ip::tcp::endpoint(asio::ip::make_address("10.0.0.1"), 80));
    EXPECT_EQ(tcp.to_string(), "tcp://10.0.0.1%0#80");

    // The scope argument must reach the address as well as the field, since the printed zone is
    // taken from the address.
    const Endpoint udp6(asio::ip::udp::endpoint(asio::ip::make_address("fd00::5"), 9), 3);
    EXPECT_EQ(udp6.address().to_v6().scope_id(), 3u);
    EXPECT_EQ(udp6.to_string(), "udp://fd00::5%3#9");

    const Endpoint text(Endpoint::protocol_udp, "ff14::4:0", 30491, 3);
    EXPECT_EQ(text.to_string(), "udp://ff14::4:0%3#30491");
    // This constructor reports refusal through the protocol, as from_string does: here for
    // multicast over TCP, and next for text that is no address.
    EXPECT_EQ(Endpoint(Endpoint::protocol_tcp, "ff14::4:0", 1, 0).protocol(), Endpoint::protocol_none);
    EXPECT_EQ(Endpoint(Endpoint::protocol_tcp, "no address", 1, 0).protocol(), Endpoint::protocol_none);
    // A zone in the address text survives a scope argument of 0; in the following check the
    // argument 9 replaces the zone 4.
    EXPECT_EQ(Endpoint(Endpoint::protocol_tcp, "fd00::1%4", 1, 0).address().to_v6().scope_id(), 4u);
    EXPECT_EQ(Endpoint(Endpoint::protocol_tcp, "fd00::1%4", 1, 9).address().to_v6().scope_id(), 9u);
    // Local endpoints have a constructor of their own, so this one refuses their protocol even
    // with a valid IP address.
    EXPECT_EQ(Endpoint(Endpoint::protocol_local, "1.2.3.4", 1, 0).protocol(), Endpoint::protocol_none);

    EXPECT_EQ(Endpoint().protocol(), Endpoint::protocol_none);
    EXPECT_EQ(Endpoint().to_string(), "");
}

TEST(Endpoint, to_string_parses_back_to_an_equal_endpoint)
{
    // Picked for forms that could fail to parse back: a zone printed by name or, where no
    // interface has index 99999, by number; an IPv4 scope wider than 32 bits; an IPv6 scope that
    // the address holds only after a cast; and a name consisting of a single NUL.
    std::vector<Endpoint> endpoints = {
        Endpoint::from_string("tcp://127.0.0.1#80"),
        Endpoint::from_string("udp://fe80::1%1#30490"),
        Endpoint::from_string("udp://fe80::1%99999#30490"),
        Endpoint::from_string("udp://ff02::1%1#30490"),
        Endpoint::from_string("uds:///a/b"),
        Endpoint::from_string("auds://name"),
        Endpoint(asio::ip::udp::endpoint(asio::ip::make_address("1.2.3.4"), 5), 123456789012ull),
        // Zone carried by the address while the scope field is 0.
        Endpoint(asio::ip::udp::endpoint(asio::ip::make_address_v6("fe80::7%1"), 5)),
        Endpoint(asio::ip::tcp::endpoint(asio::ip::make_address_v6("fd00::7"), 5), 0x100000001ull),
        Endpoint(std::string_view("\0", 1), false),
    };
    for (const auto& e : endpoints) {
        SCOPED_TRACE(e.to_string());
        // An endpoint without a protocol never equals anything, so a refused entry is reported
        // here and not as a confusing mismatch below.
        ASSERT_NE(e.protocol(), Endpoint::protocol_none);
        const Endpoint back = Endpoint::from_string(e.to_string());
        EXPECT_EQ(back, e);
        // Equality ignores the scope of IPv4 endpoints; comparing the texts as well catches a
        // scope lost on the way.
        EXPECT_EQ(back.to_string(), e.to_string());
    }
}

TEST(Endpoint, any)
{
    struct Case {
        std::string remote;
        std::string expected;
    };
    // Family and scope follow the remote while the port becomes 0. Local remotes, abstract or not,
    // give the unnamed endpoint, and a refused text gives the IPv6 TCP wildcard.
    const std::vector<Case> cases = {
        {"tcp://10.0.0.1%0#80", "tcp://0.0.0.0%0#0"},
        {"udp://fd00::5%0#1", "udp://::%0#0"},
        {"udp://10.0.0.1%4#1", "udp://0.0.0.0%4#0"},
        {"tcp://fd00::5%4#1", "tcp://::%4#0"},
        {"uds:///some/path", "uds://"},
        {"auds://name", "uds://"},
        {"garbage", "tcp://::%0#0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote);
        EXPECT_EQ(Endpoint::any(Endpoint::from_string(c.remote)).to_string(), c.expected);
    }
    const Endpoint scoped = Endpoint::any(Endpoint::from_string("tcp://fd00::5%4#1"));
    // The printed text shows the scope once, so address and field are checked separately.
    EXPECT_EQ(scoped.address().to_v6().scope_id(), 4u);
    EXPECT_EQ(scoped.scope_id(), 4u);
}

TEST(Endpoint, equality)
{
    struct Case {
        std::string a;
        std::string b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"tcp://1.2.3.4%0#80", "tcp://1.2.3.4%7#80", true},
        {"tcp://1.2.3.4%0#80", "udp://1.2.3.4%0#80", false},
        {"tcp://1.2.3.4%0#80", "tcp://1.2.3.4%0#81", false},
        {"tcp://1.2.3.4%0#80", "tcp://1.2.3.5%0#80", false},
        {"tcp://::ffff:1.2.3.4%0#80", "tcp://1.2.3.4%0#80", false},
        {"tcp://fd00::1%1#80", "tcp://fd00::1%2#80", false},
        {"tcp://fd00::1%1#80", "tcp://fd00::1%1#80", true},
        {"uds:///a", "uds:///a", true},
        {"uds:///a", "uds:///ab", false},
        {"auds://a", "uds:///a", false},
        {"garbage", "garbage", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        const Endpoint a = Endpoint::from_string(c.a);
        const Endpoint b = Endpoint::from_string(c.b);
        EXPECT_EQ(a == b, c.equal);
        // Both directions are checked, so the comparison has to be symmetric.
        EXPECT_EQ(b == a, c.equal);
    }
    const Endpoint invalid;
    EXPECT_FALSE(invalid == invalid);

    Endpoint hop = Endpoint::from_string("udp://1.2.3.4#1");
    // Multicast settings are carried along by a copy but do not make two endpoints different.
    hop.set_multicast_hop_limit(3);
    hop.set_multicast_loopback(false);
    EXPECT_EQ(hop, Endpoint::from_string("udp://1.2.3.4#1"));
    const Endpoint copy = hop;
    EXPECT_EQ(copy.multicast_hop_limit(), std::optional<std::uint8_t>(3));
    EXPECT_FALSE(copy.multicast_loopback());
}

TEST(Endpoint, ordering)
{
    // Sorted as the ordering requires; each is strictly less than the next.
    const std::vector<std::string> sorted = {
        "tcp://1.2.3.4%0#5",
        "tcp://1.2.3.4%0#6",
        "tcp://9.0.0.0%0#1",
        "tcp://::1%0#1",
        "tcp://fd00::1%0#1",
        "tcp://fd00::1%3#1",
        "udp://1.2.3.4%0#5",
        "udp://1.2.3.5%0#1",
        "udp://255.0.0.0%0#0",
        "udp://::%0#0",
        "uds://",
        "auds://a",
        "auds://b",
        "uds:///a",
        "uds:///ab",
        "uds:///b",
    };
    // All 256 ordered pairs of the 16 entries are compared, including each with itself, which also
    // covers irreflexivity and both directions.
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        for (std::size_t j = 0; j < sorted.size(); ++j) {
            SCOPED_TRACE(sorted[i] + " vs " + sorted[j]);
            const Endpoint a = Endpoint::from_string(sorted[i]);
            const Endpoint b = Endpoint::from_string(sorted[j]);
            // Refused texts would all share one protocol and compare as equivalent, so a typing
            // error in the table is caught here first.
            ASSERT_NE(a.protocol(), Endpoint::protocol_none);
            EXPECT_EQ(a < b, i < j);
        }
    }
    // Scope id field of IPv4 endpoints takes no part.
    const Endpoint a = Endpoint::from_string("udp://1.2.3.4%1#5");
    const Endpoint b = Endpoint::from_string("udp://1.2.3.4%2#5");
    // Neither is less than the other, so an ordered container treats them as the same key, in line
    // with equality.
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_FALSE(Endpoint() < Endpoint());
}

TEST(Endpoint, address_bytes)
{
    const auto v4 = asio::ip::make_address("1.2.3.4");
    const auto v6 = asio::ip::make_address("fd00::1");
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(internal::get_ipv4_bytes(v4), (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    const auto bytes6 = internal::get_ipv6_bytes(v6);
    // The first and last byte are enough to show network order: fd00::1 starts with 0xfd and ends
    // with 1.
    EXPECT_EQ(bytes6[0], 0xfd);
    EXPECT_EQ(bytes6[15], 1);
    // Asking for the other family throws in both directions; no conversion is attempted.
    EXPECT_THROW(internal::get_ipv4_bytes(v6), std::bad_cast);
    EXPECT_THROW(internal::get_ipv6_bytes(v4), std::bad_cast);
}

} // namespace
} // namespace oz::com::service::net
