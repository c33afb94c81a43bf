/*
 * Gives the tests one helper that checks the type and text of an exception, plus the expected
 * texts that they share.
 */
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace oz::com::someip::serialization::test {

// Runs `action` and checks that it throws exactly `Exception` with `text`.
template <typename Exception, typename Action>
void expect_failure(Action&& action, const std::string& text)
{
    // The handler for Exception has to come first, since the one for std::exception would catch it
    // as well. It also accepts types derived from Exception. Anything not derived from
    // std::exception passes through to the test framework.
    try {
        action();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const Exception& error) {
        EXPECT_EQ(std::string{error.what()}, text);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "other exception type: " << error.what() << "; expected: " << text;
    }
}

// The comparison is exact, so these texts must change together with the throwing functions.
inline const std::string read_beyond_end = "Read beyond the end of the data buffer";
inline const std::string invalid_length_field_size = "Invalid value for length field size.";
inline const std::string invalid_end_position = "Deserialization calculated invalid end position.";
inline const std::string record_length_too_small =
    "Violation of [PRS_SOMEIP_00900]: Record length given by sender is too small. This is possibly due to a "
    "mismatch between the data models of sender and receiver.";
inline const std::string record_length_smaller_than_expected =
    "Violation of [PRS_SOMEIP_00900]: Record length provided by sender is smaller than expected. This is possibly "
    "due to a mismatch between the data models of sender and receiver.";

} // namespace oz::com::someip::serialization::test
