/*
 * Tests how loggers obtain their target from a replaceable, process-wide factory, and how the
 * loggers built on that behave: rendering on demand, one logger per process context, one per pair
 * of service and instance. A logger asks the factory in its constructor and keeps the target it
 * gets, so a test has to install its factory before it makes the logger. Tests either install a
 * factory that returns a memory target and inspect that, or leave the default in place and read
 * the captured platform records by context id.
 */
#include "oz/com/log/generic_logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ara/com/logger.h"
#include "ara/log/logging.h"
#include "nx/testing/log_capture.h"
#include "nx/service_log_context.h"
#include "oz/com/cpp_binding/logger.h"
#include "oz/com/log/context.h"
#include "oz/com/log/instance_logger.h"

namespace oz::com::log {
namespace {

// A record kind of the test: counts how often it is rendered.
struct Counted_record {
    // A pointer, because the tests pass the record as a temporary and read the count afterwards.
    std::atomic<int>* renders;
    std::string text;
};

std::string render_incident(const Counted_record& record)
{
    ++*record.renders;
    return record.text;
}

// Target that keeps what it is given instead of writing it anywhere.
class Memory_target : public target::Dlt {
public:
    // The base needs a platform logger, but both overrides bypass it, so nothing is written under
    // TMEM.
    Memory_target() : Dlt(ara::log::CreateLogger("TMEM", "memory target")) {}

    bool is_enabled(std::uint8_t level) const override { return level <= enabled_up_to; }
    void log(const std::string& message, std::uint8_t level) const override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.emplace_back(level, message);
    }

    // Highest enabled level. Larger numbers mean more detail: a value of 4 admits 4 and holds back
    // 5. Only is_enabled looks at it; log keeps whatever it is given.
    std::uint8_t enabled_up_to{6};
    // Mutable, as is the list, because log is const and still has to lock and append.
    mutable std::mutex mutex;
    mutable std::vector<std::pair<std::uint8_t, std::string>> lines;
};

class Generic_logger_test : public ::testing::Test {
protected:
    // Every test leaves the default factory behind.
    void TearDown() override { Generic_logger::Factory::set({}); }

    // A member, so capturing has begun before the test body makes its first logger.
    nx::testing::Log_capture capture;
};

TEST_F(Generic_logger_test, context_ids_of_the_runtime)
{
    EXPECT_EQ(Context::runtime(), "CMRT");
    EXPECT_EQ(Context::cpp(), "CMCP");
    EXPECT_EQ(Context::api(), "CMAC");
    EXPECT_EQ(Context::daemon(), "CMDM");
    // Equal addresses show that repeated calls return one lasting string and not a new one each
    // time.
    EXPECT_EQ(&Context::cpp(), &Context::cpp());
}

TEST_F(Generic_logger_test, default_factory_writes_to_the_platform_logger_of_the_context)
{
    // The default factory passes no level, so the context is created at verbose first to have info
    // enabled below.
    ara::log::CreateLogger("TGEN", "", ara::log::LogLevel::kVerbose);
    Generic_logger logger("TGEN", "generic");
    ASSERT_TRUE(logger.is_enabled(4));
    logger.log("hello", 4);
    const auto records = capture.records_of("TGEN");
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].text, "hello");
    EXPECT_EQ(records[0].level, ara::log::LogLevel::kInfo);
}

TEST_F(Generic_logger_test, default_constructed_logger_uses_context_dflt)
{
    std::vector<std::string> asked;
    Generic_logger::Factory::set([&](const std::string& context_id, const std::string& description) {
        // Joins both arguments, so "DFLT|" stands for the id DFLT with an empty description; the
        // single entry also shows that the factory ran once.
        asked.push_back(context_id + "|" + description);
        return std::make_shared<Memory_target>();
    });
    Generic_logger logger;
    EXPECT_EQ(asked, (std::vector<std::string>{"DFLT|"}));
}

TEST_F(Generic_logger_test, factory_applies_to_loggers_made_afterwards_only)
{
    Generic_logger::Factory::set(
        [](const std::string&, const std::string&) { return std::make_shared<Memory_target>(); });
    Generic_logger first("TFAC", "");
    auto first_target = first.get_target();

    auto second_target = std::make_shared<Memory_target>();
    Generic_logger::Factory::set([second_target](const std::string&, const std::string&) { return second_target; });
    // Same context id as the first logger, so a different target can come only from the exchanged
    // factory.
    Generic_logger second("TFAC", "");

    EXPECT_EQ(first.get_target(), first_target);
    EXPECT_EQ(second.get_target(), second_target);
    EXPECT_NE(first_target, second_target);

    // An empty factory gives way to the default again.
    Generic_logger::Factory::set({});
    // get fills an empty slot with the platform factory before it returns, so the result can be
    // called.
    EXPECT_TRUE(static_cast<bool>(Generic_logger::Factory::get()));
}

TEST_F(Generic_logger_test, failing_factory_propagates_out_of_the_constructor)
{
    Generic_logger::Factory::set([](const std::string&, const std::string&) -> std::shared_ptr<target::Dlt> {
        throw std::runtime_error("no logger today");
    });
    // The factory runs in the constructor's initializer list, so its exception means that no
    // logger comes into being.
    EXPECT_THROW(Generic_logger("TFAI", ""), std::runtime_error);
}

TEST_F(Generic_logger_test, record_is_rendered_only_when_its_level_is_enabled)
{
    auto memory = std::make_shared<Memory_target>();
    memory->enabled_up_to = 4;
    Generic_logger::Factory::set([memory](const std::string&, const std::string&) { return memory; });
    Generic_logger logger("TREC", "");

    std::atomic<int> renders{0};
    // 5 lies above the limit of 4, so the level check has to come before rendering: the counter
    // stays 0.
    logger.log_incident(5, Counted_record{&renders, "debug text"});
    EXPECT_EQ(renders.load(), 0);
    EXPECT_TRUE(memory->lines.empty());

    logger.log_incident(4, Counted_record{&renders, "info text"});
    EXPECT_EQ(renders.load(), 1);
    ASSERT_EQ(memory->lines.size(), 1U);
    EXPECT_EQ(memory->lines[0], (std::pair<std::uint8_t, std::string>{4, "info text"}));
}

TEST_F(Generic_logger_test, process_loggers_are_made_once_with_their_context)
{
    // These loggers outlast the test and keep the target they were made with. Their first use must
    // therefore happen under the default factory, or the lines below would not reach the platform
    // records.
    auto& cpp = cpp_binding::logger();
    auto& api = ara::com::logger();
    EXPECT_EQ(&cpp, &cpp_binding::logger());
    EXPECT_EQ(&api, &ara::com::logger());
    EXPECT_NE(&cpp, &api);

    ara::log::CreateLogger("CMCP", "", ara::log::LogLevel::kVerbose);
    ara::log::CreateLogger("CMAC", "", ara::log::LogLevel::kVerbose);
    cpp.log("from binding", 4);
    api.log("from api", 4);
    const auto cpp_records = capture.records_of("CMCP");
    const auto api_records = capture.records_of("CMAC");
    ASSERT_EQ(cpp_records.size(), 1U);
    ASSERT_EQ(api_records.size(), 1U);
    EXPECT_EQ(cpp_records[0].text, "from binding");
    EXPECT_EQ(api_records[0].text, "from api");
}

TEST_F(Generic_logger_test, instance_loggers_are_shared_per_instance_pair)
{
    const nx::com::runtime::Service_id service{"4711"};
    auto& first = instance_logger(service, nx::com::runtime::Instance_id{"13"});
    // Fresh id objects with equal text: sharing goes by value, not by the identity of the
    // arguments.
    auto& again = instance_logger(nx::com::runtime::Service_id{"4711"}, nx::com::runtime::Instance_id{"13"});
    auto& other = instance_logger(service, nx::com::runtime::Instance_id{"2"});
    EXPECT_EQ(&first, &again);
    EXPECT_NE(&first, &other);

    // Same context id, different entries: "13" and "1x" share their first character.
    auto& sibling = instance_logger(service, nx::com::runtime::Instance_id{"1x"});
    EXPECT_NE(&first, &sibling);

    ara::log::CreateLogger("LSa1", "", ara::log::LogLevel::kVerbose);
    ara::log::CreateLogger("LSa2", "", ara::log::LogLevel::kVerbose);
    first.log("first", 4);
    sibling.log("sibling", 4);
    other.log("other", 4);
    const auto lsa1 = capture.records_of("LSa1");
    const auto lsa2 = capture.records_of("LSa2");
    // Two distinct loggers write to one context here, so both lines appear under LSa1 in call
    // order, while instance "2" has LSa2 to itself.
    ASSERT_EQ(lsa1.size(), 2U);
    EXPECT_EQ(lsa1[0].text, "first");
    EXPECT_EQ(lsa1[1].text, "sibling");
    ASSERT_EQ(lsa2.size(), 1U);
    EXPECT_EQ(lsa2[0].text, "other");
}

// Threads released together look up names no thread has asked for before,
// each in its own order, so that first uses of the table meet in every
// round: every thread gets the one logger of each name.
TEST_F(Generic_logger_test, instance_logger_lookup_from_many_threads)
{
    constexpr int threads = 8;
    constexpr int names = 64;
    constexpr int rounds = 100;
    // The round number is part of each service name, so every round brings 64 names not used in
    // earlier rounds, 6400 over the whole test.
    for (int round = 0; round < rounds; ++round) {
        // Sized before the threads start: each thread writes only its own row, so no lock is
        // needed, and the joins make the rows visible to the checks.
        std::vector<std::vector<const Generic_logger*>> seen(threads, std::vector<const Generic_logger*>(names));
        std::atomic<int> waiting{threads};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // The thread number is copied because the loop changes it while workers run; what is
            // captured by reference lives until after the joins.
            workers.emplace_back([&, t] {
                // A spin barrier: a sleeping thread would let the others
                // finish first.
                waiting.fetch_sub(1);
                while (waiting.load() > 0) {
                }
                for (int i = 0; i < names; ++i) {
                    // Odd threads go backwards, each from another start.
                    const int step = t % 2 == 0 ? i : names - 1 - i;
                    // The offset shifts the start and the modulo wraps it: thread 0 starts at name
                    // 0 going up, thread 1 at (63 + 7) % 64 = 6 going down, thread 2 at 14 going
                    // up. Each thread still visits every name exactly once.
                    const int name = (step + t * 7) % names;
                    seen[t][name] = &instance_logger(
                        nx::com::runtime::Service_id{"round" + std::to_string(round) + "_" + std::to_string(name)},
                        nx::com::runtime::Instance_id{"1"});
                }
            });
        }
        for (auto& worker : workers) {
            worker.join();
        }
        for (int name = 0; name < names; ++name) {
            // Asked for again after the joins, this is the logger the table kept. A thread that
            // had been handed a duplicate during a race would hold a different address.
            const auto* kept = &instance_logger(
                nx::com::runtime::Service_id{"round" + std::to_string(round) + "_" + std::to_string(name)},
                nx::com::runtime::Instance_id{"1"});
            for (int t = 0; t < threads; ++t) {
                ASSERT_EQ(seen[t][name], kept) << "round " << round << ", name " << name << ", thread " << t;
            }
        }
    }
}

} // namespace
} // namespace oz::com::log
