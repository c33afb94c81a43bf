#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <thread>

#include "dcm/service_handler/security_access/service_handler_0x27_security_access_internal.h"
#include "dcm/test/fake_conversation.h"
#include "nx/testing/gate.h"
#include "nx/testing/log_capture.h"
#include "oz/dm/foundation/persistency/key_value_storage_interface.h"
#include "oz/dm/foundation/persistency/persistency.h"

namespace oz::dm::dcm::service_handler {
namespace {

using namespace std::chrono_literals;
using foundation::serialize::Serialized_data;
using testing::Fake_conversation;
using Bytes = std::vector<std::uint8_t>;
using Level = ara::log::LogLevel;

// A clock that moves only when a test says so.
struct Manual_clock {
    // The lambda captures this, so the Manual_clock must stay at its address and outlive every
    // factory that was given the clock. Later changes to now are seen by timers that already run.
    Delay_clock clock() { return [this] { return now; }; }
    // A plain field without a lock: move it only while no other thread is running requests.
    std::chrono::steady_clock::time_point now{};
};

// The storage under the real persistency service, kept in memory so that a
// test can read and plant records and survive "restarts" of the service.
struct Memory_storage final : foundation::persistency::Key_value_storage_interface {
    // With up false the persistency service finds its storage unavailable, although the planted
    // records are still in the map.
    bool init() override { return up; }
    bool has_key(const std::string& key) override { return records.contains(key); }
    bool get_key_value(const std::string& key, Serialized_data& record) override
    {
        // With broken_reads set, has_key still reports the record. That separates a record that
        // exists but cannot be read from one that was never written, which the counters must treat
        // differently.
        if (!records.contains(key) || broken_reads) {
            return false;
        }
        record.data = records.at(key);
        return true;
    }
    bool set_key_value(const std::string& key, const Serialized_data& record) override
    {
        // A failed write leaves the earlier record in place and does not raise writes, so writes
        // counts successful writes only.
        if (failing_writes) {
            return false;
        }
        records[key] = record.data;
        ++writes;
        return true;
    }
    bool remove_key(const std::string& key) override { return records.erase(key) == 1; }
    bool remove_all_keys() override
    {
        records.clear();
        return true;
    }
    bool sync_to_storage() override
    {
        // Counted before the outcome is decided, so a test can see that a flush was asked for even
        // when it fails.
        ++syncs;
        return !failing_syncs;
    }
    std::vector<std::string> get_all_keys() override { return {}; }
    bool ext_is_read_only() override { return false; }
    std::map<std::string, Bytes> records;
    int writes = 0;
    bool up = true;
    bool broken_reads = false;
    bool failing_writes = false;
    bool failing_syncs = false;
    int syncs = 0;
};

// Ties init and shutdown of the service to a scope. It keeps a pointer to the storage, so the
// storage must be declared before it and destroyed after it.
struct Persistency_service {
    explicit Persistency_service(Memory_storage& storage) : service(&storage) { service.init(); }
    ~Persistency_service() { service.shutdown(); }
    foundation::persistency::Persistency service;
};

// Builds a level whose delay is in milliseconds. In requests, level n is reached by sub-function
// 2n-1 for the seed and 2n for the key: level 1 by 01 and 02, level 2 by 03 and 04.
services::Security_level_config level(std::uint8_t id, std::uint8_t limit, std::uint32_t delay,
                                      bool persistent = true)
{
    services::Security_level_config config;
    config.level = id;
    config.seed_size = 4;
    config.key_size = 2;
    config.service_instance_id = "sa_" + std::to_string(id);
    config.num_failed_security_access = limit;
    config.security_delay_time = delay;
    // Only levels with this flag have their counter in the stored record, and only they are locked
    // when the record cannot be read.
    config.failed_security_access_persistent_storage = persistent;
    return config;
}

TEST(Security_access_delay_time, runs_out_once_and_restarts)
{
    Manual_clock time;
    Security_access_delay_time_factory factory(time.clock());
    // A delay of 0 creates no timer, so level 1 looks the same as level 2, which was never given
    // one.
    factory.create_delay_time(1, 0);
    EXPECT_EQ(factory.get_delay_time(1), nullptr);
    EXPECT_EQ(factory.get_delay_time(2), nullptr);

    factory.create_delay_time(1, 1000);
    time.now += 999ms;
    ASSERT_NE(factory.get_delay_time(1), nullptr);
    EXPECT_FALSE(factory.get_delay_time(1)->is_elapsed());
    // Creating a timer for a level that has one replaces it. The next check falls 1998 ms after
    // the first creation but 999 ms after this one, so it would report elapsed if the old start
    // were kept.
    factory.create_delay_time(1, 1000); // restarted from now
    time.now += 999ms;
    EXPECT_FALSE(factory.get_delay_time(1)->is_elapsed());
    time.now += 1ms;
    EXPECT_TRUE(factory.get_delay_time(1)->is_elapsed());
    // An elapsed timer is reported once and is then gone; callers must act on that one report.
    EXPECT_EQ(factory.get_delay_time(1), nullptr);

    // The largest 32-bit delay, about 49.7 days. After 49 days, or 4233600000 ms, it must still be
    // running, which would fail if the value were narrowed to a signed 32-bit number.
    factory.create_shared_delay_time(4294967295U);
    time.now += std::chrono::hours(24 * 49);
    EXPECT_FALSE(factory.get_shared_delay_time()->is_elapsed());
    // The new 10 ms delay takes the place of the running one, which had more than half a day left.
    factory.create_shared_delay_time(10);
    time.now += 10ms;
    EXPECT_TRUE(factory.get_shared_delay_time()->is_elapsed());
    EXPECT_EQ(factory.get_shared_delay_time(), nullptr);
}

struct Attempts_fixture {
    // Acts as a boot: emplace shuts the previous service down and starts a new one over the same
    // storage. With attempts = f.start(), the old counter object still exists while the new one is
    // built and goes only at the assignment, so do not use it in between.
    std::unique_ptr<Security_access_num_of_invalid_attempts> start(bool shared = false, std::uint32_t boot = 0)
    {
        service.emplace(storage);
        auto attempts = std::make_unique<Security_access_num_of_invalid_attempts>(
            service->service, services::Security_delay_config{boot, shared},
            std::make_unique<Security_access_delay_time_factory>(time.clock()), levels);
        attempts->init();
        // Comes after init because the boot delay depends on the restored counters: a level at its
        // limit can raise it above the configured value.
        attempts->set_boot_delay_time();
        return attempts;
    }
    // Takes effect at the next start(), as the counters are read then. The bytes are a count of
    // pairs, followed by one level and one counter per pair.
    void plant(Bytes record) { storage.records[invalid_attempts_key] = std::move(record); }

    // Declared first so that it is in place before anything logs and is destroyed last. The
    // storage likewise stands before the service, which shuts down while the storage still exists.
    nx::testing::Log_capture log;
    Manual_clock time;
    Memory_storage storage;
    std::optional<Persistency_service> service;
    // The two delays differ so that a test can tell which level's delay was chosen as the longest.
    std::map<std::uint8_t, services::Security_level_config> levels{{1, level(1, 3, 10000)},
                                                                   {3, level(3, 3, 20000)}};
};

// A missing record is a normal first start: it gives a warning and no lock, unlike a record that
// exists but cannot be read.
TEST(Security_access_num_of_invalid_attempts, restores_counters_of_configured_levels)
{
    Attempts_fixture f;
    auto attempts = f.start();
    EXPECT_TRUE(f.log.contains(Level::kWarn, "No persistent data available."));
    EXPECT_EQ(attempts->get_delay_state(1), Delay_state::none) << "a boot delay of 0 starts nothing";

    // Three pairs: level 1 with 2, level 3 with 5, level 5 with 1. Level 5 is not in the table and
    // is dropped, while the 5 of level 3 is restored as it stands although the limit is 3.
    f.plant({0x03, 0x01, 0x02, 0x03, 0x05, 0x05, 0x01});
    attempts = f.start();
    EXPECT_EQ(attempts->get_counter(1), 2);
    EXPECT_EQ(attempts->get_counter(3), 5);
    EXPECT_TRUE(f.log.contains_text("security level 5 not configured any more. Counter ignored."));
}

TEST(Security_access_num_of_invalid_attempts, a_restart_at_the_limit_takes_the_longest_delay_in_either_mode)
{
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared);
        Attempts_fixture f;
        // Both levels stand at their limit of 3, so the boot delay is the largest of 5000, 10000
        // and 20000. Level 1 then waits 20000 ms even with per-level delays, not its own 10000.
        f.plant({0x02, 0x01, 0x03, 0x03, 0x03});
        auto attempts = f.start(shared, 5000);
        EXPECT_TRUE(f.log.contains_text("Calculated security delay on boot is 20000"));
        f.time.now += 19999ms;
        EXPECT_EQ(attempts->get_delay_state(1), Delay_state::running);
        f.time.now += 1ms;
        EXPECT_EQ(attempts->get_delay_state(1), Delay_state::elapsed);
        // The elapsed state is handed out once; the query before this one consumed it.
        EXPECT_EQ(attempts->get_delay_state(1), Delay_state::none);
    }
    Attempts_fixture below;
    // Level 1 has 2 of 3 attempts, so no level is at its limit and the configured boot delay of
    // 5000 applies alone.
    below.plant({0x01, 0x01, 0x02});
    auto attempts = below.start(false, 5000);
    EXPECT_TRUE(below.log.contains_text("Calculated security delay on boot is 5000"));
}

// Whatever cannot be read whole, the storage or the record, may have held a
// lockout: reading it as "no attempts" would undo that lockout.
TEST(Security_access_num_of_invalid_attempts, a_record_that_cannot_be_read_whole_starts_each_stored_level_locked)
{
    // The first two cases hold a complete record that cannot be reached; the other three can be
    // read but are shorter than their count byte promises, or have no count byte at all.
    const struct {
        const char* name;
        bool down;
        bool broken_reads;
        Bytes record;
    } cases[] = {
        {"storage down", true, false, {0x01, 0x01, 0x01}},
        {"the record cannot be read", false, true, {0x01, 0x01, 0x01}},
        {"the record cut within a pair", false, false, {0x02, 0x01, 0x02}},
        {"the record cut after its count", false, false, {0x02}},
        {"the record cut to nothing", false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Attempts_fixture f;
        // Level 7 has the longest delay but no stored counter. If it were wrongly treated as
        // locked, the boot delay below would be 50000 instead of 20000.
        f.levels.emplace(7, level(7, 2, 50000, false));
        f.plant(c.record);
        // The faults must be set before start(), since the record is read there.
        f.storage.up = !c.down;
        f.storage.broken_reads = c.broken_reads;
        std::unique_ptr<Security_access_num_of_invalid_attempts> attempts;
        ASSERT_NO_THROW(attempts = f.start());
        EXPECT_TRUE(f.log.contains(Level::kError, "Persistent data cannot be read"));
        // The counter is set to the level's limit, not to the 1 in the record, so the level
        // behaves as if its attempts were used up.
        EXPECT_EQ(attempts->get_counter(1), 3);
        EXPECT_EQ(attempts->get_counter(3), 3);
        EXPECT_EQ(attempts->get_counter(7), 0) << "a level without storage has nothing to forget";
        EXPECT_TRUE(f.log.contains_text("Calculated security delay on boot is 20000"));
        f.time.now += 19999ms;
        EXPECT_EQ(attempts->get_delay_state(1), Delay_state::running);

        // The storage back within the run: the stored count is not lowered.
        f.storage.up = true;
        f.storage.broken_reads = false;
        // Only the service is initialised again; the counter object goes on with the values it
        // assumed at its start.
        f.service->service.init();
        // Raises the counter from 3 to 4. Beyond the limit nothing is written, so the record stays
        // byte for byte as planted.
        attempts->increment(1);
        EXPECT_EQ(f.storage.records.at(invalid_attempts_key), c.record);
    }
}

TEST(Security_access_num_of_invalid_attempts, counts_persist_up_to_the_limit_and_reset)
{
    Attempts_fixture f;
    // Level 7 combines two special cases: a limit of 0, which counts as reached without any
    // attempt, and a counter that is kept out of the stored record.
    f.levels.emplace(7, level(7, 0, 100, false));
    auto attempts = f.start();
    for (int i = 1; i <= 3; ++i) {
        attempts->increment(1);
        // One count byte and two pairs make 5 bytes. With level 7 included there would be 7.
        EXPECT_EQ(f.storage.records.at(invalid_attempts_key).size(), 5U); // levels 1 and 3
    }
    const int writes = f.storage.writes;
    attempts->increment(1);
    EXPECT_EQ(attempts->get_counter(1), 4);
    EXPECT_EQ(f.storage.writes, writes) << "beyond the limit nothing is written";
    EXPECT_TRUE(attempts->is_attempt_limit_reached(1));
    EXPECT_TRUE(attempts->is_attempt_limit_reached(7)) << "a limit of 0 is reached at once";
    // Level 9 is not in the table, and an unknown level must not read as locked.
    EXPECT_FALSE(attempts->is_attempt_limit_reached(9));

    // After a restart the stored counter is the limit.
    attempts = f.start();
    // The fourth attempt raised only the counter in memory to 4; the last value written was 3.
    EXPECT_EQ(attempts->get_counter(1), 3);

    attempts->reset_counter(3);
    EXPECT_EQ(f.storage.writes, writes) << "a counter at 0 is not written";
    // The restart at the limit put level 1 under a boot delay of 10000 ms. This shorter delay has
    // to replace it, since the clock moves on by only 100 ms before the counter is expected to
    // clear.
    attempts->set_delay_time(100, 1);
    f.time.now += 100ms;
    attempts->reset_all_elapsed_delay_timers();
    EXPECT_EQ(attempts->get_counter(1), 0);
    // Only level 1 had a count to clear, so the pass costs a single write.
    EXPECT_EQ(f.storage.writes, writes + 1);
}

// A write or a flush that fails is an error; the flush is asked for after a
// failed write too, memory keeps the new count, and the next write stores
// it.
TEST(Security_access_num_of_invalid_attempts, a_failed_write_or_flush_keeps_the_count_for_the_next_write)
{
    const std::string failed = "Security_access_num_of_invalid_attempts::write_data_to_persistent_memory: Data could "
                               "not be written to persistency, write/flush operation failed!";
    // Exactly one of the two operations fails in each pass, so the same error text is checked for
    // both causes.
    for (const bool write_fails : {true, false}) {
        SCOPED_TRACE(write_fails ? "the write fails" : "the flush fails");
        Attempts_fixture f;
        auto attempts = f.start();
        f.storage.failing_writes = write_fails;
        f.storage.failing_syncs = !write_fails;
        // Taken after start() so that flushes made while starting do not count towards the one
        // expected from increment.
        const int syncs = f.storage.syncs;
        attempts->increment(1);
        EXPECT_EQ(attempts->get_counter(1), 1);
        EXPECT_EQ(f.storage.syncs, syncs + 1);
        EXPECT_EQ(f.log.count(failed), 1u);
        EXPECT_TRUE(f.log.contains(Level::kError, failed));
        EXPECT_FALSE(f.log.contains_text("Data has been written successfully to persistency!"));

        f.storage.failing_writes = false;
        f.storage.failing_syncs = false;
        // The record is written as a whole, so the write caused by level 3 also carries level 1's
        // count of 1. The restart below relies on this.
        attempts->increment(3);
        EXPECT_TRUE(f.log.contains(Level::kInfo, "Data has been written successfully to persistency!"));
        attempts = f.start();
        EXPECT_EQ(attempts->get_counter(1), 1) << "the count of the failed write was lost";
        EXPECT_EQ(attempts->get_counter(3), 1);
    }
}

// One timer for all levels: once it has run out, every counter returns to 0
// with one write, and a second pass finds nothing to do.
TEST(Security_access_num_of_invalid_attempts, an_elapsed_shared_delay_resets_every_counter_with_one_write)
{
    Attempts_fixture f;
    auto attempts = f.start(true);
    attempts->increment(1);
    attempts->increment(1);
    attempts->increment(3);
    // Given for level 1, but with a shared delay it is the one timer that level 3 is asked about
    // next.
    attempts->set_delay_time(100, 1);
    EXPECT_EQ(attempts->get_delay_state(3), Delay_state::running) << "the delay of one level is every level's";
    const int writes = f.storage.writes;
    // A pass while the delay runs must leave the counts of 2 and 1 alone; the same call 100 ms
    // later clears both.
    attempts->reset_all_elapsed_delay_timers();
    EXPECT_EQ(attempts->get_counter(1), 2) << "a running delay resets nothing";
    f.time.now += 100ms;
    attempts->reset_all_elapsed_delay_timers();
    EXPECT_EQ(attempts->get_counter(1), 0);
    EXPECT_EQ(attempts->get_counter(3), 0);
    EXPECT_EQ(f.storage.writes, writes + 1);
    EXPECT_EQ(f.log.count("Security_access_num_of_invalid_attempts::reset_all_counters: Counters for all levels reset."),
              1U);
    // A second delay runs out with both counters already at 0, so the pass must neither write nor
    // log another reset.
    attempts->set_delay_time(100, 1);
    f.time.now += 100ms;
    attempts->reset_all_elapsed_delay_timers();
    EXPECT_EQ(f.storage.writes, writes + 1) << "counters already at 0 are not written";
    EXPECT_EQ(f.log.count("Counters for all levels reset."), 1U);
}

// One SecurityAccess application per level: seeds are 4 bytes, the key is
// the seed's first two bytes; `hold` makes the next call wait for a cancel.
struct Application final : app_interface::Security_access_interface {
    void start_find_service() override { ++searches; }
    void stop_find_service() override { --searches; }
    Uds_response_code_type get_seed(const Bytes& record, const Meta_info&, Bytes& seed,
                                    const app_interface::Context& context) override
    {
        {
            // Testers ask for seeds from several threads at once, and push_back on a shared vector
            // needs the lock. The steering fields have no lock and are set while no request is
            // running.
            std::lock_guard lock(records_mutex);
            records.push_back(record);
        }
        // The exchange takes the gate away in the same step, so one call is held and later seed
        // requests pass. Otherwise the second tester of the lockout test would be stopped as well.
        if (auto* gate = seed_gate.exchange(nullptr)) {
            gate->pass();
        }
        // A cancelled call returns 0 without adding a seed, so the code alone looks like success;
        // the handler has to notice the cancel itself.
        if (wait(context)) {
            return 0;
        }
        seed.insert(seed.end(), {0x11, 0x22, 0x33, 0x44});
        return seed_code;
    }
    // A wrong key can be refused in two ways: with key_code set, as an error code in the return
    // value, otherwise as a nonzero result next to a return of 0. The handler must count both.
    Uds_response_code_type compare_key(const Bytes& key, const Meta_info&, std::uint8_t& result,
                                       const app_interface::Context& context) override
    {
        if (wait(context)) {
            return 0;
        }
        if (key != Bytes{0x11, 0x22} && key_code != 0) {
            return key_code; // the application's error for a wrong key
        }
        result = key == Bytes{0x11, 0x22} ? 0 : outcome;
        return 0;
    }
    // Only counts the call. A held request is released by the cancel flag of its context, which
    // wait() polls.
    void cancel(const Meta_info&) override { ++cancels; }
    bool wait(const app_interface::Context& context)
    {
        if (!hold) {
            return false;
        }
        // Cleared before the signal so that just one call is held. The promise can be fulfilled
        // once and its future fetched once, so an Application can hold one call in its lifetime.
        hold = false;
        held.set_value();
        // There is no time limit: a test that sets hold must also cancel the request, or its
        // worker thread does not end.
        while (!context.is_cancel_requested()) {
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    Uds_response_code_type seed_code = 0;
    Uds_response_code_type key_code = 0;
    // Any value but 0 marks the key as invalid, and tests use both 1 and 2.
    std::uint8_t outcome = 1;
    bool hold = false;
    std::promise<void> held;
    // The next seed is held there until the test opens it.
    std::atomic<nx::testing::Gate*> seed_gate{nullptr};
    std::mutex records_mutex;
    std::vector<Bytes> records;
    int searches = 0;
    int cancels = 0;
};

// The manager owns the interfaces it gets, so each one is a thin Forward to a single Application.
// That lets a test steer and inspect the application for all levels, and its state survives a
// restart of the handler.
struct Factory final : app_interface::App_interface_factory {
    struct Forward final : app_interface::Security_access_interface {
        explicit Forward(Application& a) : a(a) {}
        void start_find_service() override { a.start_find_service(); }
        void stop_find_service() override { a.stop_find_service(); }
        Uds_response_code_type get_seed(const Bytes& r, const Meta_info& m, Bytes& s,
                                        const app_interface::Context& c) override
        {
            return a.get_seed(r, m, s, c);
        }
        Uds_response_code_type compare_key(const Bytes& k, const Meta_info& m, std::uint8_t& r,
                                           const app_interface::Context& c) override
        {
            return a.compare_key(k, m, r, c);
        }
        void cancel(const Meta_info& m) override { a.cancel(m); }
        Application& a;
    };
    std::unique_ptr<app_interface::Security_access_interface>
    create_security_access_interface(const std::string&) override
    {
        return std::make_unique<Forward>(application);
    }
    Application application;
};

// One interface per level, each searched for on its own even when two
// levels name the same instance; a request's share outlives the manager.
TEST(Security_access_interface_manager, one_interface_per_level_and_shares_outlive_it)
{
    // Counts searches over all interfaces it made and records the names asked for. Each Counted
    // refers back to the factory, so the factory is declared before the share that outlives the
    // manager.
    struct Counting_factory final : app_interface::App_interface_factory {
        struct Counted final : app_interface::Security_access_interface {
            explicit Counted(Counting_factory& f) : f(f) {}
            void start_find_service() override { ++f.started; }
            void stop_find_service() override { ++f.stopped; }
            Uds_response_code_type get_seed(const Bytes&, const Meta_info&, Bytes&,
                                            const app_interface::Context&) override
            {
                return 0;
            }
            Uds_response_code_type compare_key(const Bytes&, const Meta_info&, std::uint8_t&,
                                               const app_interface::Context&) override
            {
                return 0;
            }
            void cancel(const Meta_info&) override {}
            Counting_factory& f;
        };
        std::unique_ptr<app_interface::Security_access_interface>
        create_security_access_interface(const std::string& id) override
        {
            ids.push_back(id);
            return std::make_unique<Counted>(*this);
        }
        std::vector<std::string> ids;
        int started = 0;
        int stopped = 0;
    } factory;

    auto same = level(3, 3, 100);
    same.service_instance_id = "sa_1";
    const Security_access_interface_manager::Level_table levels{{1, level(1, 3, 100)}, {3, same}};
    std::shared_ptr<app_interface::Security_access_interface> held;
    {
        Security_access_interface_manager manager(factory);
        EXPECT_EQ(manager.get_interface(1), nullptr) << "before create_interfaces";
        // An empty table is valid for both calls and touches no interface.
        manager.create_interfaces({});
        manager.stop_interfaces({});
        EXPECT_EQ(factory.started + factory.stopped, 0);

        manager.create_interfaces(levels);
        // The same name is asked for twice, which shows that interfaces are kept by level and not
        // shared by instance name.
        EXPECT_EQ(factory.ids, (std::vector<std::string>{"sa_1", "sa_1"}));
        EXPECT_EQ(factory.started, 2);
        ASSERT_NE(manager.get_interface(1), nullptr);
        EXPECT_NE(manager.get_interface(1), manager.get_interface(3));
        EXPECT_EQ(manager.get_interface(2), nullptr);
        held = manager.get_interface(3);
        manager.stop_interfaces(levels);
        EXPECT_EQ(factory.stopped, 2);
    }
    // The manager is gone here, so this call works only because held shares ownership of the
    // interface.
    held->start_find_service();
    EXPECT_EQ(factory.started, 3) << "still alive";
}

// A handler with two levels, 1 and 2, over the same kind of clock and storage as the counter
// tests. Storage, clock, application and conversation survive start(); the service and the handler
// are rebuilt by it.
struct Handler_fixture {
    explicit Handler_fixture(bool shared = false)
    {
        levels.emplace(2, level(2, 3, 100));
        // Level 2 needs exactly two record bytes after the sub-function, so 27 03 AA is refused
        // with 0x13 and 27 03 AA BB is accepted. Level 1 takes none.
        levels.at(2).access_data_record_size = 2;
        start(shared);
        // Done once here and not in start(), because the conversation and its permission object
        // live on while handlers are replaced.
        conversation.permission.register_access_change_handler(&conversation.data, 0);
    }
    void start(bool shared = false)
    {
        // The old handler goes first, because its counters work with the service that the next
        // line destroys.
        handler.reset();
        service.emplace(storage);
        handler.emplace(std::make_unique<acceptance::Acceptance>(nlohmann::json::object(), 0x27), levels,
                        std::make_unique<Security_access_num_of_invalid_attempts>(
                            service->service, services::Security_delay_config{0, shared},
                            std::make_unique<Security_access_delay_time_factory>(time.clock()), levels),
                        std::make_unique<Security_access_interface_manager>(factory));
        // The handler is given a pointer, so the table is declared before the handler and outlives
        // it.
        handler->set_service_table(&table);
    }
    // The answer: the positive response, or {0x7F, code}; nothing: empty.
    Bytes run(Bytes request, Fake_conversation* other = nullptr)
    {
        // Without other the fixture's own conversation is used. Calls made in parallel must each
        // pass a different conversation, since its request and answers are overwritten here.
        auto& c = other != nullptr ? *other : conversation;
        c.request->get_payload() = std::move(request);
        c.positive.clear();
        c.negative.clear();
        handler->prepare_context(c);
        handler->execute(c);
        handler->finish_request(c);
        EXPECT_LE(c.positive.size() + c.negative.size(), 1U);
        if (!c.positive.empty()) {
            return c.positive[0];
        }
        // An empty result means that nothing was sent, which is told apart from both kinds of
        // answer.
        return c.negative.empty() ? Bytes{} : Bytes{0x7F, c.negative[0]};
    }

    nx::testing::Log_capture log;
    Manual_clock time;
    Memory_storage storage;
    Factory factory;
    std::map<std::uint8_t, services::Security_level_config> levels{{1, level(1, 3, 10000)}};
    services::Service_table table{[] {
        std::map<std::uint8_t, services::Service_config> services;
        services.emplace(0x27, services::Service_config({}, {}));
        return services;
    }()};
    std::optional<Persistency_service> service;
    std::optional<Service_handler_0x27_security_access_internal> handler;
    Fake_conversation conversation{{}};
};

// A positive response starts with the service identifier plus 0x40, so 0x27 becomes 0x67. The
// sub-function and the four seed bytes follow.
const Bytes seed_1{0x67, 0x01, 0x11, 0x22, 0x33, 0x44};
const Bytes good_key{0x27, 0x02, 0x11, 0x22};
const Bytes bad_key{0x27, 0x02, 0x99, 0x99};

TEST(Security_access, login_the_zero_seed_and_the_order_of_requests)
{
    Handler_fixture f;
    // One search per configured level, though both end in the same Application.
    EXPECT_EQ(f.factory.application.searches, 2);
    struct Step {
        Bytes request;
        Bytes answer;
    };
    // The steps share one conversation, so each answer depends on the steps before it. The record
    // AA BB would be too long for level 1, as 00 was in the second step, but for an unlocked level
    // the zero seed comes instead of 0x13.
    const std::vector<Step> steps{
        {{0x27, 0x02, 0x11, 0x22}, {0x7F, 0x12}}, // no seed ever: level 0 is not configured
        {{0x27, 0x01, 0x00}, {0x7F, 0x13}},
        {{0x27, 0x05}, {0x7F, 0x12}},
        {{0x27, 0x01}, seed_1},
        {{0x27, 0x04, 0x11, 0x22}, {0x7F, 0x24}}, // counted; the seed stays pending
        {{0x27, 0x02, 0x11}, {0x7F, 0x13}},       // counted
        {good_key, {0x67, 0x02}},
        {{0x27, 0x01, 0xAA, 0xBB}, {0x67, 0x01, 0x00, 0x00, 0x00, 0x00}}, // already unlocked
        {good_key, {0x7F, 0x24}},
        {{0x27, 0x03, 0xAA}, {0x7F, 0x13}},
        {{0x27, 0x03, 0xAA, 0xBB}, {0x67, 0x03, 0x11, 0x22, 0x33, 0x44}},
        {{0x27, 0x04, 0x11, 0x22}, {0x67, 0x04}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(::testing::PrintToString(step.request));
        EXPECT_EQ(f.run(step.request), step.answer);
    }
    EXPECT_EQ(f.conversation.permission.get_security_level(), 2);
    // The application gets the access data record alone, without the service identifier and
    // sub-function.
    EXPECT_EQ(f.factory.application.records.back(), (Bytes{0xAA, 0xBB}));
    EXPECT_TRUE(f.storage.records.contains(invalid_attempts_key));
    f.handler->shutdown();
    EXPECT_EQ(f.factory.application.searches, 0);
}

TEST(Security_access, invalid_keys_lock_the_level_until_the_delay_has_run_out_also_across_a_restart)
{
    Handler_fixture f;
    f.factory.application.outcome = 2; // any outcome but 0 is an invalid key
    EXPECT_EQ(f.run({0x27, 0x01}), seed_1);
    EXPECT_EQ(f.run(bad_key), (Bytes{0x7F, 0x35}));
    EXPECT_EQ(f.run(bad_key), (Bytes{0x7F, 0x24})) << "an invalid key spends the seed";
    EXPECT_EQ(f.run({0x27, 0x01}), seed_1);
    // Third count: the first wrong key, the key sent without a seed, and this one. Reaching the
    // limit of 3 turns the answer from 0x35 into 0x36 and starts the delay.
    EXPECT_EQ(f.run(bad_key), (Bytes{0x7F, 0x36}));
    EXPECT_EQ(f.run({0x27, 0x01}), (Bytes{0x7F, 0x37}));
    EXPECT_EQ(f.run({0x27, 0x03, 0xAA, 0xBB}), (Bytes{0x67, 0x03, 0x11, 0x22, 0x33, 0x44}))
        << "per-level delays leave other levels alone";

    // A restart within the delay: the stored counter locks level 1 again.
    f.start();
    EXPECT_EQ(f.run({0x27, 0x01}), (Bytes{0x7F, 0x37}));
    // The delay began anew at the restart, so its full 10000 ms must pass from there.
    f.time.now += 10000ms;
    EXPECT_EQ(f.run({0x27, 0x01}), seed_1);
    EXPECT_TRUE(f.log.contains_text("for level 1 required delay time expired."));
    EXPECT_EQ(f.run(good_key), (Bytes{0x67, 0x02}));
}

// The runtime's retention clears a counter whose delay has run out, so that
// a restart afterwards does not lock the level again.
TEST(Security_access, retention_clears_the_counters_whose_delay_has_run_out)
{
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared);
        Handler_fixture f(shared);
        f.factory.application.outcome = 2;
        // An invalid key spends its seed, so every attempt asks for a new one. Three rounds reach
        // the limit of level 1.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(f.run({0x27, 0x01}), seed_1);
            f.run(bad_key);
        }
        EXPECT_EQ(f.run({0x27, 0x01}), (Bytes{0x7F, 0x37}));
        // The delay still runs, so the counter must stay stored; the restart that follows proves
        // it by locking again.
        f.handler->retention();
        f.start();
        EXPECT_EQ(f.run({0x27, 0x01}), (Bytes{0x7F, 0x37})) << "a retention within the delay changes nothing";
        f.time.now += 10000ms;
        f.handler->retention();
        EXPECT_TRUE(f.log.contains(Level::kInfo, "Service_handler_0x27_security_access_internal::retention"));
        // Without the retention before it, this restart would find the counter still at 3 and
        // start another delay.
        f.start();
        EXPECT_EQ(f.run({0x27, 0x01}), seed_1);
    }
}

TEST(Security_access, an_application_error_for_a_key_counts_and_spends_the_seed)
{
    Handler_fixture f;
    f.factory.application.key_code = 0x35;
    EXPECT_EQ(f.run({0x27, 0x01}), seed_1);
    EXPECT_EQ(f.run(bad_key), (Bytes{0x7F, 0x35}));
    EXPECT_EQ(f.run(bad_key), (Bytes{0x7F, 0x24})) << "the seed is spent";
    EXPECT_EQ(f.run({0x27, 0x01}), seed_1);
    // The handler's own 0x36 takes the place of the 0x35 that the application returned, as this
    // key is the one that reaches the limit.
    EXPECT_EQ(f.run(bad_key), (Bytes{0x7F, 0x36})) << "the third count reaches the limit";
    EXPECT_EQ(f.run({0x27, 0x01}), (Bytes{0x7F, 0x37}));
    f.start();
    EXPECT_EQ(f.run({0x27, 0x01}), (Bytes{0x7F, 0x37})) << "the lock is stored";
}

TEST(Security_access, a_cancelled_key_comparison_is_not_counted_but_spends_the_seed)
{
    Handler_fixture f;
    EXPECT_EQ(f.run({0x27, 0x01}), seed_1);
    // Set after the seed was fetched, because the next application call of either kind is the one
    // that is held.
    f.factory.application.hold = true;
    auto held = f.factory.application.held.get_future();
    f.conversation.request->get_payload() = bad_key;
    f.conversation.positive.clear();
    // Run here and not in the worker, so that the context exists before cancel is called.
    f.handler->prepare_context(f.conversation);
    std::jthread worker([&] {
        f.handler->execute(f.conversation);
        f.handler->finish_request(f.conversation);
    });
    // Waits until compare_key has really been entered; a cancel before that would test another
    // path.
    held.wait();
    ASSERT_EQ(f.handler->cancel(f.conversation).wait_for(10s), std::future_status::ready);
    worker.join();
    EXPECT_TRUE(f.conversation.positive.empty());
    EXPECT_TRUE(f.conversation.negative.empty());
    EXPECT_EQ(f.run(good_key), (Bytes{0x7F, 0x24})) << "the seed is spent";
    EXPECT_EQ(f.run({0x27, 0x01}), seed_1);
    // The key without a seed was the first count and this is the second. Had the cancelled
    // comparison counted too, this would be the third and answer 0x36.
    EXPECT_EQ(f.run(bad_key), (Bytes{0x7F, 0x35})) << "two counts of three: the cancel was not counted";
}

TEST(Security_access, the_zero_seed_of_the_active_level_drops_a_pending_seed)
{
    Handler_fixture f;
    EXPECT_EQ(f.run({0x27, 0x01}), seed_1);
    EXPECT_EQ(f.run(good_key), (Bytes{0x67, 0x02}));
    // Level 1 is unlocked and a seed for level 2 is now pending; this is the seed that the next
    // request for level 1 must discard.
    EXPECT_EQ(f.run({0x27, 0x03, 0xAA, 0xBB}), (Bytes{0x67, 0x03, 0x11, 0x22, 0x33, 0x44}));
    const auto asked = f.factory.application.records.size();
    EXPECT_EQ(f.run({0x27, 0x01}), (Bytes{0x67, 0x01, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(f.factory.application.records.size(), asked) << "the application is not asked";
    EXPECT_EQ(f.run({0x27, 0x04, 0x11, 0x22}), (Bytes{0x7F, 0x24})) << "the seed of 27 03 is gone";
    EXPECT_EQ(f.conversation.permission.get_security_level(), 1);
}

TEST(Security_access, a_seed_survives_the_release_at_the_end_of_its_default_session_request)
{
    Handler_fixture f;
    EXPECT_EQ(f.run({0x27, 0x01}), seed_1);
    // The conversation is already in the default session, so no session is left and the seed stays
    // valid. The same call made from session 3 drops it.
    f.conversation.permission.reset_to_default_session();
    EXPECT_EQ(f.run(good_key), (Bytes{0x67, 0x02}));
}

TEST(Security_access, a_shared_delay_locks_every_level)
{
    Handler_fixture f(true);
    // Changed after the handler was built; the expected 0x36 depends on the handler seeing the new
    // value. With a limit of 0 the first invalid key already locks.
    f.levels.at(1).num_failed_security_access = 0;
    EXPECT_EQ(f.run({0x27, 0x01}), seed_1);
    EXPECT_EQ(f.run(bad_key), (Bytes{0x7F, 0x36}));
    // Level 2 had no failed attempt of its own; only the shared timer refuses it.
    EXPECT_EQ(f.run({0x27, 0x03, 0xAA, 0xBB}), (Bytes{0x7F, 0x37}));
}

TEST(Security_access, seeds_and_unlocks_do_not_outlive_their_session)
{
    Handler_fixture f;
    EXPECT_EQ(f.run({0x27, 0x01}), seed_1);
    // Changing the session drops the pending seed, so the right key comes too late and gets 0x24.
    f.conversation.permission.set_session_id(3);
    EXPECT_EQ(f.run(good_key), (Bytes{0x7F, 0x24}));

    EXPECT_EQ(f.run({0x27, 0x01}), seed_1);
    EXPECT_EQ(f.run(good_key), (Bytes{0x67, 0x02}));
    EXPECT_EQ(f.run({0x27, 0x03, 0xAA, 0xBB}), (Bytes{0x67, 0x03, 0x11, 0x22, 0x33, 0x44}));
    // The session timer's return to the default session.
    f.conversation.permission.reset_to_default_session();
    EXPECT_EQ(f.conversation.permission.get_security_level(), 0);
    EXPECT_EQ(f.run({0x27, 0x04, 0x11, 0x22}), (Bytes{0x7F, 0x24}));
}

TEST(Security_access, a_seed_error_is_not_counted_and_a_cancel_answers_nothing)
{
    Handler_fixture f;
    // The application appends its seed bytes even with this code, so the handler must answer with
    // the code and ignore the bytes.
    f.factory.application.seed_code = 0x22;
    EXPECT_EQ(f.run({0x27, 0x01}), (Bytes{0x7F, 0x22}));
    f.factory.application.seed_code = 0;

    f.factory.application.hold = true;
    auto held = f.factory.application.held.get_future();
    f.conversation.request->get_payload() = {0x27, 0x01};
    f.conversation.negative.clear();
    f.handler->prepare_context(f.conversation);
    std::jthread worker([&] {
        f.handler->execute(f.conversation);
        f.handler->finish_request(f.conversation);
    });
    held.wait();
    auto done = f.handler->cancel(f.conversation);
    // The future becomes ready once the request has ended. The time limit turns a cancel that does
    // not finish into a failed check.
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    worker.join();
    EXPECT_TRUE(f.conversation.positive.empty());
    EXPECT_TRUE(f.conversation.negative.empty());
    EXPECT_EQ(f.factory.application.cancels, 1);
    EXPECT_TRUE(f.log.contains_text("Service_handler_0x27_security_access_internal::cancel: done"));
    EXPECT_EQ(f.conversation.data.get_seed_sub_function(), 0) << "a cancelled seed is not pending";

    // Prepared but not executed, so there is no running application call to cancel; the handler
    // only warns.
    f.handler->prepare_context(f.conversation);
    f.handler->cancel(f.conversation);
    EXPECT_TRUE(f.log.contains(Level::kWarn, "Service_handler_0x27_security_access_internal::cancel: no context "
                                             "details set"));
}

// Testers at once, each asking seeds and sending invalid keys for one level,
// while the runtime's retention and shutdown come in between: the counters
// and delays are shared by all conversations, and every invalid key is
// counted once. With the limit at the number of keys sent, exactly the last
// one locks the level, whoever sends it.
TEST(Security_access, invalid_keys_of_testers_at_once_are_each_counted_once)
{
    constexpr int testers = 4;
    constexpr int keys = 6;
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "one delay shared by all levels" : "a delay per level");
        Handler_fixture f(shared);
        // The limit is 4 times 6, or 24, so the lock can come only with the last key. The handler
        // is rebuilt afterwards so that it starts with this limit.
        f.levels.at(1).num_failed_security_access = testers * keys;
        f.start(shared);
        f.factory.application.outcome = 2;
        std::vector<std::unique_ptr<Fake_conversation>> conversations;
        for (int k = 0; k < testers; ++k) {
            conversations.push_back(
                std::make_unique<Fake_conversation>(Bytes{}, "conversation_" + std::to_string(k + 1)));
        }
        std::atomic<int> seeds{0};
        std::atomic<int> invalid{0};
        std::atomic<int> locked{0};
        std::atomic<bool> done{false};
        // One place more than there are testers, for the thread that runs retention and shutdown,
        // so that all of them start together.
        std::latch go(testers + 1);
        {
            std::vector<std::jthread> threads;
            for (auto& conversation : conversations) {
                // The conversation pointer is copied into the thread, because the loop variable
                // refers to the next conversation by the time the thread runs.
                threads.emplace_back([&, c = conversation.get()] {
                    go.arrive_and_wait();
                    for (int i = 0; i < keys; ++i) {
                        seeds += f.run({0x27, 0x01}, c) == seed_1 ? 1 : 0;
                        const Bytes answer = f.run(bad_key, c);
                        invalid += answer == Bytes{0x7F, 0x35} ? 1 : 0;
                        locked += answer == Bytes{0x7F, 0x36} ? 1 : 0;
                    }
                });
            }
            // Retention, and once the shutdown of the handler (the searches
            // end, the interfaces stay), meet the requests in flight.
            threads.emplace_back([&] {
                go.arrive_and_wait();
                bool shut_down = false;
                while (!done.load()) {
                    // Once 12 of the 24 seeds are out, shutdown is called a single time, and the
                    // remaining requests must still be answered.
                    if (!shut_down && seeds.load() >= testers * keys / 2) {
                        f.handler->shutdown();
                        shut_down = true;
                    } else {
                        f.handler->retention();
                    }
                    std::this_thread::yield();
                }
            });
            // Joins the testers only. The last thread loops until done is set, so joining it here
            // would never return; it ends when the vector is destroyed at the end of the block.
            for (std::size_t k = 0; k < conversations.size(); ++k) {
                threads[k].join();
            }
            done = true;
        }
        // Every key follows its own tester's seed, so the 24th key comes after all 24 seeds and no
        // seed request meets the lock. That leaves 23 answers of 0x35 and one of 0x36.
        EXPECT_EQ(seeds.load(), testers * keys);
        EXPECT_EQ(invalid.load(), testers * keys - 1);
        EXPECT_EQ(locked.load(), 1);
        EXPECT_EQ(f.run({0x27, 0x01}), (Bytes{0x7F, 0x37}));
    }
}

// A seed asked for while the level's delay does not yet run, but answered by
// the application after another tester's invalid key has locked the level:
// delivered, it would let its tester try a key during the lockout. It is
// refused as any requestSeed during the delay is.
TEST(Security_access, a_seed_that_another_tester_locked_out_meanwhile_is_refused)
{
    Handler_fixture f;
    f.factory.application.outcome = 2;
    Fake_conversation early({}, "conversation_1");
    nx::testing::Gate seeding;
    // Set before the thread starts, so that the early request is the one that takes the gate.
    f.factory.application.seed_gate = &seeding;
    Bytes early_answer;
    std::jthread asking([&] { early_answer = f.run({0x27, 0x01}, &early); });
    // Ensures that the early request has passed the handler's first check and waits in the
    // application before the level gets locked.
    ASSERT_TRUE(seeding.wait_held());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.run({0x27, 0x01}), seed_1);
        f.run(bad_key);
    }
    EXPECT_EQ(f.run({0x27, 0x01}), (Bytes{0x7F, 0x37})) << "level 1 is locked";
    // The application now delivers a real seed, so the 0x37 expected below has to come from a
    // second look at the delay after the application has answered.
    seeding.open();
    // early_answer is written by the other thread and may be read only after this join.
    asking.join();
    EXPECT_EQ(early_answer, (Bytes{0x7F, 0x37}));
    EXPECT_EQ(f.run(good_key, &early), (Bytes{0x7F, 0x12})) << "no seed is pending (level 0 is not configured)";
}

} // namespace
} // namespace oz::dm::dcm::service_handler
