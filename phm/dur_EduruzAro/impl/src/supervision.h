#pragma once

// Checkpoints and the three supervisions that watch them.
//
// A checkpoint is owned by its application's checkpoint handler; the
// supervisions only observe it through weak references, so the application
// may destroy its checkpoints before its supervisions. All of this runs on
// healthd's supervision thread and has no locks. Times are microseconds of
// the monotonic clock, the unit the client library stamps its reports with.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ara::phm::supervision {

// Microseconds of the steady clock.
std::uint64_t monotonic_now_us();

class Checkpoint {
public:
    using Observer = std::function<void(const Checkpoint&)>;
    using Observer_handle = std::uint64_t;

    Checkpoint();
    explicit Checkpoint(std::uint16_t id);

    std::uint16_t get_id() const { return m_id; }
    std::uint64_t get_time() const { return m_time; }

    // Stores the time, then tells every observer in registration order.
    void reached(std::uint64_t time);
    Observer_handle add_observer(Observer observer);
    void remove_observer(Observer_handle handle);

private:
    std::uint16_t m_id;
    std::uint64_t m_time;
    std::vector<std::pair<Observer_handle, Observer>> m_observers;
    Observer_handle m_next_handle = 1;
};

class Supervision_interface {
public:
    virtual ~Supervision_interface() = default;
    virtual bool get_status() const = 0;
    virtual bool checkpoint_reached(const Checkpoint& checkpoint) = 0;
    virtual void reset() = 0;
    virtual void update_supervision_status(std::uint32_t supervision_cycle) = 0;
};

class Alive_supervision_interface : public Supervision_interface {};
class Deadline_supervision_interface : public Supervision_interface {};
class Logical_supervision_interface : public Supervision_interface {};

// An observer registration that is undone when its owner goes, but only on a
// checkpoint that still exists.
struct Observer_record {
    std::weak_ptr<Checkpoint> checkpoint;
    Checkpoint::Observer_handle handle = 0;
    void release();
};

class Alive_supervision final : public Alive_supervision_interface {
public:
    Alive_supervision(std::uint32_t expected_alive_indications, std::uint32_t max_margin, std::uint32_t min_margin,
                      std::uint32_t supervision_cycle, const std::shared_ptr<Checkpoint>& checkpoint);
    ~Alive_supervision() override;
    Alive_supervision(const Alive_supervision&) = delete;
    Alive_supervision& operator=(const Alive_supervision&) = delete;

    std::uint16_t get_checkpoint_id() const { return m_checkpoint_id; }
    std::uint32_t get_expected_alive_indications() const { return m_expected; }
    std::uint32_t get_max_margin() const { return m_max_margin; }
    std::uint32_t get_min_margin() const { return m_min_margin; }
    std::uint32_t get_supervision_cycle() const { return m_supervision_cycle; }
    std::uint32_t get_alive_indication_count() const { return m_count; }

    bool get_status() const override { return m_status; }
    bool checkpoint_reached(const Checkpoint& checkpoint) override;
    void reset() override;
    void update_supervision_status(std::uint32_t supervision_cycle) override;

private:
    void log_correct(std::uint32_t cycle) const;

    std::uint16_t m_checkpoint_id;
    std::uint32_t m_expected;
    std::uint32_t m_max_margin;
    std::uint32_t m_min_margin;
    std::uint32_t m_supervision_cycle;
    std::uint32_t m_count = 0;
    bool m_status = true;
    Observer_record m_observer;
};

class Deadline_supervision final : public Deadline_supervision_interface {
public:
    using Clock = std::function<std::uint64_t()>;

    // `clock` gives the current time for the per-cycle check; empty: the
    // monotonic clock.
    Deadline_supervision(const std::shared_ptr<Checkpoint>& start, const std::shared_ptr<Checkpoint>& stop,
                         std::uint64_t deadline_max, std::uint64_t deadline_min, Clock clock = {});
    ~Deadline_supervision() override;
    Deadline_supervision(const Deadline_supervision&) = delete;
    Deadline_supervision& operator=(const Deadline_supervision&) = delete;

    std::uint16_t get_start_checkpoint_id() const { return m_start_id; }
    std::uint16_t get_stop_checkpoint_id() const { return m_stop_id; }
    std::uint64_t get_deadline_max() const { return m_max; }
    std::uint64_t get_deadline_min() const { return m_min; }
    std::uint64_t get_start_time() const { return m_start_time; }
    std::uint64_t get_time_difference() const { return m_time_difference; }

    bool get_status() const override { return m_status; }
    bool checkpoint_reached(const Checkpoint& checkpoint) override;
    void reset() override;
    void update_supervision_status(std::uint32_t supervision_cycle) override;

private:
    void measure(std::uint64_t time);

    std::uint16_t m_start_id;
    std::uint16_t m_stop_id;
    std::uint64_t m_max;
    std::uint64_t m_min;
    bool m_status = true;
    Observer_record m_start_observer;
    Observer_record m_stop_observer;
    std::uint64_t m_start_time = 0;
    std::uint64_t m_time_difference = 0;
    Clock m_clock;
};

class Transition {
public:
    Transition(std::shared_ptr<Checkpoint> destination, std::shared_ptr<Checkpoint> source)
        : m_destination(std::move(destination)), m_source(std::move(source))
    {}
    std::uint16_t get_destination_id() const { return m_destination->get_id(); }
    std::uint16_t get_source_id() const { return m_source->get_id(); }
    const std::shared_ptr<Checkpoint>& destination() const { return m_destination; }
    const std::shared_ptr<Checkpoint>& source() const { return m_source; }

private:
    std::shared_ptr<Checkpoint> m_destination;
    std::shared_ptr<Checkpoint> m_source;
};

class Logical_supervision final : public Logical_supervision_interface {
public:
    Logical_supervision(std::set<std::uint16_t> final_ids, std::set<std::uint16_t> initial_ids,
                        const std::vector<Transition>& transitions);
    ~Logical_supervision() override;
    Logical_supervision(const Logical_supervision&) = delete;
    Logical_supervision& operator=(const Logical_supervision&) = delete;

    bool get_status() const override { return m_status; }
    bool get_activity() const { return m_activity; }
    std::uint16_t get_previous_checkpoint() const { return m_previous; }

    bool checkpoint_reached(const Checkpoint& checkpoint) override;
    void reset() override;
    void update_supervision_status(std::uint32_t) override {}

private:
    void observe(const std::shared_ptr<Checkpoint>& checkpoint);

    std::vector<std::pair<std::uint16_t, Observer_record>> m_observers;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> m_transitions;
    std::set<std::uint16_t> m_final_ids;
    std::set<std::uint16_t> m_initial_ids;
    bool m_status = true;
    bool m_activity = false;
    std::uint16_t m_previous = 0;
};

} // namespace ara::phm::supervision
