/*
 * Pins down the JSON helpers, the bounded text replacement and the hex dump by exact results. The
 * JSON part covers type tests on dynamic values, parsing, building arrays, and the escape that
 * turns line breaks inside a certificate value into hash signs and back. Several tests run a table
 * of cases and append the input to the failure message, so a failing row can be identified.
 */
#include "sfw/util/DebugUtils.h"
#include "sfw/util/JSONTools.h"

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include <sstream>

namespace {

using Wexa::Util::JSONTools;

// A Var can hold a JSON object through a shared pointer or by value, and both forms must be
// recognised. The out parameter is optional: null asks only for the type.
TEST(JSONTools, TestsAndExtractsBothHeldForms)
{
    Poco::JSON::Object::Ptr objectPtr = new Poco::JSON::Object;
    Poco::JSON::Array::Ptr arrayPtr = new Poco::JSON::Array;
    Poco::JSON::Object objectValue;
    const Poco::Dynamic::Var asObjectPtr(objectPtr), asArrayPtr(arrayPtr), asObjectValue(objectValue), empty, number(3);

    const Poco::JSON::Object* object = nullptr;
    EXPECT_TRUE(JSONTools::testJsonObject(asObjectPtr, &object));
    EXPECT_EQ(object, objectPtr.get());
    EXPECT_TRUE(JSONTools::testJsonObject(asObjectValue, nullptr));
    EXPECT_NE(JSONTools::extractJsonObject(asObjectValue), nullptr);
    // Reset first, so the check after the failed test proves that nothing was stored.
    object = nullptr;
    EXPECT_FALSE(JSONTools::testJsonObject(empty, &object));
    EXPECT_EQ(object, nullptr);
    EXPECT_FALSE(JSONTools::testJsonObject(number, nullptr));
    EXPECT_EQ(JSONTools::extractJsonObject(asArrayPtr), nullptr);

    const Poco::JSON::Array* array = nullptr;
    EXPECT_TRUE(JSONTools::testJsonArray(asArrayPtr, &array));
    EXPECT_EQ(array, arrayPtr.get());
    EXPECT_TRUE(JSONTools::testJsonArray(asArrayPtr, nullptr));
    EXPECT_EQ(JSONTools::extractJsonArray(asObjectPtr), nullptr);
}

TEST(JSONTools, ParseGivesObjectsOnlyAndLeavesTheTargetOnError)
{
    Poco::JSON::Object::Ptr target = new Poco::JSON::Object;
    // Remembers the address to show that a failed parse keeps the caller's object instead of
    // replacing it.
    Poco::JSON::Object* before = target.get();
    EXPECT_FALSE(JSONTools::parseJSONString("{\"a\": 1", target));
    EXPECT_EQ(target.get(), before);
    EXPECT_TRUE(JSONTools::parseJSONString("{\"a\": 1}", target));
    EXPECT_EQ(target->getValue<int>("a"), 1);
    // Malformed text answers false, but valid JSON with another top-level type throws, so callers
    // have to handle both outcomes.
    EXPECT_THROW(JSONTools::parseJSONString("[1, 2]", target), Poco::BadCastException);
}

TEST(JSONTools, BuildersSetMembers)
{
    Poco::JSON::Object::Ptr wexa = JSONTools::createWexaObject("i", "n", "/u");
    EXPECT_EQ(wexa->getValue<std::string>("id"), "i");
    EXPECT_EQ(wexa->getValue<std::string>("name"), "n");
    EXPECT_EQ(wexa->getValue<std::string>("uri"), "/u");

    JSONTools::addJsonArray(nullptr, "x", std::vector<int>{1});  // nothing happens
    Poco::JSON::Object target;
    JSONTools::addJsonArray(&target, "ints", std::vector<int>{1, 2});
    JSONTools::addJsonArray(&target, "bools", std::vector<bool>{true, false});
    JSONTools::addJsonArray(&target, "none", std::vector<std::string>{});
    // Reusing the key replaces the whole array, even with another element type: [1,2] becomes
    // [0.5] rather than growing.
    JSONTools::addJsonArray(&target, "ints", std::vector<double>{0.5});  // replaces
    Poco::JSON::Object::Ptr inner(new Poco::JSON::Object);
    inner->set("k", "v");
    JSONTools::addJsonArray(&target, "objects", std::vector<Poco::JSON::Object::Ptr>{inner});
    std::ostringstream out;
    target.stringify(out);
    // The members come out in key order, not in the order they were added, because a default Poco
    // object keeps its keys sorted. The empty vector still gives a member.
    EXPECT_EQ(out.str(), R"({"bools":[true,false],"ints":[0.5],"none":[],"objects":[{"k":"v"}]})");
}

// In the CRLF row the pair counts as the line break, so two characters shrink to one hash sign,
// while the lone LF in the same value is kept.
TEST(JSONTools, CertificateEscapeTouchesOnlyTheCertificateValue)
{
    const struct {
        const char* in;
        const char* escaped;
    } cases[] = {
        {"{\"name\":\"a\nb\"}", "{\"name\":\"a\nb\"}"},                                           // no certificate
        {"{\"certificate\":\"L1\nL2\nL3\",\n\"x\":1}", "{\"certificate\":\"L1#L2#L3\",\n\"x\":1}"},  // outside stays
        {"{\"certificate\":\"L1\r\nL2\nL3\"}\r\n", "{\"certificate\":\"L1#L2\nL3\"}\r\n"},         // CRLF text: lone LF stays
        {"{\"certificate\": 5}", "{\"certificate\": 5}"},                                          // no value quotes
    };
    for (const auto& c : cases) {
        std::string json = c.in;
        JSONTools::escapeMultilinesInCertJson(json);
        EXPECT_EQ(json, c.escaped) << c.in;
    }
}

TEST(JSONTools, CertificateUnescapeUndoesOnlyItsOwnEscapes)
{
    // Hash signs stand before and after the certificate value, so an undo that ran over the whole
    // text would damage "note" or "tag".
    std::string json = "{\"note\":\"#1\",\"certificate\":\"A\nB\",\"tag\":\"#2\"}";
    JSONTools::escapeMultilinesInCertJson(json);
    EXPECT_EQ(json, "{\"note\":\"#1\",\"certificate\":\"A#B\",\"tag\":\"#2\"}");
    JSONTools::unescapeMultilinesInCertJson(json);
    EXPECT_EQ(json, "{\"note\":\"#1\",\"certificate\":\"A\nB\",\"tag\":\"#2\"}");

    std::string noCert = "{\"a\":\"#\"}";
    JSONTools::unescapeMultilinesInCertJson(noCert);
    EXPECT_EQ(noCert, "{\"a\":\"#\"}");
}

// The bounds are positions in the text as passed in: a match may start at end itself, and end has
// to move as replacements change the length. For "aaaa" with 1 and 3, the letters at 1, 2 and 3
// are replaced, giving "abbbbbb"; an end left at 3 would stop after two of them.
TEST(JSONTools, ReplaceStringInStringBounds)
{
    const struct {
        const char* subject;
        uint32_t start, end;
        const char* result;
    } cases[] = {
        {"xaaxa", 0, 0, "xaaxa"},        // end before the first match
        {"xaaxa", 0, 1, "xbbaxa"},       // a match starting exactly at end is replaced
        {"aaaa", 1, 3, "abbbbbb"},       // end follows the growing text
        {"aaaa", 2, 100, "aabbbb"},
    };
    for (const auto& c : cases) {
        std::string subject = c.subject;
        Wexa::Util::replaceStringInString(subject, "a", "bb", c.start, c.end);
        EXPECT_EQ(subject, c.result) << c.subject << " " << c.start << ".." << c.end;
    }
    // A shorter replacement never runs past `end`.
    const struct {
        const char* subject;
        uint32_t start, end;
        const char* result;
    } shrinking[] = {
        {"ababab", 0, 0, "cabab"},
        {"ababab", 0, 2, "ccab"},
        {"ababab", 0, 1, "cabab"},
        {"ababab", 1, 5, "abcc"},
        {"ababab", 0, 100, "ccc"},
    };
    // With 0 and 2, the matches at 0 and 2 are replaced and the one at 4 stays, giving "ccab".
    // After two replacements that last match has slid to position 2, so an end that did not move
    // back would wrongly take it too.
    for (const auto& c : shrinking) {
        std::string subject = c.subject;
        Wexa::Util::replaceStringInString(subject, "ab", "c", c.start, c.end);
        EXPECT_EQ(subject, c.result) << c.subject << " " << c.start << ".." << c.end;
    }
    // An empty search text would match at any position without advancing; the subject must come
    // back unchanged.
    std::string unchanged = "abc";
    Wexa::Util::replaceStringInString(unchanged, "", "x", 0, 3);
    EXPECT_EQ(unchanged, "abc");
}

TEST(DebugUtils, HexDumpGroups)
{
    const uint8_t bytes[] = {0x00, 0x0A, 0xFF};
    // The first number is the count of bytes between spaces. With 2, the odd last byte forms a
    // short group; 0 means no grouping, and 3 covers the whole input, so neither prints a space.
    const std::pair<uint8_t, const char*> cases[] = {{2, "000a ff"}, {1, "00 0a ff"}, {0, "000aff"}, {3, "000aff"}};
    for (const auto& [groups, text] : cases) {
        std::ostringstream out;
        out << DebugUtils::HexDump(bytes, 3, groups);
        // Cast to int because a uint8_t would be printed as a character.
        EXPECT_EQ(out.str(), text) << int(groups);
    }
    std::ostringstream untouched;
    // An empty dump writes nothing, and the 10 after it must appear in decimal; a stream left in
    // hex would print "a".
    untouched << DebugUtils::HexDump(bytes, 0, 1) << 10;
    EXPECT_EQ(untouched.str(), "10");
    EXPECT_TRUE(DebugUtils::setThreadName("", ""));
}

}  // namespace
