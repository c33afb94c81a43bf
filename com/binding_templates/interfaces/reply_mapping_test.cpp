// How a proxy turns a reply's code and payload into the result of the
// caller's future.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "oz/com/cpp_binding/logger.h"
#include "oz/com/exceptions.h"
#include "oz/dm/servicevalidation/ServiceValidation.h"
#include "test_support.h"

namespace oz::com::binding_test {
namespace {

using oz::dm::servicevalidation::ServiceValidation;
using Bytes = std::vector<std::uint8_t>;

// The bytes move into a shared vector that is handed to the view, so the payload does not point
// into a local of the caller.
nx::com::runtime::Serialized_payload payload_of(Bytes bytes)
{
    return {0, nx::com::runtime::Payload_view(std::make_shared<Bytes>(std::move(bytes)))};
}

// Feeds one reply straight into the proxy's error handling, with no provider or port involved, and
// returns the exception that the caller's future would throw. M selects the method whose declared
// errors are considered. The result is null if the future completes without an exception.
template <typename M>
std::exception_ptr failure_of(std::uint8_t code, Bytes bytes)
{
    auto promise = std::make_shared<nx::com::Promise<void>>();
    auto future = promise->get_future();
    const oz::com::cpp_binding::Service_info info{ServiceValidation::service_id, "val"};
    oz::com::cpp_binding::proxy::handle_error<M>(oz::com::cpp_binding::logger(), info, code, promise,
                                                 payload_of(std::move(bytes)));
    try {
        future.get();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

class Reply_mapping_test : public ::testing::Test {
protected:
    Log_capture capture;
};

// One reply code and what the caller must see. When not_available is set, transport_code is not
// compared and its 0 is only a filler. The record includes its quotes, so a longer name with the
// same beginning does not match.
struct Code_row {
    std::uint8_t code;
    bool not_available;
    std::uint8_t transport_code;
    const char* record;
};

TEST_F(Reply_mapping_test, infrastructure_codes_map_to_their_exceptions)
{
    // 0x81, 0x82 and 0x86 reach the caller unchanged and 0xFF becomes its own exception type. The
    // other codes here all end as 0x8A, even a received 0x8A, which is logged as an invalid code
    // like the rest.
    const Code_row rows[] = {
        {0x81, false, 0x81, "\"Method_call_request_err\""},
        {0x82, false, 0x82, "\"Method_call_request_err\""},
        {0x86, false, 0x86, "\"Method_call_request_err\""},
        {0xFF, true, 0, "\"Method_call_request_err\""},
        {0x80, false, 0x8A, "\"Method_call_response_invalid_code\""},
        {0x8A, false, 0x8A, "\"Method_call_response_invalid_code\""},
        {0xFE, false, 0x8A, "\"Method_call_response_invalid_code\""},
        // A code that is an error of another method only.
        {2, false, 0x8A, "\"Method_call_response_invalid_code\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.code));
        // The capture lives for the whole test and rows share record names, so only the increase
        // counts: for 0xFF the count goes from 3 to 4.
        const auto before = capture.count(row.record);
        const auto failure = failure_of<ServiceValidation::Confirmation>(row.code, {0x22});
        // Must stop the test here, since rethrowing a null exception pointer is undefined.
        ASSERT_TRUE(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const oz::com::Service_not_available_exception& error) {
            // Both handlers check the flag, so a row that ends in the wrong one of the two
            // exception types fails.
            EXPECT_TRUE(row.not_available);
            EXPECT_STREQ(error.what(), "Service not available exception");
        } catch (const oz::com::Transport_exception& error) {
            EXPECT_FALSE(row.not_available);
            EXPECT_EQ(error.code(), row.transport_code);
            EXPECT_STREQ(error.what(), "Transport exception");
        }
        EXPECT_EQ(capture.count(row.record), before + 1);
    }
}

TEST_F(Reply_mapping_test, declared_error_is_rebuilt_and_a_short_one_is_a_transport_error)
{
    // Validate declares code 2, which the table above shows as invalid for Confirmation. The
    // single payload byte 0x22 becomes the response code of the rebuilt exception.
    const auto failure = failure_of<ServiceValidation::Validate>(2, {0x22});
    try {
        std::rethrow_exception(failure);
    } catch (const ServiceValidation::UDSServiceFailed& error) {
        EXPECT_EQ(error.response_code, oz::dm::types::UDSResponseCodeType::kConditionsNotCorrect);
    }
    EXPECT_EQ(capture.count("\"Exception: ServiceValidation::UDSServiceFailed::2\""), 1u);

    // The code is still a declared one, but there is no byte to rebuild the exception from. The
    // caller gets 0x8A, and the record keeps the received code 2.
    const auto truncated = failure_of<ServiceValidation::Validate>(2, {});
    try {
        std::rethrow_exception(truncated);
    } catch (const oz::com::Transport_exception& error) {
        EXPECT_EQ(error.code(), 0x8A);
    }
    const auto records = capture.containing("\"Method_call_deserializer_exception\"");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records.front().text.find("\"1_string\":\"Read beyond the end of the data buffer\""), std::string::npos);
    EXPECT_NE(records.front().text.find("\"5_error_code\":2"), std::string::npos);
}

} // namespace
} // namespace oz::com::binding_test
