#pragma once

// Ties the monitor into the platform for as long as it runs: its own state
// towards the execution manager and one alive checkpoint a second towards
// the health manager.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "timer.h"

namespace ara::exec {
class ApplicationClient;
}
namespace ara::phm {
class Phm_client;
class SupervisionEntity;
} // namespace ara::phm

namespace platwatch {

class ApplicationStateReporter {
public:
    virtual ~ApplicationStateReporter() = default;
    virtual bool report_running() = 0;
    virtual bool report_terminating() = 0;
};

class ApplicationAliveReporter {
public:
    virtual ~ApplicationAliveReporter() = default;
    virtual void report_alive() = 0;
};

class ApplicationWatchdog {
public:
    virtual ~ApplicationWatchdog() = default;
    virtual void watchdog_start(unsigned int period_ms) = 0;
    virtual void watchdog_stop() = 0;
};

class ExecutionManagerClient final : public ApplicationStateReporter {
public:
    using Client_factory = std::function<std::shared_ptr<ara::exec::ApplicationClient>()>;
    explicit ExecutionManagerClient(Client_factory factory);
    bool report_running() override;
    bool report_terminating() override;

private:
    bool report_state(std::uint8_t state);
    Client_factory m_client_factory;
    std::shared_ptr<ara::exec::ApplicationClient> m_client;
};

class PHMClient final : public ApplicationAliveReporter {
public:
    PHMClient(std::string instance_name, std::uint16_t supervision_id, std::uint16_t checkpoint_id);
    void report_alive() override;

private:
    std::shared_ptr<ara::phm::Phm_client> m_phm_client;
    std::shared_ptr<ara::phm::SupervisionEntity> m_supervision_entity;
    std::uint16_t m_supervision_id;
    std::uint16_t m_checkpoint_id;
    std::string m_instance_name;
};

std::shared_ptr<ApplicationStateReporter> make_state_reporter();
std::shared_ptr<ApplicationAliveReporter>
make_alive_reporter(const std::string& instance_name, std::uint16_t supervision_id, std::uint16_t checkpoint_id);
std::shared_ptr<ApplicationWatchdog> make_watchdog(std::shared_ptr<ApplicationAliveReporter> reporter,
                                                   std::shared_ptr<CyclicTimer> timer);

class Environment {
public:
    virtual ~Environment() = default;
};

class AdaptiveEnvironment final : public Environment {
public:
    using State_reporter_factory = std::function<std::shared_ptr<ApplicationStateReporter>()>;
    using Watchdog_factory = std::function<std::shared_ptr<ApplicationWatchdog>(
        std::shared_ptr<ApplicationAliveReporter>, std::shared_ptr<CyclicTimer>)>;

    static std::shared_ptr<AdaptiveEnvironment> create(const std::string& application_id,
                                                       const std::string& description,
                                                       const State_reporter_factory& state_reporter_factory,
                                                       const Watchdog_factory& watchdog_factory);
    AdaptiveEnvironment(std::shared_ptr<ApplicationStateReporter> state_reporter,
                        std::shared_ptr<ApplicationAliveReporter> alive_reporter,
                        std::shared_ptr<ApplicationWatchdog> watchdog);
    ~AdaptiveEnvironment() override;

private:
    std::shared_ptr<ApplicationStateReporter> m_state_reporter;
    std::shared_ptr<ApplicationAliveReporter> m_alive_reporter;
    std::shared_ptr<ApplicationWatchdog> m_watchdog;
};

} // namespace platwatch
