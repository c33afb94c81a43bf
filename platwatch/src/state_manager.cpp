#include "state_manager.h"

#include "log.h"

namespace platwatch {

std::shared_ptr<StateManagerARA> StateManagerARA::create(const std::string& component_name)
{
    auto manager = std::make_shared<StateManagerARA>();
    manager->update_state("kOn");
    // The client's thread calls back through a plain pointer: the client is
    // destroyed (and its thread joined) before the rest of the adapter.
    auto* self = manager.get();
    manager->m_component_client = ara::stm::createComponentClient(
        component_name,
        [self](const ara::stm::ComponentClient& client, unsigned int sequence, const std::string& state) {
            self->on_component_state(client, sequence, state);
        });
    return manager;
}

StateManagerARA::~StateManagerARA() { m_component_client.reset(); }

void StateManagerARA::update_state(const std::string& state)
{
    const bool prepare = state == "kPrepSD";
    if (prepare == m_fast_shutdown.load()) {
        return;
    }
    m_fast_shutdown.store(prepare);
    m_listeners->notify(prepare);
}

void StateManagerARA::on_component_state(const ara::stm::ComponentClient& client, unsigned int sequence,
                                         const std::string& state)
{
    log_info() << "ComponentClient-callback called with sequence " << sequence << " and state " << state;
    update_state(state);
    client.confirmComponentState(sequence, state, 0);
    log_info() << "ComponentClient-callback finished with sequence " << sequence << " and state " << state;
}

bool StateManagerARA::add_fast_shutdown_listener(const std::shared_ptr<FastShutDownListener>& listener)
{
    log_info() << "Adding listener to fast shutdown";
    // The state it is told is the one last notified, under the observer's
    // mutex: read apart from it, a "kOn" notified between the read and the
    // call would be overtaken by the older "kPrepSD".
    const bool added = m_listeners->add(listener, m_default_fast_shutdown, [](bool current) {
        log_info() << "Listener added to fast shutdown. Notifying " << current;
    });
    if (!added) {
        log_error() << "Listener NOT added to fast shutdown";
    }
    return added;
}

bool StateManagerARA::remove_fast_shutdown_listener(const std::shared_ptr<FastShutDownListener>& listener)
{
    log_info() << "Removing listener to fast shutdown";
    return m_listeners->remove(listener);
}

} // namespace platwatch
