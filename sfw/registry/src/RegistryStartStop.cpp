// WeXa_SR_Start and WeXa_SR_Stop: one bootstrap per start, the library's
// dispatcher in the service locator from a start to the next stop.

#include "RegistryStartStop.h"

#include "EntryGuard.h"
#include "RegistryDispatcher.h"
#include "RegistryLog.h"
#include "ServiceRegistryBootstrap.h"
#include "sfw/registry/OEMInterfaceConnection.h"
#include "sfw/util/ApplicationServices.h"

#include <Poco/Exception.h>
#include <Poco/ThreadPool.h>

#include <mutex>

namespace {

// The host calls start and stop from one thread; the lock only keeps a host
// that does not from tearing the state apart.
std::mutex& startStopMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Deliberately a plain pointer: a registry the host never stopped is not
// torn down during the process's exit, after the objects it uses are gone.
Wexa::ServiceRegistry::ServiceRegistryBootstrap* serviceRegBootstrap = nullptr;

// Whether the dispatcher in the locator is the one this library placed.
bool publishedOwnDispatcher = false;

bool stopLocked()
{
    bool shutdownOk = true;
    if (serviceRegBootstrap) {
        try {
            shutdownOk = serviceRegBootstrap->shutdown();
        } catch (const std::exception& e) {
            sfw_registry::logEscapedException("WeXa_SR_Stop", &e);
            shutdownOk = false;
        }
        // The bootstrap's destructor takes out whatever a failed shutdown left.
        delete serviceRegBootstrap;
        serviceRegBootstrap = nullptr;
    }
    Poco::ThreadPool::defaultPool().collect();
    // The dispatcher goes also after a failed shutdown: nothing of this
    // start may block the next one.
    const bool removed = OEMBridge::deinit_SR_OEMBridge();
    return shutdownOk && removed;
}

}  // namespace

namespace OEMBridge {

bool init_SR_OEMBridge()
{
    if (!ApplicationServices::getService<OEMInterface::OEMDispatcher>().isNull()) {
        return false;
    }
    const Poco::SharedPtr<OEMInterface::OEMDispatcher> own = serviceRegistryServiceOEMDispatcher();
    ApplicationServices::registerService<OEMInterface::OEMDispatcher>(own);
    if (ApplicationServices::getService<OEMInterface::OEMDispatcher>().get() != own.get()) {
        throw Poco::AssertionViolationException("Failed to register OEM Dispatcher");
    }
    publishedOwnDispatcher = true;
    return true;
}

bool deinit_SR_OEMBridge()
{
    if (!publishedOwnDispatcher) {
        return false;
    }
    publishedOwnDispatcher = false;
    return ApplicationServices::unregisterService<OEMInterface::OEMDispatcher>(serviceRegistryServiceOEMDispatcher());
}

}  // namespace OEMBridge

extern "C" {

bool WeXa_SR_Start()
{
    return sfw_registry::guardedEntry("WeXa_SR_Start", false, [] {
        std::lock_guard<std::mutex> lock(startStopMutex());
        if (serviceRegBootstrap) {
            SFW_REGISTRY_LOG(Poco::Message::PRIO_WARNING, "ServiceRegistry is already running.");
            return false;
        }
        bool started = false;
        try {
            if (!OEMBridge::init_SR_OEMBridge()) {
                SFW_REGISTRY_LOG(Poco::Message::PRIO_WARNING, "OEM Bridge is already initialised");
            }
            Logging::Log::ConfigureLogging(Logging::Log::getComponentIdent_SR());
            serviceRegBootstrap = new Wexa::ServiceRegistry::ServiceRegistryBootstrap();
            started = serviceRegBootstrap->startup();
        } catch (const std::exception& e) {
            sfw_registry::logEscapedException("WeXa_SR_Start", &e);
        }
        if (!started) {
            SFW_REGISTRY_LOG(Poco::Message::PRIO_ERROR, "Failed to launch ServiceRegistry");
            stopLocked();
        }
        return started;
    });
}

bool WeXa_SR_Stop()
{
    return sfw_registry::guardedEntry("WeXa_SR_Stop", false, [] {
        std::lock_guard<std::mutex> lock(startStopMutex());
        return stopLocked();
    });
}

}  // extern "C"
