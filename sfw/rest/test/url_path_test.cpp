/*
 * Checks how a URI path is split into service, resource and element, and which characteristic the
 * parts add up to. The first tests drive the parser with tables of paths and element ids. The
 * later ones cover what is built on the result: query parameters, name comparison, levels,
 * equality and the ordering that lets a path serve as a map key. Syntax faults in the names show
 * as the INVALID characteristic, while text the URI library itself cannot decode throws.
 */
#include "sfw/rest/Command/UrlPath.h"
#include "sfw/rest/Data/UuidText.h"

#include "log_capture_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

using Wexa::Command::UrlPath;
const std::string uuid = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

TEST(UrlPath, PathsAndWhatTheyAddress)
{
    // The names are compared for invalid rows as well, which pins down how much is filled in
    // before parsing gives up: "/svc/res/word" still has all three names, "/a/b/c/d" has none.
    struct Case {
        std::string path;
        UrlPath::Characteristic characteristic;
        std::string service, resource, element;
    };
    // The API prefix is dropped only with its trailing slash: "/api/v1/svc" is the service svc,
    // but "/api/v1" is the service api with the resource v1. The words id and spec work with or
    // without "$" and are case sensitive, so "Id" is an ordinary resource. Under /cdn/img an
    // element may be a file name, whereas /svc/res wants a UUID. Escapes are decoded before the
    // check, so a name ending in %0A is refused.
    const Case cases[] = {
        {"/", UrlPath::ROOT, "", "", ""},
        {"", UrlPath::ROOT, "", "", ""},
        {"/api/v1/", UrlPath::ROOT, "", "", ""},
        {"/api/v1", UrlPath::SERVICE_RESOURCE, "api", "v1", ""},
        {"/id", UrlPath::ROOT_ID, "", "", ""},
        {"/api/v1/$id", UrlPath::ROOT_ID, "", "", ""},
        {"/svc", UrlPath::SERVICE, "svc", "", ""},
        {"/api/v1/svc", UrlPath::SERVICE, "svc", "", ""},
        {"/svc/id", UrlPath::SERVICE_ID, "svc", "", ""},
        {"/svc/$spec", UrlPath::SERVICE_SPEC, "svc", "$spec", ""},
        {"/svc/spec", UrlPath::SERVICE_SPEC, "svc", "spec", ""},
        {"/svc/accessrights", UrlPath::SERVICE_RESOURCE, "svc", "accessrights", ""},
        {"/svc/res", UrlPath::SERVICE_RESOURCE, "svc", "res", ""},
        {"/svc//res", UrlPath::SERVICE_RESOURCE, "svc", "res", ""},
        {"/svc/res/$id", UrlPath::SERVICE_RESOURCE_ID, "svc", "res", ""},
        {"/svc/res/spec", UrlPath::SERVICE_RESOURCE_SPEC, "svc", "res", ""},
        {"/svc/res/" + uuid, UrlPath::SERVICE_RESOURCE_ELEMENT, "svc", "res", uuid},
        {"/svc/res/word", UrlPath::INVALID, "svc", "res", "word"},
        {"/cdn/img/logo.v2~x.png", UrlPath::SERVICE_RESOURCE_ELEMENT, "cdn", "img", "logo.v2~x.png"},
        {"/a/b/c/d", UrlPath::INVALID, "", "", ""},
        {"/svc/re%20s", UrlPath::INVALID, "svc", "", ""},
        {"/s%0A", UrlPath::INVALID, "", "", ""},
        {"/svc/res%0A", UrlPath::INVALID, "svc", "", ""},
        {"/sv*c", UrlPath::INVALID, "", "", ""},
        {"/sv*c/res", UrlPath::INVALID, "", "", ""},
        {"/svc/r*s/" + uuid, UrlPath::INVALID, "", "", ""},
        {"/svc/$accessrights", UrlPath::SERVICE_RESOURCE, "svc", "$accessrights", ""},
        {"/svc/res/$spec", UrlPath::SERVICE_RESOURCE_SPEC, "svc", "res", ""},
        {"/svc/res/id", UrlPath::SERVICE_RESOURCE_ID, "svc", "res", ""},
        {"/cdn/img/a*b", UrlPath::INVALID, "cdn", "img", ""},
        {"/svc/Id", UrlPath::SERVICE_RESOURCE, "svc", "Id", ""},
    };
    for (const Case& c : cases) {
        const UrlPath path(c.path);
        EXPECT_EQ(path.getCharacteristic(), c.characteristic) << c.path;
        EXPECT_EQ(path.isValid(), c.characteristic != UrlPath::INVALID) << c.path;
        EXPECT_EQ(path.getService(), c.service) << c.path;
        EXPECT_EQ(path.getResource(), c.resource) << c.path;
        EXPECT_EQ(path.getElement(), c.element) << c.path;
    }
}

TEST(UrlPath, ElementIdsAreUuidTextsWithNothingAfterThem)
{
    // The accepted forms do not follow the leniencies of a UUID parser.
    const std::pair<std::string, bool> cases[] = {
        {uuid, true},
        {"6BA7B810-9DAD-11D1-80B4-00C04FD430C8", true},
        {"6ba7b8109dad11d180b400c04fd430c8", true},
        {uuid + "x", false},
        {"6ba7b8109dad11d180b400c04fd430c8zz", false},
        {uuid.substr(0, 35), false},
        {"6ba7b810x9dad-11d1-80b4-00c04fd430c8", false},
    };
    for (const auto& [element, valid] : cases) {
        EXPECT_EQ(UrlPath("/svc/res/" + element).isValid(), valid) << element;
        // Every layer that turns a text into an identity reads it alike.
        Poco::UUID parsed;
        EXPECT_EQ(Wexa::Data::parseUuidText(element, parsed), valid) << element;
        if (valid) {
            // All accepted spellings, upper case or without hyphens, must give one and the same
            // identity.
            EXPECT_EQ(parsed, Poco::UUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8")) << element;
        } else {
            // A default Poco::UUID is nil, so this shows that a refused text leaves no partly read
            // value behind.
            EXPECT_EQ(parsed, Poco::UUID::null()) << element;
        }
    }
}

TEST(UrlPath, ApiPrefixIsLoggedAtDebug)
{
    // The capture has to exist before the path is built, because the line is logged during
    // construction.
    sfw_util_test::Framework_log_capture log(Poco::Message::PRIO_DEBUG);
    UrlPath("/api/v1/svc");
    EXPECT_EQ(log.count("Debug: removed API part of URI"), 1u);
}

TEST(UrlPath, QueryParametersKeepTheirOrder)
{
    const UrlPath path("/svc/res?a=1&b=x%20y&a=2");
    EXPECT_EQ(path.getQueryParameters("a"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(path.getQueryParameters("b"), (std::vector<std::string>{"x y"}));
    EXPECT_TRUE(path.getQueryParameters("c").empty());
    EXPECT_FALSE(path.hasQueryParameter("c"));
    EXPECT_TRUE(path.hasQueryParameter("a"));
    // The full list keeps one entry per occurrence: index 2 is the second "a", not merged with the
    // first.
    ASSERT_EQ(path.getQueryParameters().size(), 3u);
    EXPECT_EQ(path.getQueryParameters()[2].second, "2");
}

TEST(UrlPath, UndecodableQueryMakesThePathInvalidWithoutThrowing)
{
    const UrlPath path(Poco::URI("/svc/res?a=%zz"));
    EXPECT_FALSE(path.isValid());
    // From text the URI library refuses a path it cannot decode.
    EXPECT_THROW(UrlPath("/svc/%zz"), Poco::SyntaxException);
}

TEST(UrlPath, CaseInsensitiveNamesButCaseSensitiveEquality)
{
    // The is...Equal methods ignore case, but operator== does not, so "svc" and "Svc" differ
    // there. Equality also disregards the API prefix and the query, as the last check shows.
    const UrlPath path("/Svc/Res/" + uuid);
    EXPECT_TRUE(path.isServiceEqual("SVC"));
    EXPECT_TRUE(path.isResourceEqual("res"));
    EXPECT_TRUE(path.isElementEqual("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
    EXPECT_NE(path, UrlPath("/svc/Res/" + uuid));
    EXPECT_EQ(path, UrlPath("/api/v1/Svc/Res/" + uuid + "?x=1"));
}

TEST(UrlPath, LevelsAndReservedKeywords)
{
    // The result counts steps from the first argument down to the second: service to resource to
    // element makes 2.
    EXPECT_EQ(UrlPath::compareCharacteristic(UrlPath::SERVICE, UrlPath::SERVICE_RESOURCE_ELEMENT), 2);
    {
        sfw_util_test::Framework_log_capture log;
        EXPECT_EQ(UrlPath::getCharacteristicLevel(UrlPath::INVALID), -1);
        // Must be checked before the next call: INVALID gives -1 silently, while a number outside
        // the enumeration gives -1 and logs an error.
        EXPECT_EQ(log.channel().lines().size(), 0u);
        EXPECT_EQ(UrlPath::getCharacteristicLevel(static_cast<UrlPath::Characteristic>(42)), -1);
        EXPECT_EQ(log.count("Error: Invalid characteristics found. 42"), 1u);
    }
    const std::set<uint32_t> reserved = {2, 4, 5, 6, 8, 9};
    for (uint32_t value : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 0x0FFFFFFFu}) {
        EXPECT_EQ(UrlPath::isReservedKeyword(static_cast<UrlPath::Characteristic>(value)), reserved.count(value) == 1)
            << value;
    }
}

TEST(UrlPath, OrderIsAStrictWeakOrderThatMatchesEquality)
{
    std::vector<UrlPath> paths;
    // The list holds "/svc" twice and "/svc/res" in two spellings, so that separate but equal
    // objects meet, and it mixes in invalid paths, which must be ordered as well.
    for (const std::string& text : std::vector<std::string>{"/", "/id", "/svc", "/svc/id", "/svc/spec", "/svc/res", "/svc/res/id", "/other/res", "/svc/res/" + uuid,
          "/a/b/c/d", "/svc/res/word", "/zz/spec", "/a/aaa", "/x/b/c/d", "/svc", "/api/v1/svc/res"}) {
        paths.emplace_back(text);
    }
    for (const auto& a : paths) {
        EXPECT_FALSE(a < a);
        for (const auto& b : paths) {
            // Two paths are equivalent when neither sorts before the other. That has to coincide
            // with equal level and equal names, so "/a/b/c/d" and "/x/b/c/d", both invalid and
            // nameless, count as equivalent although their texts differ.
            const bool equivalent = !(a < b) && !(b < a);
            const bool sameNames = UrlPath::getCharacteristicLevel(a.getCharacteristic()) ==
                                       UrlPath::getCharacteristicLevel(b.getCharacteristic()) &&
                                   a.getService() == b.getService() && a.getResource() == b.getResource() &&
                                   a.getElement() == b.getElement();
            EXPECT_EQ(equivalent, sameNames) << a.getUri().toString() << " " << b.getUri().toString();
            // Checked in this direction only: equal paths must be equivalent, but nothing is
            // asserted about equivalent paths being equal.
            if (a == b) {
                EXPECT_TRUE(equivalent);
            }
            if (a.isValid() && b.isValid() &&
                UrlPath::getCharacteristicLevel(a.getCharacteristic()) <
                    UrlPath::getCharacteristicLevel(b.getCharacteristic())) {
                EXPECT_TRUE(a < b);
            }
            // Tries all 16 * 16 * 16 triples for transitivity. Without it a sorted container could
            // miss entries it holds.
            for (const auto& c : paths) {
                if (a < b && b < c) {
                    EXPECT_TRUE(a < c) << a.getUri().toString() << " " << b.getUri().toString() << " "
                                       << c.getUri().toString();
                }
            }
        }
    }
    // Neither the query nor the API prefix is part of the key, so both entries are found under a
    // third spelling.
    std::multimap<UrlPath, int> subscriptions;
    subscriptions.emplace(UrlPath("/svc/res"), 1);
    subscriptions.emplace(UrlPath("/svc/res?$q=x"), 2);
    EXPECT_EQ(subscriptions.count(UrlPath("/api/v1/svc/res")), 2u);
}

}  // namespace
