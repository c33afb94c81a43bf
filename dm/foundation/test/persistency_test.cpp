#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ara/per/key_value_storage.h"
#include "configuration_helper/client_configuration_manager.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "oz/dm/foundation/persistency/key_value_storage_impl.h"
#include "oz/dm/foundation/persistency/persistency.h"
#include "nx/testing/wait.h"
#include "test_rounds.h"

namespace oz::dm::foundation::persistency {
namespace {

using serialize::Serialized_data;
using Bytes = std::vector<std::uint8_t>;
using Level = ara::log::LogLevel;

Serialized_data record_of(Bytes bytes)
{
    Serialized_data record;
    record.data = std::move(bytes);
    return record;
}

// The storage port of the daemon in a real file of each back end.
class Persistency_test : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        const std::string backend = GetParam();
        path = dir.file(backend == "json" ? "dm.json" : "dm.db");
        nx::testing::write_file(path, "");
        if (backend == "json") {
            configure({{"kvsbackend", "json"}, {"kvsdbmappings", {{{"shortname", "Key_Value_Port"}, {"path", path}}}}});
        } else {
            configure(
                {{"kvsbackend", "sqlite"}, {"kvs_properties", {{{"port_name", "Key_Value_Port"}, {"db_path", path}}}}});
        }
    }

    static void configure(const nlohmann::json& configuration)
    {
        configuration_helper::ClientConfigurationManager::create_instance(configuration);
    }

    nx::testing::Temp_dir dir{"dm_per_"};
    nx::testing::Log_capture log;
    std::string path;
};

TEST_P(Persistency_test, records_survive_a_restart_of_the_service)
{
    {
        Key_value_storage_impl storage;
        Persistency service(&storage);
        service.init();
        ASSERT_TRUE(service.is_initialized());
        Serialized_data record = record_of({1, 2, 3});
        auto written = service.set_data("event_uds_status", record);
        // Changing the caller's record at once does not change what is stored.
        record.data = {9};
        Serialized_data other = record_of({4});
        auto second = service.set_data("dcm_nb_of_invalid_attempts", other);
        EXPECT_TRUE(written.get());
        EXPECT_TRUE(second.get());
        EXPECT_TRUE(service.shutdown());
    }
    Key_value_storage_impl storage;
    Persistency service(&storage);
    service.init();
    Serialized_data read = record_of({7, 7, 7, 7});
    read.read_position = 3;
    read.error = true;
    ASSERT_TRUE(service.get_data("event_uds_status", read).get());
    EXPECT_EQ(read.data, (Bytes{1, 2, 3}));
    EXPECT_EQ(read.read_position, 0u);
    EXPECT_FALSE(read.error);
    EXPECT_TRUE(service.remove_data("dcm_nb_of_invalid_attempts").get());
    EXPECT_FALSE(service.remove_data("dcm_nb_of_invalid_attempts").get());
    EXPECT_TRUE(service.flush().get());
    EXPECT_TRUE(service.shutdown());
}

TEST_P(Persistency_test, operations_run_in_posting_order_without_waiting_in_between)
{
    Key_value_storage_impl storage;
    Persistency service(&storage);
    service.init();
    service.init(); // ignored while running: the worker keeps its storage
    EXPECT_EQ(log.count("Persistency::set_config persistency successfully initialized"), 1u);
    std::vector<std::future<bool>> writes;
    for (std::uint8_t i = 0; i < 10; ++i) {
        writes.push_back(service.set_data("k" + std::to_string(i), record_of({i})));
    }
    Serialized_data read;
    auto got = service.get_data("k9", read);
    // shutdown's final flush runs after all ten writes.
    EXPECT_TRUE(service.shutdown());
    for (auto& write : writes) {
        EXPECT_EQ(write.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_TRUE(write.get());
    }
    EXPECT_TRUE(got.get());
    EXPECT_EQ(read.data, (Bytes{9}));
    // After the shutdown nothing waits for a worker that is gone.
    EXPECT_FALSE(service.set_data("late", read).get());
    EXPECT_FALSE(service.shutdown());
}

TEST_P(Persistency_test, a_flush_that_cannot_reach_the_medium_is_reported_as_failed)
{
    Key_value_storage_impl storage;
    Persistency service(&storage);
    service.init();
    ASSERT_TRUE(service.set_data("event_admin_data", record_of({5})).get());
    std::filesystem::remove_all(dir.path());
    service.set_data("event_admin_data", record_of({6}));
    EXPECT_FALSE(service.flush().get());
    EXPECT_FALSE(service.shutdown());
    EXPECT_TRUE(log.contains_prefix(Level::kError, "Persistency::shutdown persistent data could not be written"));
}

// Writers on several threads meet the shutdown: every caller gets its
// answer (none is left waiting for a worker that is gone), the writes
// answered true are all stored, and each thread's last one is what stays.
TEST_P(Persistency_test, writers_of_several_threads_meet_the_shutdown)
{
    constexpr int writers = 4;
    const int per_writer = nx::testing::rounds(25, 500);
    std::vector<std::vector<std::future<bool>>> answers(writers);
    std::atomic<int> posted{0};
    {
        Key_value_storage_impl storage;
        Persistency service(&storage);
        service.init();
        std::vector<std::jthread> threads;
        for (int t = 0; t < writers; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < per_writer; ++i) {
                    answers[t].push_back(service.set_data("writer" + std::to_string(t),
                                                          record_of({static_cast<std::uint8_t>(i)})));
                    ++posted;
                }
            });
        }
        ASSERT_TRUE(nx::testing::eventually([&] { return posted.load() >= writers * per_writer / 2; }));
        EXPECT_TRUE(service.shutdown());
        for (auto& thread : threads) {
            thread.join();
        }
    }
    std::vector<int> last_stored(writers, -1);
    for (int t = 0; t < writers; ++t) {
        bool refused = false;
        for (int i = 0; i < per_writer; ++i) {
            auto& answer = answers[t][static_cast<std::size_t>(i)];
            ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready) << t << " " << i;
            const bool stored = answer.get();
            EXPECT_FALSE(stored && refused) << "a write answered after a refused one of its thread";
            refused = refused || !stored;
            if (stored) {
                last_stored[t] = i;
            }
        }
    }
    Key_value_storage_impl storage;
    Persistency service(&storage);
    service.init();
    for (int t = 0; t < writers; ++t) {
        SCOPED_TRACE(t);
        Serialized_data read;
        const bool found = service.get_data("writer" + std::to_string(t), read).get();
        ASSERT_EQ(found, last_stored[t] >= 0);
        if (found) {
            EXPECT_EQ(read.data, (Bytes{static_cast<std::uint8_t>(last_stored[t])}));
        }
    }
    EXPECT_TRUE(service.shutdown());
}

INSTANTIATE_TEST_SUITE_P(Backends, Persistency_test, ::testing::Values("json", "sqlite"));

class Key_value_storage_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file("dm.json");
        nx::testing::write_file(path, "");
        configuration_helper::ClientConfigurationManager::create_instance(nlohmann::json{
            {"kvsbackend", "json"}, {"kvsdbmappings", {{{"shortname", "Key_Value_Port"}, {"path", path}}}}});
    }

    // Entries written behind the wrapper's back, as an older or broken
    // writer would have left them.
    void raw(const std::function<void(ara::per::KeyValueStorage&)>& change)
    {
        ara::per::KeyValueStorage storage("Key_Value_Port");
        change(storage);
        storage.SyncToStorage();
    }

    nx::testing::Temp_dir dir{"dm_kvs_"};
    nx::testing::Log_capture log;
    std::string path;
};

TEST_F(Key_value_storage_test, a_record_is_two_entries_its_bytes_and_its_count)
{
    {
        Key_value_storage_impl storage;
        ASSERT_TRUE(storage.init());
        ASSERT_TRUE(storage.set_key_value("abc", record_of({1, 2, 3})));
        ASSERT_TRUE(storage.sync_to_storage());
    }
    ara::per::KeyValueStorage raw_storage("Key_Value_Port");
    EXPECT_EQ(raw_storage.GetValue("abcsize").GetUInt(), 3u);
    EXPECT_EQ(raw_storage.GetValue("abc").GetBinaryArray(), (Bytes{1, 2, 3}));
}

TEST_F(Key_value_storage_test, inconsistent_entries_read_as_failures)
{
    raw([](auto& storage) {
        storage.SetValue("nosize", ara::per::KvsType(std::string("x")));
        const Bytes two{1, 2};
        storage.SetValue("short", ara::per::KvsType(two.data(), two.size()));
        storage.SetValue("shortsize", ara::per::KvsType(3u));
    });
    Key_value_storage_impl storage;
    ASSERT_TRUE(storage.init());
    EXPECT_FALSE(storage.has_key("nosize"));
    Serialized_data record;
    EXPECT_FALSE(storage.get_key_value("short", record));
    EXPECT_TRUE(log.contains_prefix(
        Level::kError,
        "Key_value_storage_impl::get_key_value: ara::per::ExceptionLogicError exception has been thrown: "));

    // Zero bytes are stored, but the library will not read them back.
    EXPECT_TRUE(storage.set_key_value("empty", Serialized_data{}));
    EXPECT_TRUE(storage.has_key("empty"));
    EXPECT_FALSE(storage.get_key_value("empty", record));
    EXPECT_TRUE(storage.remove_key("never_there"));
    EXPECT_EQ(storage.get_all_keys().size(), 5u);
    EXPECT_FALSE(storage.ext_is_read_only());
}

TEST_F(Key_value_storage_test, a_storage_that_cannot_be_opened_leaves_the_service_uninitialised)
{
    configuration_helper::ClientConfigurationManager::create_instance(nlohmann::json{{"kvsbackend", "json"}});
    Key_value_storage_impl storage;
    Persistency service(&storage);
    service.init();
    EXPECT_FALSE(service.is_initialized());
    EXPECT_TRUE(log.contains_prefix(
        Level::kError,
        "Key_value_storage_impl::init: Persistency could not be initialized: exception has been thrown: "));
    Serialized_data untouched = record_of({8});
    untouched.error = true;
    auto got = service.get_data("event_uds_status", untouched);
    EXPECT_EQ(got.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_FALSE(got.get());
    EXPECT_EQ(untouched.data, (Bytes{8}));
    EXPECT_TRUE(untouched.error);
    EXPECT_FALSE(service.shutdown());

    // A later init that succeeds makes the service run.
    SetUp();
    service.init();
    EXPECT_TRUE(service.is_initialized());
    EXPECT_TRUE(service.set_data("k", record_of({1})).get());
    EXPECT_TRUE(service.shutdown());
}

} // namespace
} // namespace oz::dm::foundation::persistency
