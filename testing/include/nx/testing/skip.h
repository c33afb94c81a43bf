#pragma once

// The two reasons a case may not run. A case skips by design (a check only a
// debug build has, a case run only as the child of another): it says so and
// stays a skip everywhere. Or this machine lacks what the case needs (a
// namespace, root, a tool): outside CI it skips naming what is missing; with
// CI=true it fails, so that a CI runner short of a capability cannot pass by
// skipping what it should have run.
//
// The macros return from the function they are in, as GTEST_SKIP does: a
// test body, a fixture's SetUp, or any helper returning void. Text may be
// streamed after them.

#include <cstdlib>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace nx::testing {

// True when the environment variable CI is "true".
inline bool missing_capability_fails()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

inline ::testing::TestPartResult::Type missing_capability_outcome()
{
    return missing_capability_fails() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

inline std::string missing_capability_message(std::string_view what)
{
    std::string message = "missing capability: " + std::string(what);
    if (missing_capability_fails()) {
        message += " (CI=true makes a missing capability fail the run)";
    }
    return message;
}

} // namespace nx::testing

// This machine lacks `what` (a text naming it, e.g. "tshark is not
// installed"): fails the case when CI=true, skips it otherwise.
#define NX_SKIP_MISSING(what)                                                                                          \
    return GTEST_MESSAGE_AT_(__FILE__, __LINE__, ::nx::testing::missing_capability_message(what).c_str(),             \
                             ::nx::testing::missing_capability_outcome())

// The same when `problem`, what a helper says keeps it from being ready
// (empty when nothing does), is not empty.
#define NX_SKIP_IF_MISSING(problem)                                                                                    \
    if (const ::std::string nx_missing_problem_ = (problem); nx_missing_problem_.empty()) {                            \
    } else                                                                                                             \
        NX_SKIP_MISSING(nx_missing_problem_)

// A skip that is the intent of the case, on every machine and in CI.
#define NX_SKIP_BY_DESIGN(why) GTEST_SKIP() << "by design: " << (why)
