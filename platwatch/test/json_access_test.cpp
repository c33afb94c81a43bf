#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "json_access.h"
#include "test_rounds.h"

namespace platwatch {
namespace {

std::shared_ptr<IJsonObject> parse(const std::string& text)
{
    std::istringstream input(text);
    return make_json_parser()->parse(input);
}

std::string error_of(const std::function<void()>& call)
{
    try {
        call();
    } catch (const JsonException& error) {
        return error.what();
    }
    return "<no exception>";
}

TEST(JsonAccess, GettersAcceptExactlyTheirTypeAndNameTheKey)
{
    const auto root = parse(R"({"i": 2, "u": 18446744073709551615, "f": 2.0, "g": 2.5, "s": "true",
                               "b": true, "one": 1, "o": {}, "a": [], "n": null})");
    EXPECT_EQ(root->get_int("i"), 2);
    EXPECT_EQ(root->get_int("u"), -1); // plain conversion of the unsigned value
    EXPECT_EQ(root->get_float("f"), 2.0);
    EXPECT_EQ(root->get_string("s"), "true");
    EXPECT_TRUE(root->get_bool("b"));

    struct Case {
        std::function<void()> call;
        const char* message;
    };
    const std::vector<Case> cases{
        {[&] { root->get_float("i"); }, "Couldn't get float \"i\""},
        {[&] { root->get_int("g"); }, "Couldn't get int \"g\""},
        {[&] { root->get_bool("one"); }, "Couldn't get bool \"one\""},
        {[&] { root->get_bool("s"); }, "Couldn't get bool \"s\""},
        {[&] { root->get_string("n"); }, "Couldn't get string \"n\""},
        {[&] { root->get_object("a"); }, "Couldn't get object \"a\""},
        {[&] { root->get_array("o"); }, "Couldn't get array \"o\""},
        {[&] { root->get_int("missing"); }, "Couldn't get int \"missing\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(c.call), c.message);
    }
}

TEST(JsonAccess, SubObjectsArraysAndIndexes)
{
    const auto root = parse(R"({"a": {"b": {"list": [1, "x", {"k": 1}, [true]]}}, "num": 3, "empty": {"list": {}}})");
    const auto list = root->get_array_in_sub_object("list", {"a", "b"});
    ASSERT_EQ(list->size(), 4u);
    EXPECT_EQ(list->get_int(0), 1);
    EXPECT_EQ(list->get_string(1), "x");
    EXPECT_EQ(list->get_object(2)->get_int("k"), 1);
    EXPECT_TRUE(list->get_array(3)->get_bool(0));
    EXPECT_EQ(error_of([&] { list->get_int(4); }), "Couldn't get int with index: 4");
    EXPECT_EQ(error_of([&] { list->get_string(0); }), "Couldn't get string with index: 0");

    EXPECT_EQ(error_of([&] { root->get_sub_object({"a", "c"}); }), "Couldn't get (sub)object \"c\"");
    EXPECT_EQ(error_of([&] { root->get_sub_object({"num", "b"}); }), "Couldn't get (sub)object \"num\"");
    EXPECT_EQ(error_of([&] { root->get_sub_object({"empty"})->get_array_in_sub_object("list", {}); }),
              "Couldn't get array \"list\" from subobjects");
    EXPECT_TRUE(root->get_sub_object({})->has_key("num"));

    // Indexed numbers: a float is only a number written as one.
    const auto numbers = parse(R"({"n": [2.5, 2]})")->get_array("n");
    EXPECT_EQ(numbers->get_float(0), 2.5);
    EXPECT_EQ(error_of([&] { numbers->get_float(1); }), "Couldn't get float with index: 1");
    EXPECT_EQ(error_of([&] { numbers->get_int(0); }), "Couldn't get int with index: 0");
}

TEST(JsonAccess, ParseErrorsAndNonObjectRoots)
{
    // 1e400 is past the largest double.
    for (const char* text : {"", "{} x", "{\"a\": }", "nonsense", "{\"a\": 1e400}"}) {
        EXPECT_EQ(error_of([&] { parse(text); }).rfind("Couldn't parse jsonInput: ", 0), 0u) << text;
    }
    const auto array_root = parse("[1, 2]");
    EXPECT_FALSE(array_root->has_key("a"));
    EXPECT_EQ(error_of([&] { array_root->get_int("a"); }), "Couldn't get int \"a\"");
    EXPECT_FALSE(parse("\"text\"")->has_key("text"));
    EXPECT_NO_THROW(parse("\xEF\xBB\xBF{}"));
}

TEST(JsonAccess, ViewsOutliveParserAndParents)
{
    std::shared_ptr<IJsonArray> list;
    {
        auto parser = make_json_parser();
        std::istringstream input(R"({"outer": {"list": ["kept"]}})");
        list = parser->parse(input)->get_object("outer")->get_array("list");
    }
    EXPECT_EQ(list->get_string(0), "kept");
}

// Views of one document read, made and dropped on several threads at once,
// the last of them going on another thread than the parse: the document is
// never changed by a read, and it goes with its last view.
TEST(JsonAccess, ViewsOfOneDocumentAreReadOnSeveralThreadsAtOnce)
{
    std::shared_ptr<IJsonObject> root =
        parse(R"({"outer": {"list": [{"n": 1}, {"n": 2}], "name": "x"}, "flag": true})");
    std::atomic<bool> wrong{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&wrong, view = root] {
            for (int round = 0; round < nx::testing::rounds(500, 5000); ++round) {
                const auto list = view->get_array_in_sub_object("list", {"outer"});
                const bool right = list->size() == 2 && list->get_object(1)->get_int("n") == 2 &&
                    view->get_sub_object({"outer"})->get_string("name") == "x" && view->get_bool("flag") &&
                    !view->has_key("missing");
                if (!right) {
                    wrong = true;
                }
                // A lookup that fails must not add what it looked for.
                try {
                    view->get_object("missing");
                    wrong = true;
                } catch (const JsonException&) {
                }
            }
        });
    }
    root.reset();
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_FALSE(wrong.load());
}

} // namespace
} // namespace platwatch
