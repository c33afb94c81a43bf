/*
 * Runs a Service_manager against real thread pools, two memory managers and two DTCs, and checks
 * the answers, output lists, log lines and posted tasks of its diagnostic requests. The fixture
 * wires the parts together and starts the pools. Tests then issue requests, collect the answers
 * through futures and compare them with tables of expected results. DTC state is prepared by tasks
 * put straight on pool 0, past the counter that the manager posts through. The shared run state is
 * an atomic that the pools hold by address, so a test switches it with a plain store.
 */
#include <chrono>
#include <deque>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dem/service_manager/service_manager.h"
#include "dem/thread_pools/dem_thread_pool_manager.h"
#include "dem_test_parts.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"

namespace oz::dm::dem {
namespace {

using namespace std::chrono_literals;
using testing::Dem_parts;

constexpr std::uint8_t priority_element = 4;
constexpr std::uint8_t occurrence_element = 3;

// Pool 0 as the service manager sees it, counting what is posted to it.
struct Counting_pool final : Dem_thread_pool_interface {
    // Keeps a reference to the wrapped pool, which therefore has to outlive this object.
    explicit Counting_pool(Dem_thread_pool_interface& pool) : pool(pool) {}
    void post_task(Dem_task task) override
    {
        // Counted before forwarding, so a post is recorded even if the wrapped pool never runs the
        // task.
        ++posted;
        pool.post_task(std::move(task));
    }
    void start(unsigned workers) override { pool.start(workers); }
    void stop() override { pool.stop(); }
    std::atomic<Dem_state>* get_dem_state() override { return pool.get_dem_state(); }
    Dem_thread_pool_interface& pool;
    // Atomic because several tester threads can post through the manager at once.
    std::atomic<int> posted{0};
};

// Bounds the wait at ten seconds so that a late answer is reported as a test failure. EXPECT is
// used because ASSERT needs a void function. The future is taken by value, since get() can be
// called just once; callers holding a named future have to move it in.
template <typename T>
T wait(std::future<T> result)
{
    EXPECT_EQ(result.wait_for(10s), std::future_status::ready);
    return result.get();
}

// Origin 1 holds DTC 0x100 (severity 2, functional unit 7, records 0x10 and
// 0x20) and DTC 0x200 (severity 1, no records); origin 0x0105 is empty.
class Dem_service_manager_test : public ::testing::Test {
protected:
    Dem_service_manager_test()
    {
        // The run state is bound before the workers start, so no worker runs without it.
        pools.bind(&state);
        pools.start_pools();
        parts.pool0 = &pools.pool(0);
        parts.pool1 = &pools.pool(1);
        auto& cycle = parts.add_cycle(1);
        primary = &memories
                       .try_emplace(1, Memory_manager_dtc_config{.id = 1, .memory_origin = 1}, nullptr,
                                    &parts.dtc_groups, Clear_dtc_config{})
                       .first->second;
        memories.try_emplace(2, Memory_manager_dtc_config{.id = 2, .memory_origin = 0x0105}, nullptr, &parts.dtc_groups,
                             Clear_dtc_config{});
        // The memories get the pools themselves and not the counter, so a task posted through
        // these references leaves counting.posted unchanged.
        for (auto& [id, memory] : memories) {
            memory.set_storage_refs(&pools.pool(0), &pools.pool(1));
        }
        std::vector<Extended_data_record> records;
        records.emplace_back(record_configs[0]).add_data_element(priority);
        records.emplace_back(record_configs[1]).add_data_element(occurrence);
        // DTC 0x100 gets both records, in the order 0x10 then 0x20, which is also the order the
        // extended data tests expect in the answers.
        first = &add_dtc(1, 0x100, 2, 7, std::move(records));
        second = &add_dtc(2, 0x200, 1, 0, {});
        first_event = &parts.add_event({.id = 1, .dtc_id = 1, .operation_cycle_id = 1}, cycle, first);
        second_event = &parts.add_event({.id = 2, .dtc_id = 2, .operation_cycle_id = 1}, cycle, second);

        // The manager posts through the counter, which is what lets a test prove that a refusal
        // was given without a task.
        manager.set_thread_pool(&counting);
        manager.set_memory_managers(&memories);
        manager.set_dtc_report_properties(&mask, &format);
        // Stores the raw value of each notification. The setting test expects 1 for switching off
        // and 0 for switching on.
        manager.control_dtc_status_notifier = [this](types::ControlDtcStatusType value) {
            notified.push_back(static_cast<std::uint8_t>(value));
        };
    }
    // The workers are stopped in the destructor body, before any member is destroyed, because
    // their tasks use the DTCs, events and memories held here.
    ~Dem_service_manager_test() override { pools.stop_pools(); }

    // Builds a DTC and its properties in parts and registers it with the primary memory in both
    // directions. The priority is 0x40 + id, so id 1 gives 0x41, the byte expected later in record
    // 0x10. The fixture keeps the address of the returned DTC while another one is added, so the
    // container must not move its elements.
    Dtc& add_dtc(std::uint32_t id, std::uint32_t number, std::uint8_t severity, std::uint8_t unit,
                 std::vector<Extended_data_record> records)
    {
        auto& props = parts.props.emplace_back(Dtc_props{.id = id, .priority = static_cast<std::uint8_t>(0x40 + id)});
        auto& dtc = parts.dtcs.emplace_back(
            Dtc_config{.id = id, .functional_unit = unit, .severity = severity, .dtc_number = number, .props_id = id},
            props);
        dtc.set_records(std::move(records));
        dtc.set_trigger_setting(&parts.trigger);
        primary->add_dtc(&dtc);
        dtc.set_memory_manager(primary);
        return dtc;
    }
    // Runs work on pool 0 and returns after draining it. Callers capture locals by reference, so
    // the work must be over when this returns. It posts to the pool directly, which keeps the
    // counter for the manager's own tasks.
    void on_pool0(std::function<void()> work)
    {
        pools.pool(0).post_task({task_id::monitor_report, std::move(work), true});
        pools.drain_pool();
    }
    // Reports a failure and waits until its memory entry was captured.
    void fail(Event& event)
    {
        on_pool0([&event] { event.report_monitor_action(monitor_action::failed); });
        // Storing the entry can go on after the report itself has run, so the capture flag is
        // polled. Every poll reads the flag in a pool 0 task instead of from the test thread, next
        // to the other work of that pool.
        const bool settled = nx::testing::eventually([&] {
            bool idle = false;
            on_pool0([&] { idle = !event.get_dtc()->get_storage_trigger().is_capturing(); });
            return idle;
        });
        EXPECT_TRUE(settled) << "the capture did not finish";
    }

    // Declared before the pools, and so destroyed after them, because they hold its address.
    std::atomic<Dem_state> state{Dem_state::running};
    Dem_thread_pool_manager pools;
    // Initialised from pools, so it has to stay declared after it.
    Counting_pool counting{pools.pool(0)};
    Dem_parts parts;
    Memory_manager_map memories;
    Memory_manager_dtc* primary = nullptr;
    const Extended_data_record_config record_configs[2]{{.id = 1, .record_number = 0x10},
                                                        {.id = 2, .record_number = 0x20}};
    Internal_data_element_handler priority{priority_element};
    Internal_data_element_handler occurrence{occurrence_element};
    Dtc* first = nullptr;
    Dtc* second = nullptr;
    Event* first_event = nullptr;
    Event* second_event = nullptr;
    // The manager is given the addresses of mask and format, and its getters are expected to
    // return these values, 0x7F and 1.
    std::uint8_t mask = 0x7F;
    Dem_dtc_translation_format_type format = 1;
    // Has no lock of its own. Tests read it after the request's future was answered, which relies
    // on the notifier having run by then.
    std::vector<std::uint8_t> notified;
    Service_manager manager;
};

// Sends four kinds of request in every refusing situation: two run states, an unsupported format
// and an origin that no memory has. Each must give the code of its own return type, post nothing
// and leave the caller's outputs as they were.
TEST_F(Dem_service_manager_test, RefusalsAreAnsweredAtOnceWithTheirOwnCodes)
{
    struct Case {
        Dem_state state;
        std::uint8_t dtc_format;
        std::uint16_t origin;
        Dem_report_dtc_return_type report;
        Dem_extended_data_return_type extended;
        Dem_clear_dtc_return_type clear;
        const char* list_line;
    };
    // Origin 3 is refused because the fixture's memories have origins 1 and 0x0105. The last two
    // rows run in state running, so the refusal there comes from the request and not from the
    // state.
    const Case cases[] = {
        {Dem_state::not_initialized, 1, 1, Dem_report_dtc_return_type::dem_not_ok,
         Dem_extended_data_return_type::dem_not_ok, Dem_clear_dtc_return_type::dem_not_ok,
         "DM->DEM report_dtc_list service is finished with failure: dem_not_ok"},
        {Dem_state::preparing_for_shutdown, 1, 1, Dem_report_dtc_return_type::dem_not_ok,
         Dem_extended_data_return_type::dem_not_ok, Dem_clear_dtc_return_type::dem_not_ok,
         "DM->DEM report_dtc_list service is finished with failure: dem_not_ok"},
        {Dem_state::running, 0, 1, Dem_report_dtc_return_type::dem_invalid_dtc_format,
         Dem_extended_data_return_type::dem_invalid_dtc_format, Dem_clear_dtc_return_type::dem_invalid_dtc_format,
         "DM->DEM report_dtc_list service is finished with failure: dem_invalid_dtc_format"},
        {Dem_state::running, 1, 3, Dem_report_dtc_return_type::dem_wrong_dtcorigin,
         Dem_extended_data_return_type::dem_wrong_dtcorigin, Dem_clear_dtc_return_type::dem_wrong_dtcorigin,
         "DM->DEM report_dtc_list service is finished with failure: dem_wrong_dtcorigin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state) * 1000 + c.dtc_format * 100 + c.origin);
        // A new capture per row keeps the counts apart, as the first two rows expect the same
        // line.
        nx::testing::Log_capture log;
        state.store(c.state);
        const Dem_dtc_filter_type filter{.dtc_format = c.dtc_format, .dtc_origin = c.origin};
        // A start value no answer here would produce, so the check below shows that a refusal does
        // not write the count.
        std::uint16_t count = 99;
        std::vector<Dem_dtc_and_status_record_type> listed;
        std::vector<Dem_extended_data_record_type> extended;
        const Dem_extended_data_request_type request{
            .dtc = 0x100, .dtc_format = c.dtc_format, .dtc_origin = c.origin, .record_number = 0xFF};
        EXPECT_EQ(wait(manager.report_number_of_dtc(filter, count)), c.report);
        EXPECT_EQ(wait(manager.report_dtc_list(filter, listed)), c.report);
        EXPECT_EQ(wait(manager.get_extended_data(request, extended)), c.extended);
        EXPECT_EQ(wait(manager.clear_dtc({.dtc = all_dtcs, .dtc_format = c.dtc_format, .dtc_origin = c.origin})),
                  c.clear);
        EXPECT_EQ(counting.posted.load(), 0);
        EXPECT_EQ(count, 99);
        EXPECT_TRUE(listed.empty());
        EXPECT_TRUE(extended.empty());
        // Exactly one line: report_number_of_dtc ran in the same capture and must not log under
        // the name of the list service.
        EXPECT_EQ(log.count(c.list_line), 1U);
    }
    // The setting request answers with a bool, so it does not fit the table. A refusal gives
    // false, keeps the setting on as it was at the start, and notifies nobody.
    state.store(Dem_state::not_initialized);
    nx::testing::Log_capture log;
    EXPECT_FALSE(wait(manager.control_dtc_settings(false)));
    EXPECT_TRUE(log.contains_text("DM->DEM control_dtc_settings service ignored (DEM is preparing for shutdown)."));
    EXPECT_TRUE(manager.is_dtc_setting_on());
    EXPECT_TRUE(notified.empty());
}

TEST_F(Dem_service_manager_test, CountsAndListsByStatusMaskAndSeverity)
{
    fail(*first_event);
    // The expected rows use the status as it was read, because a failure may set more bits than
    // test_failed. The assertion below makes sure that the bit the mask rows rely on is really
    // there.
    const std::uint8_t failed_status = first->get_status();
    ASSERT_NE(failed_status & uds_status::test_failed, 0);
    struct Case {
        Dem_dtc_filter_type filter;
        std::vector<Dem_dtc_and_status_record_type> expected;
    };
    const Case cases[] = {
        // Mask 0: every DTC whatever its status, without severity bytes.
        {{.status_mask = 0}, {{.dtc = 0x100, .status = failed_status}, {.dtc = 0x200, .status = uds_status::initial}}},
        {{.status_mask = uds_status::test_failed}, {{.dtc = 0x100, .status = failed_status}}},
        {{.status_mask = uds_status::warning_indicator_requested}, {}},
        {{.status_mask = 0, .severity_filter = true, .severity = 2},
         {{.dtc = 0x100, .status = failed_status, .severity = 2, .functional_unit = 7}}},
        // Equality, not bits: 3 shares bits with both severities.
        {{.status_mask = 0, .severity_filter = true, .severity = 3}, {}},
        {{.status_mask = 0, .severity_filter = true, .severity = 1},
         {{.dtc = 0x200, .status = uds_status::initial, .severity = 1, .functional_unit = 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter.status_mask * 100 + c.filter.severity);
        std::uint16_t count = 99;
        // Starts with a foreign entry to show that a successful listing replaces the contents. For
        // a filter that matches nothing the list must end empty, not with 0xDEAD.
        std::vector<Dem_dtc_and_status_record_type> listed{{.dtc = 0xDEAD}};
        EXPECT_EQ(wait(manager.report_number_of_dtc(c.filter, count)), Dem_report_dtc_return_type::success);
        EXPECT_EQ(wait(manager.report_dtc_list(c.filter, listed)), Dem_report_dtc_return_type::success);
        EXPECT_EQ(count, c.expected.size());
        // ASSERT, because the loop below indexes both lists with the same i.
        ASSERT_EQ(listed.size(), c.expected.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].dtc, c.expected[i].dtc);
            EXPECT_EQ(listed[i].status, c.expected[i].status);
            EXPECT_EQ(listed[i].reserved, 0);
            EXPECT_EQ(listed[i].severity, c.expected[i].severity);
            EXPECT_EQ(listed[i].functional_unit, c.expected[i].functional_unit);
        }
    }
}

// Origin 0x0105 exists but holds no DTCs, so this is a success and not a wrong origin. The two
// outputs differ: the count is written as 0, while the list keeps the entry it came with, unlike a
// listing that runs as a task.
TEST_F(Dem_service_manager_test, AnEmptyMemoryAnswersWithoutATask)
{
    nx::testing::Log_capture log;
    std::uint16_t count = 99;
    std::vector<Dem_dtc_and_status_record_type> listed{{.dtc = 0xDEAD}};
    const Dem_dtc_filter_type filter{.dtc_origin = 0x0105};
    EXPECT_EQ(wait(manager.report_number_of_dtc(filter, count)), Dem_report_dtc_return_type::success);
    EXPECT_EQ(wait(manager.report_dtc_list(filter, listed)), Dem_report_dtc_return_type::success);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0].dtc, 0xDEADU);
    EXPECT_EQ(counting.posted.load(), 0);
    EXPECT_TRUE(log.contains_text("DM->DEM report_dtc_list service is finished with success."));
    EXPECT_EQ(manager.get_dtc_status_availability_mask(), 0x7F);
    EXPECT_EQ(manager.get_dtc_translation_format(), 1);
}

// The setting starts as on. Of the four requests on, off, off, on, the first and third change
// nothing and must not notify, which leaves the values 1 and 0. Monitors are initialised again on
// the change from off to on, not when switching off.
TEST_F(Dem_service_manager_test, DtcSettingNotifiesOnlyChangesAndReenablesMonitors)
{
    EXPECT_TRUE(wait(manager.control_dtc_settings(true)));
    EXPECT_TRUE(notified.empty());
    EXPECT_TRUE(parts.monitor.reasons.empty());

    EXPECT_TRUE(wait(manager.control_dtc_settings(false)));
    EXPECT_TRUE(wait(manager.control_dtc_settings(false)));
    EXPECT_EQ(notified, std::vector<std::uint8_t>{1});
    EXPECT_FALSE(manager.is_dtc_setting_on());
    EXPECT_TRUE(parts.monitor.reasons.empty());

    EXPECT_TRUE(wait(manager.control_dtc_settings(true)));
    EXPECT_EQ(notified, (std::vector<std::uint8_t>{1, 0}));
    EXPECT_TRUE(manager.is_dtc_setting_on());
    // One InitMonitor(re-enabled) per event of every DTC.
    EXPECT_EQ(parts.monitor.reasons,
              (std::vector<std::uint8_t>{init_monitor_reason::reenabled, init_monitor_reason::reenabled}));
    // All four requests post a task, including the two that change nothing.
    EXPECT_EQ(counting.posted.load(), 4);
}

// Asks for single DTCs by record number, where 0xFF selects all records of the DTC. With a memory
// entry, a record's data is its number followed by its element: 0x10 with priority 0x41, and 0x20
// with occurrence 1 after the single failure.
TEST_F(Dem_service_manager_test, ExtendedDataByRecordNumber)
{
    struct Case {
        std::uint32_t dtc;
        std::uint8_t record_number;
        bool stored;
        Dem_extended_data_return_type result;
        std::vector<std::vector<std::uint8_t>> data;
    };
    // The rows with stored == false have to stay first, since the entry made for the first stored
    // row remains for the rest of the test.
    const Case cases[] = {
        // Without a memory entry: one entry per selected record, no bytes.
        {0x100, 0xFF, false, Dem_extended_data_return_type::success, {{}, {}}},
        {0x100, 0x20, false, Dem_extended_data_return_type::success, {{}}},
        {0x100, 0x30, false, Dem_extended_data_return_type::dem_not_ok, {}},
        {0x100, 0xFE, false, Dem_extended_data_return_type::dem_not_ok, {}},
        {0x100, 0xFF, true, Dem_extended_data_return_type::success, {{0x10, 0x41}, {0x20, 0x01}}},
        {0x100, 0x10, true, Dem_extended_data_return_type::success, {{0x10, 0x41}}},
        // A DTC without records contributes nothing.
        {0x200, 0xFF, true, Dem_extended_data_return_type::dem_not_ok, {}},
        {0x300, 0xFF, true, Dem_extended_data_return_type::dem_not_ok, {}},
    };
    bool failed = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dtc + c.record_number);
        // The failure is reported once only; a second one could change the occurrence byte that
        // the rows expect as 0x01.
        if (c.stored && !failed) {
            fail(*first_event);
            failed = true;
            ASSERT_TRUE(first->is_stored());
        }
        // The foreign entry separates two kinds of failure. Where a task ran, as for record 0x30,
        // the list must come back empty; for the unknown DTC 0x300 it is not touched.
        std::vector<Dem_extended_data_record_type> records{{.dtc = 0xDEAD}};
        const Dem_extended_data_request_type request{.dtc = c.dtc, .record_number = c.record_number};
        EXPECT_EQ(wait(manager.get_extended_data(request, records)), c.result);
        if (c.dtc == 0x300) {
            continue; // refused before any task: the list is left as it was
        }
        ASSERT_EQ(records.size(), c.data.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].dtc, c.dtc);
            // Comparing with the first DTC is enough, because the rows for 0x200 return no records
            // and never get here.
            EXPECT_EQ(records[i].status, first->get_status());
            EXPECT_EQ(records[i].data, c.data[i]);
        }
    }
}

// With all DTCs selected, one without a matching record is skipped and does not fail the request.
// The result is dem_not_ok only if nothing matched at all, as for 0x30.
TEST_F(Dem_service_manager_test, ExtendedDataOfAllDtcsSkipsThoseWithoutTheRecord)
{
    fail(*first_event);
    for (const std::uint8_t number : {std::uint8_t{0xFF}, std::uint8_t{0x20}}) {
        SCOPED_TRACE(number);
        std::vector<Dem_extended_data_record_type> records;
        EXPECT_EQ(wait(manager.get_extended_data({.dtc = all_dtcs, .record_number = number}, records)),
                  Dem_extended_data_return_type::success);
        ASSERT_FALSE(records.empty());
        // The last record is checked because it is 0x20 in both rounds: it follows 0x10 when all
        // are selected and stands alone when asked for by number.
        EXPECT_EQ(records.back().data, (std::vector<std::uint8_t>{0x20, 0x01}));
        for (const auto& record : records) {
            EXPECT_EQ(record.dtc, 0x100U) << "0x200 has no records";
        }
    }
    // A record that no DTC has.
    std::vector<Dem_extended_data_record_type> records;
    EXPECT_EQ(wait(manager.get_extended_data({.dtc = all_dtcs, .record_number = 0x30}, records)),
              Dem_extended_data_return_type::dem_not_ok);
    EXPECT_TRUE(records.empty());
}

// An unknown DTC number in a known origin gives dem_wrong_dtc and must not stop the following
// clear of all DTCs, which removes the entry and puts the status back to its initial value.
TEST_F(Dem_service_manager_test, ClearGoesToTheMemoryOfTheOrigin)
{
    fail(*first_event);
    ASSERT_TRUE(first->is_stored());
    EXPECT_EQ(wait(manager.clear_dtc({.dtc = 0x123, .dtc_origin = 1})), Dem_clear_dtc_return_type::dem_wrong_dtc);
    EXPECT_EQ(wait(manager.clear_dtc({.dtc = all_dtcs, .dtc_origin = 1})), Dem_clear_dtc_return_type::success);
    // Lets whatever the clear left on the pool finish before the DTC is read from the test thread.
    pools.drain_pool();
    EXPECT_FALSE(first->is_stored());
    EXPECT_EQ(first->get_status(), uds_status::initial);
}

// The memory's own refusals, before any task: the limitation to clearing
// all DTCs comes before the format, and a memory without DTCs has none to
// clear.
TEST_F(Dem_service_manager_test, ClearRefusalsOfTheMemoryComeInTheirOrder)
{
    nx::testing::Log_capture log;
    Memory_manager_dtc limited(Memory_manager_dtc_config{.id = 3, .memory_origin = 4}, nullptr, &parts.dtc_groups,
                               Clear_dtc_config{.clear_dtc_limitation = 1});
    limited.set_storage_refs(&pools.pool(0), &pools.pool(1));
    // Gives limited a DTC, so that its refusals are not those of an empty memory. The DTC's own
    // memory manager stays the primary one, as set_memory_manager is not called again.
    limited.add_dtc(first);
    struct Case {
        Dem_dtc_selection_type selection;
        Dem_clear_dtc_return_type result;
    };
    // The third row breaks both rules at once, a single DTC and format 0, and expects
    // dem_wrong_dtc. That fixes the order of the two checks; the second row shows that the format
    // is refused once the limitation is met.
    for (const auto& c : std::vector<Case>{
             {{.dtc = 0x100, .dtc_format = 1}, Dem_clear_dtc_return_type::dem_wrong_dtc},
             {{.dtc = all_dtcs, .dtc_format = 0}, Dem_clear_dtc_return_type::dem_invalid_dtc_format},
             {{.dtc = 0x100, .dtc_format = 0}, Dem_clear_dtc_return_type::dem_wrong_dtc},
         }) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.selection.dtc << " format " << int{c.selection.dtc_format});
        // Calls the memory directly, so the answer cannot come from the manager's own check of the
        // format.
        EXPECT_EQ(wait(limited.clear_dtc_from_service_manager(c.selection)), c.result);
    }
    EXPECT_EQ(wait(memories.at(2).clear_dtc_from_service_manager({.dtc = all_dtcs, .dtc_origin = 0x0105})),
              Dem_clear_dtc_return_type::dem_wrong_dtc);
    EXPECT_EQ(counting.posted.load(), 0);
    EXPECT_TRUE(log.contains_text("DM->DEM clear_dtc service is finished with failure: dem_invalid_dtc_format."));
}

// Two testers clear one memory at the same moment while pool 0 is busy: the
// test-and-set lets exactly one clear in, the other is answered dem_busy at
// once, and the one let in still ends with its own result.
TEST_F(Dem_service_manager_test, OfTwoClearsOfOneMemoryAtOnceExactlyOneIsBusy)
{
    const int rounds = nx::testing::rounds(20, 300);
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        // The clear of the previous round removed the entry, so each round needs a new failure to
        // have something to clear.
        fail(*first_event);
        nx::testing::Gate busy;
        // Occupies pool 0 until the gate opens, so the clear that was let in cannot finish early.
        // Without it the first clear could be done before the second starts, and neither would be
        // busy.
        pools.pool(0).post_task({task_id::monitor_report, [&busy] { busy.pass(); }, true});
        ASSERT_TRUE(busy.wait_held());
        std::future<Dem_clear_dtc_return_type> answers[2];
        // Releases both threads together, to bring the two calls as close to each other as
        // possible.
        std::latch both(2);
        {
            // Each thread writes its own element of answers, and the end of this block joins both
            // before the elements are read.
            std::jthread one([&] {
                both.arrive_and_wait();
                answers[0] = manager.clear_dtc({.dtc = all_dtcs, .dtc_origin = 1});
            });
            std::jthread two([&] {
                both.arrive_and_wait();
                answers[1] = manager.clear_dtc({.dtc = all_dtcs, .dtc_origin = 1});
            });
        }
        int busy_answers = 0;
        int pending = -1;
        for (int k = 0; k < 2; ++k) {
            // A zero wait tells the two apart: the refused clear has its answer already, while the
            // accepted one is still behind the gate. If answers[0] is busy, pending becomes 1.
            if (answers[k].wait_for(0ms) == std::future_status::ready) {
                EXPECT_EQ(answers[k].get(), Dem_clear_dtc_return_type::dem_busy);
                ++busy_answers;
            } else {
                pending = k;
            }
        }
        EXPECT_EQ(busy_answers, 1);
        // Opened before the assertion below, which leaves the test on failure, so that the pool is
        // not left held.
        busy.open();
        ASSERT_NE(pending, -1);
        EXPECT_EQ(wait(std::move(answers[pending])), Dem_clear_dtc_return_type::success);
        EXPECT_FALSE(first->is_stored());
    }
}

// Requests of several testers keep coming while monitor reports change the
// statuses and pool 0 stops under them: every request is answered with a
// result or ended with broken_promise by the time the stop has returned, and
// the late ones that saw the run state before the stop, and post after it,
// are ended at once. None is left waiting.
TEST_F(Dem_service_manager_test, RequestsThatMeetTheStopAreEachAnsweredOrEnded)
{
    // What one tester has sent, with the memory its requests refer to. The outputs are deques
    // because emplace_back on a deque keeps references to existing elements valid, while a growing
    // vector would move elements that a task is still writing. The futures can be moved, so
    // vectors do for them.
    struct Requests {
        std::deque<std::uint16_t> counts;
        std::deque<std::vector<Dem_dtc_and_status_record_type>> lists;
        std::deque<std::vector<Dem_extended_data_record_type>> records;
        // The tasks read the request until they answer: it lives as long.
        std::deque<Dem_dtc_filter_type> filters;
        std::deque<Dem_extended_data_request_type> asks;
        std::vector<std::future<Dem_report_dtc_return_type>> reports;
        std::vector<std::future<Dem_extended_data_return_type>> extended;
        std::vector<std::future<bool>> settings;
        std::vector<std::future<Dem_clear_dtc_return_type>> clears;
        // Atomic, as the test thread polls it while the tester counts. The containers are read by
        // the test thread only after the testers were joined.
        std::atomic<int> issued{0};
    };
    constexpr int testers = 4;
    std::array<Requests, testers> requests;
    std::atomic<bool> stopped{false};
    std::atomic<int> after_stop{0};
    auto tester = [&](Requests& mine, int k) {
        // The limit is shared by the testers: they go on until about 40 requests in total were
        // begun after the stop.
        while (after_stop.load() < 40) {
            // Read before the request is made, so a request counts as late only if both pools had
            // already stopped when it began.
            const bool late = stopped.load();
            // Cycles through the five kinds of request, shifted by k so that the testers do not
            // send the same kind in step. After 50 requests a tester has sent each kind ten times.
            switch ((mine.issued.load() + k) % 5) {
            case 0:
                mine.reports.push_back(
                    manager.report_number_of_dtc(mine.filters.emplace_back(), mine.counts.emplace_back()));
                break;
            case 1:
                mine.reports.push_back(manager.report_dtc_list(mine.filters.emplace_back(), mine.lists.emplace_back()));
                break;
            case 2:
                mine.extended.push_back(manager.get_extended_data(
                    mine.asks.emplace_back(Dem_extended_data_request_type{.dtc = 0x100, .record_number = 0xFF}),
                    mine.records.emplace_back()));
                break;
            case 3:
                // Testers 0 and 2 switch the setting on, 1 and 3 switch it off, so it keeps
                // changing under the other requests.
                mine.settings.push_back(manager.control_dtc_settings(k % 2 == 0));
                break;
            default:
                mine.clears.push_back(manager.clear_dtc({.dtc = all_dtcs, .dtc_origin = 1}));
                break;
            }
            // Incremented after the future was stored, so the number covers finished calls only.
            mine.issued.fetch_add(1);
            if (late) {
                after_stop.fetch_add(1);
            }
        }
    };
    std::atomic<bool> reporting{true};
    std::jthread reporter([&] {
        for (std::uint8_t action = monitor_action::failed; reporting.load();
             action = action == monitor_action::failed ? monitor_action::passed : monitor_action::failed) {
            // Takes action by value, because the loop has changed it by the time the task runs.
            pools.pool(0).post_task({task_id::monitor_report,
                                     [this, action] {
                                         first_event->report_monitor_action(action);
                                         second_event->report_monitor_action(action);
                                     },
                                     true});
            std::this_thread::yield();
        }
    });
    {
        std::vector<std::jthread> threads;
        for (int k = 0; k < testers; ++k) {
            threads.emplace_back(tester, std::ref(requests[k]), k);
        }
        // Stops the pools only when every tester has sent at least 50 requests, so that the stop
        // meets a steady load.
        ASSERT_TRUE(nx::testing::eventually([&] {
            return std::all_of(requests.begin(), requests.end(), [](const Requests& r) { return r.issued >= 50; });
        }));
        pools.pool(1).stop();
        pools.pool(0).stop();
        // Set after both stops have returned; the testers end through this flag, and the end of
        // the block joins them.
        stopped = true;
    }
    reporting = false;
    reporter.join();
    // Returns false at the first future that is not ready without waiting, since nothing is left
    // that could answer it. A stored result of any value is accepted; a future_error must be
    // broken_promise, which is what a promise destroyed without a result leaves behind.
    auto ended = [](auto& futures) {
        for (auto& future : futures) {
            if (future.wait_for(0ms) != std::future_status::ready) {
                return false;
            }
            try {
                future.get();
            } catch (const std::future_error& error) {
                EXPECT_EQ(error.code(), std::future_errc::broken_promise);
            }
        }
        return true;
    };
    for (auto& mine : requests) {
        EXPECT_TRUE(ended(mine.reports));
        EXPECT_TRUE(ended(mine.extended));
        EXPECT_TRUE(ended(mine.settings));
        EXPECT_TRUE(ended(mine.clears));
    }
}

} // namespace
} // namespace oz::dm::dem
