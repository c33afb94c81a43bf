/*
 * Checks how the DEM's JSON section becomes running objects, and what happens to each kind of bad
 * input on the way. The plain tests call single set-up functions with small JSON pieces and
 * compare the result and the captured log. The fixture tests start a whole DEM on a recording
 * factory, whose journal of text lines shows which services were created, given a value, offered
 * and stopped, and in what order. Most of them begin with one complete base section and alter a
 * few keys. Work posted to pool 0 runs on another thread, so a test drains that pool or waits on a
 * future before it looks at the outcome.
 */
#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dem/config/setup_config.h"
#include "dem/dem/utils.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"
#include "recording_services.h"

namespace oz::dm::dem {
namespace {

using namespace std::chrono_literals;
using config::Setup_config;
using nlohmann::json;
using testing::Recording_factory;

// The returned flag and the log level go together: equal counts give true and an info line, fewer
// initialized than configured give false and a warning that shows both numbers. Nothing configured
// counts as complete, so 0 of 0 is true.
TEST(Dem_setup_config, SummaryLine)
{
    // The capture must exist before the calls, as the checks below read back what was logged
    // during its lifetime.
    nx::testing::Log_capture log;
    EXPECT_TRUE(log_setup_status(0, 0, "DTCs"));
    EXPECT_TRUE(log_setup_status(5, 5, "diagnostic events"));
    EXPECT_FALSE(log_setup_status(4, 5, "diagnostic events"));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kInfo, "All DTCs initialized (0)"));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kInfo, "All diagnostic events initialized (5)"));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kWarn, "diagnostic events configured :5 initialized:4"));
}

// Runs one section through three set-up functions, so a row lists the results and the errors of
// all three together. A missing or unknown text is no failure here: it is logged and a default
// takes its place. For the DTC format both cases are logged as "is missing", while the other
// settings have a separate "is invalid" message.
TEST(Dem_setup_config, EnumerationTextsAndTheirDefaults)
{
    struct Case {
        json dem;
        // Falls back to test_failed, both for an absent key and for a text with the wrong case
        // such as "confirmed".
        Storage_trigger trigger;
        std::uint8_t limitation;
        // The default 0 is also the value of DEM_CLRRESP_NONVOLATILE_FINISH, so only the log tells
        // that valid text from an unknown one like "x".
        std::uint8_t behavior;
        Dem_dtc_translation_format_type format;
        // The full list of errors the row should produce: the loop checks each text and then the
        // total.
        std::vector<const char*> errors;
    };
    // The rows cover an empty section, one with valid texts throughout, one with near misses in
    // case or spelling, and one where a single bad text sits among valid ones. In the last row "x"
    // yields behavior 0 and one error, and its neighbours are still taken over.
    const Case cases[] = {
        {json::object(),
         Storage_trigger::test_failed,
         0,
         0,
         1,
         {"memory_entry_storage_trigger is missing", "clear_dtc_limitation is missing", "clear_dtc_behavior is missing",
          "type_of_dtc_supported is missing"}},
        {{{"memory_entry_storage_trigger", "PENDING"},
          {"clear_dtc_limitation", "CLEAR_ALL_DTCS"},
          {"clear_dtc_behavior", "DEM_CLRRESP_VOLATILE_FINISH"},
          {"type_of_dtc_supported", "ISO27145_2"}},
         Storage_trigger::pending,
         1,
         1,
         4,
         {}},
        // Exact, case-sensitive texts only.
        {{{"memory_entry_storage_trigger", "confirmed"},
          {"clear_dtc_limitation", "CLEAR_ALL"},
          {"clear_dtc_behavior", "DEM_CLRRESP_NONVOLATILE_FINISH"},
          {"type_of_dtc_supported", "iso14229_1"}},
         Storage_trigger::test_failed,
         0,
         0,
         1,
         {"memory_entry_storage_trigger is invalid", "clear_dtc_limitation is invalid",
          "type_of_dtc_supported is missing"}},
        {{{"memory_entry_storage_trigger", "CONFIRMED"},
          {"clear_dtc_limitation", "ALL_SUPPORTED_DTCS"},
          {"clear_dtc_behavior", "x"},
          {"type_of_dtc_supported", "SAEJ1939_73"}},
         Storage_trigger::confirmed,
         0,
         0,
         2,
         {"clear_dtc_behavior is invalid"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dem.dump());
        nx::testing::Log_capture log;
        // Made anew for each row, so a value set by the previous row cannot pass for this row's
        // default.
        Clear_dtc_config clear;
        EXPECT_EQ(Setup_config::setup_memory_entry_storage_trigger(c.dem), c.trigger);
        Setup_config::setup_clear_dtc_config(c.dem, clear);
        EXPECT_EQ(Setup_config::construct_type_of_dtc_supported_config(c.dem), c.format);
        EXPECT_EQ(clear.clear_dtc_limitation, c.limitation);
        EXPECT_EQ(clear.clear_dtc_behavior, c.behavior);
        for (const auto* error : c.errors) {
            EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, error)) << error;
        }
        // Finding the expected texts does not rule out further errors, so all records of level
        // error are counted too. Each comparison adds 0 or 1; for the empty section the sum must
        // be 4.
        std::size_t errors = 0;
        for (const auto& record : log.records()) {
            errors += record.level == ara::log::LogLevel::kError;
        }
        EXPECT_EQ(errors, c.errors.size());
    }
    // A value of the wrong JSON type is not replaced by a default. Both an array in place of the
    // section and a number in place of the text end in the library's type_error, which the
    // function lets through.
    EXPECT_THROW(Setup_config::construct_type_of_dtc_supported_config(json::array()), json::type_error);
    EXPECT_THROW(Setup_config::construct_type_of_dtc_supported_config({{"type_of_dtc_supported", 1}}),
                 json::type_error);
}

// A connection's behaviour text is taken only as spelt in the table: any
// other, the usual spelling of "continuous" included, is logged and
// counts as the continuous one.
TEST(Dem_setup_config, ConnectedIndicatorBehaviours)
{
    const struct {
        json behavior; // null: the key is absent
        // CONTINOUS gives 1, BLINKING_AND_CONTINOUS 3 and SHORT 7. The fallback is 1 as well, so
        // only the logged flag separates a recognised text from a refused one.
        std::uint8_t expected;
        bool logged;
    } cases[] = {
        {nullptr, 1, false}, {"CONTINOUS", 1, false}, {"BLINKING_AND_CONTINOUS", 3, false},
        {"SHORT", 7, false}, {"CONTINUOUS", 1, true}, {"short", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behavior.dump());
        nx::testing::Log_capture log;
        json connection{{"id", 2}, {"healing_cycle", 1}, {"diagnostic_indicator_id", 3}};
        // Null in the table means leaving the key out, not writing a JSON null, since the row is
        // about an absent key. That case takes the default 1 without an error.
        if (!c.behavior.is_null()) {
            connection["behavior"] = c.behavior;
        }
        const auto connections =
            config::setup_connected_indicator_vector_config({{"connected_indicators", {connection}}});
        ASSERT_EQ(connections.size(), 1U);
        EXPECT_EQ(connections[0].behavior, c.expected);
        // The other fields must survive an unknown behaviour text: the connection is kept with its
        // default rather than dropped.
        EXPECT_EQ(connections[0].diagnostic_indicator_id, 3U);
        EXPECT_EQ(log.contains(ara::log::LogLevel::kError, "connected_indicator behavior has invalid value"), c.logged);
    }
    // A missing list means no connections and gives an empty vector instead of an exception.
    EXPECT_TRUE(config::setup_connected_indicator_vector_config(json::object()).empty());
}

// An event entry with only its required keys, and the texts of its clear
// settings: an unknown one is logged and changes nothing.
TEST(Dem_setup_config, EventEntriesAndTheirClearTexts)
{
    // The three keys an event cannot do without. Each row copies this object and adds at most one
    // key, so any difference in the result comes from that key.
    const json bare{{"id", 9}, {"diagnostic_operation_cycle_id", 2}, {"diagnostic_monitor_proxy_id", 3}};
    const struct {
        const char* key;
        const char* text;
        Clear_event_behavior expected;
        const char* error; // null: none
    } cases[] = {
        {nullptr, nullptr, Clear_event_behavior::no_status_byte_change, nullptr},
        {"clear_event_behavior", "ONLY_THIS_CYCLE_AND_READINESS", Clear_event_behavior::only_this_cycle_and_readiness,
         nullptr},
        {"clear_event_behavior", "only_this_cycle_and_readiness", Clear_event_behavior::no_status_byte_change,
         "clear_event_behavior has invalid value"},
        {"event_clear_allowed", "REQUIRES_CALLBACK_EXECUTION", Clear_event_behavior::no_status_byte_change, nullptr},
        {"event_clear_allowed", "NEVER", Clear_event_behavior::no_status_byte_change,
         "event_clear_allowed has invalid value"},
    };
    // An accepted event_clear_allowed text leaves clear_event_behavior as it was and logs nothing.
    // An unknown text for either key costs exactly one error and leaves the default.
    for (const auto& c : cases) {
        // The first row has null as its text, which is replaced here by a readable label for the
        // trace.
        SCOPED_TRACE(c.text ? c.text : "bare");
        nx::testing::Log_capture log;
        json entry = bare;
        if (c.key != nullptr) {
            entry[c.key] = c.text;
        }
        const Event_config config = Setup_config::setup_event_config(entry);
        EXPECT_EQ(config.id, 9U);
        EXPECT_EQ(config.clear_event_behavior, c.expected);
        // Without a key for it the threshold is 1, not 0.
        EXPECT_EQ(config.failure_cycle_counter_threshold, 1);
        EXPECT_EQ(config.operation_cycle_id, 2U);
        EXPECT_EQ(config.monitor_proxy_id, 3U);
        // These ids are optional and stay unset when their keys are absent, so "no group" can be
        // told from a group with id 0.
        EXPECT_FALSE(config.dtc_id || config.enable_condition_group_id || config.storage_condition_group_id ||
                     config.event_skeleton_id);
        std::size_t errors = 0;
        for (const auto& record : log.records()) {
            errors += record.level == ara::log::LogLevel::kError;
        }
        EXPECT_EQ(errors, c.error != nullptr ? 1U : 0U);
        if (c.error != nullptr) {
            EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, c.error));
        }
    }
}

// Of the five entries, the two equal to 16777215 (0xFFFFFF) are refused, one of them written as a
// floating-point number. That leaves 2, 2, 1; the repeated 2 is dropped and the rest sorted,
// giving 1, 2.
TEST(Dem_setup_config, DtcGroupsAreSortedWithoutAllDtcsOrDuplicates)
{
    nx::testing::Log_capture log;
    std::vector<std::uint32_t> groups;
    Setup_config::construct_uds_dtc_groups(
        json::parse(R"({"diagnostic_group_of_dtc": [16777215, 2, 2, 1, 16777215.0]})"), groups);
    EXPECT_EQ(groups, (std::vector<std::uint32_t>{1, 2}));
    // Each refused entry has its own message, hence 2, whereas duplicates are reported once for
    // the list.
    EXPECT_EQ(log.count("0xFFFFFFu as a Dtc Group is not allowed to set."), 2U);
    EXPECT_EQ(log.count("The configured Dtc Groups contains duplicated elements."), 1U);
    // The summary compares the five entries as configured with the two that remain, so dropped
    // entries make it a warning.
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kWarn, "uds dtc groups configured :5 initialized:2"));
    // A number written as a string is not converted: it ends the call with type_error.
    EXPECT_THROW(Setup_config::construct_uds_dtc_groups(json::parse(R"({"diagnostic_group_of_dtc": ["1"]})"), groups),
                 json::type_error);
}

// Separates three outcomes for a DTC entry: optional keys get defaults, an unknown severity text
// is logged and becomes 0, and a missing required key or a wrong type throws. Props are then read
// into a map by id.
TEST(Dem_setup_config, DtcEntriesAndPropsWithTheirDefaults)
{
    nx::testing::Log_capture log;
    const auto bare = Setup_config::setup_dtc_config({{"id", 4}, {"diagnostic_trouble_code_props_id", 2}});
    EXPECT_EQ(bare.id, 4U);
    EXPECT_EQ(bare.functional_unit, 0xFF);
    EXPECT_EQ(bare.severity, 0);
    // The DTC number is optional and stays unset here; it does not turn into 0.
    EXPECT_FALSE(bare.dtc_number);
    EXPECT_FALSE(bare.clear_condition_group_id);
    EXPECT_EQ(bare.props_id, 2U);
    EXPECT_EQ(Setup_config::setup_dtc_config(
                  {{"id", 4}, {"diagnostic_trouble_code_props_id", 2}, {"severity", "SEVERITY_CHECK_IMMEDIATELY"}})
                  .severity,
              3);
    // Must run before the next call: the capture keeps collecting, and the misspelt severity below
    // logs this very text.
    EXPECT_FALSE(log.contains_text("severity has invalid value"));
    EXPECT_EQ(Setup_config::setup_dtc_config(
                  {{"id", 4}, {"diagnostic_trouble_code_props_id", 2}, {"severity", "severity_check_immediately"}})
                  .severity,
              0);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "severity has invalid value"));
    // Required keys and types.
    EXPECT_THROW(Setup_config::setup_dtc_config({{"id", 4}}), json::out_of_range);
    // An absent key gives out_of_range, while a section or value of the wrong type gives
    // type_error. The two are kept apart so that the message shows which mistake was made.
    EXPECT_THROW(Setup_config::setup_dtc_config(json::array()), json::type_error);
    EXPECT_THROW(Setup_config::setup_dtc_config({{"id", "4"}, {"diagnostic_trouble_code_props_id", 2}}),
                 json::type_error);

    // Both entries have id 1, and the later one replaces the earlier as a whole. Priority becomes
    // 4, and the aging and records of the first entry are not merged in.
    std::unordered_map<std::uint32_t, Dtc_props> props;
    Setup_config::setup_diagnostic_trouble_code_props(json::parse(R"({"diagnostic_trouble_code_props": [
        {"id": 1, "priority": 3, "aging": 7, "extended_data_records": [5, 6], "memory_destination": [1]},
        {"id": 1, "priority": 4}]})"),
                                                      props);
    ASSERT_EQ(props.size(), 1U);
    EXPECT_EQ(props.at(1).priority, 4);
    EXPECT_FALSE(props.at(1).aging);
    EXPECT_TRUE(props.at(1).extended_data_records.empty());
    // The number counts the entries read, not the objects in the map, so it is 2 although props
    // holds one.
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kInfo, "All DTC props initialized (2)"));
}

// In both maps a repeated id lets the last entry win, unlike events and data element proxies,
// where the first one stays. Absent aging numbers become 0.
TEST(Dem_setup_config, AgingAndExtendedDataRecords)
{
    nx::testing::Log_capture log;
    std::unordered_map<std::uint32_t, Aging_config> aging;
    Setup_config::setup_aging_config(
        json::parse(R"({"diagnostic_aging": [{"id": 1}, {"id": 2, "aging_cycle": 7, "threshold": 3},
                                             {"id": 2, "aging_cycle": 8, "threshold": 4}]})"),
        aging);
    EXPECT_EQ(aging.at(1).aging_cycle, 0);
    EXPECT_EQ(aging.at(1).threshold, 0);
    EXPECT_EQ(aging.at(2).aging_cycle, 8);
    EXPECT_EQ(aging.at(2).threshold, 4);
    // Three entries were read, the repeated id 2 included, though the map ends up with two.
    EXPECT_TRUE(log.contains_text("All aging component initialized (3)"));

    std::unordered_map<std::uint32_t, Extended_data_record_config> records;
    // An absent list leaves the map empty and does not throw.
    Setup_config::setup_extended_data(json::object(), records);
    EXPECT_TRUE(records.empty());
    // Record 1 gathers the odd cases: no record number, a trigger in lower case, and elements that
    // name one source, both or none. Id 3 comes twice to show which entry stays.
    Setup_config::setup_extended_data(json::parse(R"({"diagnostic_extended_data_records": [
        {"id": 1, "trigger": "pending", "update": false,
         "record_element": [{"internal_data_element_handler_id": 5},
                            {"internal_data_element_handler_id": 6, "external_data_element_handler_id": 7},
                            {"other": 1}]},
        {"id": 2, "record_number": 44, "trigger": "TEST_PASSED", "update": true},
        {"id": 3, "record_number": 1, "trigger": "PENDING", "update": true},
        {"id": 3, "record_number": 2, "trigger": "FDC_THRESHOLD", "update": false}]})"),
                                      records);
    const auto& first = records.at(1);
    // 0xFF stands in when the entry gives no record number.
    EXPECT_EQ(first.record_number, 0xFF);
    // The text "pending" does not match in lower case. The fallback is confirmed here, whereas the
    // section-wide storage trigger falls back to test_failed.
    EXPECT_EQ(first.trigger, Storage_trigger::confirmed);
    ASSERT_EQ(first.elements.size(), 3U);
    EXPECT_EQ(first.elements[0].source, Data_element_source::internal);
    EXPECT_EQ(first.elements[0].id, 5U);
    // When an element names both handlers the external one is taken: 7 is used and 6 is ignored.
    EXPECT_EQ(first.elements[1].source, Data_element_source::external);
    EXPECT_EQ(first.elements[1].id, 7U);
    // An element without any source is still kept, as external with id 0, and logged. The list
    // therefore has as many elements as were configured.
    EXPECT_EQ(first.elements[2].source, Data_element_source::external);
    EXPECT_EQ(first.elements[2].id, 0U);
    EXPECT_EQ(records.at(2).record_number, 44);
    EXPECT_EQ(records.at(2).trigger, Storage_trigger::test_passed);
    EXPECT_EQ(records.at(3).record_number, 2);
    EXPECT_FALSE(records.at(3).update);
    // Only the lower-case "pending" of record 1 is logged as a missing trigger; the texts of the
    // other records, FDC_THRESHOLD included, are recognised.
    EXPECT_EQ(log.count("trigger missing"), 1U);
    EXPECT_EQ(log.count("element does not have any source\n(external_data_element_id and internal_data_element_id "
                        "are both missing)"),
              1U);
}

// One of everything, wired the way an application set would use it.
const char* const base_section = R"({
  "crc_version_number": 1,
  "occurrence_counter_processing": "TEST_FAILED_BIT",
  "dtc_status_availability_mask": 127,
  "memory_entry_storage_trigger": "TEST_FAILED",
  "clear_dtc_limitation": "ALL_SUPPORTED_DTCS",
  "clear_dtc_behavior": "DEM_CLRRESP_VOLATILE_FINISH",
  "type_of_dtc_supported": "ISO14229_1",
  "diagnostic_memory_skeleton": [{"id": 1, "port_instance_id": "memory"}],
  "dtc_information_skeleton": [{"id": 1, "port_instance_id": "dtcinfo"}],
  "diagnostic_monitor_proxy": [{"id": 1, "port_instance_id": "monitor1"}],
  "diagnostic_server_skeleton": {"port_instance_id": "server"},
  "diagnostic_operation_cycle_skeleton": [{"id": 1, "port_instance_id": "ignition"}],
  "indicator_skeleton": [{"id": 1, "port_instance_id": "lamp"}],
  "diagnostic_event_skeleton": [{"id": 1, "port_instance_id": "event1"}],
  "diagnostic_enable_condition_skeleton": [{"id": 1, "port_instance_id": "enable"}],
  "clear_condition_skeleton": [{"id": 1, "port_instance_id": "clear"}],
  "diagnostic_operation_cycle": [{"id": 1, "automatic_end": false, "cycle_autostart": true,
                                  "cycle_status_storage": false, "type": "IGNITION",
                                  "operation_cycle_skeleton_id": 1}],
  "diagnostic_indicator": [{"id": 1, "healing_cycle_counter_threshold": 2, "indicator_skeleton_id": 1}],
  "internal_data_element_handler": [{"id": 1, "internal_data_element_type": "OCCURRENCE_COUNTER"},
                                    {"id": 2, "internal_data_element_type": "PRIORITY"}],
  "diagnostic_extended_data_records": [{"id": 1, "record_number": 1, "trigger": "TEST_FAILED", "update": true,
                                        "record_element": [{"internal_data_element_handler_id": 1},
                                                           {"internal_data_element_handler_id": 2}]}],
  "diagnostic_clear_condition": [{"id": 1, "clear_condition_skeleton_id": 1}],
  "diagnostic_clear_condition_group": [{"id": 1, "clear_condition_id": 1}],
  "diagnostic_trouble_code_props": [{"id": 1, "priority": 9, "extended_data_records": [1], "memory_destination": [1],
                                     "aging": 1}],
  "diagnostic_aging": [{"id": 1, "aging_cycle": 1, "threshold": 2}],
  "diagnostic_nv_ram_block_id": [{"id": 1, "memory_origin": 1, "dtc_information_skeleton_id": 1,
                                  "diagnostic_memory_skeleton_id": 1}],
  "diagnostic_trouble_code_uds": [{"id": 1, "uds_dtc_value": 4660, "severity": "SEVERITY_CHECK_AT_NEXT_HALT",
                                   "functional_unit": 3, "diagnostic_trouble_code_props_id": 1}],
  "diagnostic_enable_condition": [{"id": 1, "enable_condition_skeleton_id": 1}],
  "diagnostic_enable_condition_group": [],
  "diagnostic_storage_condition": [{"id": 1, "storage_condition_skeleton_id": 0}],
  "diagnostic_storage_condition_group": [{"id": 1, "storage_condition_id": [1]}],
  "diagnostic_event": [{"id": 1, "diagnostic_operation_cycle_id": 1, "diagnostic_monitor_proxy_id": 1,
                        "diagnostic_trouble_code_uds_id": 1, "diagnostic_event_skeleton_id": 1,
                        "connected_indicators": [{"id": 1, "behavior": "BLINKING", "healing_cycle": 1,
                                                  "diagnostic_indicator_id": 1}]}]
})";

// Gets the result of a future and marks the test as failed if it is not ready after ten seconds.
// The future is taken by value because get() uses it up.
template <typename T>
T wait(std::future<T> result)
{
    EXPECT_EQ(result.wait_for(10s), std::future_status::ready);
    return result.get();
}

// Holds one DEM with its builder and recording factory. The DEM is not started by the fixture, so
// a test can change the section, the factory or the pools before calling start().
class Dem_setup_test : public ::testing::Test {
protected:
    // The builder has to be set first, because set_config() already builds the objects with it.
    // When it returns, is_initialized() gives the outcome.
    void start(const json& section)
    {
        dem.set_setup_config(&builder);
        dem.set_config(section);
    }
    // Posts a marker task to pool 0 and waits until it has run. This counts on the pool working
    // through its tasks in order: what was posted before the marker is then done, but not what
    // those tasks post behind it. The ASSERT needs a void function and leaves only this one, not
    // the calling test.
    void drain()
    {
        std::promise<void> done;
        dem.get_thread_pools().pool(0).post_task({task_id::drain, [&] { done.set_value(); }, false});
        ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    }
    std::vector<std::string> journal() { return factory.journal.snapshot(); }
    // Index of the first journal line equal to the whole text, or -1 if there is none. Comparing
    // two indexes shows the order of two events.
    std::ptrdiff_t position(const std::string& line)
    {
        // Works on a snapshot, since other threads may still be adding lines to the journal.
        const auto lines = journal();
        const auto found = std::find(lines.begin(), lines.end(), line);
        return found == lines.end() ? -1 : found - lines.begin();
    }

    // The order of these members matters. The builder refers to the factory and the DEM is given a
    // pointer to the builder, so the DEM must be destroyed first and the factory last, which is
    // the reverse of their declaration.
    Recording_factory factory;
    Setup_config builder{factory};
    DEM dem;
};

TEST_F(Dem_setup_test, BuildsEverythingAndServesIt)
{
    start(json::parse(base_section));
    // Stops here if the set-up failed, as the lookups with at() below would only throw and hide
    // the reason that is printed here.
    ASSERT_TRUE(dem.is_initialized()) << dem.get_initialization_error();
    auto& o = dem.objects();
    EXPECT_EQ(o.dtc_status_availability_mask, 127);
    EXPECT_EQ(o.clear_dtc_config.clear_dtc_behavior, 1);
    ASSERT_EQ(o.events.size(), 1U);
    EXPECT_EQ(o.dtcs.at(1).get_severity(), 2);
    EXPECT_EQ(o.dtcs.at(1).get_functional_unit(), 3);
    // Compares addresses: the index by DTC number must point at the very object held under id 1,
    // not at a copy, or a status change would not be seen through it.
    EXPECT_EQ(o.dtcs_by_number.at(4660), &o.dtcs.at(1));
    EXPECT_EQ(o.events.at(1).get_config().connected_indicators.at(0).behavior, 2);
    EXPECT_EQ(factory.events.at(1)->event, &o.events.at(1));
    // The service gets a pointer to the DEM's own map, so the map has to outlive the service.
    EXPECT_EQ(factory.dtc_information.at(1)->dtcs_by_number, &o.dtcs_by_number);

    // Bound services are created, given their first value and offered; the
    // event memory services only once the stored data were restored.
    for (const char* line : {"state cycle 1 1", "status indicator 1 0", "state clear 1 0", "state enable 1 0",
                             "control 0", "status event 1 64", "discover monitor 1"}) {
        EXPECT_NE(position(line), -1) << line;
    }
    // Each service goes through create, first value, offer. Offering comes last so that a client
    // that finds the service can already read a valid state.
    EXPECT_LT(position("create cycle 1"), position("state cycle 1 1"));
    EXPECT_LT(position("state cycle 1 1"), position("offer cycle 1"));
    EXPECT_LT(position("status event 1 64"), position("offer event 1"));
    EXPECT_LT(position("create memory 1"), position("offer memory 1"));
    EXPECT_GT(position("offer dtcinfo 1"), position("offer event 1"));

    // A monitor result reaches the event, its DTC and the DTC report.
    drain(); // the cycle's autostart
    // The recorded monitor stands in for an application that reports a failure. The result is
    // handled on pool 0, so the drain after it must come before any query.
    factory.monitors.at(1)->send(monitor_action::failed);
    drain();
    auto& manager = dem.get_service_manager();
    // Both conditions must hold for the DTC to be listed: the failed bit, set by the monitor
    // result, and severity 2, which is what SEVERITY_CHECK_AT_NEXT_HALT was turned into.
    Dem_dtc_filter_type filter{.status_mask = uds_status::test_failed, .severity_filter = true, .severity = 2};
    std::vector<Dem_dtc_and_status_record_type> listed;
    // The list is filled through a reference while the request runs, so it may be read only after
    // the future is ready and must live until then.
    ASSERT_EQ(wait(manager.report_dtc_list(filter, listed)), Dem_report_dtc_return_type::success);
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].dtc, 4660U);
    EXPECT_EQ(listed[0].functional_unit, 3);
    EXPECT_EQ(manager.get_dtc_status_availability_mask(), 127);
    {
        // The lock is needed because the list of changes may be written by a pool thread while the
        // test reads it.
        std::lock_guard lock(factory.dtc_information.at(1)->mutex);
        EXPECT_FALSE(factory.dtc_information.at(1)->changes.empty());
    }

    // DTC setting through the DiagnosticServer service's interface.
    EXPECT_TRUE(wait(factory.server->service_manager->control_dtc_settings(false)));
    // Set-up had journalled "control 0"; switching the DTC setting off must publish the new value
    // 1 through the service.
    EXPECT_NE(position("control 1"), -1);

    // The IndicatorStatus getter and a condition's State set run on pool 0;
    // the confirmed failure asked for the blinking lamp.
    EXPECT_EQ(factory.indicators.at(1)->get().get(), types::IndicatorStatusType::kBlinking);
    EXPECT_TRUE(factory.clear_conditions.at(1)->set(true).get());
    EXPECT_TRUE(factory.clear_conditions.at(1)->get().get());
    // With the DEM running, the write is applied and the answer is the new state. The same write
    // before the DEM runs is answered with the old one, as a later test shows.
    EXPECT_EQ(factory.cycles.at(1)->set(cycle_state::ended).get(), cycle_state::ended);

    // The journal is checked after shutdown() has returned, when services must have been stopped
    // and monitors released. The factory and its journal are still alive at that point.
    dem.shutdown();
    EXPECT_NE(position("stop memory 1"), -1);
    EXPECT_NE(position("stop cycle 1"), -1);
    EXPECT_NE(position("undiscover monitor 1"), -1);
}

// Two proxies named 7 (the first stays), a proxy no handler names, two
// handlers on one proxy; the record holds an internal and two external
// elements, captured when the event fails.
json with_external_data_elements()
{
    // Parses a fresh copy each time, so callers can change the result freely.
    auto section = json::parse(base_section);
    section["external_data_element_proxy"] = json::parse(R"([
      {"id": 7, "port_instance_id": "speed", "data_element_interface_type": "UINT16"},
      {"id": 7, "port_instance_id": "other", "data_element_interface_type": "UINT8"},
      {"id": 8, "port_instance_id": "vin", "data_element_interface_type": "VECTOR_OF_UINT8"},
      {"id": 9, "port_instance_id": "unused", "data_element_interface_type": "UINT32"}])");
    // Handlers 10 and 12 share proxy 7, and 11 uses proxy 8. The first two say UINT16, which fits
    // the first proxy 7 but not the second one, of type UINT8.
    section["external_data_element_handler"] = json::parse(R"([
      {"id": 10, "data_size": 2, "data_element_interface_type": "UINT16", "external_data_element_proxy_id": 7},
      {"id": 11, "data_size": 3, "data_element_interface_type": "VECTOR_OF_UINT8",
       "external_data_element_proxy_id": 8},
      {"id": 12, "data_size": 2, "data_element_interface_type": "UINT16", "external_data_element_proxy_id": 7}])");
    // Replaces the two internal elements of record 1. The order given here is the order of the
    // bytes in the captured record.
    section["diagnostic_extended_data_records"][0]["record_element"] = json::parse(R"([
      {"internal_data_element_handler_id": 1}, {"external_data_element_handler_id": 10},
      {"external_data_element_handler_id": 11}])");
    return section;
}

TEST_F(Dem_setup_test, ExternalDataElementsReadThroughTheirProxies)
{
    nx::testing::Log_capture log;
    start(with_external_data_elements());
    ASSERT_TRUE(dem.is_initialized()) << dem.get_initialization_error();
    // The second proxy with id 7 is logged and left out, so four configured proxies give three.
    EXPECT_EQ(log.count("Error - tried to insert data_element_proxy with the same id"), 1U);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kWarn, "external_data_element_proxies configured :4 initialized:3"));
    const auto lines = journal();
    // Asked once per handler; the communication runtime's proxy looks once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "discover data element 7"), 2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "discover data element 9"), 0) << "no handler names it";
    for (const char* line : {"bind data element 7 handler 10", "bind data element 7 handler 12",
                             "bind data element 8 handler 11", "discover data element 8"}) {
        EXPECT_NE(position(line), -1) << line;
    }
    // Tells which of the two proxies with id 7 was kept: the first is UINT16, the refused one
    // UINT8.
    EXPECT_EQ(factory.data_elements.at(7)->kind(), Data_element_kind::uint16);

    // The values must be in place before the failure is sent, because the record is captured when
    // the event fails.
    factory.data_elements.at(7)->value = 0x1234;
    factory.data_elements.at(8)->bytes = {'V', 'I', 'N'};
    drain(); // the cycle's autostart
    factory.monitors.at(1)->send(monitor_action::failed);
    drain();
    std::vector<Dem_extended_data_record_type> records;
    Dem_extended_data_return_type code{};
    // External elements may arrive after the failure has been handled, so the request is repeated
    // until the record is complete. Seven bytes means one for the record number, one for the
    // counter, two for the 16-bit value and three for the text. An answer other than success ends
    // the polling at once and fails in the assertion below.
    nx::testing::eventually([&] {
        // Emptied before each attempt, or the records of earlier attempts would pile up and spoil
        // the size check.
        records.clear();
        code = wait(dem.get_service_manager().get_extended_data({.dtc = 4660, .record_number = 1}, records));
        return code != Dem_extended_data_return_type::success || (!records.empty() && records[0].data.size() == 7);
    });
    ASSERT_EQ(code, Dem_extended_data_return_type::success);
    ASSERT_EQ(records.size(), 1U);
    // Record 1: the occurrence counter, the 16-bit value, the three bytes.
    EXPECT_EQ(records[0].data, (std::vector<std::uint8_t>{1, 1, 0x12, 0x34, 'V', 'I', 'N'}));
    dem.shutdown();
    EXPECT_NE(position("undiscover data element 7"), -1);
}

TEST_F(Dem_setup_test, WritesBeforeTheDemRunsAreAnsweredWithTheStateInForce)
{
    // The pools run before the configuration ends only here: the set task
    // must see the state read when the request came.
    dem.get_thread_pools().start_pools();
    auto section = json::parse(base_section);
    section["diagnostic_event"][0]["diagnostic_storage_condition_group_id"] = 9; // ends the set-up after the services
    nx::testing::Log_capture log;
    // Group 9 does not exist, so set-up fails at the event, by which time the condition and cycle
    // services exist and can receive writes.
    start(section);
    ASSERT_FALSE(dem.is_initialized());
    // The condition began as false, and the refused write is answered with that state instead of
    // the requested true.
    EXPECT_FALSE(factory.clear_conditions.at(1)->set(true).get());
    // The cycle started by itself; the write to end it is not applied.
    EXPECT_EQ(factory.cycles.at(1)->set(cycle_state::ended).get(), cycle_state::started);
    // The warning is written by a task on a pool thread, so the test waits for it to appear rather
    // than looking once.
    EXPECT_TRUE(log.wait_for("DM->DEM clear_condition set_state service ignored (DEM is not initialized)."));
    EXPECT_TRUE(log.wait_for("DM->DEM operation_cycle set_state service ignored (DEM is not initialized)."));
    dem.shutdown();
}

TEST_F(Dem_setup_test, AMonitorThatReportedBeforeTheSetUpIsHeard)
{
    // Has to be set before start(), since the monitors are created during set-up and these results
    // are already waiting when they are.
    factory.early_results = {monitor_action::failed};
    start(json::parse(base_section));
    ASSERT_TRUE(dem.is_initialized()) << dem.get_initialization_error();
    drain();
    // Starts at 0 so that the 1 checked below can only come from the request.
    std::uint16_t count = 0;
    EXPECT_EQ(wait(dem.get_service_manager().report_number_of_dtc({.status_mask = uds_status::test_failed}, count)),
              Dem_report_dtc_return_type::success);
    EXPECT_EQ(count, 1);
    dem.shutdown();
}

// Each row breaks one thing in an otherwise valid section. The DEM must then stay uninitialised
// and give an error that names the cause, instead of letting the exception escape from
// set_config().
TEST_F(Dem_setup_test, ConfigurationErrorsLeaveTheDemUninitialised)
{
    struct Case {
        const char* what;
        // Changes a fresh copy of the base section in place; it may also replace the section
        // altogether.
        std::function<void(json&)> change;
        // Only a part of the message. "::at" comes from the exception of a standard container's
        // at() and so marks an id that refers to nothing.
        const char* error;
    };
    // Numbers too large for their field must be refused, not cut down, because the remainder can
    // look valid. Healing cycle 257 would become 1 in eight bits, which is an existing cycle, and
    // record number 300 would become 44. Floating-point values need the same check, as converting
    // one that does not fit is undefined in C++.
    const Case cases[] = {
        {"no availability mask", [](json& s) { s.erase("dtc_status_availability_mask"); }, "not found"},
        {"cycle without skeleton",
         [](json& s) { s["diagnostic_operation_cycle"][0]["operation_cycle_skeleton_id"] = 5; }, "::at"},
        {"indicator without skeleton", [](json& s) { s["diagnostic_indicator"][0]["indicator_skeleton_id"] = 5; },
         "::at"},
        {"condition without skeleton",
         [](json& s) { s["diagnostic_clear_condition"][0]["clear_condition_skeleton_id"] = 5; }, "::at"},
        {"group of an unknown condition",
         [](json& s) { s["diagnostic_clear_condition_group"][0]["clear_condition_id"] = 4; }, "::at"},
        {"props of nothing",
         [](json& s) { s["diagnostic_trouble_code_uds"][0]["diagnostic_trouble_code_props_id"] = 4; }, "::at"},
        {"no memory destination", [](json& s) { s["diagnostic_trouble_code_props"][0].erase("memory_destination"); },
         "memory_destination"},
        {"unknown record", [](json& s) { s["diagnostic_trouble_code_props"][0]["extended_data_records"] = {3}; },
         "::at"},
        {"unknown aging", [](json& s) { s["diagnostic_trouble_code_props"][0]["aging"] = 3; }, "::at"},
        {"event of an unknown cycle", [](json& s) { s["diagnostic_event"][0]["diagnostic_operation_cycle_id"] = 3; },
         "::at"},
        {"event of an unknown healing cycle",
         [](json& s) { s["diagnostic_event"][0]["connected_indicators"][0]["healing_cycle"] = 3; }, "::at"},
        {"healing cycle above 8 bits",
         [](json& s) { s["diagnostic_event"][0]["connected_indicators"][0]["healing_cycle"] = 257; }, "257"},
        {"event without monitor key", [](json& s) { s["diagnostic_event"][0].erase("diagnostic_monitor_proxy_id"); },
         "not found"},
        {"event id above 16 bits", [](json& s) { s["diagnostic_event"][0]["id"] = 70000; }, "70000"},
        {"element not an object", [](json& s) { s["diagnostic_aging"] = 3; }, "cannot use operator[] with number"},
        {"handler of an unknown proxy",
         [](json& s) {
             // The base section has no external elements, so this row swaps in the extended one
             // before breaking it.
             s = with_external_data_elements();
             s["external_data_element_handler"][0]["external_data_element_proxy_id"] = 99;
         },
         "::at"},
        {"handler of another kind than its proxy",
         [](json& s) {
             s = with_external_data_elements();
             // Handler 10 now says UINT8 while its proxy 7 is UINT16. The two must agree, and the
             // error names the proxy.
             s["external_data_element_handler"][0]["data_element_interface_type"] = "UINT8";
         },
         "other than its proxy 7"},
        {"record of a handler whose kind is unknown",
         [](json& s) {
             s = with_external_data_elements();
             // Record 1 uses handler 10, so this kind shows up as a failed lookup and not as the
             // mismatch reported in the row above.
             s["external_data_element_handler"][0]["data_element_interface_type"] = "INT8";
         },
         "::at"},
        {"misspelt internal data element kind",
         [](json& s) { s["internal_data_element_handler"][0]["internal_data_element_type"] = "OCCURENCE_COUNTER"; },
         "internal_data_element_type has invalid value \"OCCURENCE_COUNTER\""},
        {"proxy without port", [](json& s) {
             s = with_external_data_elements();
             s["external_data_element_proxy"][0].erase("port_instance_id");
         },
         "port_instance_id"},
        // A number its field cannot hold has no value there.
        {"DTC group beyond 32 bits", [](json& s) { s["diagnostic_group_of_dtc"] = {1e300}; },
         "number out of range for diagnostic_group_of_dtc: 1e+300"},
        {"priority beyond 8 bits", [](json& s) { s["diagnostic_trouble_code_props"][0]["priority"] = 1e300; },
         "number out of range for priority: 1e+300"},
        {"negative priority", [](json& s) { s["diagnostic_trouble_code_props"][0]["priority"] = -1.5; },
         "number out of range for priority: -1.5"},
        {"aging threshold beyond 8 bits", [](json& s) { s["diagnostic_aging"][0]["threshold"] = 256.5; },
         "number out of range for threshold: 256.5"},
        // An integer too: it would narrow to another value.
        {"record number beyond 8 bits",
         [](json& s) { s["diagnostic_extended_data_records"][0]["record_number"] = 300; },
         "number out of range for record_number: 300"},
        {"negative aging threshold", [](json& s) { s["diagnostic_aging"][0]["threshold"] = -1; },
         "number out of range for threshold: -1"},
        {"storage condition id beyond 32 bits",
         [](json& s) { s["diagnostic_storage_condition_group"][0]["storage_condition_id"] = {1e300}; },
         "number out of range for storage_condition_id: 1e+300"},
        {"availability mask beyond 8 bits", [](json& s) { s["dtc_status_availability_mask"] = 1e300; },
         "number out of range for dtc_status_availability_mask"},
        {"record element beyond 32 bits",
         [](json& s) {
             // The number is refused while the element is read, before any handler with that id is
             // looked up.
             s["diagnostic_extended_data_records"][0]["record_element"][0]["internal_data_element_handler_id"] = 1e300;
         },
         "number out of range for internal_data_element_handler_id"},
        {"memory destination beyond 32 bits",
         [](json& s) { s["diagnostic_trouble_code_props"][0]["memory_destination"] = {1e300}; },
         "number out of range for memory_destination"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every row has its own factory, builder and DEM, which hide the fixture's members of the
        // same name. A failed set-up thus leaves nothing behind for the next row.
        Recording_factory factory;
        Setup_config builder{factory};
        DEM dem;
        dem.set_setup_config(&builder);
        auto section = json::parse(base_section);
        c.change(section);
        dem.set_config(section);
        EXPECT_FALSE(dem.is_initialized());
        EXPECT_NE(dem.get_initialization_error().find(c.error), std::string::npos) << dem.get_initialization_error();
        // Shutting down must also work after a failed set-up, when only some of the objects exist.
        dem.shutdown();
    }
}

// A missing event list is valid and counts as zero events. Set-up must still reach the summary,
// not return early.
TEST_F(Dem_setup_test, AConfigurationWithoutEventsStillLogsTheirSummary)
{
    auto section = json::parse(base_section);
    section.erase("diagnostic_event");
    nx::testing::Log_capture log;
    start(section);
    ASSERT_TRUE(dem.is_initialized()) << dem.get_initialization_error();
    EXPECT_TRUE(log.contains_text("DEM::setup_events_vector"));
    EXPECT_TRUE(log.contains_text("All diagnostic events initialized (0)"));
    dem.shutdown();
}

// An event sits once in each of its condition groups: a fulfilled enable
// group asks its monitor once to report afresh.
TEST_F(Dem_setup_test, AFulfilledEnableGroupAsksTheMonitorOnce)
{
    auto section = json::parse(base_section);
    // The base section has an empty list of enable groups. This adds group 1 with the single
    // condition 1, so that one condition decides the whole group.
    section["diagnostic_enable_condition_group"] = json::parse(R"([{"id": 1, "enable_condition_id": [1]}])");
    section["diagnostic_event"][0]["diagnostic_enable_condition_group_id"] = 1;
    start(section);
    ASSERT_TRUE(dem.is_initialized()) << dem.get_initialization_error();
    // The condition starts as false, so this write is the change that fulfils the group and
    // triggers the request to the monitor.
    EXPECT_TRUE(factory.enable_conditions.at(1)->set(true).get());
    drain();
    const auto lines = journal();
    // Counted instead of looked up by position, because an event entered twice in its group would
    // ask the monitor twice and still have a first line.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "init monitor 1 2"), 1);
    dem.shutdown();
}

// A cycle type is one of six exact names; any other text is logged and the
// cycle counts as an ignition cycle.
// Without any memory origin the DEM has no event memory, and says so unless
// the list is there and empty.
// Pool 0 held: what is posted runs when the test says so, and the test sets
// the DEM's state that the pool gives.
struct Held_pool final : Dem_thread_pool_interface {
    // Only queues the task. Nothing runs until run_all(), on the thread of the test.
    void post_task(Dem_task task) override { tasks.push_back(std::move(task)); }
    void start(unsigned) override {}
    void stop() override { tasks.clear(); }
    // Hands out the address of the member, so the pool must outlive the code that was given it,
    // and a later change of state is seen through the same pointer.
    std::atomic<Dem_state>* get_dem_state() override { return &state; }
    // Runs the tasks queued so far. The list is moved out first, so a task that posts another one
    // adds to the new list without disturbing the loop; that one waits for the next call.
    void run_all()
    {
        auto now = std::move(tasks);
        // Makes sure the list is empty after the move, before new tasks can be added.
        tasks.clear();
        for (auto& task : now) {
            // A task may come without a function and is then skipped.
            if (task.function) {
                task.function();
            }
        }
    }
    std::atomic<Dem_state> state{Dem_state::not_initialized};
    std::vector<Dem_task> tasks;
};

// A write of a cycle's State counts by the DEM's state when the write came,
// not when pool 0 gets to it: one that came before the DEM ran is answered
// with the state in force though the DEM runs by the time its task does,
// and one that came while the DEM ran is applied though it is stopping by
// then.
TEST(Dem_setup_config, ACycleStateWriteCountsByTheDemStateWhenItCame)
{
    const struct {
        const char* name;
        Dem_state at_request;
        Dem_state at_task;
        // Both the answer to the write and the state of the cycle afterwards. The cycle is ended
        // at first, so a write of "started" that is ignored leaves ended.
        std::uint8_t answer;
        bool ignored;
    } cases[] = {
        {"before the DEM ran", Dem_state::not_initialized, Dem_state::running, cycle_state::ended, true},
        {"while the DEM ran", Dem_state::running, Dem_state::preparing_for_shutdown, cycle_state::started, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::Journal journal;
        Dem_objects objects;
        Held_pool pool;
        Memory_manager_operation_cycle memory;
        // The wrapper must be registered under id 5 before set-up, which looks it up through
        // operation_cycle_skeleton_id. The cast back is valid because the object just added is of
        // that type.
        auto& wrapper = static_cast<testing::Recording_cycle_wrapper&>(objects.operation_cycle_wrappers.add(
            5, std::make_unique<testing::Recording_cycle_wrapper>(journal, "cycle 5")));
        // Autostart is off so that the cycle stays ended until the write; otherwise an ignored
        // write could not be told from an applied one.
        const json dem = {{"diagnostic_operation_cycle",
                           {{{"id", 1},
                             {"automatic_end", false},
                             {"cycle_autostart", false},
                             {"cycle_status_storage", false},
                             {"type", "IGNITION"},
                             {"operation_cycle_skeleton_id", 5}}}}};
        Setup_config::setup_operation_cycles(dem, objects, pool, memory);
        // Set-up has to install the handler for writes; without it the call below would have
        // nothing to run.
        ASSERT_TRUE(wrapper.set);
        nx::testing::Log_capture log;
        pool.state = c.at_request;
        // The request is made in the first state and only queues a task. The state is then changed
        // before the task runs, so a handler that looked at the state too late would give the
        // opposite answer in both rows.
        auto answer = wrapper.set(cycle_state::started);
        pool.state = c.at_task;
        pool.run_all();
        // May be called only after run_all(): the queued task gives the answer, and without it
        // get() would block.
        EXPECT_EQ(answer.get(), c.answer);
        EXPECT_EQ(objects.operation_cycles.at(1).get_state(), c.answer);
        EXPECT_EQ(log.contains(ara::log::LogLevel::kWarn,
                               "DM->DEM operation_cycle set_state service ignored (DEM is not initialized)."),
                  c.ignored);
    }
}

TEST(Dem_setup_config, MemoryOriginsAbsentOrEmpty)
{
    // The two rounds differ only in whether the list is there. Neither creates a memory manager,
    // but only the absent list is an error.
    for (const bool listed : {false, true}) {
        SCOPED_TRACE(listed);
        nx::testing::Log_capture log;
        DEM dem;
        // An empty list is a deliberate "no memory", whereas a section without the key is
        // reported.
        const json section = listed ? json{{"diagnostic_nv_ram_block_id", json::array()}} : json::object();
        Setup_config::setup_memory_manager_dtcs(section, dem.objects(), dem.get_thread_pools(), nullptr);
        EXPECT_TRUE(dem.objects().memory_managers.empty());
        EXPECT_EQ(
            log.contains(ara::log::LogLevel::kError, "At least one memory origin (primary memory) must be configured"),
            !listed);
    }
}

// Unknown texts do not stop the set-up. "power" in lower case becomes 0, the ignition type, and is
// logged with the same "is missing" message as an absent one would suggest.
TEST_F(Dem_setup_test, OperationCycleTypes)
{
    const struct {
        const char* text;
        std::uint8_t type;
        bool logged;
    } cases[] = {{"WARMUP", 5, false}, {"POWER", 3, false}, {"power", 0, true}, {"KEY_ON", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        nx::testing::Log_capture log;
        // A DEM of its own per row, so that each type goes through a complete set-up.
        Recording_factory own_factory;
        Setup_config own_builder{own_factory};
        DEM own;
        own.set_setup_config(&own_builder);
        auto section = json::parse(base_section);
        section["diagnostic_operation_cycle"][0]["type"] = c.text;
        own.set_config(section);
        ASSERT_TRUE(own.is_initialized()) << own.get_initialization_error();
        EXPECT_EQ(own.objects().operation_cycles.at(1).get_config().type, c.type);
        EXPECT_EQ(log.contains(ara::log::LogLevel::kError, "diagnostic_operation_cycle type is missing"), c.logged);
        own.shutdown();
    }
}

// Two events share id 1, and so do two event services. The second event is skipped before its
// references are resolved, which is why its unknown cycle 7 does no harm.
TEST_F(Dem_setup_test, RepeatedIdsKeepTheFirstObject)
{
    auto section = json::parse(base_section);
    section["diagnostic_event_skeleton"].push_back({{"id", 1}, {"port_instance_id", "second"}});
    auto second_event = section["diagnostic_event"][0];
    second_event["diagnostic_operation_cycle_id"] = 7; // would fail if it were built
    section["diagnostic_event"].push_back(second_event);
    // The base cycle starts by itself, which does not go together with stored status. The conflict
    // is logged as an error, yet the DEM still has to come up.
    section["diagnostic_operation_cycle"][0]["cycle_status_storage"] = true;
    nx::testing::Log_capture log;
    start(section);
    ASSERT_TRUE(dem.is_initialized()) << dem.get_initialization_error();
    // Unlike the events, both services are kept in this list despite the equal id, and the summary
    // counts 2.
    EXPECT_EQ(dem.objects().diagnostic_event_wrappers.all.size(), 2U);
    EXPECT_TRUE(log.contains_text("All diagnostic event skeletons initialized (2)"));
    // For events the skipped duplicate shows as a difference between configured and initialized,
    // hence a warning.
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kWarn, "diagnostic events configured :2 initialized:1"));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError,
                             "Error - incompatible configuration - simultaneous cycle_status_storage and "
                             "automatic-cycle start/end are set for operation cycle => op_id: 1"));
    dem.shutdown();
}

} // namespace
} // namespace oz::dm::dem
