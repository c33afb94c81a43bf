/*
 * Checks the attribute index for single values and for arrays, first with short fixed sequences
 * and then with random ones. Updates and removals go in through attribute values that name an
 * object, a definition and a value id, and groups of entries come back out of find by value or by
 * regular expression. The fixed tests compare the found ids in order, since the order of entries
 * is part of what they check. The random test keeps a plain map beside the index and sorts the
 * results before comparing. One test measures time instead of results, to catch group operations
 * whose cost grows with the size of the group.
 */
#include "sfw/db/JSONDataCache/DBData/AttributeIndex.h"

#include "log_capture_channel.h"
#include "test_rounds.h"

#include <Poco/Exception.h>
#include <Poco/RegularExpression.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Poco::Dynamic::Var;
using Wexa::DBData::Attribute;
using Wexa::DBData::AttributeIndex;
using Wexa::DBData::AttributeValue;
using Wexa::DBData::DbId;
using Wexa::DBData::Index::ArrayValue;
using Wexa::DBData::Index::IndexGroup;
using Wexa::DBData::Index::SimpleValue;

// The ids keep the order of the group, so comparing the result with a vector checks the order of
// the entries as well as their membership.
std::vector<DbId> objectIdsOf(const IndexGroup& group)
{
    std::vector<DbId> ids;
    for (const auto& entry : group) {
        ids.push_back(entry.getXObjId());
    }
    return ids;
}

// The Var holds a shared pointer to the array, not the array itself. No elements give a pointer to
// an empty array, which is not the same as an empty Var; the random test relies on that
// difference.
Var textArray(const std::vector<std::string>& elements)
{
    AttributeValue::ValueArrayPtr array = new AttributeValue::ValueArray;
    for (const auto& e : elements) {
        array->push_back(e);
    }
    return array;
}

// The index is built from title, so title has to be declared first. Every cell has value id 1,
// which leaves the object id alone to tell the entries apart.
struct SimpleIndexFixture : ::testing::Test {
    Attribute::Ptr title = new Attribute("title", Wexa::DBData::AttrType_String, false);
    AttributeIndex<SimpleValue> index{title};
    AttributeValue cell(DbId object) const { return AttributeValue(object, title, 1); }
};

TEST_F(SimpleIndexFixture, GroupsKeepTheirOrder)
{
    ASSERT_TRUE(index.update(cell(1), Var("x")));
    ASSERT_TRUE(index.update(cell(2), Var("x")));
    ASSERT_TRUE(index.update(cell(3), Var("y")));
    EXPECT_EQ((std::vector<DbId>{1, 2}), objectIdsOf(index.find(Var("x"))));

    // An unchanged value moves the entry to the end of its group.
    ASSERT_TRUE(index.update(cell(1), Var("x")));
    EXPECT_EQ((std::vector<DbId>{2, 1}), objectIdsOf(index.find(Var("x"))));

    // The last entry of a group takes the group with it.
    ASSERT_TRUE(index.update(cell(3), Var("x")));
    // Object 3 was the one entry under "y". Its move to "x" leaves a single key, and the group for
    // "x" now reads 2, 1, 3.
    EXPECT_EQ(1u, index.distinctKeys());
    EXPECT_TRUE(index.find(Var("y")).empty());

    // Empty values form one group, visited last.
    ASSERT_TRUE(index.update(cell(4), Var()));
    ASSERT_TRUE(index.update(cell(5), Var()));
    EXPECT_EQ((std::vector<DbId>{4, 5}), objectIdsOf(index.find(Var())));
    // The pattern ".*" reaches each text but not objects 4 and 5: entries with an empty value are
    // found by an empty Var, not by an expression.
    EXPECT_EQ((std::vector<DbId>{2, 1, 3}), objectIdsOf(index.find(Poco::RegularExpression(".*"))));

    EXPECT_TRUE(index.remove(cell(2)));
    // Removing an object that was not indexed counts as success. False is kept for a value of
    // another attribute, as the next test shows.
    EXPECT_TRUE(index.remove(cell(99)));
    EXPECT_EQ((std::vector<DbId>{1, 3}), objectIdsOf(index.find(Var("x"))));
}

TEST_F(SimpleIndexFixture, RefusesValuesOfAnotherAttribute)
{
    sfw_util_test::Framework_log_capture log;
    const AttributeValue wrongName(1, new Attribute("other", Wexa::DBData::AttrType_String, false), 1);
    // Same name as the indexed attribute but another type: a matching name alone is not enough for
    // an update.
    const AttributeValue wrongType(1, new Attribute("title", Wexa::DBData::AttrType_Integer, false), 1);
    EXPECT_FALSE(index.update(wrongName, Var("x")));
    EXPECT_FALSE(index.update(wrongType, Var("x")));
    // Two updates were refused, but one of them came from an attribute called "other", hence a
    // count of 1.
    EXPECT_EQ(1u, log.count("Error: Failed to update index for attribute title with value for attribute other"));
    EXPECT_FALSE(index.remove(wrongName));
    EXPECT_EQ(1u, log.count("Error: Failed to remove index for attribute title"));
    EXPECT_EQ(0u, index.size());
    // Clears the messages of the refusals, so the last check sees just what removing an absent
    // entry logs, which is nothing.
    log.channel().clear();
    EXPECT_TRUE(index.remove(cell(1)));
    EXPECT_TRUE(log.channel().lines().empty());
}

TEST_F(SimpleIndexFixture, SearchesAreLiteralButForPercent)
{
    // The texts contain characters with a meaning in regular expressions, such as the dot, plus
    // and parentheses, next to plain texts that an unescaped search would hit by mistake. "axb" is
    // there to be wrongly found by "a.b".
    const std::vector<std::pair<DbId, std::string>> stored = {
        {1, "abc"}, {2, "xab"}, {3, "ab"}, {4, "a.b"}, {5, "axb"}, {6, "(x)"}, {7, "a+b"}, {8, "100%"}, {9, ""}};
    for (const auto& s : stored) {
        ASSERT_TRUE(index.update(cell(s.first), Var(s.second)));
    }
    // The expected ids follow the order of the keys, not of insertion: "ab%" gives 3 before 1
    // because "ab" sorts before "abc". For "%" the order starts with "(x)", "100%" and "a+b", and
    // object 9 with its empty text is left out.
    const std::vector<std::pair<std::string, std::vector<DbId>>> searches = {
        {"ab%", {3, 1}},     {"%ab", {3, 2}},   {"a.b", {4}},      {"(x)", {6}},  {"a+b", {7}},
        {"100%", {8}},       {"%", {6, 8, 7, 4, 3, 1, 5, 2}},      {"b", {}},     {"a%b", {7, 4, 3, 5}},
        {"[a]%", {}},        {"\\", {}},
    };
    for (const auto& s : searches) {
        // The constructor throws on a malformed expression, so a search such as a single backslash
        // also proves that searchPattern yields something that compiles.
        const Poco::RegularExpression expression(Wexa::DBData::Index::searchPattern(s.first));
        auto found = objectIdsOf(index.find(expression));
        EXPECT_EQ(s.second, found) << s.first << " as " << Wexa::DBData::Index::searchPattern(s.first);
    }
    // Part of a text is no match; an empty text never matches.
    EXPECT_TRUE(index.find(Poco::RegularExpression("b")).empty());

    // Many wildcards over a long text: answered, not refused by the
    // matcher's backtracking limit.
    index.update(cell(20), Var(std::string(4000, 'a') + "\nb"));
    // The stored text has its "b" after a line break, so a wildcard has to cross line ends to
    // reach it.
    const std::string many = "a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%a%";
    EXPECT_EQ((std::vector<DbId>{20}), objectIdsOf(index.find(Poco::RegularExpression(
                                           Wexa::DBData::Index::searchPattern(many + "%%%%b")))));
    // No stored text ends in "c" after so many letters, so this search has to fail. A failing
    // match is the costly case, since a backtracking matcher would try the many ways of sharing
    // out the 4000 letters.
    EXPECT_TRUE(index.find(Poco::RegularExpression(Wexa::DBData::Index::searchPattern(many + "c"))).empty());
    // "x*" can match an empty text, and object 9 holds one, yet nothing is found. "xab" matches in
    // part, which does not count either.
    EXPECT_TRUE(index.find(Poco::RegularExpression("x*")).empty());
}

// Thousands of objects hold one value (a flag) and all change it, then all
// go: that costs about what the same changes of values each its own cost,
// not the square of the count (each leaving entry searched in its group).
TEST(AttributeIndex, EntriesSharingAValueChangeInLinearTime)
{
    Attribute::Ptr flag = new Attribute("flag", Wexa::DBData::AttrType_String, false);
    constexpr DbId objects = 32768;
    // Fills a new index, then measures giving each object its second value and removing them all.
    // The two functions choose the values by object id, which decides whether the entries share a
    // key.
    const auto timed = [&](const std::function<Var(DbId)>& first, const std::function<Var(DbId)>& second) {
        AttributeIndex<SimpleValue> index(flag);
        for (DbId id = 1; id <= objects; ++id) {
            EXPECT_TRUE(index.update(AttributeValue(id, flag, id), first(id)));
        }
        // The clock starts after the filling, so the cost of the first inserts stays out of the
        // comparison.
        const auto start = std::chrono::steady_clock::now();
        for (DbId id = 1; id <= objects; ++id) {
            EXPECT_TRUE(index.update(AttributeValue(id, flag, id), second(id)));
        }
        for (DbId id = 1; id <= objects; ++id) {
            EXPECT_TRUE(index.remove(AttributeValue(id, flag, id)));
        }
        // Remove also answers true for an absent entry, so this check is what shows that the timed
        // loop really emptied the index.
        EXPECT_EQ(0u, index.size());
        return std::chrono::steady_clock::now() - start;
    };
    // Each object has a key of its own here, so the groups hold one entry each and give the
    // yardstick for this machine.
    const auto own = timed([](DbId id) { return Var("a" + std::to_string(id)); },
                           [](DbId id) { return Var("b" + std::to_string(id)); });
    // The better of two runs: a stall of the machine is no fault of ours.
    const auto shared = std::min(timed([](DbId) { return Var("off"); }, [](DbId) { return Var("on"); }),
                                 timed([](DbId) { return Var("on"); }, [](DbId) { return Var("off"); }));
    // The limit is relative to the yardstick, plus a fixed margin against noise in short runs. If
    // own takes 50 ms, shared must stay below 250 ms.
    EXPECT_LT(shared, 3 * own + std::chrono::milliseconds(100))
        << "shared " << std::chrono::duration<double>(shared).count() << " s, own "
        << std::chrono::duration<double>(own).count() << " s";
}

TEST(AttributeIndex, ArrayKeys)
{
    sfw_util_test::Framework_log_capture log;
    Attribute::Ptr tags = new Attribute("tags", Wexa::DBData::AttrType_String, true);
    AttributeIndex<ArrayValue> index(tags);
    const auto cell = [&tags](DbId object) { return AttributeValue(object, tags, 2); };
    // All three elements match "r.*" in the search below, but object 1 must come back once and not
    // three times.
    ASSERT_TRUE(index.update(cell(1), textArray({"red", "rose", "ruby"})));
    ASSERT_TRUE(index.update(cell(2), textArray({"blue"})));
    ASSERT_TRUE(index.update(cell(3), Var()));
    EXPECT_EQ(1u, log.count("Trace: Initialise ArrayValue with empty value"));
    EXPECT_EQ((std::vector<DbId>{1}), objectIdsOf(index.find(Poco::RegularExpression("r.*"))));
    EXPECT_EQ((std::vector<DbId>{2}), objectIdsOf(index.find(Var("blue"))));
    // This differs from the single-value index, where an empty Var finds the group of empty
    // values.
    EXPECT_TRUE(index.find(Var()).empty()) << "an array key without elements matches nothing";

    // A plain text where an array is expected throws instead of returning false. The entry must
    // then still be under its old key.
    EXPECT_THROW(index.update(cell(2), Var("green")), Poco::BadCastException);
    EXPECT_EQ((std::vector<DbId>{2}), objectIdsOf(index.find(Var("blue")))) << "a refused key leaves the index";
}

// The same operations on the index and on a plain map of entries to values.
template <class Key>
void compareWithNaiveModel(bool arrays, unsigned seed)
{
    // The empty text stands last because the probe below is drawn from all but the last element.
    // "a" is a prefix of "ab", so a pattern search can hit several keys.
    const std::vector<std::string> pool = {"a", "b", "ab", "ba", "10", "9", ""};
    Attribute::Ptr definition = new Attribute("v", Wexa::DBData::AttrType_String, arrays);
    AttributeIndex<Key> index(definition);
    std::map<std::pair<DbId, DbId>, std::vector<std::string>> model;  // elements; empty vector for an empty value
    // An empty value and an array without elements both leave an empty vector in the model; this
    // map tells them apart.
    std::map<std::pair<DbId, DbId>, bool> modelEmpty;
    std::mt19937 random(seed);
    // Gives a number from 0 to n - 1. n must not be 0, since n - 1 would wrap around to a huge
    // bound.
    const auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };

    const int rounds = nx::testing::rounds(3000, 60000);
    for (int round = 0; round < rounds; ++round) {
        // Twelve objects with two value ids make 24 possible entries, few enough that updates
        // often meet an existing entry and removals a present one.
        const std::pair<DbId, DbId> entry(static_cast<DbId>(pick(12)) + 1, static_cast<DbId>(pick(2)) + 1);
        const AttributeValue cell(entry.first, definition, entry.second);
        const size_t op = pick(10);
        if (op < 5) {
            std::vector<std::string> elements;
            Var value;
            const bool empty = pick(6) == 0;
            if (!empty) {
                // An array gets 0 to 3 elements and may hold the same text twice; find must still
                // report its entry once.
                const size_t count = arrays ? pick(4) : 1;
                for (size_t i = 0; i < count; ++i) {
                    elements.push_back(pool[pick(pool.size())]);
                }
                value = arrays ? textArray(elements) : Var(elements.front());
            }
            ASSERT_TRUE(index.update(cell, value));
            model[entry] = elements;
            modelEmpty[entry] = empty;
        } else if (op < 7) {
            ASSERT_TRUE(index.remove(cell));
            model.erase(entry);
            modelEmpty.erase(entry);
        } else {
            const std::string probe = pool[pick(pool.size() - 1)];
            const bool byPattern = op == 9;
            const Poco::RegularExpression pattern(Wexa::DBData::Index::searchPattern(probe + "%"));
            IndexGroup found = byPattern ? index.find(pattern) : index.find(Var(probe));
            std::vector<std::pair<DbId, DbId>> got;
            for (const auto& e : found) {
                got.emplace_back(e.getXObjId(), e.getAttrValueId());
            }
            std::vector<std::pair<DbId, DbId>> expected;
            for (const auto& m : model) {
                if (modelEmpty[m.first]) {
                    continue;
                }
                const bool hit = std::any_of(m.second.begin(), m.second.end(), [&](const std::string& e) {
                    return byPattern ? (!e.empty() && e.compare(0, probe.size(), probe) == 0) : e == probe;
                });
                if (hit) {
                    expected.push_back(m.first);
                }
            }
            // The index answers in key order, while the map yields its entries sorted by object
            // and value id. Sorting makes the two comparable.
            std::sort(got.begin(), got.end());
            ASSERT_TRUE(std::adjacent_find(got.begin(), got.end()) == got.end()) << "an entry found twice";
            ASSERT_EQ(expected, got) << "round " << round << (byPattern ? " pattern " : " value ") << probe;
        }
        // The size counts entries, not keys: an array of three elements counts once, and an entry
        // with an empty value counts too.
        ASSERT_EQ(model.size(), index.size());
    }
}

TEST(AttributeIndex, RandomSequencesAgreeWithNaiveModel)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        // A failed ASSERT inside the helper ends that one call; the remaining seeds and key types
        // still run.
        compareWithNaiveModel<SimpleValue>(false, seed);
        compareWithNaiveModel<ArrayValue>(true, seed + 100);
    }
}

}  // namespace
