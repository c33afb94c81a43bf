#include "supervision.h"

#include <algorithm>
#include <chrono>

#include "ara/phm/phm_logger.h"

namespace ara::phm::supervision {

namespace {
constexpr const char* alive_file = "alive_supervision";
constexpr const char* deadline_file = "deadline_supervision";
constexpr const char* logical_file = "logical_supervision";
} // namespace

std::uint64_t monotonic_now_us()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()) / 1000U;
}

Checkpoint::Checkpoint() : Checkpoint(0) {}

Checkpoint::Checkpoint(std::uint16_t id) : m_id(id), m_time(monotonic_now_us()) {}

void Checkpoint::reached(std::uint64_t time)
{
    m_time = time;
    // Observers get a copy: one of them may remove itself while we walk.
    const auto observers = m_observers;
    const Checkpoint copy = *this;
    for (const auto& [handle, observer] : observers) {
        observer(copy);
    }
}

Checkpoint::Observer_handle Checkpoint::add_observer(Observer observer)
{
    const Observer_handle handle = m_next_handle++;
    m_observers.emplace_back(handle, std::move(observer));
    return handle;
}

void Checkpoint::remove_observer(Observer_handle handle)
{
    std::erase_if(m_observers, [handle](const auto& entry) { return entry.first == handle; });
}

void Observer_record::release()
{
    if (const auto alive = checkpoint.lock()) {
        alive->remove_observer(handle);
    }
    checkpoint.reset();
}

// --- alive ---------------------------------------------------------------

Alive_supervision::Alive_supervision(std::uint32_t expected_alive_indications, std::uint32_t max_margin,
                                     std::uint32_t min_margin, std::uint32_t supervision_cycle,
                                     const std::shared_ptr<Checkpoint>& checkpoint)
    : m_checkpoint_id(checkpoint->get_id()),
      m_expected(expected_alive_indications),
      m_max_margin(max_margin),
      m_min_margin(min_margin),
      m_supervision_cycle(supervision_cycle == 0 ? 1 : supervision_cycle)
{
    m_observer.checkpoint = checkpoint;
    m_observer.handle = checkpoint->add_observer([this](const Checkpoint& reached) { checkpoint_reached(reached); });
}

Alive_supervision::~Alive_supervision() { m_observer.release(); }

bool Alive_supervision::checkpoint_reached(const Checkpoint& checkpoint)
{
    if (checkpoint.get_id() != m_checkpoint_id) {
        return false;
    }
    ++m_count;
    return true;
}

void Alive_supervision::reset()
{
    m_count = 0;
    m_status = true;
}

void Alive_supervision::log_correct(std::uint32_t cycle) const
{
    phm_logger().log(LogLevel::kDebug, alive_file, __LINE__, "Alive supervision of checkpoint ", m_checkpoint_id,
                     " is correct. Alive indication count = ", m_count, ", supervision cycle = ", cycle,
                     ", expected alive indications = ", m_expected);
}

void Alive_supervision::update_supervision_status(std::uint32_t supervision_cycle)
{
    phm_logger().log(LogLevel::kVerbose, alive_file, __LINE__,
                     "Alive_supervision::update_supervision_status() checkpoint_id: ", m_checkpoint_id,
                     ", supervision cycle: ", supervision_cycle, ", alive indication count: ", m_count);
    const std::uint32_t remainder = supervision_cycle % m_supervision_cycle;
    if (remainder != 0) {
        if (m_status) {
            return;
        }
        if (m_count == m_expected) {
            m_status = true;
            log_correct(supervision_cycle);
        }
        return;
    }
    if (m_count == m_expected) {
        m_status = true;
        log_correct(supervision_cycle);
        m_count = 0;
        return;
    }
    // Unsigned on purpose: a min margin above the expected count wraps and
    // leaves only the exact count as correct.
    const std::uint32_t lowest = m_expected - m_min_margin;
    const std::uint32_t highest = m_expected + m_max_margin;
    if (lowest > m_count || highest < m_count) {
        m_status = false;
        phm_logger().log(LogLevel::kInfo, alive_file, __LINE__, "Alive supervision of checkpoint ", m_checkpoint_id,
                         " is incorrect. Alive indication count = ", m_count,
                         ", supervision cycle = ", supervision_cycle, ", expected alive indications = ", m_expected);
        // The count is kept: the next reference cycle adds to it.
        return;
    }
    m_status = true;
    log_correct(supervision_cycle);
    m_count = 0;
}

// --- deadline ------------------------------------------------------------

Deadline_supervision::Deadline_supervision(const std::shared_ptr<Checkpoint>& start,
                                           const std::shared_ptr<Checkpoint>& stop, std::uint64_t deadline_max,
                                           std::uint64_t deadline_min, Clock clock)
    : m_start_id(start->get_id()),
      m_stop_id(stop->get_id()),
      m_max(deadline_max),
      m_min(deadline_min),
      m_clock(clock ? std::move(clock) : Clock(monotonic_now_us))
{
    m_start_observer.checkpoint = start;
    m_start_observer.handle = start->add_observer([this](const Checkpoint& reached) { checkpoint_reached(reached); });
    m_stop_observer.checkpoint = stop;
    m_stop_observer.handle = stop->add_observer([this](const Checkpoint& reached) { checkpoint_reached(reached); });
}

Deadline_supervision::~Deadline_supervision()
{
    m_start_observer.release();
    m_stop_observer.release();
}

void Deadline_supervision::measure(std::uint64_t time)
{
    const std::uint64_t difference = time - m_start_time;
    m_start_time = 0;
    m_time_difference = difference;
    m_status = !(difference < m_min || difference > m_max);
}

bool Deadline_supervision::checkpoint_reached(const Checkpoint& checkpoint)
{
    const std::uint16_t id = checkpoint.get_id();
    const std::uint64_t time = checkpoint.get_time();
    bool result = true;
    if (id == m_start_id) {
        if (m_start_time != 0) {
            // A second start keeps the running measurement.
            if (m_start_id == m_stop_id) {
                measure(time);
            }
        } else {
            m_start_time = time;
            if (id == m_stop_id) {
                measure(time);
            }
        }
    } else if (id == m_stop_id) {
        if (m_start_time != 0) {
            measure(time);
        }
    } else {
        result = false;
    }
    phm_logger().log(LogLevel::kDebug, deadline_file, __LINE__,
                     "Deadline_supervision::checkpoint_reached() Checkpoint_id: ", id, " Correct checkpoint: ", result,
                     " Supervision status: ", m_status, " Start time: ", m_start_time,
                     " Time difference: ", m_time_difference);
    return result;
}

void Deadline_supervision::reset()
{
    m_status = true;
    m_start_time = 0;
    m_time_difference = 0;
}

void Deadline_supervision::update_supervision_status(std::uint32_t)
{
    if (m_start_time == 0) {
        return;
    }
    const std::uint64_t difference = m_clock() - m_start_time;
    if (difference > m_max) {
        phm_logger().log(LogLevel::kInfo, deadline_file, __LINE__, "Deadline supervision failed, deadline is ", m_max,
                         "ms , but was ", difference, " ms");
        m_status = false;
    }
}

// --- logical -------------------------------------------------------------

Logical_supervision::Logical_supervision(std::set<std::uint16_t> final_ids, std::set<std::uint16_t> initial_ids,
                                         const std::vector<Transition>& transitions)
    : m_final_ids(std::move(final_ids)), m_initial_ids(std::move(initial_ids))
{
    if (m_final_ids.empty()) {
        throw std::logic_error("At least one final checkpoint is required for Logical_supervision.");
    }
    if (m_initial_ids.empty()) {
        throw std::logic_error("At least one initial checkpoint is required for Logical_supervision.");
    }
    for (const auto& transition : transitions) {
        observe(transition.source());
        observe(transition.destination());
        m_transitions.emplace_back(transition.get_source_id(), transition.get_destination_id());
    }
    if (m_transitions.empty()) {
        throw std::logic_error("At least one transition is required for Logical_supervision.");
    }
    phm_logger().log(LogLevel::kInfo, logical_file, __LINE__, "Created a logical supervision with ",
                     m_transitions.size(), " transitions (", m_observers.size(), " callbacks)");
}

Logical_supervision::~Logical_supervision()
{
    for (auto& [id, record] : m_observers) {
        record.release();
    }
}

void Logical_supervision::observe(const std::shared_ptr<Checkpoint>& checkpoint)
{
    const std::uint16_t id = checkpoint->get_id();
    if (std::any_of(m_observers.begin(), m_observers.end(), [id](const auto& entry) { return entry.first == id; })) {
        return;
    }
    Observer_record record;
    record.checkpoint = checkpoint;
    record.handle = checkpoint->add_observer([this](const Checkpoint& reached) { checkpoint_reached(reached); });
    m_observers.emplace_back(id, std::move(record));
}

bool Logical_supervision::checkpoint_reached(const Checkpoint& checkpoint)
{
    const std::uint16_t id = checkpoint.get_id();
    phm_logger().log(LogLevel::kDebug, logical_file, __LINE__, "Logical_supervision::checkpoint_reached() Checkpoint_id: ",
                     id, " Activity flag: ", m_activity, " Supervision_status: ", m_status);
    if (m_initial_ids.contains(id)) {
        m_status = !m_activity;
        m_activity = true;
        phm_logger().log(LogLevel::kDebug, logical_file, __LINE__, "Initial checkpoint. Activity flag: ", m_activity,
                         " Supervision_status set to ", m_status);
        m_previous = id;
        return true;
    }

    bool matched = false;
    bool from_previous = false;
    std::uint16_t matching_source = 0;
    bool is_source = false;
    for (const auto& [source, destination] : m_transitions) {
        if (destination == id) {
            matched = true;
            if (!from_previous && source == m_previous) {
                from_previous = true;
                matching_source = source;
            }
        }
        if (source == id) {
            is_source = true;
        }
    }
    if (matched) {
        if (from_previous) {
            m_status = m_activity;
            phm_logger().log(LogLevel::kDebug, logical_file, __LINE__, "Transition destination. Previous checkpoint: ",
                             m_previous, " Source: ", matching_source, " Supervision_status set to ", m_status);
        } else {
            m_status = false;
            phm_logger().log(LogLevel::kInfo, logical_file, __LINE__, "Transition destination. Previous checkpoint: ",
                             m_previous, ", source doesn't match. Supervision_status set to false.");
        }
    }
    const bool is_final = m_final_ids.contains(id);
    if (is_source) {
        if (m_status) {
            m_status = m_activity;
            phm_logger().log(LogLevel::kDebug, logical_file, __LINE__, "Transition source. Supervision_status set to ",
                             m_status);
        }
        if (!is_final) {
            m_previous = id;
            return true;
        }
    }
    if (!is_source && !is_final) {
        if (matched) {
            m_previous = id;
            return true;
        }
        return false;
    }
    if (m_activity && m_status) {
        m_activity = false;
    } else {
        m_status = false;
    }
    phm_logger().log(LogLevel::kDebug, logical_file, __LINE__, "Final checkpoint. Activity flag: ", m_activity,
                     " Supervision_status set to ", m_status);
    m_previous = id;
    return true;
}

void Logical_supervision::reset()
{
    m_status = true;
    m_activity = false;
    m_previous = 0;
}

} // namespace ara::phm::supervision
