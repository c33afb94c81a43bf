#include "virtual_clock.h"

#include <utility>

namespace oz::com::bridge::someip::sd::test {

using std::chrono::milliseconds;

struct Virtual_clock::State {
    struct Expiry {
        std::uint64_t timer;
        std::function<void()> callback;
    };
    milliseconds now{0};
    std::uint64_t next_sequence{0};
    std::uint64_t next_timer{0};
    // (due, sequence) orders ties by start.
    std::map<std::pair<milliseconds, std::uint64_t>, Expiry> expiries;

    void cancel(std::uint64_t timer)
    {
        std::erase_if(expiries, [timer](const auto& item) { return item.second.timer == timer; });
    }
};

namespace {

class Virtual_timer final : public oz::com::service::chrono::Timer {
public:
    explicit Virtual_timer(std::weak_ptr<Virtual_clock::State> state)
        : m_state(std::move(state)), m_id(m_state.lock()->next_timer++)
    {}
    ~Virtual_timer() override { cancel(); }

    void start(std::chrono::milliseconds duration, std::function<void()>&& callback) override
    {
        if (const auto state = m_state.lock()) {
            state->cancel(m_id);
            state->expiries.emplace(std::make_pair(state->now + duration, state->next_sequence++),
                                    Virtual_clock::State::Expiry{m_id, std::move(callback)});
        }
    }
    void start(std::chrono::seconds duration, std::function<void()>&& callback) override
    {
        start(std::chrono::duration_cast<milliseconds>(duration), std::move(callback));
    }
    void cancel() override
    {
        if (const auto state = m_state.lock()) {
            state->cancel(m_id);
        }
    }

private:
    std::weak_ptr<Virtual_clock::State> m_state;
    std::uint64_t m_id;
};

class Virtual_timer_factory final : public oz::com::service::chrono::Timer_factory {
public:
    explicit Virtual_timer_factory(std::weak_ptr<Virtual_clock::State> state) : m_state(std::move(state)) {}
    std::unique_ptr<oz::com::service::chrono::Timer> create_timer() override
    {
        return std::make_unique<Virtual_timer>(m_state);
    }

private:
    std::weak_ptr<Virtual_clock::State> m_state;
};

} // namespace

Virtual_clock::Virtual_clock()
    : m_state(std::make_shared<State>()), m_factory(std::make_shared<Virtual_timer_factory>(m_state))
{}

milliseconds Virtual_clock::now() const { return m_state->now; }

std::size_t Virtual_clock::pending() const { return m_state->expiries.size(); }

void Virtual_clock::advance(milliseconds step)
{
    const milliseconds target = m_state->now + step;
    while (!m_state->expiries.empty() && m_state->expiries.begin()->first.first <= target) {
        auto first = m_state->expiries.begin();
        m_state->now = first->first.first;
        // Out of the table before the call: the callback may restart or
        // destroy its timer.
        const std::function<void()> callback = std::move(first->second.callback);
        m_state->expiries.erase(first);
        callback();
    }
    m_state->now = target;
}

} // namespace oz::com::bridge::someip::sd::test
