/*
 * Checks how VersionCheck reads an API version from a request's Accept header and compares it with
 * the version a service supports. HeaderOnlyRequest and requestAccepting build a request without a
 * server, and vendorType writes the media type that carries a version. The match table runs each
 * case through both overloads, plain strings and shared pointers. The other tests cover the parsed
 * numbers, the exceptions and their texts, and the string helpers.
 */
#include "sfw/service/VersionCheck.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/SocketAddress.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using Wexa::Service::VersionCheck;

// A request that carries headers only; nothing else of it is read.
class HeaderOnlyRequest : public Poco::Net::HTTPServerRequest {
public:
    std::istream& stream() override { return m_body; }
    const Poco::Net::SocketAddress& clientAddress() const override { return m_address; }
    const Poco::Net::SocketAddress& serverAddress() const override { return m_address; }
    // Throwing makes a test fail if the checked code reaches for more than the headers. There are
    // no real parameters or response to hand out.
    const Poco::Net::HTTPServerParams& serverParams() const override { throw Poco::NotImplementedException(); }
    Poco::Net::HTTPServerResponse& response() const override { throw Poco::NotImplementedException(); }
    bool secure() const override { return false; }

private:
    std::istringstream m_body;
    Poco::Net::SocketAddress m_address;
};

HeaderOnlyRequest requestAccepting(const std::string& accept)
{
    HeaderOnlyRequest request;
    // An empty argument leaves the header out altogether, so that case stands for a request
    // without Accept, not for one with an empty value.
    if (!accept.empty()) {
        request.set("Accept", accept);
    }
    return request;
}

// For "1.2.3" this gives application/vnd.wexa.v1.2.3+json.
std::string vendorType(const std::string& version)
{
    return "application/vnd.wexa.v" + version + "+json";
}

TEST(VersionCheck, MatchTable)
{
    // A request matches when major and minor are equal and its patch is not above the supported
    // one: 1.2.3 is served by 1.2.5, but 1.2.5 is not served by 1.2.3. A supported version that is
    // not three numbers matches no versioned request, and a request that names no version matches
    // whatever the service has.
    struct Case {
        std::string accept;
        std::vector<std::string> supported;
        bool match;
    };
    const std::vector<Case> cases = {
        {"", {}, true},
        {"application/json", {}, true},
        {vendorType("1.2.3"), {"1.2.5"}, true},
        {vendorType("1.2.5"), {"1.2.5"}, true},
        {vendorType("1.2.5"), {"1.2.3"}, false},
        {vendorType("1.3.0"), {"1.2.9"}, false},
        {vendorType("2.0.0"), {"1.9.9"}, false},
        {vendorType("1.0.0"), {"1.0"}, false},
        {vendorType("1.0.0"), {"1.0.x"}, false},
        {vendorType("1.0.0"), {"1..0"}, false},
        {"text/html, " + vendorType("1.0.0") + ";q=0.9", {"1.0.0"}, true},
        {"text/html, " + vendorType("1.0.1"), {"1.0.0"}, false},
        // A part beyond 32 bits is no version: the request names none.
        {vendorType("1.0.4294967296"), {"1.0.0"}, true},
        {vendorType("1.0.4294967295"), {"1.0.4294967295"}, true},
        // Not the vendor type: served like a request without version.
        {"application/vnd.wexa.v1.0+json", {"2.0.0"}, true},
    };
    for (const auto& c : cases) {
        const auto request = requestAccepting(c.accept);
        EXPECT_EQ(c.match, VersionCheck::acceptedVersionMatches(request, c.supported)) << c.accept;
        // The same case again through the overload for shared strings, which has to agree with the
        // first.
        VersionCheck::SharedVersions shared;
        for (const auto& v : c.supported) {
            shared.emplace_back(new std::string(v));
        }
        EXPECT_EQ(c.match, VersionCheck::acceptedVersionMatches(request, shared)) << c.accept;
    }
}

TEST(VersionCheck, VersionFromAcceptHeaderAmongOthers)
{
    const auto request = requestAccepting("text/html, " + vendorType("1.0.0"));
    // Starts at 9.9.9 so that the zeros expected below prove that minor and patch were written.
    VersionCheck::VersionTuple version(9, 9, 9);
    ASSERT_TRUE(VersionCheck::getVersionFromRequest(request, version));
    EXPECT_EQ(1u, version.majorNo);
    EXPECT_EQ(0u, version.minorNo);
    EXPECT_EQ(0u, version.patchNo);
}

TEST(VersionCheck, NoneOrSeveralSupportedVersionsThrowOnlyForAVersionedRequest)
{
    const auto versioned = requestAccepting(vendorType("1.0.0"));
    // A list without versions and a list with several fail in different ways:
    // NotImplementedException is a logic error in Poco, not a RuntimeException.
    EXPECT_THROW(VersionCheck::acceptedVersionMatches(versioned, VersionCheck::Versions{}), Poco::RuntimeException);
    try {
        VersionCheck::acceptedVersionMatches(versioned, VersionCheck::Versions{"1.0.0", "2.0.0"});
        FAIL() << "several versions accepted";
    } catch (const Poco::NotImplementedException& e) {
        EXPECT_EQ("Handling of multiple API versions simultaneously not implemented", e.message());
    }
    try {
        VersionCheck::acceptedVersionMatches(versioned, VersionCheck::SharedVersions{});
        FAIL() << "no version accepted";
    } catch (const Poco::RuntimeException& e) {
        EXPECT_EQ("Service does not support any API versions", e.message());
    }
    // Without a version in the request the list is not judged, so even two versions raise nothing.
    EXPECT_TRUE(VersionCheck::acceptedVersionMatches(requestAccepting(""), VersionCheck::Versions{"1.0.0", "2.0.0"}));
}

TEST(VersionCheck, VersionStringsAndSplitting)
{
    VersionCheck::VersionTuple version;
    // A comma is accepted as a thousands separator, so "1,000" reads as 1000. Four parts or an
    // empty string are refused.
    EXPECT_TRUE(VersionCheck::parseVersionString("1,000.2.3", version));
    EXPECT_EQ(1000u, version.majorNo);
    EXPECT_FALSE(VersionCheck::parseVersionString("1.2.3.4", version));
    EXPECT_FALSE(VersionCheck::parseVersionString("", version));
    // The old element must be gone afterwards: the split replaces the contents and does not
    // append.
    std::vector<std::string> parts{"left over"};
    // Empty parts count: "a..b." gives a, an empty part between the dots, b, and another empty
    // part after the last dot.
    EXPECT_EQ(4u, Wexa::splitString("a..b.", parts));
    EXPECT_EQ((std::vector<std::string>{"a", "", "b", ""}), parts);
    EXPECT_EQ(R"({"type":"error","code":404,"message":"Requested version not implemented"})",
              VersionCheck::msgVersionNotImplemented);
}

}  // namespace
