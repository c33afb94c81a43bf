/*
 * Pins how list queries filter objects, from the percent pattern matcher up to the stage that runs
 * every parameter of a query over a list. Inputs are JSON texts parsed into objects, and most
 * tables give a key, a value and the positions expected to survive. The key "$q" switches these
 * tables to free text, while other keys run as property filters. Later tests call the array form
 * and the value tests directly, then cover logging, exceptions, extreme values and deep nesting.
 */
#include "query/filter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ara/rest/exception.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/serialize/json_serializer.h"
#include "nx/testing/log_capture.h"

namespace wexa::query {
namespace {

using ara::rest::Pointer;
using ara::rest::ogm::Object;
using List = std::vector<Pointer<Object>>;

// Keeps the order of the texts, since the expected positions in the tables count from the first
// text as 0.
List Objects(const std::vector<std::string>& texts)
{
    List list;
    for (const auto& text : texts) {
        list.push_back(ara::rest::serialize::JSONSerializer().Deserialize(text));
    }
    return list;
}

// The positions of the objects that pass the one parameter.
std::vector<int> Passing(const List& list, const std::string& key, const std::string& value)
{
    std::vector<int> kept;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Each element is dereferenced without a check, so the list must hold no empty pointers
        // here. The third argument turns on free text for "$q" alone.
        if (MatchesFilter(*list[i], Parameter(key, value), key == "$q")) {
            kept.push_back(static_cast<int>(i));
        }
    }
    return kept;
}

// `kept` must be in ascending order, because Passing walks the list from front to back and the
// vectors are compared element by element.
struct Case {
    const char* key;
    const char* value;
    std::vector<int> kept;
};

void ExpectCases(const List& list, const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        // A failed row does not end the loop, so the streamed key and value are what tells one
        // failing row from another.
        EXPECT_EQ(Passing(list, c.key, c.value), c.kept) << c.key << "=" << c.value;
    }
}

TEST(QueryPattern, PercentCountsOnlyAtTheEnds)
{
    struct Row {
        const char* text;
        const char* pattern;
        bool match;
    };
    // One percent sign at each end is a wildcard and what lies between is literal: "%%%" therefore
    // means "contains a percent sign" and matches "%" but not "x", while "a%c" matches only
    // itself. An empty pattern matches every text here, as "%%" does with its empty middle. Case
    // counts.
    const Row rows[] = {
        {"abc", "", true},     {"", "%", true},       {"x", "%%", true},     {"abc", "%b%", true},
        {"abc", "%d%", false}, {"abc", "%bc", true},  {"c", "%bc", false},   {"abc", "ab%", true},
        {"a", "ab%", false},   {"a%c", "a%c", true},  {"abc", "a%c", false}, {"abc", "abc", true},
        {"ABC", "abc", false}, {"%", "%%%", true},    {"x", "%%%", false},   {"", "a%", false},
        {"", "%a", false},     {"abc", "%abc", true}, {"abc", "abc%", true}, {"ab", "%abc%", false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(MatchesPattern(row.text, row.pattern), row.match) << row.text << " ~ " << row.pattern;
    }
}

TEST(QueryFilter, ScalarsMatchAnAlternativeOrTheWholeValueAsPattern)
{
    // Position 3 has no name and position 5 has a null one; neither passes a name filter, not even
    // "%". The counts 1, 10, 11, 123 and 201 share digits so that prefix and suffix patterns can
    // be told apart.
    const List list = Objects({
        R"({"id":"a","name":"lamp","count":5,"price":2.5,"active":true})",
        R"({"id":"b","name":"Lamp 1","count":7,"price":2.55,"active":false})",
        R"({"id":"c","name":"desk","count":10,"price":12.5})",
        R"({"id":"d","count":123,"price":1.5})",
        R"({"id":"e","count":11,"name":"1,2"})",
        R"({"id":"f","count":201,"name":null})",
        R"({"id":"g","count":1,"price":2.0})",
    });
    // Integer alternatives are read from the left until one cannot be read: "5,x,7" keeps the 5
    // but never gets to the 7, and an overflowing first number leaves nothing, although a 5
    // follows. Reals compare as numbers, so "2.50" finds 2.5, whereas "2.5%" works on the text and
    // finds 2.55 too. A text holding a comma, like "1,2", is still found by the whole value.
    ExpectCases(list, {
                          {"name", "%", {0, 1, 2, 4}},
                          {"name", "", {0, 1, 2, 4}},
                          {"name", "Lamp%", {1}},
                          {"name", "%am%", {0, 1}},
                          {"name", "1,2", {4}},
                          {"Name", "lamp", {}},
                          {"count", "5,7", {0, 1}},
                          {"count", "5,x,7", {0}},
                          {"count", "5x", {0}},
                          {"count", " 7", {1}},
                          {"count", "1%", {2, 3, 4, 6}},
                          {"count", "%1", {4, 5, 6}},
                          {"count", "abc", {}},
                          {"count", "99999999999999999999,5", {}},
                          {"price", "2.50", {0}},
                          {"price", "2.5%", {0, 1}},
                          {"price", "1.50", {3}},
                          {"price", "1.5000001", {}},
                          {"price", "2", {6}},
                          {"price", "1e99999,2.5", {}},
                          {"active", "true", {0}},
                          {"active", "TRUE", {}},
                          {"active", "t%", {0}},
                          {"active", "true,false", {0, 1}},
                          {"missing", "%", {}},
                      });
}

TEST(QueryFilter, ReferencesNestedObjectsArraysAndServiceCategories)
{
    // The owners differ on purpose: a full reference with id, name and uri, a plain object with a
    // field of the same name, one without either, and a reference whose id is a number. The tags
    // at position 1 mix a reference with a text.
    const List list = Objects({
        R"({"id":"a","owner":{"id":"o1","name":"Olga","uri":"/o/1"},"tags":["x","y"],"flags":[true,true],"nums":[1,2.5]})",
        R"({"id":"b","owner":{"owner":"x"},"tags":[{"id":"t1","name":"T","uri":"/t"},"t2"],"flags":[true,false]})",
        R"({"id":"c","owner":{"name":"x"},"refs":[{"id":"r1","name":"R","uri":"/r"},{"id":"r2","name":"S","uri":"/s"}],"flags":[]})",
        R"({"id":"d","serviceCategories":["media",{"x":["radio"]}]})",
        R"({"id":"e","servicecategory":"media"})",
        R"({"id":"f","owner":{"id":5,"name":"n","uri":"u"}})",
    });
    // A reference answers to its exact id only, not to its name or a pattern, while a plain object
    // is searched for the same key, so "x" finds owner.owner at position 1. For boolean arrays any
    // value but "true" asks for a false element, which is why the empty array fails "yes". The
    // category key also reads the "serviceCategories" array, nested lists included, but there
    // "media,radio" is one text; only the plain field at position 4 splits it.
    ExpectCases(list, {
                          {"owner", "o1", {0}},
                          {"owner", "Olga", {}},
                          {"owner", "o%", {}},
                          {"owner", "x", {1}},
                          {"owner", "5", {}},
                          {"tags", "x", {0}},
                          {"tags", "q,y", {0}},
                          {"tags", "%", {}},
                          {"tags", "t1", {1}},
                          {"tags", "t%", {}},
                          {"tags", "t2", {}},
                          {"refs", "r2", {2}},
                          {"flags", "yes", {1}},
                          {"flags", "true", {0, 1}},
                          {"flags", "", {1}},
                          {"nums", "2.50", {0}},
                          {"nums", "1", {0}},
                          {"nums", "2", {}},
                          {"servicecategory", "media", {3, 4}},
                          {"servicecategory", "radio", {3}},
                          {"servicecategory", "med%", {4}},
                          {"servicecategory", "media,radio", {4}},
                      });
}

TEST(QueryFilter, FreeTextLooksAtEveryValueWithTheWholePattern)
{
    const List list = Objects({
        R"({"id":"a","x":{"y":["abc"]}})",
        R"({"id":"b","x":"xabcx"})",
        R"({"id":"c","x":"1,2"})",
        R"({"id":"d","n":12.50})",
        R"({"id":"e","b":true,"deep":[[["abc"]]]})",
    });
    // Only values are compared, never field names: "b" finds the id at position 1 and not the
    // field "b" at position 4. The comma in "1,2" does not split, and "%abc%" misses position 4
    // because its text sits in arrays nested inside an array.
    ExpectCases(list, {
                          {"$q", "abc", {0}},
                          {"$q", "%abc%", {0, 1}},
                          {"$q", "1,2", {2}},
                          {"$q", "12.50", {3}},
                          {"$q", "true", {4}},
                          {"$q", "b", {1}},
                          {"$q", "%", {0, 1, 2, 3, 4}},
                      });
}

// The array form and the two tests the object form hands a field to, called
// directly: an array element of each kind under a property filter and under
// free text, and a field's value on its own.
TEST(QueryFilter, TheArrayFormAndTheValueTestsStandOnTheirOwn)
{
    const auto holder = ara::rest::serialize::JSONSerializer().Deserialize(
        R"({"a":[null,[["abc"]],{"k":"abc"},"abc",5,2.5,false],"b":[true],"c":[[["zz"]],"abc",5],"v":"door-7","o":{"v":"x"},"t":true})");
    const auto& array = ara::rest::ogm::Get<ara::rest::ogm::Array>(*holder, "a");
    const auto array_passes = [&array](const std::string& key, const std::string& value, bool free_text) {
        return MatchesFilter(array, Parameter(key, value), free_text);
    };
    // No element has a field "x", so rows with that key are decided by the elements other than the
    // object. Several pass only through the false element, which is why the array without one is
    // tested separately below.
    const struct {
        const char* key;
        const char* value;
        bool free_text;
        bool passes;
    } array_cases[] = {
        {"k", "abc", false, true},  // the object element holds the field
        {"x", "abc", false, true},  // the text element matches an alternative
        {"x", "ab%", false, true},  // no pattern for a text, yet the false element passes
        {"x", "ab%", true, true},   // but for free text
        {"x", "7,5", false, true},  // the integer element
        {"x", "2.50", false, true}, // the real element, read as a number
        {"x", "yes", false, true},  // anything but "true" selects the false element
        {"x", "2.%", true, true},
        {"x", "zzz", true, false},
        {"x", "", false, true}, // an empty value has no alternatives, but false matches it
    };
    for (const auto& c : array_cases) {
        EXPECT_EQ(array_passes(c.key, c.value, c.free_text), c.passes) << c.key << "=" << c.value << " " << c.free_text;
    }
    // Without a false element a property filter wants an alternative; a
    // nested array never matches, either way.
    const auto& plain = ara::rest::ogm::Get<ara::rest::ogm::Array>(*holder, "c");
    EXPECT_FALSE(MatchesFilter(plain, Parameter("x", "ab%"), false));
    EXPECT_TRUE(MatchesFilter(plain, Parameter("x", "ab%"), true));
    // "%z%" would match the text "zz", so this fails only because that text sits inside a nested
    // array.
    EXPECT_FALSE(MatchesFilter(plain, Parameter("x", "%z%"), true));
    EXPECT_TRUE(MatchesFilter(plain, Parameter("x", "5"), false));
    const auto& flags = ara::rest::ogm::Get<ara::rest::ogm::Array>(*holder, "b");
    EXPECT_TRUE(MatchesFilter(flags, Parameter("x", "true"), false));
    // "yes" asks for a false element and this array holds just true; under free text the same
    // element is compared as the text "true", so "t%" matches.
    EXPECT_FALSE(MatchesFilter(flags, Parameter("x", "yes"), false));
    EXPECT_TRUE(MatchesFilter(flags, Parameter("x", "t%"), true));

    const auto value_of = [&holder](const char* name) -> const ara::rest::ogm::Value& {
        // The result of Find is dereferenced unchecked, so the name must be a field of the holder.
        // The returned reference points into the holder and is good only while that lives.
        return *(*holder->Find(name))->GetValue();
    };
    EXPECT_TRUE(HandleTextFilter(value_of("v"), Parameter("v", "door-%")));
    EXPECT_TRUE(HandleTextFilter(value_of("v"), Parameter("v", "x,door-7")));
    // Without a percent sign the value must equal the whole text; "door" is not taken as a prefix
    // of "door-7".
    EXPECT_FALSE(HandleTextFilter(value_of("v"), Parameter("v", "door")));
    EXPECT_TRUE(HandleTextFilter(value_of("o"), Parameter("v", "x")));
    // For an object value the parameter's key is looked up inside it, and "o" holds "v" but no
    // "w".
    EXPECT_FALSE(HandleTextFilter(value_of("o"), Parameter("w", "x")));
    EXPECT_TRUE(HandleTextFilter(value_of("t"), Parameter("t", "true")));
    EXPECT_FALSE(HandleTextFilter(value_of("t"), Parameter("t", "TRUE")));

    EXPECT_TRUE(HandleFreeTextFilter(*holder, Parameter("ignored", "x")));
    EXPECT_TRUE(HandleFreeTextFilter(*holder, Parameter("ignored", "%-7")));
    // Both "abc" and 5 occur in the tree, yet the value is one pattern here and no single value
    // reads "abc,5".
    EXPECT_FALSE(HandleFreeTextFilter(*holder, Parameter("ignored", "abc,5")));
}

TEST(QueryFilter, TheStageAppliesEveryFilterParameterInTurn)
{
    struct Row {
        const char* query;
        std::vector<std::string> ids;
        bool filtered;
        bool free_text;
    };
    // Parameters narrow the list one after another: "count=5,7" leaves a and b, then "count=7"
    // leaves b. The paging, sorting, field and expansion options are no filters, but a "$" inside
    // a name, as in "a$b", does not make it an option. "%25" is the encoded percent sign.
    const Row rows[] = {
        {"$sortby=x&$limit=3&$offset=1&$fields=id&$expand=1", {"a", "b", "c"}, false, false},
        {"count=5,7&count=7", {"b"}, true, false},
        {"a$b=c", {"c"}, true, false},
        {"$q=zzz", {}, true, true},
        {"$q=%25", {"a", "b", "c"}, true, true},
        {"name=%25a%25&$q=b", {"b"}, true, true},
    };
    for (const auto& row : rows) {
        // FilterObjects edits the list in place, so each row needs a fresh one.
        List list = Objects({R"({"id":"a","count":5,"name":"ax"})", R"({"id":"b","count":7,"name":"ba"})",
                             R"({"id":"c","a$b":"c"})"});
        // The empty pointer shows whether the stage ran: filtering drops it, and a query without
        // filters leaves the list as it was.
        list.push_back(nullptr);
        ara::rest::Uri::Query query;
        query.SetQuery(row.query);
        const FilterOutcome outcome = FilterObjects(list, query);
        std::vector<std::string> ids;
        for (const auto& object : list) {
            ids.push_back(object ? ara::rest::ogm::Get<ara::rest::ogm::String>(*object, "id").GetValue() : "<empty>");
        }
        if (!outcome.filtered) {
            // ASSERT ends the test here on a mismatch, so the pop below can only remove the
            // placeholder and never a real id.
            ASSERT_EQ(ids.back(), "<empty>") << row.query;
            ids.pop_back();
        }
        EXPECT_EQ(ids, row.ids) << row.query;
        EXPECT_EQ(outcome.filtered, row.filtered) << row.query;
        EXPECT_EQ(outcome.free_text_filtered, row.free_text) << row.query;
    }
}

// A reference whose "id" is no text is reported and does not match; the
// filter goes on with the next object.
TEST(QueryFilter, AReferenceWithoutATextIdIsReportedAndFails)
{
    // Must exist before the filter runs, or the message would not be captured.
    nx::testing::Log_capture log;
    const List list = Objects({R"({"id":"a","owner":{"id":5,"name":"n","uri":"u"}})",
                               R"({"id":"b","owner":{"id":"5","name":"n","uri":"u"}})"});
    EXPECT_EQ(Passing(list, "owner", "5"), std::vector<int>{1});
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError,
                             "Failed to call Visit. Visitor throws, details: Field 'id' does not exist"));
}

// Whatever a client writes as a filter value: no exception, no overrun, and
// the numbers at the edges of the 64-bit range read exactly.
TEST(QueryFilter, HostileValuesAreJustValues)
{
    const List list = Objects({
        R"({"id":"a","count":-9223372036854775808,"price":1e308,"name":"x","flags":[true,1,"s",1.5,[1]],"o":{"o":{}}})",
        R"({"id":"b","count":9223372036854775807,"price":-1e308,"name":"","flags":[],"o":[]})",
    });
    // The length 3 keeps the zero byte inside the string; built from the bare literal it would end
    // at "a".
    const std::string hostile[] = {"-9223372036854775808", "9223372036854775808", "1e-400", "1e400", "nan",
                                   "inf", "0x10", "%%%%", "%", ",,,,", std::string(10000, '%'),
                                   std::string(10000, '9'), "\xff\xfe", std::string("a\0b", 3), "-", "+",
                                   "1e", ".", "--5", " \t\n5"};
    for (const auto& value : hostile) {
        for (const char* key : {"count", "price", "name", "flags", "o", "$q", "servicecategory", ""}) {
            EXPECT_NO_THROW(Passing(list, key, value)) << key;
        }
    }
    // Braces make a vector with the single element 0, the position of the smallest 64-bit number.
    EXPECT_EQ(Passing(list, "count", "-9223372036854775808"), std::vector<int>{0});
    EXPECT_EQ(Passing(list, "count", "9223372036854775807"), std::vector<int>{1});
    // One above the largest value selects nothing; it is not clamped to the object that holds the
    // maximum.
    EXPECT_EQ(Passing(list, "count", "9223372036854775808"), std::vector<int>{});
    EXPECT_EQ(Passing(list, "price", "1e308"), std::vector<int>{0});
}

// Unlike the text-less reference id above, this case is not turned into a logged mismatch: the
// exception leaves MatchesFilter, and whoever runs the filter has to expect it.
TEST(QueryFilter, AServiceCategoriesFieldThatIsNoArrayReachesTheCaller)
{
    const List list = Objects({R"({"id":"a","serviceCategories":"media"})"});
    EXPECT_THROW(MatchesFilter(*list[0], Parameter("servicecategory", "media"), false), ara::rest::DataModelException);
}

// A tree nested far deeper than any real object is cut off at the depth
// bound instead of recursing on the request thread's stack.
TEST(QueryFilter, NestingBeyondTheBoundNeverMatches)
{
    // A depth of 2 around {"a":"x"} gives {"a":{"a":{"a":"x"}}}, so the key "a" leads down at
    // every level to the text.
    auto nested = [](int depth, const std::string& inner) {
        std::string text;
        for (int i = 0; i < depth; ++i) {
            text += R"({"a":)";
        }
        text += inner;
        text += std::string(depth, '}');
        return text;
    };
    // Depths 10 and 300 lie on either side of the bound without fixing its exact value. The same
    // pair is used for property filters, free text and categories.
    const List list = Objects({nested(10, R"({"a":"x"})"), nested(300, R"({"a":"x"})")});
    EXPECT_EQ(Passing(list, "a", "x"), std::vector<int>{0});
    EXPECT_EQ(Passing(list, "$q", "x"), std::vector<int>{0});
    auto categories = [](int depth) {
        return R"({"serviceCategories":[)" + std::string(depth, '[') + R"("media")" + std::string(depth, ']') + "]}";
    };
    const List services = Objects({categories(10), categories(300)});
    EXPECT_EQ(Passing(services, "servicecategory", "media"), std::vector<int>{0});
}

} // namespace
} // namespace wexa::query
