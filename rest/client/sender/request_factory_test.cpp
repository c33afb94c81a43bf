// The HTTP request the factory builds: its fields in their fixed order,
// which of them the application may set, and the defaults.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ara/rest/exception.h"
#include "ara/rest/header.h"
#include "ara/rest/uri.h"
#include "cache/cache_manager.h"
#include "nx/testing/at_once.h"
#include "sender/request_factory.h"

namespace ara::rest::impl {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Keeps order, repeats and the letter case of names, so one comparison with an expected list
// checks all three.
Fields fields_of(const net::HttpRequest& request)
{
    Fields fields;
    for (const auto& header : request) {
        fields.emplace_back(header.GetName(), header.GetValue());
    }
    return fields;
}

// googletest makes a new fixture for each test, so configuration, cache and header start fresh.
// The factory is not a member because it takes its default fields from the configuration when
// constructed, and tests adjust the configuration first.
struct FactoryFixture : ::testing::Test {
    config::Configuration configuration{"factory"};
    CacheManager cache;
    RequestHeader header{Uri::Builder("/r", GetDefaultAllocator()).ToUri(), RequestMethod::kGet};

    net::HttpRequest make(RequestFactory& factory, RequestMethod method, std::uint64_t length, bool binary = false,
                          config::CompressionMode mode = config::CompressionMode::kNone, const std::string& host = "10.0.0.2",
                          std::uint16_t port = 80)
    {
        const Header& h = header;
        return factory.CreateHttpRequest(method, host, port, "/r", h.GetFields(), length, binary, mode, "http://h:1/r");
    }
};

TEST_F(FactoryFixture, FieldsComeInTheirFixedOrder)
{
    // Off, so that the Connection field appears and its place in the order is checked too.
    configuration.SetKeepAlive(false);
    RequestFactory factory(configuration, cache, GetDefaultAllocator());
    factory.AddHttpRequestDefaultHeader("User-Agent", "agent/1");
    header.Set("X-Trace", "7");
    cache.SetCacheSizeLimit(1024);
    ASSERT_TRUE(cache.StoreData("http://h:1/r", "\"a\"", "old"));
    // A second ETag under the same key joins the first instead of replacing it, and the newer one
    // is expected first in If-None-Match.
    ASSERT_TRUE(cache.StoreData("http://h:1/r", "\"b\"", "new"));
    const auto request = make(factory, RequestMethod::kGet, 0);
    EXPECT_EQ(request.GetMethod(), "GET");
    EXPECT_EQ(request.GetUri(), "/r");
    EXPECT_EQ(request.GetVersion(), "1.1");
    // Content-Type is missing because the length is 0, and Content-Encoding because the mode
    // passed is kNone. Accept-Encoding is there all the same, as it follows the configuration's
    // mode, which this test leaves at its initial value.
    const Fields expected{{"X-Trace", "7"},
                          {"Host", "10.0.0.2:80"},
                          {"User-Agent", "agent/1"},
                          {"Accept-Encoding", "gzip,deflate"},
                          {"Accept", "application/json"},
                          {"Connection", "close"},
                          {"Content-Length", "0"},
                          {"If-None-Match", "\"b\",\"a\""}};
    EXPECT_EQ(fields_of(request), expected);
}

TEST_F(FactoryFixture, ApplicationFieldsWinOverDefaultsIgnoringCase)
{
    configuration.SetKeepAlive(true);
    // With no compression configured, Accept-Encoding drops out of the expected list.
    configuration.SetCompressionMode(config::CompressionMode::kNone);
    RequestFactory factory(configuration, cache, GetDefaultAllocator());
    factory.AddHttpRequestDefaultHeader("Accept", "text/plain");
    factory.AddHttpRequestDefaultHeader("X-One", "first");
    factory.AddHttpRequestDefaultHeader("X-One", "second");  // the first value stays
    // The lower-case name has to hold back both the default "Accept" and the one made from the
    // serializers. It goes out as the application wrote it, ahead of Host.
    header.Set("accept", "application/x-mine");
    const auto request = make(factory, RequestMethod::kDelete, 0);
    const Fields expected{{"accept", "application/x-mine"},
                          {"Host", "10.0.0.2:80"},
                          {"X-One", "first"},
                          {"Content-Length", "0"}};
    EXPECT_EQ(fields_of(request), expected);
}

// Without keep-alive the client closes after the reply, so a field list
// asking to keep the connection must not reach the wire, whatever the case
// of its name. (The public header refuses the name; the factory takes any
// field list.)
TEST_F(FactoryFixture, WithoutKeepAliveAConnectionFieldBecomesClose)
{
    configuration.SetKeepAlive(false);
    configuration.SetCompressionMode(config::CompressionMode::kNone);
    RequestFactory factory(configuration, cache, GetDefaultAllocator());
    for (const char* name : {"Connection", "connection"}) {
        Header::FieldMap map{StdAllocator<std::pair<const std::string, std::string>>(GetDefaultAllocator())};
        map.emplace(name, "keep-alive");
        // The range only refers to the map, which therefore has to stay alive until the request is
        // built.
        const RequestFactory::Fields fields(map.cbegin(), map.cend());
        const auto request =
            factory.CreateHttpRequest(RequestMethod::kGet, "10.0.0.2", 80, "/r", fields, 0, false,
                                      config::CompressionMode::kNone, "http://h:1/r");
        std::size_t connection_fields = 0;
        for (const auto& [field, value] : fields_of(request)) {
            // Both spellings are counted, so a "close" added beside the old field, instead of in
            // its place, would give 2 and fail.
            if (field == "Connection" || field == "connection") {
                ++connection_fields;
                EXPECT_EQ(value, "close") << name;
            }
        }
        EXPECT_EQ(connection_fields, 1u) << name;
    }
}

TEST_F(FactoryFixture, BodyFieldsFollowThePayload)
{
    configuration.SetKeepAlive(true);
    RequestFactory factory(configuration, cache, GetDefaultAllocator());
    struct Case {
        RequestMethod method;
        std::uint64_t length;
        bool binary;
        config::CompressionMode mode;
        const char* type;      // null: no Content-Type
        const char* encoding;  // null: no Content-Encoding
    };
    // The rows vary one thing at a time: text or binary payload, each of the two codings, and last
    // an empty payload, which has neither type nor coding. None of them is a GET.
    const Case cases[] = {
        {RequestMethod::kPost, 10, false, config::CompressionMode::kNone, "application/json", nullptr},
        {RequestMethod::kPut, 3, true, config::CompressionMode::kNone, "application/octet-stream", nullptr},
        {RequestMethod::kPost, 1400, false, config::CompressionMode::kGzip, "application/json", "gzip"},
        {RequestMethod::kPatch, 20, false, config::CompressionMode::kDeflate, "application/json", "deflate"},
        {RequestMethod::kDelete, 0, false, config::CompressionMode::kNone, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto request = make(factory, c.method, c.length, c.binary, c.mode);
        // Names the failing row in the output, for example "POST 1400".
        SCOPED_TRACE(request.GetMethod() + " " + std::to_string(c.length));
        EXPECT_EQ(request.GetHeader("Content-Length").GetValue(), std::to_string(c.length));
        // An assertion rather than an expectation, so the test stops before it reads the value of
        // a field that is not there.
        ASSERT_EQ(request.HasHeader("Content-Type"), c.type != nullptr);
        if (c.type != nullptr) {
            EXPECT_EQ(request.GetHeader("Content-Type").GetValue(), c.type);
        }
        ASSERT_EQ(request.HasHeader("Content-Encoding"), c.encoding != nullptr);
        if (c.encoding != nullptr) {
            EXPECT_EQ(request.GetHeader("Content-Encoding").GetValue(), c.encoding);
        }
        // Keep-alive is on, so no "close" is added; and as each row uses a method other than GET,
        // the cache step returns before it touches the request.
        EXPECT_FALSE(request.HasHeader("Connection"));
        EXPECT_FALSE(request.HasHeader("If-None-Match"));
    }
}

TEST_F(FactoryFixture, AnApplicationContentTypeStays)
{
    RequestFactory factory(configuration, cache, GetDefaultAllocator());
    header.Set("Content-Type", "application/x-custom");
    // A payload of 5 that is not binary would get "application/json" by itself, so the custom type
    // can only come from the application's field.
    const auto request = make(factory, RequestMethod::kPost, 5);
    EXPECT_EQ(request.GetHeader("Content-Type").GetValue(), "application/x-custom");
}

TEST_F(FactoryFixture, ThePostNeverOffersCachedETags)
{
    RequestFactory factory(configuration, cache, GetDefaultAllocator());
    cache.SetCacheSizeLimit(1024);
    // The tag is stored under the key that make passes, so a missing field on the POST is due to
    // the method and not to an empty cache.
    ASSERT_TRUE(cache.StoreData("http://h:1/r", "\"a\"", "x"));
    EXPECT_FALSE(make(factory, RequestMethod::kPost, 1).HasHeader("If-None-Match"));
    cache.SetEnabled(false);
    // Now the method would allow the field, and it is the disabled cache that keeps it away.
    EXPECT_FALSE(make(factory, RequestMethod::kGet, 0).HasHeader("If-None-Match"));
}

TEST(RequestFactoryHost, LiteralsAndNames)
{
    // One host for each path: a colon that parses as IPv6 and gets brackets, an IPv4 literal and a
    // name that skip the parse. The port stays in all three.
    EXPECT_EQ(RequestFactory::CreateHostHeader("fe80::1", 8080), "[fe80::1]:8080");
    EXPECT_EQ(RequestFactory::CreateHostHeader("10.0.0.2", 80), "10.0.0.2:80");
    EXPECT_EQ(RequestFactory::CreateHostHeader("example.org", 443), "example.org:443");
}

TEST(RequestFactoryDefaults, EmptyForbiddenAndSplittingFieldsAreRefused)
{
    config::Configuration configuration("defaults");
    CacheManager cache;
    RequestFactory factory(configuration, cache, GetDefaultAllocator());
    // The rows meet the checks in turn: an empty name, an empty value, names that are forbidden in
    // whole or by their beginning, and last a value with a line break.
    const std::pair<const char*, const char*> refused[] = {
        {"", "v"},           {"X-A", ""},         {"Host", "h"},         {"host", "h"},
        {"Connection", "c"}, {"Sec-Thing", "1"}, {"Proxy-Thing", "1"}, {"X-Split", "a\r\nInjected: 1"},
    };
    for (const auto& [name, value] : refused) {
        SCOPED_TRACE(name);
        EXPECT_THROW(factory.AddHttpRequestDefaultHeader(name, value), InvalidArgumentException);
    }
    // The checks throw before a map is copied, so a refused field leaves the defaults as they
    // were.
    EXPECT_TRUE(factory.GetDefaultHeaders()->empty());
    try {
        // The loop's first row has already shown that this call throws; here the text of the
        // exception is read.
        factory.AddHttpRequestDefaultHeader("", "v");
    } catch (const InvalidArgumentException& e) {
        EXPECT_STREQ(e.what(), "Header is empty");
    }
    // A configured default that is forbidden stops the construction.
    configuration.SetDefaultHeaders(std::vector<config::Configuration::HeaderField>{{"Via", "x"}});
    // The factory above is not affected by the new setting, because configured defaults are read
    // only during construction; a new one has to be made to meet the forbidden name.
    EXPECT_THROW(RequestFactory(configuration, cache, GetDefaultAllocator()), InvalidArgumentException);
}

TEST(RequestFactoryDefaults, ConfiguredDefaultsAreSentAndClearRemovesThem)
{
    config::Configuration configuration("defaults");
    configuration.SetDefaultHeaders(std::vector<config::Configuration::HeaderField>{{"X-Site", "north"}});
    CacheManager cache;
    RequestFactory factory(configuration, cache, GetDefaultAllocator());
    // Shows the field was there before the clear, so that the empty map afterwards is the clear's
    // doing. Clearing takes configured defaults as well as those added later.
    ASSERT_EQ(factory.GetDefaultHeaders()->count("X-Site"), 1u);
    factory.ClearHttpRequestDefaultHeaders();
    EXPECT_TRUE(factory.GetDefaultHeaders()->empty());
}

// Default fields set on four threads at once, each its own names, while a
// fifth builds requests: every one set stays (a change is made on the one
// before it, never on a copy another change replaces), and each request
// carries the fields of one moment, whole.
TEST(RequestFactoryDefaults, ChangesOnSeveralThreadsAtOnceAllStay)
{
    config::Configuration configuration("defaults");
    CacheManager cache;
    RequestFactory factory(configuration, cache, GetDefaultAllocator());
    constexpr int kSetters = 4;
    constexpr int kEach = 32;
    RequestHeader header{Uri::Builder("/r", GetDefaultAllocator()).ToUri(), RequestMethod::kGet};
    // One thread more than there are setters: 0 to 3 add fields, and the remaining one builds
    // requests meanwhile and reports through `trouble`.
    const std::string problem = nx::testing::at_once(kSetters + 1, [&](int thread, std::string& trouble) {
        if (thread < kSetters) {
            for (int n = 0; n < kEach; ++n) {
                factory.AddHttpRequestDefaultHeader("X-" + std::to_string(thread) + "-" + std::to_string(n), "v");
            }
            return 0;
        }
        const Header& fields = header;
        for (int round = 0; round < 200; ++round) {
            // The overload without a defaults argument is used, so each round takes its own
            // snapshot while the setters are at work. The empty cache key keeps ETags out of it.
            const auto request = factory.CreateHttpRequest(RequestMethod::kGet, "h", 1, "/r", fields.GetFields(), 0,
                                                           false, config::CompressionMode::kNone, "");
            // A setter's own fields in the order it set them: what a request
            // carries of one is a beginning of them.
            for (int setter = 0; setter < kSetters; ++setter) {
                // Set once a field of this setter is missing. If numbers 0 to 2 are present and 3
                // is not, then finding 4 means the request mixes two states of the map.
                bool gap = false;
                for (int n = 0; n < kEach; ++n) {
                    const bool has = request.HasHeader("X-" + std::to_string(setter) + "-" + std::to_string(n));
                    if (has && gap) {
                        trouble = "a request carries part of a change";
                    }
                    // Updated after the check, so the first missing field only opens the gap, and
                    // it stays open for the rest of this setter's names.
                    gap = gap || !has;
                }
            }
        }
        return 0;
    });
    EXPECT_EQ(problem, "");
    // All names differ, so 4 * 32 = 128 fields must remain; a lost change would leave fewer.
    EXPECT_EQ(factory.GetDefaultHeaders()->size(), static_cast<std::size_t>(kSetters * kEach));
}

TEST(RequestFactoryMethod, TextOfEachMethod)
{
    // The first and the last entry of the table of single methods, so the scan is tried at both
    // ends.
    EXPECT_EQ(RequestFactory::ToString(RequestMethod::kGet), "GET");
    EXPECT_EQ(RequestFactory::ToString(RequestMethod::kTrace), "TRACE");
    // A combination is not in the table and goes through the stream operator, which prints a
    // number.
    EXPECT_EQ(RequestFactory::ToString(RequestMethod::kGet | RequestMethod::kPost), "3");
}

} // namespace
} // namespace ara::rest::impl
