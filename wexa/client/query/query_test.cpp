/*
 * Fixes the exact decoded text that the query builders produce, and the rules for copies and page
 * queries. The main table runs one chain of builders per row on a fresh query and compares the
 * whole text, so a stray or missing parameter fails just like a wrong value. The smaller tests
 * cover what a single text cannot show: the returned type, the independence of copies, the stored
 * page offsets and the words a service category accepts.
 */
#include "wexa/query.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using wexa::Query;
using wexa::ServiceQuery;

Query::Texts texts(std::initializer_list<std::string> items)
{
    return Query::Texts(items, ara::rest::GetDefaultAllocator());
}

const ara::rest::Uuid kUuid("123e4567-e89b-12d3-a456-426614174000");

struct Built {
    const char* what;
    // Takes a ServiceQuery so that rows can use its own filters next to the common builders.
    // Within a chain the service filters have to come first, because the common builders return
    // Query&.
    std::function<void(ServiceQuery&)> build;
    const char* text; // the whole decoded query text
};

// The query text after a chain of builders: values, clamping, order of
// parameters, replacement in place and what each clear removes.
TEST(WexaQuery, builders_render_the_exact_query_text)
{
    // Parameters appear in the order in which their keys were first set: a name filter, a limit
    // and another name filter give name=c&$limit=2. An empty list leaves the bare key without an
    // equals sign, whereas an empty key writes nothing. Field names are the exception to call
    // order, as they come out sorted.
    const std::vector<Built> cases = {
        {"expand 0", [](ServiceQuery& q) { q.Expand(0); }, "$expand=0"},
        {"expand 3", [](ServiceQuery& q) { q.Expand(3); }, "$expand=3"},
        {"expand 200 clamps", [](ServiceQuery& q) { q.Expand(200); }, "$expand=3"},
        {"negative offset", [](ServiceQuery& q) { q.SetOffset(-5); }, "$offset=-5"},
        {"uuid offset", [](ServiceQuery& q) { q.SetOffset(kUuid); }, "$offset=123e4567-e89b-12d3-a456-426614174000"},
        {"text offset", [](ServiceQuery& q) { q.SetOffset(std::string("abc")); }, "$offset=abc"},
        {"limit 0", [](ServiceQuery& q) { q.Limit(0); }, "$limit=0"},
        {"limit max", [](ServiceQuery& q) { q.Limit(4294967295u); }, "$limit=4294967295"},
        {"search", [](ServiceQuery& q) { q.Search("door"); }, "$q=door"},
        {"sort list", [](ServiceQuery& q) { q.SortBy(texts({"-name", "id"})); }, "$sortby=-name,id"},
        {"sort empty keeps the key", [](ServiceQuery& q) { q.SortBy(texts({})); }, "$sortby"},
        {"name filter replaced in place",
         [](ServiceQuery& q) { q.FilterByName(texts({"a", "b"})).Limit(2).FilterByName("c"); }, "name=c&$limit=2"},
        {"uuid filter", [](ServiceQuery& q) { q.FilterByUuid(kUuid); }, "id=123e4567-e89b-12d3-a456-426614174000"},
        {"uri filter decoded",
         [](ServiceQuery& q) {
             // One Uri with a host and one with only a path, to show that each is written as it
             // stands and not completed from the other.
             Query::List<ara::rest::Uri> uris(ara::rest::GetDefaultAllocator());
             uris.push_back(ara::rest::Uri::Builder("http://h:1/a").ToUri());
             uris.push_back(ara::rest::Uri::Builder("/b/c").ToUri());
             q.FilterByUri(uris);
         },
         "uri=http://h:1/a,/b/c"},
        {"uuid list filter",
         [](ServiceQuery& q) {
             Query::List<ara::rest::Uuid> uuids(ara::rest::GetDefaultAllocator());
             // The ids keep the order of the list, separated by a comma without a space.
             uuids.push_back(kUuid);
             uuids.emplace_back("00000000-0000-0000-0000-000000000001");
             q.FilterByUuid(uuids);
         },
         "id=123e4567-e89b-12d3-a456-426614174000,00000000-0000-0000-0000-000000000001"},
        {"empty uuid list keeps the key",
         [](ServiceQuery& q) { q.FilterByUuid(Query::List<ara::rest::Uuid>(ara::rest::GetDefaultAllocator())); },
         "id"},
        {"uri text filter unchanged", [](ServiceQuery& q) { q.FilterByUri(std::string("/a%20b")); }, "uri=/a%20b"},
        {"one uri filter decoded",
         [](ServiceQuery& q) { q.FilterByUri(ara::rest::Uri::Builder("http://h:1/a%20b").ToUri()); },
         "uri=http://h:1/a b"},
        {"ports", [](ServiceQuery& q) { q.FilterByPorts({{80, 443}, ara::rest::GetDefaultAllocator()}); },
         "port=80,443"},
        {"port max", [](ServiceQuery& q) { q.FilterByPort(65535); }, "port=65535"},
        {"categories",
         [](ServiceQuery& q) {
             Query::List<wexa::format::ServiceCategory> categories(ara::rest::GetDefaultAllocator());
             // The list order is kept, media before car, where field names would be sorted.
             categories.emplace_back("media");
             categories.emplace_back("car");
             q.FilterByServiceCategories(categories);
         },
         "serviceCategories=media,car"},
        {"service filters",
         [](ServiceQuery& q) {
             // Commas separate the values of one key and an ampersand separates the keys. The
             // chain compiles because each of these filters returns a ServiceQuery.
             q.FilterByDescription("x").FilterByPriviliges(texts({"p1", "p2"})).FilterByVersions(texts({"1", "2"}));
         },
         "description=x&privileges=p1,p2&versions=1,2"},
        {"one privilege, category and version",
         [](ServiceQuery& q) {
             // The single forms write to the same plural keys as the list forms, with just one
             // value.
             q.FilterByPrivilege("p").FilterByServiceCategory(wexa::format::ServiceCategory("car")).FilterByVersion(
                 "1.2");
         },
         "privileges=p&serviceCategories=car&versions=1.2"},
        {"empty key ignored", [](ServiceQuery& q) { q.FilterByFieldValue("", "v"); }, ""},
        {"fields sorted once each", [](ServiceQuery& q) { q.SetFields(texts({"b", "a", "b"})); }, "$fields=a,b"},
        {"field paging", [](ServiceQuery& q) { q.SetFields(texts({"name", "items"})).SetFieldLimit("items", 10, 5); },
         "$fields=items($offset:10,$limit:5),name"},
        {"field paging on empty selection", [](ServiceQuery& q) { q.SetFieldLimit("x", 0, 10); },
         "$fields=x($offset:0,$limit:10)"},
        {"field paging by uuid", [](ServiceQuery& q) { q.SetFieldLimit("x", 7u, kUuid); },
         "$fields=x($offset:123e4567-e89b-12d3-a456-426614174000,$limit:7)"},
        {"field paging cleared", [](ServiceQuery& q) { q.SetFieldLimit("x", 0, 10).ClearFieldPagination("x"); },
         "$fields=x"},
        {"clearing an unselected field changes nothing",
         [](ServiceQuery& q) { q.SetFieldLimit("x", 1, 2).ClearFieldPagination("y"); }, "$fields=x($offset:1,$limit:2)"},
        {"set fields drops paging", [](ServiceQuery& q) { q.SetFieldLimit("x", 1, 2).SetFields(texts({"x"})); },
         "$fields=x"},
        {"clear fields on empty selection", [](ServiceQuery& q) { q.ClearFields(); }, ""},
        {"clear keeps expand",
         [](ServiceQuery& q) {
             // Gives each step of Clear something to remove: a limit, a filter, a field, a search
             // text and a sort order. The expansion depth is the one thing left.
             q.Expand(2).Limit(4).FilterByName("n").SetFields(texts({"f"})).Search("s").SortBy(texts({"id"})).Clear();
         },
         "$expand=2"},
        {"clear filters keeps control keys in order",
         [](ServiceQuery& q) { q.FilterByPort(3).Limit(1).FilterByName("n").SetOffset(2).ClearFilters(); },
         "$limit=1&$offset=2"},
        {"clear pagination", [](ServiceQuery& q) { q.SetOffset(1).Limit(2).Expand(1).ClearPagination(); },
         "$expand=1"},
        {"clear expand, search, sort",
         [](ServiceQuery& q) { q.Expand(1).Search("s").SortBy(texts({"a"})).ClearExpand().ClearSearch().ClearSort(); },
         ""},
    };
    for (const auto& c : cases) {
        // A new query for each row, so that no parameter carries over from the row before.
        ServiceQuery query;
        c.build(query);
        // In the decoded form, commas, brackets and $ can be written in the table as they are
        // read.
        EXPECT_EQ(query.ToString(false), c.text) << c.what;
    }
}

// The resource list's own description filter returns the resource query, so
// its chain stays typed.
TEST(WexaQuery, a_resource_query_filters_by_description)
{
    wexa::ResourceQuery query;
    // Binding to ResourceQuery& checks the returned type at compile time, and the address
    // comparison shows that no copy came back. The second description replaces the first, so only
    // "rear door" is left.
    wexa::ResourceQuery& same = query.FilterByDescription("front door").FilterByDescription("rear door");
    EXPECT_EQ(&same, &query);
    EXPECT_EQ(query.ToString(false), "description=rear door");
}

TEST(WexaQuery, page_queries_are_copies_and_the_original_keeps_its_offset)
{
    Query query;
    query.SetOffset(10).FilterByName("n");
    query.SetNextPageOffset("20");
    // Removes the $offset parameter but not the stored "20", so a next page is still known.
    query.ClearPagination();
    EXPECT_TRUE(query.HasNextPage());
    // The key was removed above, so it now goes behind the name; that explains the order in the
    // texts below.
    query.SetOffset(10);

    // In the copy 20 takes the place of 10. The copy also carries the stored offset, so it still
    // names 20 as its next page until another one is set.
    const Query next = query.GetNextPageQuery();
    EXPECT_EQ(next.ToString(false), "name=n&$offset=20");
    EXPECT_EQ(query.ToString(false), "name=n&$offset=10");
    EXPECT_EQ(next.GetNextPageOffset(), "20");

    // No previous offset is stored, and the empty text does not count as digits, so the copy stays
    // at 10.
    EXPECT_FALSE(query.HasPreviousPage());
    EXPECT_EQ(query.GetPreviousPageQuery().ToString(false), "name=n&$offset=10");
    // Only plain digits move the offset: "0005" is read as the number 5, while "-3" and "abc"
    // leave it at 10.
    const struct {
        const char* previous;
        const char* offset;
    } previous_cases[] = {{"0005", "$offset=5"}, {"0", "$offset=0"}, {"-3", "$offset=10"}, {"abc", "$offset=10"}};
    for (const auto& c : previous_cases) {
        query.SetPreviousPageOffset(c.previous);
        EXPECT_EQ(query.GetPreviousPageQuery().ToString(false), std::string("name=n&") + c.offset) << c.previous;
    }
    // All digits, so it passes the check, but it is above 2147483647, the largest 32-bit int. The
    // exception from std::stoi goes through to the caller.
    query.SetPreviousPageOffset("99999999999");
    EXPECT_THROW(query.GetPreviousPageQuery(), std::out_of_range);
}

TEST(WexaQuery, a_copy_carries_parameters_offsets_and_selection)
{
    Query query;
    query.SetFieldLimit("items", 1, 2).Limit(3);
    query.SetNextPageOffset("n");
    query.SetPreviousPageOffset("p");
    Query copy(query);
    // Changes the selection of the copy only; the original is expected below with its items paging
    // intact.
    copy.SetFields(texts({"other"}));
    EXPECT_EQ(copy.GetNextPageOffset(), "n");
    EXPECT_EQ(copy.GetPreviousPageOffset(), "p");
    EXPECT_EQ(query.ToString(false), "$fields=items($offset:1,$limit:2)&$limit=3");
    Query assigned;
    assigned = query;
    // UpdateFields writes $fields from the map, so items can appear in the result only if the
    // assignment carried the map over and not just the text. The key keeps its place before $limit
    // because it is replaced, not added again.
    assigned.SetFieldLimit("more", 0, 1);
    EXPECT_EQ(assigned.ToString(false), "$fields=items($offset:1,$limit:2),more($offset:0,$limit:1)&$limit=3");
}

TEST(WexaQuery, service_category_accepts_one_lower_case_word)
{
    EXPECT_EQ(wexa::format::ServiceCategory("media").GetValue(), "media");
    EXPECT_EQ(wexa::format::ServiceCategory().GetValue(), "");
    // Each text breaks the rule in its own way: a capital letter, a space, a digit. The default
    // constructor above accepts having no word at all.
    for (const char* bad : {"Media", "two words", "a1"}) {
        // The braces matter: with round brackets this statement would declare a new variable
        // called bad, built by the default constructor, and nothing would be thrown.
        EXPECT_THROW(wexa::format::ServiceCategory{bad}, std::invalid_argument) << bad;
    }
}

} // namespace
