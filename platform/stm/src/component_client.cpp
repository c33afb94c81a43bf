#include "ara/stm/component_client.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "ara/stm/test_hook.h"
#include "control_channel.h"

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
    // The control socket for announcements from outside the process, while
    // clients live and NX_STM_CONTROL names it; who announced which
    // sequence there, to send the confirmations to.
    std::unique_ptr<Control_channel> control;
    std::map<unsigned int, Control_channel::Peer> announcers;
    // Held while the control socket is opened or closed, so a closing one
    // never removes the file of the next; taken before `mutex`.
    std::mutex control_mutex;
};

Registry& registry()
{
    static auto* instance = new Registry; // never destroyed: clients may outlive static destruction
    return *instance;
}

// What a client's thread uses, shared with that thread: a client destroyed
// from its own callback cannot join the thread it runs on, so it lets the
// thread end after that call, and the thread then touches only this.
struct Announcements {
    explicit Announcements(ComponentClient::StateCallback callback) : callback(std::move(callback)) {}
    const ComponentClient::StateCallback callback;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<unsigned int, std::string>> queue;
    bool stop = false;
};

class Client_impl final : public ComponentClient {
public:
    Client_impl(std::string component, StateCallback callback)
        : m_component(std::move(component)), m_announcements(std::make_shared<Announcements>(std::move(callback)))
    {
        std::lock_guard control_lock(registry().control_mutex);
        {
            std::lock_guard lock(registry().mutex);
            if (!registry().control) {
                // Throws before anything of this client has started.
                registry().control = Control_channel::open_from_environment(
                    [](const std::string& state, const Control_channel::Peer& peer) {
                        return test::announce_for(state, peer);
                    });
            }
        }
        m_thread = std::thread([announcements = m_announcements, self = this] { run(*announcements, *self); });
        std::lock_guard lock(registry().mutex);
        registry().clients.insert(this);
    }

    ~Client_impl() override
    {
        {
            std::lock_guard control_lock(registry().control_mutex);
            std::unique_ptr<Control_channel> closing;
            {
                std::lock_guard lock(registry().mutex);
                registry().clients.erase(this);
                if (registry().clients.empty()) {
                    closing = std::move(registry().control);
                    registry().announcers.clear();
                }
            }
            // Outside the registry lock: its thread may be announcing.
            closing.reset();
        }
        {
            std::lock_guard lock(m_announcements->mutex);
            m_announcements->stop = true;
        }
        m_announcements->wake.notify_all();
        if (m_thread.get_id() == std::this_thread::get_id()) {
            // From the client's own callback: the thread ends once that
            // call returns and never reaches this object again.
            m_thread.detach();
            return;
        }
        // A callback under way still uses this client: it ends first.
        m_thread.join();
    }

    int confirmComponentState(unsigned int sequence, const std::string& state, int result) const override
    {
        std::lock_guard lock(registry().mutex);
        registry().confirmations.push_back({m_component, sequence, state, result});
        registry().confirmed.notify_all();
        const auto announcer = registry().announcers.find(sequence);
        if (registry().control && announcer != registry().announcers.end()) {
            registry().control->send(announcer->second, "confirmed " + m_component + " " + std::to_string(sequence) +
                                                            " " + state + " " + std::to_string(result));
        }
        return 0;
    }

    void post(unsigned int sequence, const std::string& state)
    {
        {
            std::lock_guard lock(m_announcements->mutex);
            m_announcements->queue.emplace_back(sequence, state);
        }
        m_announcements->wake.notify_all();
    }

private:
    // Waits for an announcement or the client's destruction, which sets
    // `stop` and wakes it; `client` is reached only while it is not stopped.
    static void run(Announcements& announcements, ComponentClient& client)
    {
        std::unique_lock lock(announcements.mutex);
        for (;;) {
            announcements.wake.wait(lock, [&] { return announcements.stop || !announcements.queue.empty(); });
            if (announcements.stop) {
                return;
            }
            auto [sequence, state] = std::move(announcements.queue.front());
            announcements.queue.pop_front();
            lock.unlock();
            try {
                announcements.callback(client, sequence, state);
            } catch (...) {
                // A throwing component must not end the announcements of
                // the others; the stand-in has nobody to tell.
            }
            lock.lock();
        }
    }

    const std::string m_component;
    const std::shared_ptr<Announcements> m_announcements;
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

namespace {
unsigned int announce_locked(const std::string& state)
{
    const unsigned int sequence = registry().next_sequence++;
    for (auto* client : registry().clients) {
        client->post(sequence, state);
    }
    return sequence;
}
} // namespace

unsigned int announce(const std::string& state)
{
    std::lock_guard lock(registry().mutex);
    return announce_locked(state);
}

unsigned int announce_for(const std::string& state, const Control_channel::Peer& peer)
{
    std::lock_guard lock(registry().mutex);
    const unsigned int sequence = announce_locked(state);
    if (peer.length > 0 && registry().control) {
        // Under the lock: the clients' confirmations, which need it, follow.
        registry().control->send(peer, "announced " + std::to_string(sequence) + " " + state);
        // Kept for the confirmations; one entry per announcement, dropped
        // with the control socket, and only the newest thousand are kept.
        registry().announcers[sequence] = peer;
        while (registry().announcers.size() > 1000) {
            registry().announcers.erase(registry().announcers.begin());
        }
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
