// The filter, sort and page stages together, checked against an independent
// model (query_model.py) on seeded random objects and queries.

#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ara/rest/ogm/copy.h"
#include "ara/rest/ogm/get.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/serialize/json_serializer.h"
#include "nx/testing/child_process.h"
#include "nx/testing/skip.h"
#include "query/filter.h"
#include "query/sorting.h"
#include "test_rounds.h"
#include "wexa/base_query_handler.h"

namespace wexa::query {
namespace {

namespace ogm = ara::rest::ogm;

// A fixed path, so that the test can check with access() whether it may run at all.
const std::string kPython = "/usr/bin/python3";

// The model lives beside this file, named by the build.
const std::string kModel = NX_WEXA_QUERY_MODEL;

// Starts the model with seed and case count and returns its output, one JSON record per line. The
// same pair has to give the same records for a reported failure to be repeatable.
std::vector<std::string> RunModel(int seed, int cases)
{
    nx::testing::Child_process child({kPython, kModel, std::to_string(seed), std::to_string(cases)});
    const bool ended = child.wait_for_exit(std::chrono::seconds(120)) && child.exited_with(0);
    // An ASSERT cannot be used in a function that returns a value. After a failure the caller's
    // check of the number of lines stops the test.
    EXPECT_TRUE(ended) << "the model failed: " << child.errors();
    std::vector<std::string> lines;
    std::istringstream in(child.output());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// What one query answers, in a form that both sides can fill. In the error case everything but the
// flag keeps its default, so two errors compare equal whatever caused them.
struct Answer {
    bool error = false;
    std::vector<std::string> ids;
    long total = 0;
    long total_pages = 0;
    bool paged = false;
    bool count_only = false;
    std::string previous;
    std::string next;

    // Defaulted, so a new member is compared without further work; the output below has to be
    // extended by hand.
    bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Answer& a)
{
    if (a.error) {
        return out << "error";
    }
    out << "[";
    for (const auto& id : a.ids) {
        out << id << " ";
    }
    return out << "] total " << a.total << " pages " << a.total_pages << " paged " << a.paged << " count "
               << a.count_only << " previous '" << a.previous << "' next '" << a.next << "'";
}

// Turns the model's "expect" object into an Answer. The other fields are read only if the model
// reports no error.
Answer Expected(const ogm::Object& expect)
{
    Answer a;
    a.error = ogm::Get<ogm::Bool>(expect, "error").GetValue();
    if (a.error) {
        return a;
    }
    for (const auto& id : ogm::Get<ogm::Array>(expect, "ids")) {
        // The cast is unchecked: the model has to write "ids" as strings.
        a.ids.push_back(static_cast<const ogm::String&>(*id).GetValue());
    }
    a.total = ogm::Get<ogm::Int>(expect, "total").GetValue();
    a.total_pages = ogm::Get<ogm::Int>(expect, "total_pages").GetValue();
    a.paged = ogm::Get<ogm::Bool>(expect, "paged").GetValue();
    a.count_only = ogm::Get<ogm::Bool>(expect, "count_only").GetValue();
    a.previous = ogm::Get<ogm::String>(expect, "prev").GetValue();
    a.next = ogm::Get<ogm::String>(expect, "next").GetValue();
    return a;
}

// Runs the real stages on the same objects and query, without a container or Process in between.
Answer Actual(const ogm::Array& objects, const std::string& query)
{
    ara::rest::Uri uri;
    uri.SetUri("/list?" + query);
    BaseQueryHandler handler(std::move(uri));
    // Filter and sort are handed to the handler as callbacks, and both must be set before RunSteps
    // for the comparison to cover them.
    handler.SetFilterStage(
        [](const ogm::Object& object, const Parameter& parameter, bool free_text) {
            return MatchesFilter(object, parameter, free_text);
        });
    handler.SetSortStage([](BaseQueryHandler::ObjectList& list, const BaseQueryHandler& h) {
        return SortObjects(list, h.GetUri().GetQuery(), BaseQueryHandler::DefaultSortingCriterion(), h.sortingCriterion);
    });
    BaseQueryHandler::ObjectList list;
    for (const auto& value : objects) {
        // Copied because the steps work on the list in place, while the record's objects stay
        // const.
        list.push_back(ogm::Copy(static_cast<const ogm::Object&>(*value), ara::rest::GetDefaultAllocator()));
    }
    Answer a;
    try {
        // Any standard exception counts as the error answer; its kind and message are not compared
        // with the model.
        handler.RunSteps(list);
    } catch (const std::exception&) {
        a.error = true;
        return a;
    }
    // RunSteps has cut the list down to the page, so what is left is the answer, in order.
    for (const auto& object : list) {
        a.ids.push_back(ogm::Get<ogm::String>(*object, "id").GetValue());
    }
    a.total = static_cast<long>(handler.GetTotal());
    a.total_pages = handler.GetTotalPages();
    a.paged = handler.IsPaged();
    a.count_only = handler.IsCountOnly();
    a.previous = handler.GetPreviousOffset();
    a.next = handler.GetNextOffset();
    return a;
}

// Both seeds are fixed, so a run meets the same cases every time. The message of a mismatch
// carries seed, index, query and the whole record, enough to replay that one case.
TEST(QueryModel, FiltersSortAndPagesAgreeWithTheModelOnRandomLists)
{
    if (access(kPython.c_str(), X_OK) != 0) {
        NX_SKIP_MISSING("python3 is not installed at " + kPython);
    }
    const int cases = nx::testing::rounds(400, 12000);
    for (const int seed : {65, 6502}) {
        const auto lines = RunModel(seed, cases);
        // Checked before the loop, as a model that stopped early would otherwise pass with the few
        // lines it wrote.
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(cases)) << "seed " << seed;
        int index = 0;
        for (const auto& line : lines) {
            const auto record = ara::rest::serialize::JSONSerializer().Deserialize(line);
            ASSERT_TRUE(record) << line;
            const std::string query = ogm::Get<ogm::String>(*record, "query").GetValue();
            const Answer expected = Expected(ogm::Get<ogm::Object>(*record, "expect"));
            const Answer actual = Actual(ogm::Get<ogm::Array>(*record, "objects"), query);
            ASSERT_EQ(actual, expected) << "seed " << seed << " case " << index << " query " << query << "\n" << line;
            ++index;
        }
    }
}

} // namespace
} // namespace wexa::query
