/*
 * Runs the DEM against a real key-value file to pin down which bytes it stores, what it restores
 * from them and when it refuses to start. The record layout tests work on single objects and
 * compare their serialized bytes directly. The others start a whole DEM on a Storage through
 * Dem_run, report monitor results on pool 0, stop it, and then read the keys or start a second DEM
 * on them. A Storage has to outlive the runs that use it, and retention and shutdown are called by
 * each test itself, because neither helper does that on destruction.
 */
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "configuration_helper/client_configuration_manager.h"
#include "dem/dem/dem.h"
#include "nx/testing/child_process.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/temp_dir.h"
#include "oz/dm/foundation/persistency/key_value_storage_impl.h"
#include "oz/dm/foundation/persistency/persistency.h"
#include "test_builder.h"

namespace oz::dm::dem {
namespace {

using foundation::persistency::Key_value_storage_impl;
using foundation::persistency::Persistency;
using foundation::serialize::Serialized_data;
using testing::Test_builder;
using Bytes = std::vector<std::uint8_t>;

// The diagnostic manager's storage in a real JSON file.
struct Storage {
    explicit Storage(const std::string& path)
    {
        // The configuration instance is created before init() runs, and its one mapping ties the
        // Key_Value_Port short name to the file at path. A test that builds another Storage on the
        // same path therefore works on the same file.
        configuration_helper::ClientConfigurationManager::create_instance(
            {{"kvsbackend", "json"}, {"kvsdbmappings", {{{"shortname", "Key_Value_Port"}, {"path", path}}}}});
        persistency.init();
    }
    ~Storage() { persistency.shutdown(); }

    // Yields nothing whenever get_data reports false, so a key that is absent and a read that
    // failed look the same to the caller. Tests that need to tell them apart look at the DEM's
    // initialization error instead.
    std::optional<Bytes> read(const std::string& key)
    {
        Serialized_data record;
        if (!persistency.get_data(key, record).get()) {
            return std::nullopt;
        }
        return record.data;
    }
    // Plants raw bytes under a key, bypassing the DEM's serializers, and flushes them. The ASSERT
    // macros return from this function only: after a failure the calling test is marked as failed
    // but carries on.
    void write(const std::string& key, const Bytes& bytes)
    {
        Serialized_data record;
        record.data = bytes;
        ASSERT_TRUE(persistency.set_data(key, record).get());
        ASSERT_TRUE(persistency.flush().get());
    }

    // Declared before persistency, which is built with its address. Members are destroyed in
    // reverse order, so the key-value storage is still alive while persistency goes away.
    Key_value_storage_impl kvs;
    Persistency persistency{&kvs};
};

// The smallest configuration these tests use. Two runs with the same crc count as the same
// configuration; a different crc makes the DEM discard its own stored data, as with 7 followed by
// 8 below.
nlohmann::json section(std::uint32_t crc)
{
    return {{"crc_version_number", crc}, {"occurrence_counter_processing", "TEST_FAILED_BIT"}};
}

// One run of the DEM on a storage: configuration, then whatever the test
// does, then retention and shutdown as the runtime performs them.
struct Dem_run {
    Dem_run(Storage& storage, std::uint32_t crc = 7)
    {
        // Storage and builder are handed over before set_config, because that call already starts
        // the DEM: it reads the stored records and the state can be checked as soon as the
        // constructor returns.
        dem.set_persistency(storage.persistency);
        dem.set_setup_config(&builder);
        dem.set_config(section(crc));
    }
    // Posts the work and then drains the pool, so its effects are complete when this returns and a
    // lambda may capture the caller's locals by reference. With empty work it just waits for
    // whatever the DEM has queued there itself, such as the autostart of a cycle.
    void on_pool0(std::function<void()> work)
    {
        dem.get_thread_pools().pool(0).post_task({task_id::monitor_report, std::move(work), true});
        dem.get_thread_pools().drain_pool();
    }
    // Looks the event up inside the task, so the access to the DEM's objects happens on the pool
    // and not on the test's thread. In these tests action 1 leaves the event failed and action 0
    // leaves it passed.
    void report(std::uint32_t event, std::uint8_t action)
    {
        on_pool0([this, event, action] { dem.objects().events.at(event).report_monitor_action(action); });
    }
    // The DEM gets a pointer to the builder, so the builder is declared first and destroyed last.
    Test_builder builder;
    DEM dem;
};

class Dem_persistence_test : public ::testing::Test {
protected:
    // Must stay ahead of path, whose initializer already writes a file into this directory.
    nx::testing::Temp_dir dir{"dm_dem_"};
    std::string path = dir.write("dm.json", "");
    nx::testing::Log_capture log;
};

TEST(Dem_record_layout, byte_fixtures)
{
    testing::Dem_parts parts;
    auto& cycle = parts.add_cycle(1);
    parts.add_indicator(1, 0);
    parts.add_indicator(2, 3);
    // Only an event with an aging configuration gets the leading aging byte in its administrative
    // record; the plain event further down has none.
    Aging_config aging{.id = 1, .aging_cycle = 1, .threshold = 5};
    auto& event = parts.add_event({.id = 0x0102,
                                   .connected_indicators = {{.id = 1, .behavior = 1, .diagnostic_indicator_id = 1},
                                                            {.id = 2, .behavior = 1, .diagnostic_indicator_id = 2}},
                                   .operation_cycle_id = 1},
                                  cycle, nullptr, &aging);
    event.get_aging_counter().set_value(2);
    event.get_indicator_state().entry(2).restore(1, false);
    event.set_failure_cycle_counter(1);
    event.set_occurrence_counter(4);
    Serialized_data admin;
    event.serialize_administrative_data(admin);
    // Traced: aging counter 02; indicator count 00 00 00 02, high byte first; one state byte for
    // each of the two indicators; event id 01 02; failure cycle counter 01; fault detection
    // counter 00; occurrence counter 04. A change in this order makes files already written
    // unreadable, which is what the fixed bytes guard.
    EXPECT_EQ(admin.data, (Bytes{0x02, 0, 0, 0, 2, 0x01, 0x01, 0x01, 0x02, 0x01, 0x00, 0x04}));

    auto& plain = parts.add_event({.id = 7, .operation_cycle_id = 1}, cycle);
    plain.set_failure_cycle_counter(3);
    plain.set_occurrence_counter(9);
    Serialized_data plain_admin;
    plain.serialize_administrative_data(plain_admin);
    // Without aging and indicators the record shrinks to five bytes: id 00 07, failure cycle
    // counter 03, fault detection counter 00, occurrence counter 09. No placeholder marks the
    // omitted fields, so the reader has to know from the configuration whether to expect them.
    EXPECT_EQ(plain_admin.data, (Bytes{0x00, 0x07, 0x03, 0x00, 0x09}));
    EXPECT_EQ(Memory_manager_administrative_data::record_key(7), "event_admin_data7");

    // A stored DTC with two records: elements of 2 and 1 bytes, then of 4.
    testing::Test_data_element element;
    Extended_data_record_config first_config{.id = 1};
    Extended_data_record_config second_config{.id = 2};
    std::vector<Extended_data_record> records;
    records.emplace_back(first_config);
    records.back().add_data_element(element);
    records.back().add_data_element(element);
    records.emplace_back(second_config);
    records.back().add_data_element(element);
    records[0].values[0].data = {0xA1, 0xA2};
    records[0].values[1].data = {0xB1};
    records[1].values[0].data = {0xC1, 0xC2, 0xC3, 0xC4};
    auto& dtc = parts.add_dtc(1, 0x123456, nullptr, std::move(records));
    dtc.set_stored(true);
    Serialized_data dtc_record;
    dtc.serialize(dtc_record);
    // The first byte is the stored flag. Each record then has a three-byte prefix ending in its
    // length, and each element a two-byte length before its data. The first record takes (2 + 2) +
    // (2 + 1) = 7 bytes, the second 2 + 4 = 6.
    const Bytes dtc_bytes{0x01, 0x00, 0x00, 0x07, 0x00, 0x02, 0xA1, 0xA2, 0x00, 0x01,
                          0xB1, 0x00, 0x00, 0x06, 0x00, 0x04, 0xC1, 0xC2, 0xC3, 0xC4};
    EXPECT_EQ(dtc_record.data, dtc_bytes);
    // Keys carry the DTC number in decimal: 0x123456 is 1193046. The same holds for the memory id
    // below, where 0x0101 becomes 257.
    EXPECT_EQ(Memory_manager_dtc::record_key(0x123456), "dtc1193046");
    EXPECT_EQ(Memory_manager_dtc::record_key(1), "dtc1");
    EXPECT_EQ(parts.add_memory(nullptr, 0x0101).get_occurrence_order_key(), "occurence_order257");

    // Reading it back gives the same values; an empty record fails with the
    // two error lines.
    for (auto& record : dtc.get_records()) {
        // The values and the stored flag are wiped first, so that what is checked after
        // deserialize() can only come from the record.
        record.reset();
    }
    dtc.set_stored(false);
    dtc.deserialize(dtc_record);
    EXPECT_TRUE(dtc.is_stored());
    EXPECT_EQ(dtc.get_records()[1].values[0].data, (Bytes{0xC1, 0xC2, 0xC3, 0xC4}));
    nx::testing::Log_capture log;
    Serialized_data empty;
    // Not even the stored flag can be read from an empty record, so the read runs past the end and
    // throws.
    EXPECT_THROW(dtc.deserialize(empty), std::out_of_range);
    EXPECT_TRUE(log.contains_text("Json file is corrupted. It doesn't correspond with the persistency config."));
}

// Reading the administrative record back: the counters and healing states
// return, the fault detection counter does not, and a record made for
// another number of connected indicators is refused after the aging counter.
TEST(Dem_record_layout, administrative_data_read_back_and_refused)
{
    nx::testing::Log_capture log;
    testing::Dem_parts parts;
    auto& cycle = parts.add_cycle(1);
    parts.add_indicator(1, 0);
    parts.add_indicator(2, 3);
    parts.add_indicator(3, 2);
    Aging_config aging{.id = 1, .aging_cycle = 1, .threshold = 5};
    const Connected_indicator_config first{.id = 1, .behavior = 1, .diagnostic_indicator_id = 1};
    const Connected_indicator_config second{.id = 2, .behavior = 1, .diagnostic_indicator_id = 2};
    const Connected_indicator_config third{.id = 3, .behavior = 1, .diagnostic_indicator_id = 3};
    auto& event = parts.add_event({.id = 0x0102, .connected_indicators = {first, second}, .operation_cycle_id = 1},
                                  cycle, nullptr, &aging);
    // Aging 2; healed; healing counter 3 of threshold 3; FDC 5; counters 1 and 4.
    Serialized_data in;
    // The two state bytes are 01 for indicator 1 and 03 for indicator 2. Byte 05, the fault
    // detection counter, is the one that is not expected to return when the event is serialized
    // again.
    in.data = {0x02, 0, 0, 0, 2, 0x01, 0x03, 0x01, 0x02, 0x01, 0x05, 0x04};
    event.deserialize_administrative_data(in);
    EXPECT_EQ(event.get_aging_counter().get_value(), 2);
    EXPECT_TRUE(event.get_indicator_state().entry(1).is_healed());
    EXPECT_EQ(event.get_indicator_state().entry(2).get_healing_counter(), 3);
    EXPECT_TRUE(event.get_indicator_state().entry(2).is_healed()) << "a counter at its threshold is healed";
    EXPECT_EQ(event.get_failure_cycle_counter(), 1);
    EXPECT_EQ(event.get_occurrence_counter(), 4);
    Serialized_data out;
    event.serialize_administrative_data(out);
    EXPECT_EQ(out.data, (Bytes{0x02, 0, 0, 0, 2, 0x01, 0x03, 0x01, 0x02, 0x01, 0x00, 0x04}))
        << "the fault detection counter is written as 0 again";

    auto& grown = parts.add_event({.id = 0x0103, .connected_indicators = {first, second, third}, .operation_cycle_id = 1},
                                  cycle, nullptr, &aging);
    Serialized_data two_indicators;
    // The id 01 03 is the right one for this event, so the stored count of 2 against three
    // configured indicators is the only mismatch.
    two_indicators.data = {0x03, 0, 0, 0, 2, 0x01, 0x01, 0x01, 0x03, 0x01, 0x00, 0x04};
    EXPECT_THROW(grown.deserialize_administrative_data(two_indicators), std::invalid_argument);
    // The refusal is not rolled back: the aging counter read before the count was checked keeps
    // the stored value.
    EXPECT_EQ(grown.get_aging_counter().get_value(), 3) << "the aging counter comes first";
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError,
                             "nr stored indicators does not correspond to the nr of configured indicators"));

    auto& other = parts.add_event({.id = 7, .operation_cycle_id = 1}, cycle);
    Serialized_data wrong_id;
    // Stored id 8 against configured id 7; the other bytes equal a valid record for event 7.
    wrong_id.data = {0x00, 0x08, 0x03, 0x00, 0x09};
    EXPECT_THROW(other.deserialize_administrative_data(wrong_id), std::invalid_argument);
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError,
                             "Event-id from persistency stored does not correspond to the one read from json config"));
}

TEST_F(Dem_persistence_test, status_bytes_cycles_and_entries_survive_a_restart)
{
    Storage storage(path);
    {
        Dem_run run(storage);
        ASSERT_EQ(run.dem.get_state(), Dem_state::running);
        run.report(5, 1);
        run.report(9, 0);
        run.on_pool0([&] { run.dem.objects().operation_cycles.at(2).on_operation_cycle_change(cycle_state::started); });
        run.dem.retention();
        // The block ends here so that the first DEM is destroyed before its records are read and a
        // second one starts on the same storage.
        run.dem.shutdown();
    }
    // 3 events: 5 failed and confirmed (then the cycle's automatic end), 9
    // passed, 11 untested; cycle 2 started.
    EXPECT_EQ(storage.read("event_uds_status"),
              (Bytes{0, 0, 0, 3, 0, 0, 0, 5, 0x2F, 0, 0, 0, 9, 0x00, 0, 0, 0, 11, 0x50}));
    // One entry: cycle 2 as four bytes, then its state. Cycle 1 is not in the record, and the
    // second run starts it afresh.
    EXPECT_EQ(storage.read("nv_operation_cycle"), (Bytes{0, 0, 0, 1, 0, 0, 0, 2, 0}));
    EXPECT_EQ(storage.read("dem_config_crc_value"), (Bytes{0, 0, 0, 7}));
    EXPECT_EQ(storage.read("dtc1193046"), (Bytes{1}));
    // A two-byte count followed by four bytes for each DTC number, in order of occurrence.
    EXPECT_EQ(storage.read("occurence_order1"), (Bytes{0, 1, 0x00, 0x12, 0x34, 0x56}));
    EXPECT_EQ(storage.read("event_admin_data5"), (Bytes{0, 5, 1, 0, 1}));
    EXPECT_FALSE(storage.read("event_admin_data9")) << "unchanged data is not written";

    Dem_run second(storage);
    ASSERT_EQ(second.dem.get_state(), Dem_state::running);
    // Let the autostart of cycle 1 run: it restarts the restored event.
    second.on_pool0([] {});
    auto& event = second.dem.objects().events.at(5);
    // In the UDS status byte the start of a cycle clears "failed this cycle" (0x02) and sets "not
    // completed this cycle" (0x40). From the stored 0x2F that gives 0x2F - 0x02 + 0x40 = 0x6D.
    EXPECT_EQ(event.get_uds_status_byte(), 0x6D);
    EXPECT_EQ(event.get_failure_cycle_counter(), 1);
    EXPECT_EQ(event.get_occurrence_counter(), 1);
    // Restored bytes are published, and the DTC's byte is derived from them.
    EXPECT_NE(
        std::find(second.builder.event_skeleton.published.begin(), second.builder.event_skeleton.published.end(), 0x03),
        second.builder.event_skeleton.published.end());
    // The DTC's byte was derived from the restored ones quietly; the first
    // announcement is the cycle start's.
    auto& dtc = second.dem.objects().dtcs.at(1);
    EXPECT_EQ(dtc.get_status(), 0x6D);
    const auto& changes = second.builder.dtc_information.changes;
    EXPECT_NE(std::find(changes.begin(), changes.end(), Dtc_status_change{0x123456, 0x2F, 0x6D}), changes.end());
    // DTC 2 has no entry; its byte was re-derived all the same.
    EXPECT_NE(std::find(changes.begin(), changes.end(), Dtc_status_change{0x10, 0x00, 0x40}), changes.end());
    // One change for each of the two DTCs. A third entry would mean that restoring had been
    // announced as a change too.
    EXPECT_EQ(changes.size(), 2U);
    EXPECT_TRUE(dtc.is_stored());
    auto& memory = second.dem.objects().memory_managers.at(1);
    EXPECT_EQ(memory.get_entry_state(&dtc), Memory_manager_dtc::entry_stored);
    EXPECT_EQ(memory.get_occurrence_order(), (std::vector<std::uint32_t>{0x123456}));
    EXPECT_EQ(second.dem.objects().operation_cycles.at(2).get_state(), cycle_state::started);
    second.dem.shutdown();
}

TEST_F(Dem_persistence_test, a_changed_configuration_removes_only_the_dem_keys)
{
    Storage storage(path);
    {
        Dem_run run(storage, 7);
        run.report(5, 1);
        run.dem.retention();
        run.dem.shutdown();
    }
    storage.write("dcm_nb_of_invalid_attempts", {3, 0, 1});
    // Makes sure there is something to remove; otherwise the checks for missing keys below would
    // pass on a storage that never held them.
    ASSERT_TRUE(storage.read("dtc1193046"));

    Dem_run changed(storage, 8);
    EXPECT_EQ(changed.dem.get_state(), Dem_state::running);
    changed.on_pool0([] {});
    EXPECT_EQ(changed.dem.objects().events.at(5).get_uds_status_byte(), 0x50);
    // The new version is stored during startup, before any retention or shutdown. The checks run
    // while the DEM is still up, so they are not mixed with what stopping it may store.
    EXPECT_EQ(storage.read("dem_config_crc_value"), (Bytes{0, 0, 0, 8}));
    for (const char* key : {"dtc1193046", "event_uds_status", "event_admin_data5", "occurence_order1"}) {
        EXPECT_FALSE(storage.read(key)) << key;
    }
    EXPECT_EQ(storage.read("dcm_nb_of_invalid_attempts"), (Bytes{3, 0, 1}));
    changed.dem.shutdown();
}

// The version is read only where there is a storage to compare it with: one
// its field cannot hold refuses the configuration, named, as one of the
// wrong type does.
TEST_F(Dem_persistence_test, a_crc_version_beyond_32_bits_is_refused_with_its_name)
{
    Storage storage(path);
    Test_builder builder;
    // Built by hand because Dem_run takes the version as a 32-bit integer and could not carry the
    // value under test.
    DEM dem;
    dem.set_persistency(storage.persistency);
    dem.set_setup_config(&builder);
    auto beyond = section(7);
    // The largest 32-bit value is 4294967295. The half is exact in a double, so the message can
    // quote the number unchanged.
    beyond["crc_version_number"] = 4294967296.5;
    dem.set_config(beyond);
    EXPECT_FALSE(dem.is_initialized());
    EXPECT_NE(dem.get_initialization_error().find("number out of range for crc_version_number: 4294967296.5"),
              std::string::npos)
        << dem.get_initialization_error();
    dem.shutdown();
}

TEST_F(Dem_persistence_test, an_undecodable_record_removes_only_the_dem_keys_and_is_recorded)
{
    struct Case {
        const char* key;
        Bytes bytes;
    };
    // One way to break each kind of record: a version of two bytes instead of four; a count of 2
    // with a single entry; the id of event 8 under the key of event 9; no bytes at all; cycle 1
    // where the valid record names cycle 2; DTC 0x99 in place of the stored 0x123456.
    const Case cases[] = {
        {"dem_config_crc_value", {0, 7}},
        {"event_uds_status", {0, 0, 0, 2, 0, 0, 0, 5, 0x2F}},
        {"event_admin_data9", {0, 8, 0, 0, 0}},
        {"dtc1193046", {}},
        {"nv_operation_cycle", {0, 0, 0, 1, 0, 0, 0, 1, 0}},
        {"occurence_order1", {0, 1, 0, 0, 0, 0x99}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Storage storage(path);
        {
            Dem_run run(storage);
            run.report(5, 1);
            run.dem.retention();
            run.dem.shutdown();
        }
        storage.write("dcm_nb_of_invalid_attempts", {3});
        // Written after a complete valid run, and all runs here use the same version. The broken
        // key is therefore the only reason for the next start to fail, and the valid DTC record
        // shows whether the removal took place.
        storage.write(c.key, c.bytes);
        {
            Dem_run broken(storage);
            EXPECT_EQ(broken.dem.get_state(), Dem_state::not_initialized);
            EXPECT_NE(broken.dem.get_initialization_error().find(std::string("Key read: ") + c.key), std::string::npos)
                << broken.dem.get_initialization_error();
            EXPECT_TRUE(storage.read("initialization_error"));
            EXPECT_FALSE(storage.read("dtc1193046"));
            EXPECT_EQ(storage.read("dcm_nb_of_invalid_attempts"), (Bytes{3}));
            // Stopping a DEM that never initialized must leave the storage usable: the next run
            // has to start on it.
            broken.dem.retention();
            broken.dem.shutdown();
        }
        Dem_run next(storage);
        EXPECT_EQ(next.dem.get_state(), Dem_state::running) << next.dem.get_initialization_error();
        next.dem.shutdown();
        // All cases share one file, so it is emptied before the next one begins.
        storage.persistency.remove_all_data().get();
    }
}

// The storage file cannot be read: the DEM must not start empty and write
// its empty state over what is stored.
// A storage that can be made to report itself not ready.
struct Droppable_persistency final : foundation::persistency::Persistency_interface {
    explicit Droppable_persistency(Persistency& inner) : inner(inner) {}
    // The data calls are passed on even while ready is false; only is_initialized() changes its
    // answer.
    std::future<bool> get_data(const std::string& key, Serialized_data& record) override
    {
        return inner.get_data(key, record);
    }
    std::future<bool> set_data(const std::string& key, const Serialized_data& record) override
    {
        return inner.set_data(key, record);
    }
    std::future<bool> remove_data(const std::string& key) override { return inner.remove_data(key); }
    std::future<bool> remove_all_data() override { return inner.remove_all_data(); }
    std::future<bool> flush() override { return inner.flush(); }
    void init() override
    {
        // Counts just the calls made through this object. Storage has already initialized the
        // inner persistency directly, so the count starts at 0.
        ++inits;
        ready = true;
        inner.init();
    }
    bool is_initialized() override { return ready && inner.is_initialized(); }
    // Not owned: the Storage behind it must outlive this object.
    Persistency& inner;
    bool ready = true;
    int inits = 0;
};

// A storage that is not ready when the DEM stops is opened once more; the
// DEM then writes its configuration's CRC and its data into it.
TEST_F(Dem_persistence_test, a_storage_not_ready_at_shutdown_is_opened_again_and_written)
{
    Storage storage(path);
    Droppable_persistency droppable(storage.persistency);
    {
        Test_builder builder;
        DEM dem;
        dem.set_persistency(droppable);
        dem.set_setup_config(&builder);
        dem.set_config(section(7));
        ASSERT_EQ(dem.get_state(), Dem_state::running);
        dem.get_thread_pools().pool(0).post_task(
            {task_id::monitor_report, [&] { dem.objects().events.at(5).report_monitor_action(1); }, true});
        dem.get_thread_pools().drain_pool();
        // retention() is not called here, so the records checked below come from shutdown() alone.
        droppable.ready = false;
        dem.shutdown();
    }
    // A single call over the DEM's whole life: starting on a storage that was ready did not open
    // it again.
    EXPECT_EQ(droppable.inits, 1);
    ASSERT_TRUE(storage.persistency.flush().get());
    EXPECT_EQ(storage.read("dem_config_crc_value"), (Bytes{0, 0, 0, 7}));
    EXPECT_EQ(storage.read("dtc1193046"), (Bytes{1}));
    EXPECT_TRUE(storage.read("event_uds_status"));
}

TEST_F(Dem_persistence_test, a_failed_read_is_not_taken_as_nothing_stored)
{
    {
        // The block closes the storage, so the file is complete when its text is taken for the
        // comparison at the end.
        Storage storage(path);
        Dem_run run(storage);
        run.report(5, 1);
        run.dem.retention();
        run.dem.shutdown();
    }
    const std::string before = nx::testing::read_file(path);
    ASSERT_NE(before.find("dtc1193046"), std::string::npos);
    // Mode 0600 keeps other users from reading the file, while 0755 lets them enter the directory.
    // The failure is thus one of reading an existing file, not of finding it.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // The lambda gives its verdict as a return value instead of using expectations, and the status
    // checked afterwards stands for it.
    const int status = nx::testing::run_as_nobody([this] {
        Storage storage(path);
        if (storage.persistency.is_initialized()) {
            return false; // the file was readable after all
        }
        Dem_run run(storage);
        const bool refused = run.dem.get_state() == Dem_state::not_initialized &&
            run.dem.get_initialization_error().find("Key read: dem_config_crc_value") != std::string::npos;
        run.dem.retention();
        run.dem.shutdown();
        return refused;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(nx::testing::read_file(path), before);
}

} // namespace
} // namespace oz::dm::dem
