#include "oz/dm/foundation/runtime/runtime.h"

#include <functional>
#include <stdexcept>
#include <vector>

#include "oz/dm/foundation/configuration/configuration.h"
#include "oz/dm/foundation/logging.h"
#include "oz/plk/startup/startup.h"

namespace oz::dm::foundation::runtime {

using shutdown::Shutdown_component;
using shutdown::Shutdown_return_type;
using shutdown::Shutdown_type;

Runtime::Runtime(Components components)
    : dcm(std::move(components.dcm)), dem(std::move(components.dem)), doip(std::move(components.doip)),
      persistency(&kvs),
      shutdown_handling([this](Shutdown_type type, Shutdown_component component) { return shutdown(type, component); })
{}

Runtime::~Runtime()
{
    // DoIP refers to the DCM's manager, the DCM to the DEM's service manager.
    doip.reset();
    dcm.reset();
    dem.reset();
}

void Runtime::init(const std::string& configuration_path)
{
    OZ_DM_LOG_INFO("DM init");
    {
        std::lock_guard lock(mutex);
        if (terminated) {
            // Stopped before it started: starting components now would leave
            // them running past the termination.
            return;
        }
        initialising = true;
        init_thread = std::this_thread::get_id();
    }
    try {
        configure(configuration_path);
    } catch (...) {
        end_of_initialisation();
        OZ_DM_LOG_FATAL("Runtime shutdown triggered due to thrown exception during initialization!");
        shutdown(Shutdown_type::terminate, Shutdown_component::both);
        throw;
    }
    end_of_initialisation();
}

void Runtime::end_of_initialisation()
{
    std::lock_guard lock(mutex);
    initialising = false;
    run_condition.notify_all();
}

void Runtime::configure(const std::string& configuration_path)
{
    configuration::Configuration configuration(configuration_path);
    // A shutdown library may terminate from within its registration, on this
    // thread: the components it stopped must not be started after it.
    const auto terminated_meanwhile = [this] {
        std::lock_guard lock(mutex);
        return terminated;
    };
    const std::vector<std::function<void()>> steps{
        [&] { shutdown_handling.set_config(configuration.get_common()); },
        [&] {
            persistency.init();
            // Without it DTCs and the security-access attempt counters would
            // silently not survive a restart.
            if (!persistency.is_initialized()) {
                throw std::runtime_error("the diagnostic storage could not be opened (see the storage "
                                         "configuration, ara_PM.json in the working folder)");
            }
        },
        [&] {
            dem->set_persistency(persistency);
            dem->set_config(configuration.get_dem());
        },
        [&] { oz::plk::startup::report_ready(); },
        [&] { doip->set_config(configuration); },
        [&] {
            dcm->set_persistency(persistency);
            dcm->set_config(configuration);
        },
    };
    for (const auto& step : steps) {
        step();
        if (terminated_meanwhile()) {
            OZ_DM_LOG_INFO("Runtime::init: terminated during start-up; the remaining components are not started");
            return;
        }
    }
}

void Runtime::run()
{
    OZ_DM_LOG_INFO("DM running ...");
    std::unique_lock lock(mutex);
    run_condition.wait(lock, [this] { return terminated; });
}

Shutdown_return_type Runtime::shutdown(Shutdown_type type, Shutdown_component component)
{
    OZ_DM_LOG_INFO("DM shutdown ...");
    std::unique_lock lock(mutex);
    // A request from another thread while init starts the components waits
    // until they have all started, so that a termination stops every one of
    // them. The initialising thread itself (a shutdown library that asks from
    // within its registration) is not made to wait for itself.
    run_condition.wait(lock, [this] { return !initialising || std::this_thread::get_id() == init_thread; });
    if (terminated) {
        OZ_DM_LOG_ERROR("Runtime::shutdown: Termination already requested");
        return Shutdown_return_type::already_terminating;
    }
    switch (type) {
    case Shutdown_type::terminate:
        OZ_DM_LOG_INFO("Runtime::shutdown: Terminate");
        terminate_components();
        return Shutdown_return_type::ok;
    case Shutdown_type::retention:
        OZ_DM_LOG_INFO("Runtime::shutdown: Retention");
        switch (component) {
        case Shutdown_component::dcm:
            dcm->retention();
            break;
        case Shutdown_component::dem:
            dem->retention();
            break;
        case Shutdown_component::both:
            dcm->retention();
            dem->retention();
            break;
        default:
            return Shutdown_return_type::ok;
        }
        if (!persistency.flush().get()) {
            OZ_DM_LOG_ERROR("Runtime::shutdown: Error occurred while writing persistent data");
            // The retained data is not durable; answering ok would let the
            // caller cut the power on unsaved data.
            return Shutdown_return_type::failed;
        }
        return Shutdown_return_type::ok;
    case Shutdown_type::resume:
        OZ_DM_LOG_INFO("Runtime::shutdown: Resume");
        switch (component) {
        case Shutdown_component::dcm:
            dcm->resume();
            break;
        case Shutdown_component::dem:
            dem->resume();
            break;
        case Shutdown_component::both:
            dem->resume();
            dcm->resume();
            break;
        }
        return Shutdown_return_type::ok;
    }
    OZ_DM_LOG_ERROR("Runtime::shutdown: Unknown shutdown reason");
    return Shutdown_return_type::unknown_reason;
}

void Runtime::terminate_components()
{
    terminated = true;
    dcm->shutdown();
    dem->shutdown();
    doip->shutdown();
    persistency.shutdown();
    run_condition.notify_all();
}

} // namespace oz::dm::foundation::runtime
