// Data query URLs over 26 albums against python3's sqlite3: the same rows
// in a table, the sort as ORDER BY, the page as LIMIT and OFFSET
// (test/paging_oracle.py). Backward pages, offsets from the back, offsets
// out of range, id offsets (an upper-case id matches no element) and the
// default page.

#include <gtest/gtest.h>

#include "album_set.h"

#include "nx/testing/child_process.h"
#include "nx/testing/temp_dir.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/String.h>

#include <iterator>
#include <string>
#include <vector>

#ifndef SFW_QUERY_PAGING_ORACLE
#error "SFW_QUERY_PAGING_ORACLE: the path of the sqlite3 oracle is a build setting"
#endif

namespace sfw_query_test {
namespace {

// The two members must describe the same page: a change to the URL's sorting, offset or limit
// needs the same change in the model, or the comparison fails for no fault of the query.
struct Oracle_case {
    std::string query;
    // The same page for the oracle, as JSON members.
    std::string model;
};

TEST(DataQueryOracle, PagesAndOrdersAgreeWithSqlite)
{
    Album_set set;
    const std::string id = set.rows[4].id;
    const std::string upper_id = Poco::toUpper(id);
    // With 26 albums, offset -26 is the first row and -27 lies before it, while 26 is one past the
    // last index, 25. Each year belongs to two albums, so a sort by year needs the name to settle
    // the order. For "year,-name", offset 20 skips ten such pairs and starts in 1970 with Blue,
    // ahead of Abba Gold.
    const Oracle_case cases[] = {
        {"", R"("sort":[])"},
        {"$sortby=-name", R"("sort":[["name","desc"]])"},
        {"$sortby=name", R"("sort":[["name","asc"]])"},
        {"$sortby=name&$offset=-1&$limit=5", R"("sort":[["name","asc"]],"offset":-1,"limit":5)"},
        {"$sortby=name&$offset=9&$limit=-3", R"("sort":[["name","asc"]],"offset":9,"limit":-3)"},
        {"$sortby=name&$offset=1&$limit=-5", R"("sort":[["name","asc"]],"offset":1,"limit":-5)"},
        {"$sortby=name&$offset=26&$limit=5", R"("sort":[["name","asc"]],"offset":26,"limit":5)"},
        {"$sortby=name&$offset=-26&$limit=2", R"("sort":[["name","asc"]],"offset":-26,"limit":2)"},
        {"$sortby=name&$offset=-27&$limit=2", R"("sort":[["name","asc"]],"offset":-27,"limit":2)"},
        {"$sortby=-name&$offset=" + id + "&$limit=5", R"("sort":[["name","desc"]],"offset_id":")" + id + R"(","limit":5)"},
        {"$sortby=-name&$offset=" + id + "&$limit=-4", R"("sort":[["name","desc"]],"offset_id":")" + id + R"(","limit":-4)"},
        {"$sortby=-name&$offset=" + upper_id + "&$limit=5",
         R"("sort":[["name","desc"]],"offset_id":")" + upper_id + R"(","limit":5)"},
        {"$sortby=-name&$offset=" + upper_id + "&$limit=-5",
         R"("sort":[["name","desc"]],"offset_id":")" + upper_id + R"(","limit":-5)"},
        {"$limit=0", R"("sort":[],"limit":0)"},
        {"$sortby=year,-name&$offset=20", R"("sort":[["year","asc"],["name","desc"]],"offset":20)"},
        {"$sortby=-year,name&$offset=3&$limit=-5", R"("sort":[["year","desc"],["name","asc"]],"offset":3,"limit":-5)"},
        {"$offset=7&$limit=9", R"("sort":[],"offset":7,"limit":9)"},
    };

    // The oracle gets the rows in the order the albums were added to the resource.
    Poco::JSON::Array::Ptr rows = new Poco::JSON::Array();
    for (const Album_row& row : set.rows) {
        Poco::JSON::Object::Ptr entry = new Poco::JSON::Object();
        entry->set("id", row.id);
        entry->set("name", row.name);
        entry->set("year", static_cast<Poco::Int64>(row.year));
        rows->add(entry);
    }
    std::string queries;
    for (const Oracle_case& c : cases) {
        // Only the first query goes without a leading comma, giving for example
        // {"sort":[]},{"sort":[["name","desc"]]}, which the brackets below turn into one JSON
        // array.
        queries += (queries.empty() ? "{" : ",{") + c.model + "}";
    }
    // Declared before the child process, so it is destroyed after it.
    nx::testing::Temp_dir dir("sfw_query_oracle_");
    const std::string input =
        dir.write("cases.json", R"({"rows":)" + json_text(Poco::Dynamic::Var(rows)) + R"(,"queries":[)" + queries + "]}");
    nx::testing::Child_process oracle({"/usr/bin/python3", SFW_QUERY_PAGING_ORACLE, input});
    // The exit code and the output are read only after the process has ended; on a failure its
    // error text becomes the test's message.
    ASSERT_TRUE(oracle.wait_for_exit()) << "the oracle did not end";
    ASSERT_TRUE(oracle.exited_with(0)) << oracle.errors();
    const auto expected = Poco::JSON::Parser().parse(oracle.output()).extract<Poco::JSON::Array::Ptr>();
    // The loop runs over the oracle's answers and uses the same index for the cases, so a longer
    // answer would read past the end of the array.
    ASSERT_EQ(expected->size(), std::size(cases));

    for (unsigned i = 0; i < expected->size(); ++i) {
        const Oracle_case& c = cases[i];
        const auto response = ask(set.media.service, "/media/albums?" + c.query);
        ASSERT_EQ(response.getOperationResult(), Wexa::Command::OK) << c.query;
        std::vector<std::string> names;
        // Answers carry no key; they belong to the queries by position alone.
        const auto wanted = expected->getObject(i)->getArray("names");
        for (unsigned n = 0; n < wanted->size(); ++n) {
            names.push_back(wanted->getElement<std::string>(n));
        }
        // Compares whole lists, so a wrong order, a missing row or one too many all fail.
        EXPECT_EQ(names_of(response), names) << c.query;
        const auto paging = response.getResponseObject()->getPaging();
        if (!paging.isNull()) {
            // The total counts the whole collection and not the page: a page of five still reports
            // 26. Answers without a paging part are not checked for it.
            EXPECT_EQ(paging->getValue<int>("total"), 26) << c.query;
        }
    }
}

}  // namespace
}  // namespace sfw_query_test
