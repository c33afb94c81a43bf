/*
 * Tests how Field_handler keeps and runs its registered checks: none at all, several in order, one
 * that throws, and one that is an empty function.
 */
#include "oz/com/cpp_binding/skeleton/field_handler.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oz/com/exceptions.h"

namespace oz::com::cpp_binding::skeleton {
namespace {

TEST(Field_handler, WithoutChecksRunDoesNothing)
{
    Field_handler handler;
    EXPECT_NO_THROW(handler.run_offer_cond_checks());
}

TEST(Field_handler, RunsChecksInRegistrationOrderEveryTime)
{
    Field_handler handler;
    std::vector<std::string> order;
    handler.register_offer_cond_check([&] { order.push_back("getter"); });
    handler.register_offer_cond_check([&] { order.push_back("setter"); });
    handler.register_offer_cond_check([&] { order.push_back("notifier"); });

    // Two runs show that running the checks does not use them up: three checks give six entries.
    handler.run_offer_cond_checks();
    handler.run_offer_cond_checks();

    EXPECT_EQ(order, (std::vector<std::string>{"getter", "setter", "notifier", "getter", "setter", "notifier"}));
}

TEST(Field_handler, FirstFailingCheckEndsTheRun)
{
    Field_handler handler;
    bool second_ran = false;
    handler.register_offer_cond_check([] {
        throw oz::com::Illegal_state_exception(
            "Get handler enabled but not configured and Update not called; Method_id=3");
    });
    handler.register_offer_cond_check([&] { second_ran = true; });

    try {
        handler.run_offer_cond_checks();
        // Reached only when nothing was thrown. The catch below takes one exception type, so
        // another type would escape and fail the test too.
        FAIL() << "the failing check did not propagate";
    } catch (const oz::com::Illegal_state_exception& e) {
        EXPECT_STREQ(e.what(), "Get handler enabled but not configured and Update not called; Method_id=3");
    }
    EXPECT_FALSE(second_ran);
}

// An empty function is accepted at registration. The failure surfaces only when the run calls it,
// as the standard library's own exception.
TEST(Field_handler, EmptyCheckRaisesBadFunctionCall)
{
    Field_handler handler;
    handler.register_offer_cond_check(std::function<void()>{});
    EXPECT_THROW(handler.run_offer_cond_checks(), std::bad_function_call);
}

} // namespace
} // namespace oz::com::cpp_binding::skeleton
