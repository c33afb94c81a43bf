#include "launcher.h"

#include <iostream>

#include "ara/log/logging.h"
#include "strategy_com.h"
#include "strategy_dlt.h"
#include "strategy_phm_udpnm.h"
#include "system_call_api.h"

namespace oz::plk::launcher {

std::unique_ptr<Launcher_strategy_interface>
Launcher_strategy_interface::createLauncherStrategy(const Launcher_configuration& configuration)
{
    switch (configuration.type) {
    case Launcher_type::COM:
        return std::make_unique<Launcher_strategy_svcbrokerd>(configuration.partition);
    case Launcher_type::DLT:
        return std::make_unique<Launcher_strategy_DLT>(configuration.partition);
    case Launcher_type::PHM:
        return std::make_unique<Launcher_strategy_PHM>(configuration.partition);
    case Launcher_type::UDPNM:
        return std::make_unique<Launcher_strategy_UDPNM>(configuration.partition);
    case Launcher_type::COM_BRIDGE:
        if (configuration.partition == Partition::housekeeping) {
            return std::make_unique<Launcher_strategy_COM_complex>();
        }
        return std::make_unique<Launcher_strategy_COM_simple>(configuration.partition);
    }
    std::cerr << "Launcher_strategy_interface :: createLauncherStrategy : No valid Strategy = "
              << static_cast<int>(configuration.type) << " found !!!!!!!" << std::endl;
    return nullptr;
}

bool EM_handler::register_signal_handler(Signal_handler handler)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    const bool term = m_system_call->sigaction(SIGTERM, &action, nullptr) != -1;
    const bool interrupt = m_system_call->sigaction(SIGINT, &action, nullptr) == 0;
    action.sa_flags = SA_NOCLDSTOP;
    const bool child = m_system_call->sigaction(SIGCHLD, &action, nullptr) == 0;
    return term && interrupt && child;
}

int EM_handler::report_ready() { return m_system_call->sd_notify(0, "READY=1\n"); }

Launcher::~Launcher() { ara::log::LogDebug() << "Launcher: delete ..."; }

bool Launcher::init(Signal_handler handler)
{
    if (m_em_handler->register_signal_handler(handler)) {
        ara::log::LogDebug() << "Signals successfully registered.";
        return true;
    }
    std::cerr << "Cannot register to system signals. Terminating Launcher." << std::endl;
    return false;
}

bool Launcher::prepare(Launcher_strategy_interface* strategy)
{
    m_strategy = strategy;
    return strategy != nullptr && strategy->prepare(m_system_call);
}

bool Launcher::start()
{
    const bool started = m_strategy->start();
    if (started) {
        m_em_handler->report_ready();
    }
    return started;
}

void Launcher::stop()
{
    ara::log::LogDebug() << "Launcher: Stopping...";
    if (m_strategy != nullptr) {
        m_strategy->stop();
    }
}

} // namespace oz::plk::launcher
