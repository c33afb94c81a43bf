#include "environment.h"

#include <exception>

#include "ara/exec/application_client.h"
#include "ara/phm/phm_client.h"
#include "ara/phm/supervision_entity.h"
#include "log.h"

namespace platwatch {

ExecutionManagerClient::ExecutionManagerClient(Client_factory factory) : m_client_factory(std::move(factory))
{
    m_client = m_client_factory();
}

bool ExecutionManagerClient::report_running() { return report_state(0); }
bool ExecutionManagerClient::report_terminating() { return report_state(1); }

bool ExecutionManagerClient::report_state(std::uint8_t state)
{
    try {
        if (!m_client) {
            m_client = m_client_factory();
            if (!m_client) {
                return false;
            }
        }
        return m_client->ReportApplicationState(static_cast<ara::exec::ApplicationState>(state)) ==
            ara::exec::ApplicationReturnType::kSuccess;
    } catch (...) {
        m_client.reset();
        return false;
    }
}

PHMClient::PHMClient(std::string instance_name, std::uint16_t supervision_id, std::uint16_t checkpoint_id)
    : m_phm_client(std::make_shared<ara::phm::Phm_client>(instance_name)),
      m_supervision_entity(std::make_shared<ara::phm::SupervisionEntity>(*m_phm_client)),
      m_supervision_id(supervision_id), m_checkpoint_id(checkpoint_id), m_instance_name(std::move(instance_name))
{}

void PHMClient::report_alive()
{
    try {
        if (!m_supervision_entity) {
            log_error() << "Creating new connection to PHM";
            m_phm_client = std::make_shared<ara::phm::Phm_client>(m_instance_name);
            m_supervision_entity = std::make_shared<ara::phm::SupervisionEntity>(*m_phm_client);
        }
        log_info() << "Sending alive supervision for ID " << m_supervision_id << ", checkpoint " << m_checkpoint_id;
        m_supervision_entity->CheckpointReached(m_supervision_id, m_checkpoint_id);
    } catch (const std::exception& error) {
        log_error() << "Exception occurred in PHM client: " << error.what();
        m_supervision_entity.reset();
        m_phm_client.reset();
    }
}

namespace {

class ApplicationWatchdogImpl final : public ApplicationWatchdog {
public:
    ApplicationWatchdogImpl(std::shared_ptr<ApplicationAliveReporter> reporter, std::shared_ptr<CyclicTimer> timer)
        : m_alive_reporter(std::move(reporter)), m_timer(std::move(timer))
    {}
    void watchdog_start(unsigned int period_ms) override
    {
        m_timer->timer_start([reporter = m_alive_reporter] { reporter->report_alive(); }, period_ms);
    }
    void watchdog_stop() override { m_timer->timer_stop(); }

private:
    std::shared_ptr<ApplicationAliveReporter> m_alive_reporter;
    std::shared_ptr<CyclicTimer> m_timer;
};

} // namespace

std::shared_ptr<ApplicationStateReporter> make_state_reporter()
{
    return std::make_shared<ExecutionManagerClient>([] { return std::make_shared<ara::exec::ApplicationClient>(); });
}

std::shared_ptr<ApplicationAliveReporter> make_alive_reporter(const std::string& instance_name,
                                                              std::uint16_t supervision_id, std::uint16_t checkpoint_id)
{
    return std::make_shared<PHMClient>(instance_name, supervision_id, checkpoint_id);
}

std::shared_ptr<ApplicationWatchdog> make_watchdog(std::shared_ptr<ApplicationAliveReporter> reporter,
                                                   std::shared_ptr<CyclicTimer> timer)
{
    return std::make_shared<ApplicationWatchdogImpl>(std::move(reporter), std::move(timer));
}

std::shared_ptr<AdaptiveEnvironment> AdaptiveEnvironment::create(const std::string& application_id,
                                                                 const std::string& description,
                                                                 const State_reporter_factory& state_reporter_factory,
                                                                 const Watchdog_factory& watchdog_factory)
{
    init_logging(application_id, description);
    auto state_reporter = state_reporter_factory();
    auto alive_reporter = make_alive_reporter(description, 1, 1);
    auto timer = make_cyclic_timer("WatchdogTimer");
    auto watchdog = watchdog_factory(alive_reporter, timer);
    return std::make_shared<AdaptiveEnvironment>(std::move(state_reporter), std::move(alive_reporter),
                                                 std::move(watchdog));
}

AdaptiveEnvironment::AdaptiveEnvironment(std::shared_ptr<ApplicationStateReporter> state_reporter,
                                         std::shared_ptr<ApplicationAliveReporter> alive_reporter,
                                         std::shared_ptr<ApplicationWatchdog> watchdog)
    : m_state_reporter(std::move(state_reporter)), m_alive_reporter(std::move(alive_reporter)),
      m_watchdog(std::move(watchdog))
{
    if (!m_state_reporter->report_running()) {
        log_error() << "Couldn't report that the statereporter is running";
    }
    m_watchdog->watchdog_start(1000);
}

AdaptiveEnvironment::~AdaptiveEnvironment()
{
    m_watchdog->watchdog_stop();
    if (!m_state_reporter->report_terminating()) {
        log_error() << "Couldn't report that the statereporter is terminating";
    }
    m_watchdog.reset();
    m_alive_reporter.reset();
    m_state_reporter.reset();
}

} // namespace platwatch
