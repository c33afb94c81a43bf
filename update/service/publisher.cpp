/*
 * Delivers event data to the observers attached under an event's name, and steps the generic
 * State_machine from state to state. An event is registered before attach, detach or notify may
 * name it, as observers_of throws for an unknown one. Observer names are unique within an event,
 * and the publisher owns an observer from attach until detach hands it back.
 */
#include "service/publisher.h"

#include <stdexcept>

namespace ara::ucm {

void Publisher::register_event(const std::string& event)
{
    if (events.contains(event)) {
        throw std::runtime_error("Event " + event + " has been already registered.");
    }
    events.emplace(event, Observers{});
}

Publisher::Observers& Publisher::observers_of(const std::string& event)
{
    const auto found = events.find(event);
    if (found == events.end()) {
        throw std::runtime_error("Event " + event + " is not supported by publisher");
    }
    return found->second;
}

void Publisher::attach(const std::string& event, std::unique_ptr<Observer> observer)
{
    auto& observers = observers_of(event);
    const std::lock_guard guard(mutex);
    const std::string name = observer->get_name();
    if (observers.contains(name)) {
        throw std::runtime_error("Observer " + name + " is already added to the publisher");
    }
    observers.emplace(name, std::move(observer));
}

std::unique_ptr<Observer> Publisher::detach(const std::string& event, const std::string& observer)
{
    auto& observers = observers_of(event);
    const std::lock_guard guard(mutex);
    const auto found = observers.find(observer);
    if (found == observers.end()) {
        throw std::runtime_error("Observer " + observer + " is not registered in publisher, cannot detach");
    }
    // Moved out first: erase would otherwise destroy the observer.
    auto owned = std::move(found->second);
    observers.erase(found);
    return owned;
}

void Publisher::notify(const std::string& event, const std::shared_ptr<Event_data>& data)
{
    auto& observers = observers_of(event);
    const std::lock_guard guard(mutex);
    for (auto& [name, observer] : observers) {
        observer->update(data);
    }
}

void State_machine::process_event(const std::shared_ptr<Event_data>& data)
{
    auto next = current->get_next_state(data);
    if (!next) {
        return;
    }
    // The exit action still finds the old state in get_state, the entry action the new one; a
    // refused event runs neither.
    if (current->exit_action) {
        current->exit_action(*this);
    }
    current = std::move(next);
    if (current->entry_action) {
        current->entry_action(*this);
    }
}

} // namespace ara::ucm
