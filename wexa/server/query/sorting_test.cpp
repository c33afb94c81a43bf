/*
 * Checks the list sort end to end: objects are built from JSON text, sorted through SortObjects
 * under a query string, and the result is read back as a string of ids, as serialized JSON or as
 * object addresses. Hand-written tables pin single cases, with the comparison also called directly
 * and in both directions. The later tests look for broken order laws instead, over each start
 * order of a few close numbers and over random lists. SortObjects works in place, so a list is
 * built anew for each sort.
 */
#include "query/sorting.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/serialize/json_serializer.h"

namespace wexa::query {
namespace {

namespace ogm = ara::rest::ogm;
using ara::rest::Pointer;
using ogm::Object;
using List = std::vector<Pointer<Object>>;

Pointer<Object> Parse(const std::string& text) { return ara::rest::serialize::JSONSerializer().Deserialize(text); }

List Parsed(const std::vector<std::string>& texts)
{
    List list;
    for (const auto& text : texts) {
        list.push_back(Parse(text));
    }
    return list;
}

// An empty entry shows as "_", so the string tells where empty entries ended up as well as the
// order of the objects.
std::string Ids(const List& list)
{
    std::string ids;
    for (const auto& object : list) {
        ids += object ? ogm::Get<ogm::String>(*object, "id").GetValue() : std::string("_");
    }
    return ids;
}

ara::rest::Uri::Query QueryOf(const std::string& text)
{
    ara::rest::Uri::Query query;
    query.SetQuery(text);
    return query;
}

TEST(QuerySort, CriteriaDefaultAndFallbacks)
{
    struct Row {
        const char* query;
        const char* default_criterion;
        // The ids without the "_" of the empty entry, which the check below appends to each row.
        const char* order;
        // The expected return value: whether the query has "$sortby", which is true even when its
        // value is empty.
        bool sorted;
    };
    // Example: "prio" gives b (1), then a and c (both 2, so by id), d (a text, after the numbers)
    // and e (no such field). Under "-score" the objects without a score follow the descending id,
    // so e comes before d, while the NaN of b still comes after the numbers.
    const Row rows[] = {
        {"", "id", "abcde", false},
        {"$limit=3", "-id", "edcba", false},
        {"", "name,prio", "abcde", false}, // the default is one field name, commas and all
        {"$sortby=name", "id", "bcaed", true},
        {"$sortby=-name", "id", "acbed", true},
        {"$sortby=prio", "id", "bacde", true},
        {"$sortby=-prio,name", "id", "dcabe", true},
        {"$sortby=prio,-name", "id", "bacde", true},
        {"$sortby=nosuchfield", "id", "abcde", true},
        {"$sortby=-", "id", "edcba", true},
        {"$sortby=", "-id", "abcde", true},
        {"$sortby=,,,", "id", "abcde", true},
        {"$sortby=score", "id", "acbde", true},
        {"$sortby=-score", "id", "cabed", true},
        {"$sortby=%2Bname", "id", "abcde", true}, // "+name" names a field of its own
    };
    for (const auto& row : rows) {
        // The start order e, c, a, d, b differs from every expected order, so a sort that did
        // nothing would fail in each row.
        List list = Parsed({
            R"({"id":"e","name":null})",
            R"({"id":"c","name":"fig","prio":2,"score":2.75})",
            R"({"id":"a","name":"pear","prio":2,"score":1.5})",
            R"({"id":"d","prio":"high"})",
            R"({"id":"b","name":"apple","prio":1,"score":1.0})",
        });
        // JSON has no literal for NaN, so b gets it after parsing. This has to come before the
        // insertion below, which moves b from index 4 to 5.
        ogm::Get<ogm::Real>(*list[4], "score").SetValue(NAN);
        // An empty entry in the middle must move to the end whatever the criterion and its
        // direction.
        list.insert(list.begin() + 2, nullptr);
        EXPECT_EQ(SortObjects(list, QueryOf(row.query), row.default_criterion), row.sorted) << row.query;
        EXPECT_EQ(Ids(list), std::string(row.order) + "_") << row.query << " default " << row.default_criterion;
    }
}

TEST(QuerySort, OneCriterionByKind)
{
    struct Row {
        const char* a;
        const char* b;
        int order; // sign of GetCompareResult on "v"
    };
    // Array elements compare as text, so [10] is below [9] because "1" is below "9". The {} in
    // ["a",{}] is no scalar and is passed over, which leaves the arrays equal. Nested objects are
    // looked up under "v" too: with 1 and 2 there, neither has a text, so they tie.
    const Row rows[] = {
        {"1", "2", -1},
        {"2", "2", 0},
        {"1.0", "1.0000000000000002", -1}, // one step apart: still an order
        {"1", "1.0", 0},
        {"-0.0", "0", 0},
        {"9007199254740993", "9007199254740992.0", 1}, // beyond a double's integers
        {"1.0", "1.000001", -1},
        {"1", "1.5", -1},
        {"2", "1.0", 1},
        {"false", "true", -1},
        {"\"b\"", "\"ab\"", 1},
        {"\"ab\"", "\"abc\"", -1},
        {"\"\\u00e9\"", "\"z\"", 1}, // bytes compare unsigned
        {"true", "0", -1},           // kinds: boolean, number, text, array, object
        {"5", "\"5\"", -1},
        {"\"z\"", "[1]", -1},
        {"[1]", "{}", -1},
        {"null", "1", 1},
        {"[10]", "[9]", -1},
        {"[1,2]", "[1]", 1},
        {"[\"a\",{}]", "[\"a\"]", 0},
        {"[true]", "[\"true\"]", 0},
        {"[1.5]", "[\"1.500000\"]", 0},
        {"{\"v\":\"a\"}", "{\"v\":\"b\"}", -1},
        {"{\"v\":\"a\"}", "{\"w\":\"a\"}", -1},
        {"{\"v\":1}", "{\"v\":2}", 0},
    };
    for (const auto& row : rows) {
        const auto a = Parse(std::string(R"({"v":)") + row.a + "}");
        const auto b = Parse(std::string(R"({"v":)") + row.b + "}");
        ASSERT_TRUE(a && b) << row.a << " " << row.b;
        const int result = GetCompareResult(ParseCriterion("v"), *a, *b);
        // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 before the
        // comparison.
        EXPECT_EQ((result > 0) - (result < 0), row.order) << row.a << " vs " << row.b;
        // Swapping the operands must flip the sign. A comparison that favours one side would pass
        // the first check and fail here.
        const int reverse = GetCompareResult(ParseCriterion("v"), *b, *a);
        EXPECT_EQ((reverse > 0) - (reverse < 0), -row.order) << row.b << " vs " << row.a;
    }
}

// Reals one step apart in pairs: the order must be one, so that "equal"
// carries over (a ~ b and b ~ c give a ~ c) and every start order sorts
// the same.
TEST(QuerySort, NeighbouringRealsFormAStrictWeakOrder)
{
    // The filters' RealsEqual would call the first two equal and the next two equal, yet not the
    // first and the third, which are two steps apart. Such a tolerance breaks the laws checked
    // below. The integer 1 ties exactly with 1.0.
    const std::vector<std::string> values = {"1.0", "1.0000000000000002", "1.0000000000000004", "1"};
    List objects;
    for (std::size_t i = 0; i < values.size(); ++i) {
        objects.push_back(Parse(R"({"id":")" + std::to_string(i) + R"(","v":)" + values[i] + "}"));
    }
    const auto order = [&](std::size_t x, std::size_t y) {
        const int result = GetCompareResult(ParseCriterion("v"), *objects[x], *objects[y]);
        return (result > 0) - (result < 0);
    };
    // All 64 triples are tried: a value equals itself, swapping flips the sign, and both "equal"
    // and "less" carry over through a middle value.
    for (std::size_t a = 0; a < values.size(); ++a) {
        EXPECT_EQ(order(a, a), 0) << values[a];
        for (std::size_t b = 0; b < values.size(); ++b) {
            EXPECT_EQ(order(a, b), -order(b, a)) << values[a] << " vs " << values[b];
            for (std::size_t c = 0; c < values.size(); ++c) {
                if (order(a, b) == 0 && order(b, c) == 0) {
                    EXPECT_EQ(order(a, c), 0) << values[a] << " ~ " << values[b] << " ~ " << values[c];
                }
                if (order(a, b) < 0 && order(b, c) <= 0) {
                    EXPECT_LT(order(a, c), 0) << values[a] << " < " << values[b] << " <= " << values[c];
                }
            }
        }
    }
    // next_permutation stops after the last arrangement in ascending order, so it has to start
    // from the sorted one to visit all 24.
    std::vector<std::size_t> start = {0, 1, 2, 3};
    do {
        List list;
        for (const auto i : start) {
            list.push_back(Parse(R"({"id":")" + std::to_string(i) + R"(","v":)" + values[i] + "}"));
        }
        SortObjects(list, QueryOf("$sortby=v"), "id");
        // Objects 0 (1.0) and 3 (1) are equal on "v" and go by id; 1 and 2 follow by value.
        EXPECT_EQ(Ids(list), "0312");
    } while (std::next_permutation(start.begin(), start.end()));
}

TEST(QuerySort, ReferenceArraysGoByNameInsideReferencesOnly)
{
    List list;
    // "refs" mixes references with a text and a reference whose name is a number. "plain" holds no
    // references, and "obj" lacks the three fields of one, so its inner array must stay as it is
    // although it holds references.
    list.push_back(Parse(R"({"id":"x",
        "refs":[{"id":"2","name":"b","uri":"u"},{"id":"1","name":"a","uri":"u"},"plain",{"id":"3","name":5,"uri":"u"},{"id":"0","name":"0","uri":"u"}],
        "plain":[{"name":"z"},{"name":"y"}],
        "ref":{"id":"r","name":"n","uri":"u","inner":[{"id":"q","name":"d","uri":"u"},{"id":"p","name":"c","uri":"u"}]},
        "obj":{"inner":[{"id":"q","name":"d","uri":"u"},{"id":"p","name":"c","uri":"u"}]}})"));
    SortObjects(list, QueryOf(""), "id");
    // The expected text has the fields in name order, not in input order. In "refs" the names 0,
    // a, b come first; "plain" and the object named 5 have no text name and keep their former
    // order at the end.
    EXPECT_EQ(ara::rest::serialize::JSONSerializer().Serialize(*list[0]),
              R"({"id":"x",)"
              R"("obj":{"inner":[{"id":"q","name":"d","uri":"u"},{"id":"p","name":"c","uri":"u"}]},)"
              R"("plain":[{"name":"z"},{"name":"y"}],)"
              R"("ref":{"id":"r","inner":[{"id":"p","name":"c","uri":"u"},{"id":"q","name":"d","uri":"u"}],"name":"n","uri":"u"},)"
              R"("refs":[{"id":"0","name":"0","uri":"u"},{"id":"1","name":"a","uri":"u"},{"id":"2","name":"b","uri":"u"},"plain",{"id":"3","name":5,"uri":"u"}]})");
}

TEST(QuerySort, NestedReferencesBeyondTheBoundStayAsTheyAre)
{
    // Each level is a reference holding the next one and an array of two
    // references in reverse name order.
    std::string text;
    // Has to be well above kMaxNestedSortDepth, or the last level would be sorted too and the
    // final check would fail.
    const int levels = 100;
    for (int i = 0; i < levels; ++i) {
        text += R"({"id":"l","name":"l","uri":"u","arr":[{"id":"2","name":"b","uri":"u"},{"id":"1","name":"a","uri":"u"}],"next":)";
    }
    // The innermost "next" is the number 1, then one brace closes each level.
    text += "1" + std::string(levels, '}');
    List list;
    list.push_back(Parse(R"({"id":"top","down":)" + text + "}"));
    ASSERT_TRUE(list[0]);
    SortObjects(list, QueryOf(""), "id");
    std::vector<std::string> firsts;
    const Object* level = &ogm::Get<Object>(*list[0], "down");
    for (int i = 0; i < levels; ++i) {
        const auto& arr = ogm::Get<ogm::Array>(*level, "arr");
        // Each array was built with "b" first, so "a" in front means that the level was sorted.
        firsts.push_back(ogm::Get<ogm::String>(static_cast<const Object&>(arr[0]), "name").GetValue());
        // The last level's "next" is a number and no object, so the descent stops before it.
        if (i + 1 < levels) {
            level = &ogm::Get<Object>(*level, "next");
        }
    }
    EXPECT_EQ(firsts.front(), "a");
    // Index 31 is the 32nd nested level and must still be sorted; index 99 must not be. The levels
    // between them are not checked.
    EXPECT_EQ(firsts[kMaxNestedSortDepth - 1], "a");
    EXPECT_EQ(firsts.back(), "b");
}

// Mixed kinds, missing fields, nulls, NaN and infinities under random
// criteria: the result is a permutation of the list, in an order the
// comparison agrees with everywhere.
TEST(QuerySort, AnyCriteriaGiveAPermutationInAConsistentOrder)
{
    // The fixed seed makes the generator give the same sequence in each run, so a failing round
    // can be repeated.
    std::mt19937 random(65);
    const char* values[] = {"1", "-3", "2.5", "\"x\"", "\"\"", "true", "false", "null", "[1,\"a\"]", "[]",
                            "{\"v\":\"a\"}", "{}", "1e308", "-1e308", "0"};
    // "-" names a field that no object has, and the empty text gives no criteria at all, so both
    // leave the order to the ids.
    const char* criteria[] = {"v", "-v", "w", "-", "", "id", "-id", "v,w", "-w,v", "nosuch,-v"};
    for (int round = 0; round < 200; ++round) {
        List list;
        std::set<std::string> ids;
        // Sizes run from 0 to 39, on both sides of kInsertionSortSize, so both sorting branches of
        // SortObjects are within reach.
        const int size = static_cast<int>(random() % 40);
        for (int i = 0; i < size; ++i) {
            std::string text = "{";
            // About one object in five has no id, and the others share 20 values. Ties on every
            // criterion and on the id therefore occur, and only the list order can settle them.
            if (random() % 5 != 0) {
                text += "\"id\":\"" + std::to_string(random() % 20) + "\",";
            }
            if (random() % 4 != 0) {
                text += std::string("\"v\":") + values[random() % std::size(values)] + ",";
            }
            // "n" is unique within the list and serves later to recognise each object.
            text += std::string("\"w\":") + values[random() % std::size(values)] + ",\"n\":" + std::to_string(i) + "}";
            list.push_back(Parse(text));
            if (random() % 7 == 0) {
                ogm::Object& object = *list.back();
                object.Append(ara::rest::MakePointer<ogm::Field>(ara::rest::GetDefaultAllocator(), "v",
                                                                  ara::rest::MakePointer<ogm::Real>(
                                                                      ara::rest::GetDefaultAllocator(), NAN)));
            }
        }
        const std::string sortby = criteria[random() % std::size(criteria)];
        // Taken before the sort, while the list still has its start order. SortObjects moves the
        // owning pointers and not the objects, so these addresses stay valid and identify the
        // objects afterwards.
        std::vector<const Object*> start;
        for (const auto& object : list) {
            start.push_back(object.get());
        }
        SortObjects(list, QueryOf("$sortby=" + sortby), "id");
        bool from_query = false;
        const Criteria parsed = SortCriteria(QueryOf("$sortby=" + sortby), "id", from_query);
        // The values read once give the very order a stable sort of the
        // objects themselves gives.
        std::stable_sort(start.begin(), start.end(),
                         [&](const Object* a, const Object* b) { return CompareObjects(parsed, *a, *b) < 0; });
        for (std::size_t i = 0; i < list.size(); ++i) {
            // Comparing addresses also catches equal objects that changed places, which a
            // comparison of values would miss.
            ASSERT_EQ(list[i].get(), start[i]) << "$sortby=" << sortby << " at " << i;
        }
        std::set<long> seen;
        for (const auto& object : list) {
            ASSERT_TRUE(object);
            seen.insert(ogm::Get<ogm::Int>(*object, "n").GetValue());
        }
        // A lost or doubled object would leave fewer distinct numbers than the list had objects.
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(size));
        const ListOrder order(parsed);
        for (std::size_t i = 0; i < list.size(); ++i) {
            // The keys point into the object's fields, so the object must not change while they
            // are in use.
            const auto keys = order.Read(*list[i]);
            for (std::size_t j = i + 1; j < list.size(); ++j) {
                // Every pair is compared, not just neighbours, since an order that does not carry
                // over can look right between neighbours.
                ASSERT_LE(CompareObjects(parsed, *list[i], *list[j]), 0) << "$sortby=" << sortby << " at " << i << "," << j;
                const auto other = order.Read(*list[j]);
                // The keys must give the same number as the direct comparison, not just the same
                // sign, and in both directions.
                ASSERT_EQ(order.Compare(keys, other), CompareObjects(parsed, *list[i], *list[j])) << "$sortby=" << sortby;
                ASSERT_EQ(order.Compare(other, keys), CompareObjects(parsed, *list[j], *list[i])) << "$sortby=" << sortby;
            }
        }
    }
}

} // namespace
} // namespace wexa::query
