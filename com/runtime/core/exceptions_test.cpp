/*
 * Checks the exception family and both exception_message overloads. A shared helper throws each
 * class and catches it through its two bases, while the remaining tests cover text, the transport
 * code, copies and separation between siblings. The formatting tests include a what() that returns
 * null, an empty exception_ptr and a stored value that is no std::exception.
 */
#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "oz/com/exceptions.h"

namespace {

using namespace oz::com;

// Arguments are taken by value because E is built from them three times. A literal deduces to
// const char* and a std::string stays one, so the call site picks which constructor overload is
// exercised.
template <typename E, typename... Args>
void expect_caught_as_family(Args... args)
{
    const std::string expected_text = E(args...).what();
    try {
        throw E(args...);
    } catch (const Infrastructure_exception& e) {
        EXPECT_EQ(std::string(e.what()), expected_text);
    } catch (...) {
        ADD_FAILURE() << "not caught as Infrastructure_exception";
    }
    // A second throw is needed, since the root handler above would otherwise always win and the
    // std::logic_error conversion would go untested.
    try {
        throw E(args...);
    } catch (const std::logic_error& e) {
        EXPECT_EQ(std::string(e.what()), expected_text);
    } catch (...) {
        ADD_FAILURE() << "not caught as std::logic_error";
    }
}

TEST(Exception_family_test, EveryClassIsCaughtAsTheRootAndAsLogicError)
{
    expect_caught_as_family<Infrastructure_exception>("root");
    expect_caught_as_family<Invalid_argument_exception>("instance identifier already in use!");
    expect_caught_as_family<Illegal_state_exception>(std::string("incorrect method call processing mode"));
    expect_caught_as_family<Service_not_available_exception>("Service not available exception");
    // The explicit std::uint8_t keeps the deduced argument type equal to the constructor's
    // parameter.
    expect_caught_as_family<Transport_exception>("Transport exception", std::uint8_t{130});
}

TEST(Exception_family_test, WhatIsTheConstructionText)
{
    // The temporary exception lives until the end of the full expression, so the pointer from
    // what() is still valid during the comparison.
    EXPECT_STREQ(Illegal_state_exception("Notify enabled but Update not called; Event_id=" + std::to_string(1)).what(),
                 "Notify enabled but Update not called; Event_id=1");
    EXPECT_STREQ(Invalid_argument_exception(std::string("invalid instance identifier 'Any'")).what(),
                 "invalid instance identifier 'Any'");
    const Transport_exception from_string(std::string("Transport exception"), 134);
    EXPECT_STREQ(from_string.what(), "Transport exception");
    EXPECT_EQ(from_string.code(), 134);
}

TEST(Exception_family_test, TransportCodeSurvivesCopiesAndExceptionPtr)
{
    const Transport_exception original("Transport exception", 138);
    Transport_exception copy = original;
    EXPECT_EQ(copy.code(), 138);
    EXPECT_STREQ(copy.what(), "Transport exception");

    // The exception_ptr holds its own object, so the code must survive being copied into it and
    // rethrown. An exception of another type would escape the try block and fail the test.
    std::exception_ptr stored = std::make_exception_ptr(Transport_exception("Transport exception", 130));
    try {
        std::rethrow_exception(stored);
    } catch (const Transport_exception& e) {
        EXPECT_EQ(e.code(), 130);
    }
}

TEST(Exception_family_test, FamilyMembersAreDistinct)
{
    // The wrong sibling is listed first on purpose: handlers are tried in order, so an accidental
    // inheritance link to Transport_exception would be caught there.
    try {
        throw Service_not_available_exception("Service not available exception");
    } catch (const Transport_exception&) {
        ADD_FAILURE() << "caught as the wrong member";
    } catch (const Service_not_available_exception& e) {
        EXPECT_STREQ(e.what(), "Service not available exception");
    }
}

// Legal but awkward exception type that drives the null branch of exception_message.
class Null_what : public std::exception {
public:
    const char* what() const noexcept override { return nullptr; }
};

TEST(Exception_message_test, FormatsWhatText)
{
    EXPECT_EQ(exception_message(Transport_exception("Transport exception", 7)), "Exception: Transport exception");
    // An empty text still keeps the prefix, which differs from the wholly empty string returned
    // when formatting itself fails.
    EXPECT_EQ(exception_message(std::runtime_error("")), "Exception: ");
    EXPECT_EQ(exception_message(Null_what{}), "Exception: what() returned null ptr");
}

TEST(Exception_message_test, ExceptionPtrOverload)
{
    EXPECT_EQ(exception_message(std::make_exception_ptr(Transport_exception("Transport exception", 130))),
              "Exception: Transport exception");
    EXPECT_EQ(exception_message(std::make_exception_ptr(Null_what{})), "Exception: what() returned null ptr");
    // The stored 42 matches no std::exception handler, so it comes out unchanged as an int.
    EXPECT_THROW(exception_message(std::make_exception_ptr(42)), int);
    EXPECT_THROW(exception_message(std::exception_ptr{}), std::invalid_argument);
}

} // namespace
