#pragma once

// Warning indicators and the event side of their requests: each connection
// of an event to an indicator is an active request until it heals; an
// indicator shows the behaviour of its active requests (3 when they differ).

#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

namespace oz::dm::dem {

class Indicator_skeleton_wrapper_interface;
class Connected_indicator_state;

struct Connected_indicator_config {
    std::uint32_t id = 0;
    std::uint8_t behavior = 0;
    std::uint8_t healing_cycle = 0;
    std::uint32_t diagnostic_indicator_id = 0;
};

struct Warning_indicator_config {
    std::uint32_t id = 0;
    std::uint8_t healing_cycle_counter_threshold = 0;
    std::uint8_t type = 0;
    std::uint32_t indicator_skeleton_id = 0;
};

class Warning_indicator {
public:
    explicit Warning_indicator(const Warning_indicator_config& config);
    virtual ~Warning_indicator() = default;

    std::uint32_t get_id() const { return config.id; }
    std::uint8_t get_threshold() const { return config.healing_cycle_counter_threshold; }
    std::uint8_t get_status() const { return status; }
    void set_skeleton(Indicator_skeleton_wrapper_interface* wrapper) { skeleton = wrapper; }
    void add_request(Connected_indicator_state& request) { requests.push_back(&request); }
    // Recomputes the state from the active requests; publishes a change.
    void update_status();
    virtual void publish_status(std::uint8_t state);

private:
    Warning_indicator_config config;
    Indicator_skeleton_wrapper_interface* skeleton = nullptr;
    std::vector<Connected_indicator_state*> requests;
    std::uint8_t status = 0;
};

class Connected_indicator_state {
public:
    void bind(const Connected_indicator_config& connection, Warning_indicator& warning_indicator);
    const Connected_indicator_config& get_config() const { return *config; }
    std::uint8_t get_healing_counter() const { return healing_counter; }
    bool is_healed() const { return healed; }
    bool has_no_healing_threshold() const { return indicator->get_threshold() == 0; }
    void connect();
    void restore(std::uint8_t counter, bool healed_flag);
    bool check_healed();
    bool process_healing_cycle(std::uint8_t status);
    void reset();
    void activate();

private:
    void set_healed(bool value);

    const Connected_indicator_config* config = nullptr;
    std::uint8_t healing_counter = 0;
    Warning_indicator* indicator = nullptr;
    bool healed = true;
};

// One event's connections, by connection id and by healing cycle.
class Event_condition_state {
public:
    void init(const std::vector<Connected_indicator_config>* connections);
    // Binds every connection to its indicator (std::out_of_range for an
    // unknown indicator id); true when all indicators have threshold 0.
    bool connect_events(const std::unordered_map<std::uint32_t, Warning_indicator*>& indicators);
    void add_healing_cycle(std::uint32_t cycle_id, std::uint32_t connection_id);

    bool empty() const { return connections == nullptr || connections->empty(); }
    Connected_indicator_state& entry(std::uint32_t connection_id) { return entries.at(connection_id); }
    bool has_entries(bool stored, bool newly_confirmed) const { return stored && newly_confirmed && !empty(); }
    void on_failed();
    bool update_all(bool indicator_requested);
    bool on_passed() const { return !empty() && all_without_threshold; }
    void on_status_change(std::uint32_t cycle_id, std::uint8_t status);
    bool get_value(bool indicator_requested) const;
    void notify_all();

private:
    const std::vector<Connected_indicator_config>* connections = nullptr;
    // Ordered by connection id so that every walk is repeatable.
    std::map<std::uint32_t, Connected_indicator_state> entries;
    std::unordered_map<std::uint32_t, std::set<Connected_indicator_state*>> by_healing_cycle;
    bool all_without_threshold = false;
    bool released = true;
};

} // namespace oz::dm::dem
