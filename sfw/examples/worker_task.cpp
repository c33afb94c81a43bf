#include "worker_task.h"

#include <future>
#include <memory>
#include <utility>

namespace sfw_example {

namespace {

class Task_message : public Wexa::Util::DataMessageBase {
public:
    Task_message(std::function<void()> task, std::shared_ptr<std::promise<void>> done)
        : m_task(std::move(task)), m_done(std::move(done))
    {}
    void processData() override { m_task(); }
    void destroyData() override
    {
        if (m_done) {
            m_done->set_value();
        }
    }

private:
    std::function<void()> m_task;
    std::shared_ptr<std::promise<void>> m_done;
};

bool enqueue(Wexa::Util::MessageSync& worker, Task_message* message)
{
    if (worker.enqueueDataMessage(message, Wexa::Util::MESSAGE_PRIO_NORMAL)) {
        return true;
    }
    message->release();
    return false;
}

} // namespace

bool post(Wexa::Util::MessageSync& worker, std::function<void()> task)
{
    return enqueue(worker, new Task_message(std::move(task), nullptr));
}

bool run_and_wait(Wexa::Util::MessageSync& worker, std::function<void()> task, std::chrono::milliseconds limit)
{
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    if (!enqueue(worker, new Task_message(std::move(task), done))) {
        return false;
    }
    return finished.wait_for(limit) == std::future_status::ready;
}

} // namespace sfw_example
