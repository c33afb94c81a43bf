#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "configuration_helper/client_configuration_manager.h"
#include "dem/dem/dem.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "nx/testing/wait.h"
#include "oz/dm/foundation/persistency/key_value_storage_impl.h"
#include "oz/dm/foundation/persistency/persistency.h"
#include "test_builder.h"

namespace oz::dm::dem {
namespace {

using namespace std::chrono_literals;
using foundation::serialize::Serialized_data;
using testing::Test_builder;

const nlohmann::json section{{"crc_version_number", 7}, {"occurrence_counter_processing", "TEST_FAILED_BIT"}};

// A configuration error of the builder, as an unknown id raises it.
struct Failing_builder final : Setup_config_interface {
    void setup(const nlohmann::json&, DEM&) override { throw std::out_of_range("_Map_base::at"); }
};

// Runs `call` and fails the test instead of hanging when it does not end.
void within_seconds(const std::function<void()>& call)
{
    auto done = std::async(std::launch::async, call);
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "the call did not finish";
    done.get();
}

enum class Start { not_initialized, running, retained, shut_down };

struct Lifecycle_case {
    Start start;
    void (DEM::*call)();
    Dem_state state_after;
    const char* log_line;
};

const Lifecycle_case lifecycle_cases[] = {
    {Start::not_initialized, &DEM::retention, Dem_state::not_initialized,
     "DM->DEM retention called while DEM is uninitialized."},
    {Start::not_initialized, &DEM::resume, Dem_state::not_initialized,
     "DM->DEM resume not executed because DEM was not initialized successfully"},
    {Start::not_initialized, &DEM::shutdown, Dem_state::shut_down,
     "Initialization error: DEM::set_config: Caught a \"_Map_base::at\" exception. Out of range error! "},
    {Start::running, &DEM::retention, Dem_state::preparing_for_shutdown, "DEM all data sent to persistency"},
    {Start::running, &DEM::resume, Dem_state::running,
     "DM->DEM resume call ignored (DEM resume was called without a previous retention call."},
    {Start::running, &DEM::shutdown, Dem_state::shut_down, "DEM all data sent to persistency"},
    {Start::retained, &DEM::retention, Dem_state::preparing_for_shutdown,
     "DM->DEM retention call ignored (DEM is already preparing for shutdown)."},
    {Start::retained, &DEM::resume, Dem_state::running, "DM->DEM resume finished ..."},
    {Start::retained, &DEM::shutdown, Dem_state::shut_down, "DM->DEM shut-down thread-pool manager ..."},
    {Start::shut_down, &DEM::retention, Dem_state::shut_down, "DM->DEM retention call ignored (DEM is shut down)."},
    {Start::shut_down, &DEM::resume, Dem_state::shut_down,
     "DM->DEM resume call ignored (DEM resume was called without a previous retention call."},
    {Start::shut_down, &DEM::shutdown, Dem_state::shut_down, "DM->DEM shutdown finished ..."},
};

TEST(Dem_lifecycle, retention_resume_and_shutdown_from_every_state)
{
    for (const auto& c : lifecycle_cases) {
        SCOPED_TRACE(c.log_line);
        Test_builder builder;
        Failing_builder failing;
        DEM dem;
        dem.set_setup_config(c.start == Start::not_initialized ? static_cast<Setup_config_interface*>(&failing)
                                                               : &builder);
        dem.set_config(section);
        if (c.start == Start::retained) {
            dem.retention();
        } else if (c.start == Start::shut_down) {
            dem.shutdown();
        }
        nx::testing::Log_capture log;
        within_seconds([&] { (dem.*c.call)(); });
        EXPECT_EQ(dem.get_state(), c.state_after);
        EXPECT_TRUE(log.contains_text(c.log_line));
        within_seconds([&] { dem.shutdown(); });
    }
}

TEST(Dem_lifecycle, resume_restarts_the_autostart_cycles_and_a_second_retention_persists_again)
{
    Test_builder builder;
    DEM dem;
    dem.set_setup_config(&builder);
    dem.set_config(section);
    auto& cycle = dem.objects().operation_cycles.at(1);
    dem.retention();
    EXPECT_EQ(cycle.get_state(), cycle_state::ended) << "automatic end";
    dem.resume();
    dem.get_thread_pools().drain_pool();
    EXPECT_EQ(cycle.get_state(), cycle_state::started) << "autostart";
    EXPECT_TRUE(dem.objects().memory_managers.at(1).is_restored());
    within_seconds([&] { dem.retention(); });
    EXPECT_EQ(cycle.get_state(), cycle_state::ended);
    dem.shutdown();
}

TEST(Dem_lifecycle, configuration_error_is_recorded_and_leaves_the_dem_down)
{
    nx::testing::Log_capture log;
    Failing_builder failing;
    DEM dem;
    dem.set_setup_config(&failing);
    dem.set_config(section);
    EXPECT_EQ(dem.get_state(), Dem_state::not_initialized);
    EXPECT_FALSE(dem.is_initialized());
    EXPECT_EQ(dem.get_initialization_error(),
              "DEM::set_config: Caught a \"_Map_base::at\" exception. Out of range error! Error occured during reading "
              "from configuration. Error is irrecuperable, please check the configuration file!");
}

// A provider that never answers must not hold the retention.
TEST(Dem_lifecycle, retention_finishes_while_a_data_element_provider_is_silent)
{
    Test_builder builder;
    builder.read_timeout = 200ms;
    builder.data_element.answer_at_once = false;
    DEM dem;
    dem.set_setup_config(&builder);
    dem.set_config(section);
    dem.get_thread_pools().pool(0).post_task(
        {task_id::monitor_report, [&] { dem.objects().events.at(9).report_monitor_action(1); }, true});
    dem.get_thread_pools().drain_pool();
    ASSERT_TRUE(dem.objects().dtcs.at(2).get_storage_trigger().is_capturing());
    within_seconds([&] { dem.retention(); });
    EXPECT_TRUE(dem.objects().dtcs.at(2).is_stored());
    EXPECT_EQ(dem.objects().dtcs.at(2).get_records()[0].record_flag, 1);
    within_seconds([&] { dem.shutdown(); });
}

// The real storage, whose flush can be made to hang.
struct Hanging_flush_storage final : foundation::persistency::Persistency_interface {
    explicit Hanging_flush_storage(const std::string& path)
    {
        configuration_helper::ClientConfigurationManager::create_instance(
            {{"kvsbackend", "json"}, {"kvsdbmappings", {{{"shortname", "Key_Value_Port"}, {"path", path}}}}});
        real.init();
    }
    ~Hanging_flush_storage() { real.shutdown(); }
    std::future<bool> get_data(const std::string& key, Serialized_data& record) override
    {
        return real.get_data(key, record);
    }
    std::future<bool> set_data(const std::string& key, const Serialized_data& record) override
    {
        return real.set_data(key, record);
    }
    std::future<bool> remove_data(const std::string& key) override { return real.remove_data(key); }
    std::future<bool> remove_all_data() override { return real.remove_all_data(); }
    std::future<bool> flush() override
    {
        ++flushes;
        if (hang) {
            std::lock_guard lock(mutex);
            return unanswered.emplace_back().get_future();
        }
        return real.flush();
    }
    void init() override { real.init(); }
    bool is_initialized() override { return real.is_initialized(); }

    foundation::persistency::Key_value_storage_impl kvs;
    foundation::persistency::Persistency real{&kvs};
    bool hang = false;
    std::atomic<int> flushes{0};
    std::mutex mutex;
    std::deque<std::promise<bool>> unanswered;
};

TEST(Dem_lifecycle, a_failed_clear_flush_ends_the_clear_and_frees_the_next_one)
{
    nx::testing::Temp_dir dir{"dm_dem_"};
    const std::string path = dir.write("dm.json", "");
    for (const bool hang : {false, true}) {
        SCOPED_TRACE(hang ? "flush never answers" : "flush fails");
        Hanging_flush_storage storage(path);
        Test_builder builder;
        builder.clear_config.clear_dtc_behavior = 0; // answer after the flush
        builder.flush_timeout = 200ms;
        DEM dem;
        dem.set_persistency(storage);
        dem.set_setup_config(&builder);
        dem.set_config(section);
        ASSERT_EQ(dem.get_state(), Dem_state::running);
        auto& memory = dem.objects().memory_managers.at(1);
        auto clear = [&] {
            dem.get_thread_pools().pool(0).post_task(
                {task_id::monitor_report, [&] { dem.objects().events.at(5).report_monitor_action(1); }, true});
            auto result = memory.clear_dtc_from_service_manager({.dtc = all_dtcs, .dtc_format = 1, .dtc_origin = 1});
            EXPECT_EQ(result.wait_for(10s), std::future_status::ready);
            return result.get();
        };
        if (hang) {
            storage.hang = true;
        } else {
            storage.real.shutdown(); // every later request answers false
        }
        EXPECT_EQ(clear(), Dem_clear_dtc_return_type::dem_clear_failed);
        EXPECT_FALSE(memory.is_clear_in_progress());
        EXPECT_EQ(clear(), Dem_clear_dtc_return_type::dem_clear_failed) << "not busy";
        within_seconds([&] { dem.retention(); });
        within_seconds([&] { dem.shutdown(); });
        storage.hang = false;
    }
}

TEST(Dem_lifecycle, a_clear_answers_success_after_the_flush)
{
    nx::testing::Temp_dir dir{"dm_dem_"};
    Hanging_flush_storage storage(dir.write("dm.json", ""));
    Test_builder builder;
    DEM dem;
    dem.set_persistency(storage);
    dem.set_setup_config(&builder);
    dem.set_config(section);
    auto& memory = dem.objects().memory_managers.at(1);
    dem.get_thread_pools().pool(0).post_task(
        {task_id::monitor_report, [&] { dem.objects().events.at(5).report_monitor_action(1); }, true});
    auto result = memory.clear_dtc_from_service_manager({.dtc = 0x123456, .dtc_format = 1, .dtc_origin = 1});
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), Dem_clear_dtc_return_type::success);
    EXPECT_EQ(dem.objects().events.at(5).get_uds_status_byte(), 0x50);
    EXPECT_EQ(memory.clear_dtc_from_service_manager({.dtc = 0x654321, .dtc_format = 1, .dtc_origin = 1}).get(),
              Dem_clear_dtc_return_type::dem_wrong_dtc);
    EXPECT_EQ(memory.clear_dtc_from_service_manager({.dtc = all_dtcs, .dtc_format = 0, .dtc_origin = 1}).get(),
              Dem_clear_dtc_return_type::dem_invalid_dtc_format);
    dem.shutdown();
    EXPECT_EQ(memory.clear_dtc_from_service_manager({.dtc = all_dtcs, .dtc_format = 1, .dtc_origin = 1}).get(),
              Dem_clear_dtc_return_type::dem_not_ok);
}

// With the volatile finish the tester hears the result before the storage
// confirmed anything: a flush that never answers delays no clear, and each
// clear asks for its flush.
TEST(Dem_lifecycle, a_volatile_finish_answers_before_the_flush_and_flushes_after_every_clear)
{
    nx::testing::Temp_dir dir{"dm_dem_"};
    Hanging_flush_storage storage(dir.write("dm.json", ""));
    Test_builder builder;
    builder.clear_config.clear_dtc_behavior = 1;
    builder.flush_timeout = 200ms;
    DEM dem;
    dem.set_persistency(storage);
    dem.set_setup_config(&builder);
    dem.set_config(section);
    ASSERT_EQ(dem.get_state(), Dem_state::running);
    auto& memory = dem.objects().memory_managers.at(1);
    dem.get_thread_pools().pool(0).post_task(
        {task_id::monitor_report, [&] { dem.objects().events.at(5).report_monitor_action(1); }, true});
    dem.get_thread_pools().drain_pool();
    storage.hang = true;
    const int before = storage.flushes.load();
    auto result = memory.clear_dtc_from_service_manager({.dtc = all_dtcs, .dtc_format = 1, .dtc_origin = 1});
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), Dem_clear_dtc_return_type::success);
    EXPECT_FALSE(memory.is_clear_in_progress());
    EXPECT_TRUE(nx::testing::eventually([&] { return storage.flushes.load() == before + 1; }));
    // A second clear of what is already clear still asks for its flush.
    EXPECT_EQ(memory.clear_dtc_from_service_manager({.dtc = all_dtcs, .dtc_format = 1, .dtc_origin = 1}).get(),
              Dem_clear_dtc_return_type::success);
    EXPECT_TRUE(nx::testing::eventually([&] { return storage.flushes.load() == before + 2; }));
    within_seconds([&] { dem.shutdown(); });
    storage.hang = false;
}

} // namespace
} // namespace oz::dm::dem
