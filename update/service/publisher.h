#pragma once

// Named events with named observers that the publisher owns, and a small
// generic state machine whose states carry entry and exit actions.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace ara::ucm {

class Event_data {
public:
    virtual ~Event_data() = default;
};

struct State_changed_event_data final : Event_data {
    explicit State_changed_event_data(std::uint8_t value) : status(value) {}
    std::uint8_t status;
};

class Observer {
public:
    explicit Observer(std::string observer_name) : name(std::move(observer_name)) {}
    virtual ~Observer() = default;
    virtual void update(const std::shared_ptr<Event_data>& data) = 0;
    const std::string& get_name() const { return name; }

private:
    std::string name;
};

// Errors are std::runtime_error. Observers run under the publisher's mutex,
// so an observer must not attach, detach or notify on the same publisher.
class Publisher {
public:
    virtual ~Publisher() = default;

    void register_event(const std::string& event);
    void attach(const std::string& event, std::unique_ptr<Observer> observer);
    std::unique_ptr<Observer> detach(const std::string& event, const std::string& observer);
    void notify(const std::string& event, const std::shared_ptr<Event_data>& data);

private:
    using Observers = std::unordered_map<std::string, std::unique_ptr<Observer>>;
    Observers& observers_of(const std::string& event);

    std::unordered_map<std::string, Observers> events;
    std::mutex mutex;
};

class State_machine;

class State {
public:
    using Action = std::function<void(const State_machine&)>;
    explicit State(std::string state_name) : name(std::move(state_name)) {}
    State(std::string state_name, Action entry, Action exit)
        : name(std::move(state_name)), entry_action(std::move(entry)), exit_action(std::move(exit))
    {}
    virtual ~State() = default;
    virtual std::unique_ptr<State> get_next_state(const std::shared_ptr<Event_data>& data) = 0;

    const std::string name;
    const Action entry_action;
    const Action exit_action;
};

class State_machine {
public:
    explicit State_machine(std::unique_ptr<State> initial) : current(std::move(initial)) {}
    virtual ~State_machine() = default;
    void process_event(const std::shared_ptr<Event_data>& data);
    const State& get_state() const { return *current; }

private:
    std::unique_ptr<State> current;
};

} // namespace ara::ucm
