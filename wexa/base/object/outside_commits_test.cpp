// Calls kept for after the commit lock: made at once outside a commit, and
// from a commit's callbacks (also those of a commit nested in them) only
// once the outermost commit has let its lock go, in order, before its
// Commit returns; one that throws is logged and the others are still made.

#include "wexa/detail/outside_commits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ara/log/common.h"
#include "ara/rest/ogm/scalars.h"
#include "nx/testing/log_capture.h"
#include "wexa/base_type.h"
#include "wexa/transaction.h"

namespace wexa_outside_commits_test {

using wexa::detail::InCommit;
using wexa::detail::RunOutsideCommits;

// A transaction of `object` with one field recorded.
std::shared_ptr<wexa::Transaction> Begun(wexa::BaseType& object, const std::string& field)
{
    auto transaction = object.BeginTransaction(false);
    object.AddField<ara::rest::ogm::String>(field);
    return transaction;
}

// Whether another thread commits `object` within a bound: not while this
// thread holds its commit lock. Detached, so that a thread left waiting
// holds up nothing here; it keeps what it uses.
bool OthersMayCommit(const std::shared_ptr<wexa::BaseType>& object)
{
    auto other = std::make_shared<std::promise<bool>>();
    auto done = other->get_future();
    std::thread([object, other, transaction = Begun(*object, "other")] {
        other->set_value(transaction->Commit());
    }).detach();
    return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready && done.get();
}

TEST(OutsideCommits, KeptUntilTheOutermostCommitLetsGo)
{
    const nx::testing::Log_capture log;
    const auto outer = std::make_shared<wexa::BaseType>();
    const auto inner = std::make_shared<wexa::BaseType>();
    std::vector<std::string> made;
    // The commits of the checks on other threads call nothing.
    const auto test_thread = std::this_thread::get_id();
    const auto keep = [&](const std::string& name, bool throws = false) {
        RunOutsideCommits([&, name, throws] {
            made.push_back(name + (InCommit() ? " in a commit" : "") +
                               (OthersMayCommit(outer) && OthersMayCommit(inner) ? "" : " under a commit lock"));
            if (throws) {
                throw std::runtime_error("kept call failed");
            }
        });
    };
    inner->SetPostTransactionCommitCallback([&, test_thread](std::shared_ptr<wexa::BaseType>) {
        if (std::this_thread::get_id() != test_thread) {
            return;
        }
        made.emplace_back("inner committed");
        keep("kept by the inner commit");
    });
    outer->SetPostTransactionCommitCallback([&, test_thread](std::shared_ptr<wexa::BaseType>) {
        if (std::this_thread::get_id() != test_thread) {
            return;
        }
        made.emplace_back("outer committed");
        keep("kept first", true);
        EXPECT_TRUE(Begun(*inner, "x")->Commit());
        keep("kept last");
    });

    keep("outside");
    EXPECT_TRUE(Begun(*outer, "x")->Commit());
    EXPECT_FALSE(InCommit());
    EXPECT_EQ(made, (std::vector<std::string>{"outside", "outer committed", "inner committed", "kept first",
                                              "kept by the inner commit", "kept last"}));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kWarn, "a call after the commit throws: kept call failed"));
}

// A kept call that commits: what its commit keeps is made at that commit's
// end, inside the call, before the calls kept after it.
TEST(OutsideCommits, AKeptCallThatCommitsMakesWhatItsCommitKeeps)
{
    const auto object = std::make_shared<wexa::BaseType>();
    std::vector<std::string> made;
    int commits = 0;
    object->SetPostTransactionCommitCallback([&](std::shared_ptr<wexa::BaseType>) {
        const int commit = ++commits;
        if (commit == 1) {
            RunOutsideCommits([&] {
                made.emplace_back("first kept");
                EXPECT_TRUE(Begun(*object, "y")->Commit());
                made.emplace_back("first kept, after its commit");
            });
            RunOutsideCommits([&] { made.emplace_back("second kept"); });
        } else {
            RunOutsideCommits([&] { made.emplace_back("kept by the commit of the first"); });
        }
    });
    EXPECT_TRUE(Begun(*object, "x")->Commit());
    EXPECT_EQ(made, (std::vector<std::string>{"first kept", "kept by the commit of the first",
                                              "first kept, after its commit", "second kept"}));
}

} // namespace wexa_outside_commits_test
