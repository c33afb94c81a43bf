#include "WorkerCall.h"

#include "sfw/util/Message/MessageSync.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace Wexa {
namespace Mapping {

namespace worker_call {

struct State {
    enum class Phase { queued, running, done, abandoned };
    std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::queued;
    bool value = false;
};

class Message : public Util::DataMessageBase {
public:
    Message(std::shared_ptr<State> state, std::function<bool()> call)
        : m_state(std::move(state)), m_call(std::move(call))
    {}

    void processData() override
    {
        {
            std::lock_guard<std::mutex> lock(m_state->mutex);
            if (m_state->phase != State::Phase::queued) {
                return;
            }
            m_state->phase = State::Phase::running;
        }
        bool value = false;
        try {
            value = m_call();
        } catch (...) {
            value = false;
        }
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->value = value;
        m_state->phase = State::Phase::done;
        m_state->changed.notify_all();
    }

    // Also when the queue closed before the call could run.
    void destroyData() override
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->phase != State::Phase::running) {
            m_state->phase = m_state->phase == State::Phase::queued ? State::Phase::abandoned : m_state->phase;
            m_state->changed.notify_all();
        }
        m_call = nullptr;
    }

protected:
    ~Message() override = default;

private:
    std::shared_ptr<State> m_state;
    std::function<bool()> m_call;
};

} // namespace worker_call

WorkerCallResult callOnWorker(Util::MessageSync& worker, Util::MESSAGE_PRIO priority, std::function<bool()> call,
                              std::chrono::milliseconds waitLimit)
{
    using worker_call::State;
    auto state = std::make_shared<State>();
    auto* message = new worker_call::Message(state, std::move(call));
    if (worker.enqueueDataMessage(message, priority, workerCallQueueBound) != Util::MessageSync::Enqueued::queued) {
        message->release();
        return {WorkerCallOutcome::refused, false};
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    state->changed.wait_for(lock, waitLimit, [&] {
        return state->phase != State::Phase::queued && state->phase != State::Phase::running;
    });
    if (state->phase == State::Phase::queued) {
        state->phase = State::Phase::abandoned;
        return {WorkerCallOutcome::timedOut, false};
    }
    if (state->phase == State::Phase::running) {
        // The call owns what it works on and finishes on the worker alone;
        // its answer goes with the shared state.
        return {WorkerCallOutcome::timedOut, false};
    }
    if (state->phase == State::Phase::abandoned) {
        return {WorkerCallOutcome::refused, false};
    }
    return {WorkerCallOutcome::answered, state->value};
}

} // namespace Mapping
} // namespace Wexa
