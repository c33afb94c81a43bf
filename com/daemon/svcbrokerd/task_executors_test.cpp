#include "task_executors.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "oz/com/task_executor.h"

namespace oz::com::svcbrokerd {
namespace {

TEST(Task_executor_direct, runs_at_once_and_refuses_an_empty_task)
{
    auto executor = create_task_executor_direct();
    int ran = 0;
    executor->post([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    // Says so, while it still cannot tell its own thread from another.
    EXPECT_TRUE(executor->runs_tasks_inline());
    EXPECT_FALSE(executor->running_in_this_thread());
    EXPECT_THROW(executor->post(std::function<void()>{}), std::bad_function_call);
}

TEST(Task_executor_asio, runs_later_on_the_loop_in_posting_order)
{
    auto io = std::make_shared<asio::io_context>();
    auto executor = create_task_executor_asio(io);
    std::vector<int> order;
    executor->post([&] { order.push_back(1); });
    executor->post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    EXPECT_FALSE(executor->runs_tasks_inline());
    io->run();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

} // namespace
} // namespace oz::com::svcbrokerd
