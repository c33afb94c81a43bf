// The registered service record: which registration objects are taken and
// what a record holds, and which texts a registration may announce.

#include "RegistrationCheck.h"
#include "ServiceRegistryData/ServiceRegistryMicroServiceInfo.h"

#include "DataLayer/WexaServiceDescription.h"
#include "log_capture_channel.h"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

namespace {

using Wexa::ServiceRegistry::Data::ServiceRegistryMicroServiceInfo;

// The four required members without the outer braces, so that a case can append more before
// closing the object.
const std::string base = R"("name":"svc","port":8080,"description":"d","versions":["1.0"])";

// Only for texts that hold an object: Poco throws on text that is not JSON, and also when the
// result is an array.
Poco::JSON::Object::Ptr parsed(const std::string& text)
{
    return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
}

// A refusal shows as a null record, not as an exception, even for text that is not JSON or is an
// array.
TEST(ServiceRecord, RegistrationObjectsTakenOrRefused)
{
    struct Case {
        std::string body;
        bool taken;
    };
    const Case cases[] = {
        {"{" + base + "}", true},
        {"{" + base + R"(,"uri":"http://elsewhere/x/","privileges":["a"],"serviceCategories":[]})", true},
        {"{" + base + R"(,"serviceCategories":["body","comfort"]})", true},
        {"{" + base + R"(,"owner":"me"})", false},
        {R"({"name":"svc","port":8080,"description":"d","versions":"1.0"})", false},
        {R"({"name":"svc","port":8080,"versions":["1.0"]})", false},
        {R"({"name":null,"port":8080,"description":"d","versions":["1.0"]})", false},
        {R"({"name":"svc","port":8080,"description":null,"versions":["1.0"]})", false},
        {R"({"name":"svc","port":8080,"description":"d","versions":[1]})", false},
        {"{" + base + R"(,"uri":null})", false},
        {"{" + base + R"(,"serviceCategories":["a",2]})", false},
        // A socket port has 16 bits; 70000 would be announced as 4464.
        {R"({"name":"svc","port":70000,"description":"d","versions":["1.0"]})", false},
        {R"({"name":"svc","port":0,"description":"d","versions":["1.0"]})", false},
        {R"({"name":"svc","port":"80","description":"d","versions":["1.0"]})", false},
        {R"({"name":"svc","port":80.5,"description":"d","versions":["1.0"]})", false},
        {"[1,2]", false},
        {"not json", false},
    };
    // One capture spans the whole table, so the counts after the loop are totals. A new row that
    // has an unknown member or lacks a required one changes them.
    sfw_util_test::Framework_log_capture log;
    for (const Case& c : cases) {
        const auto record = ServiceRegistryMicroServiceInfo::FromJsonAndAddress(c.body, "::1", "7");
        EXPECT_EQ(c.taken, !record.isNull()) << c.body;
    }
    // From the row with "owner", the only one with a member outside the known set. A known member
    // with a bad value, such as a null "uri", is refused without this line.
    EXPECT_EQ(1u, log.count("Debug: Invalid ServiceObject - contains unknown attributes"));
    EXPECT_EQ(2u, log.count("Debug: Invalid ServiceObject - required attributes are missing"));
}

// The id and URI a client sends are not taken over: the record gets a new id, and its URI is built
// from the sender's address, the port and the name.
TEST(ServiceRecord, RegistrationRecordHoldsWhatTheObjectSaysAndItsOwnIdAndUri)
{
    sfw_util_test::Framework_log_capture log;
    const std::string given = "0a1b2c3d-0000-1000-8000-00112233aabb";
    // Kept in a variable because the call changes the object passed in: "id" and "privileges" are
    // gone from it afterwards. A caller that still needs them must read them first.
    Poco::JSON::Object::Ptr body = parsed("{" + base + R"(,"id":")" + given +
                                          R"(","uri":"http://elsewhere/x/","privileges":["p"],"serviceCategories":[]})");
    const auto record = ServiceRegistryMicroServiceInfo::FromJsonAndAddress(body, "::1", "owner-7");
    ASSERT_FALSE(record.isNull());
    EXPECT_TRUE(record->isValid());
    EXPECT_NE(given, record->getIdString());
    EXPECT_EQ(36u, record->getIdString().size());
    EXPECT_FALSE(body->has("id"));
    EXPECT_FALSE(body->has("privileges"));
    EXPECT_EQ(1u, log.count("Debug: ServiceRegistry PUT request contains a UUID. Dropping it and create a new one."));
    EXPECT_EQ("http://[::1]:8080/svc/", record->getUriString());
    EXPECT_EQ("[::1]:8080", record->getAddress().toString());
    EXPECT_EQ("owner-7", record->GetTLSIdentity());
    // Privileges are accepted in a registration but not held, and an empty category list counts as
    // none.
    EXPECT_FALSE(record->hasValue("privileges"));
    EXPECT_FALSE(record->hasValue("serviceCategories"));

    const Poco::JSON::Object::Ptr json = record->toJSON(0);
    for (const char* member : {"id", "name", "port", "description", "versions", "uri"}) {
        EXPECT_TRUE(json->has(member)) << member;
    }
    // Together with the loop this fixes the exact set: a member added to the JSON later fails here
    // even though the six are still present.
    EXPECT_EQ(6u, json->size());

    const auto other = ServiceRegistryMicroServiceInfo::FromJsonAndAddress("{" + base + "}", "fe80::1%eth9", "");
    ASSERT_FALSE(other.isNull());
    EXPECT_EQ("[fe80::1]:8080", other->getAddress().toString()) << "the scope is cut off";
    // Each registration gets its own id, even with the same name and port.
    EXPECT_NE(record->getIdString(), other->getIdString());

    // A name is text, never an encoding: "%" and blanks are encoded in the URI.
    const auto odd = ServiceRegistryMicroServiceInfo::FromJsonAndAddress(
        R"({"name":"50% a","port":8080,"description":"d","versions":["1.0"]})", "::1", "");
    ASSERT_FALSE(odd.isNull());
    EXPECT_EQ("http://[::1]:8080/50%25%20a/", odd->getUriString());
}

// Such a record has an empty owner, and the store's identity check matches an empty owner with
// nobody. The id from the other side is replaced by a new one, as for a registration.
TEST(ServiceRecord, DiscoveredRecordHasNoDescriptionAndNoOwner)
{
    using Wexa::ServiceDiscovery::WexaServiceDescription;
    WexaServiceDescription found("remote", {"2.1"}, {"cat"}, Poco::Net::IPAddress("fd00::5"), 4711,
                                 Wexa::ServiceDiscovery::SOME_IP_SD_Types::OptionL4Protocol::TCP, "their-id");
    // A URI that parses is kept as it was discovered, where a registration's own URI is replaced.
    found.setUri("http://[fd00::5]:4711/remote/");
    const auto record = ServiceRegistryMicroServiceInfo::FromWexaServiceDescription(&found);
    ASSERT_FALSE(record.isNull());
    EXPECT_FALSE(record->hasValue("description"));
    EXPECT_EQ("", record->GetTLSIdentity());
    EXPECT_NE("their-id", record->getIdString());
    EXPECT_EQ("[fd00::5]:4711", record->getAddress().toString());
    EXPECT_EQ(std::vector<std::string>{"cat"}, record->getServiceCategories());
    EXPECT_EQ(std::vector<std::string>{"2.1"}, record->getVersions());
    EXPECT_EQ("http://[fd00::5]:4711/remote/", record->getUriString());

    // "%zz" is no valid escape, so parsing fails and the URI is put together from address, port
    // and name, which gives the same text as before.
    found.setUri("http://[fd00::5]:4711/%zz/");
    const auto remade = ServiceRegistryMicroServiceInfo::FromWexaServiceDescription(&found);
    EXPECT_EQ("http://[fd00::5]:4711/remote/", remade->getUriString()) << "a URI that does not parse is made anew";
}

// Both checks look at one text at a time; whether all of them fit together is tested with the
// whole object below.
TEST(RegistrationCheck, VersionsAndCategoriesThatFitAnAnnouncement)
{
    using Wexa::ServiceRegistry::isAnnounceableCategory;
    using Wexa::ServiceRegistry::isAnnounceableVersion;
    // Two or three numbers, optionally after "~". The first goes up to 255, while the second may
    // be as large as 65535.
    for (const char* good : {"1.0", "~2.3", "255.0.7", "0.65535.1"}) {
        EXPECT_TRUE(isAnnounceableVersion(good)) << good;
    }
    // Besides the wrong number of parts, this covers an empty part, a first number over 255, a
    // suffix, a "~" with nothing after it and a trailing blank.
    for (const char* bad : {"", "1", "256.0", "1.0.0.0", "1..0", "a.b", "1,0.1", "1.0-beta", "~", "1.0 "}) {
        EXPECT_FALSE(isAnnounceableVersion(bad)) << bad;
    }
    for (const char* good : {"comfort", "body comfort", "a-b_c.d"}) {
        EXPECT_TRUE(isAnnounceableCategory(good)) << good;
    }
    // A blank is fine inside a category but not at its start. "=" and control characters, tab and
    // 0x7f among them, are refused anywhere.
    for (const char* bad : {"", " lead", "a=b", "tab\there", "\x7f"}) {
        EXPECT_FALSE(isAnnounceableCategory(bad)) << bad;
    }
    // The two lengths mark the edge: 246 passes and 247 does not, so nine of the 255 bytes are
    // kept for the rest of the item.
    EXPECT_FALSE(isAnnounceableCategory(std::string(247, 'c'))) << "an item holds at most 255 bytes";
    EXPECT_TRUE(isAnnounceableCategory(std::string(246, 'c')));
}

// An empty message means the object passes. Only the texts to be announced are judged: rows
// without port or description pass too, as required members are the concern of FromJsonAndAddress.
TEST(RegistrationCheck, WholeObjectsWithTheirMessages)
{
    using Wexa::ServiceRegistry::checkAnnouncedTexts;
    // Sixty distinct names of 10 or 11 characters, 650 in total. Each is valid by itself, so only
    // the size of the whole can cause the refusal.
    std::string many;
    for (int i = 0; i < 60; ++i) {
        many += std::string(i == 0 ? "" : ",") + "\"category-" + std::to_string(i) + "\"";
    }
    // One bad entry is enough, as "x" after a good "1.0" shows. Categories given as a plain string
    // are refused like a bad category, while an empty version list is accepted.
    const struct {
        std::string body;
        std::string message;
    } cases[] = {
        {"{" + base + "}", ""},
        {"{" + base + R"(,"serviceCategories":["a=b"]})", "Service could not register. Invalid serviceCategories."},
        {"{" + base + R"(,"serviceCategories":"a"})", "Service could not register. Invalid serviceCategories."},
        {R"({"name":"svc","versions":["1.0","x"]})", "Service could not register. Invalid versions."},
        {R"({"name":"svc","versions":[]})", ""},
        {R"({"name":"svc","versions":["1.0"],"serviceCategories":[)" + many + "]}",
         "Service could not register. ServiceObject too large to announce."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.message, checkAnnouncedTexts(*parsed(c.body))) << c.body;
    }
}

}  // namespace
