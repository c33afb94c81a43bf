#include "application.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "ara/phm/phm_logger.h"
#include "mode_arbitration.h"

namespace ara::phm::health_monitoring {

namespace {
constexpr const char* application_file = "application";
} // namespace

// --- health channels -----------------------------------------------------

Health_channel::Health_channel(std::uint16_t id, std::vector<std::uint32_t> modes, std::uint32_t initial_mode)
    : m_modes(std::move(modes)), m_id(id)
{
    set_mode(initial_mode);
}

void Health_channel::set_mode(std::uint32_t mode)
{
    if (std::find(m_modes.begin(), m_modes.end(), mode) == m_modes.end()) {
        throw std::runtime_error("Set invalid health mode: " + std::to_string(mode));
    }
    m_mode = mode;
}

Health_channel_controller::Health_channel_controller(std::vector<std::shared_ptr<Health_channel>> channels)
    : m_channels(std::move(channels))
{}

Health_channel* Health_channel_controller::find(std::uint16_t id) const
{
    for (const auto& channel : m_channels) {
        if (channel->get_id() == id) {
            return channel.get();
        }
    }
    return nullptr;
}

bool Health_channel_controller::has_channel(std::uint16_t id) const { return find(id) != nullptr; }

void Health_channel_controller::set_health_mode(std::uint16_t id, std::uint32_t mode)
{
    Health_channel* channel = find(id);
    if (channel == nullptr) {
        throw std::runtime_error("Can't update the health mode: invalid channel_id: " + std::to_string(id));
    }
    channel->set_mode(mode);
}

std::uint32_t Health_channel_controller::get_health_mode(std::uint16_t id) const
{
    const Health_channel* channel = find(id);
    if (channel == nullptr) {
        throw std::runtime_error("Cannot get the health mode: invalid channel_id: " + std::to_string(id));
    }
    return channel->get_mode();
}

std::shared_ptr<Health_channel> Health_channel_controller::get_health_channel(std::uint16_t id) const
{
    for (const auto& channel : m_channels) {
        if (channel->get_id() == id) {
            return channel;
        }
    }
    throw std::runtime_error("Cannot get health_channel: invalid channel_id: " + std::to_string(id));
}

void Checkpoint_handler::checkpoint_reached(std::uint16_t checkpoint_id, std::uint64_t time)
{
    m_checkpoints.at(checkpoint_id)->reached(time);
}

// --- application ---------------------------------------------------------

Application::Application(std::vector<std::unique_ptr<supervision::Supervision_entity>> entities,
                         std::vector<std::shared_ptr<Health_channel>> channels,
                         std::unique_ptr<Checkpoint_handler_interface> checkpoint_handler,
                         std::uint32_t expired_supervision_cycle_tolerance, std::string instance_id,
                         Find_application find_application)
    : Health_channel_controller(std::move(channels)),
      m_entities(std::move(entities)),
      m_checkpoint_handler(std::move(checkpoint_handler)),
      m_expired_tolerance(expired_supervision_cycle_tolerance),
      m_instance_id(std::move(instance_id)),
      m_find_application(std::move(find_application))
{}

Application::Application(std::vector<std::unique_ptr<supervision::Supervision_entity>> entities,
                         std::vector<std::shared_ptr<Health_channel>> channels,
                         std::unique_ptr<Checkpoint_handler_interface> checkpoint_handler,
                         std::uint32_t expired_supervision_cycle_tolerance, std::string instance_id)
    : Application(std::move(entities), std::move(channels), std::move(checkpoint_handler),
                  expired_supervision_cycle_tolerance, std::move(instance_id), Find_application{})
{}

Application::~Application() = default;

supervision::Supervision_entity* Application::find_entity(std::uint16_t entity_id) const
{
    for (const auto& entity : m_entities) {
        if (entity->get_id() == entity_id) {
            return entity.get();
        }
    }
    return nullptr;
}

void Application::checkpoint_reached(std::uint16_t entity_id, std::uint16_t checkpoint_id, std::uint64_t time)
{
    supervision::Supervision_entity* entity = find_entity(entity_id);
    const std::string prefix = "Cannot handle checkpoint_reached for application instance '" + m_instance_id +
                               "': entity '" + std::to_string(entity_id) + "'";
    if (entity == nullptr) {
        throw std::runtime_error(prefix + " does not belong to the instance");
    }
    entity->activate();
    // Checkpoint ids are application-wide: the entity only selects whom to
    // activate.
    try {
        m_checkpoint_handler->checkpoint_reached(checkpoint_id, time);
    } catch (const std::out_of_range&) {
        throw std::runtime_error(prefix + " invalid checkpoint '" + std::to_string(checkpoint_id) + "'.");
    }
}

void Application::update_supervision_cycles()
{
    for (const auto& entity : m_entities) {
        if (!entity->is_activated()) {
            continue;
        }
        const std::uint32_t count = entity->update_supervision_cycle();
        phm_logger().log(LogLevel::kVerbose, application_file, __LINE__, m_instance_id,
                         ": Updated supervision cycle count of entity ", entity->get_id(), " to ", count);
    }
}

void Application::update_application_status()
{
    bool any_failed = false;
    bool any_expired = false;
    for (const auto& entity : m_entities) {
        const SupervisionStatus status = entity->update_status();
        if (status == SupervisionStatus::kFailed) {
            any_failed = true;
        } else if (status == SupervisionStatus::kExpired) {
            // The later entities wait for the next cycle.
            any_expired = true;
            break;
        }
    }
    const auto info = [this](const char* text) {
        phm_logger().log(LogLevel::kInfo, application_file, __LINE__, m_instance_id, text);
    };
    switch (m_status) {
    case ApplicationStatus::kOk:
    case ApplicationStatus::kFailed: {
        const bool was_ok = m_status == ApplicationStatus::kOk;
        if (was_ok && any_failed && !any_expired) {
            m_status = ApplicationStatus::kFailed;
            info(": ApplicationStatus is changed from Ok to Failed.");
        } else if (!was_ok && !any_failed && !any_expired) {
            m_status = ApplicationStatus::kOk;
            info(": ApplicationStatus is changed from Failed to Ok.");
        } else if (any_expired) {
            if (m_expired_tolerance != 0) {
                m_status = ApplicationStatus::kExpired;
                ++m_expired_cycles;
                info(was_ok ? ": ApplicationStatus is changed from Ok to Expired."
                            : ": ApplicationStatus is changed from Failed to Expired.");
            } else {
                m_status = ApplicationStatus::kStopped;
                info(was_ok ? ": ApplicationStatus is changed from Ok to Stopped."
                            : ": ApplicationStatus is changed from Failed to Stopped.");
            }
        }
        break;
    }
    case ApplicationStatus::kExpired:
        if (any_expired) {
            ++m_expired_cycles;
            phm_logger().log(LogLevel::kVerbose, application_file, __LINE__, m_instance_id,
                             ": ApplicationStatus is Expired, expired cycle counter=", m_expired_cycles);
            if (m_expired_cycles > m_expired_tolerance) {
                m_status = ApplicationStatus::kStopped;
                phm_logger().log(LogLevel::kInfo, application_file, __LINE__, m_instance_id,
                                 ": ApplicationStatus is changed from Expired to Stopped. Expired cycles=",
                                 m_expired_cycles, ", tolerance=", m_expired_tolerance);
                m_expired_cycles = 0;
            }
        }
        break;
    case ApplicationStatus::kStopped:
        break;
    }
}

bool Application::has_supervision_entity(std::uint16_t entity_id) const { return find_entity(entity_id) != nullptr; }

SupervisionStatus Application::get_local_supervision_status(std::uint16_t entity_id) const
{
    const supervision::Supervision_entity* entity = find_entity(entity_id);
    if (entity == nullptr) {
        throw std::runtime_error("Cannot get supervision status: invalid entity_id: " + std::to_string(entity_id));
    }
    return entity->get_status();
}

void Application::reset()
{
    phm_logger().log(LogLevel::kInfo, application_file, __LINE__, "Resetting application ", m_instance_id);
    m_status = ApplicationStatus::kOk;
    m_expired_cycles = 0;
    m_process_state = 0;
    for (const auto& entity : m_entities) {
        entity->reset();
    }
}

void Application::evaluate_rules()
{
    for (const auto& rule : m_rules) {
        try {
            rule->evaluate();
        } catch (const std::exception& error) {
            phm_logger().log(LogLevel::kFatal, application_file, __LINE__, error.what());
        }
    }
}

void Application::resolve_rule_references()
{
    for (const auto& rule : m_rules) {
        rule->resolve_references();
    }
}

std::shared_ptr<Application> Application::find_application(const std::string& instance_id) const
{
    if (!m_find_application) {
        throw std::runtime_error("Cannot find application by instance ID " + instance_id);
    }
    return m_find_application(instance_id);
}

} // namespace ara::phm::health_monitoring

namespace ara::phm::supervision {

namespace {
constexpr const char* entity_file = "supervision_entity";
}

Supervision_entity::Supervision_entity(std::uint16_t id, std::vector<std::unique_ptr<Alive_supervision_interface>> alive,
                                       std::vector<std::unique_ptr<Deadline_supervision_interface>> deadline,
                                       std::vector<std::unique_ptr<Logical_supervision_interface>> logical)
    : m_id(id), m_alive(std::move(alive)), m_deadline(std::move(deadline)), m_logical(std::move(logical))
{}

std::uint32_t Supervision_entity::update_supervision_cycle()
{
    ++m_cycle_count;
    for (const auto& alive : m_alive) {
        alive->update_supervision_status(m_cycle_count);
    }
    for (const auto& deadline : m_deadline) {
        deadline->update_supervision_status(m_cycle_count);
    }
    return m_cycle_count;
}

SupervisionStatus Supervision_entity::update_status()
{
    const auto all_correct = [](const auto& list) {
        return std::all_of(list.begin(), list.end(), [](const auto& supervision) { return supervision->get_status(); });
    };
    const bool alive = all_correct(m_alive);
    const bool deadline = all_correct(m_deadline);
    const bool logical = all_correct(m_logical);
    switch (m_status) {
    case SupervisionStatus::kOk:
        if (alive && deadline && logical) {
            break;
        }
        if (!alive && m_tolerance != 0 && deadline && logical) {
            m_status = SupervisionStatus::kFailed;
            ++m_failed_cycles;
            phm_logger().log(LogLevel::kInfo, entity_file, __LINE__, "supervision_id: ", m_id,
                             " status is changed from 'Ok' to 'Failed'.", " Failed alive supervision cycles: ",
                             m_failed_cycles);
        } else {
            m_status = SupervisionStatus::kExpired;
            phm_logger().log(LogLevel::kInfo, entity_file, __LINE__, "supervision_id: ", m_id,
                             " status is changed from 'Ok' to 'Expired'");
        }
        break;
    case SupervisionStatus::kFailed:
        if (deadline && logical && (alive || m_failed_cycles <= m_tolerance)) {
            if (alive) {
                if (m_failed_cycles > 1) {
                    --m_failed_cycles;
                } else if (m_failed_cycles == 1) {
                    m_status = SupervisionStatus::kOk;
                    m_failed_cycles = 0;
                    phm_logger().log(LogLevel::kInfo, entity_file, __LINE__, "supervision_id: ", m_id,
                                     " status is changed from 'Failed' to 'Ok'");
                }
            } else {
                ++m_failed_cycles;
            }
            phm_logger().log(LogLevel::kVerbose, entity_file, __LINE__, "supervision_id: ", m_id,
                             " failed alive supervision cycles: ", m_failed_cycles);
        } else {
            m_status = SupervisionStatus::kExpired;
            phm_logger().log(LogLevel::kInfo, entity_file, __LINE__, "supervision_id: ", m_id,
                             " status is changed from 'Failed' to 'Expired'");
        }
        break;
    case SupervisionStatus::kExpired:
        break;
    }
    return m_status;
}

void Supervision_entity::reset()
{
    phm_logger().log(LogLevel::kDebug, entity_file, __LINE__, "Resetting supervision ", m_id);
    m_failed_cycles = 0;
    m_status = SupervisionStatus::kOk;
    m_cycle_count = 0;
    for (const auto& alive : m_alive) {
        alive->reset();
    }
    for (const auto& deadline : m_deadline) {
        deadline->reset();
    }
    for (const auto& logical : m_logical) {
        logical->reset();
    }
}

} // namespace ara::phm::supervision
