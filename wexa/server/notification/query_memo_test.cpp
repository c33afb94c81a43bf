// The list queries one notification keeps for its reads: only inside a
// notification on the same thread, given once per node and query, and
// dropped when another notification starts inside it.

#include "notification/query_memo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "ara/rest/allocator.h"
#include "ara/rest/ogm/array.h"
#include "ara/rest/ogm/scalars.h"
#include "ara/rest/uri.h"

namespace wexa_query_memo_test {

using wexa::QueryMemo;

// A read's answer whose one-element list holds `n`.
QueryMemo::Result Result(long n)
{
    auto data = ara::rest::MakePointer<ara::rest::ogm::Array>(ara::rest::GetDefaultAllocator());
    data->Append(ara::rest::Pointer<ara::rest::ogm::Value>(
        ara::rest::MakePointer<ara::rest::ogm::Int>(ara::rest::GetDefaultAllocator(), n)));
    return {nullptr, std::move(data)};
}

// The number the taken list holds, -1 when nothing was taken.
long Taken(const void* node, const std::string& uri)
{
    const auto result = QueryMemo::Take(node, uri);
    if (!result || !result.array || result.array->begin() == result.array->end()) {
        return -1;
    }
    return static_cast<const ara::rest::ogm::Int&>(**result.array->begin()).GetValue();
}

TEST(QueryMemo, KeepsOnlyInsideANotificationAndGivesEachResultOnce)
{
    const int node = 0;
    const int other_node = 0;
    EXPECT_FALSE(QueryMemo::IsActive());
    QueryMemo::Keep(&node, "/svc/res", Result(1));
    EXPECT_EQ(Taken(&node, "/svc/res"), -1) << "no notification runs: nothing is kept";

    QueryMemo::Scope scope;
    EXPECT_TRUE(QueryMemo::IsActive());
    QueryMemo::Keep(&node, "/svc/res?$fields=a", Result(2));
    QueryMemo::Keep(&node, "/svc/res?$fields=b", Result(3));
    QueryMemo::Keep(&other_node, "/svc/res?$fields=a", Result(4));
    QueryMemo::Keep(&node, "/svc/res?$fields=b", Result(5));
    const struct {
        const void* node;
        const char* uri;
        long expected;
    } takes[] = {
        {&node, "/svc/res?$fields=b", 5},  // the later result of one query replaces the earlier
        {&node, "/svc/res?$fields=b", -1}, // given once
        {&node, "/svc/res?$fields=c", -1},
        {&other_node, "/svc/res?$fields=a", 4},
        {&node, "/svc/res?$fields=a", 2},
    };
    for (const auto& take : takes) {
        EXPECT_EQ(Taken(take.node, take.uri), take.expected) << take.uri;
    }

    long on_another_thread = 0;
    QueryMemo::Keep(&node, "/svc/res", Result(6));
    std::thread([&] { on_another_thread = Taken(&node, "/svc/res"); }).join();
    EXPECT_EQ(on_another_thread, -1) << "a memo is its thread's";
    EXPECT_EQ(Taken(&node, "/svc/res"), 6);
}

TEST(QueryMemo, ANotificationInsideAnotherDropsWhatTheOuterKept)
{
    const int node = 0;
    QueryMemo::Scope outer;
    QueryMemo::Keep(&node, "/svc/res", Result(1));
    {
        QueryMemo::Scope inner;
        EXPECT_EQ(Taken(&node, "/svc/res"), -1) << "the inner notification has its own memo";
        QueryMemo::Keep(&node, "/svc/res", Result(2));
    }
    EXPECT_EQ(Taken(&node, "/svc/res"), -1) << "the outer result may show data from before the inner change";
    QueryMemo::Keep(&node, "/svc/res", Result(3));
    EXPECT_EQ(Taken(&node, "/svc/res"), 3) << "what the outer keeps afterwards is given";
}

} // namespace wexa_query_memo_test
