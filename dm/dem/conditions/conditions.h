#pragma once

// Enable, storage and clear conditions and their groups. A group is the AND
// of its conditions as of the latest report of one of them; enable and
// storage groups tell their events about each change of their fulfilment.
// States are atomic: events read a group's fulfilment from their own tasks,
// the State getters read a condition from theirs.

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

namespace oz::dm::dem {

class Event;

// The AND over the member conditions, recomputed incrementally.
class Condition_group_base {
public:
    Condition_group_base(std::uint32_t id, std::vector<std::uint32_t> condition_ids);
    std::uint32_t get_id() const { return id; }
    const std::vector<std::uint32_t>& get_condition_ids() const { return condition_ids; }
    bool is_fulfilled() const { return fulfilled.load(std::memory_order_relaxed); }

protected:
    // Returns true when the fulfilment changed.
    template <typename Condition>
    bool recompute(bool reported, const std::deque<Condition*>& members);

private:
    std::uint32_t id;
    std::vector<std::uint32_t> condition_ids;
    std::atomic<bool> fulfilled{false};
};

template <typename Group>
class Condition {
public:
    Condition(std::uint32_t id, std::uint32_t skeleton_id) : id(id), skeleton_id(skeleton_id) {}
    virtual ~Condition() = default;
    std::uint32_t get_id() const { return id; }
    std::uint32_t get_skeleton_id() const { return skeleton_id; }
    bool get_state() const { return state.load(std::memory_order_relaxed); }
    void add_listener(Group& group) { listeners.push_back(&group); }
    // Notifies every group, also when the value did not change.
    void set_state(bool value)
    {
        state.store(value, std::memory_order_relaxed);
        for (auto* group : listeners) {
            notify_listener(*group);
        }
    }
    virtual void notify_listener(Group& group) { group.on_condition_changed(get_state()); }

private:
    std::uint32_t id;
    std::uint32_t skeleton_id;
    std::deque<Group*> listeners;
    std::atomic<bool> state{false};
};

class Enable_condition_group;
class Storage_condition_group;
class Clear_condition_group;
using Enable_condition = Condition<Enable_condition_group>;
using Storage_condition = Condition<Storage_condition_group>;
using Clear_condition = Condition<Clear_condition_group>;

// Groups whose events hear every change of the fulfilment.
template <typename Self>
class Event_condition_group : public Condition_group_base {
public:
    using Condition_group_base::Condition_group_base;
    virtual ~Event_condition_group() = default;
    void add_condition(Condition<Self>& condition) { conditions.push_back(&condition); }
    void add_event(Event& event) { events.push_back(&event); }
    void on_condition_changed(bool reported)
    {
        if (!recompute(reported, conditions)) {
            return;
        }
        for (auto* event : events) {
            notify_listener(*event);
        }
    }
    virtual void notify_listener(Event& event) = 0;

private:
    std::deque<Condition<Self>*> conditions;
    std::deque<Event*> events;
};

class Enable_condition_group final : public Event_condition_group<Enable_condition_group> {
public:
    using Event_condition_group::Event_condition_group;
    void notify_listener(Event& event) override;
};

class Storage_condition_group final : public Event_condition_group<Storage_condition_group> {
public:
    using Event_condition_group::Event_condition_group;
    void notify_listener(Event& event) override;
};

// Decides whether its DTCs may be cleared; tells nobody.
class Clear_condition_group : public Condition_group_base {
public:
    using Condition_group_base::Condition_group_base;
    virtual ~Clear_condition_group() = default;
    void add_condition(Clear_condition& condition) { conditions.push_back(&condition); }
    void on_condition_changed(bool reported) { recompute(reported, conditions); }

private:
    std::deque<Clear_condition*> conditions;
};

template <typename Condition>
bool Condition_group_base::recompute(bool reported, const std::deque<Condition*>& members)
{
    const bool before = is_fulfilled();
    bool now = false;
    if (before) {
        now = reported;
    } else if (reported) {
        now = true;
        for (const auto* member : members) {
            if (!member->get_state()) {
                now = false;
                break;
            }
        }
    }
    fulfilled.store(now, std::memory_order_relaxed);
    return now != before;
}

} // namespace oz::dm::dem
