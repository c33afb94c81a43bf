#pragma once

// The supervision model of one application instance: health channels,
// checkpoints, supervision entities and the application that combines them.
// Everything runs on healthd's supervision thread and has no locks.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ara/phm/status.h"
#include "supervision.h"

namespace ara::phm::mode_arbitration {
class Rule;
}

namespace ara::phm::health_monitoring {

class Readable_health_channel_interface {
public:
    virtual ~Readable_health_channel_interface() = default;
    virtual std::uint32_t get_value() const = 0;
};

class Health_channel final : public Readable_health_channel_interface {
public:
    // Fails like set_mode when the initial mode is not among the modes.
    Health_channel(std::uint16_t id, std::vector<std::uint32_t> modes, std::uint32_t initial_mode);

    void set_mode(std::uint32_t mode);
    std::uint32_t get_value() const override { return m_mode; }
    std::uint32_t get_mode() const { return m_mode; }
    std::uint16_t get_id() const { return m_id; }

private:
    std::vector<std::uint32_t> m_modes;
    std::uint16_t m_id;
    std::uint32_t m_mode = 0;
};

class Health_channel_controller {
public:
    explicit Health_channel_controller(std::vector<std::shared_ptr<Health_channel>> channels);
    virtual ~Health_channel_controller() = default;

    bool has_channel(std::uint16_t id) const;
    void set_health_mode(std::uint16_t id, std::uint32_t mode);
    std::uint32_t get_health_mode(std::uint16_t id) const;
    std::shared_ptr<Health_channel> get_health_channel(std::uint16_t id) const;

private:
    Health_channel* find(std::uint16_t id) const;

    std::vector<std::shared_ptr<Health_channel>> m_channels;
};

using Checkpoint_map = std::unordered_map<std::uint16_t, std::shared_ptr<supervision::Checkpoint>>;

class Checkpoint_handler_interface {
public:
    virtual ~Checkpoint_handler_interface() = default;
    virtual void checkpoint_reached(std::uint16_t checkpoint_id, std::uint64_t time) = 0;
};

class Checkpoint_handler final : public Checkpoint_handler_interface {
public:
    explicit Checkpoint_handler(Checkpoint_map checkpoints) : m_checkpoints(std::move(checkpoints)) {}
    // std::out_of_range for an id the application does not have.
    void checkpoint_reached(std::uint16_t checkpoint_id, std::uint64_t time) override;

private:
    Checkpoint_map m_checkpoints;
};

class Global_supervision_interface : public Readable_health_channel_interface {
public:
    virtual ApplicationStatus get_global_supervision_status() const = 0;
    virtual void checkpoint_reached(std::uint16_t entity_id, std::uint16_t checkpoint_id, std::uint64_t time) = 0;
    virtual void update_application_status() = 0;
    virtual void update_supervision_cycles() = 0;
};

class Local_supervision_interface {
public:
    virtual ~Local_supervision_interface() = default;
    virtual bool has_supervision_entity(std::uint16_t entity_id) const = 0;
    virtual SupervisionStatus get_local_supervision_status(std::uint16_t entity_id) const = 0;
};

} // namespace ara::phm::health_monitoring

namespace ara::phm::supervision {

class Supervision_entity {
public:
    Supervision_entity(std::uint16_t id, std::vector<std::unique_ptr<Alive_supervision_interface>> alive,
                       std::vector<std::unique_ptr<Deadline_supervision_interface>> deadline,
                       std::vector<std::unique_ptr<Logical_supervision_interface>> logical);
    virtual ~Supervision_entity() = default;

    void set_failed_cycle_tolerance(std::uint32_t tolerance) { m_tolerance = tolerance; }
    std::uint32_t get_failed_cycle_tolerance() const { return m_tolerance; }
    std::uint32_t get_failed_alive_supervision_cycles() const { return m_failed_cycles; }
    std::uint32_t get_supervision_cycle_count() const { return m_cycle_count; }

    std::uint16_t get_id() const { return m_id; }
    SupervisionStatus get_status() const { return m_status; }
    bool is_activated() const { return m_activated; }
    void activate() { m_activated = true; }

    std::uint32_t update_supervision_cycle();
    SupervisionStatus update_status();
    void reset();

    std::size_t alive_count() const { return m_alive.size(); }
    std::size_t deadline_count() const { return m_deadline.size(); }
    std::size_t logical_count() const { return m_logical.size(); }

private:
    std::uint16_t m_id;
    std::vector<std::unique_ptr<Alive_supervision_interface>> m_alive;
    std::vector<std::unique_ptr<Deadline_supervision_interface>> m_deadline;
    std::vector<std::unique_ptr<Logical_supervision_interface>> m_logical;
    std::uint32_t m_tolerance = 0;
    std::uint32_t m_failed_cycles = 0;
    SupervisionStatus m_status = SupervisionStatus::kOk;
    std::uint32_t m_cycle_count = 0;
    bool m_activated = false;
};

} // namespace ara::phm::supervision

namespace ara::phm::health_monitoring {

class Application;
using Find_application = std::function<std::shared_ptr<Application>(const std::string&)>;

class Application final :
    public Global_supervision_interface,
    public Health_channel_controller,
    public Local_supervision_interface {
public:
    Application(std::vector<std::unique_ptr<supervision::Supervision_entity>> entities,
                std::vector<std::shared_ptr<Health_channel>> channels,
                std::unique_ptr<Checkpoint_handler_interface> checkpoint_handler,
                std::uint32_t expired_supervision_cycle_tolerance, std::string instance_id,
                Find_application find_application);
    Application(std::vector<std::unique_ptr<supervision::Supervision_entity>> entities,
                std::vector<std::shared_ptr<Health_channel>> channels,
                std::unique_ptr<Checkpoint_handler_interface> checkpoint_handler,
                std::uint32_t expired_supervision_cycle_tolerance, std::string instance_id);
    ~Application() override;

    std::uint32_t get_value() const override { return static_cast<std::uint32_t>(m_status); }
    ApplicationStatus get_global_supervision_status() const override { return m_status; }
    void checkpoint_reached(std::uint16_t entity_id, std::uint16_t checkpoint_id, std::uint64_t time) override;
    void update_application_status() override;
    void update_supervision_cycles() override;
    bool has_supervision_entity(std::uint16_t entity_id) const override;
    SupervisionStatus get_local_supervision_status(std::uint16_t entity_id) const override;

    void reset();
    void evaluate_rules();
    void resolve_rule_references();
    std::shared_ptr<Application> find_application(const std::string& instance_id) const;

    const std::string& get_instance_id() const { return m_instance_id; }
    bool is_supervision_enabled() const { return m_supervision_enabled; }
    void set_supervision_enabled(bool enabled) { m_supervision_enabled = enabled; }
    std::int32_t get_process_state() const { return m_process_state; }
    void set_process_state(std::int32_t state) { m_process_state = state; }
    std::uint32_t get_expired_cycle_counter() const { return m_expired_cycles; }
    std::vector<std::unique_ptr<mode_arbitration::Rule>>& rules() { return m_rules; }
    const std::vector<std::unique_ptr<supervision::Supervision_entity>>& entities() const { return m_entities; }

private:
    supervision::Supervision_entity* find_entity(std::uint16_t entity_id) const;

    // Declared so that destruction runs rules, lookup, id, checkpoints, then
    // entities (the checkpoints go before the supervisions that watch them).
    std::vector<std::unique_ptr<supervision::Supervision_entity>> m_entities;
    std::unique_ptr<Checkpoint_handler_interface> m_checkpoint_handler;
    ApplicationStatus m_status = ApplicationStatus::kOk;
    bool m_supervision_enabled = false;
    std::uint32_t m_expired_cycles = 0;
    std::uint32_t m_expired_tolerance;
    std::string m_instance_id;
    Find_application m_find_application;
    std::int32_t m_process_state = 0;
    std::vector<std::unique_ptr<mode_arbitration::Rule>> m_rules;
};

} // namespace ara::phm::health_monitoring
