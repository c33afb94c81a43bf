/*
 * Pins the exact log texts that wrapper_log_texts yields for the skeleton wrapper families,
 * character by character. One test covers the progress lines read from the returned object's
 * fields, the other the error lines built by its error method from an operation name and an
 * optional exception text. The families differ in spacing, punctuation and whether the id appears,
 * so the expected strings are spelled out whole instead of being put together from a shared
 * pattern.
 */
#include <gtest/gtest.h>

#include "dem/services_impl/wrapper_log_texts.h"

namespace oz::dm::dem {
namespace {

// The table checks three lines for six families; the operation cycle and enable condition families
// are checked after it, on the lines about offering and handler registration.
TEST(Dem_wrapper_log_texts, ProgressLinesOfEachFamily)
{
    struct Case {
        Wrapper_kind kind;
        const char* offer_done;
        const char* stop_begin;
        const char* stop_done;
    };
    // Spacing is part of the expectation: the indicator lines have two spaces after the id where
    // the clear condition lines have one, and "stop offer" stands beside "stop_offer". The
    // diagnostic server rows carry no id, and its stop_done is expected to be empty. Tidying a
    // string here makes the test fail.
    const Case cases[] = {
        {Wrapper_kind::clear_condition, "Clear condition skeleton id:3 offer service called",
         "Clear condition skeleton id:3 calling stop offer service...",
         "Clear condition skeleton id:3 stop offer service called"},
        {Wrapper_kind::indicator, "Indicator skeleton id:3  offer service called",
         "Indicator skeleton id:3 calling stop_offer service...", "Indicator skeleton id:3  stop_offer service called"},
        {Wrapper_kind::diagnostic_event, "Diagnostic event skeleton id:3 offer service called",
         "Diagnostic event skeleton id:3 calling stop_offer service...",
         "Diagnostic event skeleton id:3  stop_offer service called"},
        {Wrapper_kind::diagnostic_event_memory, "Diagnostic event memory skeleton id:3 offer_service called",
         "Diagnostic event memory skeleton id:3 calling stop_offer service...",
         "Diagnostic event memory skeleton id:3  stop_offer service called"},
        {Wrapper_kind::dtc_information, "DTC Information skeleton id:3 offer service called",
         "DTC Information skeleton id:3 calling stop_offer service...",
         "DTC Information skeleton id:3 stop_offer service called"},
        {Wrapper_kind::diagnostic_server, "Diagnostic server skeleton: offer service called",
         "Diagnostic server skeleton calling stop_offer service...", ""},
    };
    // EXPECT_EQ does not end the test, so one run shows the mismatches of all rows. The id 3 is
    // passed for the diagnostic server too, although its lines do not print it.
    for (const auto& c : cases) {
        const auto texts = wrapper_log_texts(c.kind, 3);
        EXPECT_EQ(texts.offer_done, c.offer_done);
        EXPECT_EQ(texts.stop_begin, c.stop_begin);
        EXPECT_EQ(texts.stop_done, c.stop_done);
    }
    // A two-digit id shows that the number is written out in full, as in "id:12".
    const auto cycle = wrapper_log_texts(Wrapper_kind::operation_cycle, 12);
    EXPECT_EQ(cycle.offer_begin, "Operation cycle skeleton id:12 calling offer service...");
    EXPECT_EQ(cycle.set_handler_begin, "Operation cycle skeleton id:12 calling RegisterSetHandler...");
    const auto enable = wrapper_log_texts(Wrapper_kind::enable_condition, 1);
    EXPECT_EQ(enable.get_handler_done, "Enable condition skeleton id:1 RegisterGetHandler called");
}

TEST(Dem_wrapper_log_texts, ErrorLinesKeepTheirFamilysWording)
{
    struct Case {
        Wrapper_kind kind;
        const char* operation;
        // A null pointer stands for an exception without a text and selects the "unknown
        // exception" ending; otherwise the text is put in quotes.
        const char* what;
        const char* line;
    };
    // The wording depends on family, operation and whether a text is present, taken together. For
    // enable_condition, offer_service with "x" gives "id:5Caught an", without a text "id:5 Caught
    // an", and register_set_handler gives "Caught a"; update_state writes "id: 5" only when there
    // is no text. A change to one combination must therefore leave its neighbours alone.
    const Case cases[] = {
        {Wrapper_kind::clear_condition, "offer_service", "x",
         "Clear_condition_skeleton_wrapper_template<T>::offer_service id:5 Caught an \"x\"exception"},
        {Wrapper_kind::clear_condition, "update_state", nullptr,
         "Clear_condition_skeleton_wrapper_template<T>::update_state id:5 Caught an unknown exception"},
        {Wrapper_kind::enable_condition, "offer_service", "x",
         "Enable_condition_skeleton_wrapper_template<T>::offer_service id:5Caught an \"x\"exception"},
        {Wrapper_kind::enable_condition, "offer_service", nullptr,
         "Enable_condition_skeleton_wrapper_template<T>::offer_service id:5 Caught an unknown exception"},
        {Wrapper_kind::enable_condition, "register_set_handler", "x",
         "Enable_condition_skeleton_wrapper_template<T>::register_set_handler id:5 Caught a \"x\"exception"},
        {Wrapper_kind::enable_condition, "update_state", nullptr,
         "Enable_condition_skeleton_wrapper_template<T>::update_state id: 5 Caught an unknown exception"},
        {Wrapper_kind::enable_condition, "update_state", "x",
         "Enable_condition_skeleton_wrapper_template<T>::update_state id:5 Caught an \"x\"exception"},
        {Wrapper_kind::operation_cycle, "update_state", "x",
         "Operation_cycle_skeleton_wrapper_template<T>::update_state id:5Caught an \"x\"exception"},
        {Wrapper_kind::indicator, "update_indicator_status", "x",
         "Indicator_skeleton_wrapper_template<T>::update_indicator_status id:5Caught an \"x\"exception"},
        {Wrapper_kind::indicator, "offer_service", "x",
         "Indicator_skeleton_wrapper_template<T>::offer_service id:5 Caught an \"x\"exception"},
        {Wrapper_kind::diagnostic_event, "update", "x",
         "Diagnostic_event_skeleton_wrapper::update id:5 Caught an \"x\"exception"},
        {Wrapper_kind::dtc_information, "send_dtc_status_changed", "x",
         "Dtc_information_skeleton_wrapper::send_dtc_status_changed: Caught an \"x\"exception"},
        {Wrapper_kind::diagnostic_event_memory, "update_number_of_stored_events", "x",
         "Diagnostic_event_memory_skeleton_wrapper::update_number_of_stored_events id:5Caught an \"x\"exception"},
        {Wrapper_kind::diagnostic_event_memory, "stop_offer_service", nullptr,
         "Diagnostic_event_memory_skeleton_wrapper::stop_offer_service id:5 Caught an unknown exception"},
        {Wrapper_kind::diagnostic_server, "update", "x",
         "Diagnostic_server_skeleton_wrapper::update: Caught an \"x\"exception"},
        {Wrapper_kind::diagnostic_server, "offer_service", nullptr,
         "Diagnostic_server_skeleton_wrapper::offer_service: Caught an unknown exception"},
    };
    for (const auto& c : cases) {
        // The id is 5 for all rows, yet the dtc_information and diagnostic_server lines have a
        // colon after the operation instead of an id. For example, diagnostic_server with "update"
        // and "x" gives "Diagnostic_server_skeleton_wrapper::update: Caught an", then the quoted x
        // and "exception" with no space between.
        EXPECT_EQ(wrapper_log_texts(c.kind, 5).error(c.operation, c.what), c.line);
    }
}

} // namespace
} // namespace oz::dm::dem
