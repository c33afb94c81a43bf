// The JSON form of the bindings' trace records.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "oz/com/cpp_binding/trace.h"

namespace oz::com::cpp_binding::trace {
namespace {

// The fixed underlying type keeps it one byte wide; traces show the number, not the name.
enum class Status : std::uint8_t { off = 0, seven = 7 };

// The order in someip_members, not that of the declarations, is what a trace follows; here the two
// agree.
struct Inner {
    std::uint16_t number{};
    Status status{};
    template <typename Self>
    static auto someip_members(Self& self)
    {
        return std::tie(self.number, self.status);
    }
};

// Holds a structure followed by a plain member, so a test can see whether the outer numbering
// resumes after the inner object closes.
struct Outer {
    Inner inner;
    std::string text;
    template <typename Self>
    static auto someip_members(Self& self)
    {
        return std::tie(self.inner, self.text);
    }
};

TEST(Trace_message, identity_members_use_their_record_forms)
{
    Message from_string("Offer_service");
    // Calls chain because each returns the message. No value is added, so the expected text has no
    // "2_data".
    from_string.service_id("a::B").instance_id("1");
    EXPECT_EQ(from_string.render(),
              R"({"1_incident":{"1_id":"Offer_service","2_service_id":{"1_id":"Service_id","string":"a::B"},)"
              R"("3_instance_id":{"1_id":"Instance_id","2_string":"1"}}})");

    Message from_c_string("Find_service_stop");
    // The flag selects the "2_char const*" key in place of "string".
    from_c_string.service_id("a::B", true);
    from_c_string.data().add_string("3");
    EXPECT_EQ(
        from_c_string.render(),
        R"({"1_incident":{"1_id":"Find_service_stop","2_service_id":{"1_id":"Service_id","2_char const*":"a::B"}},)"
        R"("2_data":{"1_string":"3"}})");
}

TEST(Trace_message, data_members_are_numbered_and_typed)
{
    Message message("Method_call_request_tx");
    message.number("4_method_id", 1);
    // One value of each kind, numbered 1 to 7 across the whole call. The one-byte integers are the
    // delicate ones: they must appear as numbers, -2 for the int8 and [1,2] for the vector, not as
    // characters. 70000 does not fit in 16 bits, so a narrowed value would show.
    add_trace_values(message.data(), Status::seven, std::map<std::string, std::string>{{"k", "v"}}, true,
                     std::vector<std::uint8_t>{1, 2}, std::array<std::uint8_t, 2>{3, 4}, std::int8_t{-2},
                     std::uint32_t{70000});
    EXPECT_EQ(
        message.render(),
        R"({"1_incident":{"1_id":"Method_call_request_tx","4_method_id":1},"2_data":{"1_enum":7,"2_map":{"k":"v"},)"
        R"("3_undefined_type":[true],"4_vector":[1,2],"5_array":[3,4],"6_int8":-2,"7_uint32":70000}})");
}

TEST(Trace_message, structures_nest_with_their_own_numbering)
{
    Message message("Method_call_response_rx");
    // Inner counts from 1 again inside its own object, while text becomes number 2 of Outer,
    // because the closed inner structure used up number 1 there. 513 needs both bytes of the
    // uint16.
    add_trace_data(message.data(), Outer{{513, Status::seven}, "x"});
    EXPECT_EQ(message.render(),
              R"({"1_incident":{"1_id":"Method_call_response_rx"},"2_data":{"1_generated_type":)"
              R"({"1_generated_type":{"1_uint16":513,"2_enum":7},"2_string":"x"}}})");
}

TEST(Trace_message, keys_sort_by_bytes_and_utf8_passes_unescaped)
{
    Message message("Event_update_tx");
    message.number("2_Event_id", 3);
    // Two characters of two bytes each. The expected text is an ordinary literal because a raw
    // string would keep the \x escapes as written instead of turning them into bytes.
    message.data().add_string("gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(message.render(),
              "{\"1_incident\":{\"1_id\":\"Event_update_tx\",\"2_Event_id\":3},"
              "\"2_data\":{\"1_string\":\"gr\xC3\xBC\xC3\x9F\"}}");
}

TEST(Trace_message, invalid_utf8_renders_the_dump_failure_instead)
{
    Message message("Method_call_request_tx");
    // The byte 0xFF occurs nowhere in valid UTF-8. Adding it succeeds; the failure shows only when
    // the message is rendered.
    message.data().add_string("bad \xFF byte");
    const auto text = message.render();
    EXPECT_NE(text.find("invalid UTF-8"), std::string::npos) << text;
    // The failure text replaces the record entirely, so even the valid incident part must be
    // missing.
    EXPECT_EQ(text.find("1_incident"), std::string::npos);
}

TEST(Trace_message, service_handles_list_as_records)
{
    Message message("Find_service_result");
    // One handle still yields an array, under the single key "1_vector".
    message.data().add_service_handles({{"a::B", "1"}});
    EXPECT_EQ(message.render(),
              R"({"1_incident":{"1_id":"Find_service_result"},"2_data":{"1_vector":[{"1_id":"Service_handle",)"
              R"("2_service_id":{"1_id":"Service_id","string":"a::B"},"3_instance_id":{"1_id":"Instance_id",)"
              R"("2_string":"1"}}]}})");
}

} // namespace
} // namespace oz::com::cpp_binding::trace
