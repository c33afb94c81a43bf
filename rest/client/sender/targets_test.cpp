// Where requests go: defaults of the first binding, the scheme of a host
// and port, and the redirect decisions (relative locations, the bound, no
// step down from https, credentials kept to their origin).

#include <gtest/gtest.h>

#include <string>

#include "ara/rest/exception.h"
#include "ara/rest/header.h"
#include "sender/targets.h"

namespace ara::rest::impl {
namespace {

// Also takes relative text, such as the "/a" used for a request header below.
Uri target_uri(const std::string& text)
{
    return Uri::Builder(text, GetDefaultAllocator()).ToUri();
}

config::Binding binding(const std::string& host, std::uint16_t port, config::CryptoPolicy policy)
{
    config::Binding b(host, port);
    b.SetCryptoPolicy(policy);
    return b;
}

// Checks the values without bindings first, then with two bindings that differ in host, port and
// policy, so reading the wrong one would fail every expectation.
TEST(Targets, FirstBindingDefaults)
{
    config::Configuration configuration("targets");
    EXPECT_EQ(HostOfFirstBinding(configuration), "");
    EXPECT_EQ(PortOfFirstBinding(configuration), 0);
    EXPECT_EQ(CryptoPolicyOfFirstBinding(configuration), config::CryptoPolicy::kOff);
    configuration.SetBindings(std::vector<config::Binding>{binding("10.1.1.1", 8443, config::CryptoPolicy::kMandatory),
                                                           binding("10.1.1.2", 80, config::CryptoPolicy::kOff)});
    EXPECT_EQ(HostOfFirstBinding(configuration), "10.1.1.1");
    EXPECT_EQ(PortOfFirstBinding(configuration), 8443);
    EXPECT_EQ(CryptoPolicyOfFirstBinding(configuration), config::CryptoPolicy::kMandatory);
}

TEST(Targets, SchemeFromBindings)
{
    config::Configuration configuration("targets");
    // Host h is bound twice on port 80, the plain binding first. A search that stopped at the
    // first match would return "http" for it.
    configuration.SetBindings(std::vector<config::Binding>{binding("h", 80, config::CryptoPolicy::kOff),
                                                           binding("h", 80, config::CryptoPolicy::kOptional),
                                                           binding("p", 80, config::CryptoPolicy::kOff)});
    EXPECT_EQ(FindSchemeFromBindings(configuration, "h", 80, "http"), "https");
    // The fallback is the opposite of the expected scheme, so "http" can only come from the
    // binding of p.
    EXPECT_EQ(FindSchemeFromBindings(configuration, "p", 80, "https"), "http");
    EXPECT_EQ(FindSchemeFromBindings(configuration, "H", 80, "https"), "https");  // exact host
    // No binding has host q or port 81, so the fallback comes back unchanged.
    EXPECT_EQ(FindSchemeFromBindings(configuration, "q", 81, "http"), "http");
}

TEST(Targets, RedirectStatuses)
{
    for (std::uint16_t status : {301, 307, 308}) {
        EXPECT_TRUE(IsRedirectStatus(status)) << status;
    }
    for (std::uint16_t status : {200, 302, 303, 304, 300}) {
        EXPECT_FALSE(IsRedirectStatus(status)) << status;
    }
    EXPECT_TRUE(IsPermanentRedirectStatus(301));
    EXPECT_TRUE(IsPermanentRedirectStatus(308));
    // 307 is the one status that is followed without being permanent.
    EXPECT_FALSE(IsPermanentRedirectStatus(307));
}

TEST(Targets, RedirectLocations)
{
    // The base has a path and a query to show what resolving keeps: "d" replaces the last segment
    // b, giving /a/d, and x=1 is dropped.
    const Uri current = target_uri("http://10.0.0.1:8080/a/b?x=1");
    struct Case {
        const char* location;
        const char* expected;
    };
    // The first three are relative and keep scheme, host and port; "../e" climbs from /a/ to the
    // root. The last two are absolute and replace the whole URI, and the final one shows that a
    // step up from http to https is allowed.
    const Case cases[] = {
        {"/c", "http://10.0.0.1:8080/c"},
        {"d", "http://10.0.0.1:8080/a/d"},
        {"../e?y=2", "http://10.0.0.1:8080/e?y=2"},
        {"http://10.0.0.2:9090/f", "http://10.0.0.2:9090/f"},
        {"https://10.0.0.2:9443/g", "https://10.0.0.2:9443/g"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NextRedirectUri(current, c.location, 0).ToString(true), c.expected) << c.location;
    }
}

TEST(Targets, RedirectsAreBoundedAndNeverStepDownFromHttps)
{
    const Uri secure = target_uri("https://10.0.0.1:8443/a");
    // The last permitted step is 9. With 10 the same valid location throws, so the count alone
    // decides.
    EXPECT_NO_THROW(NextRedirectUri(secure, "/b", kMaxRedirects - 1));
    EXPECT_THROW(NextRedirectUri(secure, "/b", kMaxRedirects), NetworkException);
    // A try block instead of EXPECT_THROW, because the error code is examined too. FAIL leaves the
    // test if nothing was thrown.
    try {
        NextRedirectUri(secure, "http://10.0.0.1:8080/a", 0);
        FAIL() << "no exception";
    } catch (const NetworkException& e) {
        EXPECT_EQ(e.GetCode(), NetworkErrorCode::kRequestRejected);
    }
}

TEST(Targets, CredentialsStayWithTheirOrigin)
{
    // Differing paths do not matter, and the missing port counts as 80, the default for http.
    EXPECT_FALSE(LeavesOrigin(target_uri("http://h:80/a"), target_uri("http://h/b")));
    EXPECT_TRUE(LeavesOrigin(target_uri("http://h:80/a"), target_uri("http://g:80/a")));
    EXPECT_TRUE(LeavesOrigin(target_uri("http://h:80/a"), target_uri("http://h:81/a")));
    // Host and port are equal here, so the scheme alone makes the difference.
    EXPECT_TRUE(LeavesOrigin(target_uri("http://h:443/a"), target_uri("https://h:443/a")));
    RequestHeader header(target_uri("/a"), RequestMethod::kGet);
    header.Set("Authorization", "Bearer secret");
    header.Set("X-Keep", "1");
    // The count covers only the removed field; X-Keep must survive.
    EXPECT_EQ(DropCredentialFields(header), 1);
    EXPECT_FALSE(header.HasField("Authorization"));
    EXPECT_TRUE(header.HasField("X-Keep"));
}

TEST(Targets, SerializerLookup)
{
    EXPECT_NE(GetSerializer("application/json", false), nullptr);
    // Compares pointers: the fallback for an unknown type has to be the very object registered for
    // JSON. This test therefore relies on the registry having JSON as its default.
    EXPECT_EQ(GetSerializer("application/x-none", true), GetSerializer("application/json", false));
    try {
        GetSerializer("application/x-none", false);
        FAIL() << "no exception";
    } catch (const SerializationException& e) {
        // what() returns a C string, so EXPECT_STREQ compares the characters, not the addresses.
        EXPECT_STREQ(e.what(), "Could not find serializer for application/x-none");
    }
}

} // namespace
} // namespace ara::rest::impl
