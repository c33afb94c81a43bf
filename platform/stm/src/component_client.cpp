#include "ara/stm/component_client.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "ara/stm/test_hook.h"

namespace ara::stm {
namespace {

class Client_impl;

// Every live client of the process, and the confirmations they made. A
// client leaves the registry before its thread is joined, so an
// announcement never reaches a client that is going.
struct Registry {
    std::mutex mutex;
    std::condition_variable confirmed;
    std::set<Client_impl*> clients;
    unsigned int next_sequence = 1;
    std::vector<test::Confirmation> confirmations;
};

Registry& registry()
{
    static auto* instance = new Registry; // never destroyed: clients may outlive static destruction
    return *instance;
}

class Client_impl final : public ComponentClient {
public:
    Client_impl(std::string component, StateCallback callback)
        : m_component(std::move(component)), m_callback(std::move(callback))
    {
        m_thread = std::thread([this] { run(); });
        std::lock_guard lock(registry().mutex);
        registry().clients.insert(this);
    }

    ~Client_impl() override
    {
        {
            std::lock_guard lock(registry().mutex);
            registry().clients.erase(this);
        }
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }

    int confirmComponentState(unsigned int sequence, const std::string& state, int result) const override
    {
        std::lock_guard lock(registry().mutex);
        registry().confirmations.push_back({m_component, sequence, state, result});
        registry().confirmed.notify_all();
        return 0;
    }

    void post(unsigned int sequence, const std::string& state)
    {
        {
            std::lock_guard lock(m_mutex);
            m_queue.emplace_back(sequence, state);
        }
        m_wake.notify_all();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop) {
                return;
            }
            auto [sequence, state] = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            try {
                m_callback(*this, sequence, state);
            } catch (...) {
                // A throwing component must not end the announcements of
                // the others; the stand-in has nobody to tell.
            }
            lock.lock();
        }
    }

    const std::string m_component;
    const StateCallback m_callback;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::pair<unsigned int, std::string>> m_queue;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace

std::unique_ptr<ComponentClient> createComponentClient(const std::string& component,
                                                       ComponentClient::StateCallback callback)
{
    if (component.empty()) {
        throw std::invalid_argument("createComponentClient: empty component name");
    }
    if (!callback) {
        throw std::invalid_argument("createComponentClient: no state callback");
    }
    return std::make_unique<Client_impl>(component, std::move(callback));
}

namespace test {

unsigned int announce(const std::string& state)
{
    std::lock_guard lock(registry().mutex);
    const unsigned int sequence = registry().next_sequence++;
    for (auto* client : registry().clients) {
        client->post(sequence, state);
    }
    return sequence;
}

std::vector<Confirmation> confirmations()
{
    std::lock_guard lock(registry().mutex);
    return registry().confirmations;
}

bool wait_confirmed(unsigned int sequence, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(registry().mutex);
    return registry().confirmed.wait_for(lock, timeout, [sequence] {
        for (const auto& confirmation : registry().confirmations) {
            if (confirmation.sequence == sequence) {
                return true;
            }
        }
        return false;
    });
}

} // namespace test
} // namespace ara::stm
