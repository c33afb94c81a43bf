#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ara/stm/component_client.h"
#include "ara/stm/test_hook.h"

namespace {

using namespace std::chrono_literals;

TEST(StmStandIn, CallbackRunsOnClientThreadAndConfirmationIsRecorded)
{
    std::mutex mutex;
    std::vector<std::pair<unsigned int, std::string>> heard;
    std::thread::id callback_thread;
    auto client = ara::stm::createComponentClient(
        "comp", [&](const ara::stm::ComponentClient& self, unsigned int sequence, const std::string& state) {
            {
                std::lock_guard lock(mutex);
                heard.emplace_back(sequence, state);
                callback_thread = std::this_thread::get_id();
            }
            self.confirmComponentState(sequence, state, 0);
        });
    const auto first = ara::stm::test::announce("kPrepSD");
    const auto second = ara::stm::test::announce("kOn");
    ASSERT_TRUE(ara::stm::test::wait_confirmed(second, 5s));
    std::lock_guard lock(mutex);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], std::make_pair(first, std::string("kPrepSD")));
    EXPECT_EQ(heard[1], std::make_pair(second, std::string("kOn")));
    EXPECT_NE(callback_thread, std::this_thread::get_id());
    const auto confirmations = ara::stm::test::confirmations();
    ASSERT_GE(confirmations.size(), 2u);
    EXPECT_EQ(confirmations.back(), (ara::stm::test::Confirmation{"comp", second, "kOn", 0}));
}

TEST(StmStandIn, DestroyedClientHearsNothingAndBadArgumentsAreRefused)
{
    int calls = 0;
    {
        auto client =
            ara::stm::createComponentClient("gone", [&](auto&, unsigned int, const std::string&) { ++calls; });
    }
    const auto sequence = ara::stm::test::announce("kOn");
    EXPECT_FALSE(ara::stm::test::wait_confirmed(sequence, 100ms));
    EXPECT_EQ(calls, 0);
    EXPECT_THROW(ara::stm::createComponentClient("", [](auto&, unsigned int, const std::string&) {}),
                 std::invalid_argument);
    EXPECT_THROW(ara::stm::createComponentClient("x", nullptr), std::invalid_argument);
}

} // namespace
