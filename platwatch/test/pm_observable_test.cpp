#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "fake_system_call.h"
#include "nx/testing/log_capture.h"
#include "nx/testing/gate.h"
#include "service_observables.h"

namespace platwatch {
namespace {

struct Null_listener final : ObservableListener {
    void on_observable_state(Observable&, const std::string&, bool) override {}
};

// A storage whose next answer the test sets: a number, or a failure of
// the library.
struct Scripted_storage final : PersistenceAccess {
    std::uint32_t value = PMObservable::reference_value;
    bool fails = false;
    std::uint32_t get_uint(const std::string& key) override
    {
        EXPECT_EQ(key, "platwatch-key-value");
        if (fails) {
            throw std::logic_error("not an unsigned value");
        }
        return value;
    }
};

class PmObservableTest : public ::testing::Test {
protected:
    PMObservable make()
    {
        return PMObservable(&listener, 100, 1, "persistd", system, [this](const std::string& name) {
            opened.push_back(name);
            if (open_fails) {
                throw std::runtime_error("storage location not found");
            }
            return storage;
        });
    }

    nx::testing::Log_capture log;
    std::shared_ptr<test::Fake_system_call> system = std::make_shared<test::Fake_system_call>();
    Null_listener listener;
    std::shared_ptr<Scripted_storage> storage = std::make_shared<Scripted_storage>();
    std::vector<std::string> opened;
    bool open_fails = false;
};

TEST_F(PmObservableTest, ReferenceValueOtherValueAndLibraryFailure)
{
    auto observable = make();
    observable.init_api();
    EXPECT_EQ(opened, std::vector<std::string>{"Key_Value_Platwatch"});
    EXPECT_TRUE(observable.check_api());
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kDebug, "Comparison between initial_data and reference_value OK!"));

    storage->value = 7;
    EXPECT_FALSE(observable.check_api());
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "Initial Data 7 is not equal reference value 1000"));
    storage->value = PMObservable::reference_value;
    EXPECT_TRUE(observable.check_api()); // the storage stayed open

    // A failure drops the storage: later checks fail quietly until it is
    // opened again.
    storage->fails = true;
    EXPECT_FALSE(observable.check_api());
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "exception: Message = not an unsigned value"));
    storage->fails = false;
    log.clear();
    EXPECT_FALSE(observable.check_api());
    EXPECT_TRUE(log.records().empty());
    observable.init_api();
    EXPECT_TRUE(observable.check_api());
}

TEST_F(PmObservableTest, StorageThatCannotBeOpened)
{
    open_fails = true;
    auto observable = make();
    observable.init_api();
    EXPECT_TRUE(log.contains_text("Creating new client..."));
    EXPECT_TRUE(log.contains(ara::log::LogLevel::kError, "exception: Message = storage location not found"));
    EXPECT_FALSE(log.contains_text("Created new client"));
    EXPECT_FALSE(observable.check_api());
}

// A failed check meets the reconnect of a death declaration on the other
// timer's thread: the check's exception handling (which logs before it
// takes the lock) finds the fresh storage already in place, and must
// release only the storage that failed, not the fresh one. The failure's
// text, asked for by that log line, is given only once the reconnect is
// done.
TEST_F(PmObservableTest, AFailedCheckDropsOnlyTheStorageThatFailed)
{
    nx::testing::Gate gate;
    struct Held_failure final : std::exception {
        nx::testing::Gate* gate;
        const char* what() const noexcept override
        {
            gate->pass();
            return "read failed";
        }
    };
    struct Failing_storage final : PersistenceAccess {
        Held_failure failure;
        std::uint32_t get_uint(const std::string&) override { throw failure; }
    };
    auto failing = std::make_shared<Failing_storage>();
    failing->failure.gate = &gate;
    std::shared_ptr<PersistenceAccess> next = failing;
    PMObservable observable(&listener, 100, 1, "persistd", system, [&](const std::string&) { return next; });
    observable.init_api();
    next = storage; // the reconnect opens a storage that works
    std::atomic<bool> held{false};
    std::thread reconnect([&] {
        held = gate.wait_held();
        observable.init_api();
        gate.open();
    });
    EXPECT_FALSE(observable.check_api());
    reconnect.join();
    EXPECT_TRUE(held.load());
    EXPECT_TRUE(observable.check_api()) << "the fresh storage was dropped with the failed one";
}

} // namespace
} // namespace platwatch
