#include <gtest/gtest.h>

#include <stdexcept>

#include "fake_system_call.h"
#include "nx/testing/log_capture.h"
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

} // namespace
} // namespace platwatch
