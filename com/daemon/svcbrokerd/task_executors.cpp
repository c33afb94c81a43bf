#include "task_executors.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <functional>
#include <utility>

#include "oz/com/task_executor.h"

namespace oz::com::svcbrokerd {

namespace {

class Task_executor_direct_execution final : public oz::com::Task_executor {
public:
    void post(std::move_only_function<void()>&& task) override { task(); }
    bool runs_tasks_inline() const noexcept override { return true; }
};

class Task_executor_asio final : public oz::com::Task_executor {
public:
    explicit Task_executor_asio(std::shared_ptr<asio::io_context> io_service) : m_io_service(std::move(io_service)) {}

    void post(std::move_only_function<void()>&& task) override { asio::post(*m_io_service, std::move(task)); }

private:
    std::shared_ptr<asio::io_context> m_io_service;
};

} // namespace

std::shared_ptr<oz::com::Task_executor> create_task_executor_direct()
{
    return std::make_shared<Task_executor_direct_execution>();
}

std::shared_ptr<oz::com::Task_executor> create_task_executor_asio(std::shared_ptr<asio::io_context> io_service)
{
    return std::make_shared<Task_executor_asio>(std::move(io_service));
}

} // namespace oz::com::svcbrokerd
