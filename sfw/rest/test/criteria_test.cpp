/*
 * Checks the query parameters of a request, namely paging, field filter, expansion, sorting and
 * value search, mostly through tables of input texts and expected outcomes. A test builds the
 * parameter from its text, looks at validity where a text can be refused, then applies it to Poco
 * JSON and compares the result as numbers or compact text. Expected objects list their members
 * alphabetically, since a Poco JSON object sorts its keys unless told to keep insertion order.
 * Several tests also compare the source before and after, because Poco's object copies share
 * nested values.
 */
#include "sfw/rest/Command/Query/ExpandParameter.h"
#include "sfw/rest/Command/Query/FilterParameter.h"
#include "sfw/rest/Command/Query/Paging.h"
#include "sfw/rest/Command/Query/SortingParameter.h"
#include "sfw/rest/Command/Query/ValueSearch.h"

#include "log_capture_channel.h"

#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <sstream>
#include <tuple>
#include <vector>

namespace {

using namespace Wexa::Command;

// A text whose top level is not an object makes extract throw, so a mistyped fixture fails its
// test at once.
Poco::JSON::Object::Ptr parseObject(const std::string& text)
{
    return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
}

template <class T>
std::string json(const T& value)
{
    std::ostringstream out;
    // Indent 0 writes no line breaks or padding, which lets the tests compare whole documents as
    // plain strings.
    value.stringify(out, 0, -1);
    return out.str();
}

Poco::JSON::Array::Ptr numbered(int count)
{
    Poco::JSON::Array::Ptr array = new Poco::JSON::Array;
    for (int i = 0; i < count; ++i) {
        Poco::JSON::Object::Ptr item = new Poco::JSON::Object;
        // "id0", "id1" and so on are not UUIDs, so a UUID offset finds nothing in these arrays
        // until a test plants one.
        item->set("id", "id" + std::to_string(i));
        // Records the original position, so what survives a cut shows which window was taken.
        item->set("n", i);
        array->add(item);
    }
    return array;
}

// For arrays made by numbered; an element that is no object has no "n" to read.
std::vector<int> numbersOf(const Poco::JSON::Array& array)
{
    std::vector<int> numbers;
    for (unsigned i = 0; i < array.size(); ++i) {
        numbers.push_back(array.getObject(i)->getValue<int>("n"));
    }
    return numbers;
}

TEST(Paging, QueryTexts)
{
    struct Case {
        std::string offset, limit;
        bool valid;
        Paging::PagingType type;
        Paging::PagingRequestType request;
        int64_t number, limitValue;
    };
    // A missing limit becomes 25 and a missing offset 0, but both missing is invalid. A limit
    // beyond 100 either way is brought back to 100 or -100 and reported as FORCED. Limit "0" asks
    // for the total, even beside an offset. "1,000" reads as 1000, while blanks, hexadecimal and
    // numbers too large for 64 bits are refused.
    const Case cases[] = {
        {"10", "", true, Paging::TYPE_INDEX, Paging::OFFSET, 10, 25},
        {"", "10", true, Paging::TYPE_INDEX, Paging::LIMIT, 0, 10},
        {"", "", false, Paging::TYPE_INDEX, Paging::NONE, 0, 0},
        {"", "0", true, Paging::TYPE_TOTAL, Paging::NONE, 0, 0},
        {"4", "0", true, Paging::TYPE_TOTAL, Paging::OFFSET, 4, 0},
        {"", "500", true, Paging::TYPE_INDEX, Paging::FORCED, 0, 100},
        {"", "-500", true, Paging::TYPE_INDEX, Paging::FORCED, 0, -100},
        {"", "100", true, Paging::TYPE_INDEX, Paging::LIMIT, 0, 100},
        {"1", "100", true, Paging::TYPE_INDEX, Paging::OFFSET_LIMIT, 1, 100},
        {"1,000", "", true, Paging::TYPE_INDEX, Paging::OFFSET, 1000, 25},
        {"-3", "2", true, Paging::TYPE_INDEX, Paging::OFFSET_LIMIT, -3, 2},
        {"9000000000", "5", true, Paging::TYPE_INDEX, Paging::OFFSET_LIMIT, 9000000000, 5},
        {"abc", "", false, Paging::TYPE_INDEX, Paging::NONE, 0, 25},
        {"", "x", false, Paging::TYPE_INDEX, Paging::NONE, 0, 0},
        // The number forms accepted are fixed here, not by a parser's leniency.
        {"-", "", false, Paging::TYPE_INDEX, Paging::NONE, 0, 25},
        {" 5", "", false, Paging::TYPE_INDEX, Paging::NONE, 0, 25},
        {"5 ", "", false, Paging::TYPE_INDEX, Paging::NONE, 0, 25},
        {"0x10", "", false, Paging::TYPE_INDEX, Paging::NONE, 0, 25},
        {"", "99999999999999999999", false, Paging::TYPE_INDEX, Paging::NONE, 0, 0},
    };
    for (const Case& c : cases) {
        const Paging paging(c.offset, c.limit);
        // Brackets keep an empty offset or limit visible in a failure message.
        const std::string label = "[" + c.offset + "][" + c.limit + "]";
        EXPECT_EQ(paging.isValid(), c.valid) << label;
        // In rows marked invalid the remaining columns are filler and are not compared.
        if (!c.valid) {
            continue;
        }
        EXPECT_EQ(paging.getType(), c.type) << label;
        EXPECT_EQ(paging.getPagingRequestType(), c.request) << label;
        EXPECT_EQ(paging.getNumberOffset(), c.number) << label;
        EXPECT_EQ(paging.getLimit(), c.limitValue) << label;
    }
    // An offset may also be an element's UUID; the type then changes and the text is handed back
    // unaltered.
    const Paging byId("6ba7b810-9dad-11d1-80b4-00c04fd430c8", "");
    EXPECT_EQ(byId.getType(), Paging::TYPE_UUID);
    EXPECT_EQ(byId.getUUIDOffset(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
}

TEST(QueryParameter, ValidityTravelsWithCopies)
{
    const Paging invalid("abc", "");
    const Paging copied(invalid);
    EXPECT_FALSE(copied.isValid());
    Paging assigned("1", "2");
    // Establishes that the target starts out valid; otherwise the check after the assignment would
    // prove nothing.
    ASSERT_TRUE(assigned.isValid());
    assigned = invalid;
    EXPECT_FALSE(assigned.isValid());
    const FilterParameter badFields("a,,b");
    EXPECT_FALSE(FilterParameter(badFields).isValid());
    const LevelExpansion badLevel("9");
    EXPECT_FALSE(LevelExpansion(badLevel).isValid());
    // The counterpart to the invalid cases: a copy that reported invalid every time would pass
    // those and fail here.
    const LevelExpansion goodLevel("2");
    EXPECT_TRUE(LevelExpansion(goodLevel).isValid());
}

TEST(Paging, TooLargeALimitIsLogged)
{
    // Has to exist before the Paging below, which writes its message while being constructed.
    sfw_util_test::Framework_log_capture log;
    Paging("", "500");
    EXPECT_EQ(log.count("Debug: Reset paging limit to maximum allowed value (100)"), 1u);
}

TEST(Paging, ArrayWindows)
{
    struct Case {
        int64_t offset, limit;
        std::vector<int> kept;
        int64_t start;
    };
    // On ten elements a negative offset counts from the end: -3 is index 7, and limit 2 keeps 7
    // and 8. A negative limit runs backwards and includes the offset's element: 3 with -2 keeps 2
    // and 3, starting at 2. Windows are clipped at the front, and an offset outside the array
    // leaves nothing and returns 0. The extreme values guard the arithmetic: INT64_MIN cannot be
    // negated, and INT64_MAX plus 2 would overflow.
    const Case cases[] = {
        {-3, 2, {7, 8}, 7},   {3, -2, {2, 3}, 2}, {1, -5, {0, 1}, 0},
        {10, 5, {}, 0},       {0, 3, {0, 1, 2}, 0}, {8, 5, {8, 9}, 8},
        {-11, 2, {}, 0},      {9, INT64_MIN, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},
        {INT64_MIN, 2, {}, 0}, {INT64_MAX, 2, {}, 0},
    };
    for (const Case& c : cases) {
        // Built anew for each row, because paging cuts the array in place.
        auto array = numbered(10);
        EXPECT_EQ(Paging(c.offset, c.limit).applyArrayPaging(*array), c.start) << c.offset << "," << c.limit;
        EXPECT_EQ(numbersOf(*array), c.kept) << c.offset << "," << c.limit;
    }
    auto all = numbered(10);
    // A limit of 0 asks for the total alone, so the page itself comes out empty.
    EXPECT_EQ(Paging("", "0").applyArrayPaging(*all), 0);
    EXPECT_EQ(all->size(), 0u);

    auto byId = numbered(10);
    // No element carries this id, so the page falls back to the start of the array.
    EXPECT_EQ(Paging("6ba7b810-9dad-11d1-80b4-00c04fd430c8", "2").applyArrayPaging(*byId), 0);
    EXPECT_EQ(numbersOf(*byId), (std::vector<int>{0, 1}));
    // The page starts at the element of that id, backwards with a negative limit.
    for (const auto& [limit, kept, start] : std::vector<std::tuple<std::string, std::vector<int>, int64_t>>{
             {"2", {6, 7}, 6}, {"-3", {4, 5, 6}, 4}}) {
        auto identified = numbered(10);
        // getObject returns a pointer to the element inside the array, so this plants the id at
        // index 6. Limit 2 then keeps 6 and 7, while -3 keeps 4, 5 and 6 and starts at 4.
        identified->getObject(6)->set("id", "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
        EXPECT_EQ(Paging("6ba7b810-9dad-11d1-80b4-00c04fd430c8", limit).applyArrayPaging(*identified), start) << limit;
        EXPECT_EQ(numbersOf(*identified), kept) << limit;
    }
    // Arrays as elements are cut like any other element.
    Poco::JSON::Array nested;
    for (int i = 0; i < 3; ++i) {
        Poco::JSON::Array::Ptr inner = new Poco::JSON::Array;
        inner->add(i);
        nested.add(inner);
    }
    // From [[0],[1],[2]] the window of one element at index 1 leaves [[1]].
    EXPECT_EQ(Paging("1", "1").applyArrayPaging(nested), 1);
    EXPECT_EQ(json(nested), "[[1]]");
}

TEST(FilterParameter, ParsingTable)
{
    struct Case {
        std::string value;
        bool valid;
        std::vector<std::string> names;
    };
    // An empty value is valid and names nothing. A gap between names, an unclosed bracket or a
    // limit that is no number makes the whole parameter invalid, whereas a limit of 500 is merely
    // cut down. A name given twice is kept twice.
    const Case cases[] = {
        {"name,items($offset:0,$limit:5)", true, {"name", "items"}},
        {"", true, {}},
        {",((", true, {}},
        {"a,,b", false, {"a", "b"}},
        {"a(", false, {"a"}},
        {"a,(", true, {"a"}},
        {"items($offset:0,$limit:x)", false, {"items"}},
        {"items($offset:0,$limit:500)", true, {"items"}},
        {"a($offset:1,$limit:2),a($offset:3,$limit:4)", true, {"a", "a"}},
    };
    for (const Case& c : cases) {
        const FilterParameter filter(c.value);
        EXPECT_EQ(filter.isValid(), c.valid) << c.value;
        std::vector<std::string> names;
        for (const auto& field : filter.getFields()) {
            names.push_back(field.getName());
        }
        // Compared for invalid values as well: the names read from a bad text stay available.
        EXPECT_EQ(names, c.names) << c.value;
    }
    // The limit inside the brackets follows the same maximum as a paging parameter of its own.
    EXPECT_EQ(FilterParameter("items($offset:0,$limit:500)").getFields()[0].getPaging()->getLimit(), 100);
}

// A long "$fields" (a websocket request's may hold megabytes) is parsed in
// time that grows with its length: measured against a plain split of the
// same text into as many entries, once for a list of names and once for a
// value whose entries sit behind a run of commas (each found again after
// the front of the rest moved on). The split is the best of three rounds,
// the parse gets three rounds to come within the bound, so a busy machine
// slows both alike; a parse whose cost grows with the square of the length
// is scores of times the split at this size.
TEST(FilterParameter, ParseCostGrowsWithTheLengthOnly)
{
    constexpr size_t kLength = 128 * 1024;
    constexpr double kBound = 8;
    std::string names;
    // Each round adds three characters, so the loop stops after 43691 rounds at 131073; the final
    // "ab" makes 43692 entries.
    while (names.size() < kLength) {
        names += "ab,";
    }
    names += "ab";
    const std::string commas = std::string(kLength, ',') + "x";
    const auto seconds = [](const auto& work) {
        const auto start = std::chrono::steady_clock::now();
        work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const auto split = [](const std::string& value) {
        std::vector<FilterField> fields;
        // With "a,b" the first comma is at 1 and the next search finds none, so the minimum gives
        // the length, 3. The start then becomes 4 and the loop ends with two entries.
        for (size_t start = 0; start <= value.size();) {
            const size_t comma = std::min(value.find(',', start), value.size());
            // Builds a FilterField per entry, so the reference pays for the same objects as the
            // parser and the ratio reflects the parsing.
            fields.emplace_back(value.substr(start, comma - start));
            start = comma + 1;
        }
        return fields.size();
    };
    const std::string* const values[] = {&names, &commas};
    for (const std::string* value : values) {
        double reference = std::numeric_limits<double>::max();
        for (int round = 0; round < 3; ++round) {
            reference = std::min(reference, seconds([&] { split(*value); }));
        }
        double parse = std::numeric_limits<double>::max();
        size_t entries = 0;
        // The first round is sure to run, as parse starts at the largest double; later rounds run
        // just while the bound is still missed.
        for (int round = 0; round < 3 && parse >= kBound * reference; ++round) {
            parse = std::min(parse, seconds([&] {
                const FilterParameter filter(*value);
                EXPECT_TRUE(filter.isValid());
                entries = filter.getFields().size();
            }));
        }
        // A parser that dropped most of the text would be fast for the wrong reason. The bound is
        // 32768 entries, and the list of names alone holds 43692.
        EXPECT_GT(entries, kLength / 4);
        EXPECT_LT(parse, kBound * reference) << entries << " entries: " << parse << " s against " << reference << " s";
    }
}

TEST(FilterParameter, KeepsIdentityAndPagesACopyOfTheArray)
{
    // "colour" and "other" are not asked for and must disappear, while id, name and uri stay
    // although the filter does not name them.
    const auto source = parseObject(
        R"({"id":"1","name":"n","uri":"/u","colour":"red","items":[0,1,2,3,4,5,6,7],"other":{"a":1}})");
    const std::string before = json(*source);
    const FilterParameter filter("items($offset:0,$limit:5)");
    Poco::JSON::Object result;
    filter.applyFilter(*source, result);
    EXPECT_EQ(json(result), R"({"id":"1","items":[0,1,2,3,4],"name":"n","uri":"/u"})");
    EXPECT_EQ(json(*source), before);

    // In place on a copy that shares the array with the source.
    Poco::JSON::Object::Ptr copy = new Poco::JSON::Object(*source);
    // Copying a Poco object copies pointers to nested arrays, so the filter has to put a new array
    // into the copy. Shortening the shared one would also shorten the source's, which the
    // comparison with `before` would show.
    filter.applyFilter(*copy);
    EXPECT_EQ(json(*copy), R"({"id":"1","items":[0,1,2,3,4],"name":"n","uri":"/u"})");
    EXPECT_EQ(json(*source), before);

    // An empty filter is a filter too: it strips the object down to its identity members.
    const FilterParameter none("");
    none.applyFilter(*copy);
    EXPECT_EQ(json(*copy), R"({"id":"1","name":"n","uri":"/u"})");

    // For a field named twice the first window counts: index 1 is kept, not index 3.
    const FilterParameter twice("items($offset:1,$limit:1),items($offset:3,$limit:1)");
    Poco::JSON::Object first;
    twice.applyFilter(*source, first);
    EXPECT_EQ(json(first), R"({"id":"1","items":[1],"name":"n","uri":"/u"})");

    // On an array every object is filtered in place; other elements stay.
    Poco::JSON::Array list;
    list.add(parseObject(R"({"id":"1","colour":"red","items":[0,1,2]})"));
    list.add(5);
    list.add(parseObject(R"({"id":"2","name":"b"})"));
    FilterParameter("items($offset:1,$limit:1)").applyFilter(list);
    // The second object has neither uri nor items, and the filter adds no empty members for them.
    EXPECT_EQ(json(list), R"([{"id":"1","items":[1]},5,{"id":"2","name":"b"}])");
}

TEST(Expansion, ValuesAndKinds)
{
    // Levels run from 0 to 3. The thousands separator that paging accepts is refused here.
    const std::pair<std::string, bool> levels[] = {{"3", true}, {"0", true}, {"4", false}, {"-1", false},
                                                   {"1,000", false}, {"x", false}};
    for (const auto& [value, valid] : levels) {
        EXPECT_EQ(LevelExpansion(value).isValid(), valid) << value;
    }
    EXPECT_EQ(LevelExpansion("3").getLevel(), 3u);
    // Blanks around names are trimmed and empty entries dropped, without making the value invalid.
    EXPECT_EQ(PropertyExpansion("a, b,,").getFieldsExpansion(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(PropertyExpansion("").isValid());
}

TEST(Expansion, WritesCopiesAndLeavesTheSourceAlone)
{
    const auto source = parseObject(R"({"id":"1","owner":{"id":"2","name":"o","uri":"/o","colour":"red",)"
                                    R"("pet":{"id":"3","name":"p","uri":"/p","age":4}},)"
                                    R"("list":[{"id":"4","name":"l","uri":"/l","x":1},7],"nums":[1,2]})");
    const std::string before = json(*source);
    struct Case {
        std::string expand;
        std::string result;
    };
    // Level 0 reduces nested objects to id, name and uri, also inside arrays, and leaves plain
    // values such as 7 alone. Level 1 keeps the members of owner and of the list's object, but
    // reduces pet one step deeper. Naming "owner" opens that member alone, so the list's object
    // stays reduced.
    const Case cases[] = {
        {"0", R"({"id":"1","list":[{"id":"4","name":"l","uri":"/l"},7],"nums":[1,2],)"
              R"("owner":{"id":"2","name":"o","uri":"/o"}})"},
        {"1", R"({"id":"1","list":[{"id":"4","name":"l","uri":"/l","x":1},7],"nums":[1,2],)"
              R"("owner":{"colour":"red","id":"2","name":"o","pet":{"id":"3","name":"p","uri":"/p"},"uri":"/o"}})"},
        {"owner", R"({"id":"1","list":[{"id":"4","name":"l","uri":"/l"},7],"nums":[1,2],)"
                  R"("owner":{"colour":"red","id":"2","name":"o","pet":{"id":"3","name":"p","uri":"/p"},"uri":"/o"}})"},
    };
    for (const Case& c : cases) {
        // A shallow copy on purpose: owner and list are shared with the source, so an expansion
        // that edited them in place would be caught below.
        Poco::JSON::Object::Ptr copy = new Poco::JSON::Object(*source);
        // The one row that names a property instead of a level, so it needs the other class.
        if (c.expand == "owner") {
            PropertyExpansion(c.expand).apply(*copy);
        } else {
            LevelExpansion(c.expand).apply(*copy);
        }
        EXPECT_EQ(json(*copy), c.result) << c.expand;
        EXPECT_EQ(json(*source), before) << c.expand;
    }
}

TEST(Sorting, EntriesAndDefault)
{
    struct Case {
        std::string value;
        std::vector<std::pair<std::string, bool>> fields;
    };
    // A leading "-" means descending and is removed from the name, while "+" is part of the name.
    // Empty entries before a comma are kept as empty names, but a trailing comma adds none. A lone
    // "-" is an empty name in descending order.
    const Case cases[] = {
        {"-date,name", {{"date", true}, {"name", false}}},
        {"a,,b", {{"a", false}, {"", false}, {"b", false}}},
        {",a", {{"", false}, {"a", false}}},
        {"a,", {{"a", false}}},
        {"-", {{"", true}}},
        {"+a", {{"+a", false}}},
    };
    for (const Case& c : cases) {
        const SortingParameter sorting(c.value);
        EXPECT_TRUE(sorting.isValid());
        std::vector<std::pair<std::string, bool>> fields;
        for (const auto& field : sorting.getFields()) {
            fields.emplace_back(field.getName(), field.isOrderDescending());
        }
        EXPECT_EQ(fields, c.fields) << c.value;
    }
    const auto order = SortingParameter::defaultOrder();
    // An assertion, so that an empty list stops the test before the element access that follows.
    ASSERT_EQ(order.getFields().size(), 1u);
    EXPECT_EQ(order.getFields()[0].getName(), "id");
    EXPECT_EQ(order.getFields()[0].getOrder(), ASCENDING);
}

TEST(ValueSearch, TextMatches)
{
    struct Case {
        std::string value;
        std::string text;
        bool attribute, any;
    };
    // A pattern has to cover the whole text and respects case, so "abc" does not match "abcd". "%"
    // stands for a run of characters that may be empty, as "ab%" matches "ab", yet a lone "%" does
    // not match an empty text. Commas separate alternatives. For "a%c%e" on "abcde" the wildcards
    // take "b" and "d"; "abcd" fails because nothing is left for the "e".
    const Case cases[] = {
        {"abc", "abc", true, true},
        {"abc", "ABC", false, false},
        {"abc", "abcd", false, false},
        {"ab%", "ab", true, true},
        {"ab%", "abc", true, true},
        {"%", "x", true, true},
        {"%", "", false, false},
        {"a,b", "b", true, true},
        {"%x", "x", true, true},
        {"%x", "yyx", true, true},
        {"%%x", "ax", true, true},
        // Only "%" is a wildcard: everything else is literal text.
        {"a.c", "abc", false, false},
        {"a.c", "a.c", true, true},
        {"(a+)+$", "aaaa", false, false},
        {"(a+)+$", "(a+)+$", true, true},
        {"[a]", "a", false, false},
        {"a|b", "a", false, false},
        // "%25", the encoded wildcard, is read whole, as in the data
        // model's indexes and the service database.
        {"%25x", "x", true, true},
        {"%25x", "a25x", true, true},
        {"%25x", "a25y", false, false},
        {"a%2", "a%2", true, true},
        {"a%c%e", "abcde", true, true},
        {"a%c%e", "abcd", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AttributeValueSearch("name", c.value).match(c.text), c.attribute) << c.value << " / " << c.text;
        EXPECT_EQ(AnyValueSearch(c.value).match(c.text), c.any) << c.value << " / " << c.text;
    }
    EXPECT_EQ(AnyValueSearch("a , ,b").getSearchValues(), (std::vector<std::string>{"a", "b"}));
    // Once blanks and empty entries are gone no search value remains, and a search without values
    // matches nothing.
    EXPECT_FALSE(AnyValueSearch(" , ").match(std::string("x")));
    // An empty attribute search does not match even an empty text.
    EXPECT_FALSE(AttributeValueSearch("a", "").match(std::string("")));
}

TEST(ValueSearch, JsonValues)
{
    const auto item = parseObject(R"({"price":1.5,"zero":0.0,"count":5,"flag":true,"s":"1.5","none":null,)"
                                  R"("ref":{"id":"r1","name":"x"},"noid":{"name":"x"},"tags":["a","b"],)"
                                  R"("deep":{"inner":{"v":"hidden"},"w":"seen"},"objs":[{"k":"inarray"}]})");
    struct Case {
        std::string member, value;
        bool match;
    };
    // Numbers compare by value, so "1.50" finds 1.5, but the string "1.5" has to match as text. A
    // wildcard works on the number's text, as with "1%". An object is matched by its id and not
    // its name, and without an id not even "%" finds it. An array matches when one of its elements
    // does.
    const Case attributes[] = {
        {"price", "1.5", true}, {"price", "1.50", true}, {"s", "1.5", true}, {"s", "1.50", false},
        {"zero", "x", true},    {"count", "5", true},    {"flag", "true", true}, {"none", "null", true},
        {"none", "%", true},    {"ref", "r1", true},     {"ref", "x", false},   {"noid", "%", false},
        {"tags", "b", true},    {"price", "1%", true},   {"price", "2", false},
    };
    for (const Case& c : attributes) {
        EXPECT_EQ(AttributeValueSearch(c.member, c.value).match(item->get(c.member)), c.match)
            << c.member << "=" << c.value;
    }
    // Free text looks inside a nested object, one level down: "seen" is a direct member of deep,
    // while "hidden" lies one object further in. An object within an array is searched as well.
    const std::pair<std::string, bool> freetexts[] = {
        {"seen", true}, {"hidden", false}, {"inarray", true}, {"b", true}, {"null", true}, {"nothere", false}};
    for (const auto& [value, match] : freetexts) {
        const AnyValueSearch search(value);
        // The search judges one value at a time, so the test walks the members itself; their names
        // are not passed on and cannot match.
        const bool found = std::any_of(item->begin(), item->end(), [&](const auto& m) { return search.match(m.second); });
        EXPECT_EQ(found, match) << value;
    }
}

}  // namespace
