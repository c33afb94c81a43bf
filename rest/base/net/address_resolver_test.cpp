#include "ara/rest/net/address_resolver.h"

#include <gtest/gtest.h>

#include <net/if.h>

#include <asio/io_context.hpp>
#include <system_error>

#include "ara/rest/exception.h"

namespace ara::rest::net {
namespace {

TEST(Rest_address_resolver, literals_come_back_in_canonical_form)
{
    asio::io_context io;
    AddressResolver resolver(io);
    using Result = std::pair<std::string, std::uint16_t>;
    EXPECT_EQ(resolver.ResolveHostAndPort("http", "127.0.0.1", 8080), (Result{"127.0.0.1", 8080}));
    EXPECT_EQ(resolver.ResolveHostAndPort("no-such-scheme", "::1", 80), (Result{"::1", 80}));
    EXPECT_EQ(resolver.ResolveHostAndPort("http", "2001:0db8:0000:0000:0000:0000:0000:0001", 1),
              (Result{"2001:db8::1", 1}));
    // The loopback interface exists everywhere; a link-local scope keeps its name.
    EXPECT_EQ(resolver.ResolveHostAndPort("http", "fe80::1%lo", 2), (Result{"fe80::1%lo", 2}));
}

TEST(Rest_address_resolver, names_resolve_once_and_failures_name_host_and_port)
{
    asio::io_context io;
    AddressResolver resolver(io);
    const auto first = resolver.ResolveHostAndPort("http", "localhost", 8080);
    EXPECT_TRUE(first.first == "127.0.0.1" || first.first == "::1") << first.first;
    EXPECT_EQ(first.second, 8080);
    EXPECT_EQ(resolver.ResolveHostAndPort("http", "localhost", 8080), first);
    try {
        resolver.ResolveHostAndPort("http", "no-such-host.invalid", 81);
        FAIL() << "resolved";
    } catch (const InvalidArgumentException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Cannot resolve endpoint for no-such-host.invalid : 81. Details: ", 0),
                  0u)
            << e.what();
    }
}

TEST(Rest_address_resolver, ipv6_literal_test)
{
    EXPECT_TRUE(AddressResolver::IsIPv6Address("::1"));
    EXPECT_TRUE(AddressResolver::IsIPv6Address("fe80::1%lo"));
    EXPECT_FALSE(AddressResolver::IsIPv6Address("10.0.0.1"));
    try {
        AddressResolver::IsIPv6Address("localhost");
        FAIL() << "no exception";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::invalid_argument);
    }
}

} // namespace
} // namespace ara::rest::net
