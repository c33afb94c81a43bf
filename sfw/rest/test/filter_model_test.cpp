#include "nx/testing/child_process.h"
#include "nx/testing/skip.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// The library's filter against a model of its rules over generated items
// and queries (test/filter_model.py, run by /usr/bin/python3 with
// python3-hypothesis), and the time of a pattern that is only text here.
TEST(FilterModel, AgreesOverGeneratedItemsAndQueries)
{
    {
        nx::testing::Child_process probe({"/usr/bin/python3", "-c", "import hypothesis"});
        ASSERT_TRUE(probe.wait_for_exit(std::chrono::seconds(30)));
        if (!probe.exited_with(0)) {
            NX_SKIP_MISSING("python3-hypothesis is not installed");
        }
    }
    nx::testing::Child_process model({"/usr/bin/python3", SFW_REST_FILTER_MODEL, SFW_REST_FILTER_TOOL, "400"});
    ASSERT_TRUE(model.wait_for_exit(std::chrono::seconds(110)));
    EXPECT_TRUE(model.exited_with(0)) << model.output() << "\n" << model.errors();
    EXPECT_NE(model.output().find("filter model agrees"), std::string::npos) << model.output();
}

}  // namespace
